// A dataset bound to a database component: it registers while open, the
// component's disconnect closes it before the engine database goes, and a
// dataset outliving its component never touches the freed database.
#include <gtest/gtest.h>

#include <memory>

#include "engine/components/nimbra_database.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

class DataSetDatabaseBindingTest : public testkit::ComponentTest {
 protected:
  DataSetDatabaseBindingTest() : articles_(dir_.path()) {
    articles_.CreateArticles();
    database_ = std::make_unique<TNIMBRADatabase>();
    database_->SetDatabaseName("Lager");
    database_->SetDirectory(dir_.path());
    database_->Open();
  }

  testkit::ArticleDatabase articles_;
  std::unique_ptr<TNIMBRADatabase> database_;
};

TEST_F(DataSetDatabaseBindingTest, AnOpenDatasetIsAClientOfItsDatabase) {
  testkit::CursorDataSet ds(*database_, {.TableName = "Artikel"});
  EXPECT_EQ(database_->DataSetCount(), 0);
  ds.Open();
  ASSERT_EQ(database_->DataSetCount(), 1);
  EXPECT_EQ(database_->GetDataSet(0), &ds);
  ds.Close();
  EXPECT_EQ(database_->DataSetCount(), 0);
}

TEST_F(DataSetDatabaseBindingTest, DisconnectingClosesTheDatasetFirst) {
  testkit::CursorDataSet ds(*database_, {.TableName = "Artikel"});
  ds.Open();
  database_->Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.Handle(), nullptr);
  EXPECT_THROW(ds.Open(), plat::EDatabaseError);
}

TEST_F(DataSetDatabaseBindingTest, ADatasetOutlivingItsDatabaseFreesItsCursorOnce) {
  auto ds = std::make_unique<testkit::CursorDataSet>(*database_, testkit::CursorDataSetOptions{.TableName = "Artikel"});
  ds->Open();
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(1);
  ds->Post();
  database_.reset();
  EXPECT_FALSE(ds->Active());
  EXPECT_THROW(ds->Open(), plat::EDatabaseError);
  ds.reset();  // under ASan: no second free of the cursor
}

}  // namespace
}  // namespace nimbra
