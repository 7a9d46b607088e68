/*
 * Opens a session and a database for the lifetime of one object, on an engine the caller owns and
 * must keep alive longer. The destructor leaves the engine initialized.
 */
#include "testkit/test_database.h"

#include <filesystem>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_defaults.h"

namespace testkit {

TestDatabase::TestDatabase(nimbra::TDataEngine& Engine, std::string_view Folder, std::string_view Name)
    : engine_(Engine) {
  if (!engine_.Initialized()) engine_.Initialize("nimbra.lck");
  session_ = engine_.StartDataSession();
  // For "Memory" the folder word itself is passed as the name, with an empty path, and Name is
  // ignored.
  const bool memory = Folder == "Memory";
  directory_ = session_->OpenDataDirectory(memory ? Folder : Name, memory ? std::string_view() : Folder, false, true,
                                           false);
}

TestDatabase::~TestDatabase() {
  // The directory was opened through the session, so it is closed first.
  session_->CloseDataDirectory(directory_, true);
  engine_.CloseDataSession(session_);
}

size_t FilesBesideLockFile(const std::string& Folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    count += entry.path().filename().string() != nimbra::kDefaultLockFileName;
  return count;
}

}  // namespace testkit
