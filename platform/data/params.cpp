/*
 * Keeps named, typed values for statements, filled one at a time, from a field or from another
 * list. SetValue marks a parameter as bound and fills in a type still unknown; the typed setters
 * reach it through Set. Changes made here are reported through Changed(false). Lookups by name go
 * through FindParam, and ParamByName turns its miss into an error, which ParamValues and
 * SetParamValues rely on.
 */
#include "platform/data/params.h"

#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"
#include "platform/data/name_list.h"
#include "platform/rtl/text_compare.h"

namespace plat {
namespace {

// Signed and unsigned 32-bit tags share ftInteger. A tag without a case gives ftUnknown, which
// leaves the type open for the next value.
TFieldType TypeOfTag(VarType tag) {
  switch (tag) {
    case VarType::Int8:
    case VarType::UInt8:
    case VarType::Int16:
      return ftSmallint;
    case VarType::UInt16:
      return ftWord;
    case VarType::Int32:
    case VarType::UInt32:
      return ftInteger;
    case VarType::Int64:
    case VarType::UInt64:
      return ftLargeint;
    case VarType::Single:
    case VarType::Double:
      return ftFloat;
    case VarType::Currency:
      return ftCurrency;
    case VarType::Date:
      return ftDateTime;
    case VarType::Boolean:
      return ftBoolean;
    case VarType::String:
      return ftString;
    case VarType::Bytes:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

}  // namespace

TParam::TParam(TCollection* params) : TCollectionItem(params) {}

void TParam::SetName(const std::string& name) {
  name_ = name;
  Changed(false);
}

void TParam::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed(false);
}

// The type is inferred just while it is unknown: a parameter that took ftInteger from 5 stays
// ftInteger when a string follows.
void TParam::SetValue(const Variant& value) {
  if (data_type_ == ftUnknown) data_type_ = TypeOfTag(value.Type());
  value_ = value;
  bound_ = true;
  Changed(false);
}

void TParam::Set(TFieldType type, const Variant& value) {
  data_type_ = type;
  SetValue(value);
}

// bound_ is left as it was, so a caller that means Null as a value must set it separately.
void TParam::Clear() {
  value_ = Variant::Null();
  Changed(false);
}

std::string TParam::AsString() const {
  if (value_.Type() == VarType::Boolean) return value_.AsBoolean() ? db_texts::kTrue : db_texts::kFalse;
  return value_.AsString();
}

void TParam::AssignField(const TField& field) {
  data_type_ = field.DataType();
  // A field without a dataset is taken as Null before its value is asked for.
  if (!field.DataSet() || field.IsNull()) {
    value_ = Variant::Null();
    bound_ = true;
    Changed(false);
    return;
  }
  SetValue(field.Value());
}

void TParam::Assign(const TParam& source) {
  name_ = source.name_;
  data_type_ = source.data_type_;
  value_ = source.value_;
  bound_ = source.bound_;
  Changed(false);
}

TParams::TParams(TComponent* owner) : TOwnedCollection(owner, [](TCollection* c) { return new TParam(c); }) {}

TParam* TParams::CreateParam(TFieldType type, const std::string& name) {
  TParam* p = AddParam();
  p->SetName(name);
  p->SetDataType(type);
  return p;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareTextUtf8(Items(i)->Name(), name) == 0) return Items(i);
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseErrorFmt(db_texts::kParameterNotFound, {name}, Owner());
  return *p;
}

void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    TParam* src = source.Items(i);
    TParam* dst = FindParam(src->Name());
    if (!dst) continue;
    // The match ignores case while Assign copies the source's name, so this list's own spelling is
    // kept and put back.
    std::string name = dst->Name();
    dst->Assign(*src);
    dst->SetName(name);
  }
}

void TParams::Assign(const TParams& source) {
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < source.Count(); ++i) AddParam()->Assign(*source.Items(i));
  } catch (...) {
    // Balances BeginUpdate on the failure path too.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

Variant TParams::ParamValues(const std::string& names) const {
  std::vector<std::string> list = SplitNames(names);
  // A single name gives the bare value, not an array of one; an empty list gives an empty array.
  if (list.size() == 1) return ParamByName(list[0]).Value();
  std::vector<Variant> values;
  for (const std::string& n : list) values.push_back(ParamByName(n).Value());
  return Variant(std::move(values));
}

void TParams::SetParamValues(const std::string& names, const Variant& values) {
  std::vector<std::string> list = SplitNames(names);
  if (list.size() == 1) return ParamByName(list[0]).SetValue(values);
  const std::vector<Variant>& v = values.AsArray();
  // The shorter side decides: "a;b;c" with two values sets a and b and leaves c alone.
  for (size_t i = 0; i < list.size() && i < v.size(); ++i) ParamByName(list[i]).SetValue(v[i]);
}

}  // namespace plat
