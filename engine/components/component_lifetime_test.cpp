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
#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "platform/data/mem_dataset.h"

namespace nimbra {
namespace {

class ComponentLifetimeTest : public testkit::ComponentTest {};

// A dataset bound to a database as the component layer's datasets are: it
// registers while open and forgets the database when that goes.
class BoundDataSet : public plat::TMemDataSet {
 public:
  explicit BoundDataSet(TNIMBRADatabase& Database) : database_(&Database) {
    FieldDefs().Add("Nr", plat::ftInteger);
    Open();
    database_->RegisterClient(this);
    FreeNotification(database_);
  }
  ~BoundDataSet() override {
    Destroying();
    if (database_ != nullptr) database_->UnRegisterClient(this);
  }
  TNIMBRADatabase* Database() const { return database_; }

 protected:
  void InternalClose() override {
    if (database_ != nullptr) database_->UnRegisterClient(this);
    plat::TMemDataSet::InternalClose();
  }
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override {
    plat::TMemDataSet::Notification(AComponent, Operation);
    if (Operation == plat::TOperation::opRemove && AComponent == database_) database_ = nullptr;
  }

 private:
  TNIMBRADatabase* database_;
};

TEST_F(ComponentLifetimeTest, FreeingASessionWithOpenDatabasesAndDatasets) {
  auto session = std::make_unique<TNIMBRASession>();
  session->SetSessionName("Zweite");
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
  EXPECT_EQ(named->Session(), &GlobalSession());
}

TEST_F(ComponentLifetimeTest, FreeingADatabaseWithOpenDatasets) {
  auto database = std::make_unique<TNIMBRADatabase>();
  database->SetDatabaseName("Lager");
  database->SetDirectory(dir_.path());
  database->Open();
  BoundDataSet first(*database);
  BoundDataSet second(*database);
  database.reset();
  EXPECT_FALSE(first.Active());
  EXPECT_EQ(second.Database(), nullptr);
  EXPECT_EQ(GetEngine().DataSessionCount(), 1);
}

TEST_F(ComponentLifetimeTest, FreeingAnOpenDatasetUnregistersIt) {
  TNIMBRADatabase database;
  database.SetDatabaseName("Lager");
  database.SetDirectory(dir_.path());
  database.Open();
  auto dataset = std::make_unique<BoundDataSet>(database);
  EXPECT_EQ(database.DataSetCount(), 1);
  dataset.reset();
  EXPECT_EQ(database.DataSetCount(), 0);
  database.Close();
}

}  // namespace
}  // namespace nimbra
