// The shared open tables of a database: one table per name for all the
// session's opens, the exclusive and kept-open rules, create, rename and
// delete of listed and unlisted tables, the lock-file slots the opens take,
// and the refusals between sessions and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/registered_statement.h"
#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_file.h"
#include "engine/util/os_services.h"
#include "testkit/bound_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"
#include "testkit/scenario.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

TFieldDefinition Field(uint16_t Number, const char* Name, uint8_t DataType, uint8_t SubType, uint16_t Offset) {
  TFieldDefinition field;
  field.FieldNum = Number;
  field.FieldName = Name;
  field.DataType = DataType;
  field.SubType = SubType;
  field.DataSize = CalcFieldDataSize(DataType, SubType, 0);
  field.Offset = Offset;
  return field;
}

// The counter of a temporary table's name: what follows the thread-id
// prefix, before the data extension.
int TempNameNumber(const std::string& Name, const std::string& Prefix) {
  EXPECT_EQ(Name.substr(0, Prefix.size()), Prefix);
  EXPECT_EQ(Name.substr(Name.size() - 4), ".dat");
  return std::stoi(Name.substr(Prefix.size(), Name.size() - Prefix.size() - 4));
}

// An integer and, WithBlob, a memo: the BLOB field gives the table a
// third file.
TDataTableDefinition Definition(bool WithBlob) {
  TDataTableDefinition definition;
  definition.FieldDefinitions = {Field(1, "Id", kTypeInteger, 0, 25)};
  if (WithBlob) definition.FieldDefinitions.push_back(Field(2, "Notes", kTypeBlob, kSubTypeMemo, 30));
  return definition;
}

// A new session with the database of one folder open: of its own engine,
// or of a shared one (a second session of the process).
class Database {
 public:
  explicit Database(const std::string& folder, bool keep_tables_open = false, TDataEngine* shared = nullptr) {
    if (shared == nullptr) {
      own_engine_ = std::make_unique<TDataEngine>();
      own_engine_->SetWriteLockRetries(2);
      own_engine_->SetReadLockRetries(2);
      own_engine_->Initialize("nimbra.lck");
    }
    engine_ = shared != nullptr ? shared : own_engine_.get();
    session_ = engine_->StartDataSession();
    db_ = session_->OpenDataDirectory("Lager", folder, keep_tables_open, false, false);
  }
  ~Database() { engine_->CloseDataSession(session_); }

  TDataEngine& engine() { return *engine_; }
  TDataSession& session() { return *session_; }
  TDataDirectory& db() { return *db_; }

  // Created and closed again, so nothing of it stays listed.
  void MakeTable(const std::string& name, bool with_blob = false) {
    db_->CloseDataTable(db_->CreateDataTable(name, Definition(with_blob), false, false, false), false, false, false,
                        false);
  }
  TDataTable* Open(const std::string& name, bool exclusive = false) {
    return db_->OpenDataTable(name, "", exclusive, false, false, false, false, TTableOpenChecks::Headers);
  }
  void Close(TDataTable* table) { db_->CloseDataTable(table, false, false, false, false); }

  std::vector<std::string> Listed() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < db_->DataTableCount(); ++i) names.push_back(db_->DataTable(i).TableName());
    return names;
  }

 private:
  std::unique_ptr<TDataEngine> own_engine_;
  TDataEngine* engine_ = nullptr;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
};

TEST(DataDirectoryTables, OpensOfOneTableShareItAndReadTheFilesOnce) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher");
  EXPECT_FALSE(d.db().HasOpenTables());
  TDataTable* first = d.Open("Watcher");
  const int32_t reads = first->DataReads();
  TDataTable* second = d.Open("WATCHER");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->UseCount(), 2u);
  EXPECT_EQ(first->ClientUseCount(), 2u);
  EXPECT_EQ(first->DataReads(), reads);
  d.Close(second);
  EXPECT_EQ(d.Listed(), std::vector<std::string>{"Watcher"});
  d.Close(first);
  EXPECT_FALSE(d.db().HasOpenTables());
}

