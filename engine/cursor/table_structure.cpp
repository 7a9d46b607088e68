/*
 * Checks a proposed table structure and fills in its derived values in the same pass, raising
 * through the engine on the first violation. A field gets its data size and offset once its own
 * checks pass, and the index checks then compute key sizes from those data sizes, so the field
 * pass has to come first. Definitions are changed in place, so after an error the ones already
 * handled stay completed. The page size choice and the alteration comparisons work on definitions
 * without running these checks.
 */
#include "engine/cursor/table_structure.h"

#include <algorithm>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"
#include "engine/util/sql_text.h"

namespace nimbra {

namespace {

constexpr size_t kMaxName = 60;
constexpr size_t kMaxPasswordLength = 128;
constexpr size_t kMaxFields = 1024;
constexpr uint32_t kFirstFieldOffset = 25;
constexpr uint32_t kMaxRecordSize = 65535;
constexpr uint16_t kTextIndexKeySize = 68;
// Each implicit key entry is the value plus its null byte: 4 + 1 for the record ID, 16 + 1 for the
// hash.
constexpr uint32_t kRecordIDKeySize = 5;
constexpr uint32_t kRecordHashKeySize = 17;
constexpr uint32_t kRecordIDSuffix = 4;

bool IsImplicit(uint16_t FieldNum) { return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum; }

const char* ImplicitName(uint16_t FieldNum) { return FieldNum == kRecordIDFieldNum ? "RecordID" : "RecordHash"; }

bool IsReservedName(const std::string& Name) {
  return SameTextIgnoreCase(Name, "RecordID") || SameTextIgnoreCase(Name, "RecordHash");
}

// Longer names are cut without an error, so two names that differ only after their 60th character
// count as duplicates.
std::string TrimmedName(const std::string& Name) {
  std::string trimmed = TrimBlanks(Name);
  if (trimmed.size() > kMaxName) trimmed.resize(kMaxName);
  return trimmed;
}

bool IsSizedType(uint8_t DataType) {
  return DataType == kTypeString || DataType == kTypeBytes || DataType == kTypeVarBytes;
}

const TFieldDefinition* FindField(const std::vector<TFieldDefinition>& Fields, uint16_t FieldNum) {
  for (const TFieldDefinition& field : Fields)
    if (field.FieldNum == FieldNum) return &field;
  return nullptr;
}

// Key field lists end at the first zero; a full list has no zero, hence the bound.
size_t KeyFieldCount(const TIndexDefinition& Index) {
  size_t count = 0;
  while (count < kMaxKeyFields && Index.KeyFields[count] != 0) ++count;
  return count;
}

// The list {3, 0, 2} counts one key field and has a gap, because the 2 stands behind the
// terminating zero.
bool HasGap(const TIndexDefinition& Index) {
  const size_t count = KeyFieldCount(Index);
  return std::any_of(Index.KeyFields.begin() + static_cast<std::ptrdiff_t>(count), Index.KeyFields.end(),
                     [](uint16_t Number) { return Number != 0; });
}

// The key entry of one key field (null byte included); 0 for a number that
// is not among Fields.
uint32_t KeyEntrySize(const std::vector<TFieldDefinition>& Fields, uint16_t FieldNum) {
  if (FieldNum == kRecordIDFieldNum) return kRecordIDKeySize;
  if (FieldNum == kRecordHashFieldNum) return kRecordHashKeySize;
  // A string of length 40 has 41 data bytes and so takes 42 bytes in the key.
  const TFieldDefinition* field = FindField(Fields, FieldNum);
  return field == nullptr ? 0 : GetFieldKeySize(field->DataType, field->DataSize) + 1u;
}

// The key size of a completed definition: its key entries, plus the record
// ID of a non-unique index.
uint32_t FullKeySize(const std::vector<TFieldDefinition>& Fields, const TIndexDefinition& Index) {
  uint32_t size = 0;
  for (size_t i = 0; i < KeyFieldCount(Index); ++i) size += KeyEntrySize(Fields, Index.KeyFields[i]);
  return Index.KeyUnique ? size : size + kRecordIDSuffix;
}

// A first key field of zero replaces the whole definition, so any flags set on it are dropped and
// later key fields are never looked at.
void CompletePrimary(TIndexDefinition& Primary) {
  Primary.IndexName.clear();
  Primary.KeyUnique = true;
  if (Primary.KeyFields[0] == 0) Primary = TIndexDefinitions::AutomaticPrimaryIndex();
}

// Decimals must be reset before they are copied to DataDecimals, so that only BCD fields carry
// any. The data size depends on Length, which therefore has to be final by now.
void CompleteFieldSizes(TFieldDefinition& Field) {
  if (Field.DataType != kTypeBCD) Field.Decimals = 0;
  Field.DataSize = CalcFieldDataSize(Field.DataType, Field.SubType, Field.Length);
  Field.DataDecimals = Field.Decimals;
}

}  // namespace

// The engine is held by reference and must outlive this object; the two names serve only to fill
// in errors.
TTableStructure::TTableStructure(TDataEngine& Engine, std::string DatabaseName, std::string TableName)
    : FEngine(Engine), FDatabaseName(std::move(DatabaseName)), FTableName(std::move(TableName)) {}

// Never returns. The checks rely on that: they dereference a looked-up field right after raising
// for a null one.
void TTableStructure::Raise(uint16_t Code, std::string FieldName, std::string IndexName) const {
  FEngine.RaiseError(Code, {.DatabaseName = FDatabaseName,
                            .TableName = FTableName,
                            .FieldName = std::move(FieldName),
                            .IndexName = std::move(IndexName)});
}

// ---- The table ---------------------------------------------------------------------------------

void TTableStructure::CheckTableStructure(TProposedStructure& S) const {
  if (S.Encrypted) {
    // Blanks at either end do not count, so a password of blanks only has length 0 and is refused.
    // The password itself is not trimmed.
    const size_t length = TrimBlanks(S.Password).size();
    if (length < 1 || length > kMaxPasswordLength) Raise(NIMBRA_INVALIDPASSWORD);
  }
  if (!IsValidLocaleID(S.LocaleID)) Raise(NIMBRA_CANNOTLOADLDDRV);
  if (S.Fields.empty() || S.Fields.size() > kMaxFields) Raise(NIMBRA_FLDLIMIT);
  if (S.IndexPageSize < kMinIndexPageSize || S.IndexPageSize > kMaxIndexPageSize ||
      S.IndexCount > kMaxSecondaryIndexes)
    Raise(NIMBRA_INDEXLIMIT);
  if (S.BlobBlockSize < kMinBlobBlockSize || S.BlobBlockSize > kMaxBlobBlockSize) Raise(NIMBRA_BLOBLIMIT);
  // This fills in DataSize, which the index check below needs for its key sizes.
  CheckFieldDefinitions(S.Fields, {.AssignOffsets = true, .AllowExpressions = false});
  CheckIndexDefinitions(S.IndexPageSize, S.IndexCount, S.Indexes, S.Fields);
}

// ---- Fields ------------------------------------------------------------------------------------

void TTableStructure::CheckFieldDefinitions(std::vector<TFieldDefinition>& Fields,
                                            const TFieldCheckOptions& Options) const {
  // Kept in 32 bits so that the limit test below sees the true sum instead of a wrapped 16-bit
  // one.
  uint32_t offset = kFirstFieldOffset;
  for (size_t pos = 0; pos < Fields.size(); ++pos) {
    CheckField(Fields, pos, Options);
    TFieldDefinition& field = Fields[pos];
    // Expression fields take no room in the record. Without AssignOffsets, every field keeps the
    // offset it came with.
    if (field.ExpressionField || !Options.AssignOffsets) continue;
    // Offsets are 16-bit in the file: a larger record cannot be stored.
    if (offset + field.DataSize + 1u > kMaxRecordSize) Raise(NIMBRA_FLDLIMIT, field.FieldName);
    field.Offset = static_cast<uint16_t>(offset);
    // A field takes one byte more than its data: a 41-byte field at 25 puts the next one at 67.
    offset += field.DataSize + 1u;
  }
}

void TTableStructure::CheckFieldName(const std::vector<TFieldDefinition>& Fields, size_t Pos) const {
  const TFieldDefinition& field = Fields[Pos];
  const std::string& name = field.FieldName;
  // The number and the name must belong together: the record ID's number does not permit the name
  // "RecordHash".
  const bool ownImplicitName = IsImplicit(field.FieldNum) && SameTextIgnoreCase(name, ImplicitName(field.FieldNum));
  if (name.empty() || !IsIdentStartChar(name[0]) || (IsReservedName(name) && !ownImplicitName))
    Raise(NIMBRA_INVALIDFIELDNAME, name);
  // The fields before Pos are checked, so their names are trimmed already:
  // a copy per comparison made a 1,024-field check a million allocations.
  for (size_t other = 0; other < Pos; ++other)
    if (SameTextIgnoreCase(Fields[other].FieldName, name)) Raise(NIMBRA_INVALIDFIELDNAME, name);
}

void TTableStructure::CheckField(std::vector<TFieldDefinition>& Fields, size_t Pos,
                                 const TFieldCheckOptions& Options) const {
  TFieldDefinition& field = Fields[Pos];
  // Trimming comes first because the name check compares against earlier names as they stand.
  field.FieldName = TrimmedName(field.FieldName);
  CheckFieldName(Fields, Pos);
  const std::string& name = field.FieldName;
  // Key fields are looked up by number and the first match wins, so a second field with the same
  // number could never be reached. Implicit numbers are exempt.
  if (!IsImplicit(field.FieldNum))
    for (size_t other = 0; other < Pos; ++other)
      if (Fields[other].FieldNum == field.FieldNum) Raise(NIMBRA_INVALIDFLDTYPE, name);
  if (field.DataType == 0 || field.DataType > kTypeMax) Raise(NIMBRA_INVALIDFLDTYPE, name);
  if (IsSizedType(field.DataType)) {
    const uint16_t maxLength = field.SubType == kSubTypeWideChar ? 256 : 512;
    if (field.Length < 1 || field.Length > maxLength) Raise(NIMBRA_INVALIDFLDTYPE, name);
  } else {
    // A leftover length on another type is cleared, not refused, before the data size is
    // calculated from it.
    field.Length = 0;
  }
  // An empty text means that no such limit or default is set.
  for (const std::string* text : {&field.Default, &field.Minimum, &field.Maximum})
    if (!text->empty() && !IsValidDefaultValue(*text, field.DataType)) Raise(NIMBRA_INVALIDVCHKSTRUCT, name);
  // BLOB fields accept levels 0 to 9; any other type must have 0.
  const uint8_t maxCompression = field.DataType == kTypeBlob ? 9 : 0;
  if (field.Compression > maxCompression) Raise(NIMBRA_INVALIDFLDTYPE, name);
  if (field.ExpressionField && !Options.AllowExpressions) Raise(NIMBRA_INVALIDFLDTYPE, name);
  CompleteFieldSizes(field);
}

// ---- Indexes -----------------------------------------------------------------------------------

void TTableStructure::CheckIndexDefinitions(int32_t IndexPageSize, int32_t IndexCount, TIndexSlots& Indexes,
                                            const std::vector<TFieldDefinition>& Fields) const {
  // A negative count is treated as no secondary indexes, and the upper bound keeps the loop out of
  // the full-text slot even when this is called directly.
  const int32_t count = std::clamp<int32_t>(IndexCount, 0, kMaxSecondaryIndexes);
  for (int32_t pos = 0; pos <= count; ++pos) {
    TIndexDefinition& index = Indexes[static_cast<size_t>(pos)];
    if (pos == 0)
      CompletePrimary(index);
    else
      CheckIndexName(Indexes, pos);
    CheckKeyFields(index, static_cast<uint8_t>(pos), Fields, IndexPageSize);
  }
  // The full-text slot is completed whatever IndexCount says, even when it has no key fields.
  CheckTextIndex(Indexes[kTextIndexPos], Fields);
}

void TTableStructure::CheckIndexName(TIndexSlots& Indexes, int32_t Pos) const {
  TIndexDefinition& index = Indexes[static_cast<size_t>(Pos)];
  index.IndexName = TrimmedName(index.IndexName);
  if (index.IndexName.empty() || !IsIdentStartChar(index.IndexName[0]))
    Raise(NIMBRA_INVALIDINDEXNAME, {}, index.IndexName);
  // Starts at 1 because slot 0 has had its name cleared.
  for (int32_t other = 1; other < Pos; ++other)
    if (SameTextIgnoreCase(TrimmedName(Indexes[static_cast<size_t>(other)].IndexName), index.IndexName))
      Raise(NIMBRA_INDEXEXISTS, {}, index.IndexName);
}

void TTableStructure::CheckKeyFields(TIndexDefinition& Index, uint8_t Pos, const std::vector<TFieldDefinition>& Fields,
                                     int32_t IndexPageSize) const {
  // The primary index has an empty name by now, so errors need a stand-alone one.
  const std::string indexName = Pos == 0 ? std::string("Primary") : Index.IndexName;
  const size_t count = KeyFieldCount(Index);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = Index.KeyFields[i];
    // Implicit fields need not be in Fields; their key entries have fixed sizes.
    if (IsImplicit(number)) continue;
    const TFieldDefinition* field = FindField(Fields, number);
    if (field == nullptr) Raise(NIMBRA_INVALIDIDXDESC, std::to_string(number), indexName);
    if (field->DataType == kTypeBlob) Raise(NIMBRA_SEARCHCOLREQD, field->FieldName, indexName);
  }
  if (HasGap(Index)) Raise(NIMBRA_INVALIDIDXDESC, {}, indexName);
  // The record ID a non-unique index appends counts against both limits.
  const uint32_t size = FullKeySize(Fields, Index);
  // At a page size of 1024 this is (1024 - 13) / 3 = 337 bytes. At 16384 it is 5457, so
  // kMaxKeySize becomes the tighter limit. The max keeps a tiny page size from turning into a huge
  // unsigned number.
  const uint32_t third = static_cast<uint32_t>(std::max(IndexPageSize - 13, 0)) / 3;
  // The count needs its own test: a non-unique index without key fields still has a size of 4 from
  // the record ID.
  if (count == 0 || size > kMaxKeySize || size > third) Raise(NIMBRA_INVALIDKEY, {}, indexName);
  Index.KeyFieldCount = static_cast<uint8_t>(count);
  Index.KeySize = static_cast<uint16_t>(size);
}

