// The byte ranges one open file has locked, as Windows keeps them per handle.
//
// The kernel's open-file-description locks merge ranges taken through one
// descriptor and split them on unlock; Windows does neither. This table keeps
// the Windows view: a range that overlaps (or lies inside) a held one is
// refused, and only a held range named exactly can be released. Ranges are
// inclusive [Offset, Offset + Length - 1] with Offset >= 0 and Length >= 1,
// checked by the caller. Not synchronised: the owning file's mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace nimbra {

class TFileRangeLocks {
 public:
  // True when any byte of the range is already held.
  bool Overlaps(int64_t Offset, int64_t Length) const;
  // True when exactly this range is held.
  bool Holds(int64_t Offset, int64_t Length) const;
  // Records a range; the caller has checked that it does not overlap.
  void Add(int64_t Offset, int64_t Length);
  // Forgets exactly this range; false when it is not held.
  bool Remove(int64_t Offset, int64_t Length);
  // True when each of the Count bytes First .. First + Count - 1 is held as
  // a one-byte range of its own (Count >= 1).
  bool HoldsBytes(int64_t First, int64_t Count) const;
  // Forgets those one-byte ranges; the caller has checked HoldsBytes.
  void RemoveBytes(int64_t First, int64_t Count);
  // Forgets the range starting at Offset, whatever its length; false when
  // none starts there.
  bool RemoveAt(int64_t Offset);
  void Clear() { ranges_.clear(); }
  size_t Count() const { return ranges_.size(); }

 private:
  std::map<int64_t, int64_t> ranges_;  // offset -> length, never overlapping
};

}  // namespace nimbra
