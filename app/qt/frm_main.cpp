/*
 * Builds the main window and links the pages, the ribbon and the actions to the frame controller.
 * A click or key triggers a QAction, OnAction offers it to the pages in turn and then handles the
 * rest, and the frame reports a change of its state through OnChanged, on which ApplyState paints
 * that state onto the widgets. The constructor makes the widgets and pages; Create then runs the
 * start sequence and attaches the grids, trees and pages to the database. Closing captures the
 * layout and ends the app once, and the destructor takes the pages apart in a fixed order.
 */
#include "app/qt/frm_main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTableView>
#include <QTabBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "app/core/maker.h"
#include "app/core/ribbon_layout.h"
#include "app/qt/category_selection.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/folder_trees.h"
#include "app/qt/article_link_binding.h"
#include "app/control/statistics_source.h"
#include "app/qt/frm_info.h"
#include "app/qt/frm_statistik.h"
#include "app/qt/icons.h"
#include "app/qt/qt_guard.h"
#include "app/qt/ribbon_bar.h"
#include "app/qt/search_page.h"
#include "app/qt/templates_page.h"
#include "app/qt/watcher_page.h"
#include "app/qt/detail_browser.h"
#include "app/qt/watch_page.h"
#include "app/data/dm_database.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

using plat::Q;

constexpr int kTallRowHeight = 82;

// The settings store reaches a grid's layout through this.
class GridViewLayout final : public GridLayout {
 public:
  explicit GridViewLayout(plat::GridView& view) : view_(view) {}
  std::string ViewName() const override { return view_.ViewName(); }
  void StoreLayout(TvlmIniFile& ini) const override { view_.StoreLayout(ini); }
  void RestoreLayout(const TvlmIniFile& ini) override { view_.RestoreLayout(ini); }
  bool GroupByBoxShown() const override { return view_.GroupByBoxShown(); }
  void SetFilterRowShown(bool shown) override { view_.SetFilterRowShown(shown); }

 private:
  plat::GridView& view_;
};

}  // namespace

// The search page comes first because templates_ and categories_ take it by reference. Actions
// precede the ribbon, which looks them up through its callback, and the frame's OnChanged is set
// near the end, since ApplyState touches widgets from many of the steps before.
TFrmMain::TFrmMain(AppLifecycle& app, plat::Shell& shell, std::string program_path,
                   QWidget* parent)
    : QMainWindow(parent), app_(app), shell_(shell), program_path_(std::move(program_path)) {
  setObjectName(QStringLiteral("FrmMain"));
  setMinimumSize(600, 400);
  resize(1200, 760);
  setWindowIcon(ApplicationIcon());
  search_ = std::make_unique<SearchPage>(app_, locale_);
  // Going through the QAction instead of OnAction keeps a disabled action without effect.
  search_->TriggerAction = [this](ActionId id) { action(id)->trigger(); };
  templates_ = std::make_unique<TemplatesPage>(app_, *search_);
  categories_ = std::make_unique<CategorySelection>(app_, *search_, *this);
  search_->widget()->OnSelectCategory = [this] { action(ActionId::ActSelectCategory)->trigger(); };
  search_->widget()->OnNavigate = [this](NavigatorButton button) { templates_->Navigate(button); };
  folder_trees_ = std::make_unique<FolderTrees>(app_, this);
  templates_->UsePicker(folder_trees_->TemplatesPicker());
  watcher_ = std::make_unique<WatcherPage>(app_);
  watch_ = std::make_unique<WatchPage>(app_, locale_);
  watch_->AfterSave = [this] {
    // The timer lets the saving code return to the event loop before close() is called again;
    // closeEvent set the flag when it turned the first attempt down.
    if (close_after_save_) QTimer::singleShot(0, this, [this] { close(); });
  };
  BuildActions();
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ribbon_ = new RibbonBar([this](ActionId id) { return action(id); });
  layout->addWidget(ribbon_);
  BuildPages();
  layout->addWidget(pages_splitter_, 1);
  setCentralWidget(central);
  BuildStatusBar();
  BindShortcuts();
  info_ = new TFrmInfo(app_.info(), this);
  // The binding asks for the grid and its data set at the moment of use, so it follows the page
  // shown below. Without a database the data set is null.
  links_ = std::make_unique<ArticleLinkBinding>(shell_, app_.ports().dialogs, [this] {
    const BottomPage page = app_.frame().State().bottom_page;
    DatabaseModule* db = app_.database();
    plat::TDataSource* source = db == nullptr                 ? nullptr
                                : page == BottomPage::Results ? db->DsrResults()
                                : page == BottomPage::Watcher ? db->DsrWatcher()
                                                              : db->DsrTemplates();
    return ActiveGrid{ActiveGridView(), source ? source->DataSet() : nullptr, app_.frame().State().active_tab == 1};
  });
  search_->widget()->OnCopyPLZ = [this] { Guarded([this] { OnAction(ActionId::ActCopyPLZ, false); }); };

  ribbon_->RequestTab = [this](int index) { return app_.frame().RequestTab(index); };
  // MnuSubSaveTemplatePopup.
  ribbon_->BeforeMenu = [this](ActionId owner) {
    if (owner == ActionId::ActSaveTemplate) {
      action(ActionId::ActSaveTemplateCurrentCat)->setText(Q(templates_->CurrentCatCaption()));
    } else if (owner == ActionId::ActSaveResultToWatcher) {
      Guarded([this] { MnuSubSaveWatcherPopup(); });
    }
  };
  connect(ribbon_->helpButton(), &QToolButton::clicked, this,
          [this] { Guarded([this] { shell_.OpenHelp(kHelpMain); }); });
  app_.frame().OnChanged = [this] { ApplyState(); };
  app_.ApplyDisplayOptions = [this] { ApplyDisplayOptions(); };
  SelectImageLists(0);
  ApplyState();
}

