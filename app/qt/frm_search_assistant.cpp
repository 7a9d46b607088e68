/*
 * Lets the user edit a search text as five separate line edits and puts the pieces together again.
 * SetSearchText runs the text through SplitSearchText and spreads the parts over the fields;
 * SearchText collects the fields and hands them to JoinSearchText, so the search syntax itself
 * stays out of this code. The widgets hold all the editing state: a change in a field recomputes
 * whether OK is enabled, and OkEnabled reads the answer back from the button.
 */
#include "app/qt/frm_search_assistant.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/search_text_parts.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

constexpr int kHelpContext = 21;

using plat::Q;

// Labels and edits arrive without a parent. Adding them to the layout installed on the box makes
// the box their owner, and the box passes to the dialog once the caller adds it to the dialog's
// layout. An empty edits list gives a box of text alone, as for the input hints.
QGroupBox* Group(const char* caption, std::initializer_list<const char*> lines, std::vector<QLineEdit*> edits) {
  auto* box = new QGroupBox(QString::fromUtf8(caption));
  auto* layout = new QVBoxLayout(box);
  for (const char* line : lines) layout->addWidget(new QLabel(QString::fromUtf8(line)));
  for (QLineEdit* edit : edits) layout->addWidget(edit);
  return box;
}

QLineEdit* Edit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromUtf8(name));
  return edit;
}

}  // namespace

TFrmSearchAssistant::TFrmSearchAssistant(plat::Shell& shell, QWidget* parent) : QDialog(parent), shell_(shell) {
  setObjectName(QStringLiteral("FrmSearchAssistant"));
  setWindowTitle(QStringLiteral("Suchbegriffs-Assistent"));
  include_ = Edit("EdtInclude");
  exclude_ = Edit("EdtExclude");
  spellings_ = {Edit("EdtSpelling1"), Edit("EdtSpelling2"), Edit("EdtSpelling3")};
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Group("Einzuschließende Suchbegriffe",
                          {"Geben Sie einen oder mehrere Begriffe ein, die ZWINGEND im zu",
                           "suchenden Artikel enthalten sein sollen"},
                          {include_}));
  layout->addWidget(Group("Auszuschließende Suchbegriffe",
                          {"Geben Sie einen oder mehrere Begriffe ein, die NICHT im zu suchenden",
                           "Artikel enthalten sein sollen"},
                          {exclude_}));
  layout->addWidget(Group("Unterschiedliche Schreibweisen",
                          {"Geben Sie pro Zeile mehrere unterschiedliche Schreibweisen für einen",
                           "Begriff ein, die ZWINGEND im zu suchenden Artikel enthalten sein sollen"},
                          {spellings_[0], spellings_[1], spellings_[2]}));
  layout->addWidget(Group("Hinweise zur Eingabe",
                          {"- Trennen Sie mehrere Suchbegriffe mittels Leerzeichen oder Komma",
                           "- Verwenden Sie den Platzhalter * für beliebige Wortendungen, z.B.",
                           "Kinder* für Kinderwagen, Kinderbuch und Kinderrad",
                           "- Setzen Sie einen Begriff in Anführungszeichen wenn dieser in der",
                           "exakten Schreibweise vorkommen muss, z.B. \"photo\"",
                           "- Setzen Sie mehrere Begriffe in Anführungszeichen wenn diese in der",
                           "angegebenen Reihenfolge vorkommen sollen, z.B. \"VW Käfer\"",
                           "- Groß-/Kleinschreibung werden nicht unterschieden"},
                          {}));
  auto* buttons = new QDialogButtonBox;
  ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok_->setObjectName(QStringLiteral("BtnOK"));
  ok_->setDefault(true);
  auto* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("BtnCancel"));
  auto* help = buttons->addButton(QStringLiteral("Hilfe"), QDialogButtonBox::HelpRole);
  help->setObjectName(QStringLiteral("BtnHelp"));
  // The button state is asked once more here, so the dialog cannot end as accepted while the five
  // fields are empty, whatever raised the signal.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (OkEnabled()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { shell_.OpenHelp(kHelpContext); });
  layout->addWidget(buttons);
  // One handler serves the five edits because it looks at the whole set, not at the sender.
  for (QLineEdit* edit : {include_, exclude_, spellings_[0], spellings_[1], spellings_[2]}) {
    connect(edit, &QLineEdit::textChanged, this, [this] { EdtIncludePropertiesChange(); });
  }
  // Ties the window to the layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // New edits are empty and have sent no textChanged yet, so this call is what disables OK at the
  // start.
  EdtIncludePropertiesChange();
}

// No explicit update of OK is needed: each setText that alters a field raises textChanged, which
// runs the handler.
void TFrmSearchAssistant::SetSearchText(const std::string& text) {
  const SearchTextParts parts = SplitSearchText(text);
  include_->setText(Q(parts.include));
  exclude_->setText(Q(parts.exclude));
  for (size_t i = 0; i < 3; ++i) spellings_[i]->setText(Q(parts.spellings[i]));
}

std::string TFrmSearchAssistant::SearchText() const {
  SearchTextParts parts;
  parts.include = include_->text().toStdString();
  parts.exclude = exclude_->text().toStdString();
  for (size_t i = 0; i < 3; ++i) parts.spellings[i] = spellings_[i]->text().toStdString();
  return JoinSearchText(parts);
}

bool TFrmSearchAssistant::OkEnabled() const { return ok_->isEnabled(); }

void TFrmSearchAssistant::EdtIncludePropertiesChange() {
  bool any = false;
  // A single filled field is enough: text in the third spelling alone makes the result true.
  for (const QLineEdit* edit : {include_, exclude_, spellings_[0], spellings_[1], spellings_[2]}) {
    any = any || !edit->text().isEmpty();
  }
  ok_->setEnabled(any);
}

}  // namespace hammerlook
