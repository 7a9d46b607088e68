/*
 * Converts a value held under a type tag to other types. The tag decides which member holds the
 * value: integers up to 64 bits signed, Boolean and scaled Currency use i_, UInt64 u_,
 * floating-point numbers and dates d_, String and Bytes s_, and arrays a_. AsType picks the
 * conversion for a target tag, and many conversions go through AsInt64 or AsDouble, so their rules
 * for Empty, Null and range carry over. A conversion that is refused here raises EConvertError
 * through CannotConvert.
 */
#include "platform/rtl/variant.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/number_text.h"
#include "platform/rtl/text_compare.h"

namespace plat {
namespace {

// Both powers are exact as doubles, while the largest int64 and uint64 are not and would round up
// to them. Range checks therefore use "less than" these values.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Read on each call, so a conversion follows the settings in force at that moment.
char DecimalSeparator() { return FormatSettings()->DecimalSeparator; }

// Rounds half to even and checks the range of an int64 before converting.
bool DoubleToInt64(double d, int64_t& out) {
  double r = std::nearbyint(d);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. In the
  // default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  if (!(r >= -kTwoPow63 && r < kTwoPow63)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// ISO form of a date-time: the date alone at midnight.
std::string DateText(double dt) {
  DateTimeParts p = DecodeDateTime(dt);
  char buf[48];
  // Milliseconds count for this choice but are not printed: half a second after midnight gives the
  // long form with 00:00:00.
  if (p.Time.Hour == 0 && p.Time.Minute == 0 && p.Time.Second == 0 && p.Time.MilliSecond == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Date.Year, p.Date.Month, p.Date.Day);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Date.Year, p.Date.Month, p.Date.Day,
                  p.Time.Hour, p.Time.Minute, p.Time.Second);
  return buf;
}

// True for the tags whose plain value is in i_, including the small unsigned types and Boolean.
// Currency also uses i_ but is scaled by 10000, so it must not be treated as one of these.
bool IsSignedTag(VarType t) {
  return t == VarType::Int8 || t == VarType::UInt8 || t == VarType::Int16 || t == VarType::UInt16 ||
         t == VarType::Int32 || t == VarType::UInt32 || t == VarType::Int64 || t == VarType::Boolean;
}

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

Variant Variant::FromDate(double date_time) {
  Variant v;
  v.type_ = VarType::Date;
  v.d_ = date_time;
  return v;
}

// String and Bytes share s_, so only the tag tells them apart.
Variant Variant::FromBytes(std::string bytes) {
  Variant v;
  v.type_ = VarType::Bytes;
  v.s_ = std::move(bytes);
  return v;
}

// Boolean counts as numeric by way of IsSignedTag; Date does not.
bool Variant::IsNumeric() const {
  return IsSignedTag(type_) || type_ == VarType::UInt64 || type_ == VarType::Single ||
         type_ == VarType::Double || type_ == VarType::Currency;
}

const char* Variant::TypeName(VarType type) {
  // Indexed by the numeric value of the tag, so the names must stay in the order of the VarType
  // enumerators.
  static const char* const kNames[] = {"Empty",  "Null",   "Int8",   "UInt8",    "Int16",  "UInt16",
                                       "Int32",  "UInt32", "Int64",  "UInt64",   "Single", "Double",
                                       "Currency", "Date", "Boolean", "String",  "Bytes",  "Array"};
  return kNames[static_cast<int>(type)];
}

// Never returns. Callers rely on this and have no return statement after the call.
void Variant::CannotConvert(VarType target) const {
  throw EConvertError(std::string("Variante des Typs (") + TypeName(type_) +
                      ") konnte nicht in Typ (" + TypeName(target) + ") konvertiert werden");
}

// Empty converts to 0, but Null, Bytes and Array reach the default and raise.
int64_t Variant::AsInt64() const {
  int64_t out = 0;
  if (IsSignedTag(type_)) return i_;
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::UInt64:
      if (u_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) CannotConvert(VarType::Int64);
      return static_cast<int64_t>(u_);
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      if (!DoubleToInt64(d_, out)) CannotConvert(VarType::Int64);
      return out;
    case VarType::Currency: {
      // Round half to even on the scaled value.
      int64_t q = i_ / 10000, r = i_ % 10000;
      // Division truncates toward zero, so the remainder has the sign of the value. Raw 25000
      // (2.5) gives q = 2, which is even and stays; 35000 gives 3 and goes up to 4; -35000 gives
      // -3 and goes down to -4.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case VarType::String:
      return TextToInt64(s_);
    default:
      CannotConvert(VarType::Int64);
  }
}

uint64_t Variant::AsUInt64() const {
  if (type_ == VarType::UInt64) return u_;
  // Handled here because AsInt64 would refuse values from 2^63 up to 2^64. Currency and text do go
  // through AsInt64 and so end at the int64 maximum.
  if (type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Date) {
    double r = std::nearbyint(d_);
    if (!(r >= 0 && r < kTwoPow64)) CannotConvert(VarType::UInt64);
    return static_cast<uint64_t>(r);
  }
  int64_t v = AsInt64();
  if (v < 0) CannotConvert(VarType::UInt64);
  return static_cast<uint64_t>(v);
}

int32_t Variant::AsInt32() const {
  int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CannotConvert(VarType::Int32);
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  if (IsSignedTag(type_)) return static_cast<double>(i_);
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::UInt64:
      // Above 2^53 a double cannot hold every integer, so the result may be rounded.
      return static_cast<double>(u_);
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return d_;
    case VarType::Currency:
      return static_cast<double>(i_) / 10000.0;
    case VarType::String: {
      // The text is read as long double: a value beyond double's range
      // would otherwise come back as a silent infinity.
      const Extended value = TextToFloat(s_, DecimalSeparator());
      if (!std::isfinite(static_cast<double>(value))) CannotConvert(VarType::Double);
      return static_cast<double>(value);
    }
    default:
      CannotConvert(VarType::Double);
  }
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case VarType::Empty:
      return false;
    case VarType::String: {
      // Words are tried before numbers, in any case. After them "2" is true, "0" is false, and
      // text that is neither raises.
      for (const char* t : {"true", "wahr"})
        if (CompareTextUtf8(s_, t) == 0) return true;
      for (const char* f : {"false", "falsch"})
        if (CompareTextUtf8(s_, f) == 0) return false;
      int64_t n;
      if (TryTextToInt64(s_, n)) return n != 0;
      throw EConvertError("'" + s_ + "' ist kein gültiger boolescher Wert");
    }
    case VarType::Null:
    case VarType::Bytes:
    case VarType::Array:
      CannotConvert(VarType::Boolean);
    default:
      // Tests the unrounded value, so 0.5 is true although AsInt64 turns it into 0.
      return AsDouble() != 0;
  }
}

