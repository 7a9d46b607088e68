// The tree walker: reads one index's B-tree level by level and checks every
// invariant the tree changes keep, for the test kit (after each batch of a
// test) and for `nimbra-inspect tree`:
//   - the root is of type 3 when it is a leaf and of type 0 otherwise, every
//     other page of type 1 (internal) or 2 (leaf), and every page holds an
//     entry (an index without keys has no root);
//   - all leaves lie on one level, at most 64 levels deep;
//   - each level is linked left to right in the order the parents give,
//     the first page's left link and the last page's right link 0, the
//     links agreeing in both directions;
//   - keys ascend within pages and across pages (equal keys only where
//     allowed: the full-text index);
//   - an internal entry's key is its child's first key and its lower-key
//     count the number of leaf keys below it (unless the index keeps no
//     statistics);
//   - a compressed leaf's CompressedSize is the packed size of its entries
//     and fits the page, no page holds more entries than it may;
//   - child numbers are pages in use, no page is reached twice, and leaf
//     entries point to records in use.
// Every walk is bounded by the pages in use; a page that cannot be read is
// reported and its subtree left out.
//
// Pages are read through a callback, so the same walk serves a table's
// page cache and raw files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/index_keys.h"
#include "engine/storage/page_entries.h"

namespace nimbra {

struct TTreePageSummary {
  int32_t Number = 0;
  uint8_t PageType = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;
  uint16_t NumberOfKeys = 0;
  std::vector<uint8_t> FirstKey;
  std::vector<uint8_t> LastKey;
};

struct TTreeSource {
  int32_t Root = 0;
  int32_t PagesInUse = 0;
  // Leaf entries must point to 1..RecordsInUse; 0: not checked.
  int32_t RecordsInUse = 0;
  TPageSettings Settings;
  uint32_t BufferSize = 0;
  const TKeyOrder* Order = nullptr;
  bool EqualKeysAllowed = false;
  // Fills Page (made with Settings) with page Number's content; false when
  // the page cannot be read.
  std::function<bool(int32_t Number, TPageEntries& Page)> ReadPage;
};

struct TTreeWalk {
  std::vector<std::vector<TTreePageSummary>> Levels;  // the root's level first
  std::vector<std::string> Errors;
  int64_t KeyCount = 0;  // leaf entries
  std::vector<int32_t> Pages;  // every page reached
};

TTreeWalk WalkTree(const TTreeSource& Source);

// The page chain from First through the right links (the free-page chain,
// the full-text parameter chain), bounded by the pages in use. Header reads
// the page's right link; false when it cannot.
std::vector<int32_t> WalkChain(int32_t First, int32_t PagesInUse, const std::function<bool(int32_t, int32_t&)>& Header,
                               std::vector<std::string>& Errors, const std::string& What);

// Every page 1..PagesInUse must belong to exactly one of the trees, the
// free chain or the full-text parameter chain: one error line per page
// that belongs to none or to more than one.
std::vector<std::string> CheckPageOwnership(int32_t PagesInUse, const std::vector<std::vector<int32_t>>& Owners);

}  // namespace nimbra
