// The shared open table on real files: opening with a missing or damaged
// index file, passwords, use counts, flushing (in and out of a transaction,
// the synced order), temporary tables, create, delete, rename, verify and
// the index backup.
#include "engine/core/data_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"
#include "testkit/bound_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/field_definition.h"
#include "testkit/golden.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::FieldDefinition;
using testkit::ReadFile;
using testkit::WriteFile;

// Name string(20), Count integer and, WithBlob, Memo BLOB (memo); a
// secondary index on Count.
TDataTableDefinition Definition(bool WithBlob) {
  TDataTableDefinition d;
  d.FieldDefinitions = {FieldDefinition(1, "Name", 1, 0, 20, 25), FieldDefinition(2, "Count", 6, 0, 0, 47)};
  if (WithBlob) d.FieldDefinitions.push_back(FieldDefinition(3, "Memo", 3, 22, 0, 52));
  TIndexDefinition by_count;
  by_count.IndexName = "ByCount";
  by_count.KeySize = 9;
  by_count.KeyFieldCount = 1;
  by_count.KeyFields[0] = 2;
  d.IndexDefinitions[1] = by_count;
  d.NumberOfIndexes = 1;
  return d;
}

int32_t StampOf(const std::string& Bytes) { return GetLEInt32(reinterpret_cast<const uint8_t*>(Bytes.data())); }

class DataTableTest : public ::testing::Test {
 protected:
  std::string Path(const char* Extension) const { return dir_.file(std::string("Moebel") + Extension); }

  std::unique_ptr<TDataTable> NewTable() { return std::make_unique<TDataTable>(db_.Directory(), "Moebel"); }

  // Created, written and closed.
  void CreateClosed(bool WithBlob, TDataTableDefinition d = {}) {
    if (d.FieldDefinitions.empty()) d = Definition(WithBlob);
    auto table = NewTable();
    table->SetExclusive(true);
    table->CreateTable(d, false, false);
    table->CloseTable(false, false);
  }

  std::unique_ptr<TDataTable> Open(bool Exclusive) {
    auto table = NewTable();
    table->SetExclusive(Exclusive);
    table->OpenTable(false, TTableOpenChecks::Headers);
    return table;
  }