Currency Variant::AsCurrency() const {
  if (type_ == VarType::Currency) return Currency::FromRaw(i_);
  if (type_ == VarType::String) return TextToCurr(s_, DecimalSeparator());
  if (IsSignedTag(type_) || type_ == VarType::UInt64) {
    int64_t v = AsInt64();
    // The limits are divided instead of multiplying v, as the product itself could overflow.
    if (v > std::numeric_limits<int64_t>::max() / Currency::kScale ||
        v < std::numeric_limits<int64_t>::min() / Currency::kScale)
      CannotConvert(VarType::Currency);
    return Currency::FromInt64(v);
  }
  Currency c;
  // Null, Bytes and Array already raise inside AsDouble, so their message names Double as the
  // target.
  if (!Currency::TryFromDouble(AsDouble(), c)) CannotConvert(VarType::Currency);
  return c;
}

double Variant::AsDate() const {
  // Without this check AsDouble would read the text as a plain number and pass it off as a date.
  if (type_ == VarType::String) CannotConvert(VarType::Date);
  return AsDouble();
}

std::string Variant::AsString() const {
  // Boolean is left out so that it gives a word below and not 1 or 0.
  if (IsSignedTag(type_) && type_ != VarType::Boolean) return std::to_string(i_);
  switch (type_) {
    case VarType::Empty:
    // Null gives an empty string here, whereas the numeric conversions raise.
    case VarType::Null:
      return {};
    case VarType::Boolean:
      return i_ ? "True" : "False";
    case VarType::UInt64:
      return std::to_string(u_);
    case VarType::Single:
    case VarType::Double:
      return FloatToText(d_, DecimalSeparator());
    case VarType::Currency:
      return CurrToText(Currency::FromRaw(i_), DecimalSeparator());
    case VarType::Date:
      return DateText(d_);
    case VarType::String:
    case VarType::Bytes:
      return s_;
    default:
      CannotConvert(VarType::String);
  }
}

