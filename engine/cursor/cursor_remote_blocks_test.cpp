// Record blocks of a remote cursor against ScriptedPeer: the requests as the
// server reads them (a block read from a bookmark, an added record with its
// memo after the 9 bytes of its slot), and replies whose counts or blocks
// do not fit what was asked, each refused with 15002 before anything
// reaches the caller's buffers or counts.
#include "engine/cursor/cursor_remote_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_blocks.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/request_table.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"
#include "testkit/peer_cursor.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::ReplyValues;
using testkit::ScriptedPeer;

// The test buffers and the reply blocks are sized by this, so it has to equal the record size that
// the cursor information reports. Otherwise the well-formed replies would be refused too.
constexpr size_t kRecordSize = 64;

// Read from the same directory as ServeOpen uses, so the information in a later reply agrees with
// the cursor the client opened.
ReplyValues CursorInfo() { return testkit::PeerCursorInfo(testkit::BuildPath("NIMBRA_SERVER_TESTDATA")); }

void ServeOpen(PeerConnection& P) { testkit::ServeCursorOpen(P, testkit::BuildPath("NIMBRA_SERVER_TESTDATA")); }

// One reply or request value of 4 bytes, low byte first: Int32(3) is 03 00 00 00 and Int32(-1) is
// FF FF FF FF.
std::vector<uint8_t> Int32(int32_t Value) {
  std::vector<uint8_t> bytes(4);
  PutLEInt32(bytes.data(), Value);
  return bytes;
}

// Values, after the cursor information, that make up a reply.
ReplyValues WithCursorInfo(ReplyValues Before, const ReplyValues& After) {
  // Replies are read by position: Before, the cursor information, then After. A block read puts
  // its 2-byte result code in Before; the add, refresh and delete replies start with the cursor
  // information and pass an empty Before.
  for (const auto& value : CursorInfo()) Before.push_back(value);
  Before.insert(Before.end(), After.begin(), After.end());
  return Before;
}

// Name (22), Count (5) and the memo's slot naming Blobs[0].
TParamRecord TruheParams() {
  // The 36 bytes are laid out as Name at 0, Count at 22 and the memo's slot at 27. A field starts
  // with a byte of 1 for "has a value", so Name's text begins at 1 and Count's number at 23.
  TParamRecord params;
  params.Values.assign(22 + 5 + 9, 0);
  params.Values[0] = 1;
  std::string name = "Truhe";
  std::copy(name.begin(), name.end(), params.Values.begin() + 1);
  params.Values[22] = 1;
  PutLEInt32(params.Values.data() + 23, 5);
  // The slot holds its flag, the memo's length 4 at 28 and the number 1 at 32. That number counts
  // from 1, so it names Blobs[0], whose size has to match the length.
  params.Values[27] = 1;
  PutLEInt32(params.Values.data() + 28, 4);
  PutLEInt32(params.Values.data() + 32, 1);
  params.Blobs.push_back({'E', 'i', 'c', 'h'});
  return params;
}

