// The cursor's stored fields: definitions through the shared table, values
// in record buffers, the record hash.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/field_expressions.h"
#include "engine/cursor/record_fields.h"
#include "engine/cursor/table_structure.h"
#include "engine/storage/data_record.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

// Callers dereference a null pointer or run off the end of a non-void function straight after this
// call, so it must never return: RaiseError has to leave by throwing. FieldName may also be a
// number in text form when the lookup was by number or position.
void TDataCursor::RaiseFieldError(uint16_t Code, const std::string& FieldName) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(),
                                 .TableName = ProperTableName(),
                                            .FieldName = FieldName});
}

// FieldNum means two things. While the structure is being altered it is matched against the
// definition's own number, otherwise it is a position. With three fields numbered 1, 3 and 4,
// asking for 3 gives the second field during an alteration and the third one at other times. Null
// means no such field.
TFieldDefinition* TDataCursor::FindPhysicalFieldDefinition(uint16_t FieldNum) {
  return FAlteringStructure ? FDataTable->GetFieldDefinitionByNumber(FieldNum)
                            : FDataTable->GetFieldDefinitionByPos(FieldNum);
}

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinition(uint16_t FieldNum) {
  TFieldDefinition* field = FindPhysicalFieldDefinition(FieldNum);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldNum));
  return *field;
}

// Takes a position whatever FAlteringStructure says, so loops from 1 to PhysicalFieldCount() use
// this one and not GetPhysicalFieldDefinition.
TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByPos(uint16_t FieldIndex) {
  TFieldDefinition* field = FDataTable->GetFieldDefinitionByPos(FieldIndex);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldIndex));
  return *field;
}

void TDataCursor::GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer,
                                   bool& IsBlank) {
  const TFieldDefinition& field = GetPhysicalFieldDefinition(FieldNum);
  // A nonzero code is an error; zero skips the raise. The table's record size is passed as the
  // bound, not FRecordSize, which can also cover expression fields.
  if (uint16_t code = GetRecordField(field, RecordBuffer, FDataTable->RecordSize(), FieldBuffer, IsBlank))
    RaiseFieldError(code, field.FieldName);
}

void TDataCursor::PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                                   bool BlobEmpty) {
  const TFieldDefinition& field = GetPhysicalFieldDefinition(FieldNum);
  // Physical writes go by the table's locale, while PutField uses the cursor's own FLocaleID. No
  // expressions are recalculated here.
  if (uint16_t code = PutRecordField(field, RecordBuffer, FDataTable->RecordSize(), FieldBuffer, BlobEmpty,
                                     static_cast<LCID>(FDataTable->LocaleID())))
    RaiseFieldError(code, field.FieldName);
}

// ---- The cursor's fields ---------------------------------------------------------------------

TFieldDefinition& TDataCursor::GetFieldDefinition(uint16_t FieldNum) {
  // Same rule as FindPhysicalFieldDefinition, applied to the cursor's own list: by number during
  // an alteration, by position otherwise.
  return FAlteringStructure ? GetFieldDefinitionByNumber(FieldNum) : GetFieldDefinitionByPos(FieldNum);
}

TFieldDefinition& TDataCursor::GetFieldDefinitionByPos(uint16_t FieldIndex) {
  // Positions start at 1, the vector at 0. Position 0 has to be refused before the subtraction
  // below, which would otherwise index far outside the vector.
  if (FieldIndex < 1 || FieldIndex > FFieldDefinitions.size()) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldIndex));
  return FFieldDefinitions[FieldIndex - 1u];
}

TFieldDefinition& TDataCursor::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  // Linear search on the number stored in the definition, which need not match the position. The
  // first match wins, and falling out of the loop raises.
  for (TFieldDefinition& field : FFieldDefinitions)
    if (field.FieldNum == FieldNum) return field;
  RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldNum));
}

TFieldDefinition& TDataCursor::GetFieldDefinitionByName(const std::string& NameOfField) {
  for (TFieldDefinition& field : FFieldDefinitions)
    if (SameTextIgnoreCase(field.FieldName, NameOfField)) return field;
  RaiseFieldError(NIMBRA_OUTOFRANGE, NameOfField);
}

