// TBTreeCounters: how often the B-tree code of a table's cursors took each
// of its rarer paths. The shared table keeps one set for all its cursors;
// tests read them to see that a path ran, the benchmark prints them. They
// are plain counters that wrap (unsigned), and nothing depends on them.
#pragma once

#include <cstdint>

namespace nimbra {

struct TBTreeCounters {
  // An operation started again from the root after a page fetch found
  // that another process had changed the table.
  uint32_t Restarts = 0;
  // Splits of an overflowing page.
  uint32_t RootLeafSplits = 0;
  uint32_t LeafSplits = 0;
  uint32_t InternalSplits = 0;
  uint32_t RootInternalSplits = 0;
  // A compressed leaf split by packed size: entries moved from the old page
  // to the new one, or from the new page back to the old one.
  uint32_t CompressedMovesRight = 0;
  uint32_t CompressedMovesLeft = 0;
  // An internal page left under half full after a delete.
  uint32_t MergesIntoLeft = 0;
  uint32_t BalancesWithLeft = 0;
  uint32_t MergesIntoRight = 0;
  uint32_t BalancesWithRight = 0;
  // A root with one child gave way to it.
  uint32_t RootCollapsesToLeaf = 0;
  uint32_t RootCollapsesToInternal = 0;
  // A leaf emptied and freed, and the last key of an index deleted.
  uint32_t FreedLeaves = 0;
  uint32_t RootsEmptied = 0;
};

}  // namespace nimbra
