/*
 * Runs the real main window on fake dialogs, shell, UI and clock, and checks its actions, ribbon,
 * keys, status bar, busy state, settings dialog, image sizes and grids. The fixture builds an
 * AppLifecycle over the fakes and skeleton modules, puts a TFrmMain on top, then creates and shows
 * it, so each of its tests starts with a fresh window and fresh user folders. The tests work in
 * both directions: they change the frame's state and read the widgets, or operate the widgets and
 * read the frame, the options or the fakes' logs. The results grid test builds its own window,
 * because its database module and columns have to be in place before Create.
 */
#include "app/qt/frm_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/core/maker.h"
#include "platform/data/mem_dataset.h"
#include "platform/ui/qt/grid_view.h"
#include "app/core/ribbon_layout.h"
#include "app/qt/frm_info.h"
#include "app/qt/ribbon_bar.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Qt needs its one QApplication before the first widget exists, so the fixture and the grid test
// call this before anything else.
QApplication& App() { return plat::TestApplication(); }

// toStdString yields UTF-8, so captions with umlauts compare directly with the literals, and a
// failure prints readable text.
std::string S(const QString& text) { return text.toStdString(); }

// The real window on fakes, in a fresh HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR
// and TMPDIR.
class FrmMainTest : public testing::Test {
 protected:
  // user_ takes its path from dir_, which works because dir_ is declared, and so constructed,
  // before it.
  FrmMainTest() : user_(dir_.path()) {
    App();
    std::filesystem::create_directories(dir_.path() + "/prog");
    // The lifecycle gets the program's folder with a trailing slash, the window below the path of
    // the program itself. Only the folder is created; no program file lies in it.
    app_ = std::make_unique<AppLifecycle>(AppPorts{dialogs_, shell_, ui_, clock_},
                                          ModuleFactory::Skeletons(), dir_.path() + "/prog/");
    window_ = std::make_unique<TFrmMain>(*app_, shell_, dir_.path() + "/prog/hammerlook");
    window_->Create();
    window_->show();
    // Delivers the events that show() left pending, so that tests read a window that is already
    // laid out and visible.
    QApplication::processEvents();
  }
  // close() sends the close event while the lifecycle and the fakes are still alive. The window
  // then goes first, since it holds references to both the lifecycle and the shell.
  ~FrmMainTest() override {
    window_->close();
    window_.reset();
  }

  // The order of these members matters: they are destroyed from the bottom up, so the window goes
  // before the lifecycle it refers to, the lifecycle before the fakes, and the folder last.
  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeShell shell_;
  testkit::FakeUi ui_;
  std::unique_ptr<AppLifecycle> app_;
  std::unique_ptr<TFrmMain> window_;
};

TEST_F(FrmMainTest, ActionsMatchTheTable) {
  EXPECT_EQ(S(window_->windowTitle()), "Hammerlook - Suche und Beobachtung von eBay-Auktionen");
  for (const ActionDef& def : ActionTable()) {
    QAction* act = window_->action(def.id);
    SCOPED_TRACE(def.name);
    EXPECT_EQ(S(act->objectName()), def.name);
    EXPECT_EQ(S(act->text()), def.caption);
    EXPECT_EQ(S(act->statusTip()), def.hint);
    // QKeySequence::toString gives the portable form, such as "Ctrl+N", whatever the system's
    // language. An action without a key gives an empty text, which the table must then hold as
    // well.
    EXPECT_EQ(S(act->shortcut().toString()), def.shortcut);
    EXPECT_EQ(act->isCheckable(), def.checkable);
    // A radio_group of 0 stands for no group; any other number requires one.
    EXPECT_EQ(act->actionGroup() != nullptr, def.radio_group != 0);
  }
  EXPECT_EQ(S(window_->action(ActionId::ActHomepage)->text()), "velmora.example-Homepage");
  // The loop only proves that a group is present. This proves that the two page actions share the
  // same one, which is what lets checking one uncheck the other.
  EXPECT_EQ(window_->action(ActionId::ActShowSearchForm)->actionGroup(),
            window_->action(ActionId::ActShowArticleDetails)->actionGroup());
}

