// The cursor's current index: its key settings, and the keys built,
// compared and padded for it. Key layout and encoders: index_keys.h.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"
#include "engine/storage/field_types.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/key_search.h"
#include "engine/cursor/text_search.h"
#include "engine/storage/index_file.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// The members a key is built and checked from (GetRecordField,
// BuildFieldKey, KeyFieldOrderOf, the layout check), and the name its
// errors give.
bool SameKeyField(const TFieldDefinition& A, const TFieldDefinition& B) {
  return A.FieldNum == B.FieldNum && A.DataType == B.DataType && A.SubType == B.SubType && A.Length == B.Length &&
         A.DataSize == B.DataSize && A.Offset == B.Offset && A.ExpressionField == B.ExpressionField &&
         A.FieldName == B.FieldName;
}

// The members of an index definition DerivedKey reads (the slot's checks,
// the key fields and their order); its name, flags and the key field slots
// past KeyFieldCount derive nothing.
bool SameDerivingMembers(const TIndexDefinition& A, const TIndexDefinition& B) {
  if (A.KeySize != B.KeySize || A.KeyUnique != B.KeyUnique || A.KeyFieldCount != B.KeyFieldCount) return false;
  const size_t count = std::min<size_t>(A.KeyFieldCount, kMaxKeyFields);
  return std::equal(A.KeyFields.begin(), A.KeyFields.begin() + count, B.KeyFields.begin()) &&
         std::equal(A.KeyDescendingFields.begin(), A.KeyDescendingFields.begin() + count,
                    B.KeyDescendingFields.begin());
}

}  // namespace

void TDataCursor::RaiseIndexError(uint16_t Code) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(),
                                 .TableName = ProperTableName(),
                                 .IndexName = FIndexName});
}

const TIndexDefinition* TDataCursor::GetIndexDefinition(uint8_t CurIndexPos) const {
  return FDataTable != nullptr ? FDataTable->GetIndexDefinition(CurIndexPos) : nullptr;
}

void TDataCursor::SetIndexPos(uint8_t Value, TCursorPlacement Placement) {
  if (Value == FIndexPos) return;
  if (IsRemote() && FIsOpen) {
    const TIndexDefinition* definition = Value <= IndexCount() ? GetIndexDefinition(Value) : nullptr;
    if (definition == nullptr) {
      DataEngine().RaiseError(NIMBRA_INVALIDINDEXNAME, {.DatabaseName = ProperDataDirectoryName(),
                                                        .TableName = ProperTableName(),
                                                        .IndexName = std::to_string(Value)});
    }
    return FRemote->SetIndexPos(Value, definition->IndexName);
  }
  if (!FIsOpen || FCurrentPage == nullptr) return InternalSetIndexPos(Value);
  UnderReadLock([&] {
    FKeySearch->ClearRange();
    InternalSetIndexPos(Value);
    RefreshRangeAndFilters();
    if (Placement == TCursorPlacement::Reposition) RepositionCurrentRecord();
  });
}

void TDataCursor::SetIndexName(const std::string& Value) {
  if (!IsPhysicalNavigation() && SameTextIgnoreCase(Value, FIndexName)) return;
  for (uint8_t pos = 0; pos <= IndexCount(); ++pos) {
    const TIndexDefinition* definition = GetIndexDefinition(pos);
    if (definition == nullptr || !SameTextIgnoreCase(definition->IndexName, Value)) continue;
    if (IsRemote() && FIsOpen) return FRemote->SetIndexPos(pos, Value);
    return SetIndexPos(pos);
  }
  DataEngine().RaiseError(NIMBRA_INVALIDINDEXNAME,
                          {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName(), .IndexName = Value});
}

void TDataCursor::InternalSetIndexPos(uint8_t Value) {
  if (Value == FIndexPos) return;
  FIndexPos = Value;
  FListPositionPending = false;
  try {
    LoadIndexSettings();
  } catch (...) {
    // A slot that cannot be used leaves the cursor in physical order.
    FIndexPos = kNoIndexPos;
    ClearIndexSettings();
    FFilters->CheckFiltersInEffect();
    throw;
  }
  FFilters->CheckFiltersInEffect();
}

bool TDataCursor::GetIndexKeyUnique(uint8_t Position) const {
  const TIndexDefinition* definition = GetIndexDefinition(Position);
  return definition != nullptr && definition->KeyUnique;
}

uint8_t TDataCursor::IndexCount() const { return FDataTable != nullptr ? FDataTable->IndexCount() : 0; }

void TDataCursor::SetIndexCount(uint8_t Value) { FDataTable->SetIndexCount(Value); }