// A system open takes no user and a system close frees a table without
// users; source and result-set opens are client uses only together.
TEST(DataDirectoryTables, SystemOpensAndClientUses) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher");
  TDataTable* system = d.db().OpenDataTable("Watcher", "", false, false, false, false, true, TTableOpenChecks::Headers);
  EXPECT_EQ(system->UseCount(), 0u);
  EXPECT_EQ(system->ClientUseCount(), 0u);
  EXPECT_TRUE(system->IsOpen());
  EXPECT_EQ(d.db().OpenDataTable("Watcher", "", false, false, false, false, true, TTableOpenChecks::Headers), system);
  d.db().CloseDataTable(system, false, false, false, true);
  EXPECT_FALSE(d.db().HasOpenTables());

  TDataTable* source = d.db().OpenDataTable("Watcher", "", false, false, false, true, false, TTableOpenChecks::Headers);
  EXPECT_EQ(source->UseCount(), 1u);
  EXPECT_EQ(source->ClientUseCount(), 0u);
  EXPECT_EQ(d.db().OpenDataTable("Watcher", "", false, false, true, true, false, TTableOpenChecks::Headers), source);
  EXPECT_EQ(source->ClientUseCount(), 1u);
  // A system open of a listed table leaves it as it is.
  EXPECT_EQ(d.db().OpenDataTable("Watcher", "", false, false, false, false, true, TTableOpenChecks::Headers), source);
  EXPECT_EQ(source->UseCount(), 2u);
  d.db().CloseDataTable(source, false, true, true, false);
  EXPECT_EQ(source->UseCount(), 1u);
  EXPECT_EQ(source->ClientUseCount(), 0u);
  d.db().CloseDataTable(source, false, false, true, false);
  EXPECT_FALSE(d.db().HasOpenTables());
}

// Conflicts between opens of one session: an exclusive open meets any
// other open with 11013, and so does every open of a table open
// exclusively; a table kept open without users counts as in use.
TEST(DataDirectoryTables, ExclusiveOpensWithinOneSession) {
  enum Held { kNone, kShared, kExclusive, kKeptUnused };
  struct Case {
    const char* what;
    Held held;
    bool exclusive;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"shared, then shared", kShared, false, 0},
      {"shared, then exclusive", kShared, true, NIMBRA_OSEACCES},
      {"exclusive, then shared", kExclusive, false, NIMBRA_OSEACCES},
      {"exclusive, then exclusive", kExclusive, true, NIMBRA_OSEACCES},
      {"kept open unused, then shared", kKeptUnused, false, 0},
      {"kept open unused, then exclusive", kKeptUnused, true, NIMBRA_OSEACCES},
      {"nothing, then exclusive", kNone, true, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Database d(dir.path(), c.held == kKeptUnused);
    d.MakeTable("Watcher");
    if (c.held != kNone) {
      TDataTable* held = d.Open("Watcher", c.held == kExclusive);
      if (c.held == kKeptUnused) d.Close(held);
    }
    std::string table;
    EXPECT_EQ(EngineErrorCode([&] { d.Open("Watcher", c.exclusive); }, &table), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(table, "Watcher") << c.what;
    }
  }
}

// With KeepTablesOpen the last close leaves the table listed with its files
// open, and the next open neither opens nor reads them again.
TEST(DataDirectoryTables, KeptTablesStayOpenWithoutUsers) {
  TempDir dir;
  Database d(dir.path(), true);
  d.MakeTable("Watcher");
  TDataTable* table = d.Open("Watcher");
  d.Close(table);
  ASSERT_EQ(d.Listed(), std::vector<std::string>{"Watcher"});
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->UseCount(), 0u);
  const int32_t reads = table->DataReads();
  EXPECT_EQ(d.Open("Watcher"), table);
  EXPECT_EQ(table->DataReads(), reads);
  d.Close(table);
  // A system close of the unused table ends it.
  d.db().CloseDataTable(table, false, false, false, true);
  EXPECT_FALSE(d.db().HasOpenTables());
}

