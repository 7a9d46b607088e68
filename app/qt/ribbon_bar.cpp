/*
 * Builds the ribbon's widgets once from the layout tables and then keeps the tab bar and the page
 * stack on the same index. Mouse, wheel and arrow keys aimed at the tab bar are caught in
 * eventFilter before QTabBar acts on them and go through setCurrentTab, which asks RequestTab and
 * on consent calls showTab. The flag applying_ marks changes made by showTab, so the tab bar's own
 * signal does not switch the page a second time. The buttons of every page are also kept in
 * buttons_, which lets setIconSize restyle them without rebuilding.
 */
#include "app/qt/ribbon_bar.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace hammerlook {

RibbonBar::RibbonBar(const ActionLookup& actions, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Ribbon"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 4, 0);
  file_button_ = new QToolButton;
  file_button_->setObjectName(QStringLiteral("BtnDatei"));
  file_button_->setText(QStringLiteral("Datei"));
  file_button_->setPopupMode(QToolButton::InstantPopup);
  file_button_->setFocusPolicy(Qt::NoFocus);
  file_button_->setStyleSheet(QStringLiteral(
      "QToolButton { background: #e67e22; color: white; padding: 4px 14px; border: none; }"
      "QToolButton::menu-indicator { image: none; }"));
  auto* file_menu = new QMenu(file_button_);
  file_menu->setObjectName(QStringLiteral("MenuDatei"));
  // An entry without a value stands for a separator.
  for (const auto& entry : FileMenu()) {
    if (entry) {
      file_menu->addAction(actions(*entry));
    } else {
      file_menu->addSeparator();
    }
  }
  file_button_->setMenu(file_menu);
  top->addWidget(file_button_);

  tabs_ = new QTabBar;
  tabs_->setObjectName(QStringLiteral("RibbonTabs"));
  tabs_->setDrawBase(false);
  tabs_->setExpanding(false);
  for (const RibbonTab& tab : RibbonTabs()) tabs_->addTab(QString::fromStdString(tab.caption));
  // QTabBar reports a change only after it has happened, too late for a veto, so its input is
  // intercepted here.
  tabs_->installEventFilter(this);
  top->addWidget(tabs_);
  top->addStretch(1);

  help_button_ = new QToolButton;
  help_button_->setObjectName(QStringLiteral("BtnRibbonHelp"));
  help_button_->setText(QStringLiteral("?"));
  help_button_->setToolTip(QStringLiteral("Hilfe aufrufen"));
  help_button_->setFocusPolicy(Qt::NoFocus);
  top->addWidget(help_button_);
  layout->addLayout(top);

  pages_ = new QStackedWidget;
  pages_->setObjectName(QStringLiteral("RibbonPages"));
  // Pages are added in the order of the tabs, so one index addresses both.
  for (const RibbonTab& tab : RibbonTabs()) pages_->addWidget(BuildTab(tab, actions));
  layout->addWidget(pages_);

  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (applying_) return;
    pages_->setCurrentIndex(index);
  });
  // A double click flips the pages' visibility; the tab bar itself stays, so the groups can be
  // brought back.
  connect(tabs_, &QTabBar::tabBarDoubleClicked, this,
          [this](int) { setGroupsShown(!groupsShown()); });
}

