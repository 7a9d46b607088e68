// The data module's lookups: folder existence, the article search that stays
// open, the category path and box, the folder trees, the results filter and
// clearing the results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/data_test_fixture.h"
#include "app/data/folder_tree_fill.h"

namespace hammerlook {
namespace {

using Lines = std::vector<std::string>;

class LookupsTest : public DataModuleTest {
 protected:
  LookupsTest() { Open(); }
  void AddCategory(const char* id, const char* parent, const char* name, int level) {
    db->QryCategories.AppendRecord({plat::Variant(id), parent ? plat::Variant(parent) : plat::Variant::Null(),
                                    plat::Variant(name), plat::Variant(false),
                                    plat::Variant(static_cast<int16_t>(level))});
  }
  void AddResult(const char* item_id, const char* template_id) {
    db->QryResults.Insert();
    db->QryResults.FieldByName("ItemId").SetAsString(item_id);
    if (template_id) db->QryResults.FieldByName("TemplateId").SetAsString(template_id);
    db->QryResults.Post();
  }
  Lines ShownResults() {
    Lines items;
    for (db->QryResults.First(); !db->QryResults.Eof(); db->QryResults.Next()) {
      items.push_back(db->QryResults.FieldByName("ItemId").AsString());
    }
    return items;
  }
};

// "level:Txt" per node.
Lines TreeLines(const FolderTreeModel& tree) {
  Lines lines;
  for (const auto& node : tree.Nodes()) lines.push_back(std::to_string(node.level) + ":" + node.item.Txt);
  return lines;
}

TEST_F(LookupsTest, AFolderExistsByItsExactId) {
  Exec("INSERT INTO WatcherCat (Id, Txt) VALUES ('{K1}', 'Autos')");
  EXPECT_TRUE(db->ExistsWatcherCatId("{K1}"));
  EXPECT_FALSE(db->ExistsWatcherCatId("{K2}"));
  EXPECT_FALSE(db->QryWatcherCatExistsWatcherCatId.Active());
}

TEST_F(LookupsTest, TheArticleSearchStaysOpenAndEditableOnTheRow) {
  Exec("INSERT INTO Watcher (Id, ItemId) VALUES ('{A}', '111');"
       "INSERT INTO Watcher (Id, ItemId) VALUES ('{B}', '222')");
  EXPECT_FALSE(db->ItemIdExistsInWatcher("333"));
  ASSERT_TRUE(db->ItemIdExistsInWatcher("222"));
  nimbra::TNIMBRAQuery& found = db->QryWatcherFindByItemId;
  EXPECT_TRUE(found.Active());
  EXPECT_EQ(found.FieldByName("Id").AsString(), "{B}");
  found.Edit();
  found.FieldByName("Bemerk").SetAsString("Notiz");
  found.Post();
  EXPECT_EQ(Select("SELECT * FROM Watcher WHERE Id='{B}'", "Bemerk"), "Notiz");
}

TEST_F(LookupsTest, TheCategoryPathEndsAtTheTopOrAtAMissingOrRepeatedParent) {
  AddCategory("1", "1", "A", 1);
  AddCategory("2", "1", "B", 2);
  AddCategory("3", "9", "Waise", 2);
  AddCategory("4", "5", "X", 2);
  AddCategory("5", "4", "Y", 2);
  AddCategory("6", nullptr, "Ohne", 1);
  EXPECT_EQ(db->GetCategoryPath("1"), "A");
  EXPECT_EQ(db->GetCategoryPath("2"), "A/B");
  EXPECT_EQ(db->GetCategoryPath("3"), "Waise");
  EXPECT_EQ(db->GetCategoryPath("4"), "Y/X");
  EXPECT_EQ(db->GetCategoryPath("6"), "Ohne");
  EXPECT_EQ(db->GetCategoryPath("99"), "");
}

TEST_F(LookupsTest, TheCategoryBoxListsTheTopLevelInGermanOrder) {
  AddCategory("20081", "20081", "Antiquitäten", 1);
  AddCategory("550", "550", "Kunst", 1);
  AddCategory("11", "11", "Ärztebedarf", 1);
  AddCategory("12", "12", "autos", 1);
  AddCategory("13", "13", "Zubehör", 1);
  AddCategory("x7", "x7", "Falsch", 1);
  AddCategory("99999999999", "99999999999", "Zu groß", 1);
  AddCategory("21", "550", "Gemälde", 2);
  std::vector<CategoryChoice> box;
  db->FillCbxCategories(box);
  EXPECT_EQ(box, (std::vector<CategoryChoice>{{"Alle", 0},
                                              {"Antiquitäten", 20081},
                                              {"Ärztebedarf", 11},
                                              {"autos", 12},
                                              {"Kunst", 550},
                                              {"Zubehör", 13}}));
}

TEST_F(LookupsTest, TheFolderTreesNestByParentWithoutRegardToCase) {
  Exec("INSERT INTO WatcherCat (Id, Txt) VALUES ('{A}', 'Autos');"
       "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('{B}', 'Bücher', '{a}');"
       "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('{C}', 'Comics', '{B}');"
       "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('{D}', 'Waise', '{Z}');"
       "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('{e}', 'Echo', '{E}');"
       "INSERT INTO TemplatesCat (Id, Txt) VALUES ('{T}', 'Vorlagen')");
  db->QryWatcherCat.Close();
  db->QryWatcherCat.Open();
  db->QryTemplatesCat.Close();
  db->QryTemplatesCat.Open();
  FolderTreeModel watcher, templates;
  db->FillTreeWatcherCat(watcher);
  db->FillTreeTemplatesCat(templates);
  EXPECT_EQ(TreeLines(watcher), (Lines{"0:Alle", "1:Autos", "2:Bücher", "3:Comics", "0:Ohne Kategorie"}));
  EXPECT_EQ(watcher.Nodes().front().item, (TFolderItem{"", "-1", "Alle"}));
  EXPECT_EQ(watcher.Nodes().back().item.ID, "-1");
  EXPECT_EQ(watcher.Nodes()[1].item, (TFolderItem{"{A}", "", "Autos"})) << "a NULL parent reads empty";
  EXPECT_EQ(TreeLines(templates), (Lines{"0:Alle", "1:Vorlagen", "0:Ohne Kategorie"}));
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM WatcherCat", "N"), "5") << "filling never deletes";
}

TEST(FolderTreeFillTest, CaseTwinsArePlacedOnce) {
  const std::vector<TFolderItem> folders = {
      {"{x}", "", "Eins"}, {"{X}", "{x}", "Zwilling"}, {"{y}", "{Y}", "Selbst"}};
  FolderTreeModel tree;
  FillFolderTree(folders, tree);
  EXPECT_EQ(TreeLines(tree), (Lines{"0:Alle", "1:Eins", "2:Zwilling", "0:Ohne Kategorie"}));
}

TEST_F(LookupsTest, TheResultsFilterLetsThroughOneTemplate) {
  AddResult("1", nullptr);
  AddResult("2", "{t1}");
  AddResult("3", "{T1}");
  AddResult("4", "{T2}");
  db->QryResults.SetFiltered(true);
  db->SetFilterResultByTemplateId("");
  db->QryResults.First();
  EXPECT_EQ(ShownResults(), Lines{"1"});
  db->SetFilterResultByTemplateId("{T1}");
  db->QryResults.Refresh();
  EXPECT_EQ(ShownResults(), (Lines{"2", "3"}));
  db->SetFilterResultByTemplateId("{T1} ");
  db->QryResults.Refresh();
  EXPECT_EQ(ShownResults(), Lines{});
  db->QryResults.SetFiltered(false);
  EXPECT_EQ(ShownResults(), (Lines{"1", "2", "3", "4"}));
}

TEST_F(LookupsTest, ClearingTheResultsEmptiesBothTables) {
  AddResult("1", nullptr);
  AddResult("2", nullptr);
  db->QryDescrResults.AppendRecord({plat::Variant("{R}"), plat::Variant("<p>")});
  db->ClearResults();
  EXPECT_EQ(db->QryResults.RecordCount(), 0);
  EXPECT_EQ(db->QryDescrResults.RecordCount(), 0);
  EXPECT_FALSE(db->QryResults.ControlsDisabled());
}

}  // namespace
}  // namespace hammerlook
