// The table component: names and the database it holds, index selection,
// creation from definitions, header properties, locks and the maintenance
// operations with their events, on closed and open tables.
#include "engine/components/nimbra_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "platform/data/data_link.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/fixture_table.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

class TableTest : public testkit::ComponentTest {
 protected:
  // With connections kept, a database would stay in the session after its last table let go. The
  // tests that compare DatabaseCount before and after rely on it being released at once.
  TableTest() { DefaultSession().SetKeepConnections(false); }

  // A closed table component on the test's folder.
  std::unique_ptr<TNIMBRATable> Table(const std::string& Name = "Artikel") {
    auto table = std::make_unique<TNIMBRATable>();
    table->SetDatabaseName(dir_.path());
    table->SetTableName(Name);
    return table;
  }
  void CreateArticles() {
    testkit::ArticleDatabase articles(dir_.path());
    articles.CreateArticles();
  }
  // Ids rise while names fall: with three rows, Id 1 is "Artikel 3" and Id 3 is "Artikel 1".
  // Sorting by name thus reverses the Id order, which makes the index in use visible. Keep the
  // count below ten, as "Artikel 10" would sort before "Artikel 2".
  static void AddRows(TNIMBRATable& t, int Count) {
    for (int id = 1; id <= Count; ++id) {
      t.Append();
      t.FieldByName("Id").SetAsInteger(id);
      t.FieldByName("Name").SetAsString("Artikel " + std::to_string(Count + 1 - id));
      t.Post();
    }
  }
  // Walks the table in its current order and within its current range, so the result shows both.
  // The cursor is left at the end.
  static std::vector<int> Ids(TNIMBRATable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("Id").AsInteger());
    return ids;
  }
  // The bytes of every file of the folder, by name.
  std::vector<std::pair<std::string, std::string>> Files() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      files.emplace_back(e.path().filename().string(), testkit::ReadFile(e.path().string()));
    // The order of a directory iterator is not specified; sorting makes two snapshots comparable.
    std::sort(files.begin(), files.end());
    return files;
  }
  // A table of two fields with the given index definitions.
  std::unique_ptr<TNIMBRATable> Defined(const std::vector<TNIMBRAIndexDefValues>& Indexes) {
    // The field numbers are left out on purpose: creation numbers them in list order, so "Id"
    // becomes 1 and "Größe" 2. The umlauts and the euro sign exercise the conversion between UTF-8
    // and cp1252.
    auto t = Table("Neu");
    t->TableFieldDefs().Add({.Name = "Id", .DataType = plat::ftInteger, .Required = true});
    t->TableFieldDefs().Add({.Name = "Größe", .DataType = plat::ftString, .Size = 20,
                             .Description = "Maß in €"});
    for (const TNIMBRAIndexDefValues& v : Indexes) t->IndexDefs().Add(v);
    return t;
  }
  size_t DatabaseCount() const { return static_cast<size_t>(DefaultSession().DatabaseCount()); }
};

// ---- Names and the database ---------------------------------------------------------------

TEST_F(TableTest, ExistsOpensAndClosesTheDatabaseOnlyWithAName) {
  CreateArticles();
  // Taken after the articles are made, so the comparison below covers just the calls to Exists.
  const size_t before = DatabaseCount();
  TNIMBRATable unnamed;
  unnamed.SetDatabaseName(dir_.path());
  // Without a table name the answer is false rather than an error.
  EXPECT_FALSE(unnamed.Exists());
  auto named = Table();
  EXPECT_TRUE(named->Exists());
  EXPECT_FALSE(Table("Fehlt")->Exists());
  EXPECT_EQ(DatabaseCount(), before);
  EXPECT_EQ(named->DBFlags(), 0);
  EXPECT_EQ(named->Database(), nullptr);
}

TEST_F(TableTest, ATableNameWithAFolderSplits) {
  struct Case {
    const char* Written;
    const char* Database;
    const char* Table;
  };
  // The last separator splits the name. Backslashes come back as forward slashes, and a bare name
  // leaves the database name empty.
  const Case cases[] = {{"/srv/lager/Artikel", "/srv/lager", "Artikel"},
                        {"C:\\Daten\\Watcher", "C:/Daten", "Watcher"},
                        {"./Kunden", ".", "Kunden"},
                        {"Ohne", "", "Ohne"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Written);
    TNIMBRATable t;
    t.SetTableName(c.Written);
    EXPECT_EQ(t.DatabaseName(), c.Database);
    EXPECT_EQ(t.TableName(), c.Table);
  }
}

TEST_F(TableTest, TheDatabaseNameCannotChangeWhileADatabaseIsHeld) {
  CreateArticles();
  auto t = Table();
  std::string error;
  // The progress event is a moment at which a closed component holds its database, so the handler
  // tries the change there. Only the first message is kept, since the event may fire repeatedly.
  t->OnVerifyProgress = [&](plat::TDataSet&, const std::string&, uint16_t) {
    if (error.empty()) error = testkit::DatabaseErrorText([&] { t->SetDatabaseName("/anders"); });
  };
  t->VerifyTable();
  EXPECT_EQ(error, "Cannot perform this operation on an open database");
  EXPECT_EQ(t->DatabaseName(), dir_.path());
}

