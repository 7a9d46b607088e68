// FieldDefinition: a stored field's definition as a table's creator makes
// it, DataSize computed from type and length, for tests that build tables.
#pragma once

#include <cstdint>

#include "engine/storage/data_records.h"
#include "engine/storage/field_types.h"

namespace testkit {

inline nimbra::TFieldDefinition FieldDefinition(uint16_t Number, const char* Name, uint8_t DataType,
                                                uint8_t SubType, uint16_t Length, uint16_t Offset) {
  nimbra::TFieldDefinition field;
  field.FieldNum = Number;
  field.FieldName = Name;
  field.DataType = DataType;
  field.SubType = SubType;
  field.Length = Length;
  field.DataSize = nimbra::CalcFieldDataSize(DataType, SubType, Length);
  field.Offset = Offset;
  return field;
}

// A parameter's definition as the packed parameters carry it: DataSize from
// the type, 8 for a BLOB (its slot holds length and value index).
inline nimbra::TFieldDefinition ParameterDefinition(uint16_t Number, const char* Name, uint8_t DataType,
                                                    uint8_t SubType = 0) {
  nimbra::TFieldDefinition field = FieldDefinition(Number, Name, DataType, SubType, 0, 0);
  if (DataType == 3) field.DataSize = 8;
  return field;
}

}  // namespace testkit
