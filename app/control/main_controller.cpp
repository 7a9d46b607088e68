/*
 * Keeps the main window's state in one FrameState and works out from it which actions are enabled.
 * The busy flag, focused rows, tree selections and upper page are the inputs: a focus setter
 * stores its row, then the matching Update method recomputes the dependent actions and OnChanged
 * tells the listener. SetUIEnabled brackets a long job, with false on entry and true at the end.
 * Pages follow the active tab through ApplyTabPages. Picture downloads are told apart by a
 * generation number, so late reports from an older one are dropped.
 */
#include "app/control/main_controller.h"

namespace hammerlook {
namespace {

// Actions whose enabled state follows the idle flag alone. One that also depends on a row, tree or
// page belongs in an Update method, because this list is not applied on a focus change.
constexpr ActionId kIdleOnly[] = {
    ActionId::ActInfo,           ActionId::ActCheckUpdate,
    ActionId::ActShowSearchForm, ActionId::ActShowArticleDetails,
    ActionId::ActSearch,         ActionId::ActSaveTemplate,
    ActionId::ActFieldSortResults, ActionId::ActFilterRowResult,
    ActionId::ActGroupPanelResults, ActionId::ActDownloadPictures,
    ActionId::ActSwitchRowHeight, ActionId::ActClearSearchFormTemplates,
    ActionId::ActAdd,            ActionId::ActStatistic,
    ActionId::ActFilterRowWatcher, ActionId::ActGroupPanelWatcher,
    ActionId::ActFilterWatcherAll, ActionId::ActFilterWatcherActiveAndNotRefreshed,
    ActionId::ActFilterWatcherActive, ActionId::ActFilterWatcherExpired,
};

}  // namespace

MainController::MainController(plat::Ui& ui) : ui_(ui) {
  // The table supplies the checked flags; enabled keeps its default of true until SetUIEnabled,
  // SetEnabled or an Update method sets it.
  for (const ActionDef& def : ActionTable()) {
    state_.actions[static_cast<size_t>(def.id)].checked = def.design_checked;
  }
}

const ActionState& MainController::Action(ActionId id) const {
  return state_.actions[static_cast<size_t>(id)];
}

ActionState& MainController::Mut(ActionId id) { return state_.actions[static_cast<size_t>(id)]; }

void MainController::Changed() {
  if (OnChanged) OnChanged();
}

void MainController::SetEnabled(ActionId id, bool enabled) {
  Mut(id).enabled = enabled;
  Changed();
}

void MainController::SetChecked(ActionId id, bool checked) {
  // Qualified because the member Action hides the table lookup of the same name.
  const ActionDef& def = hammerlook::Action(id);
  // Checking a member of a radio group first clears the whole group, this one included; unchecking
  // touches no other member. Group 0 means no group.
  if (def.radio_group != 0 && checked) {
    for (const ActionDef& other : ActionTable()) {
      if (other.radio_group == def.radio_group) Mut(other.id).checked = false;
    }
  }
  Mut(id).checked = checked;
  if (id == ActionId::ActSwitchRowHeight) state_.tall_rows = checked;
  Changed();
}

void MainController::SetUIEnabled(bool value, int mode) {
  state_.FEnabled = value;
  // Cleared on entry so that a cancel of the previous job does not stop this one; on leaving it is
  // kept, so the caller can still see that the job was cancelled.
  if (!value) state_.FCancel = false;
  if (value) {
    ui_.DefaultCursor();
  } else {
    ui_.Hourglass();
  }
  state_.timer_running = value;
  state_.progress_visible = !value;
  if (!value) state_.progress_position = 0;
  for (ActionId id : kIdleOnly) Mut(id).enabled = value;
  Mut(ActionId::ActCancelSearch).enabled = !value;
  Mut(ActionId::ActCancelRefresh).enabled = !value;
  // These read FEnabled, so they must follow its assignment. Each also runs OnChanged, so the
  // listener sees the new busy flag before the grid and page fields below are set; the last
  // Changed delivers those.
  UpdateResultActions();
  UpdateTemplateActions();
  UpdateWatcherActions();
  // Leaving restores both grids whatever the mode is, so the caller need not repeat the one it
  // entered with.
  if (value) {
    state_.results_grid_shown = true;
    state_.results_grid_bound = true;
    state_.watcher_grid_shown = true;
  } else if (mode == 1) {
    state_.results_grid_shown = false;
    state_.results_grid_bound = false;
  } else if (mode == 2) {
    // Hidden but still bound, unlike mode 1.
    state_.results_grid_shown = false;
  } else if (mode == 3) {
    state_.watcher_grid_shown = false;
  }
  state_.pages_enabled = value;
  Changed();
}

void MainController::UpdateResultActions() {
  const bool idle = state_.FEnabled, row = results_focus_.present;
  for (ActionId id : {ActionId::ActRefreshAuctionsResults, ActionId::ActSaveResultToWatcher,
                      ActionId::ActOpenAuction, ActionId::ActTransmit,
                      ActionId::ActOpenBewertungen, ActionId::ActOpenArtikel}) {
    Mut(id).enabled = idle && row;
  }
  // Depends on the upper page, not on a row, so top_page must be set before this method runs.
  Mut(ActionId::ActClearSearchForm).enabled = idle && state_.top_page == TopPage::SearchForm;
  Mut(ActionId::ActOpenShop).enabled = idle && row && !results_focus_.ShopURL.empty();
  Changed();
}

void MainController::UpdateTemplateActions() {
  const bool idle = state_.FEnabled, row = templates_focus_.present;
  Mut(ActionId::ActDeleteTemplates).enabled = idle && row;
  Mut(ActionId::ActSearchSelected).enabled = idle && row;
  Mut(ActionId::ActSearchAll).enabled = idle;
  Mut(ActionId::ActAddTemplatesCat).enabled =
      idle && templates_tree_.Selected() >= 0 && !templates_tree_.SelectedIsLast();
  const bool below = idle && templates_tree_.SelectedBelowTopLevel();
  Mut(ActionId::ActDeleteTemplatesCat).enabled = below;
  Mut(ActionId::ActRenameTemplatesCat).enabled = below;
  Changed();
}

void MainController::UpdateWatcherActions() {
  const bool idle = state_.FEnabled, row = watcher_focus_.present;
  for (ActionId id : {ActionId::ActRefreshAuctionsWatcher, ActionId::ActDeleteWatcher,
                      ActionId::ActOpenAuctionWatcher, ActionId::ActTransmitWatcher,
                      ActionId::ActEditBemerk}) {
    Mut(id).enabled = idle && row;
  }
  Mut(ActionId::ActAddWatcherCat).enabled =
      idle && watcher_tree_.Selected() >= 0 && !watcher_tree_.SelectedIsLast();
  const bool below = idle && watcher_tree_.SelectedBelowTopLevel();
  Mut(ActionId::ActDeleteWatcherCat).enabled = below;
  Mut(ActionId::ActRenameWatcherCat).enabled = below;
  // Feedback and listings need a seller name here, whereas the results tab enables them for any
  // focused row when idle.
  const bool seller = idle && row && !watcher_focus_.Seller.empty();
  Mut(ActionId::ActOpenBewertungenWatcher).enabled = seller;
  Mut(ActionId::ActOpenArtikelWatcher).enabled = seller;
  Mut(ActionId::ActOpenShopWatcher).enabled = idle && row && !watcher_focus_.ShopURL.empty();
  Changed();
}

// Before the window is visible, a tab can be chosen even while busy.
bool MainController::CanChangeTab() const { return !state_.window_visible || state_.FEnabled; }

bool MainController::RequestTab(int index) {
  if (index < 0 || index > 2 || !CanChangeTab()) return false;
  state_.active_tab = index;
  ApplyTabPages();
  return true;
}

void MainController::ApplyTabPages() {
  switch (state_.active_tab) {
    case 0:
      // The checked toggle remembers the upper page while another tab is open: tabs 1 and 2 set
      // top_page but leave the toggles alone, so tab 0 comes back with the page chosen before.
      state_.top_page = Action(ActionId::ActShowSearchForm).checked ? TopPage::SearchForm
                                                                    : TopPage::ArticleDetails;
      state_.bottom_page = BottomPage::Results;
      break;
    case 1:
      state_.top_page = TopPage::SearchForm;
      state_.bottom_page = BottomPage::Templates;
      break;
    // RequestTab limits the index to 0 to 2 and SwitchToResults sets 0, so this branch is tab 2.
    default:
      state_.top_page = TopPage::ArticleDetails;
      state_.bottom_page = BottomPage::Watcher;
      break;
  }
  UpdateResultActions();  // PCTopChange
}

void MainController::SetWindowVisible(bool visible) { state_.window_visible = visible; }

// A missing or null field reads as empty text, which leaves the actions needing that text disabled
// while the row still counts as present.
FocusedRow ReadFocusedRow(plat::TDataSet& ds, bool has_row) {
  if (!has_row || !ds.Active() || ds.IsEmpty()) return {};
  const auto text = [&ds](const char* field) {
    const plat::TField* f = ds.FindField(field);
    return f == nullptr || f->IsNull() ? std::string() : f->AsString();
  };
  return {true, text("Seller"), text("ShopURL")};
}

void MainController::ShowSearchForm() {
  if (state_.active_tab != 0) return;
  SetChecked(ActionId::ActShowSearchForm, true);
  state_.top_page = TopPage::SearchForm;
  UpdateResultActions();
}

void MainController::ShowArticleDetails() {
  if (state_.active_tab != 0) return;
  SetChecked(ActionId::ActShowArticleDetails, true);
  state_.top_page = TopPage::ArticleDetails;
  UpdateResultActions();
}

bool MainController::ToggleAction(ActionId id) {
  SetChecked(id, !Action(id).checked);
  return Action(id).checked;
}

void MainController::SetStatusBarText(const std::string& text) {
  state_.FStatusBarText = text;
  Changed();
}

void MainController::SetHint(const std::string& hint) {
  state_.hint = hint;
  Changed();
}

// A hint covers the status text without replacing it: once the hint is cleared, the stored text
// shows again.
std::string MainController::StatusText() const {
  return state_.hint.empty() ? state_.FStatusBarText : state_.hint;
}

void MainController::SetResultsFocus(FocusedRow row) {
  results_focus_ = std::move(row);
  UpdateResultActions();
}

void MainController::SetTemplatesFocus(FocusedRow row) {
  templates_focus_ = std::move(row);
  UpdateTemplateActions();
}

void MainController::SetWatcherFocus(FocusedRow row) {
  watcher_focus_ = std::move(row);
  UpdateWatcherActions();
}

// The call does not say which tree changed, so the actions of both are recomputed.
void MainController::TreeSelectionChanged() {
  UpdateTemplateActions();
  UpdateWatcherActions();
}

void MainController::SetSearchProgress(int max, int position) {
  // Drops the "Bilder" that a picture download may have left on the shared bar.
  state_.progress_caption.clear();
  state_.progress_max = max;
  state_.progress_position = position;
  Changed();
}

void MainController::SetProgressResultsText(const std::string& text) {
  state_.progress_results_text = text;
  Changed();
}

void MainController::SetProgressWatcherText(const std::string& text) {
  state_.progress_watcher_text = text;
  Changed();
}

void MainController::SwitchToResults() {
  // Does not ask CanChangeTab, so it also switches while the visible window is busy, when
  // RequestTab(0) would refuse.
  if (state_.active_tab == 0) return;
  state_.active_tab = 0;
  ApplyTabPages();
  Changed();
}

uint64_t MainController::StartPictureDownload() {
  state_.progress_caption = "Bilder";
  state_.progress_position = 0;
  state_.progress_visible = true;
  Changed();
  // The caller passes this number back with its reports. The first download gets 1; starting
  // another at once makes it 2, and reports carrying 1 are then ignored.
  return ++state_.picture_generation;
}

void MainController::StopPictureDownload() {
  // Raising the number without handing it out makes reports of the running download stale, so none
  // of them can show the bar again.
  ++state_.picture_generation;
  state_.progress_visible = false;
  Changed();
}

void MainController::PictureDownloadProgress(uint64_t generation, int max, int position) {
  if (generation != state_.picture_generation) return;
  state_.progress_max = max;
  state_.progress_position = position;
  // At 3 of 5 the bar shows; at 5 of 5, or at 0 of 0, it hides without waiting for the terminated
  // event.
  state_.progress_visible = position < max;
  Changed();
}

void MainController::PictureDownloadTerminated(uint64_t generation) {
  if (generation != state_.picture_generation) return;
  state_.progress_visible = false;
  Changed();
}

// Raises the flag without running OnChanged, so a job has to look at State().FCancel itself; the
// next SetUIEnabled(false, ...) lowers it.
void MainController::Cancel() { state_.FCancel = true; }

}  // namespace hammerlook
