/*
 * Holds the engine's field definitions between a record of values, the framework's TFieldDef and a
 * live TField. Add and Insert put an item into the collection and let Fill write it through the
 * setters, while Create writes the members directly. The setters depend on order: the type must be
 * written before the size, because writing the type replaces the size. The dataset is reached
 * through the owning collection, so a definition without one can be edited and copied but cannot
 * create fields.
 */
#include "engine/components/field_defs.h"

#include "engine/components/collection_update.h"
#include "engine/components/nimbra_dataset.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"

namespace nimbra {

using namespace plat;

// --- TNIMBRAFieldDef -----------------------------------------------------------

TNIMBRAFieldDef::TNIMBRAFieldDef(TCollection* Owner) : TNamedItem(Owner) {}

// The check runs before the allocation, so a rejected size throws with Owner still unchanged.
TNIMBRAFieldDef* TNIMBRAFieldDef::Create(TNIMBRAFieldDefs& Owner, const TNIMBRAFieldDefValues& Values) {
  CheckFieldSize(Values.DataType, Values.Size);
  auto* def = new TNIMBRAFieldDef(&Owner);
  def->SetName(Values.Name);
  def->FFieldNo = Values.FieldNo;
  def->FDataType = Values.DataType;
  def->FSize = Values.Size;
  def->FAttributes = Values.Required ? faRequired : 0;
  def->DefaultValue = Values.DefaultValue;
  def->MinValue = Values.MinValue;
  def->MaxValue = Values.MaxValue;
  def->Description = Values.Description;
  def->CharCase = Values.CharCase;
  def->Compression = Values.Compression;
  return def;
}

void TNIMBRAFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  FSize = DefaultFieldSize(Value);
  Notify();
}

// Zero passes unchecked, as does any size while the type is ftUnknown. Code that must refuse zero,
// such as Fill, calls CheckFieldSize itself.
void TNIMBRAFieldDef::SetSize(int Value) {
  FSize = Value;
  if (FDataType != ftUnknown && Value != 0) CheckFieldSize(FDataType, Value);
  Notify();
}

void TNIMBRAFieldDef::SetAttributes(TFieldAttributes Value) {
  FAttributes = Value;
  Notify();
}

void TNIMBRAFieldDef::SetRequired(bool Value) {
  SetAttributes(Value ? (FAttributes | faRequired) : (FAttributes & ~faRequired));
}

// Null when the definition has no collection, when its collection is of another kind, or when that
// collection has no dataset.
TDataSet* TNIMBRAFieldDef::DataSet() const {
  auto* defs = dynamic_cast<TNIMBRAFieldDefs*>(Collection());
  return defs ? defs->DataSet() : nullptr;
}

TFieldClass TNIMBRAFieldDef::FieldClass() const {
  TDataSet* ds = DataSet();
  return ds ? ds->GetFieldClass(FDataType) : nullptr;
}

void TNIMBRAFieldDef::Assign(const TFieldDef& Source) {
  InUpdate(Collection(), [&] {
    FFieldNo = Source.FieldNo();
    SetName(Source.Name());
    // The type goes first because it resets the size: for a source of ftBCD with size 2, the size
    // is 4 after this line and 2 after the next.
    SetDataType(Source.DataType());
    SetSize(Source.Size());
    SetAttributes(Source.Attributes());
  });
}

void TNIMBRAFieldDef::Assign(const TNIMBRAFieldDef& Source) {
  InUpdate(Collection(), [&] {
    FFieldNo = Source.FFieldNo;
    SetName(Source.Name());
    SetDataType(Source.FDataType);
    SetSize(Source.FSize);
    SetAttributes(Source.FAttributes);
    DefaultValue = Source.DefaultValue;
    MinValue = Source.MinValue;
    MaxValue = Source.MaxValue;
    Description = Source.Description;
    CharCase = Source.CharCase;
    Compression = Source.Compression;
  });
}