TEST_F(FrmMainTest, RibbonGroupsButtonsAndMenusFollowTheLayout) {
  RibbonBar* ribbon = window_->ribbon();
  ASSERT_EQ(ribbon->tabBar()->count(), 3);
  EXPECT_EQ(S(ribbon->tabBar()->tabText(0)), "Bei eBay suchen");
  EXPECT_EQ(S(ribbon->tabBar()->tabText(1)), "Suchvorlagen verwalten");
  EXPECT_EQ(S(ribbon->tabBar()->tabText(2)), "Artikel beobachten");
  // Separators become "|", so one comparison covers the entries, their order and the places of the
  // separators.
  std::vector<std::string> file_menu;
  for (QAction* a : ribbon->fileButton()->menu()->actions()) {
    file_menu.push_back(a->isSeparator() ? "|" : S(a->objectName()));
  }
  EXPECT_EQ(file_menu, (std::vector<std::string>{"ActInfo", "|", "ActHelp", "ActManual", "|",
                                                 "ActCheckUpdate", "ActHomepage", "|", "ActExit"}));
  // Groups in order, with their captions character for character.
  std::vector<std::string> captions, expected_captions;
  for (const RibbonTab& tab : RibbonTabs()) {
    for (const RibbonGroup& group : tab.groups) expected_captions.push_back(group.caption);
  }
  // Children in creation order: the groups of each tab page, the buttons of each group.
  auto in_order = [](QObject* parent, const char* name) {
    // Only direct children are looked at, so a button nested deeper is not found. The cast relies
    // on the object name alone: whatever bears one of these names has to be a widget.
    std::vector<QWidget*> out;
    for (QObject* child : parent->children()) {
      if (child->objectName() == QLatin1String(name)) out.push_back(static_cast<QWidget*>(child));
    }
    return out;
  };
  auto* pages = ribbon->findChild<QStackedWidget*>(QStringLiteral("RibbonPages"));
  std::vector<QWidget*> frames;
  for (int t = 0; t < pages->count(); ++t) {
    for (QWidget* frame : in_order(pages->widget(t), "RibbonGroup")) frames.push_back(frame);
  }
  for (QWidget* frame : frames) captions.push_back(S(frame->property("caption").toString()));
  EXPECT_EQ(captions, expected_captions);
  // f runs on across the tabs, because frames is one flat list in tab and group order. If the
  // first tab had 3 groups, the second tab's first group would be frames[3].
  size_t f = 0;
  for (const RibbonTab& tab : RibbonTabs()) {
    for (const RibbonGroup& group : tab.groups) {
      auto buttons = in_order(frames[f++], "RibbonButton");
      // This has to stop the test on a mismatch, as the loop below indexes the buttons by the
      // layout's items.
      ASSERT_EQ(buttons.size(), group.items.size()) << group.caption;
      for (size_t i = 0; i < group.items.size(); ++i) {
        const RibbonItem& item = group.items[i];
        auto* b = static_cast<QToolButton*>(buttons[i]);
        EXPECT_EQ(b->defaultAction(), window_->action(item.action)) << group.caption;
        if (item.menu.empty()) {
          EXPECT_EQ(b->menu(), nullptr);
          continue;
        }
        ASSERT_NE(b->menu(), nullptr);
        // In this mode only the arrow part opens the menu; a click on the button itself still runs
        // its default action.
        EXPECT_EQ(b->popupMode(), QToolButton::MenuButtonPopup);
        std::vector<QAction*> menu;
        for (ActionId id : item.menu) menu.push_back(window_->action(id));
        auto actual = b->menu()->actions();
        // The comparison is by pointer: the menu must hold the window's own actions, not copies,
        // so that enabling or checking one shows there too.
        EXPECT_EQ(std::vector<QAction*>(actual.begin(), actual.end()), menu);
      }
    }
  }
}

