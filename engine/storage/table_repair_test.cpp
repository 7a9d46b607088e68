// Repairing the fixture table when its data header holds a value the engine
// refuses to serve blocks or pages with: the repair logs what it cannot
// measure and keeps every stored byte and definition, instead of measuring
// the files with the bad value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "testkit/bound_cursor.h"
#include "testkit/cursor_log.h"
#include "testkit/fixture_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::table_repair_test {
namespace {

constexpr size_t kBlobBlockSizeOffset = 51;  // in the data header
constexpr size_t kIndexPageSizeOffset = 59;

std::string LE32(int32_t V) {
  std::string out(4, '\0');
  PutLEInt32(reinterpret_cast<uint8_t*>(out.data()), V);
  return out;
}

std::string Name(const char* Extension) { return std::string(testkit::kFixtureTableName) + Extension; }

// The fixture's files in Dir with the data header's 32-bit value at Offset
// set to Value, opened without header checks and repaired; Check sees the
// table and the repair's log lines before the table is closed.
void RepairDamagedCopy(const testkit::TempDir& Pristine, const testkit::TempDir& Dir, size_t Offset, int32_t Value,
                       const std::function<void(TDataTable&, const std::vector<std::string>&)>& Check) {
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    std::string bytes = testkit::ReadFile(Pristine.file(Name(extension)));
    if (std::string(extension) == ".dat") bytes.replace(Offset, 4, LE32(Value));
    testkit::WriteFile(Dir.file(Name(extension)), bytes);
  }
  TDataEngine engine;
  {
    testkit::TestDatabase db(engine, Dir.path());
    TDataTable table(db.Directory(), std::string(testkit::kFixtureTableName));
    testkit::BoundCursor cursor(table, {.Unpositioned = true});
    testkit::CursorLog log(cursor);
    table.OpenTable(false, TTableOpenChecks::None);
    bool data_valid = true, index_valid = true, blob_valid = true;
    table.RepairHeaders(&cursor, false, data_valid, index_valid, blob_valid);
    Check(table, log.lines());
    table.CloseTable(false, false);
  }
  engine.Reset();
}

// A BLOB block size outside 64..65,536 measures nothing: no rule repairs
// it, so the repair is refused, cuts nothing and leaves the block count,
// every memo block staying in the file (a size of 2^30 once cut the whole
// block area away).
TEST(TableRepairTest, BlockSizeTheEngineRefusesCutsNoBlobBytes) {
  testkit::TempDir pristine;
  testkit::WriteFixtureTable(pristine.path());
  const std::string blob = testkit::ReadFile(pristine.file(Name(".blb")));
  for (int32_t block_size : {32, 65537, 1 << 30, -512}) {
    SCOPED_TRACE(block_size);
    testkit::TempDir dir;
    RepairDamagedCopy(pristine, dir, kBlobBlockSizeOffset, block_size,
                      [](TDataTable& table, const std::vector<std::string>& lines) {
                        EXPECT_EQ(lines, (std::vector<std::string>{
                                             "Invalid BLOB block size in table header, error cannot be fixed"}));
                        EXPECT_EQ(table.PhysicalBlocksUsed(), 4);
                      });
    const std::string after = testkit::ReadFile(dir.file(Name(".blb")));
    ASSERT_EQ(after.size(), blob.size());
    EXPECT_EQ(after.substr(512), blob.substr(512)) << "the blocks";
  }
}

// An index page size outside 1,024..16,384 sizes no key: the repair is
// refused and does not judge the key sizes by it (a page size of 0 made every key "too large for
// the page" and removed every index definition).
TEST(TableRepairTest, PageSizeTheEngineRefusesRemovesNoIndex) {
  testkit::TempDir pristine;
  testkit::WriteFixtureTable(pristine.path());
  for (int32_t page_size : {0, 13, -1024, 1 << 30}) {
    SCOPED_TRACE(page_size);
    testkit::TempDir dir;
    RepairDamagedCopy(pristine, dir, kIndexPageSizeOffset, page_size,
                      [](TDataTable& table, const std::vector<std::string>& lines) {
                        EXPECT_EQ(lines, std::vector<std::string>{
                                             "Invalid index page size in table header, error cannot be fixed"});
                        TIndexFile& index = table.IndexFile();
                        EXPECT_EQ(index.IndexCount(), 1);
                        EXPECT_EQ(index.GetIndexDefinition(0).KeyFields[0], 1) << "the primary index on Name";
                        EXPECT_EQ(index.GetIndexDefinition(1).IndexName, "ByCount");
                      });
  }
}

}  // namespace
}  // namespace nimbra::table_repair_test
