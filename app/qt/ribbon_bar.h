// The ribbon: a top row ("Datei" button with its menu, the tab bar, a help
// button) above one toolbar per tab with framed groups captioned
// underneath. Every tab change goes through the veto given by the owner
// (click, wheel, keyboard and code); a double click on a tab shows or hides
// the groups.
#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "app/core/ribbon_layout.h"

class QAction;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QMenu;

namespace hammerlook {

class RibbonBar final : public QWidget {
  Q_OBJECT

 public:
  using ActionLookup = std::function<QAction*(ActionId)>;
  RibbonBar(const ActionLookup& actions, QWidget* parent = nullptr);

  // Asked before any tab change; false vetoes it.
  std::function<bool(int)> RequestTab;
  // Runs before a split button's menu shows (captions may change there).
  std::function<void(ActionId)> BeforeMenu;

  QTabBar* tabBar() const { return tabs_; }
  QToolButton* fileButton() const { return file_button_; }
  QToolButton* helpButton() const { return help_button_; }
  int currentTab() const;
  // Code route: changes the tab when not vetoed.
  bool setCurrentTab(int index);
  // Applies a tab the owner already accepted, without asking again.
  void showTab(int index);
  bool groupsShown() const;
  void setGroupsShown(bool shown);
  // Image sizes of the small and the large buttons; the tablet style shows
  // every button small with its caption.
  void setIconSize(int small, int large, bool tablet);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildTab(const RibbonTab& tab, const ActionLookup& actions);

  QToolButton* file_button_ = nullptr;
  QToolButton* help_button_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::vector<QToolButton*> buttons_;
  bool applying_ = false;
};

}  // namespace hammerlook
