// A table of a test database in a temporary folder, with a cursor bound to
// it unpositioned (a repairing cursor: no index chosen, nothing read): what
// a table file's cases that go through a real table, its password and its
// session hand the file. A suite's fixture derives from it, so its members
// are named as a fixture's:
//
//   template <typename Tables> class BlobFileFixture : public ::testing::Test, protected Tables
//   using BlobFileTableTest = BlobFileFixture<testkit::DatabaseTable>;
//
// The table's files are the test's: it names and opens them itself.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "testkit/bound_cursor.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace testkit {

struct DatabaseTable {
  explicit DatabaseTable(std::string_view TableName) : table_(db_.Directory(), std::string(TableName)) {}

  TempDir dir_;
  nimbra::TDataEngine engine_;
  TestDatabase db_{engine_, dir_.path()};
  nimbra::TDataTable table_;
  BoundCursor cursor_{table_, {.Unpositioned = true}};
};

}  // namespace testkit
