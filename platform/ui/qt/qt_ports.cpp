/*
 * Carries out the UI ports with Qt widgets and Qt's global services. Text comes in as UTF-8
 * std::string, passes through Q, or through DisplayText where line breaks are shown, and goes back
 * with toStdString. The modal dialogs take the active window as parent, run exec() and turn its
 * outcome into the port's result. A QApplication must exist first, and SetUpQtApplication has to
 * run before the dialogs for Qt's standard buttons to be German.
 */
#include "platform/ui/qt/qt_ports.h"

#include <QApplication>
#include <QClipboard>
#include <QCommandLinkButton>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QFileDialog>
#include <QPushButton>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/ui/qt/qt_text.h"

namespace plat {
namespace {

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return QMessageBox::Critical;
    case MessageKind::Warning: return QMessageBox::Warning;
    case MessageKind::Information: return QMessageBox::Information;
    case MessageKind::Confirmation: return QMessageBox::Question;
  }
  // Reached only by a value outside the four cases; StandardIconOf falls back to the question mark
  // instead.
  return QMessageBox::NoIcon;
}

QStyle::StandardPixmap StandardIconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return QStyle::SP_MessageBoxCritical;
    case MessageKind::Warning: return QStyle::SP_MessageBoxWarning;
    case MessageKind::Information: return QStyle::SP_MessageBoxInformation;
    case MessageKind::Confirmation: return QStyle::SP_MessageBoxQuestion;
  }
  return QStyle::SP_MessageBoxQuestion;
}

}  // namespace

QString DisplayText(const std::string& text);

namespace {

// The bold main text and the text below it, as a task dialog shows them.
void AddHeading(QVBoxLayout& layout, const std::string& title, const std::string& text) {
  // The labels have no parent yet; the dialog that carries the layout takes ownership when they
  // are added.
  auto* heading = new QLabel(DisplayText(title));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout.addWidget(heading);
  if (!text.empty()) layout.addWidget(new QLabel(DisplayText(text)));
}

}  // namespace

QString DisplayText(const std::string& text) {
  QString out = Q(text);
  // The pair goes first: in the other order "b\r\nc" would become "b\n\nc", with a blank line too
  // many.
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

bool SetUpQtApplication(QApplication& app) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Read after setStyle, so the orange accents are laid over Fusion's own palette.
  QPalette palette = QApplication::style()->standardPalette();
  const QColor orange(0xE6, 0x7E, 0x22);
  palette.setColor(QPalette::Highlight, orange);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, orange.darker(130));
  QApplication::setPalette(palette);
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // installTranslator does not take ownership, so the application object is the parent and keeps
  // the catalogue alive. When loading fails, style, palette and locale stay set.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QApplication::installTranslator(translator);
  return true;
}

QtDialogs::QtDialogs(QString window_title) : window_title_(std::move(window_title)) {}

// `title` becomes the main text and `text` the informative text below it; the window caption stays
// window_title_. The caller owns the box, yet it is also a child of the active window, if there is
// one, so it has to be destroyed before that window.
std::unique_ptr<QMessageBox> QtDialogs::BuildMessageBox(MessageKind kind, const std::string& title,
                                                        const std::string& text,
                                                        MessageButtons buttons) const {
  auto box = std::make_unique<QMessageBox>(
      IconOf(kind), window_title_, DisplayText(title),
      buttons == MessageButtons::Ok ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No,
      QApplication::activeWindow());
  box->setObjectName(QStringLiteral("MessageBox"));
  if (!text.empty()) box->setInformativeText(DisplayText(text));
  return box;
}

MessageResult QtDialogs::Message(MessageKind kind, const std::string& title,
                                 const std::string& text, MessageButtons buttons) {
  const int answer = BuildMessageBox(kind, title, text, buttons)->exec();
  // A box with a single Ok answers Ok however it was closed. With Yes and No, anything but Yes
  // counts as No.
  if (buttons == MessageButtons::Ok) return MessageResult::Ok;
  return answer == QMessageBox::Yes ? MessageResult::Yes : MessageResult::No;
}

int QtDialogs::CommandLinks(MessageKind kind, const std::string& title, const std::string& text,
                            const std::vector<std::string>& links) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(window_title_);
  auto* layout = new QVBoxLayout(&dialog);
  AddHeading(*layout, title, text);
  (void)kind;
  int result = kCommandLinkEscape;
  for (size_t i = 0; i < links.size(); ++i) {
    auto* button = new QCommandLinkButton(DisplayText(links[i]));
    // i is captured by value because the loop moves on before a click; result and dialog are
    // references, valid since exec() ends before this function returns. The third link, i = 2,
    // answers kCommandLinkFirst + 2.
    QObject::connect(button, &QCommandLinkButton::clicked, &dialog, [&, i] {
      result = kCommandLinkFirst + static_cast<int>(i);
      dialog.accept();
    });
    layout->addWidget(button);
  }
  dialog.exec();
  return result;
}

