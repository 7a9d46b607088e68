// The server's side of a remote cursor on "Moebel" in the database "Lager",
// for scripts of testkit/scripted_peer.h: the open of the database and of
// the cursor answered with an open reply (the server's golden replies live
// in engine/server/testdata/open_cursor_reply), and the close of both; and
// the client that opens it. The inline parts use the engine: the tests that
// include them link it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/peer_session.h"
#include "testkit/reply_values.h"
#include "testkit/scripted_peer.h"

namespace testkit {

inline constexpr int32_t kPeerDirectoryID = 7;
inline constexpr int32_t kPeerCursorID = 9;

// A reply of code 0 carrying Values as they stand.
void ReplyWithValues(PeerConnection& P, const ReplyValues& Values);

// The connect, the database (60), a cursor (140) and its open (150)
// answered with OpenReply.
void ServeCursorOpen(PeerConnection& P, const ReplyValues& OpenReply);

// The close (160), the free (170) and the database's close (70).
void ServeCursorClose(PeerConnection& P);

// The values of a request as the peer read it, each as its bytes.
ReplyValues RequestValues(PeerRequest& Request);

// The cursor information's values: SequenceNumber, CurRecordNumber,
// RecordCount, the four of the table's variable information, bookmark,
// BOF, EOF.
inline constexpr size_t kCursorInfoValues = 10;

// The server's reply to opening "Moebel" as a 4.44 client's first cursor:
// static table information, cursor information, index position. TestData
// is the server's testdata folder.
inline ReplyValues PeerOpenReply(const std::string& TestData) {
  return ReadReplyValues(TestData + "/open_cursor_reply/moebel_4_44.bin");
}

// The cursor information of the open reply.
inline ReplyValues PeerCursorInfo(const std::string& TestData) {
  const ReplyValues open = PeerOpenReply(TestData);
  return ReplyValues(open.end() - 1 - kCursorInfoValues, open.end() - 1);
}

inline void ServeCursorOpen(PeerConnection& P, const std::string& TestData) {
  ServeCursorOpen(P, PeerOpenReply(TestData));
}

// A remote session connected to the peer with "Moebel" open on one cursor.
struct PeerCursorClient {
  nimbra::TDataEngine engine;
  nimbra::TDataSession session{engine};
  nimbra::TDataDirectory* directory = nullptr;
  nimbra::TDataCursor* cursor = nullptr;

  explicit PeerCursorClient(uint16_t Port) {
    engine.Initialize("nimbra.lck");
    ConnectToPeer(session, Port);
    directory = session.OpenDataDirectory("Lager", "", false, false, true);
    cursor = new nimbra::TDataCursor(*directory, false);
    cursor->SetTableName("Moebel");
    cursor->OpenCursor(false, false);
  }
  void Close() {
    delete cursor;
    session.CloseDataDirectory(directory, false);
  }
};

}  // namespace testkit