// A table the engine holds open shared through a system open cannot be
// opened exclusively: its files are open shared and other processes may
// have them too.
TEST(DataDirectoryTables, ExclusiveOpenOfASharedSystemOpenIsRefused) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher");
  TDataTable* system = d.db().OpenDataTable("Watcher", "", false, false, false, false, true, TTableOpenChecks::Headers);
  EXPECT_EQ(EngineErrorCode([&] { d.Open("Watcher", true); }), NIMBRA_OSEACCES);
  EXPECT_FALSE(system->Exclusive());
  EXPECT_EQ(system->UseCount(), 0u);
  EXPECT_EQ(d.Open("Watcher"), system);
  EXPECT_EQ(system->UseCount(), 1u);
}

TEST(DataDirectoryTables, ClosingATableNotListedRaises11010) {
  TempDir dir;
  Database d(dir.path());
  TDataTable stray(d.db(), "Stray");
  std::string table;
  EXPECT_EQ(EngineErrorCode([&] { d.Close(&stray); }, &table), NIMBRA_OSENOENT);
  EXPECT_EQ(table, "Stray");
}

TEST(DataDirectoryTables, OpeningAMissingTableListsNothing) {
  TempDir dir;
  Database d(dir.path());
  EXPECT_EQ(EngineErrorCode([&] { d.Open("Missing"); }), NIMBRA_OSENOENT);
  EXPECT_FALSE(d.db().HasOpenTables());
}