// Unlike the other slots, this one has a fixed key size and no page limit, accepts an empty field
// list and refuses implicit fields. Name, compression and statistics settings are overwritten.
void TTableStructure::CheckTextIndex(TIndexDefinition& Index, const std::vector<TFieldDefinition>& Fields) const {
  Index.IndexName = "Sys Text";
  const size_t count = KeyFieldCount(Index);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = Index.KeyFields[i];
    const TFieldDefinition* field = IsImplicit(number) ? nullptr : FindField(Fields, number);
    if (field == nullptr) Raise(NIMBRA_INVALIDIDXDESC, std::to_string(number), Index.IndexName);
    const bool text = field->DataType == kTypeString || (field->DataType == kTypeBlob && field->SubType == kSubTypeMemo);
    if (!text) Raise(NIMBRA_SEARCHCOLREQD, field->FieldName, Index.IndexName);
  }
  if (HasGap(Index)) Raise(NIMBRA_INVALIDIDXDESC, {}, Index.IndexName);
  Index.KeyFieldCount = static_cast<uint8_t>(count);
  Index.KeySize = kTextIndexKeySize;
  Index.KeyCompressionType = icFull;
  Index.NoKeyStatistics = true;
}

// Takes its arguments by value, so completing them leaves the caller's definitions alone. Key
// fields that are not found add nothing to the size, and the full-text slot is not considered.
int32_t TTableStructure::GetMaxPageSize(std::vector<TFieldDefinition> Fields, int32_t IndexCount, TIndexSlots Indexes) {
  for (TFieldDefinition& field : Fields) CompleteFieldSizes(field);
  CompletePrimary(Indexes[0]);
  uint32_t largest = 0;
  const int32_t count = std::clamp<int32_t>(IndexCount, 0, kMaxSecondaryIndexes);
  for (int32_t pos = 0; pos <= count; ++pos)
    largest = std::max(largest, FullKeySize(Fields, Indexes[static_cast<size_t>(pos)]));
  if (largest <= 256) return 4096;
  return largest <= 512 ? 8192 : 16384;
}

