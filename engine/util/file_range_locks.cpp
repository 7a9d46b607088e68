/*
 * Keeps a table of held byte ranges in a map ordered by first byte, with neighbouring one-byte
 * ranges folded into runs. Queries look up the closest entry starting at or before a position,
 * which is enough because entries never overlap. Adding may extend, join or create runs, and
 * releasing may shrink, split or erase them. The count of ranges is kept separately from the
 * entries, so code that changes a run must adjust both. Callers check Overlaps before Add.
 */
#include "engine/util/file_range_locks.h"

#include <iterator>
#include <utility>

namespace nimbra {

namespace {
// Subtracting first avoids overflow at the top of the range: for the largest int64_t and length 1,
// Offset + Length would overflow although the last byte is valid.
int64_t LastByte(int64_t Offset, int64_t Length) { return Offset + (Length - 1); }
}  // namespace

// upper_bound finds the first entry starting after Offset, so the one before it is the only
// candidate. It counts only if it reaches Offset: an entry 100..109 holds 109 but not 110.
TFileRangeLocks::TEntries::const_iterator TFileRangeLocks::EntryHolding(int64_t Offset) const {
  auto next = entries_.upper_bound(Offset);
  if (next == entries_.begin()) return entries_.end();
  auto prior = std::prev(next);
  return LastByte(prior->first, prior->second.Length) >= Offset ? prior : entries_.end();
}

TFileRangeLocks::TEntries::iterator TFileRangeLocks::EntryHolding(int64_t Offset) {
  const auto found = std::as_const(*this).EntryHolding(Offset);
  // Erasing an empty range removes nothing but returns a mutable iterator, which a const_iterator
  // cannot be converted to directly. This lets both overloads share one search.
  return found == entries_.cend() ? entries_.end() : entries_.erase(found, found);
}

bool TFileRangeLocks::Overlaps(int64_t Offset, int64_t Length) const {
  // The first entry starting after our last byte cannot overlap, nor can any
  // later one; of the earlier ones only the closest can reach into us, since
  // entries never overlap each other.
  auto next = entries_.upper_bound(LastByte(Offset, Length));
  if (next == entries_.begin()) return false;
  auto prior = std::prev(next);
  return LastByte(prior->first, prior->second.Length) >= Offset;
}

// Bytes in a run are separate ranges, so a run 900..1999 holds (1500, 1) but not (1500, 2). A
// longer range must match in both offset and length.
bool TFileRangeLocks::Holds(int64_t Offset, int64_t Length) const {
  const auto it = EntryHolding(Offset);
  if (it == entries_.end()) return false;
  if (it->second.ByteRun) return Length == 1;
  return it->first == Offset && it->second.Length == Length;
}

void TFileRangeLocks::Add(int64_t Offset, int64_t Length) {
  // A range counts once whatever its length. An overlapping Add would break this, since the
  // assignment below can replace an entry while the count still rises.
  ++count_;
  if (Length == 1) return AddByte(Offset);
  entries_[Offset] = {Length, false};
}

void TFileRangeLocks::AddByte(int64_t Offset) {
  auto next = entries_.upper_bound(Offset);
  // Written as a difference because Offset + 1 could overflow; next starts after Offset, so the
  // subtraction cannot.
  const bool joins_next = next != entries_.end() && next->second.ByteRun && next->first - Offset == 1;
  if (next != entries_.begin()) {
    auto prior = std::prev(next);
    if (prior->second.ByteRun && LastByte(prior->first, prior->second.Length) == Offset - 1) {
      prior->second.Length += 1;
      if (joins_next) {
        // The new byte closed a gap: adding 1500 between 900..1499 and 1501..1999 gives 600 + 1 +
        // 499 = 1100. The length of next must be read before it is erased.
        prior->second.Length += next->second.Length;
        entries_.erase(next);
      }
      return;
    }
  }
  if (joins_next) {
    // The run's key moves one byte down; its node is reused.
    auto node = entries_.extract(next);
    node.key() = Offset;
    node.mapped().Length += 1;
    entries_.insert(std::move(node));
    return;
  }
  entries_.emplace(Offset, TEntry{1, true});
}

// The bytes must all lie inside Run. Depending on which ends the cut reaches, the run is erased,
// loses its front or back, or splits in two.
void TFileRangeLocks::CutFromRun(TEntries::iterator Run, int64_t First, int64_t Count) {
  const int64_t start = Run->first;
  const int64_t run_last = LastByte(start, Run->second.Length);
  const int64_t cut_last = LastByte(First, Count);
  count_ -= static_cast<size_t>(Count);
  if (cut_last < run_last) {
    if (First == start) {
      auto node = entries_.extract(Run);
      node.key() = cut_last + 1;
      node.mapped().Length = run_last - cut_last;
      entries_.insert(std::move(node));
      return;
    }
    // Adds the part after the cut while Run still has its old length; inserting into a map keeps
    // Run valid. Cutting 1500 from 900..1999 adds 1501 with length 499, then the last step
    // shortens Run to 600.
    entries_.emplace_hint(std::next(Run), cut_last + 1, TEntry{run_last - cut_last, true});
  }
  // A cut from the front that left bytes behind has already returned, so here the whole run is
  // gone.
  if (First == start) {
    entries_.erase(Run);
  } else {
    Run->second.Length = First - start;
  }
}

bool TFileRangeLocks::Remove(int64_t Offset, int64_t Length) {
  if (!Holds(Offset, Length)) return false;
  auto it = EntryHolding(Offset);
  if (it->second.ByteRun) {
    // Holds has already established that Length is 1 for a run.
    CutFromRun(it, Offset, 1);
  } else {
    entries_.erase(it);
    --count_;
  }
  return true;
}

bool TFileRangeLocks::HoldsBytes(int64_t First, int64_t Count) const {
  const auto it = EntryHolding(First);
  if (it == entries_.end() || !it->second.ByteRun) return false;
  // Runs never touch, so the bytes are held when this run reaches the last.
  return LastByte(First, Count) <= LastByte(it->first, it->second.Length);
}

void TFileRangeLocks::RemoveBytes(int64_t First, int64_t Count) {
  if (!HoldsBytes(First, Count)) return;
  CutFromRun(EntryHolding(First), First, Count);
}

// Any byte of a run starts a range of its own and can be released here. A longer range answers
// only to its first byte: with 11..14 held, offset 12 gives false.
bool TFileRangeLocks::RemoveAt(int64_t Offset) {
  auto it = EntryHolding(Offset);
  if (it == entries_.end()) return false;
  if (it->second.ByteRun) {
    CutFromRun(it, Offset, 1);
    return true;
  }
  if (it->first != Offset) return false;
  entries_.erase(it);
  --count_;
  return true;
}

}  // namespace nimbra