// Uses the same case-insensitive comparison as GetFieldDefinitionByName, but answers false where
// that one raises, so it suits a test before the lookup.
bool TDataCursor::FieldExists(const std::string& NameOfField) {
  for (const TFieldDefinition& field : FFieldDefinitions)
    if (SameTextIgnoreCase(field.FieldName, NameOfField)) return true;
  return false;
}

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum) {
  TFieldDefinition* field = FDataTable->GetFieldDefinitionByNumber(FieldNum);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldNum));
  return *field;
}

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& NameOfField) {
  TFieldDefinition* field = FDataTable->GetFieldDefinitionByName(NameOfField);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, NameOfField);
  return *field;
}

// Hands back the table's answer as it is; unlike the lookup by name above, no error is raised here
// for a name the table lacks.
uint16_t TDataCursor::GetPhysicalFieldNumber(const std::string& NameOfField) {
  return FDataTable->GetFieldNumber(NameOfField);
}

// Goes from a cursor column to the table field it came from. An unknown column name raises, but
// null is a normal result: the column has no origin number, or the table has no field with that
// number. Callers must test for it.
TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField) {
  const TFieldDefinition& field = GetFieldDefinitionByName(NameOfField);
  if (field.OriginFieldNum == 0) return nullptr;
  return FDataTable->GetFieldDefinitionByNumber(field.OriginFieldNum);
}

void TDataCursor::UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition) {
  GetFieldDefinitionByPos(FieldIndex) = Definition;
}

void TDataCursor::UpdatePhysicalFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition) {
  // Called only for its range check; a position outside the table raises before the table is asked
  // to change anything.
  GetPhysicalFieldDefinitionByPos(FieldIndex);
  FDataTable->UpdateFieldDefinitionByPos(FieldIndex, Definition);
}

bool TDataCursor::IndexExists(const std::string& NewName) const { return FDataTable->IndexExists(NewName); }

TFieldDefinition& TDataCursor::FieldDefinitionOf(uint16_t FieldNum, bool UsePhysicalFields) {
  return UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
}

void TDataCursor::GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer, bool& IsBlank) {
  const TFieldDefinition& field = GetFieldDefinition(FieldNum);
  if (uint16_t code = GetRecordField(field, RecordBuffer, FRecordSize, FieldBuffer, IsBlank))
    RaiseFieldError(code, field.FieldName);
}

void TDataCursor::PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                           bool WriteToExpressions, bool BlobEmpty) {
  const TFieldDefinition& field = GetFieldDefinition(FieldNum);
  // A plain write to an expression field is dropped without an error. Only a caller that passes
  // WriteToExpressions can store a value there.
  if (field.ExpressionField && !WriteToExpressions) return;
  // The value of an expression written here is stored like any other.
  if (uint16_t code = PutRecordFieldValue(field, RecordBuffer, FRecordSize, FieldBuffer, BlobEmpty,
                                          static_cast<LCID>(FLocaleID)))
    RaiseFieldError(code, field.FieldName);
  // Expressions may depend on the field just stored, so they are brought up to date in the same
  // buffer. A write to an expression field skips this, so the value just stored is not put through
  // a recalculation by this call.
  if (!field.ExpressionField) CalculateExpressionFields(RecordBuffer);
}

void TDataCursor::CalculateExpressionFields(uint8_t* RecordBuffer) { FFieldExpressions->Calculate(RecordBuffer); }

void TDataCursor::SetFieldExpression(uint16_t FieldIndex, std::shared_ptr<TFieldExpression> Expression) {
  // The result is dropped: the call is there to raise on a bad position before the expression is
  // stored.
  GetFieldDefinitionByPos(FieldIndex);
  FFieldExpressions->SetExpression(FieldIndex, std::move(Expression));
}

const TFieldExpression* TDataCursor::FieldExpression(uint16_t FieldIndex) const {
  return FFieldExpressions->Expression(FieldIndex);
}

