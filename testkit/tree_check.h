// The tree walker (engine/storage/tree_walker.h) over a cursor's table,
// through the table's page cache, for tests that change trees and then
// check them.
//
//   EXPECT_EQ(testkit::CheckTrees(cursor), std::vector<std::string>{});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/tree_walker.h"

namespace nimbra {
class TDataCursor;
}

namespace testkit {

// The walk of index IndexPos (the cursor stays on its own index).
nimbra::TTreeWalk WalkIndex(nimbra::TDataCursor& Cursor, uint8_t IndexPos);

struct TreeCheckOptions {
  // Every page in use must belong to exactly one tree, the free chain or
  // the full-text parameter chain (for tables only this key
  // operations have touched).
  bool Ownership = false;
};

// The errors of the trees of every index (0..IndexCount and the full-text
// slot); empty when all are sound.
std::vector<std::string> CheckTrees(nimbra::TDataCursor& Cursor, TreeCheckOptions Options = {});

}  // namespace testkit
