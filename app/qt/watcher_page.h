// WatcherPage: the grid ViewWatcher of the tab "Beobachtete Artikel" bound
// to the watch view controller. It gives the grid its columns, value
// lists, row styles and navigator, lets its rows be dragged onto the
// folder tree, turns clicks, keys and double clicks into the detail page
// and the article page, and runs the filter, note and delete actions.
// QryWatcher opens when the page attaches, so the program holds the
// Watcher table from its start.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/control/app_lifecycle.h"
#include "app/control/watcher_view_controller.h"
#include "platform/ui/qt/grid_view.h"

namespace hammerlook {

class WatcherPage final : public QObject {
  Q_OBJECT

 public:
  explicit WatcherPage(AppLifecycle& app, QObject* parent = nullptr);
  ~WatcherPage() override;

  // After the start sequence: the columns, the hooks and the first filter.
  void Attach(plat::GridView& grid);
  // The watch-list actions; false for an action it does not handle.
  bool OnAction(ActionId id);
  // TreeWatcherCatChange.
  void TreeChanged();
  void ApplyWatcherFilter();
  WatcherViewController* controller() { return controller_.get(); }

  // The column fields of ViewWatcher in order, with their first visibility.
  static std::vector<plat::GridColumn> Columns(plat::Clock& clock);
  static bool ShownAtFirst(const std::string& field);

  // Hooks the detail page, the refresh and the links fill.
  std::function<void()> ShowWatcherDetails;
  std::function<std::string()> CurrentDetailItemId;
  std::function<void()> OpenAuction;
  std::function<const std::set<std::string>*()> ChangedItems;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  plat::CellStyle StyleOf(const plat::GridRowValues& row, int column) const;

  AppLifecycle& app_;
  std::unique_ptr<WatcherViewController> controller_;
  plat::GridView* grid_ = nullptr;
  std::vector<plat::GridColumn> columns_;
};

}  // namespace hammerlook
