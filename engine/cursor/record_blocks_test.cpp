// The record-block operations on a real table: the six reads (which
// records, which bookmarks, which result, where the cursor is left), the
// refresh, and the three changes with their status bytes, the records that
// are gone, the failures that never raise, the BLOBs they open and free,
// and strict change detection.
#include "engine/cursor/record_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

// Id integer (unique primary key), Titel string(20), Notiz memo.
testkit::TableSpec ArtikelSpec() {
  // Titel names no type and takes the default. The unique index on Id orders the reads, supplies
  // the bookmarks' keys and makes a second record with the same Id fail.
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 20},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}};
}

// A block of N slots of the cursor's sizes.
struct Block {
  // Both buffers start as zeros and are sized from the cursor, as the block operations expect; N =
  // 0 gives empty buffers.
  Block(TDataCursor& Cursor, int32_t N)
      : Records(static_cast<size_t>(N) * Cursor.RecordSize()),
        Bookmarks(static_cast<size_t>(N) * Cursor.BookmarkSize()) {}
  uint8_t* Record(TDataCursor& Cursor, int32_t Slot) { return Records.data() + size_t(Slot) * Cursor.RecordSize(); }
  uint8_t* Bookmark(TDataCursor& Cursor, int32_t Slot) {
    return Bookmarks.data() + size_t(Slot) * Cursor.BookmarkSize();
  }
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;
};

// Each test starts with five records whose Ids are ten times their record number, so record 4 has
// Id 40. Only 20 has a memo, "Eiche". The helpers work on one shared cursor and many of them move
// it, so a test that depends on the position must set it last.
class RecordBlocksTest : public ::testing::Test {
 protected:
  RecordBlocksTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    testkit::CreateRecordTable(db_->Directory(), ArtikelSpec());
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
    for (int32_t id : {10, 20, 30, 40, 50}) Append(id, "Titel " + std::to_string(id), id == 20 ? "Eiche" : "");
    c().SetToBegin();
  }
  ~RecordBlocksTest() override {
    // Cursors go before the database they were opened in, and the database before engine_ and
    // dir_, which are destroyed as members afterwards.
    other_.reset();
    cursor_.reset();
    db_.reset();
  }

  TDataCursor& c() { return *cursor_; }
  // A new object each time: TRecordBlocks holds only a reference to the cursor, so whatever
  // carries over from one block to the next is the cursor's position.
  TRecordBlocks Blocks() { return TRecordBlocks(c()); }

  void Append(int32_t Id, const std::string& Titel, const std::string& Notiz = "") {
    Row row(c());
    row.Set("Id", Id).Set("Titel", Titel);
    // With an empty Notiz the memo field isn't touched at all.
    if (!Notiz.empty()) row.SetMemo("Notiz", Notiz);
    c().AppendRecord(row.data());
    // Gives up the memo handle the row used, so that the tests can expect an OpenCount of 0 after
    // their own operations.
    c().ClearBlobHandles(row.data(), false);
  }
  // The cursor on the record with that Id; the record as read.
  Row At(int32_t Id) {
    Row key(c());
    key.Set("Id", Id);
    Row found(c());
    // An Id that isn't there fails the test but doesn't stop it; the row returned is then not a
    // record of the table.
    EXPECT_TRUE(c().Find(false, key.data(), 0, false, 0, found.data())) << Id;
    return found;
  }
  std::vector<uint8_t> BookmarkOf(int32_t Id) {
    // Called for its effect on the cursor, which is left on the record with that Id.
    At(Id);
    std::vector<uint8_t> bookmark(c().BookmarkSize());
    c().GetBookmark(bookmark.data());
    return bookmark;
  }
  // Reads the table from the start to the end in key order and leaves the cursor at the end.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    c().SetToBegin();
    Row row(c());
    while (c().GetNextRecord(row.data()) == 0) ids.push_back(row.Int("Id"));
    return ids;
  }
  // The Ids of the first Count slots; each slot's bookmark must be its
  // record's key.
  std::vector<int32_t> SlotIds(Block& B, int32_t Count) {
    std::vector<int32_t> ids;
    // Large enough for any key; only the first BookmarkSize bytes are compared.
    std::vector<uint8_t> key(kMaxKeySize, 0);
    for (int32_t slot = 0; slot < Count; ++slot) {
      c().GetKeyValues(B.Record(c(), slot), key.data());
      EXPECT_EQ(std::memcmp(key.data(), B.Bookmark(c(), slot), c().BookmarkSize()), 0) << slot;
      ids.push_back(Row(c(), B.Record(c(), slot)).Int("Id"));
    }
    return ids;
  }
  // The parameter record of a row's values, with Notiz's bytes.
  TParamRecord Params(Row& Values, const std::string& Notiz) {
    TParamRecord params;
    for (uint16_t pos = 1; pos <= c().FieldCount(); ++pos) {
      const TFieldDefinition& field = c().GetFieldDefinitionByPos(pos);
      const uint8_t* slot = Values.data() + field.Offset;
      // The record keeps a field as null byte and value at Offset, the same layout as a slot, so
      // DataSize + 1 bytes can be taken over unchanged.
      params.Values.insert(params.Values.end(), slot, slot + field.DataSize + 1);
      if (field.DataType != kTypeBlob) continue;
      // The BLOB slot was just appended, so it is the last 9 bytes: the null byte and 8 bytes of
      // value. The pointer is taken after the insert, which may have moved the vector's memory.
      uint8_t* blob = params.Values.data() + params.Values.size() - 9;
      blob[0] = Notiz.empty() ? 0 : 1;
      PutLEInt32(blob + 1, static_cast<int32_t>(Notiz.size()));
      params.Blobs.emplace_back(Notiz.begin(), Notiz.end());
      // Set after the bytes were added, so the first BLOB gets index 1. An empty Notiz has an
      // entry as well, because PutBlobValue refuses an index below 1.
      PutLEInt32(blob + 5, static_cast<int32_t>(params.Blobs.size()));
    }
    return params;
  }
  // AddRecordBlock of Values (and Notiz) from an empty record; the count
  // added.
  int32_t Add(Row& Values, const std::string& Notiz, Row& Record, std::vector<uint8_t>& Bookmark) {
    TParamRecord params = Params(Values, Notiz);
    // The bookmark starts as zeros, so a test that finds the right one there knows the add wrote
    // it. Record is used as given, which lets a test pass in one that is already filled.
    Bookmark.assign(c().BookmarkSize(), 0);
    int32_t added = 0;
    Blocks().AddRecordBlock(added, params, Record.data(), Bookmark.data());
    return added;
  }
  static uint16_t Code(const uint8_t* Record) { return static_cast<uint16_t>(TDataCursor::GetRecordNo(Record)); }

  // Declared before the engine and the database, so the directory is destroyed after them.
  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TDataCursor> other_;
};

