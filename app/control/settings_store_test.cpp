/*
 * Checks the settings store against real INI files in a temporary folder, with fake grids in place
 * of widgets. One test writes from one Fixture and reads into a second, so a value can only arrive
 * through the file. The other two start from handwritten files, to pin down how unknown sections,
 * gaps, stale ids and bad values are treated.
 */
#include "app/control/settings_store.h"

#include <gtest/gtest.h>

#include <map>

#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// A headless grid layout: one key per "column" plus the group-box flag.
class FakeGridLayout final : public GridLayout {
 public:
  explicit FakeGridLayout(std::string name) : name_(std::move(name)) {}
  std::string ViewName() const override { return name_; }
  void StoreLayout(TvlmIniFile& ini) const override {
    ini.WriteBool(name_, "GroupByBox", group_box);
    ini.WriteInteger(name_, "Col.Width", width);
  }
  // The current values serve as defaults, so keys missing from the file leave the fake as it was.
  void RestoreLayout(const TvlmIniFile& ini) override {
    group_box = ini.ReadBool(name_, "GroupByBox", group_box);
    width = ini.ReadInteger(name_, "Col.Width", width);
  }
  bool GroupByBoxShown() const override { return group_box; }
  // Only recorded and not part of the stored layout, so a true value after loading must have come
  // from the filter row action.
  void SetFilterRowShown(bool shown) override { filter_row = shown; }

  std::string name_;
  bool group_box = false, filter_row = false;
  int width = 50;
};

// One complete set of targets. ui is declared before frame because frame is constructed from it.
struct Fixture {
  testkit::FakeUi ui;
  MainController frame{ui};
  Options options;
  StoredSettings settings;
  FakeGridLayout results{"ViewResults"}, templates{"ViewTemplates"}, watcher{"ViewWatcher"};
  Fixture() {
    // Both trees get the same four nodes, and the tests select by position: 0 is "Alle", 1
    // "Autos", 2 "Bahn" and 3 "Ohne Kategorie". The last argument is the depth, so "Bahn" lies
    // below "Autos".
    for (FolderTreeModel* tree : {&frame.WatcherTree(), &frame.TemplatesTree()}) {
      tree->Add({"", "-1", "Alle"}, 0);
      tree->Add({"{A}", "", "Autos"}, 1);
      tree->Add({"{B}", "{A}", "Bahn"}, 2);
      tree->Add({"-1", "", "Ohne Kategorie"}, 0);
    }
  }
  // The result refers into this fixture, which must outlive the call it is passed to. The grids
  // stand in the order the store indexes them: results, templates, watch list.
  SettingsTargets Targets() { return {frame, options, settings, {&results, &templates, &watcher}}; }
};

TEST(SettingsStore, EveryKeyRoundTrips) {
  testkit::TempDir dir;
  testkit::FakeClock clock;
  const std::string path = dir.file("h.ini");
  Fixture a;
  a.settings.layout.placement = {10, 20, 900, 650, WindowState::Normal};
  a.settings.layout.show_tab_groups = false;
  a.settings.layout.pc_top = 300;
  a.settings.layout.tree_templates_width = 111;
  a.settings.layout.tree_watcher_width = 122;
  a.settings.layout.tree_results_width = 133;
  a.frame.RequestTab(2);
  for (ActionId id : {ActionId::ActSwitchRowHeight, ActionId::ActFilterWatcherExpired,
                      ActionId::ActFilterRowResult, ActionId::ActFilterRowWatcher}) {
    a.frame.SetChecked(id, true);
  }
  a.frame.SetChecked(ActionId::ActDownloadPictures, false);
  a.frame.WatcherTree().Select(2);
  a.frame.TemplatesTree().Select(1);
  a.settings.search_text.SetEntries({"\"VW K\xC3\xA4" "fer\"", "Uhr", "Lampe"});
  a.settings.seller.SetEntries({"hans"});
  // The refreshed flag has to be true here, or WriteIniFile would skip the category time and the
  // comparison below would fail.
  a.settings.categories = {plat::EncodeDate(2025, 5, 6) + plat::EncodeTime(7, 8, 9, 0), true};
  a.options = {false, 1, 1, "Stra\xC3\x9F" "e 1", "12345", "DE", 14, "/backup", true,
               BackupFrequency::Daily, false, true, false, false, plat::EncodeDate(2026, 1, 2)};
  a.settings.FDatLastUpdateCheck = plat::EncodeDate(2026, 1, 1) + plat::EncodeTime(1, 2, 3, 0);
  a.results.group_box = true;
  a.watcher.width = 77;
  WriteIniFile(path, a.Targets(), "8.40");

  // Starts from defaults that differ from the values set above, such as a page height of 255
  // against 300.
  Fixture b;
  ReadIniFile(path, b.Targets(), clock);
  EXPECT_EQ(b.settings.layout.placement, a.settings.layout.placement);
  EXPECT_FALSE(b.settings.layout.show_tab_groups);
  EXPECT_EQ(b.settings.layout.pc_top, 300);
  EXPECT_EQ(b.settings.layout.tree_templates_width, 111);
  EXPECT_EQ(b.settings.layout.tree_watcher_width, 122);
  EXPECT_EQ(b.settings.layout.tree_results_width, 133);
  EXPECT_EQ(b.frame.State().active_tab, 2);
  for (const ActionDef& def : ActionTable()) {
    // Left out because the writing side changed only the grid's group box and not its own action.
    // The reading side derives the action from the grid, so the two frames differ here by design.
    if (def.id == ActionId::ActGroupPanelResults) continue;
    EXPECT_EQ(b.frame.Action(def.id).checked, a.frame.Action(def.id).checked) << def.name;
  }
  EXPECT_TRUE(b.frame.Action(ActionId::ActGroupPanelResults).checked);  // follows the grid
  EXPECT_TRUE(b.results.filter_row);
  EXPECT_FALSE(b.templates.filter_row);
  EXPECT_EQ(b.watcher.width, 77);
  EXPECT_EQ(b.frame.WatcherTree().Selected(), 2);
  EXPECT_EQ(b.frame.TemplatesTree().Selected(), 1);
  EXPECT_EQ(b.settings.search_text.Entries(), a.settings.search_text.Entries());
  EXPECT_EQ(b.settings.seller.Entries(), a.settings.seller.Entries());
  EXPECT_DOUBLE_EQ(b.settings.categories.CategoryUpdateTime, a.settings.categories.CategoryUpdateTime);
  // The flag was true when written but does not travel: loading resets it.
  EXPECT_FALSE(b.settings.categories.CategoriesRefreshed);
  EXPECT_EQ(b.options, a.options);
  EXPECT_DOUBLE_EQ(b.settings.FDatLastUpdateCheck, a.settings.FDatLastUpdateCheck);
}