// Users go before what they use: categories_, watch_ and templates_ were given search_ or parts of
// it, templates_ also uses a picker of folder_trees_, and watcher_ points into the refresh
// controller of watch_. The app is not owned by this window, so the hooks and grid adapters it was
// given are taken back.
TFrmMain::~TFrmMain() {
  if (details_) details_->SetSharedPictures(nullptr);  // its fetch ends before the store goes
  categories_.reset();
  watcher_.reset();
  watch_.reset();
  templates_.reset();
  folder_trees_.reset();
  search_.reset();
  app_.grids = {};
  app_.frame().OnChanged = nullptr;
  app_.ApplyDisplayOptions = nullptr;
}

// Turns the action table into QActions. A nonzero radio_group puts an action into a QActionGroup;
// the map's entry starts as null, so the first action of a group creates it and later ones join.
void TFrmMain::BuildActions() {
  std::map<int, QActionGroup*> groups;
  for (const ActionDef& def : ActionTable()) {
    auto* act = new QAction(QString::fromUtf8(def.caption), this);
    act->setObjectName(QString::fromUtf8(def.name));
    act->setStatusTip(QString::fromUtf8(def.hint));
    act->setToolTip(QString::fromUtf8(*def.hint ? def.hint : def.caption));
    if (*def.shortcut) {
      act->setShortcut(QKeySequence(QString::fromUtf8(def.shortcut)));
      // A key two actions share is bound once, by the window (BindShortcuts);
      // the action keeps it only to show it in menus.
      if (FindTwinKey(def.shortcut)) act->setShortcutContext(Qt::WidgetShortcut);
    }
    act->setCheckable(def.checkable);
    act->setChecked(def.design_checked);
    if (def.radio_group) {
      auto*& group = groups[def.radio_group];
      if (!group) group = new QActionGroup(this);
      group->addAction(act);
    }
    const ActionId id = def.id;
    // triggered comes from the user or from trigger(), not from setChecked, so ApplyState can set
    // checks without ending up in OnAction. The id is copied, as the loop variable is gone by
    // then.
    connect(act, &QAction::triggered, this,
            [this, id](bool checked) { Guarded([&] { OnAction(id, checked); }); });
    // A shortcut works in the window only if its action belongs to a widget there; adding it to
    // the window covers actions that no visible button shows.
    addAction(act);
    actions_[static_cast<size_t>(id)] = act;
  }
}

