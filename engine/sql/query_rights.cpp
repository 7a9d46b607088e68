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
      // No value means that CheckRights and CheckTargetRights ask for no right for this statement
      // type.
      return std::nullopt;
  }
}

// First is the index of the first source table to check. CheckRights passes 1 because it handles
// the front table itself; nested queries pass 0, as all their tables are only read.
void CheckReadRights(TDataSession& Session, const TDataQuery& Query, size_t First) {
  for (size_t i = First; i < Query.FSourceTables.size(); ++i) {
    // A table without a database has nothing to check and is passed over.
    if (TDataDirectory* database = Query.FSourceTables[i]->Database()) Session.DoCheckRights(database, drRead);
  }
  for (const auto& Extra : Query.FExtraTables) {
    if (TDataDirectory* database = Extra->Database()) Session.DoCheckRights(database, drRead);
  }
  for (const auto& Sub : Query.FSubQueries) CheckReadRights(Session, *Sub, 0);
  for (const auto& Merged : Query.FMergeQueries) CheckReadRights(Session, *Merged, 0);
}

}  // namespace

void TDataQuery::CheckRights() {
  const std::optional<TDatabaseRight> right = RightForStatement(FQueryType);
  if (!right) return;
  TDataSession& session = DataSession();
  // With source tables, the statement's own right is asked on the front table's database and
  // drRead on the rest: an UPDATE over two tables needs drUpdate for the first and drRead for the
  // second.
  if (FSourceTables.empty()) {
    // A named table's database was checked when it was opened.
    if (FResultTableName.empty()) session.DoCheckRights(&DataDirectory(), *right);
  } else if (TDataDirectory* target = FSourceTables.front()->Database()) {
    session.DoCheckRights(target, *right);
  }
  CheckReadRights(session, *this, 1);
}

void TDataQuery::CheckTargetRights() {
  const std::optional<TDatabaseRight> right =
      FQueryType == kStatementSelect ? drCreate : RightForStatement(FQueryType);
  if (right) DataSession().DoCheckRights(FResultDataDirectory, *right);
}

}  // namespace nimbra