TEST_F(FrmMainTest, TwinKeysTriggerOneActionPerTabAndNothingIsAmbiguous) {
  int ambiguous = 0;
  for (QShortcut* s : window_->findChildren<QShortcut*>()) {
    // When a key matches several active shortcuts, Qt emits this signal instead of activated and
    // the key's action does not run. Each such clash is counted and must not occur in any case
    // below.
    QObject::connect(s, &QShortcut::activatedAmbiguously, [&] { ambiguous++; });
  }
  // Give every row-dependent action its enabling state.
  app_->frame().SetResultsFocus({true, "s", "u"});
  app_->frame().SetWatcherFocus({true, "s", "u"});
  app_->frame().TemplatesTree().Select(0);
  // An expected value of Count means that the key must trigger nothing on that tab. Ctrl+N shows
  // the twin rule: on tab 0 it runs ActClearSearchForm, on tab 1 ActClearSearchFormTemplates.
  struct Case {
    int tab;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    ActionId expected;
  } cases[] = {
      {0, Qt::Key_F7, Qt::NoModifier, ActionId::ActSearch},
      {0, Qt::Key_N, Qt::ControlModifier, ActionId::ActClearSearchForm},
      {0, Qt::Key_B, Qt::ControlModifier, ActionId::ActOpenAuction},
      {0, Qt::Key_F2, Qt::NoModifier, ActionId::Count},
      {1, Qt::Key_N, Qt::ControlModifier, ActionId::ActClearSearchFormTemplates},
      {1, Qt::Key_F2, Qt::NoModifier, ActionId::Count},  // "Alle" cannot be renamed
      {2, Qt::Key_B, Qt::ControlModifier, ActionId::ActOpenAuctionWatcher},
      {2, Qt::Key_F7, Qt::NoModifier, ActionId::ActSearch},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(window_->ribbon()->setCurrentTab(c.tab));
    std::vector<std::string> triggered;
    std::vector<QMetaObject::Connection> links;
    // Every action is watched, not just the expected one, so a twin that fires along with it makes
    // the list too long and fails the case.
    for (const ActionDef& def : ActionTable()) {
      links.push_back(QObject::connect(window_->action(def.id), &QAction::triggered,
                                       [&, name = def.name] { triggered.push_back(name); }));
    }
    // Shortcuts with Qt's default context respond only in the active window.
    window_->activateWindow();
    QTest::keyClick(window_.get(), c.key, c.modifiers);
    // The lambdas refer to this round's triggered list, so they must be disconnected before it
    // goes out of scope.
    for (auto& link : links) QObject::disconnect(link);
    std::vector<std::string> expected;
    if (c.expected != ActionId::Count) expected.push_back(Action(c.expected).name);
    EXPECT_EQ(triggered, expected) << "tab " << c.tab << " key " << c.key;
  }
  EXPECT_EQ(ambiguous, 0);
}

TEST_F(FrmMainTest, AHoveredHintShowsAndTheStatusTextComesBack) {
  app_->frame().SetStatusBarText("17 Artikel gefunden");
  EXPECT_EQ(S(window_->statusLabel()->text()), "17 Artikel gefunden");
  // Sent by hand, this is the event Qt sends when the pointer enters an action with a status tip;
  // an empty tip, as below, reports that the pointer has left.
  QStatusTipEvent hover(QStringLiteral("Suche durchführen"));
  QApplication::sendEvent(window_.get(), &hover);
  EXPECT_EQ(S(window_->statusLabel()->text()), "Suche durchführen");
  QStatusTipEvent leave(QString{});
  QApplication::sendEvent(window_.get(), &leave);
  EXPECT_EQ(S(window_->statusLabel()->text()), "17 Artikel gefunden");
}

