// A copied random table is the table its options build: the same records,
// indexes and memos, and the same random draws afterwards, whether it is the
// first copy (built then) or a later one.
#include "testkit/random_table.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace testkit {
namespace {

struct Made {
  TableState State;
  uint32_t NextDraw = 0;
};

Made MakeTable(bool Copied) {
  TempDir dir;
  nimbra::TDataEngine engine;
  TestDatabase db(engine, dir.path());
  RandomTable table(db.Directory(), {.Seed = 11, .Rows = 60, .Copied = Copied});
  table.Append(1000);
  return {.State = CaptureState(table.Cursor()), .NextDraw = table.Pick(1u << 30)};
}

TEST(RandomTable, ACopyIsTheBuiltTableWithItsRandomState) {
  const Made built = MakeTable(false);
  EXPECT_EQ(built.State.Errors, std::vector<std::string>{});
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE("copy " + std::to_string(copy));
    const Made copied = MakeTable(true);
    EXPECT_TRUE(copied.State == built.State);
    EXPECT_EQ(copied.NextDraw, built.NextDraw);
  }
}

}  // namespace
}  // namespace testkit