// Index 0 is results, 1 templates and 2 the watch list in trees_, grids_, grid_layouts_,
// bottom_splitters_ and progress_labels_. The same order fills pc_bottom_, and ApplyState and
// ActiveGridView use BottomPage's number as the index, so the enum has to agree.
void TFrmMain::BuildPages() {
  pages_splitter_ = new QSplitter(Qt::Vertical);
  pages_splitter_->setObjectName(QStringLiteral("PagesSplitter"));
  pc_top_ = new QStackedWidget;
  pc_top_->setObjectName(QStringLiteral("PCTop"));
  pc_top_->setMinimumHeight(1);
  // The form scrolls when the page is made smaller than it.
  auto* search_form = new QScrollArea;
  search_form->setObjectName(QStringLiteral("SearchFormScroll"));
  search_form->setWidgetResizable(true);
  search_form->setFrameShape(QFrame::NoFrame);
  search_form->setWidget(search_->widget());
  details_ = new DetailBrowser(shell_, {HtmlFolder(), ""});
  pc_top_->addWidget(search_form);
  pc_top_->addWidget(details_);

  pc_bottom_ = new QStackedWidget;
  pc_bottom_->setObjectName(QStringLiteral("PCBottom"));
  const char* tree_names[] = {"TreeResults", "TreeTemplatesCat", "TreeWatcherCat"};
  const char* view_names[] = {"ViewResults", "ViewTemplates", "ViewWatcher"};
  const char* page_names[] = {"TabBottomResults", "TabBottomTemplates", "TabBottomWatcher"};
  for (size_t i = 0; i < 3; ++i) {
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QString::fromUtf8(page_names[i]));
    QTreeWidget* tree = nullptr;
    if (i == 0) {
      tree = new QTreeWidget;
      tree->setObjectName(QString::fromUtf8(tree_names[i]));
      tree->setHeaderHidden(true);
    } else {
      tree = new FolderTreeWidget(i == 1 ? app_.frame().TemplatesTree() : app_.frame().WatcherTree(), tree_names[i]);
    }
    auto* grid = new plat::GridView(view_names[i], app_.ports().dialogs, locale_);
    grid->SetFilterRowPrompt("Geben Sie hier Ihre Filterkriterien ein");
    grid_layouts_[i] = std::make_unique<GridViewLayout>(*grid);
    split->addWidget(tree);
    // The grid's place: the grid, or while a refresh hides it the text behind it.
    auto* place = new QWidget;
    auto* place_layout = new QVBoxLayout(place);
    place_layout->setContentsMargins(0, 0, 0, 0);
    place_layout->addWidget(grid, 1);
    auto* label = new QLabel;
    label->setObjectName(QString::fromUtf8(i == 0 ? "LblProgressResults" : "LblProgressWatcher"));
    label->setAlignment(Qt::AlignCenter);
    label->setVisible(false);
    place_layout->addWidget(label, 1);
    // ApplyState shows labels 0 and 2 while their grid is hidden; the one of the templates page
    // stays invisible.
    progress_labels_[i] = label;
    split->addWidget(place);
    split->setStretchFactor(1, 1);
    trees_[i] = tree;
    grids_[i] = grid;
    bottom_splitters_[i] = split;
    pc_bottom_->addWidget(split);
  }
  grids_[0]->OnFocusChanged = [this] {
    Guarded([this] {
      plat::TDataSource* results = app_.database() ? app_.database()->DsrResults() : nullptr;
      const bool has_row = grids_[0]->HasFocusedRow();
      // The results grid alone passes data of the focused record; the other two report just
      // whether a row has the focus, with both strings empty.
      app_.frame().SetResultsFocus(results && results->DataSet() ? ReadFocusedRow(*results->DataSet(), has_row)
                                                                 : FocusedRow{has_row, "", ""});
    });
  };
  grids_[1]->OnFocusChanged = [this] {
    Guarded([this] { app_.frame().SetTemplatesFocus({grids_[1]->HasFocusedRow(), "", ""}); });
  };
  grids_[2]->OnFocusChanged = [this] {
    Guarded([this] { app_.frame().SetWatcherFocus({grids_[2]->HasFocusedRow(), "", ""}); });
  };
  // Until the start sequence has attached the folder controllers.
  for (size_t i = 1; i < 3; ++i) {
    // The casts hold because the loop above made trees 1 and 2 FolderTreeWidgets.
    // FolderTrees::Bind replaces this handler later with one that also tells the page.
    static_cast<FolderTreeWidget*>(trees_[i])->OnSelectionChanged = [this] { app_.frame().TreeSelectionChanged(); };
  }
  pages_splitter_->addWidget(pc_top_);
  pages_splitter_->addWidget(pc_bottom_);
  pages_splitter_->setStretchFactor(1, 1);
}

