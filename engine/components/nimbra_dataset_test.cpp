// The dataset core over real tables: the record buffer's layout, the read
// results, the field write rules, field definitions from the cursor, the
// record hash, index switches, a record near the engine's size limit, and
// the text boundary between UTF-8 and the engine's cp1252 bytes.
#include "engine/components/nimbra_dataset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "engine/core/engine_error.h"
#include "engine/storage/md5.h"
#include "engine/util/field_type_codes.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"

namespace {

using namespace nimbra;
using plat::TField;

class DataSetCore : public ::testing::Test {
 protected:
  void SetUp() override { db_.CreateArticles(); }

  std::unique_ptr<testkit::CursorDataSet> OpenArticles(testkit::CursorDataSetOptions options = {}) {
    if (options.TableName.empty()) options.TableName = "Artikel";
    auto ds = std::make_unique<testkit::CursorDataSet>(db_.Directory(), options);
    ds->Open();
    return ds;
  }

  void AddArticle(testkit::CursorDataSet& ds, int id, const std::string& name) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(id);
    ds.FieldByName("Name").SetAsString(name);
    ds.Post();
  }

  testkit::ArticleDatabase db_;
};

TEST_F(DataSetCore, AppendedRowsReadBackInKeyOrder) {
  auto ds = OpenArticles();
  AddArticle(*ds, 3, "Tisch");
  AddArticle(*ds, 1, "Stuhl");
  AddArticle(*ds, 2, "Bank");
  ds->First();
  std::vector<std::string> names;
  while (!ds->Eof()) {
    names.push_back(ds->FieldByName("Name").AsString());
    ds->Next();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Stuhl", "Bank", "Tisch"}));
  EXPECT_EQ(ds->RecordCount(), 3);
}

}  // namespace