// The count goes both ways: 3 is sent as the number of records wanted and 0 comes back as the
// number read. Reaching the end is a result code, not an exception.
TEST(CursorRemoteBlocks, ABlockReadFromABookmarkSendsOffsetBookmarkResetAndCount) {
  std::string bytes;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    // The raw bytes are kept rather than the unpacked values, so the 4-byte length before a value
    // is compared as well: the 22-byte bookmark goes behind 16 00 00 00.
    bytes = testkit::RequestBytes(P.Expect(REQUEST_READBOOKMARKRECORDBLOCK));
    // The bytes 02 22 are the result code 0x2202, low byte first, which the call returns as
    // NIMBRA_EOF. With a count of 0 both blocks must be empty.
    testkit::ReplyWithValues(P, WithCursorInfo({{0x02, 0x22}}, {Int32(0), {}, {}}));
    testkit::ServeCursorClose(P);
  }});
  testkit::PeerCursorClient c(peer.Port());
  // The bookmark buffers below and the expected bytes are written for 22, so another size has to
  // stop the test here.
  ASSERT_EQ(c.cursor->BookmarkSize(), 22);
  std::vector<uint8_t> bookmark(22, 0);
  bookmark[0] = 1;
  bookmark[1] = 'T';
  std::vector<uint8_t> records(3 * kRecordSize, 0xEE);
  std::vector<uint8_t> bookmarks(3 * 22, 0xEE);
  int32_t count = 3;
  TRecordBlocks blocks(*c.cursor);
  const uint16_t result =
      blocks.ReadBookmarkRecordBlock(2, bookmark.data(), true, count, records.data(), bookmarks.data());
  EXPECT_EQ(result, NIMBRA_EOF);
  EXPECT_EQ(count, 0);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  // Handle 9, offset 2, the 22-byte bookmark, ResetPosition, N 3.
  EXPECT_GOLDEN_BYTES(bytes,
                      "58 00 00 00 00 28 05 37 00 00 00  04 00 00 00 09 00 00 00  04 00 00 00 02 00 00 00"
                      "  16 00 00 00 01 54 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                      "  01 00 00 00 01  04 00 00 00 03 00 00 00");
}