  // A new record with the next ID, counted; dirty in the cache.
  static void Append(TDataTable& Table, TDataCursor& Cursor) {
    TRecord* record = nullptr;
    ASSERT_TRUE(Table.GetRecord(&Cursor, Table.GetNextFreeRecordNumber(), false, 0, record));
    record->SetID(Table.GetNextRecordID());
    record->SetIsDirty(true);
    Table.IncRecordCount();
    Table.PutRecord(record);
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

// ---- Opening ------------------------------------------------------------------------------------

// A deleted index file is made anew with the default definitions only: the
// automatic primary index and the full-text slot.
TEST_F(DataTableTest, MissingIndexFileIsRecreatedWithTheDefaultDefinitions) {
  CreateClosed(false);
  ASSERT_EQ(std::remove(Path(".idx").c_str()), 0);
  auto table = Open(false);
  EXPECT_TRUE(table->MissingIndex());
  EXPECT_TRUE(table->AutoPrimaryIndex());
  EXPECT_EQ(table->IndexCount(), 0);
  table->CloseTable(false, false);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_FALSE(table->MissingIndex());

  const std::string golden = testkit::SparseHex(
      0x6200, {// Header: UpdateStamp 1, version 6, the digest of "NIMBRA_SIG",
               // NextEndingPage 1, IsDirty as written.
               {0, "01 00 00 00"},
               {8, "06 66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC"},
               {29, "01 00 00 00"},
               {290, "01"},
               // Slot 0: no name, KeySize 5, unique, one key field FF FF.
               {512 + 61, "05 00"},
               {512 + 128, "01 00 01"},
               {512 + 259, "FF FF"},
               // Slot 31: "Sys Text", KeySize 68, compression 3, no key
               // statistics.
               {0x5F00, "08 53 79 73 20 54 65 78 74"},
               {0x5F00 + 61, "44 00"},
               {0x5F00 + 129, "03"},
               {0x5F00 + 515, "01"}});
  EXPECT_GOLDEN_BYTES(ReadFile(Path(".idx")), golden);
}

// A re-creation of the missing index file that fails (the disk is full)
// leaves no half-made file behind: the next open re-creates it again
// instead of refusing an unreadable index file that only a repair could fix.
TEST(DataTableMissingIndex, FailedRecreationLeavesNoIndexFile) {
  testkit::TempDir dir;
  TDataEngine engine;
  const auto plan = testkit::InstallFaultFiles(engine);
  testkit::TestDatabase db(engine, dir.path());
  {
    TDataTable table(db.Directory(), "Moebel");
    table.SetExclusive(true);
    table.CreateTable(Definition(false), false, false);
    table.CloseTable(false, false);
  }
  const std::string index = dir.file("Moebel.idx");
  ASSERT_EQ(std::remove(index.c_str()), 0);
  TDataTable table(db.Directory(), "Moebel");
  plan->FailNext(testkit::FaultOp::Write, ENOSPC);  // the new index header
  EXPECT_EQ(EngineErrorCode([&] { table.OpenTable(false, TTableOpenChecks::Headers); }), NIMBRA_WRITEERR);
  EXPECT_FALSE(table.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(index));
  table.OpenTable(false, TTableOpenChecks::Headers);
  EXPECT_TRUE(table.MissingIndex());
  EXPECT_TRUE(table.AutoPrimaryIndex());
  table.CloseTable(false, false);
}

// An index file that exists but cannot be read or is damaged is kept for
// repair: the open fails, the table stays closed, the bytes stay as they were.
TEST_F(DataTableTest, UnreadableIndexFileFailsTheOpenAndStaysAsItWas) {
  struct Case {
    const char* Label;
    std::function<void(std::string&)> Damage;
    uint16_t Code;
  };
  const Case cases[] = {
      {"cut inside the header", [](std::string& b) { b.resize(100); }, NIMBRA_READERR},
      {"cut inside the definitions", [](std::string& b) { b.resize(600); }, NIMBRA_READERR},
      {"foreign version", [](std::string& b) { b[8] = 9; }, 12036},
      {"IndexCount 31", [](std::string& b) { b[33] = 31; }, NIMBRA_HEADERCORRUPT},
  };
  CreateClosed(true);
  const std::string original = ReadFile(Path(".idx"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string damaged = original;
    c.Damage(damaged);
    WriteFile(Path(".idx"), damaged);
    auto table = NewTable();
    EXPECT_EQ(EngineErrorCode([&] { table->OpenTable(false, TTableOpenChecks::Headers); }), c.Code);
    EXPECT_FALSE(table->IsOpen());
    EXPECT_FALSE(table->DataFile().IsOpen());
    EXPECT_FALSE(table->IndexFile().IsOpen());
    EXPECT_FALSE(table->BlobFile().IsOpen());
    EXPECT_EQ(table->UseCount(), 0u);
    EXPECT_EQ(ReadFile(Path(".idx")), damaged);
  }
}

TEST_F(DataTableTest, UseCountsKeepTheTableOpenUntilTheLastUser) {
  CreateClosed(true);
  auto table = NewTable();
  table->OpenTable(false, TTableOpenChecks::Headers);
  EXPECT_TRUE(table->BlobFile().IsOpen());
  table->OpenTable(false, TTableOpenChecks::Headers);
  table->OpenTable(true, TTableOpenChecks::Headers);  // a system open does not count
  EXPECT_EQ(table->UseCount(), 2u);
  EXPECT_NE(table->DataTableLocks(), nullptr);
  table->CloseTable(false, false);
  EXPECT_TRUE(table->IsOpen());
  table->CloseTable(false, true);  // nor does a system close
  EXPECT_TRUE(table->IsOpen());
  table->CloseTable(false, false);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_FALSE(table->DataFile().IsOpen());
  EXPECT_EQ(table->UseCount(), 0u);
  table->DecUseCount();
  EXPECT_EQ(table->UseCount(), 0u);

  // The database keeps shared tables open without users, not exclusive ones
  // nor through a system close.
  db_.Directory().SetKeepTablesOpen(true);
  table->OpenTable(false, TTableOpenChecks::Headers);
  table->CloseTable(false, false);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_TRUE(table->DataFile().IsOpen());
  table->CloseTable(false, true);  // a system close closes the files
  EXPECT_FALSE(table->IsOpen());
  EXPECT_FALSE(table->DataFile().IsOpen());
  auto exclusive = Open(true);
  EXPECT_EQ(exclusive->DataTableLocks(), nullptr);
  exclusive->CloseTable(false, false);
  EXPECT_FALSE(exclusive->IsOpen());
}

// The files are named from the database's folder and the table name, with
// the temporary extensions for a temporary table; each takes the table's
// open mode and the database's storage.
TEST_F(DataTableTest, AssignTableParamsNamesAndConfiguresTheFiles) {
  engine_.SetDataTempExtension(".dtm");
  engine_.SetIndexTempExtension(".itm");
  engine_.SetBlobTempExtension(".btm");
  struct Case {
    const char* Label;
    const char* Name;
    bool Temporary;
    bool UseTemporaryFlag;
    bool ResultSet;
    std::vector<std::string> Names;
    bool FilesTemporary;
  };
  const Case cases[] = {
      {"plain", "Moebel", false, true, false, {"Moebel.dat", "Moebel.idx", "Moebel.blb"}, false},
      {"data extension given", "Moebel.DAT", false, true, false, {"Moebel.dat", "Moebel.idx", "Moebel.blb"}, false},
      {"temporary", "Moebel", true, true, false, {"Moebel.dtm", "Moebel.itm", "Moebel.btm"}, true},
      {"temporary, kept files", "Moebel", true, false, true, {"Moebel.dtm", "Moebel.itm", "Moebel.btm"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TDataTable table(db_.Directory(), c.Name);
    table.SetTemporary(c.Temporary);
    table.SetExclusive(true);
    table.AssignTableParams(c.UseTemporaryFlag, c.ResultSet);
    const TBufferedFile* files[] = {&table.DataFile(), &table.IndexFile(), &table.BlobFile()};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(files[i]->FileName(), dir_.file(c.Names[i]));
      EXPECT_TRUE(files[i]->Exclusive());
      EXPECT_FALSE(files[i]->ReadOnly());
      EXPECT_FALSE(files[i]->InMemory());
      EXPECT_EQ(files[i]->Temporary(), c.FilesTemporary);
    }
    EXPECT_EQ(table.IndexFile().BufferAll(), c.ResultSet);
    EXPECT_FALSE(table.DataFile().BufferAll());
  }
  // A memory database's result set keeps its index pages where they are.
  testkit::TestDatabase memory(engine_, "Memory");
  TDataTable table(memory.Directory(), "Moebel");
  table.AssignTableParams(true, true);
  EXPECT_TRUE(table.DataFile().InMemory());
  EXPECT_FALSE(table.IndexFile().BufferAll());
}

// A table whose file is marked read-only opens read-only, without a
// lock-file entry, and writes nothing.
TEST_F(DataTableTest, MarkedReadOnlyFileMakesTheTableReadOnly) {
  CreateClosed(false);
  ASSERT_EQ(chmod(Path(".dat").c_str(), 0444), 0);
  const std::string data = ReadFile(Path(".dat"));
  auto table = Open(false);
  EXPECT_TRUE(table->MarkedReadOnly());
  EXPECT_TRUE(table->ReadOnly());
  EXPECT_EQ(table->DataTableLocks(), nullptr);
  table->SetLastAutoIncID(5);
  table->FlushBuffers(false, true, true, true, true);
  table->CloseTable(false, false);
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  ASSERT_EQ(chmod(Path(".dat").c_str(), 0644), 0);
}

// The memory database keeps a table's files in the engine's registry.
TEST_F(DataTableTest, MemoryDatabaseTablesLiveInMemory) {
  testkit::TestDatabase memory(engine_, "Memory");
  {
    TDataTable table(memory.Directory(), "Moebel");
    table.SetExclusive(true);
    table.CreateTable(Definition(true), false, false);
    testkit::BoundCursor cursor(table, {.Unpositioned = true});
    Append(table, cursor);
    table.CloseTable(false, false);
  }
  EXPECT_FALSE(std::ifstream(Path(".dat")).good());
  TDataTable table(memory.Directory(), "Moebel");
  table.OpenTable(false, TTableOpenChecks::Headers);
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_TRUE(table.BlobFile().IsOpen());
  table.CloseTable(false, false);
  table.DeleteTable();
  EXPECT_FALSE(engine_.FileExists("Moebel.dat", true, false));
}

// ---- Passwords ----------------------------------------------------------------------------------

struct PasswordAsker {
  TDataSession* Session = nullptr;
  const char* Give = nullptr;
  int Asked = 0;
  static bool Ask(void* ClientData) {
    auto* asker = static_cast<PasswordAsker*>(ClientData);
    ++asker->Asked;
    if (asker->Give == nullptr || asker->Asked > 1) return false;
    asker->Session->AddPassword(asker->Give);
    return true;
  }
};

TEST_F(DataTableTest, EncryptedTableOpensWithTheSessionsPasswordOrTheCallbacks) {
  TDataTableDefinition d = Definition(true);
  d.Encrypted = true;
  d.Password = "geheim";
  CreateClosed(true, d);
  EXPECT_TRUE(db_.Session().CheckForPassword("geheim"));  // added by the create

  struct Case {
    const char* Label;
    const char* InSession;  // nullptr: none
    bool Callback;
    const char* Given;  // what the callback adds
    uint16_t Code;
  };
  const Case cases[] = {
      {"no password, no callback", nullptr, false, nullptr, NIMBRA_NOTSUFFTABLERIGHTS},
      {"another password, no callback", "Geheim", false, nullptr, NIMBRA_NOTSUFFTABLERIGHTS},
      {"the session's password", "geheim", false, nullptr, 0},
      {"callback gives up", nullptr, true, nullptr, NIMBRA_NOTSUFFTABLERIGHTS},
      {"callback adds a wrong one, then gives up", nullptr, true, "falsch", NIMBRA_NOTSUFFTABLERIGHTS},
      {"callback adds the password", nullptr, true, "geheim", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testkit::TestDatabase other(engine_, dir_.path());
    if (c.InSession != nullptr) other.Session().AddPassword(c.InSession);
    PasswordAsker asker{&other.Session(), c.Given};
    if (c.Callback) other.Session().SetPasswordCallback(&asker, &PasswordAsker::Ask);
    TDataTable table(other.Directory(), "Moebel");
    EXPECT_EQ(EngineErrorCode([&] { table.OpenTable(false, TTableOpenChecks::Headers); }), c.Code);
    EXPECT_EQ(table.IsOpen(), c.Code == 0);
    if (c.Code != 0) continue;
    EXPECT_EQ(table.Password(), "geheim");
    EXPECT_EQ(table.IndexCount(), 1);
    EXPECT_EQ(table.GetIndexDefinition(1)->IndexName, "ByCount");
    table.CloseTable(false, false);
  }
}

// A new password must be one the session knows (or the callback adds); the
// header then stores its digest.
TEST_F(DataTableTest, UpdateDataHeaderTakesTheDigestOfAKnownPassword) {
  CreateClosed(false);
  auto table = Open(true);
  EXPECT_EQ(EngineErrorCode([&] { table->UpdateDataHeader(0, 0, 0, true, "geheim", "", 1024, 512, 0); }),
            NIMBRA_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(table->Encrypted());
  db_.Session().AddPassword("geheim");
  table->UpdateDataHeader(0, 0, 0, true, "geheim", "neu", 1024, 512, 0);
  EXPECT_TRUE(table->Encrypted());
  EXPECT_EQ(table->Password(), "geheim");
  TDataHeader header;
  table->GetDataHeader(header);
  EXPECT_TRUE(table->DataPassword().CompareDigest(header.Digest));
  table->UpdateDataHeader(0, 0, 0, false, "", "", 1024, 512, 0);
  table->GetDataHeader(header);
  EXPECT_EQ(header.Digest, (std::array<uint8_t, 16>{}));
  table->CloseTable(false, false);
}

// ---- Create, delete, rename ---------------------------------------------------------------------

TEST_F(DataTableTest, CreateStoresTheHeaderValues) {
  struct Case {
    int32_t LastAutoIncID;
    int32_t Stored;
  };
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{41, 41}}) {
    TDataTableDefinition d = Definition(false);
    d.LastAutoIncID = c.LastAutoIncID;
    d.LocaleID = 0;
    d.UserMajorVersion = 3;
    d.Description = "Moebel";
    CreateClosed(false, d);
    auto table = Open(false);
    EXPECT_EQ(table->GetLastAutoIncID(), c.Stored) << c.LastAutoIncID;
    EXPECT_EQ(table->UserMajorVersion(), 3);
    EXPECT_EQ(table->Description(), "Moebel");
    EXPECT_EQ(table->BlobFieldCount(), 0);
    EXPECT_FALSE(table->BlobFile().IsOpen());
    EXPECT_FALSE(table->MissingIndex());
    table->CloseTable(false, false);
  }
  EXPECT_FALSE(std::ifstream(Path(".blb")).good());
}

// A failed create removes what it made and leaves the table closed.
TEST_F(DataTableTest, FailedCreateDeletesItsFiles) {
  TDataTableDefinition d = Definition(true);
  d.IndexDefinitions[1].IndexName = "";  // 10010: the secondary name is missing
  auto table = NewTable();
  table->SetExclusive(true);
  EXPECT_EQ(EngineErrorCode([&] { table->CreateTable(d, false, false); }), 10010);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->UseCount(), 0u);
  for (const char* ext : {".dat", ".idx", ".blb"}) EXPECT_FALSE(std::ifstream(Path(ext)).good()) << ext;
}

TEST_F(DataTableTest, DeleteRemovesTheFilesAndNamesAMissingOne) {
  CreateClosed(true);
  NewTable()->DeleteTable();
  for (const char* ext : {".dat", ".idx", ".blb"}) EXPECT_FALSE(std::ifstream(Path(ext)).good()) << ext;

  CreateClosed(false);
  ASSERT_EQ(std::remove(Path(".idx").c_str()), 0);
  EXPECT_EQ(EngineErrorCode([&] { NewTable()->DeleteTable(); }), NIMBRA_OSENOENT);
  EXPECT_FALSE(std::ifstream(Path(".dat")).good());
}

// With backup extensions an existing backup of that name is replaced; a
// table without BLOB file moves two files and skips the third.
TEST_F(DataTableTest, RenameMovesTheFilesThatExist) {
  struct Case {
    const char* Label;
    bool WithBlob;
    bool Backup;
    std::vector<const char*> Expected;
  };
  const Case cases[] = {
      {"plain, with BLOB file", true, false, {"Stuhl.dat", "Stuhl.idx", "Stuhl.blb"}},
      {"backup, without BLOB file", false, true, {"Stuhl.dbk", "Stuhl.ibk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testkit::TempDir target;
    testkit::TestDatabase to(engine_, target.path());
    WriteFile(target.file("Stuhl.dbk"), "old backup");
    WriteFile(target.file("Stuhl.bbk"), "stays");
    CreateClosed(c.WithBlob);
    NewTable()->RenameTable(to.Directory(), "Stuhl.dat", c.Backup);
    for (const char* ext : {".dat", ".idx", ".blb"}) EXPECT_FALSE(std::ifstream(Path(ext)).good()) << ext;
    for (const char* name : c.Expected) EXPECT_TRUE(std::ifstream(target.file(name)).good()) << name;
    if (c.Backup) {
      // Every backup name is cleared, so no stale BLOB backup sits beside
      // the new pair.
      EXPECT_EQ(ReadFile(target.file("Stuhl.dbk")).size(), 512u + 2 * 768u);
      EXPECT_FALSE(std::ifstream(target.file("Stuhl.bbk")).good());
    } else {
      EXPECT_EQ(ReadFile(target.file("Stuhl.dbk")), "old backup");
      EXPECT_EQ(ReadFile(target.file("Stuhl.bbk")), "stays");
    }
  }
}

// A move that fails half-way puts the files already moved back: the table
// stays whole under its old name.
TEST_F(DataTableTest, RenameThatFailsHalfWayLeavesTheTableWhole) {
  CreateClosed(true);
  const std::string data = ReadFile(Path(".dat"));
  WriteFile(dir_.file("Stuhl.idx"), "stray");
  EXPECT_NE(EngineErrorCode([&] { NewTable()->RenameTable(db_.Directory(), "Stuhl.dat", false); }), 0);
  for (const char* ext : {".dat", ".idx", ".blb"}) EXPECT_TRUE(std::ifstream(Path(ext)).good()) << ext;
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  EXPECT_FALSE(std::ifstream(dir_.file("Stuhl.dat")).good());
  EXPECT_EQ(ReadFile(dir_.file("Stuhl.idx")), "stray");
  Open(true)->CloseTable(false, false);
}

// ---- Flushing ---------------------------------------------------------------------------------

// Inside a transaction nothing reaches the files; only the selected
// headers' stamps move, in memory.
TEST_F(DataTableTest, FlushInATransactionOnlyAdvancesTheStamps) {
  CreateClosed(true);
  auto table = Open(false);
  testkit::BoundCursor cursor(*table, {.Unpositioned = true});
  const std::string data = ReadFile(Path(".dat"));
  const std::string index = ReadFile(Path(".idx"));
  const std::string blob = ReadFile(Path(".blb"));
  const int32_t data_stamp = table->LastDataUpdateStamp();
  const int32_t index_stamp = table->LastIndexUpdateStamp();
  const int32_t blob_stamp = table->LastBlobUpdateStamp();
  table->StartTransaction();
  table->SetWrittenTo(false);
  Append(*table, cursor);
  table->FlushBuffers(true, true, false, true, true);
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  EXPECT_EQ(ReadFile(Path(".idx")), index);
  EXPECT_EQ(ReadFile(Path(".blb")), blob);
  EXPECT_EQ(table->LastDataUpdateStamp(), data_stamp + 1);
  EXPECT_EQ(table->LastIndexUpdateStamp(), index_stamp);
  EXPECT_EQ(table->LastBlobUpdateStamp(), blob_stamp + 1);
  EXPECT_TRUE(table->WrittenTo());
  // Closing the last user in a transaction keeps the table open.
  table->CloseTable(false, false);
  EXPECT_TRUE(table->IsOpen());
  table->CommitTransaction(false, true);
  EXPECT_EQ(StampOf(ReadFile(Path(".dat"))), data_stamp + 2);
  table->IncUseCount();
  table->CloseTable(false, false);
}

// The data header's stamp is what other sessions compare: a flush that
// writes only index pages (or only BLOB blocks) rewrites it too.
TEST_F(DataTableTest, AFlushOfOtherFilesStillMovesTheDataStamp) {
  CreateClosed(true);
  for (const bool blob : {false, true}) {
    SCOPED_TRACE(blob ? "BLOB block" : "index page");
    auto table = Open(false);
    testkit::BoundCursor cursor(*table, {.Unpositioned = true});
    const int32_t before = StampOf(ReadFile(Path(".dat")));
    if (blob) {
      TBlock* block = nullptr;
      ASSERT_TRUE(table->GetBlock(&cursor, table->GetNextFreeBlockNumber(), false, 0, block));
      block->SetIsDirty(true);
      table->PutBlock(block);
    } else {
      table->PutPage(table->IndexFile().AllocatePage(&cursor, 0, 1));
    }
    table->FlushBuffers(false, false, false, false, false);
    EXPECT_EQ(StampOf(ReadFile(Path(".dat"))), before + 1);
    EXPECT_EQ(table->LastDataUpdateStamp(), before + 1);
    // Nothing changed: nothing written.
    table->FlushBuffers(false, false, false, false, false);
    EXPECT_EQ(StampOf(ReadFile(Path(".dat"))), before + 1);
    table->CloseTable(false, false);
  }
}

// A stamp that reached 2,147,483,647 (it is read from the file) wraps to 1
// when its header is written or stamped, as the table's other counters do.
TEST_F(DataTableTest, UpdateStampsWrapToOne) {
  CreateClosed(true);
  const char* const extensions[] = {".dat", ".idx", ".blb"};
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "stamped in a transaction" : "written");
    for (const char* extension : extensions) {
      std::string bytes = ReadFile(Path(extension));
      PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()), 2147483647);
      WriteFile(Path(extension), bytes);
    }
    auto table = Open(false);
    if (in_transaction) table->StartTransaction();
    table->FlushBuffers(false, true, true, true, false);
    EXPECT_EQ(table->LastDataUpdateStamp(), 1);
    EXPECT_EQ(table->LastIndexUpdateStamp(), 1);
    EXPECT_EQ(table->LastBlobUpdateStamp(), 1);
    for (const char* extension : extensions) {
      EXPECT_EQ(StampOf(ReadFile(Path(extension))), in_transaction ? 2147483647 : 1) << extension;
    }
    table->RollbackTransaction();
    table->CloseTable(false, false);
  }
}

// Closing the last user of an exclusive temporary table with
// FreeIfTemporary drops its changes; without it they are written.
TEST_F(DataTableTest, TemporaryTableDropsItsChangesOnAFreeingClose) {
  for (const bool free : {true, false}) {
    SCOPED_TRACE(free ? "FreeIfTemporary" : "kept");
    auto table = NewTable();
    table->SetExclusive(true);
    table->SetTemporary(true);
    table->CreateTable(Definition(false), false, false);
    testkit::BoundCursor cursor(*table, {.Unpositioned = true});
    Append(*table, cursor);
    table->CloseTable(free, false);
    const std::string data = ReadFile(Path(".dat"));
    EXPECT_EQ(data.size(), free ? 512u + 2 * 768 : 512u + 2 * 768 + 56);
    EXPECT_EQ(GetLEInt32(reinterpret_cast<const uint8_t*>(data.data()) + 41), free ? 0 : 1);  // RecordCount
    NewTable()->DeleteTable();
  }
}

// The writes ("write dat block", "write idx header") and syncs ("sync dat")
// the plan recorded, in order.
std::vector<std::string> FlushSteps(const testkit::FaultPlan& Plan) {
  std::vector<std::string> steps;
  for (const testkit::IORecord& r : Plan.Records()) {
    const std::string ext = r.FileName.substr(r.FileName.size() - 3);
    if (r.Op == testkit::FaultOp::Flush) steps.push_back("sync " + ext);
    if (r.Op == testkit::FaultOp::Write) steps.push_back("write " + ext + (r.Offset == 0 ? " header" : " block"));
  }
  return steps;
}

// With forced flushes one change writes the blocks of every file, syncs
// them, then the headers with the data header last, and syncs again.
TEST(DataTableFlushOrder, ForcedFlushSyncsBlocksBeforeHeaders) {
  testkit::TempDir dir;
  TDataEngine engine;
  const auto plan = testkit::InstallFaultFiles(engine);
  testkit::TestDatabase db(engine, dir.path());
  for (const bool by_session : {true, false}) {
    SCOPED_TRACE(by_session ? "ForceBufferFlush" : "ForceOSFlush");
    db.Session().SetForceBufferFlush(by_session);
    TDataTable table(db.Directory(), "Moebel");
    table.SetExclusive(true);
    table.CreateTable(Definition(false), false, false);
    testkit::BoundCursor cursor(table, {.Unpositioned = true});
    plan->ClearRecords();
    TRecord* record = nullptr;
    ASSERT_TRUE(table.GetRecord(&cursor, 1, false, 0, record));
    record->SetIsDirty(true);
    table.IncRecordCount();
    table.PutRecord(record);
    table.PutPage(table.IndexFile().AllocatePage(&cursor, 0, 1));
    table.FlushBuffers(false, false, false, false, !by_session);

    EXPECT_EQ(FlushSteps(*plan), (std::vector<std::string>{"write dat block", "write idx block", "sync dat", "sync idx",
                                               "write idx header", "sync idx", "write dat header", "sync dat"}));
    table.CloseTable(false, false);
    table.DeleteTable();
  }
}

// A forced flush whose headers change nothing but their stamps syncs each
// written file once, blocks and header together: record 1 and its index
// page rewritten in place after the first flush placed them.
TEST(DataTableFlushOrder, ForcedFlushOfChangesInPlaceSyncsEachFileOnce) {
  testkit::TempDir dir;
  TDataEngine engine;
  const auto plan = testkit::InstallFaultFiles(engine);
  testkit::TestDatabase db(engine, dir.path());
  TDataTable table(db.Directory(), "Moebel");
  table.SetExclusive(true);
  table.CreateTable(Definition(false), false, false);
  testkit::BoundCursor cursor(table, {.Unpositioned = true});
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(&cursor, 1, false, 0, record));
  record->SetIsDirty(true);
  table.IncRecordCount();
  table.PutRecord(record);
  TPage* page = table.IndexFile().AllocatePage(&cursor, 0, 1);
  const int32_t page_number = page->Number();
  table.PutPage(page);
  table.FlushBuffers(false, false, false, false, true);

