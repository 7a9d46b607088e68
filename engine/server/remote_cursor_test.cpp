// Remote cursors against a real server on the rights fixture: a cursor of a
// remote session opened on "Moebel" of "Lager" walks the table both ways,
// appends, edits and deletes records, and a local session on the folder
// then sees exactly those changes. The read-ahead: with RecordsToRead 10,
// ten next reads cost one request (counted by the trace callback), requests
// that neither move nor read the cursor in between cost none of their own
// reads, and a prior read or another move ends it. Also the saved reply
// read past its end (15002).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/testkit/cursor_dataset.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/request_table.h"
#include "testkit/deadline.h"
#include "testkit/engine_error_code.h"
#include "testkit/fixture_table.h"
#include "testkit/repair_run.h"
#include "testkit/rights_fixture.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

void OnTrace(void* Codes, const TDataTraceRecord& Record) {
  if (Record.EventType == teRequest) static_cast<std::vector<uint16_t>*>(Codes)->push_back(Record.RemoteRequestID);
}

// A logged-in remote session of "schreiber" with "Lager" open and its
// requests traced.
class RemoteCursorTest : public ::testing::Test {
 protected:
  RemoteCursorTest() {
    engine.Initialize("nimbra.lck");
    session.Remote().Settings().Tracing = true;
    session.Remote().SetTraceCallback(&requests, OnTrace);
    testkit::LogInRemote(session, fixture, "schreiber");
    lager = session.OpenDataDirectory("Lager", "", false, false, true);
  }
  ~RemoteCursorTest() override { session.Remote().SetTraceCallback(nullptr, nullptr); }

  TDataCursor& OpenMoebel() {
    auto* cursor = new TDataCursor(*lager, false);
    cursor->SetTableName("Moebel");
    cursor->OpenCursor(false, false);
    return *cursor;
  }
  int Sent(uint16_t Code) const {
    int n = 0;
    for (uint16_t code : requests) n += code == Code;
    return n;
  }
  std::vector<uint8_t> Record(TDataCursor& Cursor) const { return std::vector<uint8_t>(Cursor.RecordSize(), 0); }
  void Append(TDataCursor& Cursor, const std::string& Name, int32_t Count) {
    std::vector<uint8_t> record = testkit::MoebelRecord(Name, Count);
    Cursor.AppendRecord(record.data());
  }
  // Every name, read with the given direction from where the cursor stands.
  std::vector<std::string> Walk(TDataCursor& Cursor, bool Forward) {
    std::vector<std::string> names;
    std::vector<uint8_t> record = Record(Cursor);
    while ((Forward ? Cursor.GetNextRecord(record.data()) : Cursor.GetPriorRecord(record.data())) == kRecordRead)
      names.push_back(testkit::MoebelName(record));
    return names;
  }

  testkit::RightsFixture fixture;
  std::vector<uint16_t> requests;
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* lager = nullptr;
};

