// The seed corpus of the btree_walk fuzz target is this generator's output:
// the fixed table's index file (a five-level and a two-level tree) and
// copies with one value damaged. NIMBRA_UPDATE_GOLDENS=1 rewrites it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "testkit/btree_walk_table.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

// File offset of page 1. The pages lie one after another from here, so page 3 starts at 0x6200 + 2
// * 1024 = 0x6A00.
constexpr size_t kPages = 0x6200;
constexpr size_t kPageSize = 1024;
constexpr size_t kByS = 302;  // index 1's key size

size_t PageAt(int32_t Number) { return kPages + static_cast<size_t>(Number - 1) * kPageSize; }

TEST(BTreeWalkCorpus, TheSeedsAreTheGeneratorsOutput) {
  testkit::TempDir dir;
  TDataEngine engine;
  std::string sound;
  TTreeWalk by_s, by_t;
  {
    // The cursor and the database end with this block, before the index file is read. The two
    // walks are declared outside it because their page numbers pick the bytes to damage.
    testkit::TestDatabase db(engine, dir.path());
    testkit::WriteBTreeWalkTable(db.Directory());
    TDataCursor cursor(db.Directory(), false);
    cursor.SetTableName(testkit::kBTreeWalkTable);
    cursor.OpenCursor(false, false);
    by_s = testkit::WalkIndex(cursor, 1);
    by_t = testkit::WalkIndex(cursor, 2);
    // Asserted, not merely expected: the patches below index Levels[1] of both trees.
    ASSERT_EQ(by_s.Levels.size(), 5u);
    ASSERT_EQ(by_t.Levels.size(), 2u);
    ASSERT_TRUE(by_s.Errors.empty() && by_t.Errors.empty());
  }
  sound = testkit::ReadFile(dir.file(std::string(testkit::kBTreeWalkTable) + ".idx"));
  // Each call starts again from a copy of the sound bytes, so a seed carries its own damage and no
  // other.
  auto patched = [&](const std::function<void(uint8_t*)>& Patch) {
    std::string bytes = sound;
    Patch(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
  };
  const int32_t s_internal = by_s.Levels[1][0].Number;
  const int32_t s_leaf = by_s.Levels.back()[0].Number;
  // The second tree has two levels, so its Levels[1] holds the leaves, while Levels[1] of the
  // five-level tree is still an inner level.
  const int32_t t_first = by_t.Levels[1].front().Number;
  const int32_t t_last = by_t.Levels[1].back().Number;
  // Offsets the patches rely on within a page: type at 0, number of keys at 1 and 2, right link at
  // 7, first key at 13. With 302 key bytes, that entry's child number sits at 13 + 302 = 315 and
  // its lower-key count at 319.
  const std::map<std::string, std::string> seeds = {
      {"sound", sound},
      {"child_points_to_itself",
       patched([&](uint8_t* B) { PutLEInt32(B + PageAt(s_internal) + 13 + kByS, s_internal); })},
      {"right_link_loops_back", patched([&](uint8_t* B) { PutLEInt32(B + PageAt(t_last) + 7, t_first); })},
      {"negative_lower_key_count",
       patched([&](uint8_t* B) { PutLEInt32(B + PageAt(by_s.Levels[0][0].Number) + 13 + kByS + 4, -5); })},
      {"non_root_page_without_entries", patched([&](uint8_t* B) { B[PageAt(t_first) + 1] = B[PageAt(t_first) + 2] = 0; })},
      {"wrong_page_type", patched([&](uint8_t* B) { B[PageAt(s_leaf)] = 1; })},
  };
  // Each damaged copy is damaged: the tree walker reports it.
  const std::string data = testkit::ReadFile(dir.file(std::string(testkit::kBTreeWalkTable) + ".dat"));
  for (const auto& [name, bytes] : seeds) {
    testkit::TempDir copy;
    testkit::WriteFile(copy.file(std::string(testkit::kBTreeWalkTable) + ".dat"), data);
    testkit::WriteFile(copy.file(std::string(testkit::kBTreeWalkTable) + ".idx"), bytes);
    testkit::TestDatabase db(engine, copy.path());
    TDataCursor cursor(db.Directory(), false);
    cursor.SetTableName(testkit::kBTreeWalkTable);
    cursor.OpenCursor(false, false);
    // Checks both directions: the sound copy must give no report, and a damaged one at least one.
    EXPECT_EQ(testkit::CheckTrees(cursor).empty(), name == "sound") << name;
  }
  const std::string corpus = testkit::BuildPath("NIMBRA_BTREE_CORPUS");
  const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS");
  for (const auto& [name, bytes] : seeds) {
    const std::string path = corpus + "/" + name;
    // Written before the comparison, so an updating run also reads back what it wrote. Values
    // other than 1 leave the stored seeds alone.
    if (update != nullptr && std::string(update) == "1") testkit::WriteFile(path, bytes);
    EXPECT_TRUE(testkit::ReadFile(path) == bytes) << name << " differs (run with NIMBRA_UPDATE_GOLDENS=1)";
  }
  engine.Reset();
}

}  // namespace
}  // namespace nimbra