TEST_F(FrmMainTest, WhileBusyTheTabBarIgnoresClicksAndTheWheel) {
  QTabBar* bar = window_->ribbon()->tabBar();
  // Mode 1 shows the progress bar and swaps the actions: cancelling becomes possible, searching
  // does not.
  app_->frame().SetUIEnabled(false, 1);
  EXPECT_TRUE(window_->progress()->isVisible());
  EXPECT_TRUE(window_->action(ActionId::ActCancelSearch)->isEnabled());
  EXPECT_FALSE(window_->action(ActionId::ActSearch)->isEnabled());
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(2).center());
  // An angle delta of -120 is one wheel notch downwards, which would normally move a tab bar on to
  // the next tab.
  QWheelEvent wheel(bar->tabRect(0).center(), bar->mapToGlobal(bar->tabRect(0).center()), {},
                    {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(bar, &wheel);
  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_EQ(bar->currentIndex(), 0);
  EXPECT_EQ(app_->frame().State().active_tab, 0);
  // Once idle, the same click has to work. That proves the earlier one hit the tab and was ignored
  // because of the busy state.
  app_->frame().SetUIEnabled(true, 0);
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(2).center());
  EXPECT_EQ(bar->currentIndex(), 2);
  EXPECT_EQ(app_->frame().State().bottom_page, BottomPage::Watcher);
  EXPECT_EQ(window_->pcBottom()->currentIndex(), 2);
}

TEST_F(FrmMainTest, SettingsDialogBackupGreysFolderButtonAndMailLink) {
  TFrmInfo* info = window_->info();
  auto* backup = info->findChild<QCheckBox*>(QStringLiteral("ChkBackup"));
  auto* confirm = info->findChild<QCheckBox*>(QStringLiteral("ChkConfirmBackup"));
  auto* frequency = info->findChild<QGroupBox*>(QStringLiteral("GrpBackupHfk"));
  auto* when = info->findChild<QGroupBox*>(QStringLiteral("GrpBackupEvent"));
  auto* after = info->findChild<QCheckBox*>(QStringLiteral("ChkInfoAfterBackup"));
  backup->setChecked(true);
  EXPECT_TRUE(confirm->isEnabled() && frequency->isEnabled() && when->isEnabled() && after->isEnabled());
  // Cleared while the box can still be edited. Greying it afterwards must not change that, neither
  // in the box nor in the stored option.
  confirm->setChecked(false);
  backup->setChecked(false);
  EXPECT_FALSE(confirm->isEnabled() || frequency->isEnabled() || when->isEnabled() || after->isEnabled());
  EXPECT_FALSE(confirm->isChecked());
  EXPECT_FALSE(app_->info().options().ChkConfirmBackup);

  auto* folder = info->findChild<QLineEdit*>(QStringLiteral("EdtBackup"));
  folder->setText(QStringLiteral("/home/u/Sicherung"));
  // The fake dialog answers with this folder. The log then shows that the folder already in the
  // edit field was passed to the dialog, and the field takes over the answer.
  dialogs_.QueueFolder("/media/usb");
  auto* select_folder = info->findChild<QToolButton*>(QStringLiteral("BtnSelectBackupFolder"));
  // The button has no icon: its caption is all a user can see of it.
  EXPECT_EQ(S(select_folder->text()), "...");
  select_folder->click();
  EXPECT_EQ(dialogs_.Log(),
            (std::vector<std::string>{"ChooseFolder(Sicherungsverzeichnis wählen|/home/u/Sicherung)"}));
  EXPECT_EQ(S(folder->text()), "/media/usb");

  auto* mail = info->findChild<QLabel*>(QStringLiteral("LblEMail"));
  // Emitting the signal stands in for a click on the link. The subject is part of an address, so
  // its blank appears as %20 in the shell's log.
  emit mail->linkActivated(QStringLiteral("mail"));
  ASSERT_FALSE(shell_.log.empty());
  EXPECT_NE(shell_.log.back().find("subject=Hammerlook%20"), std::string::npos) << shell_.log.back();
  EXPECT_EQ(info->pageControl()->count(), 3);
  EXPECT_EQ(S(info->pageControl()->tabText(2)), "Datensicherung");
}

// Every grid's filter row asks for the criteria in the same words.
TEST_F(FrmMainTest, EachGridsFilterRowCarriesThePrompt) {
  for (BottomPage page : {BottomPage::Results, BottomPage::Templates, BottomPage::Watcher}) {
    plat::GridView* grid = window_->grid(page);
    auto* prompt = grid->findChild<QLabel*>(QStringLiteral("FilterRowPrompt"));
    ASSERT_NE(prompt, nullptr) << grid->ViewName();
    EXPECT_EQ(S(prompt->text()), "Geben Sie hier Ihre Filterkriterien ein") << grid->ViewName();
  }
}

