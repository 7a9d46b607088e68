// Creating, deleting, renaming, emptying and backing up a cursor's table:
// what a created table holds, the guards and refusals of each operation, and
// a failed create leaving no file and a closed cursor.
#include "engine/cursor/table_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/fault_sweep.h"
#include "testkit/new_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::table_lifecycle_test {
namespace {

using testkit::EngineErrorCode;

// Id integer (unique primary key), Titel string(40) with a secondary index,
// Notiz memo in the full-text index.
testkit::TableSpec ArtikelSpec() {
  // Field positions count from 1 in this order, so Titel is 2 and Notiz is 3. Tests below
  // hard-code both numbers: the text index's KeyFields[0] is 3, and a key pointed at 3 is a key on
  // the memo.
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 40},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}},
          .TextIndexFields = {"Notiz"}};
}

// The fixture puts two directories under one session: db_ works on dir_, where finished tables are
// expected, and work_ is the session's private directory. A test makes a closed cursor with
// NewCursor, runs one operation on it, then judges the outcome by the file list of dir_ and by
// opening the table afresh.
class TableLifecycleTest : public ::testing::Test {
 protected:
  // The cursor comes back closed, with name and access mode set. Exclusive is the default because
  // CreateTable and EmptyTable refuse a shared cursor with NIMBRA_NEEDEXCLACCESS; tests of that
  // refusal pass false.
  std::unique_ptr<TDataCursor> NewCursor(const std::string& Name, bool Exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(db_.Directory(), false);
    cursor->SetTableName(Name);
    cursor->SetExclusive(Exclusive);
    return cursor;
  }
  // The cursor is a temporary that dies at the end of the statement, so it no longer holds the
  // table when a test goes on to open, delete or rename it.
  void Create(const std::string& Name, TNewTableDefinition Definition) { NewCursor(Name)->CreateTable(Definition); }
  bool FileExists(const std::string& Name) const { return std::filesystem::exists(dir_.file(Name)); }
  // The body runs after every member is built, including those declared further down, so work_
  // already has its path and db_ its session.
  TableLifecycleTest() { db_.Session().SetPrivateDirectory(work_.path()); }

  // An empty Folder means the database directory; the private one must be passed by path. The
  // names are sorted because a directory iterator promises no order, and the tests compare the
  // result with literal lists.
  std::vector<std::string> Files(const std::string& Folder = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.empty() ? dir_.path() : Folder)) {
      const std::string name = entry.path().filename().string();
      // The lock file goes with the directory, not with a table. Were it listed, a directory
      // holding no table would not compare as empty.
      if (name != "nimbra.lck") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Needs an open cursor. Notiz is left unset, so these records carry no memo.
  void Append(TDataCursor& Cursor, int32_t Id, const std::string& Titel) {
    testkit::Row row(Cursor);
    row.Set("Id", Id).Set("Titel", Titel);
    Cursor.AppendRecord(row.data());
  }

  // Members are destroyed in reverse order of declaration, so both directories outlive the engine
  // and the database that use them.
  testkit::TempDir dir_;
  // The private directory, where a table is made before it is staged.
  testkit::TempDir work_;
  TDataEngine engine_;
  // Must stay below engine_ and dir_: its initializer uses both, and members are built in the
  // order they are declared.
  testkit::TestDatabase db_{engine_, dir_.path()};
};

// ---- Create ---------------------------------------------------------------------------------