TEST(SettingsStore, HistoryKeysSentinelAndForeignSections) {
  testkit::TempDir dir;
  testkit::FakeClock clock;
  const std::string path = dir.file("h.ini");
  const std::string foreign = "[DlgCategories]\nLeft = 5\n; note\n";
  // The history section skips key 2, the tab index is out of range and the folder id matches no
  // node.
  testkit::WriteFile(path, foreign + "[CbxSearchText]\n0=a\n1=b\n3=d\n[FrmMain]\nRibbon=7\n"
                                     "TreeWatcherCat={gone}\nCategoryUpdateTime=01.02.2020\n");
  Fixture f;
  ReadIniFile(path, f.Targets(), clock);
  // Reading stops at the gap after key 1, so "d" under key 3 is not taken.
  EXPECT_EQ(f.settings.search_text.Entries(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.settings.search_text.DropDown().back(), "[Einträge löschen]");
  EXPECT_EQ(f.frame.State().active_tab, 0);  // "Ribbon=7"
  // An id that no node has falls back to the first node, "Alle".
  EXPECT_EQ(f.frame.WatcherTree().Selected(), 0);
  EXPECT_TRUE(f.frame.WatcherTree().Nodes()[0].expanded);
  EXPECT_TRUE(f.frame.Action(ActionId::ActFilterWatcherAll).checked);

  f.settings.search_text.SetEntries({"x", "y", "z"});
  WriteIniFile(path, f.Targets(), "8.40");
  const std::string text = testkit::ReadFile(path);
  // A match at position 0 shows that the foreign section, its comment line included, is still at
  // the start of the file unchanged.
  EXPECT_EQ(text.rfind(foreign, 0), 0u) << text;
  EXPECT_NE(text.find("[CbxSearchText]\n0=x\n1=y\n2=z\n"), std::string::npos) << text;
  // The entry for clearing the list belongs to the drop-down only and must not be saved as a
  // search text.
  EXPECT_EQ(text.find("Einträge"), std::string::npos);
  EXPECT_EQ(text.find("CbxSeller="), std::string::npos);  // read, never written
  // No category download ran: the stored time stays as it was.
  EXPECT_NE(text.find("CategoryUpdateTime=01.02.2020\n"), std::string::npos) << text;
}

TEST(SettingsStore, OutOfRangeAndUnparsableValuesGiveSafeValues) {
  testkit::TempDir dir;
  testkit::FakeClock clock;
  const std::string path = dir.file("h.ini");
  testkit::WriteFile(path,
                     "[FrmMain]\nWidth=800\nHeight=600\nPCTop=99999\nTreeResults_Width=-5\n"
                     "ActFilterWatcherActive=1\nActFilterWatcherExpired=1\n"
                     "ActFilterWatcherActiveAndNotRefreshed=1\nDatLastUpdateCheck=kaputt\n"
                     "[FrmInfo]\nSpinFontSize=99\nRadTouchMode=3\nRadRibbonMode=x\n"
                     "RadBackupDaily=1\nRadBackupAlways=1\nRadBackupStart=0\nRadBackupEnd=0\n");
  Fixture f;
  ReadIniFile(path, f.Targets(), clock);
  // The height of 600 limits the page to 600 - 1.
  EXPECT_EQ(f.settings.layout.pc_top, 599);
  EXPECT_EQ(f.settings.layout.tree_results_width, 0);
  // The order is that of the store's loop, not of the file: the file names Expired second, yet it
  // is applied last and replaces the other two.
  EXPECT_TRUE(f.frame.Action(ActionId::ActFilterWatcherExpired).checked);  // last "1" wins
  EXPECT_FALSE(f.frame.Action(ActionId::ActFilterWatcherActive).checked);
  // The text is no date, so the default applies, which is the clock's current time.
  EXPECT_DOUBLE_EQ(f.settings.FDatLastUpdateCheck, clock.NowLocal());
  EXPECT_EQ(f.options.SpinFontSize, 20);
  EXPECT_EQ(f.options.RadTouchMode, 0);
  EXPECT_EQ(f.options.RadRibbonMode, 0);
  // Both frequency flags are on in the file, and Always takes precedence over Daily.
  EXPECT_EQ(f.options.Frequency, BackupFrequency::Always);
  EXPECT_FALSE(f.options.RadBackupStart);
  EXPECT_FALSE(f.options.RadBackupEnd);
}

}  // namespace
}  // namespace hammerlook
