/*
 * Keeps one dataset, QryWatcher, in step with the checked filter action and the selected folder,
 * and answers grid events from that dataset's current row. The checked state lives in the frame,
 * so a filter change writes it there and ApplyWatcherFilter reads it back before rebuilding the
 * query. Clicks and keys go through ShowUnlessShown to the detail hook. Reopening the list and
 * deleting rows both end by announcing the new list and then handing the focused row to the frame.
 */
#include "app/control/watcher_view_controller.h"

#include <filesystem>

#include "app/core/marketplace_links.h"
#include "app/data/controls_disabled.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

// The one mapping used in both directions. Its order matters to Filter(), which returns the first
// entry whose action is checked.
constexpr std::pair<WatcherFilter, ActionId> kFilterActions[] = {
    {WatcherFilter::All, ActionId::ActFilterWatcherAll},
    {WatcherFilter::Active, ActionId::ActFilterWatcherActive},
    {WatcherFilter::Expired, ActionId::ActFilterWatcherExpired},
    {WatcherFilter::ActiveAndNotRefreshed, ActionId::ActFilterWatcherActiveAndNotRefreshed},
};

}  // namespace

ActionId FilterAction(WatcherFilter filter) {
  for (const auto& [f, id] : kFilterActions) {
    if (f == filter) return id;
  }
  return ActionId::ActFilterWatcherAll;
}

std::optional<WatcherFilter> FilterOfAction(ActionId id) {
  for (const auto& [f, action] : kFilterActions) {
    if (action == id) return f;
  }
  return std::nullopt;
}

WatcherViewController::WatcherViewController(WatcherViewPorts ports, MainController& frame, TDMDB& db)
    : ports_(ports), frame_(frame), db_(db) {}

// ---- the list ---------------------------------------------------------------------------

WatcherFilter WatcherViewController::Filter() const {
  for (const auto& [f, id] : kFilterActions) {
    if (frame_.Action(id).checked) return f;
  }
  return WatcherFilter::All;
}

void WatcherViewController::ActFilterWatcherExecute(WatcherFilter filter) {
  // Exactly the matching action ends up checked. This must come before the reload, which asks
  // Filter() and not this argument.
  for (const auto& [f, id] : kFilterActions) frame_.SetChecked(id, f == filter);
  ApplyWatcherFilter();
}

void WatcherViewController::ApplyWatcherFilter() {
  plat::HourglassGuard hourglass(ports_.ui);
  nimbra::TNIMBRAQuery& q = db_.QryWatcher;
  // Pending edits are posted while the dataset is still open; closing first would leave nothing to
  // post.
  db_.PostWatcherEdits();
  q.Close();
  const WatcherStatement statement = WatcherFilterStatement(Filter(), frame_.WatcherTree());
  q.SetSQL(statement.sql);
  // One clock reading serves both parameters, so a row cannot be judged against two different
  // moments.
  const plat::TDateTime now = ports_.clock.NowLocal();
  if (statement.end_time_param) q.ParamByName("EndTime").SetAsDateTime(now);
  if (statement.query_time_param) q.ParamByName("QueryTime").SetAsDateTime(now);
  q.Open();
  q.First();
  Fire(OnListChanged);
  // The hook may settle on another row than First() when the grid sorts differently, so the focus
  // report comes after it.
  Fire(FocusFirstRow);
  FocusedRecordChanged(!q.IsEmpty());
}

void WatcherViewController::TreeWatcherCatChange() {
  frame_.UpdateWatcherActions();
  ApplyWatcherFilter();
}

// ---- the grid's events ------------------------------------------------------------------

std::string WatcherViewController::Current(const char* field) const {
  const plat::TDataSet& q = db_.QryWatcher;
  if (!q.Active() || q.IsEmpty()) return "";
  const plat::TField& f = const_cast<plat::TDataSet&>(q).FieldByName(field);
  return f.IsNull() ? "" : f.AsString();
}