  plan->ClearRecords();
  ASSERT_TRUE(table.GetRecord(&cursor, 1, false, 0, record));
  record->SetIsDirty(true);
  table.PutRecord(record);
  ASSERT_TRUE(table.GetPage(&cursor, 0, page_number, page));
  page->SetIsDirty(true);
  table.PutPage(page);
  table.FlushBuffers(false, false, false, false, true);

  EXPECT_EQ(FlushSteps(*plan), (std::vector<std::string>{"write dat block", "write idx block", "write idx header",
                                             "sync idx", "write dat header", "sync dat"}));
  table.CloseTable(false, false);
}

// FlushOSBuffers syncs every open file, except when the session syncs
// after each write anyway or the table is read-only.
TEST(DataTableFlushOrder, FlushOSBuffersSyncsTheOpenFiles) {
  testkit::TempDir dir;
  TDataEngine engine;
  const auto plan = testkit::InstallFaultFiles(engine);
  testkit::TestDatabase db(engine, dir.path());
  TDataTable table(db.Directory(), "Moebel");
  table.SetExclusive(true);
  table.CreateTable(Definition(true), false, false);
  struct Case {
    bool ForceBufferFlush;
    bool ReadOnly;
    size_t Syncs;
  };
  for (const Case c : {Case{false, false, 3}, Case{true, false, 0}, Case{false, true, 0}}) {
    db.Session().SetForceBufferFlush(c.ForceBufferFlush);
    table.SetReadOnly(c.ReadOnly);
    plan->ClearRecords();
    table.FlushOSBuffers();
    EXPECT_EQ(plan->Records(testkit::FaultOp::Flush).size(), c.Syncs);
  }
  table.SetReadOnly(false);
  table.CloseTable(false, false);
}

