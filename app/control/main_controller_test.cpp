/*
 * Checks the frame's rules against a fake UI. Apart from the action table and the image sizes,
 * each test drives a controller through its public calls and reads the outcome back from State(),
 * Action() or StatusText(). The larger rule sets are tables of cases: a loop sets the inputs, then
 * compares the result with the expected columns. The busy state entered through SetUIEnabled
 * matters in more than one test, since it governs grids, actions and tab changes alike.
 */
#include "app/control/main_controller.h"

#include <gtest/gtest.h>

#include "testkit/fake_dialogs.h"

namespace hammerlook {
namespace {

// The counter must match each entry's id, so an entry placed differently in the table than in the
// enum fails here with its name.
TEST(MainController, ActionTableIsInEnumOrder) {
  size_t i = 0;
  for (const ActionDef& def : ActionTable()) EXPECT_EQ(static_cast<size_t>(def.id), i++) << def.name;
}

TEST(MainController, SetUIEnabledModes) {
  // With value true the mode makes no difference. With value false, 0 hides no grid, 1 hides and
  // unbinds the results grid, 2 hides it but keeps it bound, and 3 hides the watcher grid.
  struct Case {
    bool value;
    int mode;
    bool results_shown, results_bound, watcher_shown;
  } cases[] = {
      {true, 0, true, true, true},   {true, 1, true, true, true},  {true, 2, true, true, true},
      {true, 3, true, true, true},   {false, 0, true, true, true}, {false, 1, false, false, true},
      {false, 2, false, true, true}, {false, 3, true, true, false},
  };
  for (const Case& c : cases) {
    // A new frame for every case keeps a grid hidden by one mode from leaking into the next.
    testkit::FakeUi ui;
    MainController frame(ui);
    // Without a focused row that has a shop, ActOpenAuction and ActOpenShop would stay disabled
    // even when the UI is enabled, and the loop over the actions would fail.
    frame.SetResultsFocus({true, "s", "http://shop"});
    // Raises the cancel flag first, so the FCancel check can tell a cleared flag from one left
    // alone.
    frame.Cancel();
    frame.SetUIEnabled(c.value, c.mode);
    const FrameState& s = frame.State();
    // Labels failures as value/mode, for example 0/3 for busy in mode 3.
    SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.mode));
    EXPECT_EQ(s.FEnabled, c.value);
    EXPECT_EQ(s.FCancel, c.value);  // cleared on becoming busy only
    EXPECT_EQ(ui.hourglass, !c.value);
    EXPECT_EQ(s.timer_running, c.value);
    EXPECT_EQ(s.progress_visible, !c.value);
    EXPECT_EQ(s.pages_enabled, c.value);
    EXPECT_EQ(s.results_grid_shown, c.results_shown);
    EXPECT_EQ(s.results_grid_bound, c.results_bound);
    EXPECT_EQ(s.watcher_grid_shown, c.watcher_shown);
    for (ActionId id : {ActionId::ActInfo, ActionId::ActSearch, ActionId::ActFilterWatcherAll,
                        ActionId::ActOpenAuction, ActionId::ActOpenShop}) {
      EXPECT_EQ(frame.Action(id).enabled, c.value) << Action(id).name;
    }
    // The cancel actions run opposite to the others, being usable only while the frame is busy.
    EXPECT_EQ(frame.Action(ActionId::ActCancelSearch).enabled, !c.value);
    EXPECT_EQ(frame.Action(ActionId::ActCancelRefresh).enabled, !c.value);
  }
}

TEST(MainController, UpdateActionRules) {
  testkit::FakeUi ui;
  MainController frame(ui);
  // Nodes are numbered in the order they are added: 0 is Alle, 1 is Autos, 2 is Ohne Kategorie.
  // The tree_node column of the cases refers to these numbers.
  for (FolderTreeModel* tree : {&frame.WatcherTree(), &frame.TemplatesTree()}) {
    tree->Add({"", "-1", "Alle"}, 0);
    tree->Add({"{A}", "", "Autos"}, 1);
    tree->Add({"-1", "", "Ohne Kategorie"}, 0);
  }
  struct Case {
    const char* label;
    // Holds whether a row is focused, then its seller, then its shop; an empty string means the
    // row has none.
    FocusedRow row;
    int tree_node;
    ActionId id;
    bool enabled;
  } cases[] = {
      {"no row", {}, 0, ActionId::ActOpenAuction, false},
      {"row", {true, "", ""}, 0, ActionId::ActOpenAuction, true},
      {"no shop", {true, "s", ""}, 0, ActionId::ActOpenShop, false},
      {"shop", {true, "s", "u"}, 0, ActionId::ActOpenShop, true},
      {"watcher no seller", {true, "", "u"}, 0, ActionId::ActOpenBewertungenWatcher, false},
      {"watcher seller", {true, "s", ""}, 0, ActionId::ActOpenArtikelWatcher, true},
      {"watcher shop", {true, "", "u"}, 0, ActionId::ActOpenShopWatcher, true},
      {"root add", {}, 0, ActionId::ActAddWatcherCat, true},
      {"root delete", {}, 0, ActionId::ActDeleteWatcherCat, false},
      {"folder rename", {}, 1, ActionId::ActRenameTemplatesCat, true},
      {"last add", {}, 2, ActionId::ActAddTemplatesCat, false},
      {"last delete", {}, 2, ActionId::ActDeleteTemplatesCat, false},
      {"templates row", {true, "", ""}, 0, ActionId::ActDeleteTemplates, true},
      {"templates all", {}, 0, ActionId::ActSearchAll, true},
  };
  // One frame serves all cases, so each pass sets both trees and all three focused rows again;
  // otherwise a case would inherit the selection of the one before.
  for (const Case& c : cases) {
    frame.WatcherTree().Select(c.tree_node);
    frame.TemplatesTree().Select(c.tree_node);
    frame.TreeSelectionChanged();
    frame.SetResultsFocus(c.row);
    frame.SetTemplatesFocus(c.row);
    frame.SetWatcherFocus(c.row);
    EXPECT_EQ(frame.Action(c.id).enabled, c.enabled) << c.label;
  }
  // Clearing the search form depends on the upper page rather than on a row, so it is checked
  // apart from the table.
  frame.ShowArticleDetails();
  EXPECT_FALSE(frame.Action(ActionId::ActClearSearchForm).enabled);
  frame.ShowSearchForm();
  EXPECT_TRUE(frame.Action(ActionId::ActClearSearchForm).enabled);
}

