// The administration port's request layouts as data, in the kinds of
// WireRequests (wire_requests.h): each request's values in order, with a
// valid set of values, for tests that build, mutate and send them byte for
// byte. Day and month flags travel as 7 and 12 raw bytes (kind Record).
#pragma once

#include <span>
#include <vector>

#include "testkit/wire_requests.h"

namespace testkit {

struct AdminRequest {
  WireRequestLayout Layout;
  std::vector<WireValue> Valid;  // values the handler accepts
};

// Every administration request that reads values, ascending by code.
std::span<const AdminRequest> AdminRequests();

}  // namespace testkit
