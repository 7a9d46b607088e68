// A cursor's life on its database: the table name, opening and closing,
// the table properties of an open and of a closed cursor, the field copies,
// the choice of order at open, callbacks, change detection and the
// text-index parameters written at close.
#include "engine/cursor/data_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/string_list.h"
#include "engine/storage/old_data_header.h"
#include "testkit/allocation_watch.h"
#include "testkit/bound_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/fixture_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

// Client data for the callbacks. The cursor passes the pointer it was given back to the static
// Log, which casts it to reach the vector, so the object must outlive the callback's use.
struct Lines {
  std::vector<std::string> Logged;
  static void Log(void* ClientData, const std::string& Line) { static_cast<Lines*>(ClientData)->Logged.push_back(Line); }
  static void Progress(void*, uint16_t) {}
};

class DataCursorTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the database is already set up on the directory
  // when the fixture table's files are written there.
  DataCursorTest() { testkit::WriteFixtureTable(dir_.path()); }
  // Gives a cursor named for the fixture table, opened shared unless Open is false. Tests pass
  // false to set exclusive, repairing or another name first, since an open cursor refuses a new
  // name.
  std::unique_ptr<TDataCursor> Cursor(bool Open = true) {
    auto cursor = std::make_unique<TDataCursor>(db_.Directory(), false);
    cursor->SetTableName("Moebel");
    if (Open) cursor->OpenCursor(false, false);
    return cursor;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  // Declared last because it uses dir_ and engine_. Destruction runs in reverse, so the database
  // goes before the engine and the directory it refers to.
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(DataCursorTest, TheTableNameIsStoredBareAndOnlyOnAClosedCursor) {
  auto cursor = Cursor(false);
  // The folder and the extension are both dropped, which leaves the name that Cursor(false) had
  // already set.
  cursor->SetTableName("/some/folder/Moebel.dat");
  EXPECT_EQ(cursor->TableName(), "Moebel");
  // Names are cut at 60 characters without an error: 70 go in, the first 60 stay.
  cursor->SetTableName(std::string(70, 'x'));
  EXPECT_EQ(cursor->TableName(), std::string(60, 'x'));
  cursor->SetTableName("Moebel");
  cursor->OpenCursor(false, false);
  // The refused name must leave the old one in place, so the name is read again after the error.
  EXPECT_EQ(EngineErrorCode([&] { cursor->SetTableName("Other"); }), NIMBRA_TABLEOPEN);
  EXPECT_EQ(cursor->TableName(), "Moebel");
}

TEST_F(DataCursorTest, OpeningAnOpenCursorAndClosingAClosedOneDoNothing) {
  auto cursor = Cursor();
  // The address is kept to show that a second open neither swaps the table nor takes another use
  // of it: the count stays 1, so a single close is enough to let the table go.
  TDataTable* table = &cursor->DataTable();
  cursor->OpenCursor(false, false);
  EXPECT_EQ(&cursor->DataTable(), table);
  EXPECT_EQ(table->UseCount(), 1u);
  cursor->CloseCursor(false);
  EXPECT_FALSE(db_.Directory().HasOpenTables());
  cursor->CloseCursor(false);
  EXPECT_FALSE(cursor->IsOpen());
}

TEST_F(DataCursorTest, PropertiesOfAnOpenAndOfAClosedCursorAgree) {
  auto open = Cursor();
  auto closed = Cursor(false);
  // The same expectations run against a cursor with a loaded table and one that has to get its
  // answers from the files, so the two ways of answering can't drift apart.
  for (TDataCursor* c : {open.get(), closed.get()}) {
    SCOPED_TRACE(c->IsOpen() ? "open" : "closed");
    EXPECT_EQ(c->BlobBlockSize(), 512);
    // A blob block gives up 18 of its 512 bytes and an index page 13 of its 1024, which leaves 494
    // and 1011 for content.
    EXPECT_EQ(c->BlobBlockBufferSize(), 494);
    EXPECT_EQ(c->IndexPageSize(), 1024);
    EXPECT_EQ(c->IndexPageBufferSize(), 1011);
    EXPECT_EQ(c->PhysicalRecordSize(), 64);
    EXPECT_EQ(c->BlobFieldCount(), 1);
    EXPECT_EQ(c->UserMajorVersion(), 1);
    EXPECT_EQ(c->Description(), "Tische und Stuehle");
    EXPECT_EQ(c->VersionNum(), "4.00");
    EXPECT_EQ(c->LocaleID(), 0);
    EXPECT_FALSE(c->Encrypted());
    EXPECT_EQ(c->Password(), "");
  }
  // The header stores the date-time less 693,594.0 days.
  const std::string bytes = testkit::ReadFile(dir_.file("Moebel.dat"));
  const TDataHeader header = DecodeDataHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(closed->LastUpdated(), header.LastUpdated + 693594.0);
  EXPECT_EQ(open->LastUpdated(), closed->LastUpdated());
  EXPECT_EQ(open->PhysicalRecordsUsed(), 3);
  EXPECT_EQ(open->PhysicalPagesUsed(), 3);
  EXPECT_EQ(open->PhysicalBlocksUsed(), 4);
}

// The bytes lost per page stay the same as the page grows: 4096 less 13 is 4083. The table is
// closed again before the cursor asks, so the sizes come from a closed table.
TEST_F(DataCursorTest, BufferSizesOfLargerBlocksAndPages) {
  TDataTableDefinition definition;
  definition.IndexPageSize = 4096;
  definition.BlobBlockSize = 512;
  definition.FieldDefinitions = {testkit::FieldDefinition(1, "Name", kTypeString, 0, 20, 25)};
  TDataTable* table = db_.Directory().CreateDataTable("Pages", definition, false, false, false);
  db_.Directory().CloseDataTable(table, false, false, false, false);
  TDataCursor cursor(db_.Directory(), false);
  cursor.SetTableName("Pages");
  EXPECT_EQ(cursor.IndexPageBufferSize(), 4083);
  EXPECT_EQ(cursor.BlobBlockBufferSize(), 494);
}

// The cases run in order on one file and build on each other: the first removes it, the second
// writes it back with a changed byte, the third restores the original contents before locking it.
// Reordering them changes what each one tests.
TEST_F(DataCursorTest, AClosedTableThatCannotBeReadAnswersWithItsError) {
  struct Case {
    const char* Label;
    std::function<void()> Prepare;
    uint16_t Code;
  };
  // These live outside the loop because the last case fills them and the lock must still be held
  // when the closed cursor asks. The holder works on the other database's directory, so it is
  // declared after it and freed first.
  std::unique_ptr<testkit::TestDatabase> other;
  std::unique_ptr<TDataCursor> holder;
  const std::string path = dir_.file("Moebel.dat");
  const std::string original = testkit::ReadFile(path);
  const Case cases[] = {
      {"missing", [&] { std::remove(path.c_str()); }, NIMBRA_OSENOENT},
      {"foreign",
       [&] {
         std::string bytes = original;
         bytes[8] = 99;  // VersionNum
         testkit::WriteFile(path, bytes);
       },
       NIMBRA_BADSIGNATURE},
      {"held exclusively elsewhere",
       [&] {
         testkit::WriteFile(path, original);
         other = std::make_unique<testkit::TestDatabase>(engine_, dir_.path(), "Other");
         holder = std::make_unique<TDataCursor>(other->Directory(), false);
         holder->SetTableName("Moebel");
         // Even a closed cursor has to read the file to answer, so an exclusive open through
         // another database is enough to refuse it.
         holder->SetExclusive(true);
         holder->OpenCursor(false, false);
       },
       NIMBRA_OSEACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    c.Prepare();
    auto cursor = Cursor(false);
    std::string table;
    EXPECT_EQ(EngineErrorCode([&] { cursor->IndexPageSize(); }, &table), c.Code);
  }
  holder.reset();
}

TEST_F(DataCursorTest, AClosedEncryptedTableNeedsAKnownPassword) {
  // The encrypted copy gets its own directory and database, so the password is added to that
  // database's session and the plain fixture table stays untouched.
  testkit::TempDir dir;
  testkit::WriteFixtureTable(dir.path(), "geheim");
  testkit::TestDatabase db(engine_, dir.path(), "Secret");
  TDataCursor cursor(db.Directory(), false);
  cursor.SetTableName("Moebel");
  // The same closed cursor is asked before and after the password is added. The first refusal
  // isn't remembered: the next call tries again with the passwords then known.
  EXPECT_EQ(EngineErrorCode([&] { cursor.Password(); }), NIMBRA_NOTSUFFTABLERIGHTS);
  db.Session().AddPassword("geheim");
  EXPECT_EQ(cursor.Password(), "geheim");
  EXPECT_TRUE(cursor.Encrypted());
}

// A data file of version 3: the 127-byte header read into the current form,
// its password known to the session or asked for; a header cut short is no
// table.
TEST_F(DataCursorTest, AClosedOldTableAnswersFromItsOldHeader) {
  TDataHeader old;
  old.VersionNum = 3;
  old.RecordLength = 64;
  old.FieldCount = 3;
  old.BlobFieldCount = 1;
  old.BlobBlockSize = 512;
  old.LastRecordID = 12;
  old.Description = "Alt";
  old.LocaleID = 0x0407;
  old.UserMajorVersion = 2;
  // Encodes the header at its full 127 bytes, then fits the file to Size: 300 pads it with zeros,
  // 127 leaves the bare header, 126 cuts off its last byte. The cursor stays closed throughout, so
  // each rewrite must show up in its next answers.
  const auto write = [&](bool Encrypted, size_t Size) {
    old.Encrypted = Encrypted;
    std::string bytes(kOldDataHeaderSize, '\0');
    EncodeOldDataHeader(old, "alt", reinterpret_cast<uint8_t*>(bytes.data()));
    bytes.resize(Size, '\0');
    testkit::WriteFile(dir_.file("Alt.dat"), bytes);
  };
  TDataCursor cursor(db_.Directory(), false);
  cursor.SetTableName("Alt");
  write(false, 300);
  EXPECT_EQ(cursor.VersionNum(), TDataEngine::VersionToStr(3));
  EXPECT_EQ(cursor.Description(), "Alt");
  // No index page size was set in the old header above, yet the table answers with 4096.
  EXPECT_EQ(cursor.IndexPageSize(), 4096);
  EXPECT_EQ(cursor.BlobBlockSize(), 512);
  // Only LastRecordID was set above, so an old table's last record ID also serves as its last
  // auto-increment value.
  EXPECT_EQ(cursor.LastAutoIncID(), 12);
  EXPECT_EQ(cursor.LocaleID(), 0x0407);
  EXPECT_EQ(cursor.UserMajorVersion(), 2);
  write(true, 127);
  // The file now holds an encrypted header, and the session doesn't know its password yet.
  EXPECT_EQ(EngineErrorCode([&] { cursor.Password(); }), NIMBRA_NOTSUFFTABLERIGHTS);
  db_.Session().AddPassword("alt");
  EXPECT_EQ(cursor.Password(), "alt");
  EXPECT_EQ(cursor.Description(), "Alt");
  write(false, 126);
  EXPECT_EQ(EngineErrorCode([&] { cursor.Description(); }), NIMBRA_BADSIGNATURE);
}

TEST_F(DataCursorTest, FieldCopiesCarryTheirFlagsAndOrigin) {
  TDataTableDefinition definition;
  std::vector<TFieldDefinition> fields = {testkit::FieldDefinition(1, "Name", kTypeString, 0, 20, 25),
                                          testkit::FieldDefinition(2, "Counter", kTypeInteger, kSubTypeAutoInc, 0, 47),
                                          testkit::FieldDefinition(3, "Price", kTypeInteger, 0, 0, 52)};
  fields[0].Required = true;
  fields[2].Default = "7";
  definition.FieldDefinitions = fields;
  // Uses the longest table name the cursor keeps, so the origin strings are as long as a table
  // name can make them.
  const std::string name(60, 'T');
  TDataTable* table = db_.Directory().CreateDataTable(name, definition, false, false, false);
  db_.Directory().CloseDataTable(table, false, false, false, false);
  TDataCursor cursor(db_.Directory(), false);
  cursor.SetTableName(name);
  cursor.OpenCursor(false, false);
  ASSERT_EQ(cursor.FieldCount(), 3);
  EXPECT_TRUE(cursor.HasAutoIncFields());
  EXPECT_TRUE(cursor.HasValidityChecks());
  EXPECT_TRUE(cursor.HasDefaultValues());
  EXPECT_FALSE(cursor.HasExpressionFields());
  // A reference into the cursor's own list, to be used only while the cursor is open: after
  // CloseCursor the field count is 0.
  const TFieldDefinition& first = cursor.FieldDefinitions()[0];
  EXPECT_EQ(first.FieldOrigin, name + ".Name");
  EXPECT_EQ(cursor.FieldDefinitions()[1].FieldOrigin, (name + ".Counter").substr(0, 100));
  // 60 characters of table name, a dot and the 7 of "Counter" make 68, so the cut at 100 takes
  // nothing away here.
  EXPECT_EQ(cursor.FieldDefinitions()[1].FieldOrigin.size(), 68u);
  EXPECT_EQ(first.OriginFieldNum, 1);
  EXPECT_EQ(first.FieldDatabaseOrigin, db_.Directory().Directory());
  auto moebel = Cursor();
  EXPECT_EQ(moebel->FieldDefinitions()[0].FieldOrigin, "Moebel.Name");
  EXPECT_FALSE(moebel->HasAutoIncFields());
  EXPECT_FALSE(moebel->HasValidityChecks());
  cursor.CloseCursor(false);
  EXPECT_EQ(cursor.FieldCount(), 0);
  EXPECT_FALSE(cursor.HasAutoIncFields());
}

// A plain open starts on index 0, by name, and so on record 2, "Stuhl". A query's source table
// starts at position 255 in the file's order, on record 1, "Tisch". A repairing cursor gets a
// position of its own and isn't placed on a record.
TEST_F(DataCursorTest, TheOrderChosenAtOpen) {
  struct Case {
    const char* Label;
    bool SourceTable;
    bool Repairing;
    uint8_t IndexPos;
    bool Positioned;
  };
  for (const Case& c : {Case{"table", false, false, 0, true}, Case{"query source table", true, false, 255, true},
                        Case{"repairing", false, true, kOpeningIndexPos, false}}) {
    SCOPED_TRACE(c.Label);
    auto cursor = Cursor(false);
    cursor->SetSourceTable(c.SourceTable);
    cursor->SetRepairing(c.Repairing);
    cursor->SetExclusive(c.Repairing);
    cursor->OpenCursor(false, false);
    EXPECT_EQ(cursor->IndexPos(), c.IndexPos);
    EXPECT_EQ(cursor->IsBOF(), c.Positioned) << "before the first record";
    if (c.Positioned) {
      EXPECT_EQ(cursor->PhysicalRecordNumber(), c.SourceTable ? 1 : 2) << "Stuhl sorts first by name";
    }
  }
}

TEST_F(DataCursorTest, ClosingClearsTheCallbacks) {
  auto cursor = Cursor();
  Lines lines;
  cursor->SetLogCallback(&lines, &Lines::Log);
  cursor->SetProgressCallback(&lines, &Lines::Progress);
  cursor->DoLog("open");
  cursor->CloseCursor(false);
  cursor->DoLog("closed");
  cursor->OpenCursor(false, false);
  // Logging after the reopen shows that the callback is gone for good and not merely muted while
  // the cursor was closed: the caller has to set it again.
  cursor->DoLog("reopened");
  EXPECT_EQ(lines.Logged, std::vector<std::string>{"open"});
}

TEST_F(DataCursorTest, AFailingOpenLeavesTheSharedTableUnused) {
  // This cursor keeps the table open, so the exclusive open below must fail, and its use count
  // shows whether the failed open gave back what it took.
  auto shared = Cursor();
  auto exclusive = Cursor(false);
  exclusive->SetExclusive(true);
  EXPECT_EQ(EngineErrorCode([&] { exclusive->OpenCursor(false, false); }), NIMBRA_OSEACCES);
  EXPECT_FALSE(exclusive->IsOpen());
  EXPECT_EQ(shared->DataTable().UseCount(), 1u);
  auto missing = Cursor(false);
  missing->SetTableName("Nothing");
  EXPECT_EQ(EngineErrorCode([&] { missing->OpenCursor(false, false); }), NIMBRA_OSENOENT);
  // Only the shared table is counted: the open that failed on "Nothing" left no entry behind in
  // the directory.
  EXPECT_EQ(db_.Directory().DataTableCount(), 1);
}

// A cursor bound to a table its holder opened (InitializeOnly) uses the
// table without taking a use of it: closing or freeing the cursor leaves
// the table open for its holder, with its use count as it was.
TEST_F(DataCursorTest, ABoundCursorLeavesItsTableToItsHolder) {
  TDataTable* table = db_.Directory().OpenDataTable("Moebel", "Moebel", false, false, false, false, false, TTableOpenChecks::Headers);
  ASSERT_EQ(table->UseCount(), 1u);
  {
    // The inner block makes the cursor's destructor run before the checks that follow it, so both
    // an explicit close and the freeing of a closed cursor are covered.
    testkit::BoundCursor cursor(*table);
    EXPECT_TRUE(cursor.IsOpen());
    EXPECT_EQ(&cursor.DataTable(), table);
    EXPECT_EQ(table->UseCount(), 1u);
    cursor.GotoFirst();
    cursor.RefreshCurrentRecord(1);
    cursor.CloseCursor(false);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_TRUE(table->IsOpen());
  }
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->UseCount(), 1u);
  EXPECT_EQ(db_.Directory().DataTableCount(), 1);
  // The holder's own close gives up the single use, and with it the table leaves the directory.
  db_.Directory().CloseDataTable(table, false, false, false, false);
  EXPECT_EQ(db_.Directory().DataTableCount(), 0);
}

TEST_F(DataCursorTest, AnExclusiveCursorNeverDetectsChanges) {
  auto cursor = Cursor(false);
  cursor->SetExclusive(true);
  cursor->OpenCursor(false, false);
  // The stamps are touched first, so the false results below can't be put down to a table on which
  // nothing happened.
  cursor->DataTable().UpdateHeaderStamps(true, true, false);
  EXPECT_FALSE(cursor->PerformChangeDetection());
  EXPECT_FALSE(cursor->ReadLockOrCheckChanges());
  EXPECT_FALSE(cursor->ReadLockTable());
}

TEST_F(DataCursorTest, TextIndexParametersAreWrittenAtCloseAndReadBack) {
  {
    auto writer = Cursor(false);
    writer->SetExclusive(true);
    writer->OpenCursor(false, false);
    plat::TStringList words;
    for (int i = 0; i < 150; ++i) words.Add("WORT" + std::to_string(1000 + i));  // about 1,500 bytes
    TCharSet space;
    space.Include(';');
    writer->SetTextIndexParams(&words, space, TCharSet{});
    // SetTextIndexParams only keeps the values in the cursor and marks them as changed. This close
    // is what puts them into the index file, and it also ends the exclusive hold that would refuse
    // the reader's shared open.
    writer->CloseCursor(false);
  }
  auto reader = Cursor();
  ASSERT_EQ(reader->TextStopWords().Count(), 150);
  EXPECT_EQ(reader->TextStopWords().Strings(149), "WORT1149");
  EXPECT_TRUE(reader->TextSpaceChars().Contains(';'));
  // About 1,500 bytes don't fit the 1011 usable bytes of one page but do fit two. The fixture has
  // 3 pages, so taking the freed one and adding one makes 4.
  EXPECT_EQ(reader->PhysicalPagesUsed(), 4) << "two parameter pages: the freed page 3 and a new one";
  EXPECT_EQ(reader->DataTable().GetDataRootPageNumber(kTextIndexPos), 3);
}

// The golden fixture "Moebel": records 1 "Tisch" (Count 3) and 2 "Stuhl"
// (Count NULL) live, record 3 deleted; the hand-built pages of the primary
// index (Name) and of "ByCount".
TEST_F(DataCursorTest, TheGoldenFixtureReadsInEveryOrder) {
  auto cursor = Cursor();
  ASSERT_FALSE(cursor->Exclusive());
  // Walks the current order from the start: the first step goes to the first record, later ones
  // move on by one until the end is reached. The guard ends the walk after 10 steps should the end
  // never come.
  auto names = [&] {
    std::vector<std::string> seen;
    cursor->SetToBegin();
    for (int guard = 0; guard < 10; ++guard) {
      if (cursor->IsBOF())
        cursor->GotoFirst();
      else
        cursor->MoveBy(1);
      cursor->RefreshCurrentRecord(1);
      cursor->VerifyCurrentRecord(1);
      if (cursor->IsEOF()) break;
      // The text of Name starts at byte 26 of the record and is read up to its zero byte.
      seen.push_back(reinterpret_cast<const char*>(cursor->CurrentRecordBuffer() + 26));
    }
    return seen;
  };
  const std::vector<std::string> stuhl_tisch = {"Stuhl", "Tisch"};
  EXPECT_EQ(names(), stuhl_tisch);
  cursor->SetIndexName("ByCount");
  EXPECT_EQ(names(), stuhl_tisch) << "NULL sorts first";
  cursor->SetIndexPos(kNoIndexPos);
  EXPECT_EQ(names(), (std::vector<std::string>{"Tisch", "Stuhl"})) << "records 1 and 2, not the deleted 3";
  cursor->SetIndexPos(0);
  // The search takes its key from a record buffer, so a blank record with only Name filled in is
  // enough under the primary index.
  std::vector<uint8_t> record(64, 0);
  cursor->PutPhysicalField(1, record.data(), reinterpret_cast<const uint8_t*>("Tisch"), false);
  EXPECT_TRUE(cursor->Find(false, record.data(), 0, false, 0, nullptr));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), 1);
  for (uint8_t pos : {0, 1}) {
    cursor->SetIndexPos(pos);
    EXPECT_TRUE(cursor->VerifyIndexPage(cursor->GetRootPageNumber(), nullptr, 2)) << int(pos);
    // Two live records mean two keys in each index. Asking for 3 on the same page must fail, which
    // shows that the count is really checked.
    EXPECT_FALSE(cursor->VerifyIndexPage(cursor->GetRootPageNumber(), nullptr, 3)) << int(pos);
  }
}

