/*
 * Builds the settings dialog in code, page by page, and connects its input controls to fields of
 * the InfoController's Options, so a change is stored in memory at once. The constructor builds
 * the three pages first and then calls LoadFromOptions, which needs their controls to exist.
 * Loading sets off many of the same signals as the user's input, so it works from a copy and
 * writes that copy back at the end. Buttons that start real work, such as the backup or the help,
 * go to the controller inside Guarded.
 */
#include "app/qt/frm_info.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/maker.h"
#include "app/qt/icons.h"
#include "app/qt/qt_guard.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

using plat::Q;

}  // namespace

// The pages are added in the order Info, Allgemein, Datensicherung, and their indexes 0, 1 and 2
// are relied on elsewhere: ShowAddressPage opens 1, and keyPressEvent turns the current index into
// an InfoPage.
TFrmInfo::TFrmInfo(InfoController& info, QWidget* parent) : QDialog(parent), info_(info) {
  setObjectName(QStringLiteral("FrmInfo"));
  setWindowTitle(QStringLiteral("Info/Einstellungen"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget;
  pages_->setObjectName(QStringLiteral("PageControl"));
  pages_->addTab(BuildInfoPage(), QStringLiteral("Info"));
  pages_->addTab(BuildOptionsPage(), QStringLiteral("Allgemein"));
  pages_->addTab(BuildBackupPage(), QStringLiteral("Datensicherung"));
  layout->addWidget(pages_);

  auto* bottom = new QHBoxLayout;
  auto* help = new QPushButton(QStringLiteral("Hilfe"));
  help->setObjectName(QStringLiteral("BtnHelp"));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("BtnOK"));
  ok->setDefault(true);
  bottom->addStretch(1);
  bottom->addWidget(ok);
  bottom->addWidget(help);
  layout->addLayout(bottom);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] { Guarded([this] { info_.Help(); }); });
  pages_->setCurrentIndex(0);
  LoadFromOptions();
}

QWidget* TFrmInfo::BuildInfoPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabInfo"));
  auto* layout = new QVBoxLayout(page);
  auto* row = new QHBoxLayout;
  auto* image = new QLabel;
  image->setObjectName(QStringLiteral("ImgApp"));
  image->setPixmap(ApplicationIcon().pixmap(48, 48));
  row->addWidget(image);
  auto* names = new QVBoxLayout;
  auto* product = new QLabel(QString::fromUtf8(kProductLabel));
  product->setObjectName(QStringLiteral("LblProductName"));
  QFont big = product->font();
  big.setPointSize(big.pointSize() * 2);
  big.setBold(true);
  product->setFont(big);
  names->addWidget(product);
  auto* version = new QLabel(Q(info_.VersionLabel()));
  version->setObjectName(QStringLiteral("LblVersion"));
  names->addWidget(version);
  row->addLayout(names);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addSpacing(12);
  layout->addWidget(new QLabel(QStringLiteral("Aktuelle Version und weitere Infos bei")));
  auto* logo = new QPushButton(QString::fromUtf8(kMakerDomain));
  logo->setObjectName(QStringLiteral("ImgLogo"));
  logo->setFlat(true);
  logo->setCursor(Qt::PointingHandCursor);
  logo->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold; color: #e67e22;"));
  connect(logo, &QPushButton::clicked, this, [this] { Guarded([this] { info_.OpenHomepage(); }); });
  layout->addWidget(logo, 0, Qt::AlignLeft);
  // The target "mail" is a mere marker that makes the text a link. QLabel does not open links
  // itself by default, so the click arrives as linkActivated and the controller opens the mail.
  auto* mail = new QLabel(QStringLiteral("<a href=\"mail\">%1</a>").arg(QString::fromUtf8(kSupportMail)));
  mail->setObjectName(QStringLiteral("LblEMail"));
  connect(mail, &QLabel::linkActivated, this, [this] { Guarded([this] { info_.OpenMail(); }); });
  layout->addWidget(mail);
  layout->addStretch(1);
  return page;
}

