/*
 * Places a key, a sequence number or a run of consecutive record numbers among the entries of one
 * page, without keeping anything between calls. The key searches share one binary search, which
 * yields either an equal entry or the first entry above the target, and differ in how they turn a
 * miss into a position. The range search corrects that position against the end key. The sequence
 * search instead walks the entries from the first, adding up their key counts in a total the
 * caller owns.
 */
#include "engine/cursor/page_search.h"

#include <algorithm>

#include "engine/storage/buffered_file.h"

namespace nimbra {

namespace {

// Equal: an entry with an equal key, or 0. Above: the first entry above the
// target when none is equal (NumberOfKeys + 1 when all are below).
struct TProbe {
  uint32_t Equal = 0;
  uint32_t Above = 0;
};

// With keys 10, 20, 30, 40 and target 25, the middle is entry 2 (below), then entry 3 (above),
// which leaves lower at 3, the first entry above. The 64-bit bounds keep their sum from
// overflowing.
TProbe Probe(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key, uint32_t Length) {
  int64_t lower = 1;
  int64_t upper = Page.NumberOfKeys();
  while (lower <= upper) {
    const int64_t middle = (lower + upper) / 2;
    const int c = Compare(Page.GetKey(static_cast<uint32_t>(middle)), Key, Length);
    if (c == 0) return {static_cast<uint32_t>(middle), 0};
    if (c < 0)
      lower = middle + 1;
    else
      upper = middle - 1;
  }
  return {0, static_cast<uint32_t>(lower)};
}

// Valid only for a probe without an equal entry: Above is then at least 1, so the subtraction
// cannot wrap. Above 1 gives 0, which is raised to entry 1.
uint32_t LastBelow(const TProbe& P) { return std::max<uint32_t>(P.Above - 1, 1); }

}  // namespace

TPageSearchResult FindKeyInPage(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                uint32_t Length) {
  const uint32_t n = Page.NumberOfKeys();
  if (n == 0) return {};
  const TProbe p = Probe(Page, Compare, Key, Length);
  if (p.Equal != 0) return {p.Equal, true};
  // When all keys of a leaf are below the target, Above is n + 1 and is cut back to the last
  // entry.
  return {Page.IsLeaf() ? std::min(p.Above, n) : LastBelow(p), false};
}

TPageSearchResult FindLastKeyInPage(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                    uint32_t Length) {
  if (Page.NumberOfKeys() == 0) return {};
  const TProbe p = Probe(Page, Compare, Key, Length);
  if (p.Equal != 0) return {p.Equal, true};
  return {LastBelow(p), false};
}

TPageSearchResult SearchPage(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                             uint32_t Length) {
  TPageSearchResult r = FindLastKeyInPage(Page, Compare, Key, Length);
  r.Found = r.Found && Page.IsLeaf();
  return r;
}

TPageSearchResult SearchPageCounting(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                     bool Nearest) {
  return Nearest ? FindKeyInPage(Page, Compare, Key, Compare.KeySize)
                 : FindLastKeyInPage(Page, Compare, Key, Compare.KeySize);
}

TPageSearchResult SearchPageInRange(const TPageEntries& Page, const TKeyComparer& Compare, const uint8_t* Key,
                                    const uint8_t* EndKey, bool Nearest) {
  TPageSearchResult r = SearchPageCounting(Page, Compare, Key, Nearest);
  if (r.KeyCounter == 0) return r;
  // An equal key needs no check, because the target itself is not above EndKey. Otherwise one step
  // back is enough: the entry before the first key above the target is below the target, and so
  // within the end.
  if (!r.Found && Compare(Page.GetKey(r.KeyCounter), EndKey) > 0) r.KeyCounter = std::max<uint32_t>(r.KeyCounter - 1, 1);
  r.Found = r.Found && Page.IsLeaf();
  return r;
}

TSequenceSearchResult SearchPageBySequence(const TPageEntries& Page, int32_t Target, int32_t BeginSequence,
                                           int32_t EndSequence, int32_t& Running) {
  const uint32_t n = Page.NumberOfKeys();
  if (n == 0) return {};
  TSequenceSearchResult r;
  // Running must stay the number of the chosen entry's first key, so the count added on leaving
  // the previous entry is taken off again. At entry 1 nothing was added yet.
  auto step_back = [&](uint32_t k) {
    if (k <= 1) return 1u;
    Running -= Page.GetLowerKeyCount(k - 1);
    return k - 1;
  };
  for (uint32_t k = 1;; ++k) {
    // Tested before the target, so that an entry past the range's end is never reported as an
    // exact hit.
    if (Running > EndSequence) {
      r.KeyCounter = step_back(k);
      r.PastEnd = true;
      return r;
    }
    const int64_t relative = int64_t{Running} - BeginSequence + 1;
    if (relative > Target) {
      r.KeyCounter = step_back(k);
      return r;
    }
    if (relative == Target || k == n) {
      r.KeyCounter = k;
      r.Exact = relative == Target;
      return r;
    }
    Running += Page.GetLowerKeyCount(k);
  }
}

int32_t CountConsecutiveRecords(const TPageEntries& Page, int32_t Count, uint32_t Start, uint8_t Direction,
                                const TEntryTest& Wanted) {
  const uint32_t n = Page.NumberOfKeys();
  if (Start < 1 || Start > n || Count < 1) return 0;
  const bool backward = Direction == TBufferedFile::kDirectionBackward;
  int32_t counted = 1;
  uint32_t k = Start;
  while (counted < Count) {
    // Going back from entry 1 gives 0, which the next test catches before the page is read.
    const uint32_t next = backward ? k - 1 : k + 1;
    if (next < 1 || next > n) break;
    const int64_t expected = int64_t{Page.GetRecordNumber(k)} + (backward ? -1 : 1);
    if (Page.GetRecordNumber(next) != expected || (Wanted && !Wanted(next))) break;
    k = next;
    ++counted;
  }
  return counted;
}

}  // namespace nimbra
