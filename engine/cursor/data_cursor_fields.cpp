// The cursor's stored fields: definitions through the shared table, values
// in record buffers, the record hash.
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"

namespace nimbra {

void TDataCursor::RaiseFieldError(uint16_t Code, const std::string& FieldName) const {
  FDataTable.DataEngine().RaiseError(Code, {.DatabaseName = FDataTable.ProperDataDirectoryName(),
                                            .TableName = FDataTable.ProperTableName(),
                                            .FieldName = FieldName});
}

uint16_t TDataCursor::PhysicalFieldCount() const { return FDataTable.FieldCount(); }

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinition(uint16_t FieldNum) {
  if (!FAlteringStructure) return GetPhysicalFieldDefinitionByPos(FieldNum);
  TFieldDefinition* field = FDataTable.GetFieldDefinitionByNumber(FieldNum);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldNum));
  return *field;
}

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByPos(uint16_t FieldIndex) {
  TFieldDefinition* field = FDataTable.GetFieldDefinitionByPos(FieldIndex);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldIndex));
  return *field;
}

void TDataCursor::GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer,
                                   bool& IsBlank) {
  const TFieldDefinition& field = GetPhysicalFieldDefinition(FieldNum);
  if (uint16_t code = GetRecordField(field, RecordBuffer, FDataTable.RecordSize(), FieldBuffer, IsBlank))
    RaiseFieldError(code, field.FieldName);
}

void TDataCursor::PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                                   bool BlobEmpty) {
  const TFieldDefinition& field = GetPhysicalFieldDefinition(FieldNum);
  if (uint16_t code = PutRecordField(field, RecordBuffer, FDataTable.RecordSize(), FieldBuffer, BlobEmpty,
                                     static_cast<LCID>(FDataTable.LocaleID())))
    RaiseFieldError(code, field.FieldName);
}

TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
  const bool blank = FDataTable.BlobFieldCount() > 0 || FResultSet;
  TMD5Digest digest;
  std::string damaged;
  const TFieldByPos by_pos = [&](uint16_t FieldIndex) {
    const TFieldDefinition* field = FDataTable.GetFieldDefinitionByPos(FieldIndex);
    if (field != nullptr) damaged = field->FieldName;
    return field;
  };
  if (uint16_t code = nimbra::CalcRecordHash(by_pos, PhysicalFieldCount(), RecordBuffer, FDataTable.RecordSize(),
                                             blank, FHashRecord, digest))
    RaiseFieldError(code, damaged);
  return digest;
}

}  // namespace nimbra