// ---- Headers ----------------------------------------------------------------------------------

// Verify only reports: closing the exclusive table afterwards writes
// nothing to any of its files.
TEST_F(DataTableTest, VerifyOnlyRepairLeavesEveryByteAsItWas) {
  CreateClosed(true);
  // A partial record at the end of the data file, a free-page pointer past
  // the index's pages, a free-block pointer past the BLOB file's blocks.
  WriteFile(Path(".dat"), ReadFile(Path(".dat")) + std::string(10, 'x'));
  std::string index = ReadFile(Path(".idx"));
  PutLEInt32(reinterpret_cast<uint8_t*>(index.data()) + 25, 7);
  WriteFile(Path(".idx"), index);
  const std::string files[] = {ReadFile(Path(".dat")), ReadFile(Path(".idx")), ReadFile(Path(".blb"))};

  auto table = NewTable();
  table->SetExclusive(true);
  table->OpenTable(false, TTableOpenChecks::None);
  testkit::BoundCursor cursor(*table, {.Unpositioned = true});
  bool data_valid = true;
  bool index_valid = true;
  bool blob_valid = false;
  table->RepairHeaders(&cursor, true, data_valid, index_valid, blob_valid);
  EXPECT_FALSE(data_valid);
  EXPECT_FALSE(index_valid);
  EXPECT_TRUE(blob_valid);
  table->CloseTable(false, false);
  EXPECT_EQ(ReadFile(Path(".dat")), files[0]);
  EXPECT_EQ(ReadFile(Path(".idx")), files[1]);
  EXPECT_EQ(ReadFile(Path(".blb")), files[2]);

  // The checks at open refuse the same table.
  EXPECT_EQ(EngineErrorCode([&] { table->OpenTable(false, TTableOpenChecks::Headers); }), NIMBRA_HEADERCORRUPT);
}

