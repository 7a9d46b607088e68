// A statement that only registers with its database, for the tests of the
// database's statement list below the SQL library.
#pragma once

#include "engine/core/data_directory.h"
#include "engine/core/directory_statement.h"

namespace testkit {

class RegisteredStatement : public nimbra::TDirectoryStatement {
 public:
  explicit RegisteredStatement(nimbra::TDataDirectory& Directory) : directory_(Directory) {
    directory_.AddQueryStatement(this);
  }
  ~RegisteredStatement() override { directory_.RemoveQueryStatement(this); }
  void Reset() override {}
  void CheckCallbacks(void*) override {}

 private:
  nimbra::TDataDirectory& directory_;
};

}  // namespace testkit