// A BLOB field's value: the null byte, the first block (or the negated
// handle) at + 1, the signature at + 5.
int32_t TDataCursor::GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const TFieldDefinition& field = FieldDefinitionOf(FieldNum, UsePhysicalFields);
  // The nine bytes are the null byte, four for the block and four for the signature. A field at
  // offset 20 has its signature in bytes 25 to 28, so the record must be at least 29 bytes long.
  // Anything less is reported as corruption before the buffer is read.
  if (field.DataType != kTypeBlob || field.DataSize < 8 || uint32_t{field.Offset} + 9 > RecordSize())
    RaiseFieldError(NIMBRA_HEADERCORRUPT, field.FieldName);
  return GetLEInt32(RecordBuffer + field.Offset + 5);
}

void TDataCursor::PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t BlobSignature,
                                   bool UsePhysicalFields) {
  // The signature read is thrown away; the call checks the type, size and bounds, so a bad field
  // raises before the buffer is written to.
  GetBlobSignature(FieldNum, RecordBuffer, UsePhysicalFields);
  PutLEInt32(RecordBuffer + FieldDefinitionOf(FieldNum, UsePhysicalFields).Offset + 5, BlobSignature);
}

void TDataCursor::ResetBlobNull(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields) {
  GetBlobSignature(FieldNum, RecordBuffer, UsePhysicalFields);
  // Only the null byte changes; the block number and signature behind it stay as they were. The
  // check above covers this write too.
  RecordBuffer[FieldDefinitionOf(FieldNum, UsePhysicalFields).Offset] = 1;
}

TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
  // The hash is given the table's own fields and record size, so expression values stored behind
  // the table's bytes take no part in it.
  const bool blank = FDataTable->BlobFieldCount() > 0 || FResultSet;
  TMD5Digest digest;
  // The field an error names: the last one looked at (its name is taken
  // only then, not copied for every field of every record).
  const TFieldDefinition* damaged = nullptr;
  // Captures by reference, so it is only good during this call. A position without a field leaves
  // damaged at the last one found, or null if there was none, in which case the error carries an
  // empty name.
  const TFieldByPos by_pos = [&](uint16_t FieldIndex) {
    const TFieldDefinition* field = FDataTable->GetFieldDefinitionByPos(FieldIndex);
    if (field != nullptr) damaged = field;
    return field;
  };
  // The nimbra:: prefix is needed: inside the class the member of the same name hides the free
  // function.
  if (uint16_t code = nimbra::CalcRecordHash(by_pos, PhysicalFieldCount(), RecordBuffer, FDataTable->RecordSize(),
                                             blank, FHashScratch, digest))
    RaiseFieldError(code, damaged == nullptr ? std::string() : damaged->FieldName);
  return digest;
}

// ---- The cursor's own field definitions -----------------------------------------------------

namespace {

// Limit for both origin strings. A table name of 80 characters and a field name of 30 make 111
// with the dot, so the last 11 are cut off.
constexpr size_t kMaxOriginLength = 100;

std::string Cut(std::string Text, size_t Length) {
  if (Text.size() > Length) Text.resize(Length);
  return Text;
}

}  // namespace

// Rebuilds the cursor's list as a one-to-one copy of the table's fields. The flags are cleared
// first because NoteRecordChecks only ever sets them. FRecordSize is left alone.
void TDataCursor::InitFieldDefinitions() {
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
  FFieldDefinitions.clear();
  const std::string& table = FTableName.empty() ? FDataTable->TableName() : FTableName;
  const std::string origin_database =
      DataSession().IsServer() ? FDataDirectory.Name() : FDataDirectory.Directory();
  for (uint16_t pos = 1; pos <= PhysicalFieldCount(); ++pos) {
    // A copy, not a reference: the origins filled in below must not end up in the table's own
    // definition.
    TFieldDefinition field = GetPhysicalFieldDefinitionByPos(pos);
    NoteRecordChecks(field);
    // Three cases. A plain table gets all three origins. A result set without FSourceTable gets
    // only the origin number, pointing at its own field. A result set with FSourceTable keeps the
    // origins its table's definitions already carry.
    if (!FResultSet) {
      field.FieldOrigin = Cut(table + "." + field.FieldName, kMaxOriginLength);
      field.OriginFieldNum = field.FieldNum;
      field.FieldDatabaseOrigin = Cut(origin_database, kMaxOriginLength);
    } else if (!FSourceTable) {
      field.OriginFieldNum = field.FieldNum;
    }
    FFieldDefinitions.push_back(std::move(field));
  }
  FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
}

