/*
 * Gives a select-list item its result name from its column name, and copies the item's result type
 * into a field definition.
 */
#include "engine/sql/query_records.h"

#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

void TResultField::SetFieldName(std::string_view Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  if (FResultName.empty() && Value != "*") FResultName = Value;
}

void TResultField::ApplyResultType(TFieldDefinition& Definition) const {
  Definition.DataType = FResultDataType;
  Definition.SubType = FResultSubType;
  // A string of size 21 gets Length 20, while a bytes column of size 21 keeps 21.
  if (Definition.DataType == kTypeString) Definition.Length = static_cast<uint16_t>(FResultDataSize - 1);
  if (Definition.DataType == kTypeBytes || Definition.DataType == kTypeVarBytes) Definition.Length = FResultDataSize;
  if (Definition.DataType == kTypeBCD) Definition.Decimals = FResultDataDecimals;
}

}  // namespace nimbra
