// Record blocks of a remote cursor against a real server on the rights
// fixture's "Moebel": every block read gives what the same read gives on a
// local cursor over the served folder (result, count, records, bookmarks),
// one request each; blocks added, updated and deleted reach the folder with
// their memos; a duplicate key is the record's status 2 with 9729 and no
// exception, and a refreshed record another client deleted is status 1
// with 8708.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_blocks.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/request_table.h"
#include "testkit/rights_fixture.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Values of a record slot's first byte after a block is added, updated, deleted or refreshed.
// Where a record failed or was found gone on refresh, the error code follows as a little-endian
// integer at offset 1.
constexpr uint8_t kStatusDone = 0;
// Also the status of a record the block itself has deleted, so it is not an error there.
constexpr uint8_t kStatusGone = 1;
constexpr uint8_t kStatusFailed = 2;

// Codes is the fixture's requests vector. Events other than teRequest are skipped, so one request
// sent gives one entry.
void OnTrace(void* Codes, const TDataTraceRecord& Record) {
  if (Record.EventType == teRequest) static_cast<std::vector<uint16_t>*>(Codes)->push_back(Record.RemoteRequestID);
}

// The parameter record of the fixture's fields; the memo is the first BLOB.
TParamRecord MoebelParamRecord(const std::string& Name, int32_t Count, const std::string& Memo) {
  const std::vector<std::vector<uint8_t>> values = testkit::MoebelParams(Name, Count, Memo);
  TParamRecord params;
  // The first three values are joined into the flat record. The fourth holds the memo's data and
  // travels apart, in Blobs.
  for (size_t i = 0; i < 3; ++i) params.Values.insert(params.Values.end(), values[i].begin(), values[i].end());
  // The last four bytes of the joined values are the memo's BLOB number. It counts from 1, so 1
  // points at the single entry pushed into Blobs next.
  PutLEInt32(params.Values.data() + params.Values.size() - 4, 1);
  params.Blobs.push_back(values[3]);
  return params;
}

// What one block read gives back.
struct BlockRead {
  uint16_t Result = 0;
  int32_t Count = 0;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;

  // Compares the result code, the count and the raw bytes of both buffers, so two reads are equal
  // only if they agree bytewise.
  bool operator==(const BlockRead&) const = default;
};

// Records lie RecordSize bytes apart, so the buffer must hold at least Count times RecordSize
// bytes.
std::vector<std::string> Names(const BlockRead& Read, size_t RecordSize) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Read.Count; ++i) names.push_back(testkit::MoebelName(Read.Records.data() + i * RecordSize));
  return names;
}

// A block read on an open cursor; Slots sizes the buffers.
using TBlockOperation = std::function<uint16_t(TRecordBlocks&, int32_t&, uint8_t*, uint8_t*)>;

BlockRead ReadBlock(TDataCursor& Cursor, int32_t Slots, const TBlockOperation& Operation) {
  BlockRead read;
  read.Records.assign(static_cast<size_t>(Slots) * Cursor.RecordSize(), 0);
  read.Bookmarks.assign(static_cast<size_t>(Slots) * Cursor.BookmarkSize(), 0);
  TRecordBlocks blocks(Cursor);
  // Count goes in as the number of slots offered and comes out as the number of records read.
  read.Count = Slots;
  read.Result = Operation(blocks, read.Count, read.Records.data(), read.Bookmarks.data());
  // Cuts off the slots left unfilled, so that comparing two reads covers delivered records alone:
  // 7 slots offered with 5 records found leave 5 records' worth of bytes.
  read.Records.resize(static_cast<size_t>(read.Count) * Cursor.RecordSize());
  read.Bookmarks.resize(static_cast<size_t>(read.Count) * Cursor.BookmarkSize());
  return read;
}

// A logged-in remote session of "schreiber" with "Lager" open, its requests
// traced, and "Moebel" holding Bank, Kommode, Regal, Stuhl and Tisch.
class RemoteRecordBlocksTest : public ::testing::Test {
 protected:
  // Tracing and its callback are set before the login. The fixture's table already holds Stuhl and
  // Tisch, and the three names added here complete the five.
  RemoteRecordBlocksTest() {
    engine.Initialize("nimbra.lck");
    session.Remote().Settings().Tracing = true;
    session.Remote().SetTraceCallback(&requests, OnTrace);
    testkit::LogInRemote(session, fixture, "schreiber");
    lager = session.OpenDataDirectory("Lager", "", false, false, true);
    TDataCursor& cursor = OpenMoebel();
    // Added out of name order, while the reads in the tests expect them sorted: Bank, Kommode,
    // Regal, Stuhl, Tisch.
    for (const char* name : {"Kommode", "Regal", "Bank"}) {
      std::vector<uint8_t> record = testkit::MoebelRecord(name, 1);
      cursor.AppendRecord(record.data());
    }
    delete &cursor;
    // Drops the requests of the login and the setup, so a test starts with an empty list.
    requests.clear();
  }
  // Detaches the callback before the members are destroyed, so nothing the session sends while
  // closing is recorded.
  ~RemoteRecordBlocksTest() override { session.Remote().SetTraceCallback(nullptr, nullptr); }

