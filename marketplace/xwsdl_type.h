// Simple schema values: TXWSDLType keeps the value as its W3C text with a
// null flag; the typed classes convert that text at every access, locale
// independently (w3c_text.h).
//
// The text setter SetValue trims characters of code 32 and below at both
// ends and clears the null flag (an empty text is a present, empty value).
// Every typed reader raises EXWSDLError "<class> is Null" on a null value.
// Clear makes the value null and keeps attribute values and Xmlns.
// TXWSDLEnum compares with its table exactly (case-sensitive, untrimmed)
// unless the class accepts any text; a refused text raises
// " Enum Value Undefined - <class> : <text>" and the old value stays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marketplace/xwsdl_class.h"
#include "platform/rtl/datetime.h"

namespace market {

class TXWSDLType : public TXWSDLClass {
 public:
  bool ValueIsXML() const { return FValueIsXML; }
  void SetValueIsXML(bool value) { FValueIsXML = value; }

  virtual void SetValue(std::string_view value);
  virtual std::string GetW3CStringValue() const;
  // The stored text itself, without a copy; raises "<class> is Null" on a
  // null value like GetW3CStringValue. (A binary value keeps its content
  // elsewhere: GetW3CStringValue is its text.)
  const std::string& StoredValue() const {
    CheckNotNull();
    return FW3CValue;
  }
  void CheckNotNull() const;

  void Clear() override;
  bool IsNull() const override { return FIsNull; }

 protected:
  explicit TXWSDLType(const ClassInfo* info) : TXWSDLClass(info) {}

  bool FValueIsXML = false;
  bool FIsNull = true;
  std::string FW3CValue;
};

class TXWSDLString : public TXWSDLType {
 public:
  std::string Value() const { return GetW3CStringValue(); }
  std::string GetValue() const { return GetW3CStringValue(); }

 protected:
  using TXWSDLType::TXWSDLType;
};

class TXWSDLAnyURI : public TXWSDLString {
 protected:
  using TXWSDLString::TXWSDLString;
};
class TXWSDLToken : public TXWSDLString {
 protected:
  using TXWSDLString::TXWSDLString;
};
class TXWSDLTime : public TXWSDLString {
 protected:
  using TXWSDLString::TXWSDLString;
};
class TXWSDLDate : public TXWSDLString {
 protected:
  using TXWSDLString::TXWSDLString;
};

class TXWSDLEnum : public TXWSDLString {
 public:
  using TXWSDLString::SetValue;
  void SetValue(std::string_view value) override;

 protected:
  using TXWSDLString::TXWSDLString;
};

class TXWSDLBoolean : public TXWSDLType {
 public:
  // "true" (any case) and "1" are true; everything else is false.
  bool Value() const;
  using TXWSDLType::SetValue;
  void SetValue(bool value) { TXWSDLType::SetValue(value ? "true" : "false"); }
  void SetValue(const char* text) { TXWSDLType::SetValue(std::string_view(text)); }

 protected:
  using TXWSDLType::TXWSDLType;
};

class TXWSDLInt : public TXWSDLType {
 public:
  int32_t Value() const;  // plat::EConvertError on text that is no integer
  using TXWSDLType::SetValue;
  void SetValue(int32_t value) { TXWSDLType::SetValue(std::to_string(value)); }

 protected:
  using TXWSDLType::TXWSDLType;
};
class TXWSDLInteger : public TXWSDLInt {
 protected:
  using TXWSDLInt::TXWSDLInt;
};
class TXWSDLPositiveInteger : public TXWSDLInt {
 protected:
  using TXWSDLInt::TXWSDLInt;
};

class TXWSDLLong : public TXWSDLType {
 public:
  int64_t Value() const;
  using TXWSDLType::SetValue;
  void SetValue(int64_t value) { TXWSDLType::SetValue(std::to_string(value)); }

 protected:
  using TXWSDLType::TXWSDLType;
};

class TXWSDLSingle : public TXWSDLType {
 public:
  float Value() const;
  using TXWSDLType::SetValue;
  // Widened to double before it is formatted: 0.1f is 0.100000001490116.
  void SetValue(float value);

 protected:
  using TXWSDLType::TXWSDLType;
};
class TXWSDLFloat : public TXWSDLSingle {
 protected:
  using TXWSDLSingle::TXWSDLSingle;
};

class TXWSDLDouble : public TXWSDLType {
 public:
  double Value() const;
  using TXWSDLType::SetValue;
  void SetValue(double value);

 protected:
  using TXWSDLType::TXWSDLType;
};
class TXWSDLDecimal : public TXWSDLDouble {
 protected:
  using TXWSDLDouble::TXWSDLDouble;
};

class TXWSDLDateTime : public TXWSDLType {
 public:
  plat::TDateTime AsGMTDateTime() const;
  void SetAsGMTDateTime(plat::TDateTime value);
  plat::TDateTime AsLocalDateTime() const;
  void SetAsLocalDateTime(plat::TDateTime value);

 protected:
  using TXWSDLType::TXWSDLType;
};

}  // namespace market