TEST_F(RemoteCursorTest, ACursorWalksBothWaysChangesRecordsAndTheFolderHoldsTheChanges) {
  TDataCursor& cursor = OpenMoebel();
  EXPECT_EQ(cursor.FieldCount(), 3);
  EXPECT_EQ(cursor.RecordCount(), 2);
  EXPECT_EQ(cursor.IndexPos(), 0);
  EXPECT_TRUE(cursor.IsBOF());
  EXPECT_EQ(Walk(cursor, true), (std::vector<std::string>{"Stuhl", "Tisch"}));
  EXPECT_TRUE(cursor.IsEOF());

  Append(cursor, "Kommode", 4);
  Append(cursor, "Regal", 9);
  EXPECT_EQ(cursor.RecordCount(), 4);
  cursor.SetToEnd();
  EXPECT_EQ(Walk(cursor, false), (std::vector<std::string>{"Tisch", "Stuhl", "Regal", "Kommode"}));
  EXPECT_TRUE(cursor.IsBOF());

  // Edit "Regal": read with the lock, change Count, write back.
  cursor.SetToBegin();
  std::vector<uint8_t> record = Record(cursor);
  cursor.GetNextRecord(record.data());
  ASSERT_EQ(cursor.GetNextRecord(record.data()), kRecordRead);
  ASSERT_EQ(testkit::MoebelName(record), "Regal");
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), kRecordRead);
  EXPECT_TRUE(cursor.RecordIsLocked());
  PutLEInt32(record.data() + 48, 11);
  cursor.ModifyRecord(record.data());
  EXPECT_FALSE(cursor.RecordIsLocked());

  // Delete "Stuhl", found by its bookmark.
  cursor.SetToBegin();
  std::vector<std::vector<uint8_t>> bookmarks;
  while (cursor.GetNextRecord(record.data()) == kRecordRead) {
    bookmarks.emplace_back(cursor.BookmarkSize());
    cursor.GetBookmark(bookmarks.back().data());
  }
  ASSERT_EQ(bookmarks.size(), 4u);
  ASSERT_TRUE(cursor.SetToBookmark(bookmarks[2].data(), false, false));
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "Stuhl");
  cursor.DeleteRecord(record.data());
  EXPECT_EQ(cursor.RecordCount(), 3);
  cursor.CloseCursor(true);

  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()),
            (std::vector<std::string>{"Kommode:4", "Regal:11", "Tisch:3"}));
  // Appended records carry their checksum like local ones.
  const testkit::RepairRun verify = testkit::RunRepair(fixture.LagerPath(), "Moebel", {.VerifyOnly = true});
  EXPECT_TRUE(verify.Sound) << testing::PrintToString(verify.Lines);
}

TEST_F(RemoteCursorTest, TenNextReadsOfAReadAheadOfTenCostOneRequest) {
  TDataCursor& cursor = OpenMoebel();
  for (int i = 0; i < 12; ++i) Append(cursor, "R" + std::to_string(10 + i), i);
  cursor.SetToBegin();
  cursor.SetRecordsToRead(10);
  ASSERT_TRUE(cursor.LockSemaphore(5));
  std::vector<uint8_t> record = Record(cursor);
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(cursor.GetNextRecord(record.data()), kRecordRead);
    names.push_back(testkit::MoebelName(record));
    if (i == 4) {
      EXPECT_TRUE(cursor.UnlockSemaphore(5));
    }
  }
  EXPECT_EQ(names.front(), "R10");
  EXPECT_EQ(names.back(), "R19");
  EXPECT_EQ(cursor.RecordNumber(), 10);
  EXPECT_EQ(Sent(REQUEST_GETNEXTRECORD), 1);
  EXPECT_EQ(Sent(REQUEST_UNLOCKSEMAPHORE), 1);

  // The eleventh read asks again; a prior read in between asks too, and
  // stands where the client stood, not where the server's read-ahead ended.
  ASSERT_EQ(cursor.GetNextRecord(record.data()), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "R20");
  EXPECT_EQ(Sent(REQUEST_GETNEXTRECORD), 2);
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "R19");
  EXPECT_EQ(Sent(REQUEST_GETPRIORRECORD), 1);
  ASSERT_EQ(cursor.GetNextRecord(record.data()), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "R20");
  EXPECT_EQ(Sent(REQUEST_GETNEXTRECORD), 3);
  EXPECT_EQ(Walk(cursor, true), (std::vector<std::string>{"R21", "Stuhl", "Tisch"}));
  EXPECT_TRUE(cursor.IsEOF());
}

TEST_F(RemoteCursorTest, AnIndexSwitchAndRecordNumbersFollowTheServer) {
  TDataCursor& cursor = OpenMoebel();
  Append(cursor, "Kommode", 1);
  cursor.SetIndexName("ByCount");
  EXPECT_EQ(cursor.IndexPos(), 1);
  EXPECT_EQ(cursor.BookmarkSize(), cursor.DataTable().GetIndexDefinition(1)->KeySize);
  // The cursor stays on the record it stood on: the new one.
  std::vector<uint8_t> record = Record(cursor);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "Kommode");
  cursor.SetToBegin();
  EXPECT_EQ(Walk(cursor, true), (std::vector<std::string>{"Stuhl", "Kommode", "Tisch"}));
  EXPECT_TRUE(cursor.SetToRecordNumber(2));
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "Kommode");
  EXPECT_EQ(testkit::EngineErrorCode([&] { cursor.SetIndexName("Nirgends"); }), NIMBRA_INVALIDINDEXNAME);
  EXPECT_GT(cursor.TableSize(), 0);
}

