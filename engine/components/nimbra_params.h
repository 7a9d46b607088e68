// TNIMBRAParam / TNIMBRAParams: the query parameters, named typed values that
// reach SQL statements, remote procedures and custom functions.
//
// A parameter holds a tagged Variant: text values as UTF-8 strings, BLOB
// values as bytes. Its reference is the first parameter of its collection
// with the same name (case ignored), else itself; DataType, Value and every
// accessor work on the reference, and Items(i) returns the reference of
// item i, so several ":Name" markers share one value. The collection's update
// notification clears the cached references.
//
// Setting Value on a parameter of unknown type takes the type from the
// Variant's tag; setting DataType clears the value (at design time it
// converts it); the typed setters set
// type and value together. Typed getters give 0, false or "" for a NULL
// parameter; AsString of a Boolean gives "Wahr" or "Falsch".
//
// GetDataSize/GetData/SetData are the value's packed form (param_packing.h):
// little-endian, text as zero-terminated cp1252 (the one place besides the
// packing where UTF-8 meets cp1252 for parameters). Type 0 raises "Typ für
// Feld '%s' ist unbekannt", the types without a packed form "Der Typ von Feld
// '%s' wird nicht unterstützt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/data/db_types.h"
#include "platform/rtl/collection.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"

namespace plat {
class TComponent;
class TField;
class TParam;
class TParams;
class TStream;
class TStrings;
class IStreamPersist;
class TReader;
class TWriter;
}  // namespace plat

namespace nimbra {

class TNIMBRAParams;

class TNIMBRAParam : public plat::TCollectionItem {
 public:
  explicit TNIMBRAParam(plat::TCollection* Collection);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  plat::TFieldType DataType() const { return Ref().FDataType; }
  // Stores the type and clears the value; while the collection's owner is
  // designed a value is kept, converted to the new type's Variant tag
  // (field_type_variant.h), and cleared only when it does not convert.
  void SetDataType(plat::TFieldType Value);
  // Stores the type alone (assignments that set the value next).
  void SetDataTypeKeepingValue(plat::TFieldType Value) { Ref().FDataType = Value; }
  const plat::Variant& Value() const { return Ref().FData; }
  void SetValue(const plat::Variant& Value);
  bool Bound() const { return Ref().FBound; }
  void SetBound(bool Value) { Ref().FBound = Value; }
  bool IsNull() const;
  void Clear();
  std::string DisplayName() const override;
  // The parameter that holds the value.
  TNIMBRAParam& Ref() const;

