/*
 * Plays the server's half of opening and closing a remote cursor as a fixed script. Each Expect
 * names the next request and the Reply after it answers that request, so the order here must match
 * the order in which the client sends.
 */
#include "testkit/peer_cursor.h"

#include "engine/wire/request_table.h"

namespace testkit {

void ReplyWithValues(PeerConnection& P, const ReplyValues& Values) {
  P.Reply(0, [&](nimbra::TWireWriter& W) {
    for (const std::vector<uint8_t>& value : Values) W.Pack(value.data(), value.size());
  });
}

void ServeCursorOpen(PeerConnection& P, const ReplyValues& OpenReply) {
  P.AnswerConnect();
  P.Expect(nimbra::REQUEST_OPENDATADIR);
  P.Reply(0, [](nimbra::TWireWriter& W) {
    W.PackInt<int32_t>(kPeerDirectoryID);
    W.PackBool(false);
  });
  P.Expect(nimbra::REQUEST_CREATECURSOR);
  P.Reply(0, [](nimbra::TWireWriter& W) { W.PackInt<int32_t>(kPeerCursorID); });
  P.Expect(nimbra::REQUEST_OPENCURSOR);
  ReplyWithValues(P, OpenReply);
}

void ServeCursorClose(PeerConnection& P) {
  for (uint16_t code : {nimbra::REQUEST_CLOSECURSOR, nimbra::REQUEST_FREECURSOR, nimbra::REQUEST_CLOSEDATADIR}) {
    P.Expect(code);
    P.Reply(0);
  }
}

ReplyValues RequestValues(PeerRequest& Request) {
  ReplyValues values;
  // Reads on to the request's end, so a request without values gives an empty list and values
  // already unpacked are not seen again.
  while (!Request.Reader.AtEnd()) {
    const auto value = Request.Reader.UnpackBytes();
    values.emplace_back(value.begin(), value.end());
  }
  return values;
}

}  // namespace testkit