// Adds what one field needs to the cursor-wide flags and never clears one, so callers reset them
// before looping over the fields.
void TDataCursor::NoteRecordChecks(const TFieldDefinition& Field) {
  if (Field.DataType == kTypeInteger && Field.SubType == kSubTypeAutoInc) FHasAutoIncFields = true;
  if (Field.Required || !Field.Minimum.empty() || !Field.Maximum.empty()) FHasValidityChecks = true;
  if (!Field.Default.empty()) FHasDefaultValues = true;
}

// FRecordSize must hold the table's record size on entry, since expression fields are laid out
// from there; a second run without resetting it would place them further back again.
void TDataCursor::SetDefaultFieldMapping() {
  const std::string& table = FTableName.empty() && FDataTable != nullptr ? FDataTable->TableName() : FTableName;
  const std::string origin_database =
      DataSession().IsServer() ? FDataDirectory.Name() : FDataDirectory.Directory();
  for (TFieldDefinition& field : FFieldDefinitions) {
    if (field.ExpressionField) {
      // Each expression field takes DataSize plus one byte at the current end. With a record size
      // of 40, a 4-byte field gets offset 40 and the size becomes 45, where the next one starts.
      field.Offset = FRecordSize;
      FRecordSize = static_cast<uint16_t>(FRecordSize + field.DataSize + 1);
      FHasExpressionFields = true;
    }
    field.FieldOrigin = Cut(table + "." + field.FieldName, kMaxOriginLength);
    field.OriginFieldNum = field.FieldNum;
    field.FieldDatabaseOrigin = Cut(origin_database, kMaxOriginLength);
  }
}

void TDataCursor::SetFieldMapping(const std::vector<TFieldDefinition>& NewFieldDefinitions) {
  // A bad definition raises here, while the previous mapping still stands.
  std::vector<TFieldDefinition> checked = NewFieldDefinitions;
  // The check works on a copy that is then discarded; the definitions as passed in are what gets
  // stored below.
  TTableStructure(DataEngine(), ProperDataDirectoryName(), ProperTableName())
      .CheckFieldDefinitions(checked, {.AssignOffsets = false, .AllowExpressions = true});
  // Must be read before FreeFieldDefinitions, which sets FRecordSize to 0. Without a table, the
  // cursor's present size is the one carried over.
  const uint16_t record_size = FDataTable != nullptr ? FDataTable->RecordSize() : FRecordSize;
  FreeFieldDefinitions();
  FFieldDefinitions = NewFieldDefinitions;
  FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
  FRecordSize = record_size;
  // Defaults, checks and auto-increments work on the table's own fields,
  // whatever columns the mapping shows.
  for (uint16_t pos = 1; pos <= PhysicalFieldCount(); ++pos) NoteRecordChecks(GetPhysicalFieldDefinitionByPos(pos));
  // Has to follow the restored FRecordSize, which it extends, and come before the record buffers
  // below are grown to the final size.
  SetDefaultFieldMapping();
  // The current and the last record hold the expression fields behind the
  // table's bytes.
  for (TRecord* record : {FCurrentRecord.get(), FLastRecord.get()})
    if (record != nullptr && record->Size() < FRecordSize) record->SetSize(FRecordSize);
}

// Leaves the cursor with no fields and a record size of 0, so a caller that goes on using it must
// set both again, as SetFieldMapping does.
void TDataCursor::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
  FFieldCount = 0;
  FRecordSize = 0;
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
}

}  // namespace nimbra