TEST_F(TableTest, OpeningWithoutATableNameIsRefused) {
  TNIMBRATable t;
  t.SetDatabaseName(dir_.path());
  // The refusal must also leave nothing held, hence the check of the flags.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { t.Open(); }), "Missing table name");
  EXPECT_EQ(t.DBFlags(), 0);
}

// ---- Creation and definitions --------------------------------------------------------------

TEST_F(TableTest, CreateTablePutsThePrimaryIndexFirstAndKeepsTheTexts) {
  // The primary index is given second on purpose: it has to come back as the first of the two
  // definitions.
  auto t = Defined({{.Name = "ByGroesse", .Fields = "Größe", .Options = plat::IndexOption(plat::ixCaseInsensitive)},
                    {.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary) | plat::IndexOption(plat::ixUnique)}});
  TNIMBRATableSettings settings;
  settings.UserMajorVersion = 7;
  settings.Description = "Bücher";
  settings.TextIndexFields = "Größe";
  settings.TextIndexStopWords = std::vector<std::string>{"über", "für"};
  t->CreateTable(settings);
  // A second component has no definitions of its own in memory, so what it shows was read from the
  // table.
  auto reread = Table("Neu");
  EXPECT_TRUE(reread->Exists());
  EXPECT_EQ(reread->UserMajorVersion(), 7);
  EXPECT_EQ(reread->Description(), "Bücher");
  reread->IndexDefs().Update();
  ASSERT_EQ(reread->IndexDefs().Count(), 2);
  EXPECT_EQ(reread->IndexDefs().Items(0)->Fields(), "Id");
  EXPECT_TRUE(plat::HasOption(reread->IndexDefs().Items(0)->Options(), plat::ixPrimary));
  EXPECT_EQ(reread->IndexDefs().Items(1)->Name(), "ByGroesse");
  EXPECT_EQ(reread->IndexDefs().Items(1)->Fields(), "Größe");
  reread->Open();
  EXPECT_EQ(reread->FieldByName("Größe").DataType(), plat::ftString);
  reread->Close();
  EXPECT_EQ(reread->DBFlags(), 0);
}

TEST_F(TableTest, TwoPrimaryIndexesAreRefusedBeforeAnythingIsCreated) {
  auto t = Defined({{.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary)},
                    {.Name = "Zweiter", .Fields = "Größe", .Options = plat::IndexOption(plat::ixPrimary)}});
  // The index list is checked while the definition is being built, before a file is touched; so
  // the table must not exist afterwards.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { t->CreateTable(); }), "Only one primary index allowed per table");
  EXPECT_FALSE(t->Exists());
  EXPECT_EQ(t->DBFlags(), 0);
}

TEST_F(TableTest, UserMajorVersionOfAClosedTableComesFromItsHeader) {
  auto t = Defined({});
  TNIMBRATableSettings settings;
  settings.UserMajorVersion = 3;
  settings.UserMinorVersion = 9;
  t->CreateTable(settings);
  // The component was never opened, so these properties have to open the table briefly themselves
  // and release it again.
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->UserMajorVersion(), 3);
  EXPECT_EQ(t->UserMinorVersion(), 9);
  EXPECT_EQ(t->VersionNum(), "4.00");
  EXPECT_FALSE(t->Encrypted());
  EXPECT_EQ(t->DBFlags(), 0);
}

TEST_F(TableTest, AlterTableKeepsFieldNumbersAndNumbersANewFieldAfterTheHighest) {
  auto t = Defined({{.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary)}});
  t->CreateTable();
  t->Open();
  t->Append();
  t->FieldByName("Id").SetAsInteger(7);
  t->FieldByName("Größe").SetAsString("groß");
  t->Post();
  t->Close();
  // The definitions used for the creation are still in the list. They are replaced by ones with
  // explicit numbers, which tie "Id" and "Größe" to their stored columns; 0 marks the new field.
  t->TableFieldDefs().Clear();
  t->TableFieldDefs().Add({.FieldNo = 1, .Name = "Id", .DataType = plat::ftInteger, .Required = true});
  t->TableFieldDefs().Add({.FieldNo = 2, .Name = "Größe", .DataType = plat::ftString, .Size = 30});
  t->TableFieldDefs().Add({.FieldNo = 0, .Name = "Neu", .DataType = plat::ftInteger});
  int progress = 0;
  t->OnAlterProgress = [&](plat::TDataSet&, uint16_t) { ++progress; };
  TNIMBRATableSettings settings;
  settings.UserMajorVersion = 2;
  t->AlterTable(settings);
  EXPECT_EQ(t->UserMajorVersion(), 2);
  t->Open();
  // The highest number in use was 2, so the new field gets 3. It has no stored column to draw on,
  // and the old row shows null for it.
  EXPECT_EQ(t->FieldByName("Neu").FieldNo(), 3);
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 7);
  EXPECT_EQ(t->FieldByName("Größe").AsString(), "groß");
  EXPECT_TRUE(t->FieldByName("Neu").IsNull());
}