void TFrmMain::BuildStatusBar() {
  status_label_ = new QLabel;
  status_label_->setObjectName(QStringLiteral("StatusText"));
  status_label_->setFixedWidth(350);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("Progress"));
  progress_->setTextVisible(true);
  progress_->setVisible(false);
  statusBar()->addWidget(status_label_);
  statusBar()->addWidget(progress_, 1);
  countdown_ = new QTimer(this);
  countdown_->setInterval(1000);
  // A tick just asks the grid on show to repaint; rows and data are left alone. ApplyState starts
  // and stops the timer.
  connect(countdown_, &QTimer::timeout, this, [this] {
    plat::GridView* grid = ActiveGridView();
    if (grid->RowCount() > 0) grid->table()->viewport()->update();
  });
}

void TFrmMain::BindShortcuts() {
  for (const TwinKey& twin : TwinKeys()) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromUtf8(twin.key)), this);
    shortcut->setContext(Qt::WindowShortcut);
    // The handler keeps a pointer into the table behind TwinKeys(), so that table has to live as
    // long as the window.
    const TwinKey* key = &twin;
    connect(shortcut, &QShortcut::activated, this, [this, key] {
      // One key serves two actions: the open ribbon tab and the enabled state decide which runs.
      // With no candidate the key does nothing.
      auto chosen = ResolveTwinKey(*key, ribbon_->currentTab(),
                                   [this](ActionId id) { return action(id)->isEnabled(); });
      if (!chosen) return;
      last_twin_ = *chosen;
      action(*chosen)->trigger();
    });
  }
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this,
          [this] { Guarded([this] { shell_.OpenHelp(kHelpMain); }); });
}

// The ids of ViewTemplates' selected rows, in selection order.
std::vector<std::string> TFrmMain::SelectedTemplateIds() const {
  std::vector<std::string> ids;
  auto* db = dynamic_cast<TDMDB*>(app_.database());
  if (db == nullptr || !db->QryTemplates.Active()) return ids;
  for (const plat::TBookmark& mark : grids_[1]->SelectedRowsInSelectionOrder()) {
    if (!db->QryTemplates.BookmarkValid(mark)) continue;
    // This moves the cursor of QryTemplates, which ends on the last valid selected row. OnAction
    // asks for the ids only when ActSearchSelected needs them, so other actions leave the cursor
    // alone here.
    db->QryTemplates.GotoBookmark(mark);
    ids.push_back(db->QryTemplates.FieldByName("Id").AsString());
  }
  return ids;
}

