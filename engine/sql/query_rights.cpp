// The rights check of statements run by a server session.
#include <optional>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"
#include "engine/sql/sql_types.h"

namespace nimbra {
namespace {

std::optional<TDatabaseRight> RightForStatement(uint8_t StatementType) {
  switch (StatementType) {
    case kStatementSelect:
    case kStatementExportTable:
      return drRead;
    case kStatementInsert:
    case kStatementImportTable:
      return drInsert;
    case kStatementUpdate:
      return drUpdate;
    case kStatementDelete:
    case kStatementEmptyTable:
      return drDelete;
    case kStatementCreateTable:
    case kStatementCreateIndex:
      return drCreate;
    case kStatementAlterTable:
      return drAlter;
    case kStatementOptimizeTable:
    case kStatementVerifyTable:
    case kStatementRepairTable:
    case kStatementUpgradeTable:
      return drMaintain;
    case kStatementDropTable:
    case kStatementDropIndex:
      return drDrop;
    case kStatementRenameTable:
      return drRename;
    default:
      return std::nullopt;
  }
}

}  // namespace

void TDataQuery::CheckRights() {
  const std::optional<TDatabaseRight> right = RightForStatement(FQueryType);
  if (!right) return;
  TDataSession& session = DataSession();
  if (FSourceTables.empty()) {
    session.DoCheckRights(&DataDirectory(), *right);
    return;
  }
  for (size_t i = 0; i < FSourceTables.size(); ++i) {
    TDataDirectory* database = FSourceTables[i]->Database();
    if (database != nullptr) session.DoCheckRights(database, i == 0 ? *right : drRead);
  }
}

}  // namespace nimbra