// An append switches to each keyed index for every record: once loaded,
// switching between indexes again allocates nothing, and each switch
// leaves its index's settings.
TEST_F(DataCursorTest, SwitchingIndexesAgainAllocatesNothing) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocations are counted under the address sanitizer";
  auto cursor = Cursor();
  // Both indexes are visited once before counting, so whatever the first visit loads isn't charged
  // to the 20 switches measured below.
  cursor->InternalSetIndexPos(1);
  const uint16_t second_key_size = cursor->KeySize();
  cursor->InternalSetIndexPos(0);
  const uint16_t primary_key_size = cursor->KeySize();
  const size_t allocations = testkit::AllocationsDuring([&] {
    for (int i = 0; i < 10; ++i) {
      cursor->InternalSetIndexPos(1);
      cursor->InternalSetIndexPos(0);
    }
  });
  EXPECT_EQ(allocations, 0u);
  // The last switch in the loop went to index 0, so the primary index's key size must be in force
  // again.
  EXPECT_EQ(cursor->KeySize(), primary_key_size);
  cursor->InternalSetIndexPos(1);
  EXPECT_EQ(cursor->IndexName(), "ByCount");
  EXPECT_EQ(cursor->KeySize(), second_key_size);
}

TEST_F(DataCursorTest, CheckErrorRaisesWithTheCursorsNames) {
  auto cursor = Cursor();
  // Code 0 means no error, so this call must simply return.
  cursor->CheckError(0, "nothing");
  // Caught by hand because the table name and message carried by the exception are checked too,
  // not just its code.
  try {
    cursor->CheckError(NIMBRA_RECNOTFOUND, "gone");
    FAIL() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_RECNOTFOUND);
    EXPECT_EQ(e.ErrorTableName(), "Moebel");
    EXPECT_EQ(e.ErrorMessage(), "gone");
  }
  // The cursor is open, shared and writable, so the first two checks raise and the last one
  // passes.
  EXPECT_EQ(EngineErrorCode([&] { cursor->CheckExclusive(); }), NIMBRA_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorCode([&] { cursor->CheckNotOpen(); }), NIMBRA_TABLEOPEN);
  cursor->CheckNotReadOnly();
}

}  // namespace
}  // namespace nimbra