TEST_F(RemoteCursorTest, SearchesAndRangesRunOnTheServer) {
  TDataCursor& cursor = OpenMoebel();
  Append(cursor, "Kommode", 4);
  Append(cursor, "Regal", 9);
  std::vector<uint8_t> found = Record(cursor);
  std::vector<uint8_t> wanted = testkit::MoebelRecord("Regal");
  EXPECT_TRUE(cursor.Find(false, wanted.data(), 1, false, 0, found.data()));
  EXPECT_EQ(testkit::MoebelName(found), "Regal");
  wanted = testkit::MoebelRecord("Sofa");
  cursor.Find(false, wanted.data(), 1, true, 0, found.data());
  EXPECT_EQ(testkit::MoebelName(found), "Stuhl");
  std::array<uint16_t, kMaxKeyFields> fields{};
  fields[0] = 2;
  wanted = testkit::MoebelRecord("", 4);
  EXPECT_TRUE(cursor.Locate(1, fields, wanted.data(), false, 0, found.data()));
  EXPECT_EQ(testkit::MoebelName(found), "Kommode");

  cursor.SetIndexName("ByCount");
  const std::vector<uint8_t> low = testkit::MoebelRecord("", 3);
  const std::vector<uint8_t> high = testkit::MoebelRecord("", 8);
  cursor.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_TRUE(cursor.RangeInEffect());
  cursor.SetToBegin();
  EXPECT_EQ(Walk(cursor, true), (std::vector<std::string>{"Tisch", "Kommode"}));
  EXPECT_EQ(cursor.RecordCount(), 2);
  // A side without a record stays open, as on a local cursor.
  cursor.SetRange(false, low.data(), 1, nullptr, 0);
  cursor.SetToBegin();
  EXPECT_EQ(Walk(cursor, true), (std::vector<std::string>{"Tisch", "Kommode", "Regal"}));
  cursor.ResetRange();
  EXPECT_FALSE(cursor.RangeInEffect());
  EXPECT_EQ(cursor.RecordCount(), 4);
}

// A key search, the locked read of an edit and the change, as a transcript:
// the search's result, the locked read's error code (0: read) and name, the
// change's error code. The locked read compares the caller's buffer with the
// stored record, so a search that brought no record leaves a buffer holding
// only the key, and the read refuses it with 8708 on either kind of cursor.
std::string FindLockAndChange(TDataCursor& Cursor, const std::string& Name, bool WithRecord, int32_t Count) {
  std::vector<uint8_t> record = testkit::MoebelRecord(Name);
  const bool found = Cursor.Find(false, record.data(), 1, false, 0, WithRecord ? record.data() : nullptr);
  const uint16_t read = testkit::EngineErrorCode([&] { Cursor.GetCurrentRecord(record.data(), true); });
  std::string text = Name + (found ? " found" : " missing") + ", read " + std::to_string(read);
  if (read != 0) return text;
  record[47] = 1;
  PutLEInt32(record.data() + 48, Count);
  text += " " + testkit::MoebelName(record) + (Cursor.RecordIsLocked() ? " locked" : "");
  const uint16_t changed = testkit::EngineErrorCode([&] { Cursor.ModifyRecord(record.data()); });
  return text + ", changed " + std::to_string(changed) + (Cursor.RecordIsLocked() ? " still locked" : "");
}

std::vector<std::string> FindLockAndChangeSteps(TDataCursor& Cursor) {
  std::vector<std::string> transcript;
  int32_t count = 10;
  for (const char* name : {"Tisch", "Stuhl", "Tisch", "Stuhl"}) {
    transcript.push_back(FindLockAndChange(Cursor, name, true, ++count));
  }
  transcript.push_back(FindLockAndChange(Cursor, "Tisch", false, ++count));
  return transcript;
}