bool TDataCursor::AutoPrimaryIndex() const { return FDataTable != nullptr && FDataTable->AutoPrimaryIndex(); }

void TDataCursor::RaiseDuplicateKey() const {
  DataEngine().RaiseError(NIMBRA_KEYVIOL, {.DatabaseName = ProperDataDirectoryName(),
                                           .TableName = ProperTableName(),
                                           .IndexName = FIndexName.empty() ? std::string("Primary") : FIndexName});
}

uint32_t TDataCursor::KeyFieldsLength(uint32_t FieldCount) const {
  uint32_t length = 0;
  for (size_t i = 0; i < std::min<size_t>(FieldCount, FKeyOrder.Fields.size()); ++i)
    length += FKeyOrder.Fields[i].KeySize + 1u;
  return length;
}

const std::vector<TFieldDefinition> TDataCursor::kNoKeyFields;

void TDataCursor::ClearIndexSettings() {
  FNavigation->ForgetProofs();
  FIndexName.clear();
  FKeySize = 0;
  FKeyFieldCount = 0;
  FKeyFields.fill(0);
  FKeyFieldDefinitions = &kNoKeyFields;
  FKeyDescending = false;
  FKeyDescendingFields.fill(false);
  FKeyCaseInsensitive = false;
  FKeyUnique = false;
  FKeyCompressionType = 0;
  FNoKeyStatistics = false;
  // The field list keeps its memory: an append switches to each keyed
  // index for every record.
  std::vector<TKeyFieldOrder> fields = std::move(FKeyOrder.Fields);
  fields.clear();
  FKeyOrder = TKeyOrder{.Fields = std::move(fields)};
}

void TDataCursor::LoadIndexSettings() {
  const TIndexDefinition* definition = GetIndexDefinition(FIndexPos);
  if (definition == nullptr || definition->KeySize == 0) {
    ClearIndexSettings();
    // Refuses a slot whose key size or key fields would overrun the buffers.
    if (definition != nullptr) FDataTable->IndexFile().PageSettings(FIndexPos);
    return;
  }
  const TDerivedKey* derived = nullptr;
  try {
    derived = &DerivedKey(*definition);
  } catch (...) {
    ClearIndexSettings();
    throw;
  }
  FNavigation->ForgetProofs();
  FIndexName = definition->IndexName;
  FKeySize = definition->KeySize;
  FKeyFieldCount = definition->KeyFieldCount;
  FKeyFields = definition->KeyFields;
  FKeyFieldDefinitions = &derived->KeyFieldDefinitions;
  FKeyDescending = definition->KeyDescending;
  FKeyDescendingFields = definition->KeyDescendingFields;
  FKeyCaseInsensitive = definition->KeyCaseInsensitive;
  FKeyUnique = definition->KeyUnique;
  FKeyCompressionType = definition->KeyCompressionType;
  FNoKeyStatistics = definition->NoKeyStatistics;
  FKeyOrder.Fields.assign(derived->Order.Fields.begin(), derived->Order.Fields.end());
  FKeyOrder.LocaleID = derived->Order.LocaleID;
  FKeyOrder.TextIndex = derived->Order.TextIndex;
  FKeyOrder.Bytewise = derived->Order.Bytewise;
}

bool TDataCursor::DerivedKeyStands(const TDerivedKey& Derived, const TIndexDefinition& Definition) {
  if (!SameDerivingMembers(Derived.Definition, Definition) ||
      Derived.Order.LocaleID != static_cast<LCID>(FDataTable->LocaleID()))
    return false;
  for (size_t i = 0; i < Derived.KeyFieldDefinitions.size(); ++i) {
    const TFieldDefinition* field = FindPhysicalFieldDefinition(Definition.KeyFields[i]);
    if (field == nullptr || !SameKeyField(*field, Derived.KeyFieldDefinitions[i])) return false;
  }
  return true;
}