TEST_F(TableLifecycleTest, ACreatedTableHoldsTheGivenStructureAndHeaderValues) {
  TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
  definition.UserMajorVersion = 3;
  definition.UserMinorVersion = 7;
  definition.Description = "Artikelstamm";
  // Reads back as 1024 below, and the 510 of the next line as 512: the create rounds both sizes up
  // instead of refusing them.
  definition.IndexPageSize = 1021;
  definition.BlobBlockSize = 510;
  definition.LastAutoIncID = 41;
  auto cursor = NewCursor("Artikel");
  cursor->CreateTable(definition);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(Files(), (std::vector<std::string>{"Artikel.blb", "Artikel.dat", "Artikel.idx"}));
  // The table is built in the private directory first, so an empty listing here shows that the
  // create left nothing behind there.
  EXPECT_TRUE(Files(work_.path()).empty());

  // The same cursor is used again: without LeaveOpen the create closes it, and the header values
  // are then read through a fresh open.
  cursor->OpenCursor(false, false);
  EXPECT_EQ(cursor->IndexPageSize(), 1024);
  EXPECT_EQ(cursor->BlobBlockSize(), 512);
  EXPECT_EQ(cursor->Description(), "Artikelstamm");
  EXPECT_EQ(cursor->UserMajorVersion(), 3);
  EXPECT_EQ(cursor->UserMinorVersion(), 7);
  EXPECT_EQ(cursor->LastAutoIncID(), 41);
  ASSERT_EQ(cursor->FieldCount(), 3);
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2).FieldName, "Titel");
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2).Offset, 25 + 4 + 1);
  // The count covers the secondary indexes alone: the primary index sits at position 0, ByTitel at
  // 1, and the full-text index has its own position, kTextIndexPos.
  EXPECT_EQ(cursor->IndexCount(), 1);
  EXPECT_TRUE(cursor->GetIndexKeyUnique(0));
  EXPECT_EQ(cursor->GetIndexDefinition(1)->IndexName, "ByTitel");
  EXPECT_EQ(cursor->GetIndexDefinition(kTextIndexPos)->KeyFields[0], 3);
  Append(*cursor, 2, "Stuhl");
  Append(*cursor, 1, "Tisch");
  EXPECT_EQ(cursor->RecordCount(), 2);
}

TEST_F(TableLifecycleTest, LeaveOpenKeepsTheCursorOnTheNewTable) {
  TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
  definition.LeaveOpen = true;
  auto cursor = NewCursor("Artikel");
  cursor->CreateTable(definition);
  ASSERT_TRUE(cursor->IsOpen());
  Append(*cursor, 1, "Tisch");
  // The open below is exclusive as well, so this cursor has to let go of the table first.
  cursor->CloseCursor(false);
  // The cursor gave the create's use of the table back: another exclusive
  // open succeeds and sees the record.
  auto again = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(again->RecordCount(), 1);
}

// One row of text index parameters and the number of stop words the reopened table must report.
struct TextParamsCase {
  const char* Name;
  // Absent and empty differ: nullopt keeps the engine's 22 default words, while an empty list
  // makes an index with no stop words at all.
  std::optional<std::vector<std::string>> StopWords;
  bool OwnSpaceChars;
  size_t ExpectedStopWords;  // 22: the engine's default list
};

TEST_F(TableLifecycleTest, TextIndexParametersAreTheDefaultsUnlessGiven) {
  const TextParamsCase cases[] = {
      {"defaults", std::nullopt, false, 22},
      {"no stop words", std::vector<std::string>{}, false, 0},
      {"own stop words and spaces", std::vector<std::string>{"UND", "ODER"}, true, 2},
  };
  TCharSet own_spaces;
  own_spaces.Include(' ');
  own_spaces.Include(';');
  for (const TextParamsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
    definition.TextIndexStopWords = c.StopWords;
    // Assigned in the last case alone; the others keep what the definition already holds, which
    // must come out as the engine's default set.
    if (c.OwnSpaceChars) definition.TextIndexSpaceChars = own_spaces;
    // Each case creates the same table again, which would raise NIMBRA_TABLEEXISTS from the second
    // one on. The cursor opened below ends with its loop pass, so the next overwrite does not meet
    // a table in use.
    definition.OverwriteExisting = true;
    Create("Artikel", definition);
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    EXPECT_EQ(static_cast<size_t>(cursor->TextStopWords().Count()), c.ExpectedStopWords);
    // The optional is tested before it is dereferenced; the defaults case holds no list.
    if (c.StopWords && !c.StopWords->empty()) {
      EXPECT_GE(cursor->TextStopWords().IndexOf("UND"), 0);
    }
    EXPECT_EQ(cursor->TextSpaceChars(),
              c.OwnSpaceChars ? own_spaces : TDataEngine::GetDefaultTextIndexSpaceChars());
    // No case sets the include characters, so they stay at the default even where the space
    // characters are replaced.
    EXPECT_EQ(cursor->TextIncludeChars(), TDataEngine::GetDefaultTextIndexIncludeChars());
  }
}

