// The saved reply of a remote cursor's read-ahead against ScriptedPeer: a
// group that does not decode is refused with 15002 and drops the rest of
// the saved reply, so the next read asks the server again from the
// cursor's position rather than reading on inside the broken group.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/wire/request_table.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/peer_cursor.h"
#include "testkit/peer_session.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::ReplyValues;
using testkit::ScriptedPeer;

constexpr size_t kCursorInfoValues = 10;
constexpr size_t kBookmarkValue = 7;  // in the cursor information

ReplyValues OpenReply() {
  return testkit::ReadReplyValues(testkit::BuildPath("NIMBRA_SERVER_TESTDATA") + "/open_cursor_reply/moebel_4_44.bin");
}

// One group of a read-ahead reply: a record read, the cursor information
// and a record whose name starts with First.
ReplyValues Group(char First) {
  const ReplyValues open = OpenReply();
  ReplyValues group = {{0, 0}};
  group.insert(group.end(), open.end() - 1 - kCursorInfoValues, open.end() - 1);
  std::vector<uint8_t> record(64, 0);
  record[26] = static_cast<uint8_t>(First);
  group.push_back(record);
  return group;
}

TEST(CursorRemoteReadAhead, ABrokenGroupDropsTheSavedReplyAndTheNextReadAsksAgain) {
  ScriptedPeer peer({[](PeerConnection& P) {
    testkit::ServeCursorOpen(P, OpenReply());
    P.Expect(REQUEST_GETNEXTRECORD);
    ReplyValues reply = Group('S');
    ReplyValues broken = Group('X');
    broken[1 + kBookmarkValue] = std::vector<uint8_t>(kMaxRemoteBookmark + 1, 1);
    reply.insert(reply.end(), broken.begin(), broken.end());
    for (int i = 0; i < 3; ++i) {
      const ReplyValues more = Group('Y');
      reply.insert(reply.end(), more.begin(), more.end());
    }
    testkit::ReplyWithValues(P, reply);
    P.Expect(REQUEST_GETNEXTRECORD);
    testkit::ReplyWithValues(P, Group('T'));
    testkit::ServeCursorClose(P);
  }});
  {
    TDataEngine engine;
    engine.Initialize("nimbra.lck");
    TDataSession session(engine);
    testkit::ConnectToPeer(session, peer.Port());
    TDataDirectory* directory = session.OpenDataDirectory("Lager", "", false, false, true);
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("Moebel");
    cursor->OpenCursor(false, false);
    cursor->SetRecordsToRead(10);
    std::vector<uint8_t> record(cursor->RecordSize());
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kRecordRead);
    EXPECT_EQ(record[26], 'S');
    EXPECT_EQ(testkit::EngineErrorCode([&] { cursor->GetNextRecord(record.data()); }), NIMBRA_UNCOMPRESS);
    EXPECT_FALSE(cursor->Remote().LocalDataAvailable());
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kRecordRead);
    EXPECT_EQ(record[26], 'T');
    cursor.reset();
    session.CloseDataDirectory(directory, false);
  }
  peer.Finish();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