TEST_F(TableTest, AlterTableReordersFieldsAndKeepsTheirValues) {
  auto t = Defined({{.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary)}});
  t->CreateTable();
  t->Open();
  for (int id : {7, 8}) {
    t->Append();
    t->FieldByName("Id").SetAsInteger(id);
    t->FieldByName("Größe").SetAsString("groß " + std::to_string(id));
    t->Post();
  }
  t->Close();
  t->TableFieldDefs().Clear();
  // The list order is turned round but the numbers stay with their names. If values were matched
  // by position, the text would land in "Id".
  t->TableFieldDefs().Add({.FieldNo = 2, .Name = "Größe", .DataType = plat::ftString, .Size = 20});
  t->TableFieldDefs().Add({.FieldNo = 1, .Name = "Id", .DataType = plat::ftInteger, .Required = true});
  t->AlterTable();
  t->Open();
  // The position in the open table follows the order of the definitions, not the numbers.
  EXPECT_EQ(t->Fields()[0]->FieldName(), "Größe");
  std::vector<std::string> rows;
  for (t->First(); !t->Eof(); t->Next())
    rows.push_back(t->FieldByName("Id").AsString() + " " + t->FieldByName("Größe").AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"7 groß 7", "8 groß 8"}));
}

// ---- Fields from one open to the next ----------------------------------------------------------

// Each field's name, type, size and read-only flag, in field order.
std::vector<std::string> FieldList(const plat::TDataSet& DataSet) {
  // Types are written as their numeric codes, which is enough to compare two lists.
  std::vector<std::string> list;
  for (const plat::TField* f : DataSet.Fields()) {
    list.push_back(f->FieldName() + " " + std::to_string(f->DataType()) + " " + std::to_string(f->Size()) +
                   (f->ReadOnly() ? " read-only" : ""));
  }
  return list;
}

TEST_F(TableTest, AReopenOverTheSameFieldsReadsTheRecordsAsTheyAreNow) {
  auto t = Defined({{.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary)}});
  t->CreateTable();
  t->Open();
  t->Append();
  t->FieldByName("Id").SetAsInteger(7);
  t->FieldByName("Größe").SetAsString("alt");
  t->Post();
  // Recorded before the field is made read-only. That change belongs to the field object of this
  // opening and must not carry over to the next.
  const std::vector<std::string> fields = FieldList(*t);
  t->FieldByName("Id").SetReadOnly(true);
  t->Close();
  EXPECT_EQ(t->FieldCount(), 0) << "a closed component shows no fields";
  {
    // Another component changes the row and adds one while the first is closed. Field objects or
    // buffers reused at the reopening must not bring back "alt".
    auto other = Table("Neu");
    other->Open();
    other->Edit();
    other->FieldByName("Größe").SetAsString("neu");
    other->Post();
    other->Append();
    other->FieldByName("Id").SetAsInteger(8);
    other->FieldByName("Größe").SetAsString("acht");
    other->Post();
  }
  t->Open();
  EXPECT_EQ(FieldList(*t), fields) << "the fields as a first open makes them";
  std::vector<std::string> rows;
  for (t->First(); !t->Eof(); t->Next())
    rows.push_back(t->FieldByName("Id").AsString() + " " + t->FieldByName("Größe").AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"7 neu", "8 acht"}));
  // Writing through the reopened fields shows that they are bound to the current record buffer and
  // not just readable.
  t->Last();
  t->Edit();
  t->FieldByName("Größe").SetAsString("acht neu");
  t->Post();
  t->Close();
  t->Open();
  t->Last();
  EXPECT_EQ(t->FieldByName("Größe").AsString(), "acht neu");
}

