// TBTreeSearch: the searches of a cursor's current index from the root to
// a leaf. Each descent fetches the root, chooses an entry on every page
// with a page search (page_search.h), fetches the chosen child and
// releases the page it leaves, so at most two pages are held.
//
// Every page met is checked before it is used: a child number outside the
// pages in use, a page of another index's settings, a non-root page that
// is not of type 1 (internal) or 2 (leaf) or holds no entries, and a tree
// deeper than 64 levels raise 8965 with the table's names.
//
// Restarts: a fetch that finds another process's change ends the attempt
// with nothing held; WithRestarts runs it again from the root. The lock the
// detecting miss took keeps further changes out, so a second restart of
// one operation means the tree itself is damaged: 8965.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/page_search.h"

namespace nimbra {

class TPage;
class TPageEntries;

class TBTreeSearch {
 public:
  explicit TBTreeSearch(TDataCursor& Cursor);

  using TChooser = std::function<TPageSearchResult(const TPageEntries&)>;

  // From the root to a leaf along Choose. With Counting, Leaf's sequence
  // number is 1 + the key counts before the chosen entries on every page.
  // Found is the leaf search's. False without a root (Restart false) or
  // when a fetch saw a change (Restart true, nothing held).
  bool Descend(const TChooser& Choose, bool Counting, TLeafPosition& Leaf, bool& Found, bool& Restart);
  // The child of entry KeyCounter, held and checked; false when the fetch
  // saw a change (Parent stays held).
  bool FetchChild(const TPage& Parent, uint32_t KeyCounter, TPage*& Child, bool& Restart);
  // A page of the current index reached through a link (a child or a
  // neighbour), held and checked as above; Leaf: it must be a leaf.
  bool FetchLinked(int32_t PageNumber, bool Leaf, TPage*& Page, bool& Restart);
  void CheckPage(const TPage& Page, bool Root) const;

  // Runs Try(Restart) until it ends without a restart (see above).
  // RefreshOnRestart recomputes the cursor's range and filters first.
  template <typename Attempt>
  auto WithRestarts(Attempt&& Try, bool RefreshOnRestart) {
    for (int attempt = 0;; ++attempt) {
      bool restart = false;
      auto result = Try(restart);
      if (!restart) return result;
      NoteRestart(attempt, RefreshOnRestart);
    }
  }
  void NoteRestart(int Attempt, bool Refresh);

  // See TDataCursor.
  bool GotoKey(const uint8_t* Key, bool Nearest, bool RestoreBounds);
  // Exact search over the key (unique index) or its fields (non-unique):
  // a hit places the cursor, BOF and EOF cleared, the sequence number kept.
  // A fetch that sees a change answers false.
  bool FindExactKey(const uint8_t* Key);
  // The key exists in the current index (the position stays).
  bool FindKey(const uint8_t* Key);
  // Places the cursor exactly on Key, with its sequence number.
  bool GotoFilterKey(const uint8_t* Key, bool& Restart);
  // The range's first and last sequence numbers (0 and 0 for an empty
  // range); 1 and the record count without a range, in physical order or
  // with filters. An index without key statistics counts the range's keys
  // by a walk from the begin key.
  void CalcRangeSequenceNumbers();
  void ScanKeysToBitmap(TPage*& Page, TDataBitmap& Bitmap, bool& Restart, uint32_t& KeyCounter,
                        const uint8_t* EndKey);
  // The records of the keys from Low to High set in Bitmap (cleared first).
  void ScanRangeToBitmap(const uint8_t* Low, const uint8_t* High, TDataBitmap& Bitmap);
  // The number of keys from Low to High (Low not above High): counted on
  // the leaf of the first key not below Low when High lies there, else the
  // sequence numbers of that key and of the last key not above High, two
  // counting descents.
  int32_t CountKeysInRange(const uint8_t* Low, const uint8_t* High);
  // The leaf position of the first key not below Key (false: none).
  bool FirstKeyNotBelow(const uint8_t* Key, TLeafPosition& Leaf, bool& Restart);

  // The keys (KeySize bytes each) and records that the key scans of index
  // IndexPos find between StartKeyCapture and StopKeyCapture, at most
  // MaxKeys of them (beyond that none are kept): a filter build takes its
  // key list from them instead of reading every record.
  struct TKeyCapture {
    bool Active = false;
    bool Overflowed = false;
    uint8_t IndexPos = 0;
    uint16_t KeySize = 0;
    size_t MaxKeys = 0;
    std::vector<uint8_t> Keys;
    std::vector<int32_t> Records;
    size_t Count() const { return Records.size(); }
    const uint8_t* Key(size_t Index) const { return Keys.data() + Index * KeySize; }
  };
  void StartKeyCapture(uint8_t IndexPos, uint16_t KeySize, size_t MaxKeys);
  void StopKeyCapture();
  const TKeyCapture& KeyCapture() const { return FKeyCapture; }

 private:
  TKeyComparer Comparer() const;
  bool TryGotoKey(const uint8_t* Key, bool Nearest, bool& Restart);
  bool GotoKeyInList(const uint8_t* Key, bool Nearest, bool& Restart);
  void RestoreBounds(bool WasBOF, bool WasEOF);
  // Sequence numbers of the first key not below Key and of the last key
  // not above it; 0 when there is none.
  int32_t SequenceNotBelow(const uint8_t* Key, bool& Restart);
  int32_t SequenceNotAbove(const uint8_t* Key, bool& Restart);
  bool CountOnLeaf(const TLeafPosition& Leaf, const uint8_t* High, int32_t& Count) const;
  // The number of keys from Begin to End, by a leaf walk.
  int32_t CountRangeKeys(bool& Restart);

  TDataCursor& C;
  // The records a key scan found, kept for the next scan's reuse.
  std::vector<int32_t> FScannedRecords;
  TKeyCapture FKeyCapture;

  bool CapturesKeys() const;
  void CaptureKey(const uint8_t* Key, int32_t Record);
  // Back to Count captured keys (a scan that restarts).
  void TruncateCapture(size_t Count);
};

}  // namespace nimbra
