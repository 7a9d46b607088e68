// The server's side of a remote cursor on "Moebel" in the database "Lager",
// for scripts of testkit/scripted_peer.h: the open of the database and of
// the cursor answered with an open reply (the server's golden replies live
// in engine/server/testdata/open_cursor_reply), and the close of both.
#pragma once

#include <cstdint>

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

}  // namespace testkit
