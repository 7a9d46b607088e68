// A BLOB written through a field is freed once its record is stored: posting
// more rows than the cursor may hold BLOBs open (256) through one open
// dataset works, by query and by table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/cursor/cursor_blobs.h"

namespace nimbra {
namespace {

class PostedBlobTest : public testkit::ComponentTest {
 protected:
  PostedBlobTest() {
    database_.SetDatabaseName("Texte");
    database_.SetDirectory(dir_.path());
    database_.Open();
    Query("CREATE TABLE Texte (Id INTEGER, Notiz MEMO, PRIMARY KEY (Id))")->ExecSQL();
  }
  std::unique_ptr<TNIMBRAQuery> Query(const std::string& SQL) {
    auto q = std::make_unique<TNIMBRAQuery>();
    q->SetDatabaseName("Texte");
    q->SetSQL(SQL);
    return q;
  }
  // Inserts Count rows through the open dataset, then edits each once.
  static void PostRows(plat::TDataSet& Rows, int First, int Count) {
    for (int id = First; id < First + Count; ++id) {
      Rows.Insert();
      Rows.FieldByName("Id").SetAsInteger(id);
      Rows.FieldByName("Notiz").SetAsString("Text " + std::to_string(id));
      Rows.Post();
    }
  }

  TNIMBRADatabase database_;
};

constexpr int kMoreThanTheLimit = kMaxOpenBlobs + 44;

TEST_F(PostedBlobTest, ALiveQueryPostsMoreMemosThanTheOpenBlobLimit) {
  auto live = Query("SELECT * FROM Texte WHERE Id IS NULL");
  live->SetRequestLive(true);
  live->Open();
  PostRows(*live, 1, kMoreThanTheLimit);
  live->Close();
  auto count = Query("SELECT COUNT(*) AS N FROM Texte WHERE Notiz = 'Text 300'");
  count->Open();
  EXPECT_EQ(count->FieldByName("N").AsInteger(), 1);
}

TEST_F(PostedBlobTest, ATableInsertsAndEditsMoreMemosThanTheOpenBlobLimit) {
  TNIMBRATable table;
  table.SetDatabaseName("Texte");
  table.SetTableName("Texte");
  table.Open();
  PostRows(table, 1, kMoreThanTheLimit);
  for (table.First(); !table.Eof(); table.Next()) {
    table.Edit();
    table.FieldByName("Notiz").SetAsString("neu");
    table.Post();
  }
  table.First();
  EXPECT_EQ(table.FieldByName("Notiz").AsString(), "neu");
  EXPECT_EQ(table.RecordCount(), kMoreThanTheLimit);
}

}  // namespace
}  // namespace nimbra
