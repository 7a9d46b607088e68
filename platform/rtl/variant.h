// A tagged value of the run-time library.
//
// The tag survives copies: callers infer parameter types and convert results
// by it. Empty (never assigned) and Null (no value) are different tags.
// Conversions between tags raise EConvertError for values that do not fit or
// text that is no number; they never wrap or truncate silently. Numbers
// convert to and from text with the process format settings' decimal
// separator. Strings are UTF-8; Bytes hold raw bytes; Date holds a
// TDateTime (days since 1899-12-30, the fraction the time of day) and reads
// as ISO text ("2024-01-31 12:00:00", the date alone at midnight).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/currency.h"

namespace plat {

enum class VarType : uint8_t {
  Empty,
  Null,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Single,
  Double,
  Currency,
  Date,
  Boolean,
  String,
  Bytes,
  Array,
};

class Variant {
 public:
  Variant() = default;
  Variant(int8_t v) : type_(VarType::Int8), i_(v) {}
  Variant(uint8_t v) : type_(VarType::UInt8), i_(v) {}
  Variant(int16_t v) : type_(VarType::Int16), i_(v) {}
  Variant(uint16_t v) : type_(VarType::UInt16), i_(v) {}
  Variant(int32_t v) : type_(VarType::Int32), i_(v) {}
  Variant(uint32_t v) : type_(VarType::UInt32), i_(v) {}
  Variant(int64_t v) : type_(VarType::Int64), i_(v) {}
  Variant(uint64_t v) : type_(VarType::UInt64), u_(v) {}
  Variant(float v) : type_(VarType::Single), d_(v) {}
  Variant(double v) : type_(VarType::Double), d_(v) {}
  Variant(bool v) : type_(VarType::Boolean), i_(v ? 1 : 0) {}
  Variant(Currency v) : type_(VarType::Currency), i_(v.Raw()) {}
  Variant(std::string v) : type_(VarType::String), s_(std::move(v)) {}
  Variant(const char* v) : type_(VarType::String), s_(v) {}
  Variant(std::vector<Variant> items) : type_(VarType::Array), a_(std::move(items)) {}

  static Variant Null();
  // Days since 1899-12-30, the time of day as the fraction.
  static Variant FromDate(double date_time);
  static Variant FromBytes(std::string bytes);

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsNull() const { return type_ == VarType::Null; }
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return type_ == VarType::Array; }
  bool IsNumeric() const;

  // Empty converts to 0, false and ""; Null raises for every target but
  // AsString (""); text is parsed with '.' or ',' as decimal separator.
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  int32_t AsInt32() const;
  double AsDouble() const;
  bool AsBoolean() const;
  Currency AsCurrency() const;
  double AsDate() const;
  std::string AsString() const;
  std::string AsBytes() const;
  const std::vector<Variant>& AsArray() const;
  // The value under another tag, by the conversions above (an integer tag
  // also checks its own range); Empty and Null stay what they are. Raises
  // EConvertError where those would.
  Variant AsType(VarType target) const;

  // Same tag and value (Empty == Empty, Null == Null).
  bool operator==(const Variant& other) const;

  // The tag's name, for messages ("Null", "Int32", ...).
  static const char* TypeName(VarType type);

 private:
  [[noreturn]] void CannotConvert(VarType target) const;

  VarType type_ = VarType::Empty;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Variant> a_;
};

}  // namespace plat