void TNIMBRAFieldDef::AssignTo(TFieldDef& Dest) const {
  InUpdate(Dest.Collection(), [&] {
    Dest.SetFieldNo(FFieldNo);
    Dest.SetName(Name());
    Dest.SetDataType(FDataType);
    Dest.SetSize(FSize);
    Dest.SetPrecision(0);
    Dest.SetAttributes(FAttributes);
    Dest.SetInternalCalcField(false);
    if (Dest.HasChildDefs()) Dest.ChildDefs().Clear();
  });
}

TField* TNIMBRAFieldDef::CreateField(TComponent* Owner, const std::string& FieldName) {
  TDataSet* ds = DataSet();
  TFieldClass field_class = FieldClass();
  if (!field_class) DatabaseErrorFmt(db_texts::kUnknownFieldType, {Name()}, ds);
  TField* field = field_class(Owner);
  try {
    field->SetSize(FSize);
    field->SetFieldName(FieldName.empty() ? Name() : FieldName);
    field->SetRequired(Required());
    field->SetReadOnly((FAttributes & faReadonly) != 0);
    if (auto* s = dynamic_cast<TStringField*>(field)) s->SetFixedChar((FAttributes & faFixed) != 0 || FDataType == ftFixedChar);
    // Attached last, when name, size and flags are already set; a throw inside this block deletes
    // the field in the handler below.
    if (ds) field->SetDataSet(ds);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// --- TNIMBRAFieldDefs ----------------------------------------------------------

TNIMBRAFieldDefs::TNIMBRAFieldDefs(TNIMBRADataSet* DataSet)
    : TDefCollection(DataSet, [](TCollection* c) { return new TNIMBRAFieldDef(c); }) {}

// Def is already in the collection on entry; deleting it on failure takes it out again, which
// keeps the count as it was before Add or Insert.
TNIMBRAFieldDef* TNIMBRAFieldDefs::Fill(TNIMBRAFieldDef* Def, const TNIMBRAFieldDefValues& Values) {
  try {
    InUpdate(this, [&] {
      Def->SetFieldNo(Values.FieldNo);
      Def->SetName(Values.Name);
      Def->SetDataType(Values.DataType);
      // Needed besides SetSize, which lets 0 through: ftString with size 0 is refused here.
      CheckFieldSize(Values.DataType, Values.Size);
      Def->SetSize(Values.Size);
      Def->SetRequired(Values.Required);
      Def->DefaultValue = Values.DefaultValue;
      Def->MinValue = Values.MinValue;
      Def->MaxValue = Values.MaxValue;
      Def->Description = Values.Description;
      Def->CharCase = Values.CharCase;
      Def->Compression = Values.Compression;
    });
  } catch (...) {
    delete Def;
    throw;
  }
  return Def;
}

TNIMBRAFieldDef* TNIMBRAFieldDefs::Add(const TNIMBRAFieldDefValues& Values) {
  // Checked before AddFieldDef, so an empty name never creates an item.
  if (Values.Name.empty()) DatabaseError(db_texts::kFieldNameMissing, DataSet());
  return Fill(AddFieldDef(), Values);
}

TNIMBRAFieldDef* TNIMBRAFieldDefs::Insert(int InsertPos, const TNIMBRAFieldDefValues& Values) {
  if (Values.Name.empty()) DatabaseError(db_texts::kFieldNameMissing, DataSet());
  return Fill(InsertFieldDef(InsertPos), Values);
}

TNIMBRAFieldDef* TNIMBRAFieldDefs::Find(const std::string& Name) const {
  auto* def = static_cast<TNIMBRAFieldDef*>(FindByName(Name));
  if (!def) DatabaseErrorFmt(db_texts::kFieldNotFound, {Name}, DataSet());
  return def;
}

void TNIMBRAFieldDefs::Update() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  // The updated flag goes to the framework definitions first and is read back after their update,
  // so both lists end with the same state.
  ds->FieldDefs().SetUpdated(Updated());
  ds->FieldDefs().Update();
  SetUpdated(ds->FieldDefs().Updated());
}

}  // namespace nimbra
