/*
 * Holds one table component that a caller opens, stands on a row by its Id and then works on
 * through Rows().
 */
#include "dbtool/control/rows_by_id.h"

namespace kellerwart {

RowsById::RowsById(const std::string& database_name, const std::string& table_name) {
  table_.SetDatabaseName(database_name);
  table_.SetTableName(table_name);
}

// Close swallows every exception, so a destructor may call it.
RowsById::~RowsById() { Close(); }

void RowsById::Open() { table_.Open(); }

bool RowsById::StandOn(const std::string& id) { return table_.FindKey({plat::Variant(id)}); }

void RowsById::FlushBuffers() {
  if (!table_.Active()) table_.Open();
  table_.FlushBuffers();
}

void RowsById::Close() {
  try {
    // Drops a half-finished row before the table closes.
    if (table_.State() == plat::dsInsert || table_.State() == plat::dsEdit) table_.Cancel();
    table_.Close();
  } catch (...) {
    // Closing after a failure: the failure itself is what gets reported.
  }
}

}  // namespace kellerwart
