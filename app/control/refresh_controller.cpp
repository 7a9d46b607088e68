/*
 * Refreshes auctions in the results or the watcher table, one GetItem call at a time.
 * ActRefreshAuctionsWatcherExecute picks the table, queues the item ids and sends the first call;
 * each success or failure then leads to FinishOrContinueRefresh, which sends the next or ends the
 * run. target_ stays the same for the whole run, and running_ tells the handlers whether a
 * completion still belongs to one. The frame is busy from the first call until the run ends or is
 * cancelled.
 */
#include "app/control/refresh_controller.h"

#include "app/core/refresh_rules.h"
#include "app/data/controls_disabled.h"
#include "app/data/listing_transfer.h"
#include "platform/rtl/text_compare.h"
#include "platform/ui/error_display.h"

namespace hammerlook {
namespace {

constexpr int kResultsTab = 0;
constexpr int kTemplatesTab = 1;

// A missing column and a null value both give nullopt, so callers need not know which columns the
// target table has.
std::optional<plat::TDateTime> DateOf(plat::TDataSet& ds, const char* name) {
  plat::TField* f = ds.FindField(name);
  if (f == nullptr || f->IsNull()) return std::nullopt;
  return f->AsDateTime();
}

// As with the dates, a missing column or a null reads as a plain value, here 0; a row without bids
// thus compares as having zero.
int32_t IntOf(plat::TDataSet& ds, const char* name) {
  plat::TField* f = ds.FindField(name);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

double FloatOf(plat::TDataSet& ds, const char* name) {
  plat::TField* f = ds.FindField(name);
  return f == nullptr || f->IsNull() ? 0 : f->AsFloat();
}

// Replaces the first percent sign and the character after it, so the placeholder must be two
// characters long, such as %s. Text without a percent sign comes back unchanged.
std::string Replace(std::string text, const std::string& value) {
  const size_t at = text.find('%');
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

RefreshController::RefreshController(RefreshPorts ports, MainController& frame, TDMeBay& ebay, TDMDB& db)
    : ports_(ports), frame_(frame), ebay_(ebay), db_(db), categories_(db) {}

RefreshController::~RefreshController() {
  // Cleared before the abort, so a success arriving meanwhile returns at once instead of writing
  // to a row.
  running_ = false;
  FItemsToRefresh.clear();
  market::TeBayTrading& trading = ebay_.eBayTrading();
  if (trading.Busy()) trading.Abort();  // the handlers must not outlive the controller
  trading.SetOnSuccess(nullptr);
}

void RefreshController::ActRefreshAuctionsWatcherExecute(RefreshAction action,
                                                         const std::vector<plat::TBookmark>& selected) {
  const FrameState& frame = frame_.State();
  if (frame.active_tab == kTemplatesTab) return;
  // The Results action selects the results table even while the watcher page is in front;
  // otherwise the visible lower page decides.
  target_ = frame.bottom_page == BottomPage::Results || action == RefreshAction::Results
                ? static_cast<plat::TDataSet*>(&db_.QryResults)
                : &db_.QryWatcher;
  market::TeBayTrading& trading = ebay_.eBayTrading();
  // Ends the earlier run before its call is aborted, so a late completion cannot advance the new
  // queue.
  running_ = false;
  if (trading.Busy()) trading.Abort();
  trading.SetOnSuccess([this](market::TeBay&) { OnGetItemSuccess(); });
  ebay_.OnEbayError = [this](market::TeBay& sender) { HandleEbayError(sender); };
  CollectItems(action, selected);
  if (FItemsToRefresh.empty()) {
    ports_.dialogs.Message(plat::MessageKind::Information, "Artikel bereits aktuell",
                           "Es müssen keine Artikel aktualisiert werden.", plat::MessageButtons::Ok);
    return;
  }
  // Reached only when there is something to refresh; a run that finds nothing leaves the marks of
  // the previous one in place.
  FItemsWithImportantDataChanged.clear();
  categories_.Clear();
  running_ = true;
  started_ = 0;
  total_ = static_cast<int>(FItemsToRefresh.size());
  // The mode hides the grid being refreshed: 3 the watcher grid, 2 the results grid, which stays
  // bound.
  frame_.SetUIEnabled(false, TargetIsWatcher() ? 3 : 2);
  frame_.SetSearchProgress(total_, 0);
  Fire(OnRowsChanged);
  StartRefreshNextItem();
}

// All and ToRefresh walk the whole table, while the other actions visit only the selected rows.
// The cursor goes back to where it was.
void RefreshController::CollectItems(RefreshAction action, const std::vector<plat::TBookmark>& selected) {
  // Emptied before the check for a closed table, so that case ends as an empty queue and not with
  // leftover ids.
  FItemsToRefresh.clear();
  plat::TDataSet& ds = *target_;
  if (!ds.Active()) return;
  ControlsDisabled quiet(ds);
  const plat::TBookmark mark = ds.Bookmark();
  if (action == RefreshAction::All || action == RefreshAction::ToRefresh) {
    for (ds.First(); !ds.Eof(); ds.Next()) CollectRow(action);
  } else {
    for (const plat::TBookmark& row : selected) {
      // A bookmark whose row no longer exists is passed over, and the remaining selection is still
      // collected.
      if (!ds.BookmarkValid(row)) continue;
      ds.GotoBookmark(row);
      CollectRow(action);
    }
  }
  if (ds.BookmarkValid(mark)) ds.GotoBookmark(mark);
}

// Works on the row under the cursor, so the caller must position it. Auctions that ended long ago
// are left out for every action; only ToRefresh also looks at the last refresh date.
void RefreshController::CollectRow(RefreshAction action) {
  plat::TDataSet& ds = *target_;
  const std::optional<plat::TDateTime> end = DateOf(ds, "EndTime");
  if (IsEndedLongAgo(end, ports_.clock.NowLocal())) return;
  if (action == RefreshAction::ToRefresh && !StillToRefresh(DateOf(ds, "DatRefresh"), end)) return;
  const std::string id = ds.FieldByName("ItemId").AsString();
  if (!id.empty()) FItemsToRefresh.push_back(id);
}

// Requires a non-empty queue, which both callers check first.
void RefreshController::StartRefreshNextItem() {
  const std::string id = FItemsToRefresh.front();
  market::TeBayTrading& trading = ebay_.eBayTrading();
  auto* request = trading.GetItem().Request();
  // The request object is reused from call to call, so fields of the previous one must go.
  request->Clear();
  request->ItemID()->SetValue(id);
  request->DetailLevel()->New()->set_ReturnAll();
  // Counted before sending, so with three items the status text begins at 1 von 3.
  ++started_;
  frame_.SetSearchProgress(total_, started_);
  const std::string label = Replace("Artikel »%s« wird aktualisiert...", id);
  frame_.SetProgressResultsText(label);
  frame_.SetProgressWatcherText(label);
  frame_.SetStatusBarText("Artikel " + std::to_string(started_) + " von " + std::to_string(total_) +
                          " wird aktualisiert");
  // Removed before the call starts: if Start fails, FinishOrContinueRefresh runs at once and would
  // otherwise pick the same item again.
  FItemsToRefresh.pop_front();
  if (!trading.Start()) {
    // No worker could start: counts as a failed call, reported by nobody else.
    ports_.dialogs.Message(plat::MessageKind::Error, "Der Aufruf konnte nicht gestartet werden.\rArtikelnummer: " + id,
                           "", plat::MessageButtons::Ok);
    FinishOrContinueRefresh();
  }
}

void RefreshController::OnGetItemSuccess() {
  if (!running_) return;  // a completion that outlived its run
  const GetItemReplyItem* item = ebay_.eBayTrading().GetItem().Response()->Item();
  // A reply without an item writes nothing, but the run still moves on.
  if (item != nullptr) WriteReply(*item);
  if (!frame_.State().FCancel) FinishOrContinueRefresh();
}

// The row is found by the id in the reply, not by the queue, whose entry is already gone. If the
// row has left the table meanwhile, the reply is dropped.
void RefreshController::WriteReply(const GetItemReplyItem& item) {
  const std::string id = ReplyItemId(item);
  plat::TDataSet& ds = *target_;
  if (id.empty() || !ds.Active()) return;
  // The list's cursor is the grid's focused row, which the detail page
  // shows: the reply is written in passing and the cursor goes back.
  plat::ViewUpdateLock lock(TargetIsWatcher() ? watcher_view_ : results_view_);
  const plat::TBookmark focused = ds.Bookmark();
  if (!ds.Locate("ItemId", plat::Variant(id), {})) return;
  WriteReplyHere(item, id);
  if (ds.BookmarkValid(focused)) ds.GotoBookmark(focused);
}

// Writes the reply into the row under the cursor.
void RefreshController::WriteReplyHere(const GetItemReplyItem& item, const std::string& id) {
  plat::TDataSet& ds = *target_;
  TAuction auction;
  if (TargetIsWatcher()) {
    ReadAuctionFromWatcher(db_, auction);
  } else {
    ReadAuctionFromResults(db_, auction);
  }
  // The old bids and price are read before the edit overwrites them, since the comparison further
  // down needs both states.
  const int32_t row_bids = IntOf(ds, "BidCount");
  const double row_price = FloatOf(ds, "CurrentPrice");
  ApplyGetItemReply(item, {ports_.clock.NowLocal(), [this](const std::string& c) { return categories_.Lookup(c); }},
                    auction);
  // An error is shown and stays in here, so one row that cannot be written does not stop the rest
  // of the run.
  try {
    ds.Edit();
    WriteRefreshedRow(auction, ds);
    ds.Post();
    const std::string row_id = ds.FieldByName("Id").AsString();
    if (TargetIsWatcher() && ImportantlyChanged(row_bids, row_price, auction.BidCount, auction.CurrentPrice)) {
      FItemsWithImportantDataChanged.insert(id);
    }
    if (!auction.Description.empty()) {
      if (TargetIsWatcher()) {
        SaveWatcherDescription(db_, auction, row_id);
      } else {
        SaveResultDescription(db_, auction, row_id);
      }
    }
  } catch (...) {
    // Saving the description happens after Post, when no edit is open; only a failure before that
    // leaves one to cancel.
    if (ds.State() == plat::dsEdit || ds.State() == plat::dsInsert) ds.Cancel();
    plat::ReportException(ports_.dialogs, std::current_exception());
    return;
  }
  Fire(OnRowsChanged);
  // Must happen while the cursor is still on the written row, because the details are read from
  // there; WriteReply moves it back afterwards.
  ShowAgainWhenOnDisplay(id);
}

// Does nothing unless both callbacks are set and the detail page shows this very item. The row is
// read again, so the page gets what the table now holds.
void RefreshController::ShowAgainWhenOnDisplay(const std::string& item_id) {
  if (!CurrentDetailItemId || !ShowArticleDetails || CurrentDetailItemId() != item_id) return;
  TAuction shown;
  if (TargetIsWatcher()) {
    ReadAuctionFromWatcher(db_, shown);
  } else {
    ReadAuctionFromResults(db_, shown);
  }
  ShowArticleDetails(shown);
}

void RefreshController::FinishOrContinueRefresh() {
  if (!FItemsToRefresh.empty()) {
    StartRefreshNextItem();
    return;
  }
  // The run is marked as over before the frame is enabled and listeners are told, so whoever
  // reacts finds no run in progress.
  running_ = false;
  frame_.SetStatusBarText(std::to_string(started_) + " Artikel aktualisiert");
  frame_.SetUIEnabled(true, 0);
  Fire(OnRowsChanged);
}

void RefreshController::ActCancelRefreshExecute() {
  // The queue and running_ are cleared before the abort. If the abort reports back as a success or
  // an error, neither handler can then start another item.
  FItemsToRefresh.clear();
  running_ = false;
  market::TeBayTrading& trading = ebay_.eBayTrading();
  if (trading.Busy()) trading.Abort();
  frame_.SetStatusBarText("");
  frame_.SetUIEnabled(true, 0);
  Fire(OnRowsChanged);
}

// A failed call of the run goes on with the next item, the last one ends
// the run as a success would; any other failure ends the busy state.
void RefreshController::HandleEbayError(market::TeBay& sender) {
  // Both the sender and the request type must match, since the trading object may have been used
  // for a different call. If item 2 of 5 fails during a run, item 3 is sent next.
  const bool get_item = &sender == &ebay_.eBayTrading() &&
                        plat::CompareTextUtf8(ebay_.eBayTrading().RequestType(), "GetItem") == 0;
  if (get_item && running_) {
    FinishOrContinueRefresh();
    return;
  }
  frame_.SetStatusBarText("");
  frame_.SetUIEnabled(true, 0);
}

}  // namespace hammerlook