TEST_F(TableLifecycleTest, AnExistingTableIsKeptUnlessOverwriteIsAsked) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  {
    // The inner scope closes this cursor before the data file is read and before the creates below
    // need the table for themselves.
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    Append(*cursor, 1, "Tisch");
  }
  const std::string old_data = testkit::ReadFile(dir_.file("Artikel.dat"));
  std::string table_name;
  // The lower-case spelling must still meet the existing table, and the error carries the name as
  // the caller wrote it, not as the table is stored.
  EXPECT_EQ(EngineErrorCode([&] { Create("artikel", testkit::NewTableDefinition(ArtikelSpec())); }, &table_name),
            NIMBRA_TABLEEXISTS);
  EXPECT_EQ(table_name, "artikel");
  EXPECT_EQ(testkit::ReadFile(dir_.file("Artikel.dat")), old_data);

  // Replaced by a table without BLOB fields: its old BLOB file goes too.
  TNewTableDefinition plain =
      testkit::NewTableDefinition({.Name = "Artikel", .Fields = {{.Name = "Text", .Length = 10}}});
  plain.OverwriteExisting = true;
  Create("Artikel", plain);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_EQ(cursor->FieldCount(), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"Artikel.dat", "Artikel.idx"}));
}

TEST_F(TableLifecycleTest, CreateRefusesAnOpenSharedOrReadOnlyCursor) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  // Stays open to the end of the test: it is first the cursor that refuses to create, then the
  // other user that blocks the overwrite.
  auto open = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(EngineErrorCode([&] { open->CreateTable(testkit::NewTableDefinition(ArtikelSpec())); }),
            NIMBRA_TABLEOPEN);
  // No table Neu exists, so the two refusals that follow come from the cursor's own state and not
  // from a name already taken.
  auto shared = NewCursor("Neu", false);
  EXPECT_EQ(EngineErrorCode([&] { shared->CreateTable(testkit::NewTableDefinition(ArtikelSpec())); }),
            NIMBRA_NEEDEXCLACCESS);
  auto read_only = NewCursor("Neu");
  read_only->SetReadOnly(true);
  EXPECT_EQ(EngineErrorCode([&] { read_only->CreateTable(testkit::NewTableDefinition(ArtikelSpec())); }),
            NIMBRA_OSEACCES);
  // Overwriting a table another cursor has open.
  TNewTableDefinition over = testkit::NewTableDefinition(ArtikelSpec());
  over.OverwriteExisting = true;
  EXPECT_EQ(EngineErrorCode([&] { Create("Artikel", over); }), NIMBRA_OSEACCES);
  EXPECT_FALSE(FileExists("Neu.dat"));
  // The refused overwrite must leave the open cursor usable on its old table, not just return an
  // error.
  EXPECT_EQ(open->RecordCount(), 0);
}

