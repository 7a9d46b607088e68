// TDMDB's start and end: the tables a first start creates, a second start
// that creates nothing, the standing datasets, the category cache, and the
// new-row defaults and handlers of the queries and in-memory tables.
#include "app/data/dm_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "app/data/data_test_fixture.h"
#include "engine/core/cache_budget.h"
#include "engine/core/get_engine.h"
#include "platform/ui/grid_filter.h"
#include "platform/ui/locale.h"
#include "testkit/allocation_watch.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

namespace fs = std::filesystem;

struct ExpectedTable {
  const char* table;
  int version;
  bool blobs;
};

constexpr ExpectedTable kTables[] = {
    {"Descr", 1, true},     {"TemplatesCat", 1, false},  {"Templates", 4, false},       {"WatcherCat", 1, false},
    {"Watcher", 6, false},  {"DescrArchive", 1, true},   {"WatcherArchive", 5, false},
};

using OpenDatabaseTest = DataModuleTest;

TEST_F(OpenDatabaseTest, AFirstStartCreatesTheSevenTablesAtTheirVersions) {
  Open();
  nimbra::TNIMBRATable table;
  table.SetDatabaseName("Hammerlook");
  for (const ExpectedTable& t : kTables) {
    SCOPED_TRACE(t.table);
    table.SetTableName(t.table);
    EXPECT_TRUE(table.Exists());
    EXPECT_EQ(table.UserMajorVersion(), t.version);
    const std::string base = folder_ + t.table;
    EXPECT_TRUE(fs::exists(base + ".dat"));
    EXPECT_TRUE(fs::exists(base + ".idx"));
    EXPECT_EQ(fs::exists(base + ".blb"), t.blobs);
  }
  EXPECT_TRUE(db->QryWatcherCat.Active());
  EXPECT_TRUE(db->QryTemplatesCat.Active());
  EXPECT_TRUE(db->QryResults.Active());
  EXPECT_TRUE(db->QryDescrResults.Active());
  EXPECT_TRUE(db->QryCategories.Active());
  EXPECT_FALSE(db->QryTemplates.Active());
  EXPECT_FALSE(db->QryWatcher.Active());
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(OpenDatabaseTest, ASecondStartCreatesNothing) {
  Open();
  Close();
  // The table files, headers and stamps included (the lock file changes
  // with every open).
  auto tables = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename() != "nimbra.lck") files[entry.path().filename()] = testkit::ReadFile(entry.path());
    }
    return files;
  };
  const auto before = tables();
  Open();
  Close();
  const auto after = tables();
  EXPECT_EQ(after.size(), 16u);
  EXPECT_TRUE(after == before) << "a second start changes no table file";
}

// The engine's own defaults hold 32 KB of records per table; the data
// module's tables must get the programs' budget, also after the component
// layer has passed its settings to the engine at its start.
TEST_F(OpenDatabaseTest, TheTablesGetTheProgramsCacheBudget) {
  Open();
  const nimbra::TDataEngine& engine = nimbra::GetEngine();
  EXPECT_EQ(engine.MaxDataBufferSize(), nimbra::kProgramCacheBudget.DataSize);
  EXPECT_EQ(engine.MaxDataBufferCount(), nimbra::kProgramCacheBudget.DataCount);
  EXPECT_EQ(engine.MaxIndexBufferSize(), nimbra::kProgramCacheBudget.IndexSize);
}

bool IsGuidText(const std::string& id) {
  static const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  return std::regex_match(id, guid);
}

class DataModuleHandlersTest : public DataModuleTest {
 protected:
  DataModuleHandlersTest() { Open(); }
};