// Icon and texts stand side by side, with the links and the optional Cancel below. The link
// handlers keep `result`, so it must not be null and must stay valid as long as a link can be
// clicked.
std::unique_ptr<QDialog> QtDialogs::BuildTaskDialog(const TaskDialogOptions& options, int* result) const {
  auto dialog = std::make_unique<QDialog>(QApplication::activeWindow());
  dialog->setObjectName(QStringLiteral("TaskDialog"));
  dialog->setWindowTitle(options.caption.empty() ? window_title_ : Q(options.caption));
  auto* layout = new QVBoxLayout(dialog.get());
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(QApplication::style()->standardIcon(StandardIconOf(options.icon)).pixmap(32, 32));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  auto* heading = new QLabel(DisplayText(options.instruction));
  QFont large = heading->font();
  large.setBold(true);
  large.setPointSizeF(large.pointSizeF() * 1.2);
  heading->setFont(large);
  texts->addWidget(heading);
  if (!options.content.empty()) {
    auto* content = new QLabel(DisplayText(options.content));
    content->setWordWrap(true);
    texts->addWidget(content);
  }
  top->addLayout(texts, 1);
  layout->addLayout(top);
  // The handlers need a plain pointer, since the unique_ptr is handed to the caller. The dialog is
  // also their context object, so they are disconnected when it dies.
  QDialog* raw = dialog.get();
  for (size_t i = 0; i < options.links.size(); ++i) {
    auto* button = new QCommandLinkButton(DisplayText(options.links[i]));
    button->setObjectName(QStringLiteral("Link%1").arg(i));
    if (i == 0) button->setDefault(true);
    QObject::connect(button, &QCommandLinkButton::clicked, raw, [raw, result, i] {
      *result = kCommandLinkFirst + static_cast<int>(i);
      raw->accept();
    });
    layout->addWidget(button);
  }
  // Without this button Esc still rejects the dialog. The text is set by hand, so it is German
  // even when the catalogue was not found.
  if (options.cancel_button) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    QObject::connect(box, &QDialogButtonBox::rejected, raw, &QDialog::reject);
    layout->addWidget(box);
  }
  return dialog;
}

int QtDialogs::TaskDialog(const TaskDialogOptions& options) {
  int result = kCommandLinkEscape;
  BuildTaskDialog(options, &result)->exec();
  return result;
}

std::optional<std::string> QtDialogs::Input(const std::string& caption, const std::string& prompt,
                                            const std::string& value, int max_length) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(Q(caption).isEmpty() ? window_title_ : Q(caption));
  dialog.setLabelText(DisplayText(prompt));
  dialog.setTextValue(Q(value));
  // The limit is set on the inner line edit, which also cuts a longer preset: with 5, "Lagerort"
  // becomes "Lager". Zero or less sets no limit here.
  if (auto* edit = dialog.findChild<QLineEdit*>(); edit && max_length > 0) {
    edit->setMaxLength(max_length);
  }
  // nullopt means cancelled; confirming an empty field gives an empty string.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::optional<std::string> QtDialogs::ChooseFolder(const std::string& title,
                                                   const std::string& start_folder) {
  QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), Q(title),
                                                     Q(start_folder));
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

// The day of a TDateTime as a QDate, and back at 00:00; the editor's range
// is the one both sides can hold.
QDate ToQDate(TDateTime value) {
  // The time of day drops out: 4 March 2026 plus 0.75, which is 18:00, gives 4 March 2026.
  const DateParts day = DecodeDate(value);
  return QDate(day.Year, day.Month, day.Day);
}

TDateTime FromQDate(const QDate& date) { return EncodeDate(date.year(), date.month(), date.day()); }

std::optional<TDateTime> QtDialogs::InputDate(const std::string& title, const std::string& text,
                                              TDateTime initial) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("DateDialog"));
  dialog.setWindowTitle(window_title_);
  auto* layout = new QVBoxLayout(&dialog);
  AddHeading(*layout, title, text);
  auto* editor = new QDateEdit;
  editor->setObjectName(QStringLiteral("DateEdit"));
  editor->setCalendarPopup(true);
  editor->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // Must come before setDate: a QDateEdit starts with a minimum in September 1752, so an earlier
  // initial day would not be kept.
  editor->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
  editor->setDate(ToQDate(initial));
  layout->addWidget(editor);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FromQDate(editor->date());
}

QtShell::QtShell(std::string help_folder) : help_folder_(std::move(help_folder)) {}

void QtShell::OpenUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(Q(url))); }

void QtShell::OpenFile(const std::string& path) {
  // fromLocalFile treats the whole string as a path; parsed as a URL, a "#" in a file name would
  // start a fragment.
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

// No separator is added, so help_folder_ must end with a slash: "/opt/hammerlook/help/" and 25
// give "/opt/hammerlook/help/25.html".
std::string QtShell::HelpPage(int context) const {
  return help_folder_ + std::to_string(context) + ".html";
}

void QtShell::OpenHelp(int context) { OpenFile(HelpPage(context)); }

void QtClipboard::SetText(const std::string& text) {
  QApplication::clipboard()->setText(Q(text));
}

std::string QtClipboard::GetText() { return QApplication::clipboard()->text().toStdString(); }

std::string QtClipboard::GetHtml() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data && data->hasHtml() ? data->html().toStdString() : std::string();
}

void QtUi::Hourglass() {
  // Override cursors form a stack. Pushing only onto an empty one keeps repeated calls from piling
  // up.
  if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Empties the whole stack, so override cursors set elsewhere through Qt go as well.
void QtUi::DefaultCursor() {
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Handlers and queued dispatcher tasks can run inside this call, so the caller must expect its own
// state to change or its code to be entered again.
void QtUi::PumpEvents() { QCoreApplication::processEvents(); }

void QtUi::Focus(const std::string& control_name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Searches the descendants of each top-level widget, not that widget itself. The first match
    // wins, so a name used in two windows depends on Qt's list order; an unknown name changes
    // nothing.
    if (auto* widget = top->findChild<QWidget*>(Q(control_name))) {
      widget->setFocus();
      return;
    }
  }
}

}  // namespace plat