TEST(CursorRemoteBlocks, AnAddedRecordSendsEachFieldsValueAndItsMemoAfterTheSlot) {
  std::vector<std::vector<uint8_t>> values;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    testkit::PeerRequest add = P.Expect(REQUEST_ADDRECORDBLOCK);
    // Reading to the end of the request lets a surplus value show up in the count of 7 checked
    // below.
    while (!add.Reader.AtEnd()) {
      const auto value = add.Reader.UnpackBytes();
      // Copied, because the values are compared after the request they were read from has gone.
      values.emplace_back(value.begin(), value.end());
    }
    std::vector<uint8_t> stored(kRecordSize, 0);
    // One marked byte, and a bookmark of sevens, show that the caller's zeroed buffers were filled
    // from the reply.
    stored[26] = 'T';
    testkit::ReplyWithValues(P, WithCursorInfo({}, {Int32(1), stored, std::vector<uint8_t>(22, 7)}));
    testkit::ServeCursorClose(P);
  }});
  testkit::PeerCursorClient c(peer.Port());
  std::vector<uint8_t> record(kRecordSize, 0);
  std::vector<uint8_t> bookmark(22, 0);
  // Starts at 4 to show that the reply's count is added to the caller's and does not replace it: 4
  // + 1 = 5.
  int32_t added = 4;
  TRecordBlocks(*c.cursor).AddRecordBlock(added, TruheParams(), record.data(), bookmark.data());
  EXPECT_EQ(added, 5);
  EXPECT_EQ(record[26], 'T');
  EXPECT_EQ(bookmark, std::vector<uint8_t>(22, 7));
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  // Cursor id, record, bookmark, Name, Count, slot and memo make 7. This has to be an ASSERT,
  // since the lines below index up to 6.
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(values[0], Int32(testkit::kPeerCursorID));
  EXPECT_EQ(values[1].size(), kRecordSize);
  EXPECT_EQ(values[2].size(), 22u);
  EXPECT_EQ(values[3].size(), 22u);
  EXPECT_EQ(values[4], (std::vector<uint8_t>{1, 5, 0, 0, 0}));
  // The slot's last 4 bytes held a memory address once; they go as zeros.
  EXPECT_EQ(values[5], (std::vector<uint8_t>{1, 4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values[6], (std::vector<uint8_t>{'E', 'i', 'c', 'h'}));
}

TEST(CursorRemoteBlocks, RepliesWhoseCountsOrBlocksDoNotFitTheRequestAreRefused) {
  // A result code of 0, so that the count or a block is what gets a read reply refused.
  const std::vector<uint8_t> ok(2, 0);
  const std::vector<uint8_t> two_records(2 * kRecordSize, 1);
  const std::vector<uint8_t> two_bookmarks(2 * 22, 1);
  struct Case {
    const char* Name;
    uint16_t Code;
    ReplyValues Reply;
  };
  // For two records a fitting reply has blocks of 128 and 44 bytes; the cases send 127 or 45. The
  // first case sends 192 and 66 bytes, which agree with its own count of 3, so it is caught by
  // comparing the count with the request. A refresh reply has no count, and its blocks are
  // measured against the 2 asked for.
  const Case cases[] = {
      {"three records read where two were asked", REQUEST_READNEXTRECORDBLOCK,
       WithCursorInfo({ok}, {Int32(3), std::vector<uint8_t>(3 * kRecordSize, 1), std::vector<uint8_t>(3 * 22, 1)})},
      {"a negative count read", REQUEST_READNEXTRECORDBLOCK, WithCursorInfo({ok}, {Int32(-1), {}, {}})},
      {"records a byte short", REQUEST_READNEXTRECORDBLOCK,
       WithCursorInfo({ok}, {Int32(2), std::vector<uint8_t>(2 * kRecordSize - 1, 1), two_bookmarks})},
      {"bookmarks a byte long", REQUEST_READNEXTRECORDBLOCK,
       WithCursorInfo({ok}, {Int32(2), two_records, std::vector<uint8_t>(2 * 22 + 1, 1)})},
      {"refreshed records for one slot", REQUEST_REFRESHRECORDBLOCK,
       WithCursorInfo({}, {std::vector<uint8_t>(kRecordSize, 1), two_bookmarks})},
      {"two records deleted of one", REQUEST_DELETERECORDBLOCK,
       WithCursorInfo({}, {Int32(2), std::vector<uint8_t>(kRecordSize, 1)})},
      {"two records added by one request", REQUEST_ADDRECORDBLOCK,
       WithCursorInfo({}, {Int32(2), std::vector<uint8_t>(kRecordSize, 1), std::vector<uint8_t>(22, 1)})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer peer({[&](PeerConnection& P) {
      ServeOpen(P);
      P.Expect(k.Code);
      testkit::ReplyWithValues(P, k.Reply);
      // The client still closes its cursor after the refusal, which shows that the connection
      // stays in step.
      testkit::ServeCursorClose(P);
    }});
    testkit::PeerCursorClient c(peer.Port());
    TRecordBlocks blocks(*c.cursor);
    // The replies fill their blocks with 1, so a byte copied before the refusal would stand out
    // against 0xEE.
    std::vector<uint8_t> records(2 * kRecordSize, 0xEE);
    std::vector<uint8_t> bookmarks(2 * 22, 0xEE);
    int32_t count = 2;
    int32_t changed = 0;
    // The case's code selects both the request the peer expects and the one call made here.
    const uint16_t code = testkit::EngineErrorCode([&] {
      if (k.Code == REQUEST_READNEXTRECORDBLOCK) blocks.ReadNextRecordBlock(count, records.data(), bookmarks.data());
      if (k.Code == REQUEST_REFRESHRECORDBLOCK) blocks.RefreshRecordBlock(2, records.data(), bookmarks.data());
      if (k.Code == REQUEST_DELETERECORDBLOCK) blocks.DeleteRecordBlock(1, changed, records.data(), bookmarks.data());
      if (k.Code == REQUEST_ADDRECORDBLOCK)
        blocks.AddRecordBlock(changed, TruheParams(), records.data(), bookmarks.data());
    });
    EXPECT_EQ(code, NIMBRA_UNCOMPRESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(records, std::vector<uint8_t>(2 * kRecordSize, 0xEE));
    EXPECT_EQ(bookmarks, std::vector<uint8_t>(2 * 22, 0xEE));
    c.Close();
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

}  // namespace
}  // namespace nimbra
