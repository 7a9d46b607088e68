// A remote engine session pointed at a scripted peer (testkit/scripted_peer.h).
#pragma once

#include <cstdint>

#include "engine/core/data_session.h"

namespace testkit {

// Session made remote and connected to the peer on Port, each wait at
// most 5 seconds.
inline void ConnectToPeer(nimbra::TDataSession& Session, uint16_t Port) {
  Session.SetIsRemote(true);
  Session.Remote().Settings().Port = Port;
  Session.Remote().Settings().TimeOut = 5;
  Session.Remote().Connect();
}

}  // namespace testkit
