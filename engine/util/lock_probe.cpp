/*
 * Asks the kernel which parts of a file range are locked through other open file descriptions.
 * FirstHeldLock puts one question, and HeldLocks repeats it on the pieces left around each answer
 * until none remain or the limit is reached.
 */
#include "engine/util/lock_probe.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace nimbra {

namespace {

constexpr int64_t kLastOffset = std::numeric_limits<int64_t>::max();

// The last byte of a range, saturating (a POSIX length of 0 runs to the end).
int64_t LastByte(int64_t Offset, int64_t Length) {
  if (Length <= 0 || Offset > kLastOffset - (Length - 1)) return kLastOffset;
  return Offset + (Length - 1);
}

}  // namespace

std::optional<THeldLock> FirstHeldLock(int Fd, int64_t Offset, int64_t Length, bool* Failed) {
  // Zeroing matters: the F_OFD commands require l_pid to be 0.
  struct flock query = {};
  query.l_type = F_WRLCK;  // conflicts with read and write locks alike
  query.l_whence = SEEK_SET;
  query.l_start = Offset;
  query.l_len = Length;
  if (Failed != nullptr) *Failed = false;
  if (::fcntl(Fd, F_OFD_GETLK, &query) != 0) {
    if (Failed != nullptr) *Failed = true;
    return std::nullopt;
  }
  if (query.l_type == F_UNLCK) return std::nullopt;
  return THeldLock{query.l_start, query.l_len, query.l_type == F_RDLCK};
}

std::vector<THeldLock> HeldLocks(int Fd, int64_t Offset, int64_t Length, size_t MaxLocks, bool* Truncated) {
  std::vector<THeldLock> found;
  // Ranges still to ask about, as first and last byte.
  std::vector<std::pair<int64_t, int64_t>> pending{{Offset, LastByte(Offset, Length)}};
  bool truncated = false;
  while (!pending.empty()) {
    const auto [first, last] = pending.back();
    pending.pop_back();
    // A range up to the last offset is asked with length 0, as last - first + 1 would overflow for
    // first 0.
    const int64_t length = last == kLastOffset ? 0 : last - first + 1;
    const std::optional<THeldLock> held = FirstHeldLock(Fd, first, length);
    if (!held) continue;
    // Tested only after another lock was found, so exactly MaxLocks locks do not count as
    // truncated.
    if (found.size() == MaxLocks) {
      truncated = true;
      break;
    }
    found.push_back(*held);
    const int64_t held_last = LastByte(held->Offset, held->Length);
    // For the range 0 to 99, a lock on byte 10 leaves 0 to 9 and 11 to 99.
    if (held->Offset > first) pending.emplace_back(first, held->Offset - 1);
    if (held_last < last) pending.emplace_back(held_last + 1, last);
  }
  std::sort(found.begin(), found.end(), [](const THeldLock& a, const THeldLock& b) { return a.Offset < b.Offset; });
  if (Truncated != nullptr) *Truncated = truncated;
  return found;
}

}  // namespace nimbra
