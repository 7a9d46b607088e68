// The dataset behaviour suite over a live query ("SELECT * FROM <table>"
// with RequestLive), opening the fixture's folder as a temporary database.
#include "engine/components/nimbra_query.h"
#include "engine/components/testkit/dataset_behaviour.h"

namespace {

std::unique_ptr<nimbra::TNIMBRADataSet> MakeLiveQuery(testkit::ArticleDatabase& Database, const std::string& Table) {
  auto query = std::make_unique<nimbra::TNIMBRAQuery>();
  query->SetDatabaseName(Database.Folder());
  query->SetRequestLive(true);
  query->SetSQL("SELECT * FROM \"" + Table + "\"");
  return query;
}

using testkit::DataSetBehaviour;

INSTANTIATE_TEST_SUITE_P(LiveQuery, DataSetBehaviour,
                         ::testing::Values(testkit::DataSetKind{"TNIMBRAQuery", MakeLiveQuery}),
                         testkit::DataSetKindName);

}  // namespace