TEST_F(TableTest, AReopenOverChangedFieldsShowsTheNewFields) {
  const TNIMBRAFieldDefValues id{.FieldNo = 1, .Name = "Id", .DataType = plat::ftInteger, .Required = true};
  const TNIMBRAFieldDefValues text{.FieldNo = 2, .Name = "Größe", .DataType = plat::ftString, .Size = 20};
  // Each case changes one thing about the fields between two openings of the same component: size,
  // number, order, name, type.
  const struct {
    const char* Change;
    std::vector<TNIMBRAFieldDefValues> Fields;
  } cases[] = {
      {"a longer text", {id, {.FieldNo = 2, .Name = "Größe", .DataType = plat::ftString, .Size = 30}}},
      {"a new field", {id, text, {.Name = "Neu", .DataType = plat::ftInteger}}},
      {"the order", {text, id}},
      {"a name", {id, {.FieldNo = 2, .Name = "Maß", .DataType = plat::ftString, .Size = 20}}},
      {"a type", {id, {.FieldNo = 2, .Name = "Größe", .DataType = plat::ftInteger}}},
      {"a field less", {id}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    auto t = Defined({{.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary)}});
    t->CreateTable();
    t->Open();
    t->Close();
    t->TableFieldDefs().Clear();
    for (const TNIMBRAFieldDefValues& f : c.Fields) t->TableFieldDefs().Add(f);
    t->AlterTable();
    t->Open();
    // A component opened for the first time serves as the measure: the reopened one must show the
    // same fields.
    auto fresh = Table("Neu");
    fresh->Open();
    EXPECT_EQ(FieldList(*t), FieldList(*fresh));
    // The original list. Without this check the test would also pass if the alteration had done
    // nothing and both components still showed the old fields.
    EXPECT_NE(FieldList(*t), (std::vector<std::string>{"Id 3 0", "Größe 1 20"}));
    t->Append();
    // "12" is valid for text and for integer fields, so one value serves all the cases.
    for (plat::TField* f : t->Fields()) f->SetAsString("12");
    t->Post();
    t->Close();
    fresh->Close();
    // The next case creates the table again under the same name; both components are closed first
    // because deletion needs it exclusively.
    t->DeleteTable();
  }
}

// ---- Index selection --------------------------------------------------------------------------

TEST_F(TableTest, IndexNameAndIndexFieldNamesChooseTheOrder) {
  CreateArticles();
  auto t = Table();
  t->Open();
  AddRows(*t, 3);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3}));
  t->SetIndexName("ByName");
  // The names fall as the Ids rise, so order by name gives 3, 2, 1.
  EXPECT_EQ(Ids(*t), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(t->IndexFieldCount(), 1);
  EXPECT_EQ(t->IndexFields(0)->FieldName(), "Name");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { t->IndexFields(1); }), "Field index out of range");
  // Choosing by fields clears the index name; the two ways of choosing exclude each other.
  t->SetIndexFieldNames("Id");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(testkit::DatabaseErrorText([&] { t->SetIndexFieldNames("Code"); }),
            "Kein Index für die Felder 'Code' vorhanden");
  // A refused choice leaves the previous one in force.
  EXPECT_EQ(t->IndexFieldNames(), "Id");
  EXPECT_EQ(testkit::EngineErrorCode([&] { t->SetIndexName("Fehlt"); }), 10022);
}

TEST_F(TableTest, IndexFieldNamesNoIndexServesFailTheOpen) {
  CreateArticles();
  auto t = Table();
  // On a closed component the field names are accepted unchecked. The error comes with the
  // opening, which must then leave the component closed and the database released.
  t->SetIndexFieldNames("Preis");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { t->Open(); }), "Kein Index für die Felder 'Preis' vorhanden");
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->DBFlags(), 0);
}

TEST_F(TableTest, DeletingTheCurrentIndexFallsBackToPrimaryOrder) {
  CreateArticles();
  auto t = Table();
  // Deleting an index asks for exclusive access, so the component has to hold the table that way
  // from the start.
  t->SetExclusive(true);
  t->Open();
  AddRows(*t, 3);
  t->SetIndexName("ByName");
  // Spelt in lower case on purpose: the current index must be recognised regardless of case.
  t->DeleteIndex("byname");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3}));
  t->IndexDefs().Update();
  EXPECT_EQ(t->IndexDefs().Count(), 1);
}

TEST_F(TableTest, AddIndexDescendingWithoutFieldsMakesEveryFieldDescending) {
  CreateArticles();
  auto t = Table();
  t->AddIndex({.Name = "Neueste", .Fields = "Menge;Id", .Options = plat::IndexOption(plat::ixDescending)});
  t->IndexDefs().Update();
  TNIMBRAIndexDef* d = t->IndexDefs().Find("Neueste");
  // The option alone, with no descending fields named, stands for all fields of the key.
  EXPECT_EQ(d->DescFields(), "Menge;Id");
  t->DeleteAllIndexes();
  t->IndexDefs().Update();
  plat::TStringList names;
  t->GetIndexNames(names);
  // One name remains after all indexes are deleted and the definitions are read again.
  EXPECT_EQ(names.Count(), 1);
  EXPECT_EQ(t->DBFlags(), 0);
}

// ---- Keys and ranges ---------------------------------------------------------------------------------

