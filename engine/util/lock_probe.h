// A lock probe: which bytes of a file other open file descriptions hold
// locked, asked with F_OFD_GETLK, so nothing is taken and nothing changes.
// Through a descriptor of its own (a separate open file description) the
// probe sees the locks of its own process the way another process would;
// the descriptor may be read-only.
//
// The kernel answers one conflicting lock per question, not necessarily the
// lowest; HeldLocks asks again on both sides of every answer, so it finds
// every lock of the range (of overlapping locks of several holders, one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbra {

struct THeldLock {
  int64_t Offset = 0;
  int64_t Length = 0;  // 0: to the end of the offsets
  bool Shared = false;  // a read lock
  bool operator==(const THeldLock&) const = default;
};

// A lock another open file description holds overlapping
// [Offset, Offset + Length), or nothing. False in Failed (errno kept) when
// the kernel refused the question.
std::optional<THeldLock> FirstHeldLock(int Fd, int64_t Offset, int64_t Length, bool* Failed = nullptr);

// Every lock held in [Offset, Offset + Length), by offset; at most MaxLocks
// (Truncated, when given, tells whether more were left out).
std::vector<THeldLock> HeldLocks(int Fd, int64_t Offset, int64_t Length, size_t MaxLocks,
                                 bool* Truncated = nullptr);

}  // namespace nimbra