TEST_F(DataModuleHandlersTest, NewRowsGetTheirIdAndDefaults) {
  db->QryDescr.ParamByName("WatcherId").SetAsString("{W}");
  db->QryWatcherFindByItemId.ParamByName("ItemId").SetAsString("1");
  const struct {
    const char* name;
    plat::TDataSet* dataset;
    std::vector<std::pair<std::string, std::string>> defaults;
  } cases[] = {
      {"QryTemplates", &db->QryTemplates, {{"TemplatesCatId", "-1"}}},
      {"QryTemplatesCat", &db->QryTemplatesCat, {}},
      {"QryWatcher", &db->QryWatcher, {{"WatcherCatId", "-1"}, {"Plattform", "EBAY-DE"}}},
      {"QryWatcherFindByItemId", &db->QryWatcherFindByItemId, {{"WatcherCatId", "-1"}, {"Plattform", "EBAY-DE"}}},
      {"QryWatcherCat", &db->QryWatcherCat, {}},
      {"QryDescr", &db->QryDescr, {}},
      {"QryResults", &db->QryResults, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.dataset->Active()) c.dataset->Open();
    c.dataset->Insert();
    const std::string id = c.dataset->FieldByName("Id").AsString();
    EXPECT_TRUE(IsGuidText(id)) << id;
    for (const auto& [field, value] : c.defaults) EXPECT_EQ(c.dataset->FieldByName(field).AsString(), value) << field;
    c.dataset->Cancel();
  }
  db->QryResults.Insert();
  const std::string first = db->QryResults.FieldByName("Id").AsString();
  db->QryResults.Cancel();
  db->QryResults.Insert();
  EXPECT_NE(db->QryResults.FieldByName("Id").AsString(), first);
  db->QryResults.Cancel();
  for (plat::TMemDataSet* table : {&db->QryDescrResults, &db->QryCategories}) {
    table->Insert();
    EXPECT_TRUE(table->Fields().FieldByNumber(1).IsNull()) << "no defaults";
    table->Cancel();
  }
}

TEST_F(DataModuleHandlersTest, DeletingAWatchedArticleDeletesItsDescriptionsOnly) {
  Exec("INSERT INTO Watcher (Id, ItemId) VALUES ('{A}', '1');"
       "INSERT INTO Watcher (Id, ItemId) VALUES ('{B}', '2');"
       "INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('{D1}', '{A}', 'eins');"
       "INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('{D2}', '{A}', 'zwei');"
       "INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('{D3}', '{B}', 'drei')");
  db->QryWatcher.Open();
  ASSERT_TRUE(db->QryWatcher.Locate("Id", plat::Variant("{A}"), {}));
  db->QryWatcher.Delete();
  EXPECT_EQ(db->QryWatcher.RecordCount(), 1);
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Descr", "N"), "1");
  EXPECT_EQ(Select("SELECT * FROM Descr", "Id"), "{D3}");
}

TEST_F(DataModuleHandlersTest, TheCountdownFollowsTheClock) {
  clock_.SetNowLocal(46000.25);
  db->QryResults.AppendRecord({});
  db->QryResults.Edit();
  db->QryResults.FieldByName("EndTime").SetAsDateTime(46001.5);
  db->QryResults.Post();
  EXPECT_DOUBLE_EQ(db->QryResults.FieldByName("CalcCountDown").AsDateTime(), 5001.25);
  Exec("INSERT INTO Watcher (Id) VALUES ('{A}')");
  db->QryWatcher.Open();
  EXPECT_TRUE(db->QryWatcher.FieldByName("CalcCountDown").IsNull()) << "no end time";
  db->QryWatcher.Edit();
  db->QryWatcher.FieldByName("EndTime").SetAsDateTime(46000.75);
  db->QryWatcher.Post();
  clock_.Advance(6 * 3600 * 1000);
  db->QryWatcher.Refresh();
  EXPECT_DOUBLE_EQ(db->QryWatcher.FieldByName("CalcCountDown").AsDateTime(), 5000.25);
}

TEST_F(DataModuleHandlersTest, TheFolderNameIsFoundWithoutMovingTheFolderQuery) {
  Exec("INSERT INTO WatcherCat (Id, Txt) VALUES ('{K1}', 'Autos');"
       "INSERT INTO WatcherCat (Id, Txt) VALUES ('{K2}', 'Bücher');"
       "INSERT INTO Watcher (Id, WatcherCatId) VALUES ('{A}', '{K2}');"
       "INSERT INTO Watcher (Id, WatcherCatId) VALUES ('{B}', '{k1}');"
       "INSERT INTO Watcher (Id) VALUES ('{C}');"
       "INSERT INTO Templates (Id, WatcherCatId) VALUES ('{T}', '{K2}')");
  db->QryWatcherCat.Close();
  db->QryWatcherCat.Open();
  db->QryWatcher.SetSQL("SELECT * FROM Watcher ORDER BY Id");
  db->QryWatcher.Open();
  db->QryTemplates.Open();
  ASSERT_EQ(db->QryWatcherCat.FieldByName("Txt").AsString(), "Autos");
  plat::TField& text = db->QryWatcher.FieldByName("CalcWatcherCatTxt");
  EXPECT_EQ(text.DisplayText(), "Bücher");
  EXPECT_EQ(db->QryWatcherCat.FieldByName("Txt").AsString(), "Autos") << "the folder query stays where it was";
  db->QryWatcher.Next();
  EXPECT_EQ(text.DisplayText(), "Autos") << "the current folder matches without regard to case";
  db->QryWatcher.Next();
  EXPECT_EQ(text.DisplayText(), "");
  EXPECT_EQ(db->QryTemplates.FieldByName("CalcWatcherCatTxt").DisplayText(), "Bücher");
  EXPECT_EQ(db->QryWatcherCat.FieldByName("Txt").AsString(), "Autos");
}