// Offers the action to the handlers one after the other; the first that returns true ends the
// search. What nobody claims reaches the two switches: the first finishes its actions on the spot,
// the second applies view settings to a grid after the frame has noted the check.
void TFrmMain::OnAction(ActionId id, bool checked) {
  const std::vector<std::string> selected =
      id == ActionId::ActSearchSelected ? SelectedTemplateIds() : std::vector<std::string>{};
  if (links_->OnAction(id)) return;
  if (search_->OnAction(id, checked, selected)) return;
  if (templates_->OnAction(id)) return;
  if (folder_trees_->OnAction(id)) return;
  if (watcher_->OnAction(id)) return;
  if (watch_->OnAction(id)) return;
  MainController& frame = app_.frame();
  const ActionDef& def = Action(id);
  switch (id) {
    case ActionId::ActShowSearchForm: frame.ShowSearchForm(); return;
    case ActionId::ActShowArticleDetails: frame.ShowArticleDetails(); return;
    case ActionId::ActInfo:
      info_->exec();
      ApplyDisplayOptions();
      return;
    case ActionId::ActHelp: shell_.OpenHelp(kHelpMain); return;
    case ActionId::ActManual: shell_.OpenFile(program_path_ + ".pdf"); return;
    case ActionId::ActHomepage: shell_.OpenUrl(kHomepageUrl); return;
    case ActionId::ActExit: close(); return;
    case ActionId::ActCheckUpdate: app_.services().ManualUpdateCheck(); return;
    case ActionId::ActSelectCategory: categories_->ActSelectCategoryExecute(); return;
    case ActionId::ActCopyPLZ: CopyPostalCode(); return;
    case ActionId::ActStatistic: ActStatisticExecute(); return;
    case ActionId::ActCancelSearch:
    case ActionId::ActCancelRefresh:
      frame.Cancel();
      app_.services().CancelRunningWork();
      return;
    default:
      break;
  }
  if (def.checkable) frame.SetChecked(id, checked);
  switch (id) {
    case ActionId::ActFilterRowResult:
    case ActionId::ActFilterRowTemplates:
    case ActionId::ActFilterRowWatcher:
      ActiveGridView()->SetFilterRowShown(checked);
      break;
    case ActionId::ActGroupPanelResults:
    case ActionId::ActGroupPanelTemplates:
    case ActionId::ActGroupPanelWatcher:
      ActiveGridView()->SetGroupByBoxShown(checked);
      break;
    case ActionId::ActFieldSortResults:
      ActiveGridView()->ToggleColumnChooser();
      break;
    default:
      break;  // the handlers of the other actions come with their pages
  }
}

// Copies the frame's state to the widgets, in one direction. Changes that bypass the frame, such
// as a direct setEnabled on an action, are overwritten by the next call, so a lasting change has
// to be made in the frame.
void TFrmMain::ApplyState() {
  const FrameState& s = app_.frame().State();
  for (const ActionDef& def : ActionTable()) {
    QAction* act = action(def.id);
    const ActionState& state = s.actions[static_cast<size_t>(def.id)];
    act->setEnabled(state.enabled);
    if (def.checkable && act->isChecked() != state.checked) {
      QSignalBlocker block(act);
      act->setChecked(state.checked);
    }
  }
  if (ribbon_->currentTab() != s.active_tab) ribbon_->showTab(s.active_tab);
  pc_top_->setCurrentIndex(s.top_page == TopPage::SearchForm ? 0 : 1);
  pc_bottom_->setCurrentIndex(static_cast<int>(s.bottom_page));
  pc_top_->setEnabled(s.pages_enabled);
  pc_bottom_->setEnabled(s.pages_enabled);
  // Mode 1 unbinds the results grid while the table fills: one batch reset
  // each way, no per-row signal.
  if (results_bound_ != s.results_grid_bound && app_.database()) {
    // The new binding is remembered only when it could be carried out: with no database yet the
    // difference stays and the next call tries again.
    results_bound_ = s.results_grid_bound;
    grids_[0]->SetDataSource(results_bound_ ? app_.database()->DsrResults() : nullptr);
  }
  grids_[0]->setVisible(s.results_grid_shown);
  grids_[2]->setVisible(s.watcher_grid_shown);
  progress_labels_[0]->setVisible(!s.results_grid_shown);
  progress_labels_[0]->setText(Q(s.progress_results_text));
  progress_labels_[2]->setVisible(!s.watcher_grid_shown);
  progress_labels_[2]->setText(Q(s.progress_watcher_text));
  grids_[0]->SetRowHeight(s.tall_rows ? kTallRowHeight : 0);
  progress_->setVisible(s.progress_visible);
  progress_->setFormat(s.progress_caption.empty() ? QStringLiteral("%p%") : Q(s.progress_caption));
  // The maximum goes first because QProgressBar ignores a value outside its range: going from a
  // maximum of 10 to 50 with position 30, the reverse order would drop the 30.
  progress_->setMaximum(s.progress_max);
  progress_->setValue(s.progress_position);
  // start() on a running QTimer begins the interval anew, so state changes coming faster than once
  // a second would hold the tick back; hence the test.
  if (s.timer_running && !countdown_->isActive()) countdown_->start();
  if (!s.timer_running) countdown_->stop();
  status_label_->setText(Q(app_.frame().StatusText()));
  // Another grid below, or the end of a run: the detail page follows.
  if (watch_ && (s.bottom_page != followed_page_ || s.FEnabled != followed_idle_)) {
    followed_page_ = s.bottom_page;
    followed_idle_ = s.FEnabled;
    watch_->FollowFocusSoon();
  }
}