using ReadStep = std::function<uint16_t(TRecordBlocks&, int32_t&, Block&)>;
using PlainRead = uint16_t (TRecordBlocks::*)(int32_t&, uint8_t*, uint8_t*);

// First, next, prior and last.
ReadStep Plain(PlainRead Read) {
  return [Read](TRecordBlocks& B, int32_t& N, Block& K) { return (B.*Read)(N, K.Records.data(), K.Bookmarks.data()); };
}
ReadStep Absolute(int32_t Offset) {
  return [Offset](TRecordBlocks& B, int32_t& N, Block& K) {
    return B.ReadAbsoluteRecordBlock(Offset, N, K.Records.data(), K.Bookmarks.data());
  };
}

// Every case places the cursor itself and doesn't depend on the one before it.
TEST_F(RecordBlocksTest, ReadsFillTheBlockFromTheirStartAndStopAtTheEnd) {
  struct Case {
    const char* Name;
    int32_t Start;  // 0 before the first record, -1 after the last, else that Id
    ReadStep Read;
    int32_t N;
    std::vector<int32_t> Ids;
    uint16_t Result;
  };
  const ReadStep first = Plain(&TRecordBlocks::ReadFirstRecordBlock);
  const ReadStep next = Plain(&TRecordBlocks::ReadNextRecordBlock);
  const ReadStep prior = Plain(&TRecordBlocks::ReadPriorRecordBlock);
  const ReadStep last = Plain(&TRecordBlocks::ReadLastRecordBlock);
  // First, last and absolute reads start from a position that has nothing to do with their result,
  // to show that it plays no part. "next from 30" fills its two slots exactly and returns 0; one
  // slot more meets the end. "absolute 4" stands on 30, reads 40 and 50 and meets the end at the
  // third step. The lowest int32_t is written as a subtraction because 2147483648 doesn't fit an
  // int.
  const Case cases[] = {
      {"first 3", 30, first, 3, {10, 20, 30}, 0},
      {"first past the end", 30, first, 9, {10, 20, 30, 40, 50}, NIMBRA_EOF},
      {"next from the start", 0, next, 2, {10, 20}, 0},
      {"next from 30", 30, next, 2, {40, 50}, 0},
      {"next from 30 past the end", 30, next, 3, {40, 50}, NIMBRA_EOF},
      {"next at the end", -1, next, 2, {}, NIMBRA_EOF},
      {"last 2", 10, last, 2, {40, 50}, 0},
      {"last past the start", 10, last, 7, {10, 20, 30, 40, 50}, NIMBRA_BOF},
      {"prior from 40", 40, prior, 2, {20, 30}, 0},
      {"prior from 30 past the start", 30, prior, 5, {10, 20}, NIMBRA_BOF},
      {"absolute 1", 50, Absolute(1), 2, {10, 20}, 0},
      {"absolute 4", 10, Absolute(4), 5, {40, 50}, NIMBRA_EOF},
      {"absolute past the end", 10, Absolute(9), 1, {}, NIMBRA_EOF},
      {"absolute before the start", 30, Absolute(-2147483647 - 1), 2, {10, 20}, 0},
      {"no slots", 30, next, 0, {}, 0},
  };
  for (const Case& test : cases) {
    if (test.Start == 0) c().SetToBegin();
    if (test.Start == -1) c().SetToEnd();
    if (test.Start > 0) At(test.Start);
    Block block(c(), test.N);
    // Holds the slots wanted before the read and the slots filled after it.
    int32_t n = test.N;
    TRecordBlocks blocks = Blocks();
    EXPECT_EQ(test.Read(blocks, n, block), test.Result) << test.Name;
    // Stops the test on a wrong count, since SlotIds reads that many slots of the block.
    ASSERT_EQ(n, static_cast<int32_t>(test.Ids.size())) << test.Name;
    EXPECT_EQ(SlotIds(block, n), test.Ids) << test.Name;
  }
}

