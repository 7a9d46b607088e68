// The watch application's path through the table and query components:
// its seven creation scripts (the application's own SQL files in
// app/data/scripts) run through ExecSQL into an empty folder,
// its statement forms with ParamByName, a row a live query's WHERE
// excludes, and the upgrade's rename, re-create and copy through a live
// SELECT * with field Assign.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "platform/rtl/datetime.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// What one creation script must produce. Table is also the script's file name without ".sql".
struct Script {
  const char* Table;
  uint16_t MajorVersion;
  std::vector<std::string> Indexes;  // secondary indexes
};

// The index names stand in the order GetIndexNames must report them, because the test compares
// whole vectors. An empty list means that the table has no secondary index.
const Script kScripts[] = {
    {"Descr", 1, {"WatcherId"}},           {"TemplatesCat", 1, {"ParentId", "Txt"}},
    {"Templates", 4, {"SearchCatId", "Query"}}, {"WatcherCat", 1, {"ParentId", "Txt"}},
    {"Watcher", 6, {"WatcherCatId", "ItemId"}}, {"DescrArchive", 1, {}},
    {"WatcherArchive", 5, {}},
};

std::string ScriptText(const std::string& Table) {
  return testkit::ReadFile(testkit::BuildPath("HAMMERLOOK_SCRIPTS") + "/" + Table + ".sql");
}

class HammerlookSchemaTest : public testkit::ComponentTest {
 protected:
  // The base class is constructed first, so dir_ is ready here. The queries and tables below reach
  // this database through the name "Hammerlook", so their DatabaseName must match it.
  HammerlookSchemaTest() {
    database_.SetDatabaseName("Hammerlook");
    database_.SetDirectory(dir_.path());
    database_.Open();
  }
  // Only prepares the query; the caller sets parameters and then calls ExecSQL or Open. A
  // temporary such as Query(...)->ExecSQL() lives until the end of its statement, which is long
  // enough for the call.
  std::unique_ptr<TNIMBRAQuery> Query(const std::string& SQL) {
    auto q = std::make_unique<TNIMBRAQuery>();
    q->SetDatabaseName("Hammerlook");
    q->SetSQL(SQL);
    return q;
  }
  // The table is returned closed, so Exists, RenameTable and the version can be used without
  // opening it.
  std::unique_ptr<TNIMBRATable> Table(const std::string& Name) {
    auto t = std::make_unique<TNIMBRATable>();
    t->SetDatabaseName("Hammerlook");
    t->SetTableName(Name);
    return t;
  }
  void CreateAll() {
    for (const Script& s : kScripts) Query(ScriptText(s.Table))->ExecSQL();
  }
  // ItemId is derived from Id, so "{A}" is stored with "I{A}", the value the DELETE test looks
  // for. Columns not named in the INSERT, such as Title, are expected to stay null.
  void AddWatcher(const std::string& Id, const std::string& CatId, plat::TDateTime EndTime) {
    auto q = Query("INSERT INTO Watcher (Id, WatcherCatId, ItemId, EndTime) VALUES (:Id, :Cat, :Item, :EndTime)");
    q->ParamByName("Id").SetAsString(Id);
    q->ParamByName("Cat").SetAsString(CatId);
    q->ParamByName("Item").SetAsString("I" + Id);
    q->ParamByName("EndTime").SetAsDateTime(EndTime);
    q->ExecSQL();
  }
  // Returns the ids in the query's own row order, so a test can check ORDER BY with it. Parameters
  // must be set before the call, because it opens the query, and it closes the query again.
  std::vector<std::string> Ids(TNIMBRAQuery& q) {
    std::vector<std::string> ids;
    q.Open();
    for (; !q.Eof(); q.Next()) ids.push_back(q.FieldByName("Id").AsString());
    q.Close();
    return ids;
  }

  // Members of this class are destroyed before those of the base, so the database component goes
  // before the folder it works in.
  TNIMBRADatabase database_;
};

TEST_F(HammerlookSchemaTest, TheCreationScriptsMakeEveryTableWithItsVersionAndIndexes) {
  CreateAll();
  for (const Script& s : kScripts) {
    SCOPED_TRACE(s.Table);
    auto t = Table(s.Table);
    EXPECT_TRUE(t->Exists());
    EXPECT_EQ(t->UserMajorVersion(), s.MajorVersion);
    plat::TStringList names;
    t->GetIndexNames(names);
    std::vector<std::string> got;
    // Entry 0 is left out because Script lists secondary indexes only. For DescrArchive nothing
    // may remain after it.
    for (int i = 1; i < names.Count(); ++i) got.push_back(names.Strings(i));
    EXPECT_EQ(got, s.Indexes);
  }
}