// From 144 dpi on the actions draw from the 24- and 48-pixel images, below
// from the 16- and 32-pixel ones; 0 asks the window's screen.
TEST_F(FrmMainTest, TheImageListsFollowTheScreensResolution) {
  const auto sizes = [&](ActionId id) {
    std::vector<int> out;
    for (const QSize& size : window_->action(id)->icon().availableSizes()) out.push_back(size.width());
    // Sorted, so that the comparison does not depend on the order in which the icon lists its
    // sizes.
    std::sort(out.begin(), out.end());
    return out;
  };
  // 144 is the threshold itself and already belongs to the larger images.
  window_->SelectImageLists(144);
  EXPECT_EQ(sizes(ActionId::ActSearch), (std::vector<int>{24, 48}));
  EXPECT_EQ(sizes(ActionId::ActExit), (std::vector<int>{24, 48}));
  window_->SelectImageLists(96);
  EXPECT_EQ(sizes(ActionId::ActSearch), (std::vector<int>{16, 32}));
  QScreen* screen = window_->windowHandle()->screen();
  // The effective resolution is the logical one times the device pixel ratio: 96 dpi at a ratio of
  // 1.5 gives 144 and so the larger images.
  const int dpi = qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
  window_->SelectImageLists(0);
  EXPECT_EQ(sizes(ActionId::ActSearch), (std::vector<int>{SmallImageSize(dpi), LargeImageSize(dpi)}));
}

// A database module whose results source holds two rows.
class ResultsDatabase final : public SkeletonDatabaseModule {
 public:
  // The dataset must be open before rows are appended, and each Append is completed by its Post.
  // The source is attached last, when both rows are in.
  ResultsDatabase() {
    results_.FieldDefs().Add("Title", plat::ftString, 40);
    results_.Open();
    for (const char* title : {"Uhr", "Lampe"}) {
      results_.Append();
      results_.FieldByName("Title").SetAsString(title);
      results_.Post();
    }
    source_.SetDataSet(&results_);
  }
  // The module keeps ownership of the source; callers get a pointer that is valid only as long as
  // the module.
  plat::TDataSource* DsrResults() override { return &source_; }

 private:
  // Declared before source_, so the dataset is destroyed after the source that points to it.
  plat::TMemDataSet results_;
  plat::TDataSource source_;
};

TEST(FrmMainGrid, BusyMode1UnbindsTheResultsGridAndIdleRebindsIt) {
  App();
  testkit::TempDir dir;
  testkit::ScopedUserDirs user(dir.path());
  testkit::FakeDialogs dialogs;
  testkit::FakeShell shell;
  testkit::FakeUi ui;
  testkit::FakeClock clock;
  ModuleFactory modules = ModuleFactory::Skeletons();
  // Only the database module is replaced, and before the lifecycle receives the factory; the other
  // modules remain skeletons.
  modules.database = [] { return std::make_unique<ResultsDatabase>(); };
  AppLifecycle app({dialogs, shell, ui, clock}, modules, dir.path() + "/");
  TFrmMain window(app, shell, dir.path() + "/hammerlook");
  plat::GridColumn title;
  title.field = "Title";
  // The column names the dataset's field, so the rows bound during Create have something to show.
  window.grid(BottomPage::Results)->SetColumns({title});
  window.Create();
  window.show();
  plat::GridView* grid = window.grid(BottomPage::Results);
  EXPECT_EQ(grid->RowCount(), 2);
  // Mode 1 hides the grid and takes its data away, so its row count drops from 2 to 0; returning
  // to idle brings both rows back.
  app.frame().SetUIEnabled(false, 1);
  EXPECT_EQ(grid->RowCount(), 0);
  EXPECT_FALSE(grid->isVisible());
  app.frame().SetUIEnabled(true, 0);
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_TRUE(grid->isVisible());
  // Mode 2 only hides the grid: it stays bound and keeps its 2 rows.
  app.frame().SetUIEnabled(false, 2);
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_FALSE(grid->isVisible());
  app.frame().SetUIEnabled(true, 0);
  window.close();
}

}  // namespace
}  // namespace hammerlook