// The next block goes on where the previous one stopped, both ways.
TEST_F(RecordBlocksTest, BlocksFollowOneAnother) {
  Block block(c(), 2);
  int32_t n = 2;
  // This block returns 10 and 20 and leaves the cursor on 20, so the next starts with 30 and
  // leaves it on 40. The prior block steps back first: slot 1 gets 30 and slot 0 gets 20, and 40
  // isn't repeated. Every block is full, so n stays 2 throughout.
  ASSERT_EQ(Blocks().ReadFirstRecordBlock(n, block.Records.data(), block.Bookmarks.data()), 0);
  ASSERT_EQ(Blocks().ReadNextRecordBlock(n, block.Records.data(), block.Bookmarks.data()), 0);
  EXPECT_EQ(SlotIds(block, n), (std::vector<int32_t>{30, 40}));
  ASSERT_EQ(Blocks().ReadPriorRecordBlock(n, block.Records.data(), block.Bookmarks.data()), 0);
  EXPECT_EQ(SlotIds(block, n), (std::vector<int32_t>{20, 30}));
}

// A result set that is also a source table moves from the nearer end; it
// reads the same records as any other cursor for every offset.
TEST_F(RecordBlocksTest, AbsoluteBlocksStartAtTheSameRecordForResultSetsAndTables) {
  // With five records the middle is 5 / 2 = 2: offsets 1 and 2 are reached from the first record,
  // 3 to 6 from the last. Offset 6 lies past the end, and both kinds must read nothing.
  for (int32_t offset : {1, 2, 3, 4, 5, 6}) {
    std::vector<std::vector<int32_t>> seen;
    for (bool result_set : {false, true}) {
      // The same cursor plays both kinds; PositionBeforeRecord takes its own way only when both
      // flags are set.
      c().SetResultSet(result_set);
      c().SetSourceTable(result_set);
      Block block(c(), 2);
      int32_t n = 2;
      Blocks().ReadAbsoluteRecordBlock(offset, n, block.Records.data(), block.Bookmarks.data());
      seen.push_back(SlotIds(block, n));
    }
    c().SetResultSet(false);
    c().SetSourceTable(false);
    EXPECT_EQ(seen[0], seen[1]) << offset;
    // Offset 6 gives an empty list, on which front() must not be called.
    if (offset <= 5) {
      EXPECT_EQ(seen[0].front(), offset * 10) << offset;
    }
  }
}

