#include "engine/sql/query_statement.h"

#include "engine/core/data_directory.h"

namespace nimbra {

TQueryStatement::TQueryStatement(TDataDirectory& DataDirectory) : FDataDirectory(DataDirectory) {
  FDataDirectory.AddQueryStatement(this);
}

TQueryStatement::~TQueryStatement() {
  Reset();
  FDataDirectory.RemoveQueryStatement(this);
}

void TQueryStatement::Reset() {}

void TQueryStatement::CheckCallbacks(void* /*NewClientData*/) {}

}  // namespace nimbra
