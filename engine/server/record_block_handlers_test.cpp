// The record blocks over the wire (1270 to 1360) on the rights fixture's
// table "Moebel" ("Stuhl" and "Tisch" in the primary index's order): the
// replies of the six reads, a huge count cut within the message limit, the
// refresh of a record another client deleted, add, update and delete with
// their status bytes, and the sizes that must agree with the cursor's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/data_server.h"
#include "engine/storage/le_bytes.h"
#include "testkit/allocation_watch.h"
#include "testkit/golden.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Raw;
using testkit::RawList;
using testkit::Text;
using testkit::WireRecordBlock;
using testkit::WireReply;
using testkit::WireValue;

// Sends the block requests over real client connections to a server in the same process and checks
// both the replies and what the table holds afterwards. Open brings a user to an opened cursor and
// learns its bookmark size, which later checks and slices depend on. Read and Change put the
// cursor handle in front of the values and take the reply apart in the order the handlers packed
// it; Names, Slot and StatusCode then look inside the returned blocks. Records and bookmarks from
// one reply go back in later requests, so refreshes, updates and deletes need a read first.
constexpr size_t kMoebelRecordSize = 64;

// A logged-in client with "Moebel" open on one cursor.
struct MoebelClient {
  // Owns the connection, so a MoebelClient can be moved out of Open but not copied.
  std::unique_ptr<testkit::WireClient> Wire;
  int32_t Cursor = 0;
  // Bytes in one bookmark, 22 on this table as the golden reply shows. It is learned from the
  // server, which refuses a bookmark of another length.
  size_t BookmarkSize = 0;
};