void WatcherViewController::ShowUnlessShown() {
  if (!db_.QryWatcher.Active() || db_.QryWatcher.IsEmpty()) return;
  const std::string shown = CurrentDetailItemId ? CurrentDetailItemId() : "";
  // Case is ignored: with "r2" shown, row "R2" fires nothing. Without the id hook the shown id is
  // empty, so a row with an id fires.
  if (plat::CompareTextUtf8(Current("ItemId"), shown) != 0) Fire(ShowWatcherDetails);
}

void WatcherViewController::CellClick(bool on_filter_row) {
  if (!on_filter_row) ShowUnlessShown();
}

void WatcherViewController::KeyPress(char key) {
  if (key == 13 || key == 32) {
    ShowUnlessShown();
  } else if (key == 10) {
    const std::string path = db_.Folder() + "Description.html";
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) ports_.shell.OpenFile(path);
  }
}

void WatcherViewController::CellDblClick() { Fire(OpenAuction); }

void WatcherViewController::FocusedRecordChanged(bool has_row) {
  frame_.SetWatcherFocus(ReadFocusedRow(db_.QryWatcher, has_row));
}

void WatcherViewController::ShopUrlClick() {
  const std::string url = Current("ShopURL");
  if (IsWebAddress(url)) ports_.shell.OpenUrl(url);
}

// ---- actions ----------------------------------------------------------------------------

void WatcherViewController::ActEditBemerkExecute() {
  nimbra::TNIMBRAQuery& q = db_.QryWatcher;
  if (!q.Active() || q.IsEmpty()) return;
  const auto text = ports_.dialogs.Input("Notiz bearbeiten", "", Current("Bemerk"), kBemerkLength);
  // Only a cancelled dialog stops here; an emptied text is still a value and overwrites the note.
  if (!text) return;
  q.Edit();
  try {
    q.FieldByName("Bemerk").SetAsString(*text);
    q.Post();
  } catch (...) {
    // Leaves edit mode before the error travels on, so the half-made change is not posted by a
    // later reload.
    q.Cancel();
    throw;
  }
  Fire(ShowWatcherDetails);
}

void WatcherViewController::ActDeleteWatcherExecute(const std::vector<plat::TBookmark>& selected) {
  nimbra::TNIMBRAQuery& q = db_.QryWatcher;
  if (!q.Active()) return;
  plat::MessageResult answer;
  // Moving to the bookmark makes Current("Title") name the row in question. A single stale
  // bookmark gets the plural question instead.
  if (selected.size() == 1 && q.BookmarkValid(selected.front())) {
    q.GotoBookmark(selected.front());
    answer = ports_.dialogs.Message(plat::MessageKind::Confirmation, "Artikel löschen?",
                                    "Soll der Artikel \"" + Current("Title") + "\" wirklich gelöscht werden?",
                                    plat::MessageButtons::YesNo);
  } else {
    answer = ports_.dialogs.Message(plat::MessageKind::Confirmation, "Artikel löschen?",
                                    "Sollen alle markierten Artikel wirklich gelöscht werden?",
                                    plat::MessageButtons::YesNo);
  }
  if (answer != plat::MessageResult::Yes || selected.empty()) return;
  {
    plat::HourglassGuard hourglass(ports_.ui);
    ControlsDisabled quiet(q);
    for (const plat::TBookmark& mark : selected) {
      // Validity is tested per row just before use, so a bookmark that no longer resolves is
      // skipped and the others are still deleted.
      if (!q.BookmarkValid(mark)) continue;
      q.GotoBookmark(mark);
      q.Delete();
    }
  }
  Fire(OnListChanged);
  FocusedRecordChanged(!q.IsEmpty());
}

ResultStyle WatcherViewController::CellStyle(WatcherStyleRow row, const std::string& item_id,
                                             bool is_buy_it_now_cell) const {
  const std::set<std::string>* changed = ChangedItems ? ChangedItems() : nullptr;
  // Overwrites whatever mark the caller passed; a missing hook, a null set or an empty id counts
  // as unchanged.
  row.changed = changed != nullptr && !item_id.empty() && changed->count(item_id) > 0;
  return WatcherCellStyle(row, ports_.clock.NowLocal(), is_buy_it_now_cell);
}

}  // namespace hammerlook