TEST_F(TableTest, KeysFindAndRangesLimitTheRows) {
  CreateArticles();
  auto t = Table();
  t->Open();
  AddRows(*t, 5);
  // Counts BeforeScroll to pin down a difference: an exact search announces the move, a nearest
  // search does not.
  int before_scroll = 0;
  t->BeforeScroll = [&](plat::TDataSet&) { ++before_scroll; };
  EXPECT_TRUE(t->FindKey({plat::Variant(int32_t{3})}));
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(before_scroll, 1);
  EXPECT_FALSE(t->FindKey({plat::Variant(int32_t{99})}));
  // A failed search leaves the current record where the last successful one put it.
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 3);
  before_scroll = 0;
  t->FindNearest({plat::Variant(int32_t{4})});
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 4);
  EXPECT_EQ(before_scroll, 0);

  t->SetKey();
  // SetKey starts with a blank buffer, so the count is 0 until it is set below.
  EXPECT_EQ(t->KeyFieldCount(), 0);
  t->FieldByName("Id").SetAsInteger(2);
  t->SetKeyFieldCount(1);
  t->Post();
  // The count belongs to a key being edited; once Post has ended that state, asking for it raises.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { t->KeyFieldCount(); }), "Dataset is not in edit or insert mode");
  // Uses the key entered by hand above: one field with the value 2.
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 2);

  t->SetRange({plat::Variant(int32_t{2})}, {plat::Variant(int32_t{4})});
  EXPECT_TRUE(t->Ranged());
  // Both limits belong to the range.
  EXPECT_EQ(Ids(*t), (std::vector<int>{2, 3, 4}));
  t->CancelRange();
  EXPECT_FALSE(t->Ranged());
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3, 4, 5}));
  // CancelRange has blanked the limits, so the end of the earlier range, 4, must not reappear
  // here.
  t->SetRangeStart();
  t->FieldByName("Id").SetAsInteger(4);
  t->Post();
  t->ApplyRange();  // no end: open-ended
  EXPECT_EQ(Ids(*t), (std::vector<int>{4, 5}));
}

// A key and a range start entered before a close are gone after the next
// open: the key buffers keep their memory from one open to the next, not
// their contents.
TEST_F(TableTest, AReopenedTableStartsWithBlankKeys) {
  CreateArticles();
  auto t = Table();
  t->Open();
  AddRows(*t, 3);
  t->SetKey();
  t->FieldByName("Id").SetAsInteger(2);
  t->Post();
  // The range start is entered but not applied; a close has to discard that as well.
  t->SetRangeStart();
  t->FieldByName("Id").SetAsInteger(3);
  t->Post();
  t->Close();
  t->Open();
  // EditKey takes up the buffer as it is, where SetKey would blank it first, so a leftover value
  // would show here.
  t->EditKey();
  EXPECT_TRUE(t->FieldByName("Id").IsNull()) << "the key";
  t->Cancel();
  t->EditRangeStart();
  EXPECT_TRUE(t->FieldByName("Id").IsNull()) << "the range start";
  t->Cancel();
}

// ---- Master/detail ------------------------------------------------------------------------------------

TEST_F(TableTest, ADetailRangeFollowsItsMaster) {
  // Declared before the tables that use it: locals are destroyed in reverse order, so the database
  // outlives them.
  TNIMBRADatabase db;
  db.SetDatabaseName("MD");
  db.SetDirectory(dir_.path());
  // "Posten" is sorted by its own number but linked through KopfId, so the detail needs the index
  // ByKopf for the range. Rows 1 and 2 belong to master 1, row 3 to master 2.
  db.Execute("CREATE TABLE Kopf (Id INTEGER, PRIMARY KEY (Id));"
             "CREATE TABLE Posten (Nr INTEGER, KopfId INTEGER, PRIMARY KEY (Nr));"
             "CREATE INDEX ByKopf ON Posten (KopfId);"
             "INSERT INTO Kopf VALUES (1); INSERT INTO Kopf VALUES (2);"
             "INSERT INTO Posten VALUES (1, 1); INSERT INTO Posten VALUES (2, 1); INSERT INTO Posten VALUES (3, 2)");
  const auto on_md = [](const std::string& Name) {
    auto t = std::make_unique<TNIMBRATable>();
    t->SetDatabaseName("MD");
    t->SetTableName(Name);
    return t;
  };
  const auto numbers = [](TNIMBRATable& t) {
    std::vector<int> nr;
    for (t.First(); !t.Eof(); t.Next()) nr.push_back(t.FieldByName("Nr").AsInteger());
    return nr;
  };
  auto master = on_md("Kopf");
  master->Open();
  plat::TDataSource source;
  source.SetDataSet(master.get());
  auto detail = on_md("Posten");
  detail->SetIndexName("ByKopf");
  detail->SetMasterSource(&source);
  detail->SetMasterFields("Id");
  detail->Open();
  EXPECT_EQ(numbers(*detail), (std::vector<int>{1, 2}));
  // Moving the master is enough: the link sets the new range, KopfId 2, on the detail by itself.
  master->Next();
  EXPECT_EQ(numbers(*detail), (std::vector<int>{3}));

  int seen = 0;
  // The link field must be filled before the handler runs, or it would read 0 here instead of 2.
  detail->OnNewRecord = [&](plat::TDataSet& d) { seen = d.FieldByName("KopfId").AsInteger(); };
  detail->Append();
  detail->FieldByName("Nr").SetAsInteger(4);
  detail->Post();
  EXPECT_EQ(seen, 2);
  // The new row carries KopfId 2 although the test never set it, so it falls inside the range.
  EXPECT_EQ(numbers(*detail), (std::vector<int>{3, 4}));

  // The detail already depends on the master; making the master depend on the detail would close a
  // circle and is refused.
  plat::TDataSource back;
  back.SetDataSet(detail.get());
  EXPECT_EQ(testkit::DatabaseErrorText([&] { master->SetMasterSource(&back); }),
            "Circular data links are not allowed");

  // Without an open master there is nothing to limit the detail, which then shows its four rows.
  master->Close();
  EXPECT_FALSE(detail->Ranged());
  EXPECT_EQ(numbers(*detail), (std::vector<int>{1, 2, 3, 4}));
}