  // ---- Typed access ------------------------------------------------------------
  bool AsBoolean() const;
  void SetAsBoolean(bool Value) { SetTyped(plat::ftBoolean, plat::Variant(Value)); }
  double AsFloat() const;
  void SetAsFloat(double Value) { SetTyped(plat::ftFloat, plat::Variant(Value)); }
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double Value) { SetTyped(plat::ftCurrency, plat::Variant(Value)); }
  plat::Currency AsBCD() const;
  void SetAsBCD(plat::Currency Value) { SetTyped(plat::ftBCD, plat::Variant(Value)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value) { SetTyped(plat::ftInteger, plat::Variant(Value)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value) { SetTyped(plat::ftLargeint, plat::Variant(Value)); }
  void SetAsWord(uint16_t Value) { SetTyped(plat::ftWord, plat::Variant(Value)); }
  void SetAsSmallInt(int16_t Value) { SetTyped(plat::ftSmallint, plat::Variant(Value)); }
  plat::TDateTime AsDateTime() const;
  plat::TDateTime AsDate() const { return AsDateTime(); }
  plat::TDateTime AsTime() const { return AsDateTime(); }
  void SetAsDate(plat::TDateTime Value) { SetTyped(plat::ftDate, plat::Variant::FromDate(Value)); }
  void SetAsTime(plat::TDateTime Value) { SetTyped(plat::ftTime, plat::Variant::FromDate(Value)); }
  void SetAsDateTime(plat::TDateTime Value) { SetTyped(plat::ftDateTime, plat::Variant::FromDate(Value)); }
  std::string AsString() const;
  void SetAsString(const std::string& Value) { SetTyped(plat::ftString, plat::Variant(Value)); }
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& Value) { SetTyped(plat::ftMemo, plat::Variant(Value)); }
  // The value's bytes (text as UTF-8).
  std::string AsBlob() const;
  void SetAsBlob(const std::string& Bytes) { SetTyped(plat::ftBlob, plat::Variant::FromBytes(Bytes)); }
  std::string Text() const { return AsString(); }
  // The text as value; a type ftUnknown becomes ftString.
  void SetText(const std::string& Value);

  // ---- Assignment ----------------------------------------------------------------
  void Assign(const TNIMBRAParam& Source);
  // A byte-array value arrives as bytes.
  void Assign(const plat::TParam& Source);
  // AsMemo := the list's text.
  void Assign(const plat::TStrings& Source);
  // Saved into a memory stream, the bytes become a graphic value.
  void Assign(plat::IStreamPersist& Source);
  // A dataset (the table and query components save and load themselves
  // through IStreamPersist): saved into a memory stream, the bytes become a
  // BLOB value; AssignToDataSet loads the value's bytes into the dataset.
  void AssignDataSet(plat::IStreamPersist& DataSet);
  void AssignToDataSet(plat::IStreamPersist& DataSet) const;
  void AssignTo(plat::TParam& Destination) const;
  void AssignTo(plat::TField& Destination) const;
  // Nothing for nil; else AssignFieldValue and the field's name.
  void AssignField(const plat::TField* Field);
  // A fixed-width string field gives ftFixedChar, a memo over 512 bytes
  // ftString.
  void AssignFieldValue(const plat::TField& Field, const plat::Variant& Value);

  // ---- Packed form ----------------------------------------------------------------
  size_t GetDataSize() const;
  // Writes GetDataSize() bytes.
  void GetData(uint8_t* Buffer) const;
  // Reads a value of the parameter's type from at most Size bytes; text and
  // BLOB kinds end at their zero byte or at Size.
  void SetData(const uint8_t* Buffer, size_t Size);
  void SetBlobData(const uint8_t* Buffer, size_t Size);

  // ---- Files and streams ------------------------------------------------------------
  void LoadFromFile(const std::string& FileName, plat::TFieldType BlobType);
  void LoadFromStream(plat::TStream& Stream, plat::TFieldType BlobType);
  void SaveToFile(const std::string& FileName) const;
  // AsString's bytes from position 0; the stream is cut after them.
  void SaveToStream(plat::TStream& Stream) const;

 private:
  friend class TNIMBRAParams;

  void SetTyped(plat::TFieldType Type, const plat::Variant& Value);
  bool OwnerDesigning() const;
  [[noreturn]] void RaiseUnknownType() const;
  [[noreturn]] void RaiseUnsupportedType() const;
  // Text kinds short enough to stay in the record: their cp1252 text.
  std::string EngineText() const;

  mutable TNIMBRAParam* FParamRef = nullptr;
  plat::Variant FData;
  bool FNull = true;
  std::string FName;
  plat::TFieldType FDataType = plat::ftUnknown;
  bool FBound = false;
};

class TNIMBRAParams : public plat::TOwnedCollection {
 public:
  explicit TNIMBRAParams(plat::TComponent* Owner = nullptr);

  int Count() const { return plat::TCollection::Count(); }
  // The reference of item Index.
  TNIMBRAParam& Items(int Index) const;
  // Item Index itself (its own name and type).
  TNIMBRAParam& Item(int Index) const;
  TNIMBRAParam& AddParam();
  TNIMBRAParam& CreateParam(plat::TFieldType FieldType, const std::string& Name);
  // The first parameter of that name, case ignored; nullptr when none.
  TNIMBRAParam* FindParam(const std::string& Name) const;
  // "Parameter '%s' nicht gefunden" on behalf of the owner when missing.
  TNIMBRAParam& ParamByName(const std::string& Name) const;
  // Each parameter of Source gives its value to the same-named one here.
  void AssignValues(const TNIMBRAParams& Source);
  void AssignValues(const plat::TParams& Source);
  // Replaces the list by copies of Source's parameters.
  void Assign(const TNIMBRAParams& Source);
  void AssignTo(plat::TParams& Destination) const;
  bool IsEqual(const TNIMBRAParams& Other) const;
  // "a;b" gives an array of the values, in order.
  plat::Variant ParamValues(const std::string& Names) const;
  void SetParamValues(const std::string& Names, const plat::Variant& Values);

  // The stored form (a query's "ParamData"): a collection whose items hold
  // "DataType" (ident), "Name", "Value" (when not null) and "Bound".
  void WriteData(plat::TWriter& Writer) const;
  void ReadData(plat::TReader& Reader);
  // The older raw form (a query's "Data", read only): a 32-bit count, then
  // per parameter its name (32-bit length, cp1252 bytes), the type byte,
  // unless the type is 0 the value (32-bit size and the packed bytes), a
  // null byte and a bound byte. Malformed bytes raise EReadError.
  void ReadBinaryData(plat::TStream& Stream);

 protected:
  void Update(plat::TCollectionItem* Item) override;
};

}  // namespace nimbra
