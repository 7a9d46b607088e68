// The dataset behaviour suite: what every engine dataset must do over the
// fixture table "Artikel" (article_table.h), written once against a factory
// so that the table and query components run it again.
//
//   INSTANTIATE_TEST_SUITE_P(Cursor, DataSetBehaviour,
//       ::testing::Values(testkit::DataSetKind{"Cursor", MakeCursorDataSet}),
//       testkit::DataSetKindName);
//
// The factory gets the fixture's database (its engine database and its
// folder, for components that open the folder themselves) and a table name
// and returns a closed dataset over that table; the suite opens it. Rows are written through the
// datasets themselves.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "engine/components/nimbra_dataset.h"
#include "engine/components/testkit/article_table.h"

namespace testkit {

using DataSetFactory =
    std::function<std::unique_ptr<nimbra::TNIMBRADataSet>(ArticleDatabase& Database, const std::string& Table)>;

struct DataSetKind {
  std::string Name;
  DataSetFactory Make;
  // The file name the kind imports and exports under: a path in a folder
  // of the test's (empty) or, for a server's dataset, a plain name, which
  // the server keeps inside the database folder.
  bool PlainFileNames = false;
};

std::string DataSetKindName(const ::testing::TestParamInfo<DataSetKind>& Info);
// Shows a kind by its name in test listings.
inline void PrintTo(const DataSetKind& Kind, std::ostream* Out) { *Out << Kind.Name; }

class DataSetBehaviour : public ::testing::TestWithParam<DataSetKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new open dataset over "Artikel".
  std::unique_ptr<nimbra::TNIMBRADataSet> OpenArticles();
  // Rows Id 1..Count named "Artikel <Id>" (Menge = Id), appended through ds.
  static void Fill(nimbra::TNIMBRADataSet& ds, int Count, int FirstId = 1);
  // The Ids from the first to the last row.
  static std::vector<int> Ids(nimbra::TNIMBRADataSet& ds);

  ArticleDatabase db_;
};

}  // namespace testkit
