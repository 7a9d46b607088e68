#include "testkit/test_database.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"

namespace testkit {

TestDatabase::TestDatabase(nimbra::TDataEngine& Engine, std::string_view Folder, std::string_view Name)
    : engine_(Engine) {
  if (!engine_.Initialized()) engine_.Initialize("nimbra.lck");
  session_ = engine_.StartDataSession();
  const bool memory = Folder == "Memory";
  directory_ = session_->OpenDataDirectory(memory ? Folder : Name, memory ? std::string_view() : Folder, false, true,
                                           false);
}

TestDatabase::~TestDatabase() {
  session_->CloseDataDirectory(directory_, true);
  engine_.CloseDataSession(session_);
}

}  // namespace testkit
