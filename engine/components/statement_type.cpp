/*
 * Translates the engine's statement code into the components' enum through a table, because the
 * numbers differ: engine code 6 is stAlterTable, while enum value 6 is stCreateIndex.
 */
#include "engine/components/statement_type.h"

#include <array>
#include <cstddef>

namespace nimbra {

namespace {

// Indexed by the engine's statement code; the two orders differ from 5 on.
constexpr std::array<TSQLStatementType, 23> kFromEngineCode = {
    stUnknown,        stSelect,          stInsert,         stUpdate,           stDelete,
    stCreateTable,    stAlterTable,      stEmptyTable,     stOptimizeTable,    stExportTable,
    stImportTable,    stVerifyTable,     stRepairTable,    stUpgradeTable,     stDropTable,
    stRenameTable,    stCreateIndex,     stDropIndex,      stStartTransaction, stRollbackTransaction,
    stCommitTransaction, stBackup,       stRestore,
};

}  // namespace

TSQLStatementType StatementTypeFromEngine(int32_t EngineCode) {
  // The range test comes before the cast to size_t, which would turn -1 into a huge index; 23 is
  // already one past the table.
  if (EngineCode < 0 || EngineCode >= static_cast<int32_t>(kFromEngineCode.size())) return stUnknown;
  return kFromEngineCode[static_cast<size_t>(EngineCode)];
}

}  // namespace nimbra
