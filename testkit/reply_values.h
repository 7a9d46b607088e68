// Replies as value lists, for the client's unpack tests: a golden reply
// file (each value its 4-byte little-endian length and its bytes, as the
// server tests write them) read back, and a reader over a reply made of
// given values, as the client would receive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/wire/wire_format.h"

namespace testkit {

using ReplyValues = std::vector<std::vector<uint8_t>>;

// The values of the file at Path; a cut last value is left out.
ReplyValues ReadReplyValues(const std::string& Path);

// A plain reply of Values, unpacked and ready to read.
struct ValueReply {
  ValueReply(const nimbra::TEngineHooks& Hooks, const ReplyValues& Values);
  nimbra::TWireReader Reader;
};

}  // namespace testkit