// ---- Whole-table operations ----------------------------------------------------------------------

TEST_F(TableTest, RenameTableFollowsTheNewNameAndRefusesAnOpenTable) {
  CreateArticles();
  auto t = Table();
  t->RenameTable("Waren");
  EXPECT_EQ(t->TableName(), "Waren");
  EXPECT_TRUE(t->Exists());
  // The old name must be gone, so this was a move and not a copy.
  EXPECT_FALSE(Table("Artikel")->Exists());
  t->Open();
  EXPECT_THROW(t->RenameTable("Artikel"), plat::EDatabaseError);
  // The refused call must not have changed the name the component holds.
  EXPECT_EQ(t->TableName(), "Waren");
}

TEST_F(TableTest, EmptyTableOnAnOpenTableShowsNoRows) {
  CreateArticles();
  auto t = Table();
  // EmptyTable asks for exclusive access, even on a component that is already open.
  t->SetExclusive(true);
  t->Open();
  AddRows(*t, 4);
  t->EmptyTable();
  // The component must notice by itself; there is no refresh or reopening between the two calls.
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->PhysicalRecordCount(), 0);
}

TEST_F(TableTest, CopyTableIntoAnotherFolderWithAndWithoutData) {
  CreateArticles();
  auto t = Table();
  t->Open();
  AddRows(*t, 3);
  t->Close();
  testkit::TempDir other;
  for (bool data : {true, false}) {
    SCOPED_TRACE(data);
    const std::string name = data ? "MitDaten" : "Leer";
    t->CopyTable(other.path(), name, data);
    TNIMBRATable copy;
    // The path goes into the table name, so the component takes its database folder from there.
    copy.SetTableName(other.path() + "/" + name);
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), data ? 3 : 0);
  }
  EXPECT_EQ(t->DBFlags(), 0);
}

TEST_F(TableTest, HeaderPropertiesOfAnOpenTable) {
  CreateArticles();
  auto t = Table();
  t->Open();
  AddRows(*t, 2);
  EXPECT_EQ(t->FullTableName(), dir_.path() + "/Artikel");
  EXPECT_EQ(t->PhysicalRecordCount(), 2);
  EXPECT_GT(t->TableSize(), 0);
  EXPECT_FALSE(t->Ranged());
  // The value of the open table must equal that of a closed component, which reads the header on
  // its own.
  EXPECT_EQ(t->UserMajorVersion(), Table()->UserMajorVersion());
  // An open table shows 1 here, where the closed components in these tests show 0.
  EXPECT_EQ(t->DBFlags(), 1);
}

TEST_F(TableTest, LocksAndSemaphoresBetweenTwoComponents) {
  CreateArticles();
  auto a = Table();
  auto b = Table();
  a->Open();
  b->Open();
  a->LockTable();
  EXPECT_TRUE(a->TableIsLocked());
  a->UnlockTable();
  EXPECT_FALSE(a->TableIsLocked());
  EXPECT_TRUE(a->LockSemaphore(5));
  // A semaphore held by one component is refused to the other without an error, and can be taken
  // once released.
  EXPECT_FALSE(b->LockSemaphore(5));
  EXPECT_TRUE(a->UnlockSemaphore(5));
  EXPECT_TRUE(b->LockSemaphore(5));
  // A component without a table answers false and does not raise.
  EXPECT_FALSE(TNIMBRATable().LockSemaphore(5));
}

TEST_F(TableTest, FailedOperationsReleaseTheDatabase) {
  const size_t before = DatabaseCount();
  auto missing = Table("Fehlt");
  // Three ways to fail on a table that does not exist: an operation, a header property and an
  // opening. After them the component must hold no database and the session must count as many as
  // before.
  EXPECT_EQ(testkit::EngineErrorCode([&] { missing->DeleteTable(); }), 11010);
  EXPECT_NE(testkit::EngineErrorCode([&] { missing->UserMajorVersion(); }), 0);
  EXPECT_THROW(missing->Open(), ENIMBRAEngineError);
  EXPECT_EQ(missing->DBFlags(), 0);
  EXPECT_EQ(missing->Database(), nullptr);
  EXPECT_EQ(DatabaseCount(), before);
}

