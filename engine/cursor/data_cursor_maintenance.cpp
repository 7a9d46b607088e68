// The cursor's table maintenance: index definitions stored with the key
// settings kept current, the renumbering after an alteration, and the
// entries of the alteration and the optimisation.
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_optimizer.h"

namespace nimbra {

void TDataCursor::SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition) {
  FDataTable->SetIndexDefinition(CurIndexPos, Definition);
  if (CurIndexPos == FIndexPos) LoadIndexSettings();
}

void TDataCursor::UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition) {
  FDataTable->UpdateIndexDefinition(CurIndexPos, Definition);
  if (CurIndexPos == FIndexPos) LoadIndexSettings();
}

void TDataCursor::RenumberFieldsAndKeys() {
  TDataTable& table = *FDataTable;
  const uint16_t count = table.FieldCount();
  const auto position_of = [&](uint16_t Number) -> uint16_t {
    for (uint16_t pos = 1; pos <= count; ++pos) {
      if (table.GetFieldDefinitionByPos(pos)->FieldNum == Number) return pos;
    }
    return Number;  // not a stored field: left as it is
  };
  std::vector<uint8_t> slots;
  for (uint8_t pos = 0; pos <= table.IndexCount() && pos < kTextIndexPos; ++pos) slots.push_back(pos);
  slots.push_back(kTextIndexPos);
  for (uint8_t pos : slots) {
    const TIndexDefinition* stored = table.GetIndexDefinition(pos);
    if (stored == nullptr) continue;
    TIndexDefinition definition = *stored;
    for (uint16_t& number : definition.KeyFields) {
      if (number == 0) break;
      if (number != kRecordIDFieldNum && number != kRecordHashFieldNum) number = position_of(number);
    }
    UpdateIndexDefinition(pos, definition);
  }
  for (uint16_t pos = 1; pos <= count; ++pos) {
    TFieldDefinition definition = *table.GetFieldDefinitionByPos(pos);
    definition.FieldNum = pos;
    table.UpdateFieldDefinitionByPos(pos, definition);
  }
}

void TDataCursor::AlterTable(const TAlterTableSettings& Settings) { TTableAlteration(*this, Settings).Run(); }

int32_t TDataCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups, bool SendProgress) {
  return TTableOptimizer(*this, {.IndexName = OptimizeIndexName,
                                 .SuppressBackups = SuppressBackups,
                                 .SendProgress = SendProgress})
      .Run();
}

}  // namespace nimbra
