// The in-memory table a designer opens: made from the field definitions at
// the open, deleted again at the close.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/dataset_texts.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "testkit/engine_error_code.h"

namespace nimbra {
namespace {

// Each test takes a component from MemoryTable, designing or not, opens it, and then asks Exists
// whether the table is there. Exists asks through a second, non-designing component, so the answer
// does not depend on the state of the component under test. The designing flag and the presence of
// field definitions are what vary between the tests.
class TableDesignTest : public testkit::ComponentTest {
 protected:
  TableDesignTest() { DefaultSession().SetKeepConnections(false); }

  static std::unique_ptr<TNIMBRATable> MemoryTable(bool Designing, bool WithFields = true) {
    auto table = std::make_unique<TNIMBRATable>();
    table->SetDatabaseName("Memory");
    table->SetTableName("Entwurf");
    table->SetDesigning(Designing);
    if (WithFields) {
      table->TableFieldDefs().Add({.Name = "Id", .DataType = plat::ftInteger, .Required = true});
      table->TableFieldDefs().Add({.Name = "Name", .DataType = plat::ftString, .Size = 20});
    }
    return table;
  }
  static bool Exists() { return MemoryTable(false, false)->Exists(); }
};

TEST_F(TableDesignTest, OpenCreatesTheTableFromItsDefinitionsAndCloseDeletesIt) {
  auto table = MemoryTable(true);
  EXPECT_TRUE(table->IsDesigning());
  table->Open();
  EXPECT_TRUE(Exists());
  EXPECT_EQ(table->FieldCount(), 2);
  table->AppendRecord({plat::Variant(1), plat::Variant("Uhr")});
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->UserMajorVersion(), 1);
  EXPECT_EQ(table->IndexPageSize(), 4096);
  EXPECT_EQ(table->BlobBlockSize(), 512);
  table->Close();
  EXPECT_FALSE(Exists());

  // Destroying the component while it is still open must delete the table just as Close does, so
  // there is no Close call before the reset.
  auto freed_open = MemoryTable(true);
  freed_open->Open();
  freed_open.reset();
  EXPECT_FALSE(Exists());
}

// A table the designer did not make keeps its rows after the close.
TEST_F(TableDesignTest, ExistingTableIsOpenedAsItIsAndKept) {
  auto runtime = MemoryTable(false);
  // The table exists before the designing component opens it, so that open creates nothing and its
  // close has nothing to delete.
  runtime->CreateTable();
  runtime->Open();
  runtime->AppendRecord({plat::Variant(1), plat::Variant("Uhr")});
  runtime->Close();
  auto designed = MemoryTable(true);
  designed->Open();
  EXPECT_EQ(designed->RecordCount(), 1);
  designed->Close();
  ASSERT_TRUE(Exists());
  runtime->Open();
  EXPECT_EQ(runtime->RecordCount(), 1);
}

TEST_F(TableDesignTest, AtLeastOneFieldIsNeeded) {
  auto table = MemoryTable(true, false);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { table->Open(); }), dataset_texts::kDesignTableWithoutFields);
  // The refused open must leave the component closed and no half-made table behind.
  EXPECT_FALSE(table->Active());
  EXPECT_FALSE(Exists());
}

TEST_F(TableDesignTest, AtRunTimeAMissingTableStaysMissing) {
  auto table = MemoryTable(false);
  // The field definitions are present here, so only the missing designing flag keeps the open from
  // creating the table.
  EXPECT_NE(testkit::EngineErrorCode([&] { table->Open(); }), 0);
  EXPECT_FALSE(Exists());
}

}  // namespace
}  // namespace nimbra
