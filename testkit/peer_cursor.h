// A remote cursor on "Moebel" of "Lager" against a scripted peer
// (testkit/scripted_peer.h), for the remote cursor's unit tests: the peer's
// side of the open (the server's golden open reply of a 4.44 client's first
// cursor) and of the close, and the client that opens it. Header-only: the
// tests that use it link the engine; TestData is the server's testdata
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/wire/request_table.h"
#include "testkit/peer_session.h"
#include "testkit/reply_values.h"
#include "testkit/scripted_peer.h"

namespace testkit {

inline constexpr int32_t kPeerDirectoryID = 7;
inline constexpr int32_t kPeerCursorID = 9;
// The cursor information's values: SequenceNumber, CurRecordNumber,
// RecordCount, the four of the table's variable information, bookmark,
// BOF, EOF.
inline constexpr size_t kCursorInfoValues = 10;

// The server's reply to opening "Moebel" as a 4.44 client's first cursor:
// static table information, cursor information, index position.
inline ReplyValues PeerOpenReply(const std::string& TestData) {
  return ReadReplyValues(TestData + "/open_cursor_reply/moebel_4_44.bin");
}

// The cursor information of the open reply.
inline ReplyValues PeerCursorInfo(const std::string& TestData) {
  const ReplyValues open = PeerOpenReply(TestData);
  return ReplyValues(open.end() - 1 - kCursorInfoValues, open.end() - 1);
}

inline void ReplyValuesOf(PeerConnection& P, const ReplyValues& Values) {
  P.Reply(0, [&](nimbra::TWireWriter& W) {
    for (const std::vector<uint8_t>& value : Values) W.Pack(value.data(), value.size());
  });
}

// The connect, the database, a cursor and its open, as a server answers
// (with OpenReply for the open's values).
inline void ServePeerOpen(PeerConnection& P, const ReplyValues& OpenReply) {
  P.AnswerConnect();
  P.Expect(nimbra::REQUEST_OPENDATADIR);
  P.Reply(0, [](nimbra::TWireWriter& W) {
    W.PackInt<int32_t>(kPeerDirectoryID);
    W.PackBool(false);
  });
  P.Expect(nimbra::REQUEST_CREATECURSOR);
  P.Reply(0, [](nimbra::TWireWriter& W) { W.PackInt<int32_t>(kPeerCursorID); });
  P.Expect(nimbra::REQUEST_OPENCURSOR);
  ReplyValuesOf(P, OpenReply);
}

inline void ServePeerOpen(PeerConnection& P, const std::string& TestData) {
  ServePeerOpen(P, PeerOpenReply(TestData));
}

// The close, the free and the database's close at the end.
inline void ServePeerClose(PeerConnection& P) {
  for (uint16_t code : {nimbra::REQUEST_CLOSECURSOR, nimbra::REQUEST_FREECURSOR, nimbra::REQUEST_CLOSEDATADIR}) {
    P.Expect(code);
    P.Reply(0);
  }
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
