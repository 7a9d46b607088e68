/*
 * Passes the cursor's directory and table names to its engine's error raiser; nothing else is done
 * with the cursor, so its table is neither read nor written here.
 */
#include "engine/sql/table_upgrade_seam.h"

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

void UpgradeStatementTable(TDataCursor& Cursor) {
  Cursor.DataEngine().RaiseError(NIMBRA_SQLEXEC, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                                  .TableName = Cursor.ProperTableName(),
                                                  .Message = "Upgrading tables is not available in this engine"});
}

}  // namespace nimbra
