// The long variant of the filters' differential property test: many seeds
// (every locale and page size in turn), tables of 10^4 rows and more
// filters. Labelled soak: `make soak` runs it, `make test` and CI do not.
#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/filter/testkit/filter_differential.h"

namespace nimbra {
namespace {

TEST(FilterSoakTest, IndexScanAndDirectEvaluationAgreeOnLargeTables) {
  TDataEngine engine;
  RunFilterDifferential(engine, {.FirstSeed = 1000, .Seeds = 8, .Rows = 10000, .Filters = 200,
                                 .TestName = "FilterSoakTest.*"});
}

TEST(FilterSoakTest, IndexScanAndDirectEvaluationAgreeForManySeeds) {
  TDataEngine engine;
  RunFilterDifferential(engine, {.FirstSeed = 100, .Seeds = 200, .Rows = 600, .Filters = 100,
                                 .TestName = "FilterSoakTest.*"});
}

}  // namespace
}  // namespace nimbra
