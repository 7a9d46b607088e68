// MainController: the main window's frame without widgets. It holds the busy
// state, every action's enabled and checked state, the ribbon tab with its
// veto, the pages shown, the grids' shown/bound state, the progress bar, the
// countdown timer and the status text. The Qt layer applies the state after
// every change (OnChanged) and reports focus, selection and hints back.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "app/core/action_table.h"
#include "app/core/folder_tree_model.h"
#include "app/core/records.h"
#include "platform/data/dataset.h"
#include "platform/ui/ui.h"

namespace hammerlook {

enum class TopPage { SearchForm, ArticleDetails };
enum class BottomPage { Results, Templates, Watcher };

struct ActionState {
  bool enabled = true;
  bool checked = false;
};

// What a grid reports about its focused row.
struct FocusedRow {
  bool present = false;
  std::string Seller;
  std::string ShopURL;
};

// The focused row of a grid over `ds` (its current record): absent when
// the grid has none or the dataset is closed or empty.
FocusedRow ReadFocusedRow(plat::TDataSet& ds, bool has_row);

// The progress labels' own caption.
inline constexpr const char* kProgressLabelCaption = "Artikel werden aktualisiert...";

struct FrameState {
  bool FEnabled = true;  // idle
  bool FCancel = false;
  std::string FStatusBarText;
  std::string hint;  // the hint under the mouse; empty = none
  std::array<ActionState, kActionCount> actions{};
  int active_tab = 0;
  bool window_visible = false;
  TopPage top_page = TopPage::SearchForm;
  BottomPage bottom_page = BottomPage::Results;
  bool results_grid_shown = true;
  bool results_grid_bound = true;
  bool watcher_grid_shown = true;
  bool progress_visible = false;
  int progress_position = 0;
  int progress_max = 100;
  bool timer_running = true;
  bool pages_enabled = true;
  bool tall_rows = false;  // result rows 82 px high
  uint64_t picture_generation = 0;
  std::string progress_caption;  // the bar's text: "" or "Bilder"
  // LblProgressResults and LblProgressWatcher under the hidden grids: their
  // caption until a search or a refresh words its progress there.
  std::string progress_results_text = kProgressLabelCaption;
  std::string progress_watcher_text = kProgressLabelCaption;
};

class MainController {
 public:
  explicit MainController(plat::Ui& ui);

  const FrameState& State() const { return state_; }
  const ActionState& Action(ActionId id) const;
  void SetChecked(ActionId id, bool checked);
  // For an action no Update* rule covers (ActSaveResultVorgabe).
  void SetEnabled(ActionId id, bool enabled);
  // Runs after every state change; the Qt layer applies the state there.
  std::function<void()> OnChanged;

  // Enters (false) or leaves (true) the busy state. Mode 1 hides and
  // unbinds the results grid, 2 only hides it, 3 hides the watch-list grid.
  void SetUIEnabled(bool value, int mode);
  void UpdateResultActions();
  void UpdateTemplateActions();
  void UpdateWatcherActions();

  // The single route of every tab change. Returns false (and changes
  // nothing) when vetoed: while the window is visible and busy.
  bool RequestTab(int index);
  bool CanChangeTab() const;
  // RibbonTabChanged: selects the pages for the active tab.
  void ApplyTabPages();
  void SetWindowVisible(bool visible);

  // Page toggles (ActShowSearchForm / ActShowArticleDetails): only the
  // results tab switches its upper page; elsewhere nothing happens.
  void ShowSearchForm();
  void ShowArticleDetails();
  // "Filterleiste" toggles; returns the new state for the grid to apply.
  bool ToggleAction(ActionId id);

  void SetStatusBarText(const std::string& text);
  void SetHint(const std::string& hint);
  std::string StatusText() const;

  void SetResultsFocus(FocusedRow row);
  void SetTemplatesFocus(FocusedRow row);
  void SetWatcherFocus(FocusedRow row);
  FolderTreeModel& TemplatesTree() { return templates_tree_; }
  FolderTreeModel& WatcherTree() { return watcher_tree_; }
  void TreeSelectionChanged();

  // A search's progress: the bar's maximum and position; the label under
  // the results grid.
  void SetSearchProgress(int max, int position);
  void SetProgressResultsText(const std::string& text);
  void SetProgressWatcherText(const std::string& text);
  void SwitchToResults();  // the ribbon's results tab, when another is active

  // Picture download progress; events of an older download are ignored.
  // StartPictureDownload shows the bar "Bilder" at 0, StopPictureDownload
  // hides it and makes every event of the running download stale.
  uint64_t StartPictureDownload();
  void StopPictureDownload();
  void PictureDownloadProgress(uint64_t generation, int max, int position);
  void PictureDownloadTerminated(uint64_t generation);

  // The cancel actions' effect: FCancel := true.
  void Cancel();

 private:
  ActionState& Mut(ActionId id);
  void Changed();

  plat::Ui& ui_;
  FrameState state_;
  FocusedRow results_focus_, templates_focus_, watcher_focus_;
  FolderTreeModel templates_tree_, watcher_tree_;
};

// 24/48-pixel images from 144 dpi on, else 16/32.
inline int SmallImageSize(int dpi) { return dpi >= 144 ? 24 : 16; }
inline int LargeImageSize(int dpi) { return dpi >= 144 ? 48 : 32; }

}  // namespace hammerlook