// ---- Verify, repair, optimise on damaged copies --------------------------------------------------

TEST_F(TableTest, GotoCurrentFollowsAnotherComponentOnTheSameTableOnly) {
  CreateArticles();
  auto a = Table();
  a->Open();
  AddRows(*a, 5);
  auto b = Table();
  // Folder and table name are both spelt differently from the first component's, so comparing the
  // plain texts would wrongly refuse the pair.
  b->SetDatabaseName(dir_.path() + "/./");  // the same folder, spelt otherwise
  b->SetTableName("ARTIKEL");
  b->Open();
  a->First();
  a->Next();
  a->Next();
  int scrolls = 0;
  b->BeforeScroll = [&](plat::TDataSet&) { ++scrolls; };
  b->GotoCurrent(*a);
  EXPECT_EQ(b->FieldByName("Id").AsInteger(), a->FieldByName("Id").AsInteger());
  // Following another component is a single move, so BeforeScroll fires once.
  EXPECT_EQ(scrolls, 1);

  // Same folder but another table, so it is the table name that decides here.
  testkit::ArticleDatabase other(dir_.path());
  other.CreateArticles("Andere");
  auto c = Table("Andere");
  c->Open();
  EXPECT_EQ(testkit::DatabaseErrorText([&] { c->GotoCurrent(*a); }), "Source and destination tables are incompatible");
}

TEST_F(TableTest, TheTextIndexAndTheFieldDefinitionsReadBackAsCreated) {
  auto t = Defined({{.Name = "", .Fields = "Id", .Options = plat::IndexOption(plat::ixPrimary)}});
  TNIMBRATableSettings settings;
  settings.TextIndexFields = "Größe";
  settings.TextIndexStopWords = std::vector<std::string>{"über", "für"};
  // The umlauts show that the sets survive the way into cp1252 and back.
  settings.TextIndexSpaceChars = " -ä";
  settings.TextIndexIncludeChars = "abcö";
  t->CreateTable(settings);
  auto reread = Table("Neu");
  EXPECT_EQ(reread->TextIndexFields(), "Größe");
  EXPECT_EQ(reread->TextIndexStopWords().Text(), "für\r\nüber\r\n");  // the engine keeps them sorted
  EXPECT_EQ(reread->TextIndexSpaceChars(), " -ä");
  EXPECT_EQ(reread->TextIndexIncludeChars(), "abcö");
  // Each property above opened the table for itself; none may leave it held.
  EXPECT_EQ(reread->DBFlags(), 0);

  CreateArticles();
  auto articles = Table();
  articles->FieldDefs().Update();  // on request, the table's own definitions too
  ASSERT_NE(articles->TableFieldDefs().Find("Name"), nullptr);
  EXPECT_EQ(articles->TableFieldDefs().Find("Name")->Description, "Bezeichnung der Größe");
  EXPECT_EQ(articles->TableFieldDefs().Find("Menge")->DefaultValue, "5");
}

TEST_F(TableTest, DetailLinkFieldsNameTheMasterFieldsAndTheDetailIndex) {
  CreateArticles();
  auto master = Table();
  auto detail = Table();
  master->Open();
  plat::TDataSource source;
  source.SetDataSet(master.get());
  // The lists start with a null entry to prove that the call empties them even when there is no
  // link to report.
  std::vector<plat::TField*> master_fields{nullptr}, detail_fields{nullptr};
  detail->GetDetailLinkFields(master_fields, detail_fields);
  EXPECT_TRUE(master_fields.empty());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("Name");
  detail->SetIndexName("ByName");
  detail->Open();
  detail->GetDetailLinkFields(master_fields, detail_fields);
  ASSERT_EQ(master_fields.size(), 1u);
  // Compared by address: the lists point to the fields of the two components and hold no copies.
  EXPECT_EQ(master_fields[0], &master->FieldByName("Name"));
  ASSERT_EQ(detail_fields.size(), 1u);
  EXPECT_EQ(detail_fields[0], &detail->FieldByName("Name"));
}

TEST_F(TableTest, ADatabaseMadeBeforeItsSessionMovesToItWhenATableNeedsIt) {
  CreateArticles();
  TNIMBRADatabase database(nullptr);
  // The database names a session that does not exist yet. Once the table asks for "Lager" in that
  // session, the database must have found its way there.
  database.SetSessionName("Spaeter");
  database.SetDatabaseName("Lager");
  database.SetDirectory(dir_.path());
  TNIMBRASession session(nullptr);
  session.SetSessionName("Spaeter");
  TNIMBRATable table;
  table.SetSessionName("Spaeter");
  table.SetDatabaseName("Lager");
  table.SetTableName("Artikel");
  table.Open();
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(table.Database(), &database);
}