  // The cursor is allocated with new and handed out as a reference; the caller has to delete it
  // through its address.
  TDataCursor& OpenMoebel() {
    auto* cursor = new TDataCursor(*lager, false);
    cursor->SetTableName("Moebel");
    cursor->OpenCursor(false, false);
    return *cursor;
  }
  // Name and bookmark of every record, read one by one.
  std::vector<std::vector<uint8_t>> Bookmarks(TDataCursor& Cursor) {
    // Collects one bookmark per record in cursor order, so index 2 is Regal among the five. The
    // walk moves the cursor and leaves it behind the last record, so a caller that depends on the
    // position must set it again.
    std::vector<std::vector<uint8_t>> bookmarks;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == kRecordRead) {
      bookmarks.emplace_back(Cursor.BookmarkSize());
      Cursor.GetBookmark(bookmarks.back().data());
    }
    return bookmarks;
  }

  testkit::RightsFixture fixture;
  // Declared before the session, so it outlives the session whose trace callback writes to it.
  std::vector<uint16_t> requests;
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* lager = nullptr;
};

TEST_F(RemoteRecordBlocksTest, EachBlockReadGivesWhatTheSameReadGivesOnALocalCursorInOneRequest) {
  TDataCursor& remote = OpenMoebel();
  TDataEngine local_engine;
  testkit::TestDatabase db(local_engine, fixture.LagerPath());
  TDataCursor local(db.Directory(), false);
  local.SetTableName("Moebel");
  local.OpenCursor(false, false);
  const std::vector<uint8_t> regal = Bookmarks(local)[2];
  // Both cursors must give the same bytes for Regal, because the bookmark cases below pass this
  // one bookmark to either of them.
  ASSERT_EQ(regal, Bookmarks(remote)[2]);

  struct Case {
    const char* Name;
    int32_t Slots;
    // Puts the cursor where the read starts. It runs on both cursors, so they enter the read in
    // the same state.
    std::function<void(TDataCursor&)> Before;
    TBlockOperation Operation;
    uint16_t Code;
    std::vector<std::string> Expected;
  };
  auto first = [](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) { return B.ReadFirstRecordBlock(N, R, K); };
  auto next = [](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) { return B.ReadNextRecordBlock(N, R, K); };
  auto last = [](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) { return B.ReadLastRecordBlock(N, R, K); };
  auto prior = [](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) { return B.ReadPriorRecordBlock(N, R, K); };
  auto absolute = [](int32_t Offset) {
    // Offset is captured by value because the returned function outlives the call that made it.
    return [=](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) {
      return B.ReadAbsoluteRecordBlock(Offset, N, R, K);
    };
  };
  auto from_bookmark = [&](int32_t Offset, bool Reset) {
    // regal is captured by reference, which holds because it is declared before the cases and
    // outlives them.
    return [=, &regal](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) {
      return B.ReadBookmarkRecordBlock(Offset, regal.data(), Reset, N, R, K);
    };
  };
  auto at_begin = [](TDataCursor& C) { C.SetToBegin(); };
  auto at_end = [](TDataCursor& C) { C.SetToEnd(); };
  // Two reads from the beginning leave the cursor on the second record, Kommode.
  auto on_kommode = [](TDataCursor& C) {
    C.SetToBegin();
    std::vector<uint8_t> record(C.RecordSize());
    C.GetNextRecord(record.data());
    C.GetNextRecord(record.data());
  };
  // Reads that do not depend on the position start from the far end, so a read that wrongly used
  // it would show. Four slots back from Kommode find just Bank. Absolute numbers count from 1, so
  // 3 is Regal. Bookmark offsets count from Regal: 1 begins at Stuhl, 2 at Tisch.
  const Case cases[] = {
      {"the first two", 2, at_end, first, REQUEST_READFIRSTRECORDBLOCK, {"Bank", "Kommode"}},
      {"more than there are from the first", 7, at_end, first, REQUEST_READFIRSTRECORDBLOCK,
       {"Bank", "Kommode", "Regal", "Stuhl", "Tisch"}},
      {"the next two", 2, on_kommode, next, REQUEST_READNEXTRECORDBLOCK, {"Regal", "Stuhl"}},
      {"the last two", 2, at_begin, last, REQUEST_READLASTRECORDBLOCK, {"Stuhl", "Tisch"}},
      {"four back from Kommode", 4, on_kommode, prior, REQUEST_READPRIORRECORDBLOCK, {"Bank"}},
      {"from the third", 2, at_end, absolute(3), REQUEST_READABSOLUTERECORDBLOCK, {"Regal", "Stuhl"}},
      {"after Regal", 3, at_begin, from_bookmark(1, true), REQUEST_READBOOKMARKRECORDBLOCK, {"Stuhl", "Tisch"}},
      {"after the one after Regal", 1, at_begin, from_bookmark(2, false), REQUEST_READBOOKMARKRECORDBLOCK, {"Tisch"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    k.Before(local);
    k.Before(remote);
    // Positioning may send requests of its own, so the list is cleared after it and holds just
    // those of the block read.
    requests.clear();
    const BlockRead remote_read = ReadBlock(remote, k.Slots, k.Operation);
    EXPECT_EQ(requests, std::vector<uint16_t>{k.Code});
    const BlockRead local_read = ReadBlock(local, k.Slots, k.Operation);
    EXPECT_EQ(Names(remote_read, remote.RecordSize()), k.Expected);
    EXPECT_TRUE(remote_read == local_read);
    // Beyond the data, the read must leave both cursors with the same begin and end flags.
    EXPECT_EQ(remote.IsBOF(), local.IsBOF());
    EXPECT_EQ(remote.IsEOF(), local.IsEOF());
  }
  delete &remote;
}

TEST_F(RemoteRecordBlocksTest, AddedBlocksReachTheFolderWithTheirMemoAndADuplicateKeyIsTheRecordsStatus) {
  TDataCursor& cursor = OpenMoebel();
  TRecordBlocks blocks(cursor);
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  std::vector<uint8_t> bookmark(cursor.BookmarkSize(), 0);
  int32_t added = 0;
  blocks.AddRecordBlock(added, MoebelParamRecord("Truhe", 5, "Eichenholz"), record.data(), bookmark.data());
  EXPECT_EQ(record[0], kStatusDone);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(testkit::MoebelName(record), "Truhe");
  // Truhe sorts behind Tisch, so its bookmark is the last one. The walk also moves the cursor,
  // which the adds below do not depend on.
  EXPECT_EQ(bookmark, Bookmarks(cursor).back());

  // Wipes the first add's result, so status and code can come only from the next call.
  std::fill(record.begin(), record.end(), 0);
  EXPECT_NO_THROW(blocks.AddRecordBlock(added, MoebelParamRecord("Tisch", 1, ""), record.data(), bookmark.data()));
  EXPECT_EQ(record[0], kStatusFailed);
  EXPECT_EQ(GetLEInt32(record.data() + 1), NIMBRA_KEYVIOL);
  // The failed add leaves the count at 1 from the first one.
  EXPECT_EQ(added, 1);

  // A parameter record that does not fit the fields fails on the client.
  TParamRecord short_params = MoebelParamRecord("Kiste", 1, "");
  // One byte less than the fields need, so the values end inside the memo's BLOB number.
  short_params.Values.pop_back();
  requests.clear();
  blocks.AddRecordBlock(added, short_params, record.data(), bookmark.data());
  EXPECT_EQ(record[0], kStatusFailed);
  // The status byte was already 2 from the duplicate, so it is the changed code that shows this
  // call filled the slot.
  EXPECT_EQ(GetLEInt32(record.data() + 1), NIMBRA_UNCOMPRESS);
  EXPECT_TRUE(requests.empty());
  delete &cursor;

  // Tisch keeps its count of 3, so the rejected duplicate with count 1 changed nothing, and Kiste
  // never arrived.
  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()),
            (std::vector<std::string>{"Bank:1", "Kommode:1", "Regal:1", "Stuhl", "Tisch:3", "Truhe:5"}));
  EXPECT_EQ(testkit::LocalMoebelMemo(fixture.LagerPath(), "Truhe"), "Eichenholz");
}

