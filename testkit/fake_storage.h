// A storage engine with a fake table and a fake cursor on it, in a
// temporary folder: what a table file's own cases hand the file, with no
// database or session above it. The engine has its limits and lock map set,
// as an initialized engine object has. A suite's fixture derives from it
// (testkit/database_table.h is the real table's counterpart), so its
// members are named as a fixture's:
//
//   template <typename Tables> class BlobFileFixture : public ::testing::Test, protected Tables
//   using BlobFileTest = BlobFileFixture<testkit::FakeStorage>;
#pragma once

#include <string>
#include <string_view>

#include "engine/storage/storage_engine.h"
#include "testkit/fake_storage_cursor.h"
#include "testkit/fake_storage_table.h"
#include "testkit/temp_dir.h"

namespace testkit {

struct FakeStorage {
  explicit FakeStorage(std::string_view TableName) : table_(engine_, std::string(TableName)) {
    engine_.SetLimitsAndLockMap();
  }

  TempDir dir_;
  nimbra::TStorageEngine engine_;
  FakeStorageTable table_;
  FakeStorageCursor cursor_{table_};
};

}  // namespace testkit
