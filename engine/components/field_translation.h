// Translating the engine's stored field definitions into the dataset
// framework's terms, and the size rules of the framework's field types.
//
// Text: the engine's names, descriptions and default/minimum/maximum texts
// are cp1252; the translation hands them out as UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/data_records.h"
#include "platform/data/db_types.h"

namespace nimbra {

enum TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

// One engine field in component terms.
struct TTranslatedField {
  int FieldNo = 0;
  std::string Name;
  plat::TFieldType DataType = plat::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;
};

// Engine type and subtype -> field type; ftUnknown for types without one
// (0, 14, 16, 17, 24 and above).
plat::TFieldType TranslateFieldType(uint8_t DataType, uint8_t SubType);
TTranslatedField TranslateFieldDefinition(const TFieldDefinition& Definition);
// Only what a framework field definition holds: number, name, type, size
// and Required (the texts, character case and compression left empty).
TTranslatedField TranslateFieldShape(const TFieldDefinition& Definition);

// Field type -> engine type and subtype (tables and parameters); DataType 0
// for a field type the engine cannot store.
struct TEngineFieldType {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
};
TEngineFieldType EngineFieldTypeOf(plat::TFieldType Type);

// The size a field definition takes when its type is written.
int DefaultFieldSize(plat::TFieldType DataType);
// Raises "Ungültige Feldgröße" when Size is not valid for DataType: 1 to
// 512 for strings, GUIDs and byte fields, 0 to 32 for BCD, else 0 only.
void CheckFieldSize(plat::TFieldType DataType, int Size);

}  // namespace nimbra
