/*
 * Connects the results and watch grids, the detail browser and the search run with the controllers
 * that do the work. Until Attach has run, the controllers are null and the public calls return
 * without effect. A focus change in either grid goes to FollowFocusSoon, which gathers a burst of
 * them into one posted job; FollowFocus then sets the table's cursor to the grid's focused row and
 * has the detail controller show it. Ribbon actions come in through OnAction, which collects the
 * chosen rows and hands them to the add or refresh controller.
 */
#include "app/qt/watch_page.h"

#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "app/qt/detail_browser.h"
#include "app/qt/qt_guard.h"
#include "platform/ui/qt/grid_view.h"

namespace hammerlook {
namespace {

// Ends each line with a newline, the last one too: "a" and "b" give "a\nb\n", and an empty list
// gives an empty text.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The bookmarks of a grid's rows to act on: the selection, or the focused row.
std::vector<plat::TBookmark> RowsForAction(plat::GridView& grid) { return grid.SelectionForAction(); }

}  // namespace

WatchPage::WatchPage(AppLifecycle& app, const plat::Locale& locale, QObject* parent)
    : QObject(parent), app_(app), locale_(locale) {}

// The refresh controller goes before the detail controller because its callbacks reach into
// details_.
WatchPage::~WatchPage() {
  add_.reset();
  refresh_.reset();
  details_.reset();
}

void WatchPage::Attach(plat::Dispatcher& dispatcher, WatchPageViews views, SearchRunController* run,
                       const std::string& html_folder) {
  db_ = dynamic_cast<TDMDB*>(app_.database());
  auto* ebay = dynamic_cast<TDMeBay*>(app_.marketplace());
  results_ = &views.results;
  watcher_ = &views.watcher;
  const AppPorts& ports = app_.ports();
  // Built ahead of the check for the data modules, so the detail page exists even when the other
  // two controllers cannot be made.
  details_ = std::make_unique<DetailPageController>(
      DetailPagePorts{ports.ui, ports.clock, locale_},
      DetailPageFiles{app_.SettingsFolder(), html_folder, JoinLines(app_.DetailTemplate())}, app_.info().options());
  DetailBrowser* browser = &views.browser;
  browser->SetDispatcher(&dispatcher);
  browser->SetDescriptionPath(details_->DescriptionPath());
  details_->Navigate = [browser](const std::string& path) { browser->ShowPage(path); };
  // Without both modules refresh_, add_ and dispatcher_ stay null and the grids are not hooked:
  // OnAction then returns false and FollowFocusSoon does nothing.
  if (db_ == nullptr || ebay == nullptr) return;
  refresh_ = std::make_unique<RefreshController>(RefreshPorts{ports.dialogs, ports.clock}, app_.frame(), *ebay, *db_);
  refresh_->CurrentDetailItemId = [this] { return details_->CurrentAuctionDetail().ItemId; };
  refresh_->ShowArticleDetails = [this](const TAuction& a) { details_->ShowArticleDetails(a); };
  refresh_->SetViews(results_, watcher_);
  add_ = std::make_unique<WatchAddController>(WatchAddPorts{ports.dialogs, ports.ui, clipboard_}, app_.frame(), *db_);
  // The page's own AfterSave is looked up when a save ends, so it may be set after Attach.
  add_->AfterSave = [this] {
    if (AfterSave) AfterSave();
  };
  // RefreshRunning and FinishOrContinueRefresh use refresh_ without a test, so they are handed out
  // only after it has been made.
  if (run != nullptr) {
    run->ShowResultDetails = [this] { ShowResultDetails(); };
    run->RefreshRunning = [this] { return refresh_->Running(); };
    run->FinishOrContinueRefresh = [this] { refresh_->FinishOrContinueRefresh(); };
  }
  // Clicks, keys and code move a grid's focus: the focused row is shown
  // once the event loop turns. Code that walks the rows (collecting a
  // selection) moves the focus and puts it back in one go, and the page
  // stays as it is.
  dispatcher_ = &dispatcher;
  // The handler a grid already has is kept in the lambda and runs first. A handler assigned later
  // replaces this one, so WatcherPage::Attach, which assigns without chaining, has to run on the
  // watch grid before this.
  for (plat::GridView* grid : {results_, watcher_}) {
    grid->OnFocusChanged = [this, focus_changed = grid->OnFocusChanged] {
      if (focus_changed) focus_changed();
      FollowFocusSoon();
    };
  }
}

// Ten focus changes in a row post one job, since the flag turns the other nine away. The job is
// bound to alive_, so it is dropped if the page is gone by the time its turn comes.
void WatchPage::FollowFocusSoon() {
  if (focus_pending_ || dispatcher_ == nullptr) return;
  focus_pending_ = true;
  dispatcher_->postIfAlive(alive_.weak(), [this] {
    // Cleared before the work starts: a focus change raised during FollowFocus then posts a new
    // job, and an exception cannot leave the flag set.
    focus_pending_ = false;
    Guarded([this] { FollowFocus(); });
  });
}

void WatchPage::ShowResultDetails() {
  if (details_ && db_) details_->ShowResultDetails(*db_);
}

void WatchPage::ShowWatcherDetails() {
  if (details_ && db_) details_->ShowWatcherDetails(*db_);
}

// A running search or refresh fills the page itself; the templates tab
// shows the search form above its grid.
void WatchPage::FollowFocus() {
  const FrameState& state = app_.frame().State();
  if (!details_ || !db_ || !state.FEnabled || state.bottom_page == BottomPage::Templates) return;
  // Templates has been ruled out above, so a page other than Results means the watch list.
  const bool results = state.bottom_page == BottomPage::Results;
  plat::GridView& grid = *(results ? results_ : watcher_);
  // A run walked the table with its cursor while the grid kept its focus.
  plat::TDataSet& list = results ? static_cast<plat::TDataSet&>(db_->QryResults)
                                 : static_cast<plat::TDataSet&>(db_->QryWatcher);
  const std::optional<plat::TBookmark> focused = grid.FocusedBookmark();
  // ShowFocusedRow is told only whether a row is focused, not which one, so the cursor must stand
  // on that row first. A bookmark the table no longer accepts is not followed.
  if (focused && list.Active() && list.BookmarkValid(*focused)) list.GotoBookmark(*focused);
  details_->ShowFocusedRow(*db_, results ? DetailSource::Results : DetailSource::Watcher, grid.HasFocusedRow());
}

// The ids come in the order SelectionForAction gives the rows; rows whose bookmark is no longer
// valid are left out. A closed results table gives an empty list.
std::vector<std::string> WatchPage::SelectedResultItemIds() {
  std::vector<std::string> ids;
  if (db_ == nullptr || !db_->QryResults.Active()) return ids;
  for (const plat::TBookmark& mark : RowsForAction(*results_)) {
    if (!db_->QryResults.BookmarkValid(mark)) continue;
    db_->QryResults.GotoBookmark(mark);
    ids.push_back(db_->QryResults.FieldByName("ItemId").AsString());
  }
  return ids;
}

// Stops a refresh only; a saving loop in add_ goes on, and Saving() reports it.
void WatchPage::CancelRunningWork() {
  if (refresh_ && refresh_->Running()) refresh_->ActCancelRefreshExecute();
}

// True means the action belongs to this page, not that it changed anything: a save with no rows
// chosen returns true as well.
bool WatchPage::OnAction(ActionId id) {
  if (!refresh_ || !add_) return false;
  const auto save = [this](SaveResultAction action) {
    add_->ActSaveResultToWatcherExecute(action, SelectedResultItemIds());
    return true;
  };
  const auto refresh = [this](RefreshAction action) {
    // The rows come from the results grid only while its page is in front. On the templates page,
    // as on the watch page, they come from the watch grid.
    plat::GridView& grid = app_.frame().State().bottom_page == BottomPage::Results ? *results_ : *watcher_;
    refresh_->ActRefreshAuctionsWatcherExecute(action, RowsForAction(grid));
    return true;
  };
  switch (id) {
    case ActionId::ActSaveResultToWatcher: return save(SaveResultAction::ToWatcher);
    case ActionId::ActSaveResultVorgabe: return save(SaveResultAction::Vorgabe);
    case ActionId::ActSaveResultCurrentCat: return save(SaveResultAction::CurrentCat);
    case ActionId::ActSaveResultSelectCat: return save(SaveResultAction::SelectCat);
    case ActionId::ActAdd:
    case ActionId::ActAddByItemId: add_->ActAddByItemIdExecute(); return true;
    case ActionId::ActAddByMail: add_->ActAddByMailExecute(); return true;
    case ActionId::ActRefreshAuctionsWatcher: return refresh(RefreshAction::Watcher);
    case ActionId::ActRefreshAuctionsMarked: return refresh(RefreshAction::Marked);
    case ActionId::ActRefreshAuctionsResults: return refresh(RefreshAction::Results);
    case ActionId::ActRefreshAuctionsAll: return refresh(RefreshAction::All);
    case ActionId::ActRefreshAuctionsToRefresh: return refresh(RefreshAction::ToRefresh);
    case ActionId::ActCancelRefresh: refresh_->ActCancelRefreshExecute(); return true;
    default: return false;
  }
}

}  // namespace hammerlook
