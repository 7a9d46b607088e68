// TNIMBRAFieldDef / TNIMBRAFieldDefs: field definitions with the engine's
// extra attributes (description, character case, compression, default,
// minimum and maximum), as the table component creates and alters tables
// with them.
//
// The collection's dataset is a TNIMBRADataSet or none. Writing DataType
// resets Size to the type's default size; writing Size checks the size rule
// (field_translation.h) when type and size are both non-zero; a failed Add
// or Insert leaves the collection as it was. Errors are the framework's
// German texts, raised on behalf of the dataset.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/field_translation.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"

namespace nimbra {

class TNIMBRADataSet;
class TNIMBRAFieldDefs;

// The values of one new definition (Add/Insert/Create).
struct TNIMBRAFieldDefValues {
  int FieldNo = 0;
  std::string Name{};
  plat::TFieldType DataType = plat::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue{};
  std::string MinValue{};
  std::string MaxValue{};
  std::string Description{};
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;
};

class TNIMBRAFieldDef : public plat::TNamedItem {
 public:
  explicit TNIMBRAFieldDef(plat::TCollection* Owner);
  // Checks the size rule first, then sets every value without the writers.
  static TNIMBRAFieldDef* Create(TNIMBRAFieldDefs& Owner, const TNIMBRAFieldDefValues& Values);

  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  plat::TFieldType DataType() const { return FDataType; }
  void SetDataType(plat::TFieldType Value);
  int Size() const { return FSize; }
  void SetSize(int Value);
  plat::TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(plat::TFieldAttributes Value);
  bool Required() const { return (FAttributes & plat::faRequired) != 0; }
  void SetRequired(bool Value);
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;

  // The field class the owning dataset uses for the type; none without one.
  plat::TFieldClass FieldClass() const;
  plat::TDataSet* DataSet() const;

  // From a framework TFieldDef (FieldNo, Name, DataType, Size, Attributes)
  // or a TNIMBRAFieldDef (also the engine attributes).
  void Assign(const plat::TFieldDef& Source);
  void Assign(const TNIMBRAFieldDef& Source);
  // FieldNo, Name, DataType, Size, Precision 0, Attributes; no child
  // definitions, not internal-calculated.
  void AssignTo(plat::TFieldDef& Dest) const;
  // "Typ für Feld '%s' ist unbekannt" when the dataset has no field class
  // for the type; a string field of ftFixedChar or faFixed is fixed-length.
  plat::TField* CreateField(plat::TComponent* Owner, const std::string& FieldName = {});

 private:
  void Notify() { Changed(false); }

  int FFieldNo = 0;
  int FSize = 0;
  plat::TFieldType FDataType = plat::ftUnknown;
  plat::TFieldAttributes FAttributes = 0;
};

class TNIMBRAFieldDefs : public plat::TDefCollection {
 public:
  explicit TNIMBRAFieldDefs(TNIMBRADataSet* DataSet);

  TNIMBRAFieldDef* Items(int Index) const { return static_cast<TNIMBRAFieldDef*>(TCollection::Items(Index)); }
  TNIMBRAFieldDef* AddFieldDef() { return static_cast<TNIMBRAFieldDef*>(TCollection::Add()); }
  TNIMBRAFieldDef* InsertFieldDef(int InsertPos) {
    return static_cast<TNIMBRAFieldDef*>(TCollection::Insert(InsertPos));
  }
  // "Feldname fehlt" for an empty name; the size rule for the size.
  TNIMBRAFieldDef* Add(const TNIMBRAFieldDefValues& Values);
  TNIMBRAFieldDef* Insert(int InsertPos, const TNIMBRAFieldDefValues& Values);
  // "Das Feld '%s' wurde nicht gefunden" for a missing name.
  TNIMBRAFieldDef* Find(const std::string& Name) const;
  // Brings the dataset's framework field definitions up to date.
  void Update();

 private:
  TNIMBRAFieldDef* Fill(TNIMBRAFieldDef* Def, const TNIMBRAFieldDefValues& Values);
};

}  // namespace nimbra
