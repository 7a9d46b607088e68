// The long variant of the filters' differential property test: many seeds
// (every locale and page size in turn), tables of 4,000 rows and more
// filters, each case sized to finish well inside its timeout under the
// sanitizers. Labelled soak: `make soak` runs it, `make test` and CI do not.
#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/filter/testkit/filter_differential.h"

namespace nimbra {
namespace {

TEST(FilterSoakTest, IndexScanAndDirectEvaluationAgreeOnLargeTables) {
  TDataEngine engine;
  RunFilterDifferential(engine, {.FirstSeed = 1000, .Seeds = 6, .Rows = 4000, .Filters = 60,
                                 .TestName = "FilterSoakTest.*"});
}

TEST(FilterSoakTest, IndexScanAndDirectEvaluationAgreeForManySeeds) {
  TDataEngine engine;
  RunFilterDifferential(engine, {.FirstSeed = 100, .Seeds = 60, .Rows = 600, .Filters = 60,
                                 .TestName = "FilterSoakTest.*"});
}

}  // namespace
}  // namespace nimbra