TEST_F(RemoteRecordBlocksTest, ARefreshedRecordAnotherClientDeletedIsStatusOneWith8708) {
  TDataCursor& cursor = OpenMoebel();
  BlockRead read = ReadBlock(cursor, 2, [](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) {
    return B.ReadFirstRecordBlock(N, R, K);
  });
  ASSERT_EQ(Names(read, cursor.RecordSize()), (std::vector<std::string>{"Bank", "Kommode"}));

  // A second engine and session act as the other client, while the first cursor keeps its block of
  // Bank and Kommode.
  TDataEngine other_engine;
  TDataSession other{other_engine};
  other_engine.Initialize("nimbra.lck");
  testkit::LogInRemote(other, fixture, "schreiber");
  TDataDirectory* other_lager = other.OpenDataDirectory("Lager", "", false, false, true);
  {
    // The inner scope destroys this cursor before its directory is closed below.
    TDataCursor deleter(*other_lager, false);
    deleter.SetTableName("Moebel");
    deleter.OpenCursor(false, false);
    std::vector<uint8_t> record(deleter.RecordSize());
    deleter.SetToBegin();
    // The first record in name order is Bank. It is read first so that the cursor stands on the
    // record to delete and the buffer holds it.
    ASSERT_EQ(deleter.GetNextRecord(record.data()), kRecordRead);
    deleter.DeleteRecord(record.data());
  }
  other.CloseDataDirectory(other_lager, false);

  // Finds the two records by their bookmarks and writes the outcome over the old contents of the
  // same buffer, one slot per record.
  TRecordBlocks(cursor).RefreshRecordBlock(2, read.Records.data(), read.Bookmarks.data());
  const uint8_t* bank = read.Records.data();
  const uint8_t* kommode = read.Records.data() + cursor.RecordSize();
  EXPECT_EQ(bank[0], kStatusGone);
  EXPECT_EQ(GetLEInt32(bank + 1), NIMBRA_KEYORRECDELETED);
  // The missing first record does not stop the block: the second slot is still refreshed and keeps
  // its name.
  EXPECT_EQ(kommode[0], kStatusDone);
  EXPECT_EQ(testkit::MoebelName(kommode), "Kommode");
  delete &cursor;
}