// The list stays sorted whatever the order of the opens.
TEST(DataDirectoryTables, TheListIsSortedCaseIgnored) {
  TempDir dir;
  Database d(dir.path());
  for (const char* name : {"Watcher", "folders", "Descr", "templates", "WatcherCat"}) d.MakeTable(name);
  for (const char* name : {"Watcher", "folders", "Descr", "templates", "WatcherCat"}) d.Open(name);
  EXPECT_EQ(d.Listed(), (std::vector<std::string>{"Descr", "folders", "templates", "Watcher", "WatcherCat"}));
  int32_t index = -1;
  EXPECT_TRUE(d.db().FindOpenDataTable(" TEMPLATES ", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(d.db().FindOpenDataTable("Uhren", index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(d.db().FindOpenDataTable("zz", index));
  EXPECT_EQ(index, 5);
}

TEST(DataDirectoryTables, DataTableExistsByNameInAnyForm) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher");
  d.MakeTable("folders");
  d.Open("Watcher");
  struct Case {
    const char* name;
    bool open_only;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"Watcher", true, true},        {"Watcher.dat", true, true},  {"wATCHER", true, true},
      {"/else/where/Watcher.dat", true, true},
      {"folders", true, false},       {"folders", false, true},     {"FOLDERS.DAT", false, true},
      {"Missing", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(d.db().DataTableExists(c.name, c.open_only, false), c.exists) << c.name;
}

// The key of the list is cut to 60 characters; a temporary search strips
// the temporary data extension and looks for the file with it, whatever
// data extension the name carries.
TEST(DataDirectoryTables, DataTableExistsKeyRules) {
  TempDir dir;
  Database d(dir.path());
  d.engine().SetDataTempExtension(".tmp");
  const std::string long_name(60, 'L');
  d.MakeTable(long_name);
  d.Open(long_name);
  d.MakeTable("Watcher");
  d.Open("Watcher");
  WriteFile(dir.file("Scratch.tmp"), "");
  struct Case {
    std::string name;
    bool open_only;
    bool temporary;
    bool exists;
  };
  const std::vector<Case> cases = {
      {long_name + "-and-more", true, false, true},
      {long_name.substr(1) + "-", true, false, false},
      {"Watcher.tmp", true, true, true},
      {"Watcher.tmp", true, false, false},
      {"Scratch", false, true, true},
      {"Scratch.tmp", false, true, true},
      {"Scratch.dat", false, true, true},
      {"Scratch", false, false, false},
      {"Scratch.tmp", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.db().DataTableExists(c.name, c.open_only, c.temporary), c.exists)
        << c.name << (c.open_only ? " open only" : "") << (c.temporary ? " temporary" : "");
  }
  // Temporary names skip those whose temporary file exists.
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  const int number = TempNameNumber(d.db().GetTempDataTableName(), prefix);
  WriteFile(dir.file(prefix + std::to_string(number + 1) + ".tmp"), "");
  EXPECT_EQ(d.db().GetTempDataTableName(), prefix + std::to_string(number + 2) + ".dat");
}

// The counter goes on from the last name handed out, in any database of
// the process: a chain of temporary tables does not check every earlier
// name again. A name whose temporary file exists is still skipped.
TEST(DataDirectoryTables, TempTableNamesTakeTheThreadIdAndTheNextFreeNumber) {
  TempDir dir;
  Database d(dir.path());
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  const int first = TempNameNumber(d.db().GetTempDataTableName(), prefix);
  EXPECT_EQ(d.db().GetTempDataTableName(), prefix + std::to_string(first + 1) + ".dat");
  WriteFile(dir.file(prefix + std::to_string(first + 2) + d.engine().DataTempExtension()), "");
  EXPECT_EQ(d.db().GetTempDataTableName(), prefix + std::to_string(first + 3) + ".dat");
}

// A listed table renamed within its database takes the new name and its
// sorted place, so later opens under either name reach the files by their
// current names.
TEST(DataDirectoryTables, RenamingAListedTableMovesItsEntry) {
  TempDir dir;
  Database d(dir.path(), true);
  for (const char* name : {"Watcher", "folders"}) {
    d.MakeTable(name);
    d.Close(d.Open(name));
  }
  ASSERT_EQ(d.Listed(), (std::vector<std::string>{"folders", "Watcher"}));
  TDataTable* watcher = &d.db().DataTable(1);
  d.db().RenameDataTable("Watcher", d.db(), "Archive", false);
  EXPECT_EQ(d.Listed(), (std::vector<std::string>{"Archive", "folders"}));
  EXPECT_TRUE(OSFileExists(dir.file("Archive.dat")));
  EXPECT_TRUE(OSFileExists(dir.file("Archive.idx")));
  EXPECT_FALSE(OSFileExists(dir.file("Watcher.dat")));
  EXPECT_EQ(d.Open("archive"), watcher);
  EXPECT_EQ(EngineErrorCode([&] { d.Open("Watcher"); }), NIMBRA_OSENOENT);
  // In use: refused, nothing moves.
  EXPECT_EQ(EngineErrorCode([&] { d.db().RenameDataTable("Archive", d.db(), "Other", false); }), NIMBRA_OSEACCES);
  EXPECT_TRUE(OSFileExists(dir.file("Archive.dat")));
  d.Close(watcher);
  // Under backup names, or into another database, no name of this list
  // reaches the files any more: the entry goes.
  d.db().RenameDataTable("Archive", d.db(), "Archive", true);
  EXPECT_EQ(d.Listed(), std::vector<std::string>{"folders"});
  EXPECT_TRUE(OSFileExists(dir.file("Archive.dbk")));
  TempDir other_dir;
  Database other(other_dir.path());
  d.db().RenameDataTable("folders", other.db(), "folders", false);
  EXPECT_FALSE(d.db().HasOpenTables());
  EXPECT_TRUE(OSFileExists(other_dir.file("folders.dat")));
}

// An unlisted table is renamed or deleted through a table of its own; a
// table without BLOB fields has two files.
TEST(DataDirectoryTables, RenameAndDeleteOfUnlistedTables) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher");
  d.MakeTable("Memo", true);
  d.db().RenameDataTable("Watcher", d.db(), "Archive", false);
  EXPECT_FALSE(OSFileExists(dir.file("Watcher.dat")));
  EXPECT_TRUE(OSFileExists(dir.file("Archive.dat")));
  EXPECT_TRUE(OSFileExists(dir.file("Archive.idx")));
  EXPECT_FALSE(OSFileExists(dir.file("Archive.blb")));
  d.db().DeleteDataTable("Memo");
  for (const char* file : {"Memo.dat", "Memo.idx", "Memo.blb"}) EXPECT_FALSE(OSFileExists(dir.file(file))) << file;
  EXPECT_EQ(EngineErrorCode([&] { d.db().DeleteDataTable("Memo"); }), NIMBRA_OSENOENT);
  EXPECT_FALSE(d.db().HasOpenTables());
}

// A listed table: in use, delete is refused; kept open without users, its
// files are closed first and it leaves the list.
TEST(DataDirectoryTables, DeletingAListedTable) {
  TempDir dir;
  Database d(dir.path(), true);
  d.MakeTable("Watcher", true);
  TDataTable* table = d.Open("Watcher");
  EXPECT_EQ(EngineErrorCode([&] { d.db().DeleteDataTable("watcher"); }), NIMBRA_OSEACCES);
  EXPECT_TRUE(OSFileExists(dir.file("Watcher.dat")));
  d.Close(table);
  d.db().DeleteDataTable("watcher");
  EXPECT_FALSE(d.db().HasOpenTables());
  EXPECT_FALSE(OSFileExists(dir.file("Watcher.dat")));
  EXPECT_TRUE(d.db().KeepTablesOpen());
}

// Creating over a listed table: refused while it is in use; a table kept
// open without users is closed and created anew.
TEST(DataDirectoryTables, CreatingOverAListedTable) {
  TempDir dir;
  Database d(dir.path(), true);
  d.MakeTable("Watcher");
  TDataTable* table = d.Open("Watcher");
  EXPECT_EQ(EngineErrorCode([&] { d.db().CreateDataTable("Watcher", Definition(true), false, false, false); }),
            NIMBRA_OSEACCES);
  EXPECT_FALSE(OSFileExists(dir.file("Watcher.blb")));
  d.Close(table);
  TDataTable* created = d.db().CreateDataTable("Watcher", Definition(true), false, false, false);
  EXPECT_EQ(created, table);
  EXPECT_TRUE(created->Exclusive());
  EXPECT_EQ(created->UseCount(), 1u);
  EXPECT_TRUE(OSFileExists(dir.file("Watcher.blb")));
  d.Close(created);
  EXPECT_FALSE(d.db().HasOpenTables());
}

// A create over a listed table that fails leaves no entry behind: the
// session's later opens of the table behave as before the attempt.
TEST(DataDirectoryTables, FailedCreateOverAKeptTableLeavesItOpenable) {
  TempDir dir;
  Database d(dir.path(), true);
  d.MakeTable("Watcher");
  d.Close(d.Open("Watcher"));
  const std::string data = ReadFile(dir.file("Watcher.dat"));
  {
    // Another session of the process has the files open: they cannot be
    // created anew.
    Database other(dir.path(), false, &d.engine());
    TDataTable* held = other.Open("Watcher");
    EXPECT_EQ(EngineErrorCode([&] { d.db().CreateDataTable("Watcher", Definition(false), false, false, false); }),
              NIMBRA_OSEACCES);
    other.Close(held);
  }
  EXPECT_EQ(ReadFile(dir.file("Watcher.dat")), data);
  EXPECT_FALSE(d.db().HasOpenTables());
  TDataTable* table = d.Open("Watcher");
  EXPECT_FALSE(table->Exclusive());
  EXPECT_EQ(table->UseCount(), 1u);
}

// A table the engine holds through a system open has its files open
// without users: creating over it is refused and its files stay.
TEST(DataDirectoryTables, CreateOverASystemOpenTableIsRefused) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher", true);
  std::map<std::string, std::string> before;
  for (const char* file : {"Watcher.dat", "Watcher.idx", "Watcher.blb"}) before[file] = ReadFile(dir.file(file));
  TDataTable* system = d.db().OpenDataTable("Watcher", "", false, false, false, false, true, TTableOpenChecks::Headers);
  EXPECT_EQ(EngineErrorCode([&] { d.db().CreateDataTable("Watcher", Definition(false), false, false, false); }),
            NIMBRA_OSEACCES);
  for (const auto& [file, bytes] : before) {
    ASSERT_TRUE(OSFileExists(dir.file(file))) << file;
    EXPECT_EQ(ReadFile(dir.file(file)), bytes) << file;
  }
  EXPECT_TRUE(system->IsOpen());
  d.db().CloseDataTable(system, false, false, false, true);
}

// A database whose lock file is marked read-only refuses every create,
// rename and delete with 11013 and changes nothing.
TEST(DataDirectoryTables, ReadOnlyDatabaseRefusesChanges) {
  TempDir dir;
  {
    Database d(dir.path());
    d.MakeTable("Watcher");
  }
  ASSERT_EQ(chmod(dir.file("nimbra.lck").c_str(), 0444), 0);
  Database d(dir.path());
  ASSERT_TRUE(d.db().ReadOnly());
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"create", [&] { d.db().CreateDataTable("New", Definition(false), false, false, false); }},
      {"rename", [&] { d.db().RenameDataTable("Watcher", d.db(), "Other", false); }},
      {"delete", [&] { d.db().DeleteDataTable("Watcher"); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(EngineErrorCode(call), NIMBRA_OSEACCES) << what;
  EXPECT_TRUE(OSFileExists(dir.file("Watcher.dat")));
  EXPECT_FALSE(OSFileExists(dir.file("New.dat")));
  // Reading still works.
  TDataTable* table = d.Open("Watcher");
  EXPECT_TRUE(table->ReadOnly());
}

// The slots the lock file gets: exclusive creates take none, shared opens
// append one in their order, and another spelling finds the slot it has.
TEST(DataDirectoryTables, SharedOpensTakeLockFileSlots) {
  TempDir dir;
  Database d(dir.path());
  d.MakeTable("Watcher");
  d.MakeTable("folders");
  EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")), "01 00 00 00 04 00 00 00");
  TDataTable* watcher = d.Open("Watcher");
  d.Open("folders");
  const std::string golden = "03 00 00 00 14 00 00 00 07 57 61 74 63 68 65 72 07 66 6F 6C 64 65 72 73";
  EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")), golden);
  ASSERT_NE(watcher->DataTableLocks(), nullptr);
  EXPECT_EQ(watcher->DataTableLocks()->TableID(), 1);
  d.Close(watcher);
  TDataTable* upper = d.Open("WATCHER");
  ASSERT_NE(upper->DataTableLocks(), nullptr);
  EXPECT_EQ(upper->DataTableLocks()->TableID(), 1);
  EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")), golden);
}

// Freeing a session frees its databases with their statements, cursors and
// tables in order (the sanitizers check it); a cursor freed earlier has
// left its database's list.
TEST(DataDirectoryTables, SessionEndFreesDatabasesWithWhatIsRegistered) {
  TempDir dir;
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  TDataSession* session = engine.StartDataSession();
  TDataDirectory* db = session->OpenDataDirectory("Lager", dir.path(), false, false, false);
  db->CloseDataTable(db->CreateDataTable("Watcher", Definition(false), false, false, false), false, false, false,
                     false);
  TDataTable* table = db->OpenDataTable("Watcher", "", false, false, false, false, false, TTableOpenChecks::Headers);
  auto* kept = new testkit::BoundCursor(*table, testkit::BindOptions{.Unpositioned = true});
  auto* freed = new testkit::BoundCursor(*table, testkit::BindOptions{.Unpositioned = true});
  new testkit::RegisteredStatement(*db);
  EXPECT_EQ(db->DataCursorList(), (std::vector<TDirectoryCursor*>{kept, freed}));
  delete freed;
  EXPECT_EQ(db->DataCursorList(), std::vector<TDirectoryCursor*>{kept});
  // The session moves the cursor's callbacks to another client object.
  static void* logged_to = nullptr;
  int first = 0;
  int second = 0;
  kept->SetLogCallback(&first, [](void* data, const std::string&) { logged_to = data; });
  session->CheckCallbacks(&second);
  kept->DoLog("line");
  EXPECT_EQ(logged_to, &second);
  engine.CloseDataSession(session);
  EXPECT_EQ(engine.DataSessionCount(), 0);
}

// ---- Between sessions and processes ------------------------------------------

// A database of the folder in a session of its own; commands open and close
// Watcher ("open shared", "open exclusive", "close") and try "delete" and
// "rename"; replies "ok" or the engine error code.
struct Actor {
  std::unique_ptr<Database> database;
  std::vector<TDataTable*> opened;

  std::string Handle(const std::string& command) {
    TDataDirectory& db = database->db();
    const uint16_t code = EngineErrorCode([&] {
      if (command == "open shared" || command == "open exclusive") {
        opened.push_back(database->Open("Watcher", command == "open exclusive"));
      } else if (command == "close") {
        database->Close(opened.back());
        opened.pop_back();
      } else if (command == "delete") {
        db.DeleteDataTable("Watcher");
      } else if (command == "rename") {
        db.RenameDataTable("Watcher", db, "Archive", false);
      } else {
        throw std::runtime_error("unknown command " + command);
      }
    });
    return code == 0 ? "ok" : std::to_string(code);
  }
};

// Exclusive against shared: held in another process or in a second session
// of this process, the other mode is refused with 11013 until the holder
// closes.
TEST(DataDirectoryTables, ExclusiveAgainstSharedBetweenSessionsAndProcesses) {
  TempDir dir;
  {
    Database d(dir.path());
    d.MakeTable("Watcher", true);
  }
  struct Case {
    const char* holder;
    const char* contender;
  };
  const std::vector<Case> cases = {
      {"open exclusive", "open shared"},
      {"open shared", "open exclusive"},
      {"open exclusive", "open exclusive"},
  };
  for (bool process : {false, true}) {
    for (const Case& c : cases) {
      testkit::Scenario scenario;
      Database process_engine(dir.path());
      Actor a;
      Actor b;
      // Sessions of this process share its engine; the forked process has
      // its own.
      auto setup = [&](Actor& actor, bool own_engine) {
        return [&actor, &dir, &process_engine, own_engine] {
          TDataEngine* shared = own_engine ? nullptr : &process_engine.engine();
          actor.database = std::make_unique<Database>(dir.path(), false, shared);
          return std::string("ready");
        };
      };
      auto handler = [](Actor& actor) { return [&actor](const std::string& cmd) { return actor.Handle(cmd); }; };
      if (process) {
        ASSERT_EQ(scenario.AddProcess("A", setup(a, true), handler(a)), "ready");
      } else {
        ASSERT_EQ(scenario.AddSession("A", setup(a, false), handler(a)), "ready");
      }
      ASSERT_EQ(scenario.AddSession("B", setup(b, false), handler(b)), "ready");
      const std::vector<std::string> failures = scenario.Run({
          {"A", c.holder, "ok"},
          {"B", c.contender, "11013"},
          {"A", "close", "ok"},
          {"B", c.contender, "ok"},
          {"A", c.holder, "11013"},
          {"B", "close", "ok"},
      });
      EXPECT_TRUE(failures.empty()) << (process ? "process: " : "session: ") << c.holder << " / " << c.contender
                                    << "\n" << (failures.empty() ? "" : failures.front());
    }
  }
}

// Delete and rename of a table another process has open are refused with
// 11013 and leave its three files as they were.
TEST(DataDirectoryTables, DeleteAndRenameOfATableOpenInAnotherProcess) {
  TempDir dir;
  {
    Database d(dir.path());
    d.MakeTable("Watcher", true);
  }
  const char* const files[] = {"Watcher.dat", "Watcher.idx", "Watcher.blb"};
  std::map<std::string, std::string> before;
  for (const char* file : files) before[file] = ReadFile(dir.file(file));
  for (const char* mode : {"open shared", "open exclusive"}) {
    testkit::Scenario scenario;
    Actor holder;
    Actor local;
    ASSERT_EQ(scenario.AddProcess(
                  "A",
                  [&] {
                    holder.database = std::make_unique<Database>(dir.path());
                    return std::string("ready");
                  },
                  [&](const std::string& cmd) { return holder.Handle(cmd); }),
              "ready");
    local.database = std::make_unique<Database>(dir.path());
    EXPECT_EQ(scenario.Call("A", mode), "ok");
    EXPECT_EQ(local.Handle("delete"), "11013") << mode;
    EXPECT_EQ(local.Handle("rename"), "11013") << mode;
    for (const char* file : files) EXPECT_EQ(ReadFile(dir.file(file)), before[file]) << mode << " " << file;
    EXPECT_FALSE(OSFileExists(dir.file("Archive.dat")));
    EXPECT_EQ(scenario.Call("A", "close"), "ok");
  }
}

}  // namespace
}  // namespace nimbra
