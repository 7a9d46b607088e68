// The cursor's table maintenance: index definitions stored with the key
// settings kept current, the renumbering after an alteration, and the
// entries of the alteration, the optimisation and the upgrade.
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/record_fields.h"
#include "engine/cursor/table_optimizer.h"
#include "engine/cursor/table_upgrade.h"

namespace nimbra {

void TDataCursor::SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition) {
  FDataTable->SetIndexDefinition(CurIndexPos, Definition);
  // The key settings are a copy of the stored definition, so a change to the current slot must
  // reload them, or keys would go on being built and compared by the old one. Other slots are
  // loaded when the cursor switches to them.
  if (CurIndexPos == FIndexPos) LoadIndexSettings();
}

void TDataCursor::UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition) {
  FDataTable->UpdateIndexDefinition(CurIndexPos, Definition);
  if (CurIndexPos == FIndexPos) LoadIndexSettings();
}

// Makes each field number equal its position and moves the index keys along. Keys go first,
// because position_of finds a field by its old number. With stored numbers 1, 3, 4, a key on 4
// becomes 3; had the fields been renumbered first, no field would carry 4 and the key would keep
// it.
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
  // IndexCount is itself a valid slot, so a count of 2 gives slots 0, 1 and 2. The full-text slot
  // is kept out of the loop and added once below.
  for (uint8_t pos = 0; pos <= table.IndexCount() && pos < kTextIndexPos; ++pos) slots.push_back(pos);
  slots.push_back(kTextIndexPos);
  for (uint8_t pos : slots) {
    const TIndexDefinition* stored = table.GetIndexDefinition(pos);
    if (stored == nullptr) continue;
    TIndexDefinition definition = *stored;
    for (uint16_t& number : definition.KeyFields) {
      // A zero ends the list of key fields.
      if (number == 0) break;
      // These two numbers stand for no stored field, so they have no position to map to.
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

bool TDataCursor::UpgradeTable(bool SendProgress, bool SendLog) {
  return TTableUpgrade(*this, {.SendProgress = SendProgress, .SendLog = SendLog}).Run();
}

uint16_t TDataCursor::CalcFieldsRecordHash(const uint8_t* Record, std::vector<uint8_t>& Scratch, TMD5Digest& Digest,
                                           const TFieldDefinition* Fields, uint16_t FieldCount, uint16_t RecordLength) {
  // Positions count from 1 and the array from 0; a position outside 1 to FieldCount yields null.
  const TFieldByPos by_pos = [&](uint16_t Pos) { return Pos >= 1 && Pos <= FieldCount ? &Fields[Pos - 1] : nullptr; };
  return nimbra::CalcRecordHash(by_pos, FieldCount, Record, RecordLength, true, Scratch, Digest);
}

}  // namespace nimbra