TEST_F(TableLifecycleTest, InvalidDefinitionsRaiseBeforeAnyFileIsWritten) {
  struct Case {
    const char* Name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing. Each
    // breaks one thing in an otherwise valid definition, so the code can be put down to that one
    // change.
    void (*Spoil)(TNewTableDefinition&);
    uint16_t Code;
  };
  // The vectors index from 0 but key fields hold positions from 1: FieldDefinitions[1] is Titel,
  // while a key field of 3 is the memo Notiz and 9 lies past the table's three fields.
  const Case cases[] = {
      {"no fields", [](TNewTableDefinition& d) { d.FieldDefinitions.clear(); }, NIMBRA_FLDLIMIT},
      {"reserved field name", [](TNewTableDefinition& d) { d.FieldDefinitions[1].FieldName = "RecordID"; },
       NIMBRA_INVALIDFIELDNAME},
      {"page size past 16384", [](TNewTableDefinition& d) { d.IndexPageSize = 16385; }, NIMBRA_INDEXLIMIT},
      {"encrypted without password", [](TNewTableDefinition& d) { d.Encrypted = true; }, NIMBRA_INVALIDPASSWORD},
      {"key on a missing field", [](TNewTableDefinition& d) { d.IndexDefinitions[1].KeyFields[0] = 9; },
       NIMBRA_INVALIDIDXDESC},
      {"key on a BLOB", [](TNewTableDefinition& d) { d.IndexDefinitions[1].KeyFields[0] = 3; },
       NIMBRA_SEARCHCOLREQD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Built anew for each case, so one case's damage does not carry over into the next.
    TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
    c.Spoil(definition);
    auto cursor = NewCursor("Artikel");
    EXPECT_EQ(EngineErrorCode([&] { cursor->CreateTable(definition); }), c.Code);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_TRUE(Files().empty());
  }
}

// A create whose K-th write fails, for every K: the error passes on, the
// cursor is closed and no file of the table remains. Left open, the table
// takes records.
TEST_F(TableLifecycleTest, AFailedCreateLeavesNoFileAndAClosedCursor) {
  // The private directory's lock file exists before the sweep (a failed
  // write of a new one is retried, and would end the sweep at its start).
  TDataDirectory* work_db = db_.Session().OpenDataDirectory("", work_.path(), false, true, false);
  auto plan = testkit::InstallFaultFiles(engine_);
  for (const bool leave_open : {false, true}) {
    SCOPED_TRACE(leave_open ? "left open" : "closed");
    // Declared outside the sweep because its callbacks share it by reference. Each Setup puts a
    // new cursor in place and thereby destroys the one from the failed run before.
    std::unique_ptr<TDataCursor> cursor;
    TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
    definition.LeaveOpen = leave_open;
    const int writes = testkit::RunFaultSweep({
        .Plan = *plan,
        .Errno = ENOSPC,
        .Setup = [&] { cursor = NewCursor("Artikel"); },
        .Operation = [&] { cursor->CreateTable(definition); },
        .AfterFailure =
            [&](int, uint16_t) {
              EXPECT_FALSE(cursor->IsOpen());
              EXPECT_TRUE(Files().empty());
              EXPECT_TRUE(Files(work_.path()).empty());
            },
        .AfterSuccess =
            [&] {
              // LeaveOpen decides the state after success, whereas after a failure the cursor must
              // be closed in both passes.
              EXPECT_EQ(cursor->IsOpen(), leave_open);
              if (leave_open) Append(*cursor, 1, "Tisch");
              // Gives the table back before the exclusive open in the next line.
              cursor.reset();
              // One record when the table was left open and appended to, none when the create
              // closed it.
              EXPECT_EQ(testkit::OpenTableCursor(db_.Directory(), "Artikel")->RecordCount(), leave_open ? 1 : 0);
              // The second pass creates Artikel again without OverwriteExisting, so the first pass
              // has to clear it away.
              NewCursor("Artikel")->DeleteTable();
            },
    });
    // Keeps the test from passing emptily: a sweep that ended after a write or two would hardly
    // have run the failure checks.
    EXPECT_GT(writes, 3);
  }
  // Closed after both passes, so the private directory stays open for as long as the sweeps create
  // tables in it.
  db_.Session().CloseDataDirectory(work_db, false);
}

TEST_F(TableLifecycleTest, AnEncryptedTableOpensWithItsPasswordOnly) {
  testkit::TableSpec spec = ArtikelSpec();
  spec.Password = "geheim";
  Create("Artikel", testkit::NewTableDefinition(spec));
  // Creating the table leaves its password with the session, which is why the next open succeeds
  // without giving one.
  EXPECT_TRUE(db_.Session().CheckForPassword("geheim"));
  EXPECT_TRUE(testkit::OpenTableCursor(db_.Directory(), "Artikel")->Encrypted());
  // With the passwords gone and no callback set, the session has nothing left to open the table
  // with.
  db_.Session().DeleteAllPasswords();
  EXPECT_EQ(EngineErrorCode([&] { testkit::OpenTableCursor(db_.Directory(), "Artikel"); }),
            NIMBRA_NOTSUFFTABLERIGHTS);
}

TEST(TableLifecycleMemoryTest, ATableIsCreatedInTheMemoryDatabase) {
  TDataEngine engine;
  // The database is named "Memory" instead of by a path, so this test does without the fixture and
  // its directories. With no files to list, it asks the directory whether the table exists.
  testkit::TestDatabase db(engine, "Memory");
  auto cursor = std::make_unique<TDataCursor>(db.Directory(), false);
  cursor->SetTableName("Artikel");
  cursor->SetExclusive(true);
  cursor->CreateTable(testkit::NewTableDefinition(ArtikelSpec()));
  EXPECT_TRUE(db.Directory().DataTableExists("Artikel", false, false));
  cursor->OpenCursor(false, false);
  EXPECT_EQ(cursor->FieldCount(), 3);
}

// ---- Delete and rename ----------------------------------------------------------------------

TEST_F(TableLifecycleTest, DeleteRemovesEveryFileOfTheTable) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  NewCursor("Artikel")->DeleteTable();
  EXPECT_TRUE(Files().empty());
  EXPECT_FALSE(db_.Directory().DataTableExists("Artikel", false, false));
}