const TDataCursor::TDerivedKey& TDataCursor::DerivedKey(const TIndexDefinition& Definition) {
  std::unique_ptr<TDerivedKey>& kept = FDerivedKeys[FIndexPos];
  if (kept != nullptr && DerivedKeyStands(*kept, Definition)) return *kept;
  // Refuses a slot whose key size or key fields would overrun the buffers.
  FDataTable->IndexFile().PageSettings(FIndexPos);
  auto derived = std::make_unique<TDerivedKey>();
  derived->Definition = Definition;
  derived->Order.LocaleID = static_cast<LCID>(FDataTable->LocaleID());
  derived->Order.TextIndex = FIndexPos == kTextIndexPos;
  uint32_t layout = 0;
  for (uint8_t i = 0; i < std::min<size_t>(Definition.KeyFieldCount, kMaxKeyFields); ++i) {
    const TFieldDefinition& field = GetPhysicalFieldDefinition(Definition.KeyFields[i]);
    // Keys are encoded by type but laid out by DataSize: the two must agree.
    if (field.DataSize != CalcFieldDataSize(field.DataType, field.SubType, field.Length))
      RaiseIndexError(NIMBRA_INDEXCORRUPT);
    derived->KeyFieldDefinitions.push_back(field);
    derived->Order.Fields.push_back(KeyFieldOrderOf(field, Definition.KeyDescendingFields[i]));
    layout += GetFieldKeySize(field.DataType, field.DataSize) + 1u;
  }
  FinishKeyOrder(derived->Order);
  if (!Definition.KeyUnique) layout += 4;
  // The full-text key has its own fixed layout; every other key is its
  // fields (and the RecordID) and must fit the key buffers.
  if (Definition.KeySize > kMaxKeySize || (FIndexPos != kTextIndexPos && layout != Definition.KeySize))
    RaiseIndexError(NIMBRA_INDEXCORRUPT);
  kept = std::move(derived);
  return *kept;
}

void TDataCursor::GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
  std::memset(KeyBuffer, 0, FKeySize);
  if (FIndexPos == kTextIndexPos) return;
  const uint16_t record_size = FDataTable->RecordSize();
  const LCID locale = FKeyOrder.LocaleID;
  uint32_t used = 0;
  const std::vector<TFieldDefinition>& fields = *FKeyFieldDefinitions;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& field = fields[i];
    FKeyValue.assign(std::max<size_t>(field.DataSize, 8), 0);
    bool blank = true;
    if (uint16_t code = GetRecordField(field, RecordBuffer, record_size, FKeyValue.data(), blank))
      RaiseFieldError(code, field.FieldName);
    uint8_t* slot = KeyBuffer + used;
    *slot = blank ? 0 : 1;
    if (!blank) BuildFieldKey(field, FKeyValue.data(), slot, locale, FKeyCaseInsensitive);
    used += FKeyOrder.Fields[i].KeySize + 1u;
  }
  if (!FKeyUnique) IntegerToKey(GetRecordID(RecordBuffer), KeyBuffer + used);
}

int TDataCursor::CompareKeys(const uint8_t* Left, const uint8_t* Right, uint32_t Length) const {
  return CompareKeyBytes(FKeyOrder, Left, Right, Length);
}

void TDataCursor::PadKeyLow(uint8_t* KeyBuffer, uint32_t Length) const { PadKey(KeyBuffer, Length, false); }

void TDataCursor::PadKeyHigh(uint8_t* KeyBuffer, uint32_t Length) const { PadKey(KeyBuffer, Length, true); }

// Keys compare per field (a null flag first, so a flag byte of 0 sorts below
// any value), negated for a descending field; the RecordID suffix always
// ascends. The lowest bytes of an ascending field are c0 (the locale's
// lowest character; always byte 0) for strings and 00 for other types, its
// highest c255 (the character that sorts last) and FF; a descending field
// takes them the other way round. The full-text key pads its word with c0
// or c255 and its other bytes with 00 or FF.
void TDataCursor::PadKey(uint8_t* KeyBuffer, uint32_t Length, bool High) const {
  const uint32_t end = FKeySize;
  if (Length >= end) return;
  const uint8_t c0 = FCharMap != nullptr ? FCharMap[0] : 0x00;
  const uint8_t c255 = FCharMap != nullptr ? FCharMap[255] : 0xFF;
  const uint8_t bytes_fill = High ? 0xFF : 0x00;
  if (FKeyOrder.TextIndex) return PadTextIndexKey(KeyBuffer, Length, end, High, c0, c255);
  uint32_t field_start = 0;
  for (const TKeyFieldOrder& field : FKeyOrder.Fields) {
    const uint32_t field_end = field_start + field.KeySize + 1u;
    if (field_end > Length) {
      const uint32_t from = std::max(field_start, Length);
      const bool highest = High != field.Descending;
      const uint8_t fill = field.DataType == kTypeString ? (highest ? c255 : c0) : (highest ? 0xFF : 0x00);
      std::memset(KeyBuffer + from, fill, field_end - from);
    }
    field_start = field_end;
  }
  if (field_start < end) {
    const uint32_t from = std::max(field_start, Length);
    std::memset(KeyBuffer + from, bytes_fill, end - from);
  }
}

}  // namespace nimbra