void TFrmMain::ActStatisticExecute() {
  if (dynamic_cast<TDMDB*>(app_.database()) == nullptr) return;  // no database of the program's own
  DbStatisticsSource source;
  ShowStatistics({source, app_.ports().ui, app_.ports().clock, locale_, shell_, app_.IniFileName()},
                 app_.frame().WatcherTree(), this);
}

// Hands the binding three ways back into the window: read the user's own postal code, let the user
// enter one, and put digits into the search form. The page is selected before ActInfo runs,
// because the dialog then blocks until it is closed.
void TFrmMain::CopyPostalCode() {
  links_->CopyPostalCode({[this] { return app_.info().options().EdtAdressPLZ; },
                          [this] {
                            info_->ShowAddressPage();
                            OnAction(ActionId::ActInfo, false);
                          },
                          [this](const std::string& digits) { search_->form().Edit(FormText::PostalCode, digits); }});
}

plat::GridView* TFrmMain::ActiveGridView() const {
  return grids_[static_cast<size_t>(app_.frame().State().bottom_page)];
}

// The images' pixel size follows the screen; the buttons keep their size
// in logical pixels, so on a screen of 150 % the 24-pixel images are drawn
// pixel for pixel where 16 logical pixels are.
void TFrmMain::SelectImageLists(int dpi) {
  // Before the window has a native handle, the widget's own screen is used, and 96 if there is
  // none. At a logical 96 dpi and a pixel ratio of 1.5 the result is 144.
  if (dpi == 0) {
    const QScreen* on = windowHandle() != nullptr ? windowHandle()->screen() : screen();
    dpi = on == nullptr ? 96 : qRound(on->logicalDotsPerInch() * on->devicePixelRatio());
  }
  for (const ActionDef& def : ActionTable()) {
    action(def.id)->setIcon(ActionIcon(def, SmallImageSize(dpi), LargeImageSize(dpi)));
  }
}

void TFrmMain::ApplyDisplayOptions() {
  const Options& o = app_.info().options();
  const bool touch = o.RadTouchMode == 1, tablet = o.RadRibbonMode == 1;
  ribbon_->setIconSize(touch ? 24 : 16, touch ? 48 : 32, tablet);
  // An empty style sheet takes the touch padding away again when the mode goes back to desktop.
  setStyleSheet(touch ? QStringLiteral("QToolButton { padding: 6px; } QTreeView::item { padding: 6px; }")
                      : QString());
}

// Relies on an existing database, so it is called after app_.Start(). results_bound_ has to match
// what grid 0 is really bound to, or ApplyState would skip a rebinding it needs.
void TFrmMain::BindGrids() {
  DatabaseModule* db = app_.database();
  grids_[0]->SetDataSource(db->DsrResults());
  grids_[1]->SetDataSource(db->DsrTemplates());
  grids_[2]->SetDataSource(db->DsrWatcher());
  results_bound_ = true;
}

void TFrmMain::FillTrees() {
  for (size_t t = 1; t < 3; ++t) static_cast<FolderTreeWidget*>(trees_[t])->Fill();
}

// MnuSubSaveWatcherPopup: the folder entries of the save drop-down.
void TFrmMain::MnuSubSaveWatcherPopup() {
  FolderController* folders = folder_trees_->Watcher();
  if (folders == nullptr) return;
  const SaveWatcherMenu menu = folders->MnuSubSaveWatcherPopup();
  action(ActionId::ActSaveResultCurrentCat)->setText(Q(menu.current_cat));
  action(ActionId::ActSaveResultVorgabe)->setText(Q(menu.vorgabe));
  // The enabled state goes through the frame, since ApplyState would undo a value set on the
  // action itself.
  app_.frame().SetEnabled(ActionId::ActSaveResultVorgabe, menu.vorgabe_enabled);
}