// ---- Alteration --------------------------------------------------------------------------------

bool TTableStructure::FieldDefinitionChanged(const TFieldDefinition& Old, const TFieldDefinition& New) {
  // Both definitions need their data sizes filled in. Name, description and offset are not
  // compared, and of the subtype only the step from 0 to auto-increment counts.
  return Old.FieldNum != New.FieldNum || Old.DataType != New.DataType ||
         (New.SubType == kSubTypeAutoInc && Old.SubType == 0) || Old.DataSize != New.DataSize ||
         Old.DataDecimals != New.DataDecimals || Old.Required != New.Required || Old.CharCase != New.CharCase ||
         Old.Compression != New.Compression || !SameTextIgnoreCase(Old.Default, New.Default) ||
         !SameTextIgnoreCase(Old.Minimum, New.Minimum) || !SameTextIgnoreCase(Old.Maximum, New.Maximum);
}

bool TTableStructure::IndexNeedsRebuild(const TIndexDefinition& New, const TIndexDefinition& Old,
                                        const std::vector<TFieldDefinition>& NewFields,
                                        const std::vector<TFieldDefinition>& StoredFields) const {
  // Differences are collected rather than returned at once, because the loop below must still
  // raise for a missing key field.
  bool rebuild = New.KeySize != Old.KeySize || New.KeyFieldCount != Old.KeyFieldCount ||
                 New.KeyCaseInsensitive != Old.KeyCaseInsensitive || New.KeyUnique != Old.KeyUnique ||
                 New.KeyCompressionType != Old.KeyCompressionType || New.NoKeyStatistics != Old.NoKeyStatistics;
  // The count comes from the definition, so it is bounded before it indexes the arrays.
  const size_t count = std::min<size_t>(New.KeyFieldCount, kMaxKeyFields);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = New.KeyFields[i];
    if (number != Old.KeyFields[i] || New.KeyDescendingFields[i] != Old.KeyDescendingFields[i]) rebuild = true;
    if (IsImplicit(number)) continue;
    const TFieldDefinition* field = FindField(NewFields, number);
    if (field == nullptr) Raise(NIMBRA_OUTOFRANGE, std::to_string(number), New.IndexName);
    const TFieldDefinition* stored = FindField(StoredFields, number);
    // A key field without a stored definition is new to the table, which also forces a rebuild.
    if (stored == nullptr || FieldDefinitionChanged(*stored, *field)) rebuild = true;
  }
  return rebuild;
}

}  // namespace nimbra