TEST_F(HammerlookSchemaTest, TheStatementFormsGiveTheExpectedRows) {
  CreateAll();
  // A TDateTime counts days, with the time as the fraction, so .5 is noon. The end times become
  // 46001.5 for {A}, 45999.5 for {B} and 46002.5 for {C}.
  const plat::TDateTime now = 46000.5;
  AddWatcher("{A}", "K1", now + 1);
  AddWatcher("{B}", "K1", now - 1);
  AddWatcher("{C}", "-1", now + 2);
  auto by_folder = Query("SELECT * FROM Watcher WHERE WatcherCatId=:WatcherCatId ORDER BY EndTime");
  by_folder->ParamByName("WatcherCatId").SetAsString("K1");
  EXPECT_EQ(Ids(*by_folder), (std::vector<std::string>{"{B}", "{A}"}));
  // {B} drops out because 45999.5 is not later than 46000.5. {A} passes through 'K1' and {C}
  // through '-1'; no row has a null folder yet, so the IS NULL branch adds nothing.
  auto running = Query(
      "SELECT * FROM Watcher WHERE (EndTime > :EndTime) AND (WatcherCatId IS NULL OR WatcherCatId IN ('-1', 'K1')) "
      "ORDER BY EndTime");
  running->ParamByName("EndTime").SetAsDateTime(now);
  EXPECT_EQ(Ids(*running), (std::vector<std::string>{"{A}", "{C}"}));
  auto one = Query("SELECT Id FROM Watcher WHERE Id=:Id");
  one->ParamByName("Id").SetAsString("{C}");
  EXPECT_EQ(Ids(*one), std::vector<std::string>{"{C}"});
  auto unfile = Query("UPDATE Watcher SET WatcherCatId=NULL WHERE WatcherCatId=:WatcherCatId");
  unfile->ParamByName("WatcherCatId").SetAsString("K1");
  unfile->ExecSQL();
  // {A} and {B} are in K1, while {C} keeps "-1". After {A} is deleted by its ItemId, {B} is
  // therefore the only row left with a null folder.
  EXPECT_EQ(unfile->RowsAffected(), 2);
  auto gone = Query("DELETE FROM Watcher WHERE ItemId=:ItemId");
  gone->ParamByName("ItemId").SetAsString("I{A}");
  gone->ExecSQL();
  EXPECT_EQ(Ids(*Query("SELECT * FROM Watcher WHERE WatcherCatId IS NULL")), std::vector<std::string>{"{B}"});
}

TEST_F(HammerlookSchemaTest, ALiveQueryStoresARowItsWhereExcludes) {
  CreateAll();
  auto live = Query("SELECT * FROM Watcher WHERE WatcherCatId='K1'");
  // The live request is made before Open, so that the result set can be edited through Insert and
  // Post.
  live->SetRequestLive(true);
  live->Open();
  live->Insert();
  live->FieldByName("Id").SetAsString("{X}");
  live->FieldByName("WatcherCatId").SetAsString("K2");
  live->Post();
  live->Close();
  // The new row has folder K2 and fails the live query's own condition. A separate query without
  // WHERE is needed to see that it was stored.
  EXPECT_EQ(Ids(*Query("SELECT * FROM Watcher")), std::vector<std::string>{"{X}"});
}

TEST_F(HammerlookSchemaTest, RenameRecreateAndCopyKeepEveryValueAndNull) {
  CreateAll();
  AddWatcher("{A}", "K1", 46000.25);
  AddWatcher("{B}", "", 46001.75);
  // AddWatcher binds a string in every case. This UPDATE makes the folder a real null, so the copy
  // can be tested for keeping it.
  Query("UPDATE Watcher SET WatcherCatId=NULL WHERE Id='{B}'")->ExecSQL();
  auto old = Table("Watcher");
  // The rename must come first: it frees the name "Watcher" for the script that creates the table
  // again. The same component then supplies the old rows, without its name being set again.
  old->RenameTable("Watcher_old");
  Query(ScriptText("Watcher"))->ExecSQL();
  old->Open();
  auto target = Query("SELECT * FROM Watcher");
  target->SetRequestLive(true);
  target->Open();
  for (old->First(); !old->Eof(); old->Next()) {
    target->Insert();
    // Fields are matched by name and not by position, and a field the new table does not have is
    // skipped. An upgrade may thus drop or reorder columns.
    for (plat::TField* f : old->Fields())
      if (plat::TField* to = target->FindField(f->FieldName())) to->Assign(*f);
    target->Post();
  }
  target->Close();
  old->Close();
  // Sorting by Id puts {A} first and {B} second, which the checks on the two rows below rely on.
  auto copy = Query("SELECT * FROM Watcher ORDER BY Id");
  copy->Open();
  ASSERT_EQ(copy->RecordCount(), 2);
  EXPECT_EQ(copy->FieldByName("WatcherCatId").AsString(), "K1");
  EXPECT_DOUBLE_EQ(copy->FieldByName("EndTime").AsDateTime(), 46000.25);
  copy->Next();
  EXPECT_TRUE(copy->FieldByName("WatcherCatId").IsNull());
  EXPECT_TRUE(copy->FieldByName("Title").IsNull());
  // The version comes from running the script again, not from the copied rows.
  EXPECT_EQ(Table("Watcher")->UserMajorVersion(), 6);
}

}  // namespace
}  // namespace nimbra
