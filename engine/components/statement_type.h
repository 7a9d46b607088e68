// The kind of an SQL statement as the components name it, and its mapping
// from the statement codes of the SQL engine (the SQL trigger and the query
// component hand the engine's code through StatementTypeFromEngine).
#pragma once

#include <cstdint>

namespace nimbra {

enum TSQLStatementType : uint8_t {
  stUnknown = 0,
  stSelect = 1,
  stInsert = 2,
  stUpdate = 3,
  stDelete = 4,
  stCreateTable = 5,
  stCreateIndex = 6,
  stAlterTable = 7,
  stEmptyTable = 8,
  stOptimizeTable = 9,
  stExportTable = 10,
  stImportTable = 11,
  stVerifyTable = 12,
  stRepairTable = 13,
  stUpgradeTable = 14,
  stDropIndex = 15,
  stDropTable = 16,
  stRenameTable = 17,
  stStartTransaction = 18,
  stRollbackTransaction = 19,
  stCommitTransaction = 20,
  stBackup = 21,
  stRestore = 22,
};

// Engine codes 1..22; any other code is stUnknown.
TSQLStatementType StatementTypeFromEngine(int32_t EngineCode);

}  // namespace nimbra
