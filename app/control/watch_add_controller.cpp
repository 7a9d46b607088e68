/*
 * Puts listings into the watch table by three routes: selected search results, one typed or pasted
 * number, and the links of a copied mail. The first works through its rows in the frame's busy
 * state, reading each result, finding or inserting its target row and posting it. The other two
 * refuse numbers already watched and insert a row holding just number and folder. All write
 * through QryWatcher when the row is or can go there, otherwise through QryWatcherFindByItemId,
 * which ItemIdExistsInWatcher has to open first.
 */
#include "app/control/watch_add_controller.h"

#include "app/core/item_numbers.h"
#include "app/core/mail_links.h"
#include "app/data/controls_disabled.h"
#include "app/data/listing_transfer.h"
#include "platform/ui/error_display.h"

namespace hammerlook {
namespace {

constexpr int kPumpEvery = 10;

// Called from catch blocks, where the failure may have struck before or after the dataset left its
// edit; Cancel is for a row still being edited.
void CancelEdit(plat::TDataSet& ds) {
  if (ds.State() == plat::dsEdit || ds.State() == plat::dsInsert) ds.Cancel();
}

// An empty id (the root "Alle") clears the folder.
void SetFolder(plat::TDataSet& row, const std::string& folder_id) {
  plat::TField& field = row.FieldByName("WatcherCatId");
  if (folder_id.empty()) {
    field.Clear();
  } else {
    field.SetAsString(folder_id);
  }
}

}  // namespace

WatchAddController::WatchAddController(WatchAddPorts ports, MainController& frame, TDMDB& db)
    : ports_(ports), frame_(frame), db_(db) {}

void WatchAddController::ActSaveResultToWatcherExecute(SaveResultAction action,
                                                       const std::vector<std::string>& item_ids) {
  // A local copy, because the picker takes it as the preselected folder and overwrites it. A
  // cancelled or unset picker returns before the busy state begins, so nothing has to be undone.
  std::string folder_id = frame_.WatcherTree().SelectedId();
  if (action == SaveResultAction::SelectCat && (!ChooseWatcherCat || !ChooseWatcherCat(folder_id))) return;
  frame_.SetUIEnabled(false, 0);
  frame_.SetSearchProgress(static_cast<int>(item_ids.size()), 0);
  // Set before the first pump, since a close request handled there asks Saving().
  saving_ = true;
  try {
    ports_.ui.PumpEvents();
    // A grid bound to the watch list would read every row again after each
    // added one; it reads them once, when the loop ends.
    ControlsDisabled watch_list(db_.QryWatcher);
    int position = 0;
    for (const std::string& item_id : item_ids) {
      if (frame_.State().FCancel) break;
      frame_.SetSearchProgress(static_cast<int>(item_ids.size()), ++position);
      // The pump sits between the FCancel check and SaveRow: a cancel handled at position 10 still
      // lets row 10 be saved and ends the loop before row 11.
      if (position % kPumpEvery == 0) ports_.ui.PumpEvents();
      SaveRow(action, item_id, folder_id);
    }
  } catch (...) {
    // The try encloses the whole loop, so the first failing row ends it and rows posted earlier
    // stay. Unwinding has already destroyed watch_list when the message appears.
    plat::ReportException(ports_.dialogs, std::current_exception());
  }
  // Cleared before the hooks run, so AfterSave finds Saving() false.
  saving_ = false;
  frame_.SetUIEnabled(true, 0);
  Fire(OnWatcherChanged);
  Fire(AfterSave);
}

// Returns a dataset already in edit or insert state; the caller must post or cancel it.
plat::TDataSet& WatchAddController::TargetRow(const std::string& item_id) {
  if (db_.QryWatcher.Active() && db_.QryWatcher.Locate("ItemId", plat::Variant(item_id), {})) {
    db_.QryWatcher.Edit();
    return db_.QryWatcher;
  }
  // The lookup also leaves QryWatcherFindByItemId open, on the row found or empty, and the code
  // below edits or inserts there.
  if (db_.ItemIdExistsInWatcher(item_id)) {
    db_.QryWatcherFindByItemId.Edit();
    return db_.QryWatcherFindByItemId;
  }
  plat::TDataSet& target = db_.QryWatcher.Active() ? static_cast<plat::TDataSet&>(db_.QryWatcher)
                                                   : db_.QryWatcherFindByItemId;
  target.Insert();
  return target;
}

void WatchAddController::SaveRow(SaveResultAction action, const std::string& item_id, const std::string& folder_id) {
  // Locate also moves QryResults to the row that ReadAuctionFromResults reads. A number no longer
  // among the results is skipped silently.
  if (!db_.QryResults.Active() || !db_.QryResults.Locate("ItemId", plat::Variant(item_id), {})) return;
  TAuction auction;
  ReadAuctionFromResults(db_, auction);
  plat::TDataSet& row = TargetRow(item_id);
  try {
    WriteAuctionToWatcher(auction, row);
    const bool prefers_default = action == SaveResultAction::Vorgabe || action == SaveResultAction::ToWatcher;
    // With "{F-D}" in the result and "{F-N}" selected, Vorgabe stores "{F-D}"; a result folder of
    // "-1" or none falls through to "{F-N}". If folder_id is "-1" too, WatcherCatId is not touched
    // here.
    if (prefers_default && auction.WatcherCatId != "-1" && !auction.WatcherCatId.empty()) {
      SetFolder(row, auction.WatcherCatId);
    } else if (folder_id != "-1") {
      SetFolder(row, folder_id);
    }
    row.Post();
  } catch (...) {
    CancelEdit(row);
    throw;
  }
  if (!auction.Description.empty()) SaveWatcherDescription(db_, auction, row.FieldByName("Id").AsString());
}

// Closes the lookup query again, so AddItem has to reopen it when the view is closed.
bool WatchAddController::Watched(const std::string& item_id) {
  const bool exists = db_.ItemIdExistsInWatcher(item_id);
  db_.QryWatcherFindByItemId.Close();
  return exists;
}

// Does not look for duplicates itself; callers ask Watched first.
void WatchAddController::AddItem(const std::string& item_id, const std::string& folder_id) {
  const bool view = db_.QryWatcher.Active();
  if (!view) db_.ItemIdExistsInWatcher(item_id);  // opens the (empty) query to insert into
  plat::TDataSet& target = view ? static_cast<plat::TDataSet&>(db_.QryWatcher) : db_.QryWatcherFindByItemId;
  target.Insert();
  try {
    target.FieldByName("ItemId").SetAsString(item_id);
    SetFolder(target, folder_id);
    target.Post();
  } catch (...) {
    CancelEdit(target);
    if (!view) db_.QryWatcherFindByItemId.Close();
    throw;
  }
  if (!view) db_.QryWatcherFindByItemId.Close();
}

void WatchAddController::ActAddByItemIdExecute() {
  const std::string proposal = ParseItemIdFromHash(ports_.clipboard.GetText());
  const std::optional<std::string> answer =
      ports_.dialogs.Input("Artikel-Nr. hinzufügen", "Artikel-Nr. oder Artikel-URL", proposal, 0);
  if (!answer) return;
  const std::string item_id = ParseItemIdFromHash(*answer);
  if (item_id.empty()) {
    ports_.dialogs.Message(plat::MessageKind::Error, "Ungültige Eingabe",
                           "Sie müssen eine gültige Artikel-Nr. oder Artikel-Url eingeben.", plat::MessageButtons::Ok);
    return;
  }
  if (Watched(item_id)) {
    ports_.dialogs.Message(plat::MessageKind::Error, "Artikel bereits vorhanden",
                           "Der Artikel mit der angegebenen Artikel-Nr. bzw. Artikel-Url wird bereits beobachtet.",
                           plat::MessageButtons::Ok);
    return;
  }
  AddItem(item_id, frame_.WatcherTree().SelectedId());
  Fire(OnWatcherChanged);
}

// Linux's "text/html" carries no "Version:" header: HTML offered on the
// clipboard is the source, else the plain text.
void WatchAddController::ActAddByMailExecute() {
  const std::string html = ports_.clipboard.GetHtml();
  // Just one source is scanned: HTML without links still hides the plain text.
  const MailItemScan scan = ScanMailForItemIds(html.empty() ? ports_.clipboard.GetText() : html);
  // Links that yield no item number pass this test and end without a message.
  if (!scan.any_link) {
    ports_.dialogs.Message(plat::MessageKind::Error, "Keine URLs vorhanden",
                           "Es befinden sich keine eBay-Artikel-URLs in der Zwischenablage.", plat::MessageButtons::Ok);
    return;
  }
  const std::string folder_id = frame_.WatcherTree().SelectedId();
  int added = 0;
  for (const std::string& item_id : scan.candidates) {
    if (Watched(item_id)) {
      ports_.dialogs.Message(plat::MessageKind::Error, "Artikel bereits vorhanden",
                             "Der Artikel " + item_id + " wird bereits beobachtet!", plat::MessageButtons::Ok);
      continue;
    }
    AddItem(item_id, folder_id);
    ++added;
  }
  if (added > 0) Fire(OnWatcherChanged);
  if (added == 1) {
    ports_.dialogs.Message(plat::MessageKind::Information, "Es wurde 1 Artikel hinzugefügt.", "",
                           plat::MessageButtons::Ok);
  } else if (added > 1) {
    ports_.dialogs.Message(plat::MessageKind::Information,
                           "Es wurden " + std::to_string(added) + " Artikel hinzugefügt.", "", plat::MessageButtons::Ok);
  }
}

}  // namespace hammerlook
