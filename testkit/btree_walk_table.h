// The fixed table of the btree_walk fuzz target, "Fuzz" with 1,024-byte
// pages: records 1..40 hold I = n, T one of five words and, in records
// 1..12 only, S = "Key" + (n + 10). Index 1 "ByS" (unique) holds the keys
// of records 1..12, three per page: a tree of three levels; index 2 "ByT"
// (not unique) holds all 40: two levels. The fuzz input is its index file;
// the seed corpus holds this index file and copies with one value damaged.
#pragma once

namespace nimbra {
class TDataDirectory;
}

namespace testkit {

inline constexpr const char* kBTreeWalkTable = "Fuzz";

// Writes the table into Directory and closes it.
void WriteBTreeWalkTable(nimbra::TDataDirectory& Directory);

}  // namespace testkit