TEST_F(TableLifecycleTest, RenameMovesEveryFileAndKeepsTheContent) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  // The temporary cursor closes the table at the end of the statement; still open, it would make
  // the rename fail with NIMBRA_OSEACCES.
  Append(*testkit::OpenTableCursor(db_.Directory(), "Artikel"), 1, "Tisch");
  NewCursor("Artikel")->RenameTable("Ware");
  EXPECT_EQ(Files(), (std::vector<std::string>{"Ware.blb", "Ware.dat", "Ware.idx"}));
  EXPECT_EQ(testkit::OpenTableCursor(db_.Directory(), "Ware")->RecordCount(), 1);
}

// The refusals both share, each leaving the table's files as they were.
TEST_F(TableLifecycleTest, DeleteAndRenameProveTheTableFirst) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  testkit::TableSpec secret = ArtikelSpec();
  secret.Password = "geheim";
  Create("Geheim", testkit::NewTableDefinition(secret));
  // Both files are there but hold 600 bytes of x, so the table is found and then fails on its
  // signature, unlike Fehlt, which has no files.
  testkit::WriteFile(dir_.file("Fremd.dat"), std::string(600, 'x'));
  testkit::WriteFile(dir_.file("Fremd.idx"), std::string(600, 'x'));
  // Creating Geheim left its password with the session; kept there, it would let the delete and
  // rename of Geheim through.
  db_.Session().DeleteAllPasswords();
  auto open = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  // Taken once the three tables stand, and compared after the last refusal, so a file removed or
  // renamed by any of them shows up.
  const std::vector<std::string> before = Files();
  struct Case {
    const char* Table;
    uint16_t Code;
  };
  const Case cases[] = {{"Fehlt", NIMBRA_OSENOENT},
                        {"Fremd", NIMBRA_BADSIGNATURE},
                        {"Geheim", NIMBRA_NOTSUFFTABLERIGHTS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    EXPECT_EQ(EngineErrorCode([&] { NewCursor(c.Table)->DeleteTable(); }), c.Code);
    EXPECT_EQ(EngineErrorCode([&] { NewCursor(c.Table)->RenameTable("Neu"); }), c.Code);
  }
  // In use by another cursor; and a cursor that is open itself.
  EXPECT_EQ(EngineErrorCode([&] { NewCursor("Artikel")->DeleteTable(); }), NIMBRA_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { NewCursor("Artikel")->RenameTable("Neu"); }), NIMBRA_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { open->DeleteTable(); }), NIMBRA_TABLEOPEN);
  EXPECT_EQ(EngineErrorCode([&] { open->RenameTable("Neu"); }), NIMBRA_TABLEOPEN);
  EXPECT_EQ(Files(), before);
  // The session asks its password callback; once it gives the password,
  // the encrypted table goes.
  struct Asked {
    // The callback is a lambda without captures, so it reaches the session and the counter through
    // the Data pointer.
    TDataSession* Session;
    int Count = 0;
  } asked{&db_.Session()};
  // Returning false gives up and the operation fails on its rights; returning true after adding
  // the password lets it go on.
  db_.Session().SetPasswordCallback(&asked, [](void* Data) {
    auto* a = static_cast<Asked*>(Data);
    if (++a->Count == 1) return false;  // the user cancels the first time
    a->Session->AddPassword("geheim");
    return true;
  });
  EXPECT_EQ(EngineErrorCode([&] { NewCursor("Geheim")->DeleteTable(); }), NIMBRA_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(FileExists("Geheim.dat"));
  NewCursor("Geheim")->DeleteTable();
  // One question for each delete: the first was cancelled, the second answered.
  EXPECT_EQ(asked.Count, 2);
  EXPECT_FALSE(FileExists("Geheim.dat"));
}

