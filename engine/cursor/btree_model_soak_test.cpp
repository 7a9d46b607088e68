// The soak variant of the B-tree model test (btree_model_test.cpp): a
// million operations over the table of configurations, checked after
// every batch. Label soak: `make soak` runs it, `make test` leaves it out.
#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "testkit/btree_model.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

TEST(BTreeModelSoakTest, AMillionOperationsMatchTheModel) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db(engine, dir.path());
  TBTreeCounters counters;
  const std::vector<testkit::ModelConfig> configs = testkit::ModelConfigs();
  // Runs insert up to 40 keys in one operation: about 77,000 operations a
  // configuration make a million in all.
  const int batches = 160;
  const int operations = 1000000 / static_cast<int>(configs.size()) / batches;
  for (const testkit::ModelConfig& config : configs) {
    testkit::RunModel(db.Directory(), config,
                      {.Batches = batches, .OpsPerBatch = operations, .MaxKeys = 6000, .RankSamples = 60}, counters);
    if (HasFailure()) return;
  }
  EXPECT_EQ(testkit::UnusedPaths(counters), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
