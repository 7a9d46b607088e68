// The dataset behaviour suite over the test kit's CursorDataSet.
#include "engine/components/testkit/cursor_dataset.h"
#include "engine/components/testkit/dataset_behaviour.h"

namespace {

// The factory the suite calls for a dataset on a given table; the caller owns the result, which
// refers to the database's directory object.
std::unique_ptr<nimbra::TNIMBRADataSet> MakeCursorDataSet(testkit::ArticleDatabase& Database,
                                                          const std::string& Table) {
  return std::make_unique<testkit::CursorDataSet>(Database.Directory(), testkit::CursorDataSetOptions{.TableName = Table});
}

using testkit::DataSetBehaviour;

// Runs each test of the suite with this factory.
INSTANTIATE_TEST_SUITE_P(Cursor, DataSetBehaviour,
                         ::testing::Values(testkit::DataSetKind{"CursorDataSet", MakeCursorDataSet}),
                         testkit::DataSetKindName);

}  // namespace
