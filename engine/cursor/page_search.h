// The searches inside one B-tree page: where a key is, or would be, among
// the page's entries. They work on the page's fixed-width entries
// (page_entries.h), count entries from 1, compare keys with the index's
// comparison, and never fetch another page; the descents from the root
// (btree_search.h) and the tree changes (btree_change.h) apply them level
// by level.
//
// Binary searches probe the middle entry (lower + upper) div 2 and stop at
// the first equal key they meet, so among equal keys (the full-text index
// holds identical keys) any one may be found.
//
// A page without entries answers KeyCounter 0: the caller raises the
// index's corruption error (8965).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/storage/index_keys.h"
#include "engine/storage/page_entries.h"

namespace nimbra {

// The comparison of one index's keys over their first Length bytes.
struct TKeyComparer {
  const TKeyOrder* Order = nullptr;
  uint16_t KeySize = 0;
  int operator()(const uint8_t* Left, const uint8_t* Right, uint32_t Length) const {
    return CompareKeyBytes(*Order, Left, Right, Length);
  }
  int operator()(const uint8_t* Left, const uint8_t* Right) const { return (*this)(Left, Right, KeySize); }
};

struct TPageSearchResult {
  uint32_t KeyCounter = 0;  // 0: the page has no entries
  bool Found = false;       // the entry holds a key equal to the target
};

// Equal key; else on a leaf the first key above the target (the last key
// when all are below), on an internal page the last key below it (entry 1
// when all are above).
TPageSearchResult FindKeyInPage(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                uint32_t Length);
// Equal key; else the last key below the target (entry 1 when all are
// above), on both kinds of page.
TPageSearchResult FindLastKeyInPage(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                    uint32_t Length);
// FindLastKeyInPage over the first Length bytes; Found only on a leaf.
TPageSearchResult SearchPage(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                             uint32_t Length);
// FindKeyInPage when Nearest, FindLastKeyInPage otherwise (the two differ
// only on leaves).
TPageSearchResult SearchPageCounting(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                     bool Nearest);
// SearchPageCounting whose position never passes the range's end key: a
// key above EndKey ends one entry back (at entry 1 at the least); Found
// only on a leaf. Key must not be above EndKey.
TPageSearchResult SearchPageInRange(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                    const uint8_t* EndKey, bool Nearest);

// The entry of the key with sequence number Target within a range: entries
// are walked from 1 with Running, the sequence number of the page's first
// key, growing by each entry's lower-key count. An entry whose first key
// lies past EndSequence, or whose number relative to the range (Running -
// BeginSequence + 1) is above Target, steps back one entry; equal to Target
// is an exact hit; the last entry stops the walk. Running ends as the
// number of the chosen entry's first key; PastEnd tells that the walk met
// a key past the range's end (on a leaf the cursor then stands after it).
struct TSequenceSearchResult {
  uint32_t KeyCounter = 0;
  bool Exact = false;
  bool PastEnd = false;
};
TSequenceSearchResult SearchPageBySequence(const TPageEntries& Page, int32_t Target, int32_t BeginSequence,
                                           int32_t EndSequence, int32_t& Running);

// The number of entries from Start on (forward) or back (Direction
// kDirectionBackward), at most Count and within the page, whose record
// numbers continue without a gap: each one more (forward), respectively
// one less, than the one before, and that Wanted (when given) accepts by
// key counter. 0 for a Start outside the page.
using TEntryTest = std::function<bool(uint32_t KeyCounter)>;
int32_t CountConsecutiveRecords(const TPageEntries& Page, int32_t Count, uint32_t Start, uint8_t Direction,
                                const TEntryTest& Wanted = nullptr);

}  // namespace nimbra
