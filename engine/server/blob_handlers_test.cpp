// A cursor's BLOBs and callback filters over the wire on the rights
// fixture: the fixture's 1000-byte memo opened and read in pieces (a length
// past the end cut, never refused), the modified-BLOB block's bounds, and a
// callback filter that asks the client for every record and keeps the ones
// it accepts.
#include <functional>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/wire/wire_callbacks.h"
#include "testkit/fixture_table.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Build;
using testkit::FindLayout;
using testkit::Num;
using testkit::Params;
using testkit::Raw;
using testkit::Text;
using testkit::WireCursorInfo;
using testkit::WireReply;
using testkit::WireValue;

// Sent as the second value of the BLOB requests, right after the cursor handle.
constexpr uint16_t kMemoField = 3;

// Each test gets its own fixture, one logged-in client and one cursor open on "Moebel", so filters
// and open BLOBs do not carry over between tests.
class BlobHandlersTest : public ::testing::Test {
 protected:
  // The order matters: 60 yields the database handle that 140 needs for a cursor, and 150 opens
  // the table on that cursor. Handle only records a failure and goes on, so the assertion on 150
  // is what stops a test whose setup broke.
  void SetUp() override {
    Client = Fixture.LoggedIn("schreiber");
    const int32_t database = Handle(60, {Text("Lager"), Num(0)});
    Cursor = Handle(140, {Num(database)});
    ASSERT_EQ(Request(150, {Num(Cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
  }
  // Callbacks (of an active callback filter) are answered by Answer and
  // collected in Asked.
  WireReply Request(uint16_t Code, const std::vector<WireValue>& Values) {
    // Build shapes the values by the layout found for Code, so a code without a layout cannot be
    // sent through here.
    return Client->RequestAnsweringCallbacks(Code, Params(Build(*FindLayout(Code), Values)), Answer, &Asked);
  }
  int32_t Handle(uint16_t Code, const std::vector<WireValue>& Values) {
    WireReply reply = Request(Code, Values);
    EXPECT_EQ(reply.Code, 0) << Code;
    // On an error the reply holds no handle to read, so 0 stands for failure.
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  WireCursorInfo Begin() {
    WireReply reply = Request(190, {Num(Cursor)});
    EXPECT_EQ(reply.Code, 0);
    return testkit::ReadCursorInfo(reply.Reader);
  }
  // The handlers read the position directly after the cursor handle, so Tail holds only what
  // follows both.
  std::vector<WireValue> At(const WireCursorInfo& Info, std::vector<WireValue> Tail) {
    return testkit::AtPosition(Cursor, Info, std::move(Tail));
  }
  // The names of the records 250 reads from the beginning.
  std::vector<std::string> Names() {
    WireReply reply = Request(250, At(Begin(), {Num(10)}));
    EXPECT_EQ(reply.Code, 0);
    std::vector<std::string> names;
    // An entry is unpacked whole even when its result is not 0; skipping its parts would leave the
    // reader in the middle of it.
    while (!reply.Reader.AtEnd()) {
      const auto result = reply.Reader.UnpackInt<uint16_t>();
      testkit::ReadCursorInfo(reply.Reader);
      const auto record = reply.Reader.UnpackBytes();
      // The name starts at byte 26 of the record and is read up to its zero byte.
      if (result == 0) names.emplace_back(reinterpret_cast<const char*>(record.data() + 26));
    }
    return names;
  }
  // The record "Tisch" (the second in the primary index).
  std::vector<uint8_t> Tisch() {
    WireReply reply = Request(250, At(Begin(), {Num(2)}));
    EXPECT_EQ(reply.Code, 0);
    std::vector<uint8_t> record;
    while (!reply.Reader.AtEnd()) {
      reply.Reader.UnpackInt<uint16_t>();
      testkit::ReadCursorInfo(reply.Reader);
      const auto bytes = reply.Reader.UnpackBytes();
      // Each entry overwrites the one before, so of the two requested the second remains.
      record.assign(bytes.begin(), bytes.end());
    }
    return record;
  }

  testkit::RightsFixture Fixture;
  std::unique_ptr<testkit::WireClient> Client;
  int32_t Cursor = 0;
  std::function<TCallbackAnswer(const TCallbackMessage&)> Answer = [](const TCallbackMessage&) {
    return TCallbackAnswer{};
  };
  std::vector<TCallbackMessage> Asked;
};

TEST_F(BlobHandlersTest, AMemoOpensAndReadsInPiecesWithLengthsCutAtItsEnd) {
  std::vector<uint8_t> record = Tisch();
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 26)), "Tisch");
  WireReply opened = Request(640, {Num(Cursor), Num(kMemoField), Raw(record), Num(0), Num(0)});
  ASSERT_EQ(opened.Code, 0);
  const auto with_handle = opened.Reader.UnpackBytes();
  // OpenBlob gets the record as a writable buffer, so the returned copy replaces the one sent and
  // goes into the later requests on this BLOB.
  record.assign(with_handle.begin(), with_handle.end());
  EXPECT_EQ(opened.Reader.UnpackInt<int32_t>(), 1000);
  const auto memo = opened.Reader.UnpackBytes();
  EXPECT_EQ(std::string(memo.begin(), memo.end()), testkit::FixtureMemo());
  WireReply size = Request(700, {Num(Cursor), Num(kMemoField), Raw(record), Num(0)});
  ASSERT_EQ(size.Code, 0);
  EXPECT_EQ(size.Reader.UnpackInt<int32_t>(), 1000);
  struct Case {
    int64_t Offset;
    int64_t Length;
    int32_t Read;
  };
  // The server reads min(wanted, max(size - offset, 0)) bytes. At offset 990 of 1000 the huge
  // length becomes 10; at 5000 the difference is -4000, which becomes 0, and the reply is an empty
  // block.
  for (const Case& c : {Case{990, 0x7FFFFFFF, 10}, Case{0, 5, 5}, Case{1000, 10, 0}, Case{5000, 10, 0}}) {
    WireReply piece = Request(670, {Num(Cursor), Num(kMemoField), Raw(record), Num(c.Offset), Num(c.Length), Num(0)});
    ASSERT_EQ(piece.Code, 0) << c.Offset;
    EXPECT_EQ(piece.Reader.UnpackInt<int32_t>(), c.Read) << c.Offset;
    const auto bytes = piece.Reader.UnpackBytes();
    // substr throws when its start lies past the end, so offset 5000 is held at 1000, where it
    // yields an empty string.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), testkit::FixtureMemo().substr(std::min<size_t>(c.Offset, 1000), c.Read));
  }
  // Only a length that is too large is cut; a negative one is refused.
  EXPECT_EQ(Request(670, {Num(Cursor), Num(kMemoField), Raw(record), Num(0), Num(-1), Num(0)}).Code, NIMBRA_UNCOMPRESS);
  EXPECT_EQ(Request(650, {Num(Cursor), Num(kMemoField), Raw(record), Num(0)}).Code, 0);
  // Freeing all BLOBs must also succeed after 650 has already freed the one opened above.
  EXPECT_EQ(Request(660, {Num(Cursor), Num(1)}).Code, 0);
}

TEST_F(BlobHandlersTest, TheModifiedBlobBlockNamesOnlyOpenBlobsOfTheCursor) {
  const WireCursorInfo begin = Begin();
  std::vector<uint8_t> record = Tisch();
  struct Case {
    const char* Name;
    int32_t Count;
    int32_t BlobHandle;
    uint16_t Code;
  };
  // This test opens no BLOB, so neither 99 nor -1 can name one. A count of 1 is itself accepted,
  // which is why the last two cases fail on the handle instead.
  for (const Case& c : {Case{"count above the open BLOBs", 257, 1, NIMBRA_UNCOMPRESS},
                        Case{"negative count", -1, 1, NIMBRA_UNCOMPRESS},
                        Case{"no such BLOB", 1, 99, NIMBRA_INVALIDBLOBHANDLE},
                        Case{"a negative handle", 1, -1, NIMBRA_INVALIDBLOBHANDLE}}) {
    // The request is packed by hand so that the count can disagree with the single entry that
    // follows it, as 257 and -1 do.
    WireReply reply = Client->Request(280, [&](TWireWriter& W) {
      W.PackInt<int32_t>(Cursor);
      W.Pack(begin.Bookmark.data(), begin.Bookmark.size());
      W.PackBool(begin.BOF);
      W.PackBool(begin.EOF_);
      W.Pack(record.data(), record.size());
      W.PackBool(true);
      W.PackBool(true);
      W.PackInt<int32_t>(c.Count);
      W.PackInt<int32_t>(c.BlobHandle);
      W.PackBool(false);
      W.PackInt<int32_t>(0);
    });
    EXPECT_EQ(reply.Code, c.Code) << c.Name;
  }
  // The session still answers after four refused updates, and both records are listed.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Stuhl", "Tisch"}));
}

TEST_F(BlobHandlersTest, ACallbackFilterKeepsTheRecordsTheClientAccepts) {
  // Set before 750, because activation already asks about records: its reply must count 1, "Tisch"
  // accepted and "Stuhl" rejected.
  Answer = [](const TCallbackMessage& M) {
    return TCallbackAnswer{.Flag = std::string(reinterpret_cast<const char*>(M.Record.data() + 26)) == "Tisch"};
  };
  const int32_t filter = Handle(730, {Num(Cursor), Num(0), Num(0)});
  ASSERT_NE(filter, 0);
  WireReply activated = Request(750, At(Begin(), {Num(filter)}));
  ASSERT_EQ(activated.Code, 0);
  // The time comes before the cursor information in the reply to 750 alone, so it has to be
  // unpacked first.
  EXPECT_GE(activated.Reader.UnpackDouble(), 0.0);  // the execution time (4.06 on)
  EXPECT_EQ(testkit::ReadCursorInfo(activated.Reader).RecordCount, 1);
  // Without this check the loop below would pass even if the server had asked nothing.
  ASSERT_FALSE(Asked.empty());
  for (const TCallbackMessage& m : Asked) {
    EXPECT_EQ(m.Type, ctFilterRecord);
    EXPECT_EQ(m.CursorHandle, Cursor);
    EXPECT_EQ(m.Record.size(), 64u);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Tisch"}));
  // Deactivating keeps the filter's handle valid, so 740 can still drop it; after that, activating
  // the same handle must fail.
  EXPECT_EQ(Request(760, At(Begin(), {Num(filter)})).Code, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Stuhl", "Tisch"}));
  EXPECT_EQ(Request(740, At(Begin(), {Num(filter)})).Code, 0);
  EXPECT_NE(Request(750, At(Begin(), {Num(filter)})).Code, 0);
}

// 360: the field numbers travel as a fixed 256-byte array; a count past it
// is refused.
TEST_F(BlobHandlersTest, LocateFindsARecordByItsFields) {
  const std::vector<uint8_t> wanted = testkit::MoebelRecord("stuhl");
  struct Case {
    int64_t FieldCount;
    bool CaseInsensitive;
    uint16_t Code;
    bool Found;
  };
  // "stuhl" matches "Stuhl" only when case is ignored; a miss is a normal reply with code 0 and
  // false. The array's 256 bytes hold 128 two-byte field numbers, so 129 is the first count
  // refused.
  for (const Case& c : {Case{1, true, 0, true}, Case{1, false, 0, false}, Case{129, true, NIMBRA_UNCOMPRESS, false}}) {
    // testkit::Names is written in full because the fixture's own Names would be found first.
    WireReply reply = Request(360, At(Begin(), {Num(c.FieldCount), testkit::Names({"1"}), Raw(wanted),
                                                Num(c.CaseInsensitive ? 1 : 0), Num(0), Num(1)}));
    ASSERT_EQ(reply.Code, c.Code) << c.FieldCount;
    if (c.Code != 0) continue;
    EXPECT_EQ(reply.Reader.UnpackBool(), c.Found);
    testkit::ReadCursorInfo(reply.Reader);
    const auto record = reply.Reader.UnpackBytes();
    if (c.Found) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 26)), "Stuhl");
    }
  }
  // A field the table does not have is the engine's error, not a crash.
  WireReply unknown = Request(360, At(Begin(), {Num(1), testkit::Names({"200"}), Raw(wanted), Num(1), Num(0), Num(1)}));
  EXPECT_NE(unknown.Code, 0);
  // A further request on the same connection shows that the error did not end the session.
  EXPECT_EQ(Request(1240, {}).Code, 0);
}

}  // namespace
}  // namespace nimbra
