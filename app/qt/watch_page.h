// WatchPage: the watch list's saving, adding, refresh and detail page put
// together. It owns the three controllers and binds them to the actions,
// the results and watch grids, the detail browser and the search run.
// Made with the window; Attach runs once the start sequence has created
// the data modules.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "app/control/app_lifecycle.h"
#include "app/control/detail_page_controller.h"
#include "app/control/refresh_controller.h"
#include "app/control/search_run_controller.h"
#include "app/control/watch_add_controller.h"
#include "platform/ui/dispatcher.h"
#include "platform/ui/qt/qt_ports.h"

namespace plat {
class GridView;
}

namespace hammerlook {

class DetailBrowser;

struct WatchPageViews {
  plat::GridView& results;
  plat::GridView& watcher;
  DetailBrowser& browser;
};

class WatchPage final : public QObject {
  Q_OBJECT

 public:
  WatchPage(AppLifecycle& app, const plat::Locale& locale, QObject* parent = nullptr);
  ~WatchPage() override;

  void Attach(plat::Dispatcher& dispatcher, WatchPageViews views, SearchRunController* run,
              const std::string& html_folder);
  // The watch-list actions; false for an action it does not handle.
  bool OnAction(ActionId id);
  // The saving loop runs: a close request waits for its end (AfterSave).
  bool Saving() const { return add_ && add_->Saving(); }
  // The shell's "cancel running work": a running refresh stops.
  void CancelRunningWork();
  void ShowResultDetails();
  void ShowWatcherDetails();
  // The focused row, the active lower page or the busy state changed: once
  // the event loop turns, the detail page shows the focused row of the
  // active grid (while idle).
  void FollowFocusSoon();

  RefreshController* refresh() { return refresh_.get(); }
  DetailPageController* details() { return details_.get(); }
  WatchAddController* add() { return add_.get(); }
  std::function<void()> AfterSave;

 private:
  std::vector<std::string> SelectedResultItemIds();
  void FollowFocus();

  AppLifecycle& app_;
  const plat::Locale& locale_;
  plat::QtClipboard clipboard_;
  TDMDB* db_ = nullptr;
  plat::GridView* results_ = nullptr;
  plat::GridView* watcher_ = nullptr;
  std::unique_ptr<DetailPageController> details_;
  std::unique_ptr<RefreshController> refresh_;
  std::unique_ptr<WatchAddController> add_;
  plat::Dispatcher* dispatcher_ = nullptr;
  bool focus_pending_ = false;  // a focus change waits for the event loop
  plat::LivenessToken alive_;
};

}  // namespace hammerlook
