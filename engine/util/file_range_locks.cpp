#include "engine/util/file_range_locks.h"

namespace nimbra {

bool TFileRangeLocks::Overlaps(int64_t Offset, int64_t Length) const {
  const int64_t last = Offset + (Length - 1);
  // The first range starting after our last byte cannot overlap, nor can any
  // later one; of the earlier ones only the closest can reach into us, since
  // held ranges never overlap each other.
  auto next = ranges_.upper_bound(last);
  if (next == ranges_.begin()) return false;
  auto prior = std::prev(next);
  const int64_t prior_last = prior->first + (prior->second - 1);
  return prior_last >= Offset;
}

bool TFileRangeLocks::Holds(int64_t Offset, int64_t Length) const {
  auto it = ranges_.find(Offset);
  return it != ranges_.end() && it->second == Length;
}

void TFileRangeLocks::Add(int64_t Offset, int64_t Length) { ranges_[Offset] = Length; }

bool TFileRangeLocks::Remove(int64_t Offset, int64_t Length) {
  auto it = ranges_.find(Offset);
  if (it == ranges_.end() || it->second != Length) return false;
  ranges_.erase(it);
  return true;
}

bool TFileRangeLocks::HoldsBytes(int64_t First, int64_t Count) const {
  auto it = ranges_.find(First);
  for (int64_t byte = First; byte - First < Count; ++byte, ++it) {
    if (it == ranges_.end() || it->first != byte || it->second != 1) return false;
  }
  return true;
}

void TFileRangeLocks::RemoveBytes(int64_t First, int64_t Count) {
  auto first = ranges_.find(First);
  auto last = first;
  for (int64_t i = 0; i < Count && last != ranges_.end(); ++i) ++last;
  ranges_.erase(first, last);
}

bool TFileRangeLocks::RemoveAt(int64_t Offset) { return ranges_.erase(Offset) == 1; }

}  // namespace nimbra
