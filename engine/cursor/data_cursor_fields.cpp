// The cursor's stored fields: definitions through the shared table, values
// in record buffers, the record hash.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

void TDataCursor::RaiseFieldError(uint16_t Code, const std::string& FieldName) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(),
                                 .TableName = ProperTableName(),
                                            .FieldName = FieldName});
}

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinition(uint16_t FieldNum) {
  if (!FAlteringStructure) return GetPhysicalFieldDefinitionByPos(FieldNum);
  TFieldDefinition* field = FDataTable->GetFieldDefinitionByNumber(FieldNum);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldNum));
  return *field;
}

TFieldDefinition& TDataCursor::GetPhysicalFieldDefinitionByPos(uint16_t FieldIndex) {
  TFieldDefinition* field = FDataTable->GetFieldDefinitionByPos(FieldIndex);
  if (field == nullptr) RaiseFieldError(NIMBRA_OUTOFRANGE, std::to_string(FieldIndex));
  return *field;
}

void TDataCursor::GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer,
                                   bool& IsBlank) {
  const TFieldDefinition& field = GetPhysicalFieldDefinition(FieldNum);
  if (uint16_t code = GetRecordField(field, RecordBuffer, FDataTable->RecordSize(), FieldBuffer, IsBlank))
    RaiseFieldError(code, field.FieldName);
}

void TDataCursor::PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                                   bool BlobEmpty) {
  const TFieldDefinition& field = GetPhysicalFieldDefinition(FieldNum);
  if (uint16_t code = PutRecordField(field, RecordBuffer, FDataTable->RecordSize(), FieldBuffer, BlobEmpty,
                                     static_cast<LCID>(FDataTable->LocaleID())))
    RaiseFieldError(code, field.FieldName);
}

TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
  const bool blank = FDataTable->BlobFieldCount() > 0 || FResultSet;
  TMD5Digest digest;
  std::string damaged;
  const TFieldByPos by_pos = [&](uint16_t FieldIndex) {
    const TFieldDefinition* field = FDataTable->GetFieldDefinitionByPos(FieldIndex);
    if (field != nullptr) damaged = field->FieldName;
    return field;
  };
  if (uint16_t code = nimbra::CalcRecordHash(by_pos, PhysicalFieldCount(), RecordBuffer, FDataTable->RecordSize(),
                                             blank, FHashScratch, digest))
    RaiseFieldError(code, damaged);
  return digest;
}

// ---- The cursor's own field definitions -----------------------------------------------------

namespace {

constexpr size_t kMaxOriginLength = 100;

std::string Cut(std::string Text, size_t Length) {
  if (Text.size() > Length) Text.resize(Length);
  return Text;
}

}  // namespace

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
    TFieldDefinition field = GetPhysicalFieldDefinitionByPos(pos);
    if (field.DataType == kTypeInteger && field.SubType == kSubTypeAutoInc) FHasAutoIncFields = true;
    if (field.Required || !field.Minimum.empty() || !field.Maximum.empty()) FHasValidityChecks = true;
    if (!field.Default.empty()) FHasDefaultValues = true;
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

void TDataCursor::SetDefaultFieldMapping() {
  const std::string& table = FTableName.empty() && FDataTable != nullptr ? FDataTable->TableName() : FTableName;
  const std::string origin_database =
      DataSession().IsServer() ? FDataDirectory.Name() : FDataDirectory.Directory();
  for (TFieldDefinition& field : FFieldDefinitions) {
    if (field.ExpressionField) {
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
  const uint16_t record_size = FDataTable != nullptr ? FDataTable->RecordSize() : FRecordSize;
  FreeFieldDefinitions();
  FFieldDefinitions = NewFieldDefinitions;
  FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
  FRecordSize = record_size;
  SetDefaultFieldMapping();
}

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