TEST_F(TableLifecycleTest, RenameOntoAnExistingTableIsRefused) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  Create("Ware", testkit::NewTableDefinition(ArtikelSpec()));
  Append(*testkit::OpenTableCursor(db_.Directory(), "Ware"), 1, "Tisch");
  const std::vector<std::string> before = Files();
  std::string table_name;
  // WARE differs from the existing Ware in case alone and still counts as taken; the error reports
  // the spelling that was asked for.
  EXPECT_EQ(EngineErrorCode([&] { NewCursor("Artikel")->RenameTable("WARE"); }, &table_name), NIMBRA_TABLEEXISTS);
  EXPECT_EQ(table_name, "WARE");
  EXPECT_EQ(Files(), before);
  // The record added beforehand tells the old Ware from an Artikel moved over it, which would be
  // empty.
  EXPECT_EQ(testkit::OpenTableCursor(db_.Directory(), "Ware")->RecordCount(), 1);
}

// ---- Empty ----------------------------------------------------------------------------------

TEST_F(TableLifecycleTest, EmptyTableRemovesEveryRecordAndKeepsTheTextParameters) {
  TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
  definition.TextIndexStopWords = std::vector<std::string>{"UND"};
  definition.LeaveOpen = true;
  auto cursor = NewCursor("Artikel");
  cursor->CreateTable(definition);
  for (int i = 1; i <= 50; ++i) Append(*cursor, i, "Artikel " + std::to_string(i));
  cursor->EmptyTable();
  EXPECT_EQ(cursor->RecordCount(), 0);
  // With no records the cursor may rest at either end; the test does not fix which.
  EXPECT_TRUE(cursor->IsBOF() || cursor->IsEOF());
  // Appending straight after shows that the emptied table still takes records through the same
  // open cursor.
  Append(*cursor, 7, "Tisch");
  cursor->CloseCursor(false);

  auto reopened = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(reopened->RecordCount(), 1);
  ASSERT_EQ(reopened->TextStopWords().Count(), 1);
  EXPECT_EQ(reopened->TextStopWords().Strings(0), "UND");
  // Asks again with the secondary index active: the one record added after the emptying must count
  // there too, and none of the 50 before it.
  reopened->SetIndexName("ByTitel");
  EXPECT_EQ(reopened->RecordCount(), 1);
}