TEST_F(DataTableTest, EmptyTableAndEmptyIndex) {
  CreateClosed(false);
  auto table = Open(true);
  testkit::BoundCursor cursor(*table, {.Unpositioned = true});
  Append(*table, cursor);
  table->PutPage(table->IndexFile().AllocatePage(&cursor, 0, 1));
  table->SetRootPageNumber(0, 1);
  table->FlushBuffers(false, false, false, false, false);
  table->EmptyIndex();
  EXPECT_EQ(table->PhysicalPagesUsed(), 0);
  EXPECT_EQ(table->GetRootPageNumber(0), 0);
  EXPECT_EQ(table->IndexCount(), 1);  // definitions stay
  EXPECT_EQ(table->RecordCount(), 1);
  table->EmptyTable();
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->PhysicalRecordsUsed(), 0);
  EXPECT_EQ(table->DataFile().BufferCount(), 0);
  table->CloseTable(false, false);
  EXPECT_EQ(ReadFile(Path(".dat")).size(), 512u + 2 * 768);
  EXPECT_EQ(ReadFile(Path(".idx")).size(), 0x6200u);
}

// ---- Index backup -----------------------------------------------------------------------------

TEST_F(DataTableTest, IndexBackupRestoresTheIndexFile) {
  CreateClosed(false);
  testkit::TempDir temp;
  testkit::TestDatabase temp_db(engine_, temp.path());
  auto table = Open(true);
  table->InternalBackupIndex(temp_db.Directory());
  const std::string backup = temp.file("Moebel.ibk");
  const std::string saved = ReadFile(Path(".idx"));
  EXPECT_EQ(ReadFile(backup), saved);

  testkit::BoundCursor cursor(*table, {.Unpositioned = true});
  table->PutPage(table->IndexFile().AllocatePage(&cursor, 0, 1));
  table->FlushBuffers(false, false, true, false, false);
  ASSERT_NE(ReadFile(Path(".idx")), saved);
  // A change still in the cache when the index is restored is dropped with
  // the rest of the replaced file's state, never written over the copy.
  table->PutPage(table->IndexFile().AllocatePage(&cursor, 0, 1));
  table->InternalRestoreIndex(temp_db.Directory(), false, true);
  EXPECT_EQ(ReadFile(Path(".idx")), saved);
  EXPECT_FALSE(std::ifstream(backup).good());
  EXPECT_EQ(table->PhysicalPagesUsed(), 0);
  table->FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(ReadFile(Path(".idx")), saved);

  // Kept rather than removed: a backup in another database moves to the
  // table's own folder.
  table->InternalBackupIndex(temp_db.Directory());
  table->InternalRestoreIndex(temp_db.Directory(), true, false);
  EXPECT_FALSE(std::ifstream(backup).good());
  EXPECT_EQ(ReadFile(Path(".ibk")), saved);
  table->CloseTable(false, false);
  EXPECT_EQ(ReadFile(Path(".idx")), saved);
}

}  // namespace
}  // namespace nimbra
