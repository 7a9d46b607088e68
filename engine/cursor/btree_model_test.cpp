// The B-tree against a model under random batches, over the table of
// configurations (testkit/btree_model.h says what is checked after every
// batch); the soak variant (btree_model_soak_test.cpp) runs a million
// operations.
#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "testkit/btree_model.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Twelve batches hold every event of the run's shape once: the index grows
// for five batches, is emptied at the sixth, grows again, is closed and
// reopened at the tenth and emptied at the twelfth. Further batches repeat
// that cycle with other random keys, volume the soak variant has; that
// every split, merge, balance and collapse was still taken is checked
// below.
TEST(BTreeModelTest, EveryConfigurationMatchesTheModelAndTakesEveryPath) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db(engine, dir.path());
  TBTreeCounters counters;
  for (const testkit::ModelConfig& config : testkit::ModelConfigs()) {
    testkit::RunModel(db.Directory(), config, {.Batches = 12, .OpsPerBatch = 120, .MaxKeys = 2500, .RankSamples = 40},
                      counters);
    if (HasFailure()) return;
  }
  EXPECT_EQ(testkit::UnusedPaths(counters), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