TEST_F(RemoteRecordBlocksTest, UpdatedAndDeletedBlocksReachTheFolder) {
  TDataCursor& cursor = OpenMoebel();
  const size_t size = cursor.RecordSize();
  const size_t key = cursor.BookmarkSize();
  BlockRead read = ReadBlock(cursor, 5, [](TRecordBlocks& B, int32_t& N, uint8_t* R, uint8_t* K) {
    return B.ReadFirstRecordBlock(N, R, K);
  });
  ASSERT_EQ(read.Count, 5);
  // Copies the chosen slots into a new buffer without gaps, as the block calls expect. With {1,
  // 3}, slot 1 lands at offset 0 and slot 3 at offset Width. The same function serves records and
  // bookmarks, which differ just in width.
  auto slot = [&](std::vector<uint8_t>& Buffer, size_t Width, std::initializer_list<size_t> Slots) {
    std::vector<uint8_t> picked;
    for (size_t i : Slots) picked.insert(picked.end(), Buffer.begin() + i * Width, Buffer.begin() + (i + 1) * Width);
    return picked;
  };
  TRecordBlocks blocks(cursor);

  std::vector<uint8_t> tisch = slot(read.Records, size, {4});
  std::vector<uint8_t> tisch_bookmark = slot(read.Bookmarks, key, {4});
  int32_t updated = 0;
  // The name stays the same while count and memo change; the bookmark from slot 4 says which
  // record is meant.
  blocks.UpdateRecordBlock(updated, MoebelParamRecord("Tisch", 42, "Buche"), tisch.data(), tisch_bookmark.data());
  EXPECT_EQ(tisch[0], kStatusDone);
  EXPECT_EQ(updated, 1);

  // Slots 1 and 3 are Kommode and Stuhl, which are not neighbours in the block read. Records and
  // bookmarks must be picked in the same order, since they belong together by position.
  std::vector<uint8_t> records = slot(read.Records, size, {1, 3});
  const std::vector<uint8_t> bookmarks = slot(read.Bookmarks, key, {1, 3});
  int32_t deleted = 0;
  blocks.DeleteRecordBlock(2, deleted, records.data(), bookmarks.data());
  EXPECT_EQ(deleted, 2);
  // A successful delete reports status 1 rather than 0, and the second record's status lies one
  // record size further on.
  EXPECT_EQ(records[0], kStatusGone);
  EXPECT_EQ(records[size], kStatusGone);
  EXPECT_EQ(cursor.RecordCount(), 3);
  delete &cursor;

  // Read from the folder after the cursor is gone: five records less two, with the new count of 42
  // on Tisch.
  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()),
            (std::vector<std::string>{"Bank:1", "Regal:1", "Tisch:42"}));
  EXPECT_EQ(testkit::LocalMoebelMemo(fixture.LagerPath(), "Tisch"), "Buche");
}

}  // namespace
}  // namespace nimbra
