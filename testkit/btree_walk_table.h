// The fixed table of the btree_walk fuzz target, "Fuzz" with 1,024-byte
// pages: records 1..40 hold I = n, S = "Key" + (n + 10) and T one of five
// words. Index 1 "ByS" (unique) holds their keys three per page: a tree of
// five levels; index 2 "ByT" (not unique) two levels. The fuzz input is its
// index file; the seed corpus holds this index file and copies with one
// value damaged.
#pragma once

namespace nimbra {
class TDataDirectory;
}

namespace testkit {

inline constexpr const char* kBTreeWalkTable = "Fuzz";

// Writes the table into Directory and closes it.
void WriteBTreeWalkTable(nimbra::TDataDirectory& Directory);

}  // namespace testkit