// The names are read once and read again after the folder query posted or
// deleted a folder, or after the watch list was opened again (a change
// made elsewhere shows at the next fill).
TEST_F(DataModuleHandlersTest, TheFolderNamesFollowEveryChangeOfTheFolders) {
  Exec("INSERT INTO WatcherCat (Id, Txt) VALUES ('{K1}', 'Autos');"
       "INSERT INTO WatcherCat (Id, Txt) VALUES ('{K2}', 'Bücher');"
       "INSERT INTO Watcher (Id, WatcherCatId) VALUES ('{A}', '{K2}')");
  db->QryWatcherCat.Close();
  db->QryWatcherCat.Open();
  db->QryWatcher.Open();
  const plat::TField& text = db->QryWatcher.FieldByName("CalcWatcherCatTxt");
  EXPECT_EQ(text.DisplayText(), "Bücher");
  ASSERT_TRUE(db->QryWatcherCat.Locate("Id", plat::Variant(std::string("{K2}")), {}));
  db->QryWatcherCat.Edit();
  db->QryWatcherCat.FieldByName("Txt").SetAsString("Romane");
  db->QryWatcherCat.Post();
  EXPECT_EQ(text.DisplayText(), "Romane") << "posted through the folder query";
  Exec("UPDATE WatcherCat SET Txt = 'Krimis' WHERE Id = '{K2}'");
  db->QryWatcher.Close();
  db->QryWatcher.Open();
  EXPECT_EQ(text.DisplayText(), "Krimis") << "changed elsewhere, shown at the next open";
  ASSERT_TRUE(db->QryWatcherCat.Locate("Id", plat::Variant(std::string("{K2}")), {}));
  db->QryWatcherCat.Delete();
  EXPECT_EQ(text.DisplayText(), "") << "deleted through the folder query";
}

TEST_F(DataModuleHandlersTest, LabelsAndFormatsShowAsTheGridShowsThem) {
  const plat::GermanLocale locale;
  db->QryWatcher.Open();
  EXPECT_EQ(db->QryWatcher.FieldByName("BuyItNowPrice").DisplayLabel(), "Sofort & Neu");
  EXPECT_EQ(db->QryResults.FieldByName("BuyItNowPrice").DisplayLabel(), "Sofort kaufen");
  auto shown = [&](plat::TDataSet& ds, const char* field, double value) {
    return plat::FormatNumber(value, ds.FieldByName(field).DisplayFormat(), locale);
  };
  EXPECT_EQ(shown(db->QryWatcher, "CurrentPrice", 0), "0,00");
  EXPECT_EQ(shown(db->QryWatcher, "PositiveFeedback", 99.5), "99,5 %");
  EXPECT_EQ(shown(db->QryResults, "PositiveFeedback", 100), "100 %");
  EXPECT_EQ(shown(db->QryResults, "BidCount", 0), "");
  EXPECT_FALSE(db->QryWatcher.FieldByName("TopRatedSeller").Visible());
  EXPECT_TRUE(db->QryWatcher.FieldByName("CalcCountDown").Calculated());
  EXPECT_EQ(db->QryWatcher.FieldByName("CalcCountDown").Alignment(), plat::TAlignment::taRightJustify);
  EXPECT_EQ(db->QryResults.FieldByName("BidCount").Alignment(), plat::TAlignment::taLeftJustify);
  EXPECT_TRUE(db->QryWatcher.FieldByName("Id").Required());
  EXPECT_FALSE(db->QryWatcherCat.FieldByName("Id").Required());
  EXPECT_TRUE(db->QryTemplatesCat.FieldByName("Id").Required());
  db->QryTemplates.Open();
  EXPECT_EQ(db->QryTemplates.FieldByName("MinFeedbackScore").DisplayLabel(), "Bewertungsp. mind.");
}