TEST_F(RecordBlocksTest, BookmarkBlocksReadPastTheBookmarkAndCanReturnToIt) {
  struct Case {
    int32_t Offset;
    bool Reset;
    std::vector<int32_t> Ids;
    int32_t LeftOn;
  };
  // The bookmark is on 20. Offset 3 moves by 2 to 40, reads 50, meets the end and returns to 20.
  // Offset 0 moves back to 10 and so reads 20 itself first. Offset -5 runs off the start, from
  // where the block begins with 10. Without a reset the cursor stays on the last record read.
  for (const Case& test : {Case{1, false, {30, 40}, 40}, Case{0, false, {20, 30}, 30}, Case{3, true, {50}, 20},
                           Case{-5, true, {10, 20}, 20}}) {
    const std::vector<uint8_t> bookmark = BookmarkOf(20);
    // Takes the cursor away from the bookmark, so the read has to find the record by it.
    c().SetToBegin();
    Block block(c(), 2);
    int32_t n = 2;
    Blocks().ReadBookmarkRecordBlock(test.Offset, bookmark.data(), test.Reset, n, block.Records.data(),
                                     block.Bookmarks.data());
    EXPECT_EQ(SlotIds(block, n), test.Ids) << test.Offset;
    Row current(c());
    ASSERT_EQ(c().GetCurrentRecord(current.data(), false), 0);
    EXPECT_EQ(current.Int("Id"), test.LeftOn) << test.Offset;
  }
  // A bookmark whose record is gone reads nothing.
  const std::vector<uint8_t> gone = BookmarkOf(30);
  // The bookmark was taken while the record still existed; after the delete it names a key that no
  // record has.
  Row doomed = At(30);
  c().DeleteRecord(doomed.data());
  Block block(c(), 2);
  int32_t n = 2;
  EXPECT_EQ(Blocks().ReadBookmarkRecordBlock(1, gone.data(), false, n, block.Records.data(), block.Bookmarks.data()),
            NIMBRA_EOF);
  // n came in as 2, so this shows that the count is reset on the path that never reaches the read
  // loop.
  EXPECT_EQ(n, 0);
}

// Another cursor changed one record and deleted another: the refresh gives
// the new values and status 0, and status 1 with 8708 for the deleted one.
TEST_F(RecordBlocksTest, RefreshRereadsEachRecordAndMarksTheOnesThatAreGone) {
  Block block(c(), 3);
  int32_t n = 3;
  ASSERT_EQ(Blocks().ReadFirstRecordBlock(n, block.Records.data(), block.Bookmarks.data()), 0);
  other_ = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
  Row key(*other_);
  key.Set("Id", 10);
  Row ten(*other_);
  ASSERT_TRUE(other_->Find(false, key.data(), 0, false, 0, ten.data()));
  // Reads the record again with a lock, which the modify below builds on.
  ASSERT_EQ(other_->GetCurrentRecord(ten.data(), true), 0);
  ten.Set("Titel", "Neu");
  other_->ModifyRecord(ten.data());
  key.Set("Id", 20);
  Row twenty(*other_);
  ASSERT_TRUE(other_->Find(false, key.data(), 0, false, 0, twenty.data()));
  other_->DeleteRecord(twenty.data());

  // Slots 0 to 2 hold 10, 20 and 30. The first was changed, the second deleted and the third left
  // alone, so its status also shows that the loop goes on after a record that is gone.
  Blocks().RefreshRecordBlock(3, block.Records.data(), block.Bookmarks.data());
  const uint8_t* first = block.Record(c(), 0);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(Row(c(), first).Text("Titel"), "Neu");
  const uint8_t* gone = block.Record(c(), 1);
  EXPECT_EQ(gone[0], 1);
  EXPECT_EQ(Code(gone), NIMBRA_KEYORRECDELETED);
  EXPECT_EQ(block.Record(c(), 2)[0], 0);
  EXPECT_EQ(Row(c(), block.Record(c(), 2)).Int("Id"), 30);
}