QWidget* TFrmInfo::BuildOptionsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabOptions"));
  auto* layout = new QVBoxLayout(page);
  chk_auto_update_ = new QCheckBox(QStringLiteral("Wöchentlich auf Updates prüfen"));
  chk_auto_update_->setObjectName(QStringLiteral("ChkAutoCheckUpdates"));
  layout->addWidget(chk_auto_update_);
  connect(chk_auto_update_, &QCheckBox::toggled, this,
          [this](bool on) { info_.options().ChkAutoCheckUpdates = on; });

  auto* address = new QGroupBox(QStringLiteral("Eigene Adresse (für den Aufruf von Google-Maps)"));
  auto* form = new QFormLayout(address);
  // Creates one address line and ties it to the Options field given as a member pointer. The inner
  // handler copies that pointer, because it runs long after this local helper and its arguments
  // are gone.
  auto edit = [&](const char* name, const char* label, std::string Options::*member) {
    auto* line = new QLineEdit;
    line->setObjectName(QString::fromUtf8(name));
    form->addRow(QString::fromUtf8(label), line);
    connect(line, &QLineEdit::textChanged, this,
            [this, member](const QString& text) { info_.options().*member = text.toStdString(); });
    return line;
  };
  street_ = edit("EdtAdressStreet", "Straße", &Options::EdtAdressStreet);
  plz_ = edit("EdtAdressPLZ", "PLZ", &Options::EdtAdressPLZ);
  country_ = edit("EdtAdressCountry", "Länderkürzel (z.B. DE, AT, CH...)", &Options::EdtAdressCountry);
  layout->addWidget(address);

  auto* font_row = new QHBoxLayout;
  font_row->addWidget(new QLabel(QStringLiteral("Schriftgröße Artikeldetailanzeige")));
  font_size_ = new QSpinBox;
  font_size_->setObjectName(QStringLiteral("SpinFontSize"));
  // The spin box clamps what LoadFromOptions sets: a stored size above kMaxFontSize shows as
  // kMaxFontSize. The stored number itself survives until the user changes the box, since loading
  // restores the Options afterwards.
  font_size_->setRange(kMinFontSize, kMaxFontSize);
  font_row->addWidget(font_size_);
  font_row->addWidget(new QLabel(QStringLiteral("Pixel")));
  font_row->addStretch(1);
  layout->addLayout(font_row);
  connect(font_size_, &QSpinBox::valueChanged, this,
          [this](int value) { info_.options().SpinFontSize = value; });

  // Builds a group of two radio buttons whose ids 0 and 1 are the values stored in the Options
  // field. The buttons are also handed out through the array, so that LoadFromOptions can check
  // the right one.
  auto radios = [&](const char* name, const char* caption, const char* first, const char* second,
                    QRadioButton** out, int Options::*member) {
    auto* group = new QGroupBox(QString::fromUtf8(caption));
    group->setObjectName(QString::fromUtf8(name));
    auto* column = new QVBoxLayout(group);
    auto* buttons = new QButtonGroup(group);
    const char* texts[] = {first, second};
    for (int i = 0; i < 2; ++i) {
      out[i] = new QRadioButton(QString::fromUtf8(texts[i]));
      buttons->addButton(out[i], i);
      column->addWidget(out[i]);
    }
    // idClicked comes from a click and not from setChecked, so loading the dialog does not write
    // through this handler.
    connect(buttons, &QButtonGroup::idClicked, this,
            [this, member](int id) { info_.options().*member = id; });
    layout->addWidget(group);
  };
  radios("RadTouchMode", "Darstellungsmodus", "Desktop (Normale Abstände zwischen Elementen)",
         "Touch (Große Abstände zwischen Elementen)", touch_, &Options::RadTouchMode);
  radios("RadRibbonMode", "Darstellung Ribbon-Toolbar",
         "Standard (Text und Symbole verschiedener Größe)", "Tablet (Nur Symbole)", ribbon_,
         &Options::RadRibbonMode);
  layout->addStretch(1);
  return page;
}

