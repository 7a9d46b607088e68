// Freeing components in any order: a session with open databases and
// datasets, a database with open datasets, and a dataset while it is open.
// Nothing freed is touched afterwards (run under ASan).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/components/testkit/registered_dataset.h"
#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"

namespace nimbra {
namespace {

// Each test frees one component with reset() and then questions the survivors, so a pointer left
// behind would be followed while the test still runs.
class ComponentLifetimeTest : public testkit::ComponentTest {};

using BoundDataSet = testkit::RegisteredDataSet;

TEST_F(ComponentLifetimeTest, FreeingASessionWithOpenDatabasesAndDatasets) {
  auto session = std::make_unique<TNIMBRASession>();
  session->SetSessionName("Zweite");
  // This database is kept by the session and goes with it, while the named one below belongs to
  // the test. Freeing the session has to deal with both kinds.
  TNIMBRADatabase& temporary = session->OpenDatabase(dir_.path());
  auto named = std::make_unique<TNIMBRADatabase>();
  named->SetSessionName("Zweite");
  named->SetDatabaseName("Lager");
  named->SetDirectory(dir_.path());
  named->Open();
  BoundDataSet on_temporary(temporary);
  BoundDataSet on_named(*named);
  session.reset();
  EXPECT_FALSE(on_temporary.Active());
  EXPECT_EQ(on_temporary.Database(), nullptr);
  EXPECT_FALSE(on_named.Active());
  EXPECT_FALSE(named->Connected());
  // The named component outlives its session and falls back to the default session instead of
  // keeping a reference to the freed one.
  EXPECT_EQ(named->Session(), &GlobalSession());
}

TEST_F(ComponentLifetimeTest, FreeingADatabaseWithOpenDatasets) {
  auto database = std::make_unique<TNIMBRADatabase>();
  database->SetDatabaseName("Lager");
  database->SetDirectory(dir_.path());
  database->Open();
  BoundDataSet first(*database);
  // With two datasets, the database has to get through its client list while closing each one
  // takes it off that list.
  BoundDataSet second(*database);
  database.reset();
  EXPECT_FALSE(first.Active());
  EXPECT_EQ(second.Database(), nullptr);
  // Freeing the database does not end the session it used: one engine session is still counted.
  EXPECT_EQ(GetEngine().DataSessionCount(), 1);
}

TEST_F(ComponentLifetimeTest, FreeingAnOpenDatasetUnregistersIt) {
  TNIMBRADatabase database;
  database.SetDatabaseName("Lager");
  database.SetDirectory(dir_.path());
  database.Open();
  auto dataset = std::make_unique<BoundDataSet>(database);
  // Constructing the dataset is enough to register it; no Open call is needed.
  EXPECT_EQ(database.DataSetCount(), 1);
  dataset.reset();
  EXPECT_EQ(database.DataSetCount(), 0);
  database.Close();
}

}  // namespace
}  // namespace nimbra