// Makes one page of framed groups. The returned widget has no parent yet; the page stack takes it
// over in the constructor.
QWidget* RibbonBar::BuildTab(const RibbonTab& tab, const ActionLookup& actions) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromStdString("RibbonTab_" + tab.caption));
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  for (const RibbonGroup& group : tab.groups) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("RibbonGroup"));
    frame->setProperty("caption", QString::fromStdString(group.caption));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(3, 3, 3, 1);
    column->setSpacing(1);
    // Ribbon style: a group of one or two actions shows large buttons; a
    // larger group shows small buttons in columns of three.
    auto* buttons = new QGridLayout;
    buttons->setSpacing(1);
    // The choice is made per group: two items give two large buttons, five items give five small
    // ones.
    const bool all_large = group.items.size() <= 2;
    for (size_t i = 0; i < group.items.size(); ++i) {
      const RibbonItem& item = group.items[i];
      auto* button = new QToolButton;
      button->setObjectName(QStringLiteral("RibbonButton"));
      // The button takes text, image and enabled state from the shared action and follows its
      // later changes.
      button->setDefaultAction(actions(item.action));
      const bool large = all_large;
      // Remembers the normal style, so that setIconSize can return to it after the tablet style.
      button->setProperty("large", large);
      button->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
      button->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
      button->setSizePolicy(QSizePolicy::Fixed, large ? QSizePolicy::Expanding : QSizePolicy::Fixed);
      button->setFocusPolicy(Qt::NoFocus);
      button->setAutoRaise(true);
      if (!item.menu.empty()) {
        auto* menu = new QMenu(button);
        for (ActionId id : item.menu) menu->addAction(actions(id));
        button->setMenu(menu);
        // The button's main part still triggers its own action; only the arrow opens the menu.
        button->setPopupMode(QToolButton::MenuButtonPopup);
        const ActionId owner = item.action;
        connect(menu, &QMenu::aboutToShow, this, [this, owner] {
          if (BeforeMenu) BeforeMenu(owner);
        });
      }
      buttons_.push_back(button);
      const int index = static_cast<int>(i);
      if (large) {
        // A large button spans all three rows and takes a column of its own.
        buttons->addWidget(button, 0, index, 3, 1);
      } else {
        // Small buttons fill downwards first: index 4 lands in row 1, column 1.
        buttons->addWidget(button, index % 3, index / 3, Qt::AlignLeft);
      }
    }
    column->addLayout(buttons);
    auto* caption = new QLabel(QString::fromStdString(group.caption));
    caption->setObjectName(QStringLiteral("RibbonGroupCaption"));
    caption->setAlignment(Qt::AlignHCenter);
    caption->setStyleSheet(QStringLiteral("color: #666;"));
    column->addWidget(caption);
    row->addWidget(frame);
  }
  // Takes up the spare width, so the fixed-width groups stay together on the left.
  row->addStretch(1);
  return page;
}

int RibbonBar::currentTab() const { return tabs_->currentIndex(); }

// Returns true when the tab is current afterwards. The current tab is accepted without asking, and
// without a RequestTab every change is accepted.
bool RibbonBar::setCurrentTab(int index) {
  if (index == currentTab()) return true;
  if (RequestTab && !RequestTab(index)) return false;
  showTab(index);
  return true;
}

// The page is switched here directly because applying_ silences the handler that would otherwise
// do it.
void RibbonBar::showTab(int index) {
  applying_ = true;
  tabs_->setCurrentIndex(index);
  applying_ = false;
  pages_->setCurrentIndex(index);
}

// Asks about visibility relative to the ribbon, so the answer also holds while the window itself
// is not shown.
bool RibbonBar::groupsShown() const { return pages_->isVisibleTo(const_cast<RibbonBar*>(this)); }

void RibbonBar::setGroupsShown(bool shown) { pages_->setVisible(shown); }

// The tablet style is the simplified ribbon: every button small, its
// caption beside its image, so that buttons whose images look alike are
// still told apart.
void RibbonBar::setIconSize(int small, int large, bool tablet) {
  for (QToolButton* button : buttons_) {
    // The "large" property is only read here, so a later call with tablet false brings the large
    // buttons back.
    const bool is_large = button->property("large").toBool() && !tablet;
    button->setIconSize(is_large ? QSize(large, large) : QSize(small, small));
    button->setToolButtonStyle(is_large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Fixed, is_large ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  }
}

// Every route by which QTabBar changes its tab on its own (click, wheel,
// keys) is taken here and goes through setCurrentTab, which asks the veto.
bool RibbonBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tabs_) return QWidget::eventFilter(watched, event);
  int target = -1;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      target = tabs_->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      // A press on the current tab changes nothing that needs consent, so QTabBar handles it as
      // usual.
      if (target == currentTab()) return QWidget::eventFilter(watched, event);
      break;
    case QEvent::Wheel:
      target = currentTab() + (static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 ? -1 : 1);
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Left && key != Qt::Key_Right) return QWidget::eventFilter(watched, event);
      target = currentTab() + (key == Qt::Key_Left ? -1 : 1);
      break;
    }
    default:
      // The second press of a double click has its own event type and passes through here, which
      // lets QTabBar emit tabBarDoubleClicked.
      return QWidget::eventFilter(watched, event);
  }
  // At the ends nothing happens: Left on tab 0 gives -1, and so does a press beside the tabs.
  if (target >= 0 && target < tabs_->count()) setCurrentTab(target);
  // The event is consumed even after a veto; otherwise QTabBar would change the tab itself.
  return true;
}

}  // namespace hammerlook