class TableMaintenanceTest : public TableTest {
 protected:
  // The fixture table "Moebel" with one of its files replaced by a seed of
  // the storage corpus (byte 0: 0 data, 1 index, 2 BLOB; the file from 6 on).
  void DamagedCopy(const std::string& Seed) {
    testkit::WriteFixtureTable(dir_.path());
    const std::string bytes = testkit::ReadFile(testkit::BuildPath("NIMBRA_FILES_CORPUS") + "/" + Seed);
    const char* extensions[] = {".dat", ".idx", ".blb"};
    testkit::WriteFile(dir_.file(std::string("Moebel") + extensions[bytes[0] % 3]), bytes.substr(6));
  }
};

TEST_F(TableMaintenanceTest, VerifyWritesNothingAndRepairMakesTheTableSound) {
  // One seed for each kind of file: data, index and BLOB.
  for (const char* seed : {"data_field_offset_past_record", "index_page_key_count_65535", "blob_block_length_495"}) {
    SCOPED_TRACE(seed);
    DamagedCopy(seed);
    auto t = Table("Moebel");
    std::vector<std::string> log;
    int steps = 0;
    t->OnVerifyLog = [&](plat::TDataSet&, const std::string& Line) { log.push_back(Line); };
    t->OnVerifyProgress = [&](plat::TDataSet&, const std::string&, uint16_t) { ++steps; };
    // A snapshot of the folder's file contents, since verifying must leave them as they were,
    // damaged or not.
    const auto before = Files();
    EXPECT_FALSE(t->VerifyTable());
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(log.empty());
    EXPECT_GT(steps, 0);
    std::vector<std::string> repair_log;
    t->OnRepairLog = [&](plat::TDataSet&, const std::string& Line) { repair_log.push_back(Line); };
    // False although the repair succeeds, because the result tells what was found. The proof of
    // success is the second verification, which must return true.
    EXPECT_FALSE(t->RepairTable());
    EXPECT_FALSE(repair_log.empty());
    log.clear();
    EXPECT_TRUE(t->VerifyTable());
    EXPECT_EQ(t->DBFlags(), 0);
  }
}

TEST_F(TableMaintenanceTest, EventsFireOnlyWhenAssignedAndAnOpenTableIsRefused) {
  DamagedCopy("index_page_cut");
  auto t = Table("Moebel");
  EXPECT_FALSE(t->VerifyTable());  // no handler: nothing to call
  t->Open();
  // These operations work on a closed table; each must refuse while the component is open.
  for (auto op : std::vector<std::function<void()>>{[&] { t->VerifyTable(); }, [&] { t->RepairTable(); },
                                                    [&] { t->OptimizeTable(); }, [&] { t->UpgradeTable(); },
                                                    [&] { t->DeleteTable(); }, [&] { t->RenameTable("X"); }}) {
    EXPECT_THROW(op(), plat::EDatabaseError);
  }
  // The refusals must not disturb the opening itself, which still holds the table.
  EXPECT_EQ(t->DBFlags(), 1);
}

TEST_F(TableMaintenanceTest, ARefusedTableIsLeftByteForByte) {
  DamagedCopy("data_foreign_signature");
  auto t = Table("Moebel");
  const auto before = Files();
  // A data file that is not recognised as the engine's own is refused, not repaired. The
  // comparison of the files shows that the refusal comes before a byte is written.
  EXPECT_EQ(testkit::EngineErrorCode([&] { t->RepairTable(); }), 12036);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(t->DBFlags(), 0);
}

TEST_F(TableMaintenanceTest, OptimizeKeepsOrDropsTheBackupFiles) {
  for (bool suppress : {false, true}) {
    SCOPED_TRACE(suppress);
    testkit::WriteFixtureTable(dir_.path());
    // Removed first so that a backup found afterwards can only come from this optimisation.
    std::filesystem::remove(dir_.file("Moebel.dbk"));
    auto t = Table("Moebel");
    int progress = 0;
    t->OnOptimizeProgress = [&](plat::TDataSet&, uint16_t) { ++progress; };
    t->OptimizeTable("", suppress);
    EXPECT_EQ(std::filesystem::exists(dir_.file("Moebel.dbk")), !suppress);
    EXPECT_GT(progress, 0);
    // The rewritten table must still be sound, with or without the backup.
    EXPECT_TRUE(t->VerifyTable());
  }
}

TEST_F(TableMaintenanceTest, UpgradeOfACurrentTableReportsThroughItsLog) {
  testkit::WriteFixtureTable(dir_.path());
  auto t = Table("Moebel");
  std::vector<std::string> log;
  t->OnUpgradeLog = [&](plat::TDataSet&, const std::string& Line) { log.push_back(Line); };
  // A table that needs no upgrade is not an error: the call succeeds, writes to the log and
  // releases the table.
  t->UpgradeTable();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(t->DBFlags(), 0);
}

}  // namespace
}  // namespace nimbra