// The watch list's parts meet: saving asks the folder chooser, the view
// shows rows on the detail page and paints the refresh's change marks.
void TFrmMain::WireWatchList() {
  if (WatchAddController* add = watch_->add()) {
    add->ChooseWatcherCat = [this](std::string& folder_id) {
      FolderController* folders = folder_trees_->Watcher();
      return folders != nullptr && folders->ChooseCat(folder_id);
    };
    add->OnWatcherChanged = [this] { watcher_->ApplyWatcherFilter(); };
  }
  if (RefreshController* refresh = watch_->refresh()) {
    refresh->OnRowsChanged = [this] { grids_[2]->table()->viewport()->update(); };
    // Returns a pointer to the items inside the refresh controller, not a copy, so watcher_ must
    // not use it once watch_ is gone.
    watcher_->ChangedItems = [refresh] { return &refresh->ItemsWithImportantDataChanged(); };
  }
  watcher_->ShowWatcherDetails = [this] { watch_->ShowWatcherDetails(); };
  watcher_->CurrentDetailItemId = [this] {
    return watch_->details() ? watch_->details()->CurrentAuctionDetail().ItemId : std::string();
  };
}

void TFrmMain::AttachFolders() {
  auto* templates_tree = static_cast<FolderTreeWidget*>(trees_[1]);
  auto* watcher_tree = static_cast<FolderTreeWidget*>(trees_[2]);
  folder_trees_->Attach(*templates_tree, *watcher_tree);
  // These hooks can be set after Attach because Bind kept references to the members, which are
  // read when a change comes.
  folder_trees_->OnTemplatesChange = [this] { templates_->TreeChanged(); };
  folder_trees_->OnWatcherChange = [this] { watcher_->TreeChanged(); };
  folder_trees_->OnTemplateRowsMoved = [this] {
    if (templates_->controller()) templates_->controller()->ApplyTemplatesFilter();
  };
  folder_trees_->OnWatcherRowsMoved = [this] { watcher_->ApplyWatcherFilter(); };
  watcher_->Attach(*grids_[2]);
  watcher_->OpenAuction = [this] { action(ActionId::ActOpenAuctionWatcher)->trigger(); };
  search_->widget()->OnChooseWatcherCat = [this] {
    Guarded([this] {
      if (FolderController* folders = folder_trees_->Watcher()) {
        folders->EdtWatcherCatPropertiesButtonClick(search_->form());
        search_->widget()->Load();
      }
    });
  };
}

// Order matters: the default layout and app_.grids are in place before app_.Start(), whose
// settings may override them; the grids and pages are bound to the database after it; ApplyLayout
// and the final ApplyState then show the result.
void TFrmMain::Create() {
  // The layout the file may override: the design placement and the screens.
  FrameLayout& l = app_.settings().layout;
  l.placement = {x(), y(), width(), height(), WindowState::Normal};
  std::vector<Monitor> monitors;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect b = screen->geometry(), w = screen->availableGeometry();
    // QRect's right() and bottom() name the last pixel inside, and the Monitor edges lie one
    // beyond: a screen 1920 wide at 0 has right() 1919 and is stored as 1920.
    monitors.push_back({{b.left(), b.top(), b.right() + 1, b.bottom() + 1},
                        {w.left(), w.top(), w.right() + 1, w.bottom() + 1}});
  }
  l.work_area_limits = WorkAreaLimits(monitors);
  // The upper page's design height: the whole search form.
  search_->widget()->ensurePolished();
  // The style is applied first, as it can affect the size hint. The result is at least 255: a hint
  // of 240 gives 255, one of 400 gives 400.
  l.pc_top = std::max(280 - 25, search_->widget()->sizeHint().height());
  for (size_t i = 0; i < 3; ++i) app_.grids[i] = grid_layouts_[i].get();
  app_.Start();
  setWindowTitle(Q(app_.Caption()));
  BindGrids();
  if (dispatcher_) search_->Attach(*dispatcher_, *grids_[0], *trees_[0]);
  templates_->Attach(*grids_[1], [this] { FillTrees(); });
  AttachFolders();
  if (dispatcher_) watch_->Attach(*dispatcher_, {*grids_[0], *grids_[2], *details_}, search_->run(), HtmlFolder());
  details_->SetSharedPictures(&search_->gallery());
  WireWatchList();
  trees_[0]->setVisible(false);
  FillTrees();
  ApplyLayout();
  // The constructor loaded the dialog before the settings were read; this second load brings in
  // the values the start sequence has found.
  info_->LoadFromOptions();
  ApplyState();
}

