// The dataset behaviour suite over the table component, opening the
// fixture's folder through its session as a temporary database.
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/dataset_behaviour.h"

namespace {

std::unique_ptr<nimbra::TNIMBRADataSet> MakeTable(testkit::ArticleDatabase& Database, const std::string& Table) {
  auto table = std::make_unique<nimbra::TNIMBRATable>();
  table->SetDatabaseName(Database.Folder());
  table->SetTableName(Table);
  return table;
}

using testkit::DataSetBehaviour;

INSTANTIATE_TEST_SUITE_P(Table, DataSetBehaviour, ::testing::Values(testkit::DataSetKind{"TNIMBRATable", MakeTable}),
                         testkit::DataSetKindName);

}  // namespace