TEST_F(DataModuleHandlersTest, TitlesCrossTheTextBoundary) {
  db->QryWatcher.Open();
  const struct {
    const char* id;
    std::string title;
    std::string read_back;
  } cases[] = {
      {"{A}", "Käfer € 5", "Käfer € 5"},
      {"{B}", "Ω-Uhr", "?-Uhr"},
      {"{C}", std::string(120, 'x'), std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    db->QryWatcher.Insert();
    db->QryWatcher.FieldByName("Id").SetAsString(c.id);
    db->QryWatcher.FieldByName("Title").SetAsString(c.title);
    db->QryWatcher.Post();
  }
  for (const auto& c : cases) {
    ASSERT_TRUE(db->QryWatcher.Locate("Id", plat::Variant(c.id), {}));
    EXPECT_EQ(db->QryWatcher.FieldByName("Title").AsString(), c.read_back);
  }
  Close();
  const std::string bytes = testkit::ReadFile(folder_ + "Watcher.dat");
  EXPECT_NE(bytes.find("K\xE4" "fer \x80 5"), std::string::npos) << "cp1252 bytes in the file";
}

class CategoryCacheTest : public DataModuleTest {
 protected:
  void AddCategory(const char* id, const char* parent, const char* name, int level) {
    db->QryCategories.AppendRecord({plat::Variant(id), plat::Variant(parent), plat::Variant(name),
                                    plat::Variant(false), plat::Variant(static_cast<int16_t>(level))});
  }
  std::string cache() const { return folder_ + "Categories.bin"; }
};

TEST_F(CategoryCacheTest, TheCacheIsSavedOnlyAfterADownloadAndLoadedAtTheNextStart) {
  Open();
  AddCategory("1", "1", "Antiquitäten", 1);
  Close();
  EXPECT_FALSE(fs::exists(cache())) << "not downloaded in this run";
  Open();
  categories_.CategoriesRefreshed = true;
  Close();
  EXPECT_FALSE(fs::exists(cache())) << "an empty table is not saved";
  Open();
  AddCategory("1", "1", "Antiquitäten", 1);
  AddCategory("2", "1", "Möbel", 2);
  Close();
  ASSERT_TRUE(fs::exists(cache()));
  categories_.CategoriesRefreshed = false;
  Open();
  EXPECT_EQ(db->QryCategories.RecordCount(), 2);
  EXPECT_EQ(db->GetCategoryPath("2"), "Antiquitäten/Möbel");
}

TEST_F(CategoryCacheTest, ADamagedCacheCountsAsMissingAndStays) {
  // Real files of the cache's format to damage: no rows, one row, and the
  // picture table's (other fields).
  Open();
  const std::string empty_file = folder_ + "empty.bin", one_row_file = folder_ + "one.bin", other = folder_ + "other.bin";
  db->QryCategories.SaveToFile(empty_file);
  AddCategory("1", "1", "Antiquitäten", 1);
  db->QryCategories.SaveToFile(one_row_file);
  db->QryPictures.Open();
  db->QryPictures.SaveToFile(other);
  Close();
  std::string gigantic = testkit::ReadFile(empty_file);
  gigantic.replace(gigantic.size() - 4, 4, std::string("\xFF\xFF\xFF\x7F", 4));  // 2^31 - 1 rows
  const std::string one_row = testkit::ReadFile(one_row_file);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "kein Kategoriecache"},
      {"noise", std::string(64, '\xFF')},
      {"truncated", one_row.substr(0, one_row.size() - 3)},
      {"gigantic row count", gigantic},
      {"other fields", testkit::ReadFile(other)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::WriteFile(cache(), c.bytes);
    const size_t largest = testkit::LargestAllocationDuring([&] { Open(); });
    EXPECT_LT(largest, 64u << 20) << "no allocation from the stated counts";
    EXPECT_EQ(db->QryCategories.RecordCount(), 0);
    Close();
    EXPECT_EQ(testkit::ReadFile(cache()), c.bytes);
  }
  testkit::WriteFile(cache(), one_row);
  Open();
  EXPECT_EQ(db->QryCategories.RecordCount(), 1) << "the undamaged file loads";
}

}  // namespace
}  // namespace hammerlook
