// A lock probe for tests: which bytes of a file range are locked, seen
// through a fresh open file description of the file, so it sees this
// process's byte-range locks the way another process would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testkit {

struct HeldRange {
  int64_t Offset = 0;
  int64_t Length = 0;  // 0: to the end of the offsets
  bool operator==(const HeldRange&) const = default;
};

// The first held lock overlapping [Offset, Offset + Length), or nothing.
// Fails the test when the file cannot be opened.
std::optional<HeldRange> FirstHeldLock(const std::string& Path, int64_t Offset, int64_t Length);

}  // namespace testkit