std::string Variant::AsBytes() const {
  if (type_ == VarType::Bytes || type_ == VarType::String) return s_;
  if (type_ == VarType::Empty) return {};
  CannotConvert(VarType::Bytes);
}

const std::vector<Variant>& Variant::AsArray() const {
  // The reference returned below points into this variant and is valid only as long as it lives
  // and keeps its array.
  if (type_ != VarType::Array) CannotConvert(VarType::Array);
  return a_;
}

namespace {

// The integer under the tag of T, or nothing when it does not fit.
template <typename T>
std::optional<Variant> Narrowed(int64_t value) {
  // Right for types whose whole range fits int64_t; with uint64_t the comparison would turn a
  // negative value into a large unsigned one. For uint8_t, 300 yields nothing.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
  return Variant(static_cast<T>(value));
}

}  // namespace

Variant Variant::AsType(VarType target) const {
  // Null and Empty come back unchanged for every target, so the result need not carry the
  // requested tag: Empty to Int32 stays Empty, although AsInt32 gives 0.
  if (IsNullOrEmpty() || target == type_) return *this;
  std::optional<Variant> integer;
  switch (target) {
    case VarType::Empty: return Variant();
    case VarType::Null: return Null();
    case VarType::Int8: integer = Narrowed<int8_t>(AsInt64()); break;
    case VarType::UInt8: integer = Narrowed<uint8_t>(AsInt64()); break;
    case VarType::Int16: integer = Narrowed<int16_t>(AsInt64()); break;
    case VarType::UInt16: integer = Narrowed<uint16_t>(AsInt64()); break;
    case VarType::Int32: return Variant(AsInt32());
    case VarType::UInt32: integer = Narrowed<uint32_t>(AsInt64()); break;
    case VarType::Int64: return Variant(AsInt64());
    case VarType::UInt64: return Variant(AsUInt64());
    case VarType::Single: {
      const double d = AsDouble();
      // Infinity and NaN pass, since float has them too; a finite value such as 1e39 would not fit
      // and raises.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) CannotConvert(target);
      return Variant(static_cast<float>(d));
    }
    case VarType::Double: return Variant(AsDouble());
    case VarType::Currency: return Variant(AsCurrency());
    case VarType::Date: return FromDate(AsDate());
    case VarType::Boolean: return Variant(AsBoolean());
    case VarType::String: return Variant(AsString());
    case VarType::Bytes: return FromBytes(AsBytes());
    case VarType::Array: break;
  }
  // Reached with nothing when an integer did not fit or the target is Array.
  if (!integer) CannotConvert(target);
  return *integer;
}

bool Variant::operator==(const Variant& other) const {
  // No conversion takes place: an Int32 1 and an Int64 1 are different.
  if (type_ != other.type_) return false;
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return true;
    case VarType::UInt64:
      return u_ == other.u_;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      // NaN is unequal even to itself, so a variant holding it does not equal its own copy.
      return d_ == other.d_;
    case VarType::String:
    case VarType::Bytes:
      return s_ == other.s_;
    case VarType::Array:
      return a_ == other.a_;
    default:
      // Covers the integers in i_, Boolean and Currency, whose raw values share one scale.
      return i_ == other.i_;
  }
}

}  // namespace plat
