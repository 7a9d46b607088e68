/*
 * Builds the main window and connects it to the controller in both directions. A button click
 * triggers its QAction, which runs Trigger and then the controller's Execute; the controller was
 * given this window and reports back through the protocol, progress and enabling methods.
 * FormCreate fills in the caption and path and has to run before FormShow. A close request during
 * a running action is remembered and carried out when the action has returned.
 */
#include "dbtool/qt/frm_qdk_main.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "dbtool/qt/frm_qdk_show_archive.h"
#include "platform/ui/error_display.h"

namespace kellerwart {
namespace {

// Passes the length along, so the text isn't cut at an embedded zero byte. Bytes that are not
// valid UTF-8 show as replacement characters.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The label is created without a parent; the caller must add it to a layout, which hands it to the
// window.
QLabel* BoldLabel(const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text));
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

// The controller gets this window before BuildLayout has created the protocol and progress
// widgets, so the view methods can't be used until the constructor is done.
TFrmQDKMain::TFrmQDKMain(ControllerPorts ports, std::string program_folder, QWidget* parent)
    : QWidget(parent),
      ports_(ports),
      controller_(std::make_unique<TQDKController>(ports, *this, std::move(program_folder))) {
  setObjectName(QStringLiteral("FrmQDKMain"));
  setMinimumSize(700, 400);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  for (const ActionText& text : kActionTexts) {
    auto* act = new QAction(QString::fromUtf8(text.caption), this);
    act->setObjectName(QString::fromUtf8(text.name));
    act->setToolTip(QString::fromUtf8(text.hint));
    act->setStatusTip(QString::fromUtf8(text.hint));
    const Action which = text.action;
    connect(act, &QAction::triggered, this, [this, which] { Trigger(which); });
    actions_[Index(which)] = act;
  }
  // Has to follow the loop, because the buttons are connected to the entries of actions_.
  BuildLayout();
}

TFrmQDKMain::~TFrmQDKMain() = default;

void TFrmQDKMain::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* path_row = new QHBoxLayout;
  auto* path_caption = new QLabel(QString::fromUtf8(kPathLabel));
  path_caption->setObjectName(QStringLiteral("Label5"));
  path_caption->setToolTip(QString::fromUtf8(kPathHint));
  path_ = new QLabel;
  path_->setObjectName(QStringLiteral("LblPath"));
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path_row->addWidget(path_caption);
  path_row->addWidget(path_, 1);
  layout->addLayout(path_row);
  const char* advice_names[3] = {"Label2", "Label4", "Label3"};
  for (int i = 0; i < 3; ++i) {
    QLabel* advice = BoldLabel(kBackupAdvice[i]);
    advice->setObjectName(QString::fromUtf8(advice_names[i]));
    layout->addWidget(advice);
  }
  auto* body = new QHBoxLayout;
  auto* protocol_column = new QVBoxLayout;
  auto* protocol_label = new QLabel(QString::fromUtf8(kProtocolLabel));
  protocol_label->setObjectName(QStringLiteral("Label1"));
  protocol_column->addWidget(protocol_label);
  protocol_ = new QPlainTextEdit;
  protocol_->setObjectName(QStringLiteral("EdtLog"));
  protocol_->setReadOnly(true);
  protocol_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  protocol_column->addWidget(protocol_, 1);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("Progress"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  protocol_column->addWidget(progress_);
  body->addLayout(protocol_column, 1);
  auto* button_column = new QVBoxLayout;
  for (const ActionText& text : kActionTexts) {
    auto* button = new QPushButton(QString::fromUtf8(text.button));
    button->setObjectName(QStringLiteral("Button%1").arg(static_cast<int>(Index(text.action)) + 1));
    button->setToolTip(QString::fromUtf8(text.hint));
    QAction* act = actions_[Index(text.action)];
    // The click goes through the action, so button and action share one path and a disabled action
    // does nothing.
    connect(button, &QPushButton::clicked, act, &QAction::trigger);
    // A QPushButton doesn't follow a QAction by itself. This copies the enabled state whenever the
    // action changes, which is how SetActionsEnabled reaches the buttons.
    connect(act, &QAction::changed, button, [button, act] { button->setEnabled(act->isEnabled()); });
    buttons_[Index(text.action)] = button;
    button_column->addWidget(button);
  }
  button_column->addStretch(1);
  body->addLayout(button_column);
  layout->addLayout(body, 1);
}

void TFrmQDKMain::FormCreate() {
  // Comes first, since the caption and data folder are read from the controller just below.
  controller_->FormCreate();
  setWindowTitle(Q(controller_->Caption()));
  path_->setText(Q(controller_->DataFolder()));
  path_->setToolTip(Q(controller_->DataFolder()));
}

// On false the caller is expected to close the window, as main does.
bool TFrmQDKMain::FormShow() { return controller_->FormShow(); }

void TFrmQDKMain::Trigger(Action which) {
  // Events can still arrive while an action is running; a second trigger is dropped, not queued.
  if (controller_->Busy()) return;
  plat::RunGuarded(ports_.dialogs, [&] { controller_->Execute(which); });
  // Carries out a close that closeEvent put off. This must come after the action, since closeEvent
  // would refuse again while the controller is busy.
  if (close_pending_) close();
}

// Closing in the middle of an action would take the window away from the controller that still
// writes to it. The request is therefore only noted, and Trigger repeats it.
void TFrmQDKMain::closeEvent(QCloseEvent* event) {
  if (controller_->Busy()) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TFrmQDKMain::ClearProtocol() { protocol_->clear(); }

void TFrmQDKMain::AddProtocolLine(const std::string& line) {
  protocol_->appendPlainText(Q(line));
  // Appending scrolls along only if the view was already at the bottom; this shows the newest line
  // even after the user has scrolled up.
  protocol_->verticalScrollBar()->setValue(protocol_->verticalScrollBar()->maximum());
}

// With a range of 0 to 0 Qt shows a busy animation, so an empty job gets 1 as its maximum and the
// bar stays at 0 percent.
void TFrmQDKMain::SetProgressMaximum(int maximum) { progress_->setMaximum(maximum > 0 ? maximum : 1); }

// QProgressBar ignores a value outside its range, so the maximum must be set first: with a maximum
// of 7, position 8 changes nothing.
void TFrmQDKMain::SetProgress(int position) { progress_->setValue(position); }

void TFrmQDKMain::SetActionsEnabled(bool enabled) {
  for (QAction* act : actions_) act->setEnabled(enabled);
}

void TFrmQDKMain::ShowArchive() {
  TFrmQDKShowArchive browser(ports_.dialogs, locale_, this);
  // Blocks until the browser is closed, so the local object lives as long as it is shown.
  browser.exec();
}

}  // namespace kellerwart