// A query empties its result table at every execution: the text parameters
// stay in memory and reach the file once, when the cursor closes.
TEST_F(TableLifecycleTest, EmptyingAResultSetWritesTheTextParametersOnlyAtClose) {
  TNewTableDefinition definition = testkit::NewTableDefinition(ArtikelSpec());
  definition.TextIndexStopWords = std::vector<std::string>{"UND"};
  definition.LeaveOpen = true;
  auto cursor = NewCursor("Ergebnis");
  // Set before the create, so the cursor is already marked as a result set when the table is made
  // and left open.
  cursor->SetResultSet(true);
  cursor->CreateTable(definition);
  for (int run = 0; run < 3; ++run) {
    cursor->EmptyTable();
    // The value must be the same after every emptying; if the stop words were written to the index
    // file each time, they would take pages there.
    EXPECT_EQ(cursor->DataTable().IndexFile().Header().NextEndingPage, 1) << "run " << run;
    // Gives the next pass something to remove. The record of the last pass stays, hence the count
    // of 1 after reopening.
    Append(*cursor, run, "Tisch");
  }
  ASSERT_EQ(cursor->TextStopWords().Count(), 1);
  cursor->CloseCursor(false);

  auto reopened = testkit::OpenTableCursor(db_.Directory(), "Ergebnis");
  EXPECT_EQ(reopened->RecordCount(), 1);
  ASSERT_EQ(reopened->TextStopWords().Count(), 1);
  EXPECT_EQ(reopened->TextStopWords().Strings(0), "UND");
}

TEST_F(TableLifecycleTest, EmptyTableOnAClosedCursorEmptiesTheNamedTable) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  Append(*testkit::OpenTableCursor(db_.Directory(), "Artikel"), 1, "Tisch");
  auto cursor = NewCursor("Artikel");
  // A closed cursor opens the named table for the emptying and closes it again, so its state is
  // the same before and after.
  cursor->EmptyTable();
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(testkit::OpenTableCursor(db_.Directory(), "Artikel")->RecordCount(), 0);
  auto shared = NewCursor("Artikel", false);
  EXPECT_EQ(EngineErrorCode([&] { shared->EmptyTable(); }), NIMBRA_NEEDEXCLACCESS);
}

// ---- Backup renames -------------------------------------------------------------------------

TEST_F(TableLifecycleTest, BackupAndRestoreRenamesMoveTheWholeTable) {
  Create("Artikel", testkit::NewTableDefinition(ArtikelSpec()));
  Create("Neu", testkit::NewTableDefinition(ArtikelSpec()));
  Append(*testkit::OpenTableCursor(db_.Directory(), "Neu"), 1, "Tisch");
  // Has to come first: it moves Artikel's files to the .dbk, .ibk and .bbk names, which frees the
  // name Artikel for Neu in the next step.
  NewCursor("Artikel")->InternalBackupTable();
  NewCursor("Neu")->InternalRestoreTable(db_.Directory(), "Artikel");
  EXPECT_EQ(Files(), (std::vector<std::string>{"Artikel.bbk", "Artikel.blb", "Artikel.dat", "Artikel.dbk",
                                               "Artikel.ibk", "Artikel.idx"}));
  // The record was added to Neu, while the first Artikel was empty, so a count of 1 shows which
  // table now bears the name.
  EXPECT_EQ(testkit::OpenTableCursor(db_.Directory(), "Artikel")->RecordCount(), 1);
}

}  // namespace
}  // namespace nimbra::table_lifecycle_test