QWidget* TFrmInfo::BuildBackupPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabBackup"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(QStringLiteral("Sicherungsverzeichnis")));
  auto* folder_row = new QHBoxLayout;
  backup_folder_ = new QLineEdit;
  backup_folder_->setObjectName(QStringLiteral("EdtBackup"));
  folder_row->addWidget(backup_folder_);
  auto* select = new QAction(QStringLiteral("..."), this);
  select->setObjectName(QStringLiteral("ActSelectBackupFolder"));
  // QAction drops a trailing "..." from the text a button shows; without an
  // icon that left the button blank, so the caption is set for buttons too.
  select->setIconText(QStringLiteral("..."));
  select->setToolTip(QString::fromUtf8(kSelectBackupFolderHint));
  select->setStatusTip(QString::fromUtf8(kSelectBackupFolderHint));
  auto* select_button = new QToolButton;
  select_button->setObjectName(QStringLiteral("BtnSelectBackupFolder"));
  select_button->setDefaultAction(select);
  select_button->setAutoRaise(true);
  folder_row->addWidget(select_button);
  layout->addLayout(folder_row);
  connect(backup_folder_, &QLineEdit::textChanged, this,
          [this](const QString& text) { info_.options().EdtBackup = text.toStdString(); });
  connect(select, &QAction::triggered, this, [this] {
    Guarded([this] {
      // Setting the text fires textChanged, which stores the same folder in the Options once more
      // and changes nothing. When the controller returns false the field keeps its text.
      if (info_.SelectBackupFolder()) backup_folder_->setText(Q(info_.options().EdtBackup));
    });
  });

  chk_backup_ = new QCheckBox(QStringLiteral("Daten automatisch sichern"));
  chk_backup_->setObjectName(QStringLiteral("ChkBackup"));
  layout->addWidget(chk_backup_);
  chk_confirm_ = new QCheckBox(QStringLiteral("Vor Sicherung nachfragen"));
  chk_confirm_->setObjectName(QStringLiteral("ChkConfirmBackup"));
  layout->addWidget(chk_confirm_);
  chk_info_after_ = new QCheckBox(QStringLiteral("Info nach erfolgreicher Sicherung"));
  chk_info_after_->setObjectName(QStringLiteral("ChkInfoAfterBackup"));
  layout->addWidget(chk_info_after_);

  auto* groups = new QHBoxLayout;
  grp_frequency_ = new QGroupBox(QStringLiteral("Häufigkeit"));
  grp_frequency_->setObjectName(QStringLiteral("GrpBackupHfk"));
  auto* freq = new QVBoxLayout(grp_frequency_);
  weekly_ = new QRadioButton(QStringLiteral("Einmal pro Woche"));
  weekly_->setObjectName(QStringLiteral("RadBackupWeekly"));
  daily_ = new QRadioButton(QStringLiteral("Einmal pro Tag"));
  daily_->setObjectName(QStringLiteral("RadBackupDaily"));
  always_ = new QRadioButton(QStringLiteral("Immer"));
  always_->setObjectName(QStringLiteral("RadBackupAlways"));
  // Radio buttons exclude each other among the children of one parent. The layouts make the two
  // group boxes the parents, so the frequency and the time are chosen independently.
  for (QRadioButton* r : {weekly_, daily_, always_}) freq->addWidget(r);
  grp_event_ = new QGroupBox(QStringLiteral("Zeitpunkt"));
  grp_event_->setObjectName(QStringLiteral("GrpBackupEvent"));
  auto* when = new QVBoxLayout(grp_event_);
  at_start_ = new QRadioButton(QStringLiteral("Bei Programmstart"));
  at_start_->setObjectName(QStringLiteral("RadBackupStart"));
  at_end_ = new QRadioButton(QStringLiteral("Bei Programmende"));
  at_end_->setObjectName(QStringLiteral("RadBackupEnd"));
  when->addWidget(at_start_);
  when->addWidget(at_end_);
  groups->addWidget(grp_frequency_);
  groups->addWidget(grp_event_);
  layout->addLayout(groups);

  auto* backup_now = new QPushButton(QStringLiteral("Daten sichern"));
  backup_now->setObjectName(QStringLiteral("BtnBackup"));
  layout->addWidget(backup_now, 0, Qt::AlignLeft);
  layout->addStretch(1);

  // The handlers below keep this reference for the life of the dialog, so options() has to return
  // the same object throughout. LoadFromOptions respects that by assigning into the object.
  Options& o = info_.options();
  connect(chk_backup_, &QCheckBox::toggled, this, [this, &o](bool on) {
    o.ChkBackup = on;
    ChkBackupClick();
  });
  connect(chk_confirm_, &QCheckBox::toggled, this, [&o](bool on) { o.ChkConfirmBackup = on; });
  connect(chk_info_after_, &QCheckBox::toggled, this, [&o](bool on) { o.ChkInfoAfterBackup = on; });
  // A switch from weekly to daily sends two signals, weekly off and daily on. Only the button that
  // goes on may write Frequency, or the result would depend on their order.
  connect(weekly_, &QRadioButton::toggled, this, [&o](bool on) { if (on) o.Frequency = BackupFrequency::Weekly; });
  connect(daily_, &QRadioButton::toggled, this, [&o](bool on) { if (on) o.Frequency = BackupFrequency::Daily; });
  connect(always_, &QRadioButton::toggled, this, [&o](bool on) { if (on) o.Frequency = BackupFrequency::Always; });
  // Start and end are two separate flags, so here the button that goes off has to write too:
  // picking the end sets RadBackupEnd to true and RadBackupStart to false.
  connect(at_start_, &QRadioButton::toggled, this, [&o](bool on) { o.RadBackupStart = on; });
  connect(at_end_, &QRadioButton::toggled, this, [&o](bool on) { o.RadBackupEnd = on; });
  connect(backup_now, &QPushButton::clicked, this, [this] { Guarded([this] { info_.BackupNow(); }); });
  return page;
}

