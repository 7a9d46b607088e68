// TFrmMain: Hammerlook's main window. It binds the ribbon, the pages, the
// trees, the status bar and the progress bar to the MainController and the
// AppLifecycle, and keeps no state of its own beyond the widgets.
#pragma once

#include <QMainWindow>
#include <array>

#include "app/control/app_lifecycle.h"
#include "app/core/action_table.h"
#include "platform/ui/locale.h"

class QAction;
class QLabel;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTimer;
class QTreeWidget;

namespace plat {
class Dispatcher;
class GridView;
}

namespace hammerlook {

class CategorySelection;
class ArticleLinkBinding;
class FolderTrees;
class DetailBrowser;
class RibbonBar;
class WatcherPage;
class SearchPage;
class TemplatesPage;
class TFrmInfo;
class WatchPage;

class TFrmMain final : public QMainWindow {
  Q_OBJECT

 public:
  TFrmMain(AppLifecycle& app, plat::Shell& shell, std::string program_path,
           QWidget* parent = nullptr);
  ~TFrmMain() override;

  // FormCreate: runs the start sequence and applies the read layout. Raises
  // when the start fails.
  void Create();
  // Brings the window forward (a second start asked for it).
  void Activate();
  // The dispatcher the search's completions and pictures arrive through;
  // set before Create.
  void SetDispatcher(plat::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  SearchPage* search() const { return search_.get(); }
  TemplatesPage* templates() const { return templates_.get(); }
  CategorySelection* categories() const { return categories_.get(); }
  WatcherPage* watcher() const { return watcher_.get(); }
  FolderTrees* folderTrees() const { return folder_trees_.get(); }
  WatchPage* watch() const { return watch_.get(); }
  DetailBrowser* detailBrowser() const { return details_; }
  // The shell's "cancel running work": a running refresh stops.
  void CancelRunningWork();
  // The save of a changed template at close.
  void SaveSearchFormTemplate();

  QAction* action(ActionId id) const { return actions_[static_cast<size_t>(id)]; }
  RibbonBar* ribbon() const { return ribbon_; }
  TFrmInfo* info() const { return info_; }
  QLabel* statusLabel() const { return status_label_; }
  QProgressBar* progress() const { return progress_; }
  QStackedWidget* pcTop() const { return pc_top_; }
  QStackedWidget* pcBottom() const { return pc_bottom_; }
  // TreeResults, TreeTemplatesCat, TreeWatcherCat.
  QTreeWidget* tree(BottomPage page) const { return trees_[static_cast<size_t>(page)]; }
  // ViewResults, ViewTemplates, ViewWatcher.
  plat::GridView* grid(BottomPage page) const { return grids_[static_cast<size_t>(page)]; }
  // TFrmMain.ActiveGridView: the grid of the active lower page.
  plat::GridView* ActiveGridView() const;
  // The 24/48-pixel images from 144 dpi on, else the 16/32-pixel ones; 0:
  // the resolution of the screen that shows the window.
  void SelectImageLists(int dpi);
  // Which action a twin key ran last (for tests), or Count.
  ActionId lastTwinAction() const { return last_twin_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildActions();
  void BuildPages();
  void BuildStatusBar();
  void BindShortcuts();
  void OnAction(ActionId id, bool checked);
  void ApplyState();
  void ApplyDisplayOptions();
  void ApplyLayout();
  void CaptureLayout();
  void FillTrees();
  void AttachFolders();
  void WireWatchList();
  void MnuSubSaveWatcherPopup();
  void BindGrids();
  std::vector<std::string> SelectedTemplateIds() const;
  // ActCopyPLZExecute: the settings' postal code into the search form.
  void CopyPostalCode();
  void ActStatisticExecute();
  std::string HtmlFolder() const;

  AppLifecycle& app_;
  plat::Shell& shell_;
  std::string program_path_;
  std::array<QAction*, kActionCount> actions_{};
  RibbonBar* ribbon_ = nullptr;
  TFrmInfo* info_ = nullptr;
  QSplitter* pages_splitter_ = nullptr;
  QStackedWidget* pc_top_ = nullptr;
  QStackedWidget* pc_bottom_ = nullptr;
  std::array<QSplitter*, 3> bottom_splitters_{};
  std::array<QTreeWidget*, 3> trees_{};  // results, templates, watch list
  plat::GermanLocale locale_;
  std::array<plat::GridView*, 3> grids_{};
  std::array<std::unique_ptr<GridLayout>, 3> grid_layouts_;
  QLabel* status_label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTimer* countdown_ = nullptr;
  bool results_bound_ = false;
  bool shown_ = false;
  bool closed_ = false;
  ActionId last_twin_ = ActionId::Count;
  plat::Dispatcher* dispatcher_ = nullptr;
  std::unique_ptr<SearchPage> search_;
  std::unique_ptr<FolderTrees> folder_trees_;
  std::unique_ptr<TemplatesPage> templates_;
  std::unique_ptr<CategorySelection> categories_;
  std::unique_ptr<WatcherPage> watcher_;
  std::unique_ptr<ArticleLinkBinding> links_;
  std::unique_ptr<WatchPage> watch_;
  DetailBrowser* details_ = nullptr;
  // LblProgressResults / LblProgressWatcher under the hidden grids.
  std::array<QLabel*, 3> progress_labels_{};
  bool close_after_save_ = false;
  // The lower page and the busy state the detail page last followed.
  BottomPage followed_page_ = BottomPage::Results;
  bool followed_idle_ = true;
};

}  // namespace hammerlook
