// UpgradeStatementTable: the one call UPGRADE TABLE makes into the table
// upgrade of the cursor library (a table of the versions before 6 rewritten
// in the current form, with the cursor's stepped progress and log).
//
// Until the cursor library upgrades tables, it raises 11950
// (NIMBRA_SQLEXEC) "Upgrading tables is not available in this engine"
// naming the table, and touches nothing.
#pragma once

namespace nimbra {

class TDataCursor;

void UpgradeStatementTable(TDataCursor& Cursor);

}  // namespace nimbra