// One cursor searches records by key and edits each of them (locked read,
// change), remotely and then locally on the same folder: the transcripts
// are the same, and the folder holds each side's changes.
TEST_F(RemoteCursorTest, RecordsFoundByKeySearchesAreLockedAndChangedAsOnALocalCursor) {
  TDataCursor& remote = OpenMoebel();
  const std::vector<std::string> remote_steps = FindLockAndChangeSteps(remote);
  remote.CloseCursor(true);
  EXPECT_EQ(remote_steps[0], "Tisch found, read 0 Tisch locked, changed 0");
  EXPECT_EQ(remote_steps[4], "Tisch found, read 8708");
  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()), (std::vector<std::string>{"Stuhl:14", "Tisch:13"}));

  TDataEngine local_engine;
  testkit::TestDatabase local(local_engine, fixture.LagerPath());
  TDataCursor cursor(local.Directory(), false);
  cursor.SetTableName("Moebel");
  cursor.OpenCursor(false, false);
  EXPECT_EQ(FindLockAndChangeSteps(cursor), remote_steps);
  cursor.CloseCursor(false);
}

// A dataset's RemoteReadSize is how many records one next read of its
// remote cursor asks for, and a screenful of buffers fills in one request.
TEST_F(RemoteCursorTest, ADatasetsRemoteReadSizeIsItsCursorsRecordsToRead) {
  Append(OpenMoebel(), "Kommode", 4);
  testkit::CursorDataSet ds(*lager, {.TableName = "Moebel"});
  ds.SetRemoteReadSize(10);
  requests.clear();
  ds.Open();
  EXPECT_EQ(ds.Handle()->RecordsToRead(), 10);
  int rows = 0;
  for (; !ds.Eof(); ds.Next()) ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(Sent(REQUEST_GETNEXTRECORD), 1);
  ds.SetRemoteReadSize(3);
  EXPECT_EQ(ds.Handle()->RecordsToRead(), 3);
  ds.Close();
}

TEST_F(RemoteCursorTest, BlobsAreReadWholeAndStoredWithTheChangeThatWritesThem) {
  TDataCursor& cursor = OpenMoebel();
  std::vector<uint8_t> record = Record(cursor);
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), kRecordRead);
  ASSERT_EQ(testkit::MoebelName(record), "Tisch");
  int32_t size = 0;
  cursor.OpenBlob(3, record.data(), kBlobRead, false, false, size);
  std::string memo(static_cast<size_t>(size), '\0');
  int32_t read = 0;
  cursor.GetBlob(3, record.data(), 0, reinterpret_cast<uint8_t*>(memo.data()), size, read, false);
  EXPECT_EQ(memo, testkit::FixtureMemo());
  cursor.FreeBlob(3, record.data(), false, false);
  EXPECT_EQ(cursor.Blobs().OpenCount(), 0);

  // "Stuhl" gets a memo through an edit, "Truhe" one through an append.
  const std::string eiche = "Eiche, ge\xf6lt";
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), kRecordRead);
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), kRecordRead);
  cursor.OpenBlob(3, record.data(), kBlobReadWrite, false, false, size);
  EXPECT_EQ(size, 0);
  cursor.PutBlob(3, record.data(), 0, reinterpret_cast<const uint8_t*>(eiche.data()),
                 static_cast<int32_t>(eiche.size()), false);
  cursor.ModifyRecord(record.data());
  cursor.FreeBlob(3, record.data(), false, false);
  std::vector<uint8_t> truhe = testkit::MoebelRecord("Truhe", 1);
  cursor.OpenBlob(3, truhe.data(), kBlobReadWrite, false, true, size);
  cursor.PutBlob(3, truhe.data(), 0, reinterpret_cast<const uint8_t*>("Kiefer"), 6, false);
  cursor.AppendRecord(truhe.data());
  EXPECT_EQ(cursor.Blobs().OpenCount(), 0);
  cursor.CloseCursor(true);

  EXPECT_EQ(testkit::LocalMoebelMemo(fixture.LagerPath(), "Stuhl"), eiche);
  EXPECT_EQ(testkit::LocalMoebelMemo(fixture.LagerPath(), "Truhe"), "Kiefer");
  EXPECT_EQ(testkit::LocalMoebelMemo(fixture.LagerPath(), "Tisch"), testkit::FixtureMemo());
}