void TFrmInfo::ChkBackupClick() {
  const bool on = info_.BackupDetailsEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{grp_frequency_, grp_event_, chk_confirm_, chk_info_after_}) {
    w->setEnabled(on);
  }
}

void TFrmInfo::LoadFromOptions() {
  const Options o = info_.options();  // a copy: setting the controls writes back
  chk_auto_update_->setChecked(o.ChkAutoCheckUpdates);
  street_->setText(Q(o.EdtAdressStreet));
  plz_->setText(Q(o.EdtAdressPLZ));
  country_->setText(Q(o.EdtAdressCountry));
  font_size_->setValue(o.SpinFontSize);
  // Any stored number other than 1 selects the first button, so 0, 2 and -1 all show as Desktop.
  touch_[o.RadTouchMode == 1 ? 1 : 0]->setChecked(true);
  ribbon_[o.RadRibbonMode == 1 ? 1 : 0]->setChecked(true);
  backup_folder_->setText(Q(o.EdtBackup));
  chk_backup_->setChecked(o.ChkBackup);
  chk_confirm_->setChecked(o.ChkConfirmBackup);
  chk_info_after_->setChecked(o.ChkInfoAfterBackup);
  // The order does not matter here: checking one button unchecks its siblings, and unchecking the
  // checked one is refused until another takes over. Going from weekly to daily, the first line
  // has no effect and the second one switches.
  weekly_->setChecked(o.Frequency == BackupFrequency::Weekly);
  daily_->setChecked(o.Frequency == BackupFrequency::Daily);
  always_->setChecked(o.Frequency == BackupFrequency::Always);
  // Both times off is kept: then no automatic backup runs.
  at_start_->setAutoExclusive(false);
  // An auto-exclusive button that is checked ignores setChecked(false), so without this a dialog
  // that showed one of the times could not return to showing none.
  at_end_->setAutoExclusive(false);
  at_start_->setChecked(o.RadBackupStart);
  at_end_->setChecked(o.RadBackupEnd);
  at_start_->setAutoExclusive(true);
  at_end_->setAutoExclusive(true);
  // Puts back what the handlers changed during loading, such as a font size that the spin box
  // clamped.
  info_.options() = o;
  // toggled fires only on a change: if ChkBackup is off and the box was unchecked already, no
  // signal comes, and the details would stay enabled without this call.
  ChkBackupClick();
}

void TFrmInfo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    Guarded([this] { info_.HelpForPage(static_cast<InfoPage>(pages_->currentIndex())); });
    return;
  }
  // QDialog handles the rest, such as Escape to close and Enter for the default button OK.
  QDialog::keyPressEvent(event);
}

}  // namespace hammerlook

namespace hammerlook {

// Works while the dialog is still hidden: Qt remembers the focus widget and gives it the focus
// when the dialog is activated. The window's postal code action uses this before it runs the
// dialog.
void TFrmInfo::ShowAddressPage() {
  pages_->setCurrentIndex(1);
  street_->setFocus();
}

}  // namespace hammerlook