void TFrmMain::ApplyLayout() {
  const FrameLayout& l = app_.settings().layout;
  move(l.placement.left, l.placement.top);
  resize(l.placement.width, l.placement.height);
  if (l.placement.state == WindowState::Maximized) setWindowState(Qt::WindowMaximized);
  ribbon_->setGroupsShown(l.show_tab_groups);
  // The lower page gets the rest of the height, at least 1: a window of 760 with pc_top 255 splits
  // into 255 and 505. The trees below share their width with the grids in the same way.
  pages_splitter_->setSizes({l.pc_top, std::max(height() - l.pc_top, 1)});
  const int widths[] = {l.tree_results_width, l.tree_templates_width, l.tree_watcher_width};
  for (size_t i = 0; i < 3; ++i) {
    bottom_splitters_[i]->setSizes({widths[i], std::max(width() - widths[i], 1)});
  }
}

void TFrmMain::CaptureLayout() {
  FrameLayout& l = app_.settings().layout;
  const bool maximized = isMaximized();
  // Save exactly what is restored: pos() and size() of the normal window.
  l.placement = {pos().x(), pos().y(), size().width(), size().height(),
                 maximized ? WindowState::Maximized : WindowState::Normal};
  l.show_tab_groups = ribbon_->groupsShown();
  l.pc_top = pc_top_->height();
  l.tree_results_width = trees_[0]->width();
  l.tree_templates_width = trees_[1]->width();
  l.tree_watcher_width = trees_[2]->width();
}

void TFrmMain::Activate() {
  // Clearing just the minimized bit lets a maximized window come back maximized.
  if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

bool TFrmMain::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // A non-empty tip shows; an empty one brings back the status text.
    app_.frame().SetHint(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
    // Returning true ends the event here; QMainWindow would show the tip as a message of its own
    // and hide status_label_ meanwhile.
    return true;
  }
  return QMainWindow::event(event);
}

void TFrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A show event also comes when a hidden or minimized window returns, but the start work below
  // belongs to the first one.
  if (shown_) return;
  shown_ = true;
  // FormAfterMonitorDpiChanged: another screen, another resolution.
  if (QWindow* window = windowHandle()) {
    // The native window exists by now, so its screen can be watched, and the icons chosen in the
    // constructor are picked again for the screen it is really on.
    connect(window, &QWindow::screenChanged, this, [this] { SelectImageLists(0); });
    SelectImageLists(0);
  }
  bool check = false;
  Guarded([&] { check = app_.Show(); });
  if (check) {
    QTimer::singleShot(0, this, [this] { Guarded([this] { app_.services().SilentUpdateCheck(); }); });
  }
}

void TFrmMain::SaveSearchFormTemplate() {
  if (templates_) templates_->SaveSearchFormTemplate();
}

void TFrmMain::CancelRunningWork() {
  if (watch_) watch_->CancelRunningWork();
}

std::string TFrmMain::HtmlFolder() const {
  const size_t slash = program_path_.rfind('/');
  // The program path /opt/app/main gives /opt/app/html_detail/, and a path without a slash gives
  // the relative html_detail/.
  return (slash == std::string::npos ? std::string() : program_path_.substr(0, slash + 1)) + "html_detail/";
}

// A close during saving is put off: the frame is cancelled, the event is refused and AfterSave
// closes the window again. On a normal close closed_ makes sure that a second close event does not
// run the shutdown twice.
void TFrmMain::closeEvent(QCloseEvent* event) {
  if (watch_ && watch_->Saving()) {
    // The saving loop pumps events: the window closes once it has ended.
    app_.frame().Cancel();
    close_after_save_ = true;
    event->ignore();
    return;
  }
  if (!closed_) {
    closed_ = true;
    search_->StopPictureDownload();
    // Writes the final sizes into app_.settings(), so it has to run before app_.Close().
    CaptureLayout();
    app_.Close();
  }
  event->accept();
}

}  // namespace hammerlook
