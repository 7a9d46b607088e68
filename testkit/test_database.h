// A session and an open database on a folder, for engine tests whose tables
// need an owner:
//
//   testkit::TempDir dir_;
//   nimbra::TDataEngine engine_;
//   testkit::TestDatabase db_{engine_, dir_.path()};
//   nimbra::TDataTable table_{db_.Directory(), "Moebel"};
//
// The engine is initialized (lock file "nimbra.lck") unless it already is.
// The database is opened through the session as the engine opens it; the
// destructor closes it and the session. Tables made on it must be freed
// first (declare them after the TestDatabase).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"

namespace testkit {

class TestDatabase {
 public:
  // Folder: a directory path ("/" is added), or "Memory".
  TestDatabase(nimbra::TDataEngine& Engine, std::string_view Folder, std::string_view Name = "Lager");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  nimbra::TDataSession& Session() const { return *session_; }
  nimbra::TDataDirectory& Directory() const { return *directory_; }

 private:
  nimbra::TDataEngine& engine_;
  nimbra::TDataSession* session_ = nullptr;
  nimbra::TDataDirectory* directory_ = nullptr;
};

// The files in a database folder but the engine's lock file: what the
// tables and statements of the database keep there.
size_t FilesBesideLockFile(const std::string& Folder);

}  // namespace testkit