TEST_F(RecordBlocksTest, AnAddedRecordGetsItsValuesItsMemoAndItsBookmark) {
  Row values(c());
  values.Set("Id", 60).Set("Titel", "Hocker");
  Row record(c());
  std::vector<uint8_t> bookmark;
  EXPECT_EQ(Add(values, "Buche, geoelt", record, bookmark), 1);
  EXPECT_EQ(record.data()[0], 0);
  // BookmarkOf finds the record by its Id, so the bookmark the add returned is compared with one
  // obtained in another way.
  EXPECT_EQ(bookmark, BookmarkOf(60));
  Row stored = At(60);
  EXPECT_EQ(stored.Text("Titel"), "Hocker");
  EXPECT_EQ(stored.Memo("Notiz"), "Buche, geoelt");
  EXPECT_EQ(c().Blobs().OpenCount(), 0);
}

// A duplicate key fails the record, not the call: status 2 with 9729, no
// record added, and the memo buffer the add opened is freed every time.
TEST_F(RecordBlocksTest, ADuplicateKeyGivesStatusTwoAndLeavesNoBlobOpen) {
  // The memo is opened and filled before the append finds the duplicate, so each round leaves a
  // buffer that only the failure path can free. Repeating it would let leftovers pile up.
  for (int round = 0; round < 300; ++round) {
    Row values(c());
    values.Set("Id", 20).Set("Titel", "Doppelt");
    Row record(c());
    std::vector<uint8_t> bookmark;
    ASSERT_EQ(Add(values, "noch eine Notiz", record, bookmark), 0);
    ASSERT_EQ(record.data()[0], 2);
    ASSERT_EQ(Code(record.data()), NIMBRA_KEYVIOL);
    ASSERT_EQ(c().Blobs().OpenCount(), 0) << round;
  }
  EXPECT_EQ(Ids(), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  // The record that already had this key keeps its own memo.
  EXPECT_EQ(At(20).Memo("Notiz"), "Eiche");
}

// The record bytes of an add come from the client; a memo field naming
// another record's chain must not make the new memo overwrite that chain.
TEST_F(RecordBlocksTest, AnAddNeverWritesIntoAChainTheGivenRecordNames) {
  // The row carries the memo field of 20 into the add. ClearBlobFields zeroes it before the new
  // memo is opened; otherwise the truncate and write would go to the text of 20.
  Row record = At(20);
  record.Set("Id", 70);
  Row values(c());
  values.Set("Id", 70).Set("Titel", "Kopie");
  std::vector<uint8_t> bookmark;
  ASSERT_EQ(Add(values, "ganz anders", record, bookmark), 1);
  EXPECT_EQ(At(20).Memo("Notiz"), "Eiche");
  EXPECT_EQ(At(70).Memo("Notiz"), "ganz anders");
}

TEST_F(RecordBlocksTest, AnUpdateChangesTheRecordItsBookmarkNames) {
  Row record = At(20);
  std::vector<uint8_t> bookmark = BookmarkOf(20);
  Row values(c());
  // The key changes from 20 to 25, so the bookmark passed in must come back as that of 25. The
  // empty Notiz has length 0: the memo is only truncated, and "Eiche" is gone.
  values.Set("Id", 25).Set("Titel", "Umbenannt");
  TParamRecord params = Params(values, "");
  int32_t updated = 0;
  Blocks().UpdateRecordBlock(updated, params, record.data(), bookmark.data());
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(record.data()[0], 0);
  EXPECT_EQ(bookmark, BookmarkOf(25));
  EXPECT_EQ(At(25).Text("Titel"), "Umbenannt");
  EXPECT_EQ(At(25).Memo("Notiz"), "");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{10, 25, 30, 40, 50}));
  EXPECT_EQ(c().Blobs().OpenCount(), 0);
}

