/*
 * Inserts all records in one batch, then adds the second index once they exist.
 */
#include "testkit/btree_walk_table.h"

#include <string>

#include "testkit/index_table.h"

namespace testkit {

void WriteBTreeWalkTable(nimbra::TDataDirectory& Directory) {
  IndexTable table(Directory, {.Name = kBTreeWalkTable, .Index = KeyIndex("ByS", {2}, true)});
  static const char* kWords[] = {"Bank", "Stuhl", "Tisch", "Truhe", "Regal"};
  table.Batch([&] {
    // Adding 10 keeps two digits, Key11 to Key50, so text order follows number order.
    for (int n = 1; n <= 40; ++n) table.Insert({.I = n, .S = "Key" + std::to_string(n + 10), .T = kWords[n % 5], .J = 0});
  });
  table.Cursor().AddSecondaryIndex(KeyIndex("ByT", {3}, false), {});
}

}  // namespace testkit
