// TParam/TParams: the framework's parameter list (named, typed values that
// reach statements and procedures).
//
// A parameter holds a tagged Variant and a data type. The typed setters set
// both (AsInteger := 5 makes an ftInteger parameter holding Int32 5);
// assigning a Value to a parameter of unknown type takes the type from the
// value's tag. Null is "no value"; Bound tells that a value was assigned.
#pragma once

#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/collection.h"
#include "platform/rtl/variant.h"

namespace plat {

class TField;

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* params);

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  const Variant& Value() const { return value_; }
  void SetValue(const Variant& value);
  bool Bound() const { return bound_; }
  void SetBound(bool v) { bound_ = v; }
  bool IsNull() const { return value_.IsNullOrEmpty(); }
  // Null value, type kept.
  void Clear();
  std::string DisplayName() const override { return name_.empty() ? TCollectionItem::DisplayName() : name_; }

  std::string AsString() const;
  void SetAsString(const std::string& v) { Set(ftString, Variant(v)); }
  void SetAsMemo(const std::string& v) { Set(ftMemo, Variant(v)); }
  void SetAsBlob(const std::string& v) { Set(ftBlob, Variant::FromBytes(v)); }
  int32_t AsInteger() const { return value_.AsInt32(); }
  void SetAsInteger(int32_t v) { Set(ftInteger, Variant(v)); }
  void SetAsSmallInt(int16_t v) { Set(ftSmallint, Variant(v)); }
  void SetAsWord(uint16_t v) { Set(ftWord, Variant(v)); }
  int64_t AsLargeInt() const { return value_.AsInt64(); }
  void SetAsLargeInt(int64_t v) { Set(ftLargeint, Variant(v)); }
  double AsFloat() const { return value_.AsDouble(); }
  void SetAsFloat(double v) { Set(ftFloat, Variant(v)); }
  double AsCurrency() const { return value_.AsDouble(); }
  void SetAsCurrency(double v) { Set(ftCurrency, Variant(v)); }
  bool AsBoolean() const { return value_.AsBoolean(); }
  void SetAsBoolean(bool v) { Set(ftBoolean, Variant(v)); }
  double AsDateTime() const { return value_.AsDate(); }
  void SetAsDateTime(double v) { Set(ftDateTime, Variant::FromDate(v)); }
  void SetAsDate(double v) { Set(ftDate, Variant::FromDate(v)); }
  void SetAsTime(double v) { Set(ftTime, Variant::FromDate(v)); }

  // Type and value (or Null) of a field.
  void AssignField(const TField& field);
  // Name, type, value and Bound of another parameter.
  void Assign(const TParam& source);

 private:
  void Set(TFieldType type, const Variant& value);

  std::string name_;
  TFieldType data_type_ = ftUnknown;
  Variant value_;
  bool bound_ = false;
};

class TParams : public TOwnedCollection {
 public:
  explicit TParams(TComponent* owner = nullptr);

  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* AddParam() { return static_cast<TParam*>(TCollection::Add()); }
  TParam* CreateParam(TFieldType type, const std::string& name);
  // Case-insensitive (UTF-8); nullptr when missing.
  TParam* FindParam(const std::string& name) const;
  // As FindParam; a missing name raises "Parameter '%s' nicht gefunden" on
  // behalf of the owner.
  TParam& ParamByName(const std::string& name) const;
  // Gives each parameter of this list that source also holds (by name) the
  // source's type, value and Bound.
  void AssignValues(const TParams& source);
  // Replaces the list by copies of source's parameters.
  void Assign(const TParams& source);
  // One value, or an array for "a;b".
  Variant ParamValues(const std::string& names) const;
  void SetParamValues(const std::string& names, const Variant& values);
};

}  // namespace plat