// Each test gets its own server and table, so a record deleted in one test is there again in the
// next. The clients are locals of the test body and therefore end before Fixture does.
class RecordBlockHandlersTest : public ::testing::Test {
 protected:
  // The order is fixed: the handle from 60 is needed for the cursor of 140, and that cursor needs
  // its table (150) before 190 can answer with a position. User decides which changes the server
  // will accept later.
  MoebelClient Open(const std::string& User) {
    MoebelClient client;
    client.Wire = Fixture.LoggedIn(User);
    const int32_t database = Handle(client, 60, {Text("Lager"), Num(0)});
    client.Cursor = Handle(client, 140, {Num(database)});
    EXPECT_EQ(Request(client, 150, {Num(client.Cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
    WireReply begin = Request(client, 190, {Num(client.Cursor)});
    EXPECT_EQ(begin.Code, 0);
    client.BookmarkSize = testkit::ReadCursorInfo(begin.Reader).Bookmark.size();
    return client;
  }
  WireReply Request(MoebelClient& Client, uint16_t Code, const std::vector<WireValue>& Values) {
    return testkit::Request(*Client.Wire, Code, Values);
  }
  // For requests whose reply starts with a handle. A refusal is recorded as a failure and gives 0,
  // so an error reply is not unpacked as a handle.
  int32_t Handle(MoebelClient& Client, uint16_t Code, const std::vector<WireValue>& Values) {
    WireReply reply = Request(Client, Code, Values);
    EXPECT_EQ(reply.Code, 0) << Code;
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  // A block read: the cursor, then Tail.
  WireRecordBlock Read(MoebelClient& Client, uint16_t Code, std::vector<WireValue> Tail) {
    Tail.insert(Tail.begin(), Num(Client.Cursor));
    WireReply reply = Request(Client, Code, Tail);
    EXPECT_EQ(reply.Code, 0) << Code;
    WireRecordBlock block = testkit::ReadRecordBlock(reply.Reader);
    EXPECT_TRUE(reply.Reader.AtEnd()) << Code;
    // M from the reply decides the lengths, not the count asked for: ask for 5 where one record is
    // left, and 64 bytes of records and 22 of bookmarks must arrive.
    EXPECT_EQ(block.Records.size(), kMoebelRecordSize * static_cast<size_t>(block.Count)) << Code;
    EXPECT_EQ(block.Bookmarks.size(), Client.BookmarkSize * static_cast<size_t>(block.Count)) << Code;
    return block;
  }
  // The change replies: cursor information, the count, then the record
  // (and for 1340 and 1350 the bookmark).
  struct ChangeReply {
    uint16_t Code = 0;
    // Records added, updated or deleted. It also stays 0 when the whole request was refused, so
    // look at Code first.
    int32_t Changed = 0;
    std::vector<uint8_t> Records;
    // Stays empty for 1360, whose reply ends after the records.
    std::vector<uint8_t> Bookmark;
  };
  // Does not expect success itself: a refused request comes back with Code set and both vectors
  // empty. Callers must check Code before they index Records.
  ChangeReply Change(MoebelClient& Client, uint16_t Code, std::vector<WireValue> Tail) {
    Tail.insert(Tail.begin(), Num(Client.Cursor));
    WireReply reply = Request(Client, Code, Tail);
    ChangeReply change;
    change.Code = reply.Code;
    if (reply.Code != 0) return change;
    testkit::ReadCursorInfo(reply.Reader);
    change.Changed = reply.Reader.UnpackInt<int32_t>();
    const auto records = reply.Reader.UnpackBytes();
    change.Records.assign(records.begin(), records.end());
    if (Code != 1360) {
      const auto bookmark = reply.Reader.UnpackBytes();
      change.Bookmark.assign(bookmark.begin(), bookmark.end());
    }
    EXPECT_TRUE(reply.Reader.AtEnd()) << Code;
    return change;
  }
  // The name starts at byte 26, behind the status (1), record number (4), ID (4), hash (16) and
  // the name's null byte (1). Each string ends at the first zero byte, so "Stuhl" comes without
  // its padding. An incomplete record at the end is left out.
  static std::vector<std::string> Names(const std::vector<uint8_t>& Records) {
    std::vector<std::string> names;
    for (size_t at = 0; at + kMoebelRecordSize <= Records.size(); at += kMoebelRecordSize)
      names.emplace_back(reinterpret_cast<const char*>(Records.data() + at + 26));
    return names;
  }
  // Cuts out one record or bookmark: Size 64 and Index 1 give bytes 64 to 127. Bytes must hold at
  // least Index + 1 slots, as nothing is checked here.
  static std::vector<uint8_t> Slot(const std::vector<uint8_t>& Bytes, size_t Size, size_t Index) {
    return {Bytes.begin() + static_cast<long>(Size * Index), Bytes.begin() + static_cast<long>(Size * (Index + 1))};
  }
  // Bytes 1 to 4 hold the record number in a good record (2 for "Stuhl" in the golden reply) and
  // the error code in a failed one. The result means something only when the status byte is not 0.
  static uint16_t StatusCode(const std::vector<uint8_t>& Record) {
    return static_cast<uint16_t>(GetLEInt32(Record.data() + 1));
  }
  // Looks past the wire at the cursor the server holds for this client.
  int32_t ServerRecordCount(MoebelClient& Client) {
    TServerSession* session = Fixture.Server->Server().AcquireServerSession(Client.Wire->SessionHandle, false);
    return session->FindDataCursor(Client.Cursor)->RecordCount();
  }

  testkit::RightsFixture Fixture;
};

TEST_F(RecordBlockHandlersTest, ReadsAnswerWithTheirResultTheRecordsReadAndTheirBookmarks) {
  MoebelClient client = Open("leser");
  // Input to the two 1320 steps and the measure for the steps that start at "Stuhl".
  const std::vector<uint8_t> stuhl = Read(client, 1290, {Num(1)}).Bookmarks;
  struct Step {
    const char* Name;
    uint16_t Code;
    std::vector<WireValue> Tail;
    uint16_t Result;
    std::vector<std::string> Names;
  };
  // The steps share one cursor and must keep this order, since 1270 and 1280 go on from where the
  // step before stopped. After "first 1" the cursor is on "Stuhl", so "next 5" finds just "Tisch"
  // and meets the end. Asking for more than is left gives NIMBRA_EOF or NIMBRA_BOF together with
  // the records found; a block filled before the end gives 0. The count 2^31-1 is cut to 3 slots,
  // of which 2 are filled.
  const std::vector<Step> steps = {
      {"first 1", 1290, {Num(1)}, 0, {"Stuhl"}},
      {"next 5", 1270, {Num(5)}, NIMBRA_EOF, {"Tisch"}},
      {"last 1", 1300, {Num(1)}, 0, {"Tisch"}},
      {"prior 5", 1280, {Num(5)}, NIMBRA_BOF, {"Stuhl"}},
      {"absolute 2", 1310, {Num(2), Num(5)}, NIMBRA_EOF, {"Tisch"}},
      {"after the bookmark", 1320, {Num(1), Raw(stuhl), Num(0), Num(5)}, NIMBRA_EOF, {"Tisch"}},
      {"from the bookmark, back to it", 1320, {Num(0), Raw(stuhl), Num(1), Num(2)}, 0, {"Stuhl", "Tisch"}},
      {"first, count 2^31-1", 1290, {Num(0x7FFFFFFF)}, NIMBRA_EOF, {"Stuhl", "Tisch"}},
      {"first, count 0", 1290, {Num(0)}, 0, {}},
  };
  for (const Step& step : steps) {
    const WireRecordBlock block = Read(client, step.Code, step.Tail);
    EXPECT_EQ(block.Result, step.Result) << step.Name;
    EXPECT_EQ(Names(block.Records), step.Names) << step.Name;
    EXPECT_EQ(block.Info.RecordCount, 2) << step.Name;
    // However a block reached "Stuhl", slot 0 must carry the same bookmark bytes.
    if (block.Count > 0 && step.Names.front() == "Stuhl") {
      EXPECT_EQ(Slot(block.Bookmarks, client.BookmarkSize, 0), stuhl) << step.Name;
    }
    // ResetPosition: the cursor information shows the bookmark's record.
    if (step.Code == 1320 && step.Result == 0) {
      // Of the two 1320 steps, just the one that sends ResetPosition 1 expects result 0, which is
      // why Result can pick it out.
      EXPECT_EQ(block.Info.Bookmark, stuhl) << step.Name;
    }
  }
}

// The reply area of 1290 with count 1 on the fixture, value by value.
TEST_F(RecordBlockHandlersTest, AFirstBlockOfOneRecordHasTheGoldenBytes) {
  MoebelClient client = Open("leser");
  WireReply reply = Request(client, 1290, {Num(client.Cursor), Num(1)});
  ASSERT_EQ(reply.Code, 0);
  const nimbra::TWireHeader header = nimbra::GetWireHeader(reply.Frame.data());
  const auto start = reply.Frame.begin() + kWireHeaderSize;
  const std::string area(start, start + header.AreaSize);
  // A value is a 4-byte little-endian length followed by its bytes: 02 00 00 00 00 00 is a 2-byte
  // result 0, 40 00 00 00 announces a 64-byte record, 16 00 00 00 a 22-byte bookmark. The order is
  // the one HandleReadRecordBlock packs, so a value added, moved or widened there fails here.
  EXPECT_GOLDEN_BYTES(area,
                      "02 00 00 00 00 00"                          // result 0
                      "04 00 00 00 01 00 00 00"                    // RecordNumber 1
                      "04 00 00 00 02 00 00 00"                    // PhysicalRecordNumber 2
                      "04 00 00 00 02 00 00 00"                    // RecordCount 2
                      "04 00 00 00 03 00 00 00"                    // PhysicalRecordsUsed 3
                      "04 00 00 00 00 00 00 00"                    // LastAutoIncID 0
                      "08 00 00 00 00 00 00 00 E0 78 E6 40"        // LastUpdated 46023.0
                      "04 00 00 00 02 00 00 00"                    // TotalRecordCount 2
                      "16 00 00 00 01 53 74 75 68 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // bookmark
                      "01 00 00 00 00"                             // BOF
                      "01 00 00 00 00"                             // EOF
                      "04 00 00 00 01 00 00 00"                    // M 1
                      "40 00 00 00"                                // the record "Stuhl":
                      "00 02 00 00 00 02 00 00 00"                 //   status 0, number 2, ID 2
                      "FC FF CC 53 2A 54 49 66 5C 0C DE 95 6E 7D 51 B6"  // hash
                      "01 53 74 75 68 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // Name
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00"  //   Count and Memo NULL,
                      "00 00 00"                                   //   3 bytes to RecordLength
                      "16 00 00 00 01 53 74 75 68 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");  // bookmark
}

// Uncut, 2147483647 slots of 64 bytes would ask for about 128 GiB before a record is read.
// ReadSlots allows the two visible records and one more, so 3 slots: 192 bytes of records and 66
// of bookmarks.
TEST_F(RecordBlockHandlersTest, AHugeCountIsCutWithinTheMessageLimit) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "needs the address sanitizer";
  MoebelClient client = Open("leser");
  const std::vector<uint8_t> stuhl = Read(client, 1290, {Num(1)}).Bookmarks;
  const WireValue huge = Num(0x7FFFFFFF);
  const std::vector<std::pair<uint16_t, std::vector<WireValue>>> requests = {
      {1270, {huge}}, {1280, {huge}}, {1290, {huge}}, {1300, {huge}}, {1310, {Num(1), huge}},
      {1320, {Num(0), Raw(stuhl), Num(0), huge}}};
  for (const auto& [code, tail] : requests) {
    WireRecordBlock block;
    // The lambda spans the whole round trip, so the server's block buffers are allocated while the
    // watch is on.
    const size_t largest = testkit::LargestAllocationDuring([&] { block = Read(client, code, tail); });
    EXPECT_LT(largest, static_cast<size_t>(kMaxMessageBytes)) << code;
    EXPECT_LE(block.Count, 2) << code;
  }
}

// The reader sends back a block it read before the writer's delete, so the refresh must notice by
// itself that a record is gone. 1330 checks no change right, which is why "leser" may send it.
TEST_F(RecordBlockHandlersTest, ARefreshMarksTheRecordAnotherClientDeleted) {
  MoebelClient reader = Open("leser");
  const WireRecordBlock block = Read(reader, 1290, {Num(2)});
  MoebelClient writer = Open("schreiber");
  const WireRecordBlock stuhl = Read(writer, 1290, {Num(1)});
  ASSERT_EQ(Change(writer, 1360, {Num(1), Raw(stuhl.Records), Raw(stuhl.Bookmarks)}).Changed, 1);

  WireReply reply = Request(reader, 1330, {Num(reader.Cursor), Num(2), Raw(block.Records), Raw(block.Bookmarks)});
  ASSERT_EQ(reply.Code, 0);
  EXPECT_EQ(testkit::ReadCursorInfo(reply.Reader).RecordCount, 1);
  const auto records = reply.Reader.UnpackBytes();
  const auto bookmarks = reply.Reader.UnpackBytes();
  EXPECT_TRUE(reply.Reader.AtEnd());
  const std::vector<uint8_t> all(records.begin(), records.end());
  // A refresh keeps the shape of the block: the deleted record stays in slot 0 with a new status,
  // and "Tisch" stays in slot 1.
  ASSERT_EQ(all.size(), 2 * kMoebelRecordSize);
  EXPECT_EQ(bookmarks.size(), 2 * reader.BookmarkSize);
  const std::vector<uint8_t> gone = Slot(all, kMoebelRecordSize, 0);
  EXPECT_EQ(gone[0], 1);
  EXPECT_EQ(StatusCode(gone), NIMBRA_KEYORRECDELETED);
  const std::vector<uint8_t> tisch = Slot(all, kMoebelRecordSize, 1);
  EXPECT_EQ(tisch[0], 0);
  EXPECT_EQ(Names(tisch), (std::vector<std::string>{"Tisch"}));
}

// A duplicate key is a status, not an error reply; a new record arrives
// with its memo, which 640 reads back.
TEST_F(RecordBlockHandlersTest, AddsReportDuplicatesInTheStatusAndStoreTheirMemo) {
  MoebelClient client = Open("schreiber");
  // 1340 wants a record and a bookmark of full size even when they are blank. The new values come
  // from the parameter record, and these two buffers return filled with the stored record and its
  // bookmark.
  const std::vector<uint8_t> empty_bookmark(client.BookmarkSize);
  const WireValue empty_record = Raw(testkit::MoebelRecord(""));
  const ChangeReply duplicate =
      Change(client, 1340, {empty_record, Raw(empty_bookmark), RawList(testkit::MoebelParams("Tisch", 1, ""))});
  ASSERT_EQ(duplicate.Code, 0);
  EXPECT_EQ(duplicate.Changed, 0);
  EXPECT_EQ(duplicate.Records[0], 2);
  EXPECT_EQ(StatusCode(duplicate.Records), NIMBRA_KEYVIOL);
  EXPECT_FALSE(Fixture.Server->Logged("9729"));

  const std::string memo(3000, 'x');
  const ChangeReply added =
      Change(client, 1340, {empty_record, Raw(empty_bookmark), RawList(testkit::MoebelParams("Regal", 4, memo))});
  ASSERT_EQ(added.Code, 0);
  EXPECT_EQ(added.Changed, 1);
  EXPECT_EQ(added.Records[0], 0);
  // Asks for more than expected, so a duplicate stored in spite of its error would appear as an
  // extra name.
  const WireRecordBlock all = Read(client, 1290, {Num(5)});
  EXPECT_EQ(Names(all.Records), (std::vector<std::string>{"Regal", "Stuhl", "Tisch"}));
  EXPECT_EQ(Slot(all.Bookmarks, client.BookmarkSize, 0), added.Bookmark);

  // The 3 is the memo's field position, after name and count.
  WireReply blob = Request(client, 640, {Num(client.Cursor), Num(3), Raw(Slot(all.Records, kMoebelRecordSize, 0)),
                                         Num(kBlobRead), Num(0)});
  ASSERT_EQ(blob.Code, 0);
  blob.Reader.UnpackBytes();
  EXPECT_EQ(blob.Reader.UnpackInt<int32_t>(), 3000);
  const auto bytes = blob.Reader.UnpackBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), memo);
}

// The saved copies show the state before the changes. Renaming "Tisch" leaves its old bookmark
// without a record; "Stuhl" keeps its key, but its content no longer matches the copy. The loop
// then sends both stale pairs.
TEST_F(RecordBlockHandlersTest, UpdatesChangeTheRecordAndReportOnesThatAreGoneOrChanged) {
  MoebelClient client = Open("schreiber");
  const WireRecordBlock first = Read(client, 1290, {Num(2)});
  const std::vector<uint8_t> stuhl = Slot(first.Records, kMoebelRecordSize, 0);
  const std::vector<uint8_t> stuhl_bookmark = Slot(first.Bookmarks, client.BookmarkSize, 0);
  const std::vector<uint8_t> tisch = Slot(first.Records, kMoebelRecordSize, 1);
  const std::vector<uint8_t> tisch_bookmark = Slot(first.Bookmarks, client.BookmarkSize, 1);

  const ChangeReply renamed =
      Change(client, 1350, {Raw(tisch), Raw(tisch_bookmark), RawList(testkit::MoebelParams("Tafel", 9, "neu"))});
  ASSERT_EQ(renamed.Code, 0);
  EXPECT_EQ(renamed.Changed, 1);
  EXPECT_EQ(renamed.Records[0], 0);
  // The bookmark contains the name, as the golden reply shows, so a renamed record gets a new one.
  EXPECT_NE(renamed.Bookmark, tisch_bookmark);
  const ChangeReply counted =
      Change(client, 1350, {Raw(stuhl), Raw(stuhl_bookmark), RawList(testkit::MoebelParams("Stuhl", 5, ""))});
  EXPECT_EQ(counted.Changed, 1);

  struct Case {
    const char* Name;
    const std::vector<uint8_t>& Record;
    const std::vector<uint8_t>& Bookmark;
    // 1 when the record is not found any more, 2 when it is found but differs from the one sent.
    // The error code is the same in both cases, so this byte alone tells them apart.
    uint8_t Status;
  };
  for (const Case& c : {Case{"gone", tisch, tisch_bookmark, 1}, Case{"changed since read", stuhl, stuhl_bookmark, 2}}) {
    const ChangeReply reply =
        Change(client, 1350, {Raw(c.Record), Raw(c.Bookmark), RawList(testkit::MoebelParams("Bank", 1, ""))});
    ASSERT_EQ(reply.Code, 0) << c.Name;
    EXPECT_EQ(reply.Changed, 0) << c.Name;
    EXPECT_EQ(reply.Records[0], c.Status) << c.Name;
    EXPECT_EQ(StatusCode(reply.Records), NIMBRA_KEYORRECDELETED) << c.Name;
  }
  // Had one of the two failed updates been written, "Bank" would be in this list.
  EXPECT_EQ(Names(Read(client, 1290, {Num(5)}).Records), (std::vector<std::string>{"Stuhl", "Tafel"}));
}

// For a delete, status 1 is the sign of success: the record comes back marked as gone. Sending the
// block again deletes nothing, yet the request still answers 0 and gives the reason in each
// record.
TEST_F(RecordBlockHandlersTest, DeletesReportEachRecord) {
  MoebelClient client = Open("schreiber");
  const WireRecordBlock both = Read(client, 1290, {Num(2)});
  const ChangeReply first = Change(client, 1360, {Num(2), Raw(both.Records), Raw(both.Bookmarks)});
  ASSERT_EQ(first.Code, 0);
  EXPECT_EQ(first.Changed, 2);
  ASSERT_EQ(first.Records.size(), 2 * kMoebelRecordSize);
  EXPECT_EQ(first.Records[0], 1);
  EXPECT_EQ(first.Records[kMoebelRecordSize], 1);
  const ChangeReply again = Change(client, 1360, {Num(2), Raw(both.Records), Raw(both.Bookmarks)});
  EXPECT_EQ(again.Changed, 0);
  EXPECT_EQ(StatusCode(Slot(again.Records, kMoebelRecordSize, 1)), NIMBRA_KEYORRECDELETED);
  const WireRecordBlock none = Read(client, 1290, {Num(2)});
  // An empty table still gets one slot (0 visible + 1), so the read runs into the end and reports
  // it, unlike a count of 0, which answers 0.
  EXPECT_EQ(none.Count, 0);
  EXPECT_EQ(none.Result, NIMBRA_EOF);
}

// Counts, records, bookmarks and parameter values must agree with the
// cursor's sizes; anything else is 15002 and nothing changes.
TEST_F(RecordBlockHandlersTest, SizesThatDisagreeAreRefused) {
  // This user needs the insert, update and delete rights: the handlers check them before they
  // unpack the sizes, so a missing right would answer first.
  MoebelClient client = Open("pfleger");
  const WireRecordBlock both = Read(client, 1290, {Num(2)});
  const std::vector<uint8_t> one_record = Slot(both.Records, kMoebelRecordSize, 0);
  const std::vector<uint8_t> one_bookmark = Slot(both.Bookmarks, client.BookmarkSize, 0);
  std::vector<uint8_t> long_record = one_record;
  long_record.push_back(0);
  std::vector<uint8_t> short_bookmark = one_bookmark;
  short_bookmark.pop_back();
  // Builds a valid parameter record and lets Spoil break it. Value 0 is the name, 1 the count, 2
  // the memo's null byte and length, 3 the memo's bytes.
  auto params = [](const std::function<void(std::vector<std::vector<uint8_t>>&)>& Spoil) {
    std::vector<std::vector<uint8_t>> values = testkit::MoebelParams("Regal", 1, "Eiche");
    Spoil(values);
    return RawList(values);
  };
  struct Case {
    const char* Name;
    uint16_t Code;
    std::vector<WireValue> Tail;
  };
  // Block sizes must match exactly: two records need 128 bytes where 64 are sent, and 2147483647
  // records would need about 137 billion where 128 are sent. The memo "Eiche" states 5 bytes, so a
  // sixth is refused, and so is a missing memo value.
  const std::vector<Case> cases = {
      {"negative count", 1270, {Num(-1)}},
      {"bookmark of another size", 1320, {Num(1), Raw(short_bookmark), Num(0), Num(1)}},
      {"fewer records than the count", 1330, {Num(2), Raw(one_record), Raw(both.Bookmarks)}},
      {"bookmarks cut short", 1330, {Num(1), Raw(one_record), Raw(short_bookmark)}},
      {"count past the records", 1360, {Num(0x7FFFFFFF), Raw(both.Records), Raw(both.Bookmarks)}},
      {"record one byte long", 1360, {Num(1), Raw(long_record), Raw(one_bookmark)}},
      {"record of another size", 1340, {Raw(long_record), Raw(one_bookmark), params([](auto&) {})}},
      {"bookmark of another size", 1350, {Raw(one_record), Raw(short_bookmark), params([](auto&) {})}},
      {"value of another width", 1340, {Raw(one_record), Raw(one_bookmark), params([](auto& v) { v[0].pop_back(); })}},
      {"memo longer than stated", 1340,
       {Raw(one_record), Raw(one_bookmark), params([](auto& v) { v[3].push_back('!'); })}},
      {"negative memo length", 1340,
       {Raw(one_record), Raw(one_bookmark), params([](auto& v) { PutLEInt32(v[2].data() + 1, -1); })}},
      {"memo missing", 1350, {Raw(one_record), Raw(one_bookmark), params([](auto& v) { v.pop_back(); })}},
  };
  for (const Case& c : cases) {
    std::vector<WireValue> values = c.Tail;
    values.insert(values.begin(), Num(client.Cursor));
    EXPECT_EQ(Request(client, c.Code, values).Code, NIMBRA_UNCOMPRESS) << c.Name;
  }
  // The server's cursor is asked first, then the table over the wire: a refused request must have
  // added, changed and deleted nothing.
  EXPECT_EQ(ServerRecordCount(client), 2);
  EXPECT_EQ(Names(Read(client, 1290, {Num(5)}).Records), (std::vector<std::string>{"Stuhl", "Tisch"}));
}

}  // namespace
}  // namespace nimbra