TEST(MainController, TabVetoWhileVisibleAndBusy) {
  testkit::FakeUi ui;
  MainController frame(ui);
  frame.SetUIEnabled(false, 1);
  EXPECT_TRUE(frame.RequestTab(1));  // not yet visible
  frame.SetWindowVisible(true);
  // Busy and visible together refuse the change, and the active tab stays at 1, the last one
  // granted.
  EXPECT_FALSE(frame.RequestTab(2));
  EXPECT_EQ(frame.State().active_tab, 1);
  frame.SetUIEnabled(true, 0);
  EXPECT_TRUE(frame.RequestTab(2));
  EXPECT_EQ(frame.State().top_page, TopPage::ArticleDetails);
  EXPECT_EQ(frame.State().bottom_page, BottomPage::Watcher);
  // The frame is idle again here, so this refusal comes from the index: 3 is past the last tab.
  EXPECT_FALSE(frame.RequestTab(3));
}

// "Suchmaske" (F3) and "Artikeldetails" (F4) switch the upper page of the
// results tab only; the other tabs keep their pages and the pressed button.
TEST(MainController, ThePageTogglesActOnTheResultsTabOnly) {
  testkit::FakeUi ui;
  MainController frame(ui);
  // page is the upper page each tab brings with it, which both toggles must leave in place.
  struct Case {
    int tab;
    TopPage page;
  } cases[] = {{1, TopPage::SearchForm}, {2, TopPage::ArticleDetails}};
  for (const Case& c : cases) {
    ASSERT_TRUE(frame.RequestTab(c.tab));
    frame.ShowArticleDetails();
    EXPECT_EQ(frame.State().top_page, c.page) << c.tab;
    frame.ShowSearchForm();
    EXPECT_EQ(frame.State().top_page, c.page) << c.tab;
    EXPECT_TRUE(frame.Action(ActionId::ActShowSearchForm).checked) << c.tab;
  }
  // Back on the results tab the same call does take effect, and the checked button moves with the
  // page.
  ASSERT_TRUE(frame.RequestTab(0));
  frame.ShowArticleDetails();
  EXPECT_EQ(frame.State().top_page, TopPage::ArticleDetails);
  EXPECT_TRUE(frame.Action(ActionId::ActShowArticleDetails).checked);
}

// The labels under the hidden grids show their caption until a search or
// a refresh words its progress there; a search's words stand alone.
TEST(MainController, TheProgressLabelsShowTheirCaptionUntilWorded) {
  testkit::FakeUi ui;
  MainController frame(ui);
  EXPECT_EQ(frame.State().progress_results_text, "Artikel werden aktualisiert...");
  EXPECT_EQ(frame.State().progress_watcher_text, "Artikel werden aktualisiert...");
  frame.SetProgressResultsText("Suche 1 von 1 nach »uhr«: Abfrage wird gestartet...");
  EXPECT_EQ(frame.State().progress_results_text, "Suche 1 von 1 nach »uhr«: Abfrage wird gestartet...");
}

TEST(MainController, StatusHintAndStalePictureEvents) {
  testkit::FakeUi ui;
  MainController frame(ui);
  frame.SetStatusBarText("12 Artikel");
  frame.SetHint("Suche durchführen");
  EXPECT_EQ(frame.StatusText(), "Suche durchführen");
  // An empty hint brings back the status text, which the hint had covered but not replaced.
  frame.SetHint("");
  EXPECT_EQ(frame.StatusText(), "12 Artikel");

  // Starting the second download makes the first one stale, so the frame must ignore events that
  // carry the older number.
  uint64_t old_download = frame.StartPictureDownload();
  uint64_t new_download = frame.StartPictureDownload();
  frame.PictureDownloadProgress(new_download, 10, 3);
  EXPECT_TRUE(frame.State().progress_visible);
  // The end of the stale download must not hide the progress of the new one, which stands at 3 of
  // 10.
  frame.PictureDownloadTerminated(old_download);
  EXPECT_TRUE(frame.State().progress_visible);
  // Position equal to max hides the progress, without waiting for a termination event.
  frame.PictureDownloadProgress(new_download, 10, 10);
  EXPECT_FALSE(frame.State().progress_visible);
}

TEST(MainController, ImageListsSwitchAt144Dpi) {
  // 143 and 144 sit on either side of the switch; 192 shows that the sizes do not grow further
  // above it.
  struct Case {
    int dpi, small, large;
  } cases[] = {{96, 16, 32}, {143, 16, 32}, {144, 24, 48}, {192, 24, 48}};
  for (const Case& c : cases) {
    EXPECT_EQ(SmallImageSize(c.dpi), c.small) << c.dpi;
    EXPECT_EQ(LargeImageSize(c.dpi), c.large) << c.dpi;
  }
}

}  // namespace
}  // namespace hammerlook