TEST_F(RecordBlocksTest, AnUpdateOfARecordThatIsGoneOrChangedFailsOnlyThatRecord) {
  struct Case {
    const char* Name;
    // Runs after the record and its bookmark were read and before the update, where another user's
    // change would fall.
    std::function<void(Row&, std::vector<uint8_t>&)> Spoil;
    uint8_t Status;
    uint16_t Code;
  };
  // A deleted record isn't found by its bookmark: status 1. A changed one is found but differs
  // from the record given: status 2 with the same code. The third gets as far as the store, where
  // its new Id 10 already exists.
  const Case cases[] = {
      {"deleted", [&](Row&, std::vector<uint8_t>&) { c().DeleteRecord(At(30).data()); }, 1, NIMBRA_KEYORRECDELETED},
      {"changed since it was read",
       [&](Row&, std::vector<uint8_t>&) {
         Row now = At(40);
         // A failed ASSERT leaves only this lambda, not the test around it.
         ASSERT_EQ(c().GetCurrentRecord(now.data(), true), 0);
         now.Set("Titel", "inzwischen");
         c().ModifyRecord(now.data());
       },
       2, NIMBRA_KEYORRECDELETED},
      {"duplicate key", [&](Row&, std::vector<uint8_t>&) {}, 2, NIMBRA_KEYVIOL},
  };
  // One Id per case, in the same order.
  const int32_t ids[] = {30, 40, 50};
  for (size_t i = 0; i < std::size(cases); ++i) {
    Row record = At(ids[i]);
    std::vector<uint8_t> bookmark = BookmarkOf(ids[i]);
    cases[i].Spoil(record, bookmark);
    Row values(c());
    // The first two cases fail before this Id reaches the table, so it matters only to the third.
    values.Set("Id", 10).Set("Titel", "x");
    TParamRecord params = Params(values, "neu");
    int32_t updated = 0;
    Blocks().UpdateRecordBlock(updated, params, record.data(), bookmark.data());
    EXPECT_EQ(updated, 0) << cases[i].Name;
    EXPECT_EQ(record.data()[0], cases[i].Status) << cases[i].Name;
    EXPECT_EQ(Code(record.data()), cases[i].Code) << cases[i].Name;
    EXPECT_EQ(c().Blobs().OpenCount(), 0) << cases[i].Name;
  }
  // Only 30 is missing, by the test's own delete; 40 and 50 keep their Ids after the failed
  // updates.
  EXPECT_EQ(Ids(), (std::vector<int32_t>{10, 20, 40, 50}));
}

// One deleted, one gone before, one changed since it was read: the loop
// goes on past each failure.
TEST_F(RecordBlocksTest, DeletesReportEachRecordAndGoOn) {
  Block block(c(), 4);
  int32_t n = 4;
  ASSERT_EQ(Blocks().ReadFirstRecordBlock(n, block.Records.data(), block.Bookmarks.data()), 0);
  // The block was read before these changes, so slot 1 names a record that is gone and slot 2
  // holds an outdated copy of 30.
  c().DeleteRecord(At(20).data());
  Row thirty = At(30);
  ASSERT_EQ(c().GetCurrentRecord(thirty.data(), true), 0);
  thirty.Set("Titel", "geaendert");
  c().ModifyRecord(thirty.data());

  int32_t deleted = 0;
  Blocks().DeleteRecordBlock(4, deleted, block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(deleted, 2);
  // A code of -1 isn't compared, because a record the call deleted gets only its status byte.
  // Slots 0 and 3 are those two, which makes the count 2.
  const std::vector<std::pair<uint8_t, int32_t>> expected = {{1, -1}, {1, NIMBRA_KEYORRECDELETED},
                                                             {2, NIMBRA_KEYORRECDELETED}, {1, -1}};
  for (int32_t slot = 0; slot < 4; ++slot) {
    const uint8_t* record = block.Record(c(), slot);
    EXPECT_EQ(record[0], expected[slot].first) << slot;
    if (expected[slot].second >= 0) {
      EXPECT_EQ(Code(record), expected[slot].second) << slot;
    }
  }
  EXPECT_EQ(Ids(), (std::vector<int32_t>{30, 50}));
}

// Under strict change detection a block holds the table's read lock; a
// change gives it back first, or its own write lock would be refused.
TEST_F(RecordBlocksTest, ChangesWorkUnderStrictChangeDetection) {
  // The fixture's cursor is already open here, so the setting has to take effect for it as well.
  db_->Session().SetStrictChangeDetection(true);
  Row values(c());
  values.Set("Id", 60).Set("Titel", "streng");
  Row record(c());
  std::vector<uint8_t> bookmark;
  EXPECT_EQ(Add(values, "", record, bookmark), 1) << Code(record.data());

  // Two records, because the first delete gives the read lock back and the second lookup has to
  // take it again.
  Block block(c(), 2);
  int32_t n = 2;
  ASSERT_EQ(Blocks().ReadFirstRecordBlock(n, block.Records.data(), block.Bookmarks.data()), 0);
  int32_t deleted = 0;
  Blocks().DeleteRecordBlock(2, deleted, block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{30, 40, 50, 60}));
}

}  // namespace
}  // namespace nimbra