TEST_F(RemoteCursorTest, ASecondCursorOfTheSessionSharesTheTableAndPositionsOnTheFirst) {
  TDataCursor& first = OpenMoebel();
  TDataCursor& second = OpenMoebel();
  EXPECT_EQ(&first.DataTable(), &second.DataTable());
  EXPECT_EQ(second.FieldCount(), 3);
  std::vector<uint8_t> record = Record(first);
  first.SetToEnd();
  ASSERT_EQ(first.GetPriorRecord(record.data()), kRecordRead);
  second.SetToDataCursor(first);
  ASSERT_EQ(second.GetCurrentRecord(record.data(), false), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "Tisch");
  second.CloseCursor(true);
  first.CloseCursor(true);
  // Closed, the cursor's table facts come from the server's data header.
  EXPECT_EQ(first.BlobBlockSize(), 512);
}

// A cursor's changes inside a transaction of its remote database: rolled
// back, the folder never sees them; committed, it does.
TEST_F(RemoteCursorTest, ChangesInsideARemoteTransactionReachTheFolderOnlyWithTheCommit) {
  TDataCursor& cursor = OpenMoebel();
  lager->StartTransaction(false, nullptr);
  Append(cursor, "Kommode", 4);
  lager->RollbackTransaction(false);
  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()), (std::vector<std::string>{"Stuhl", "Tisch:3"}));
  lager->StartTransaction(false, nullptr);
  Append(cursor, "Regal", 9);
  lager->CommitTransaction(true, true, false);
  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()), (std::vector<std::string>{"Regal:9", "Stuhl", "Tisch:3"}));
  cursor.Refresh();
  EXPECT_EQ(cursor.RecordCount(), 3);
}

// The server closes a connection idle for a second (from the read on); the
// next read reconnects, the server resumes the session with its cursor, and
// the read, which positions by the client's bookmark, is sent again.
TEST_F(RemoteCursorTest, AReadAfterALostConnectionIsSentAgainOnTheResumedSession) {
  TDataCursor& cursor = OpenMoebel();
  std::vector<uint8_t> record = Record(cursor);
  fixture.Server->SetSettings([](TConfigSettings& S) { S.Timeout = 1; });
  ASSERT_EQ(cursor.GetNextRecord(record.data()), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "Stuhl");
  ASSERT_TRUE(testkit::WaitUntil([&] { return fixture.Server->Server().GetConnectedServerSessionCount() == 0; }))
      << testkit::DeadlinePassed("the server kept the idle connection");
  ASSERT_EQ(cursor.GetNextRecord(record.data()), kRecordRead);
  EXPECT_EQ(testkit::MoebelName(record), "Tisch");
  EXPECT_GE(Sent(REQUEST_GETNEXTRECORD), 2);
}

// A saved reply whose value claims more bytes than it holds.
TEST_F(RemoteCursorTest, ASavedReplyThatEndsInsideAValueRaises15002) {
  TDataCursor cursor(*lager, true);
  TWireWriter writer;
  writer.BeginPack();
  const uint8_t result[2] = {0, 0};
  writer.Pack(result, sizeof result);
  writer.Pack("abcdefgh", 8);
  TWireSealOptions options;
  options.Hooks = &engine;
  std::vector<uint8_t> frame = writer.EndPack(options);
  PutLE32(frame.data() + kWireHeaderSize + 6, 400);
  TWireReader reader;
  ASSERT_TRUE(reader.BeginUnpack(engine, frame, nullptr));
  cursor.Remote().SaveReply(reader);
  uint8_t two[2];
  cursor.Remote().UnpackLocal(two, sizeof two);
  EXPECT_TRUE(cursor.Remote().LocalDataAvailable());
  EXPECT_EQ(testkit::EngineErrorCode([&] { cursor.Remote().SkipLocal(); }), NIMBRA_UNCOMPRESS);
}

}  // namespace
}  // namespace nimbra
