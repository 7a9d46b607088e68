// The byte ranges one open file has locked, as Windows keeps them per handle.
//
// The kernel's open-file-description locks merge ranges taken through one
// descriptor and split them on unlock; Windows does neither. This table keeps
// the Windows view: a range that overlaps (or lies inside) a held one is
// refused, and only a held range named exactly can be released. Ranges are
// inclusive [Offset, Offset + Length - 1] with Offset >= 0 and Length >= 1,
// checked by the caller. Not synchronised: the owning file's mutex guards it.
//
// Storage: one-byte ranges (record locks) come in long runs of neighbours,
// so consecutive one-byte ranges share one entry, a byte run; every longer
// range has an entry of its own. Adding the byte after (or before) a run
// extends it in place, so a transaction locking a million appended records
// keeps one entry. Entries never overlap, and two byte runs never touch
// (they are merged), so the entry holding a byte is found in one search.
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
  void Clear() {
    entries_.clear();
    count_ = 0;
  }
  // The ranges held (each byte of a run counts as one).
  size_t Count() const { return count_; }
  // The entries kept: what the table costs in memory.
  size_t EntryCount() const { return entries_.size(); }

 private:
  struct TEntry {
    int64_t Length;
    bool ByteRun;  // Length one-byte ranges, else one range of Length bytes
  };
  using TEntries = std::map<int64_t, TEntry>;

  // The entry whose bytes include Offset, or end().
  TEntries::iterator EntryHolding(int64_t Offset);
  TEntries::const_iterator EntryHolding(int64_t Offset) const;
  void AddByte(int64_t Offset);
  // Cuts bytes First .. First + Count - 1 out of the byte run Run.
  void CutFromRun(TEntries::iterator Run, int64_t First, int64_t Count);

  TEntries entries_;  // offset -> entry, never overlapping
  size_t count_ = 0;
};

}  // namespace nimbra
