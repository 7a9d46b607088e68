/*
 * Converts values between the engine's data types, with a different answer to misfits on each
 * route. ConvertFieldData rewrites a buffer in place through one helper per source type and
 * returns false or raises; ConvertConstantValue goes from one buffer to another and clips;
 * AssignConvertedValue moves a value between nodes by way of ConvertFieldData and makes the target
 * NULL when that returns false. The readers and writers at the end serve nodes directly. Values
 * pass through a few common forms: 64-bit integers, Currency, and milliseconds since day 0.
 */
#include "engine/expr/value_convert.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/node_value.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/plan_words.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/number_text.h"

namespace nimbra {

namespace {

constexpr int64_t kMSecsPerDay = plat::kMSecsPerDay;
// Currency's raw value counts ten-thousandths, so 1.5 is Raw 15000. Every BCD conversion here
// passes through it, which limits BCD values to four decimals.
constexpr int64_t kCurrencyScale = 10000;

// Copying the bytes lets P have any alignment, which a cast to T* would not allow.
template <class T>
T Load(const uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof(T));
  return V;
}
template <class T>
void Store(uint8_t* P, T V) {
  std::memcpy(P, &V, sizeof(T));
}

// An integer value that does not fit its integer destination.
struct OutOfRange {
  // A type of its own lets ConvertFieldData tell a number that is too large, which it raises to
  // the caller, from unreadable input, for which it returns false.
  std::string Message;
};

// The limits of an integer type.
void IntegerRange(uint8_t Type, int64_t& Low, int64_t& High) {
  switch (Type) {
    case kTypeSmallInt: Low = INT16_MIN; High = INT16_MAX; break;
    case kTypeWord: Low = 0; High = UINT16_MAX; break;
    case kTypeInteger: Low = INT32_MIN; High = INT32_MAX; break;
    default: Low = INT64_MIN; High = INT64_MAX; break;
  }
}

// ValueText is the source as the message should show it, since Value may already be truncated: a
// BCD of 70000.5 with one decimal arrives as 70000 but is reported as 70000.5. The check comes
// before the store, so P still holds the source when this throws.
void StoreInteger(uint8_t* P, uint8_t Type, int64_t Value, std::string_view ValueText) {
  int64_t Low, High;
  IntegerRange(Type, Low, High);
  if (Value < Low || Value > High) {
    throw OutOfRange{"Value " + std::string(ValueText) + " is out of range for " +
                     FieldTypeToSQLStr(Type, 0, 0, 0)};
  }
  switch (Type) {
    case kTypeSmallInt: Store<int16_t>(P, static_cast<int16_t>(Value)); break;
    case kTypeWord: Store<uint16_t>(P, static_cast<uint16_t>(Value)); break;
    case kTypeInteger: Store<int32_t>(P, static_cast<int32_t>(Value)); break;
    default: Store<int64_t>(P, Value); break;
  }
}

void StoreIntegerValue(uint8_t* P, uint8_t Type, int64_t Value) {
  StoreInteger(P, Type, Value, Int64ToText(Value));
}

// P must have room for the text and its terminator; no destination size is checked here.
void StoreText(uint8_t* P, std::string_view Text) {
  std::memcpy(P, Text.data(), Text.size());
  P[Text.size()] = 0;
}

Currency ReadBcd(const uint8_t* P) {
  return BCDValueToCurr(plat::BcdFromBytes(std::span<const uint8_t>(P, plat::kBcdSize)));
}

void StoreBcd(uint8_t* P, Currency Value, uint8_t Decimals) {
  TBcd Bcd;
  CurrToBCDValue(Decimals, Bcd, Value);
  const auto Bytes = plat::BcdToBytes(Bcd);
  std::memcpy(P, Bytes.data(), Bytes.size());
}

// Whether a long double lies in the 64-bit integer range after truncation.
bool FitsInt64(long double Truncated) {
  // The upper limit is exclusive because 2^63 is one more than INT64_MAX, while -2^63 itself fits.
  // NaN and the infinities are refused, since casting them to an integer is undefined.
  return std::isfinite(Truncated) && Truncated >= -9223372036854775808.0L &&
         Truncated < 9223372036854775808.0L;
}

// BCD text: "." always; a text without "." may use one ",".
Currency TextToBcdCurrency(std::string_view Text) {
  if (Text.find('.') == std::string_view::npos && Text.find(',') != std::string_view::npos) {
    return plat::TextToCurr(Text, ',');
  }
  return AnsiStrToCurr(Text);
}

// Fixed-point text with Decimals decimals, ".", no thousands separator.
std::string CurrencyText(Currency Value, uint8_t Decimals) {
  // With 2 decimals, 0.05 is Raw 500; the fraction "500" is padded to "0500" and cut to "05",
  // giving "0.05". More than four decimals are filled with zeros, so 1.5 with 6 gives "1.500000".
  // The sign is read after rounding, so a value that rounds to zero shows no minus.
  const uint8_t Shown = std::min<uint8_t>(Decimals, 4);
  const int64_t Raw = RoundCurrency(Value, Shown).Raw();
  const bool Negative = Raw < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit
  // int64_t.
  const uint64_t Abs = Negative ? 0 - static_cast<uint64_t>(Raw) : static_cast<uint64_t>(Raw);
  std::string Text = Negative ? "-" : "";
  Text += std::to_string(Abs / kCurrencyScale);
  if (Decimals > 0) {
    std::string Fraction = std::to_string(Abs % kCurrencyScale);
    Fraction.insert(0, 4 - Fraction.size(), '0');
    Fraction.resize(Shown);
    Fraction.append(Decimals - Shown, '0');
    Text += "." + Fraction;
  }
  return Text;
}

TDateTime DayToDateTime(int64_t Day) { return static_cast<TDateTime>(Day - plat::kDateDelta); }

// Milliseconds since day 0 as a TDateTime (negative values keep the day
// in the integer part and the time in the fraction's magnitude).
TDateTime MSecsToDateTime(int64_t MSecs) {
  // Division truncates toward zero, so a negative remainder borrows a day: -1 ms becomes day -1
  // with 86399999 ms. Before the TDateTime base the fraction is subtracted, so 06:00 on day -2 is
  // -2.25 and not -1.75.
  int64_t Day = MSecs / kMSecsPerDay;
  int64_t Time = MSecs % kMSecsPerDay;
  if (Time < 0) {
    Time += kMSecsPerDay;
    --Day;
  }
  const double Fraction = static_cast<double>(Time) / static_cast<double>(kMSecsPerDay);
  const double Base = static_cast<double>(Day - plat::kDateDelta);
  return Base >= 0 ? Base + Fraction : Base - Fraction;
}

int64_t DateTimeToMSecs(TDateTime Value) {
  return static_cast<int64_t>(plat::TimeStampToMSecs(plat::DateTimeToTimeStamp(Value)));
}

int64_t RoundedMSecs(double MSecs) {
  // The range is tested before the cast, so a NaN, an infinity or a huge value raises instead of
  // giving an undefined integer.
  const long double Rounded = std::nearbyint(static_cast<long double>(MSecs));
  if (!FitsInt64(Rounded)) throw plat::EConvertError("Invalid timestamp value");
  return static_cast<int64_t>(Rounded);
}

int64_t FloorDiv(int64_t A, int64_t B) {
  // Rounds toward negative infinity, so the time left within a day is never negative: -1 ms falls
  // on day -1, where plain division would give day 0. B must not be zero.
  int64_t Q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --Q;
  return Q;
}

bool ConvertFromString(uint8_t DestType, uint8_t DestDecimals, uint8_t* P) {
  // P is both source and destination, so the text is copied out before anything is stored. The
  // copy ends at the first zero byte, which the source must therefore contain.
  const std::string Text(reinterpret_cast<const char*>(P));
  switch (DestType) {
    case kTypeDate:
      Store<int32_t>(P, static_cast<int32_t>(DateTimeToMSecs(AnsiStrToDate(Text)) / kMSecsPerDay));
      return true;
    case kTypeTime:
      // The parsed time counts from day 0, so the days up to the TDateTime base are taken off,
      // leaving milliseconds since midnight: 06:00 gives 21600000.
      Store<int32_t>(P, static_cast<int32_t>(DateTimeToMSecs(AnsiStrToTime(Text)) -
                                             int64_t{plat::kDateDelta} * kMSecsPerDay));
      return true;
    case kTypeTimeStamp:
      Store<double>(P, static_cast<double>(DateTimeToMSecs(AnsiStrToDateTime(Text))));
      return true;
    case kTypeBoolean:
      Store<uint16_t>(P, AnsiStrToBoolean(Text) ? 1 : 0);
      return true;
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeInteger:
    case kTypeLargeInt:
      StoreInteger(P, DestType, TextToInt64(Text), Text);
      return true;
    case kTypeFloat:
      Store<double>(P, static_cast<double>(AnsiStrToFloat(Text)));
      return true;
    case kTypeBCD:
      StoreBcd(P, TextToBcdCurrency(Text), DestDecimals);
      return true;
    default:
      return false;
  }
}

// The value of a date/time source as milliseconds since day 0.
bool ConvertFromDateTime(uint8_t SrcType, uint8_t DestType, uint8_t* P) {
  if (SrcType == kTypeDate) {
    const int32_t Day = Load<int32_t>(P);
    switch (DestType) {
      case kTypeString: StoreText(P, DateToAnsiStr(DayToDateTime(Day))); return true;
      case kTypeTimeStamp: Store<double>(P, static_cast<double>(Day) * kMSecsPerDay); return true;
      default: return false;
    }
  }
  if (SrcType == kTypeTime) {
    const int32_t MSecs = Load<int32_t>(P);
    switch (DestType) {
      case kTypeString:
        StoreText(P, TimeToAnsiStr(true, static_cast<double>(MSecs) / kMSecsPerDay));
        return true;
      case kTypeTimeStamp: {
        // A time has no date of its own, so it gets today's; the same input gives a different
        // timestamp on another day.
        const int64_t Today = plat::DateTimeToTimeStamp(plat::Now()).Date;
        Store<double>(P, static_cast<double>(Today * kMSecsPerDay + MSecs));
        return true;
      }
      default: return false;
    }
  }
  const int64_t MSecs = RoundedMSecs(Load<double>(P));
  // FloorDiv keeps day and time consistent before day 0: the day is rounded down, and the time
  // stored below is the non-negative rest.
  const int64_t Day = FloorDiv(MSecs, kMSecsPerDay);
  switch (DestType) {
    case kTypeString: StoreText(P, DateTimeToAnsiStr(true, MSecsToDateTime(MSecs))); return true;
    case kTypeDate:
      if (Day < INT32_MIN || Day > INT32_MAX) return false;
      Store<int32_t>(P, static_cast<int32_t>(Day));
      return true;
    case kTypeTime: Store<int32_t>(P, static_cast<int32_t>(MSecs - Day * kMSecsPerDay)); return true;
    default: return false;
  }
}

bool ConvertFromBoolean(uint8_t DestType, uint8_t DestDecimals, uint8_t* P) {
  const bool Value = Load<uint16_t>(P) != 0;
  if (DestType == kTypeString) {
    StoreText(P, BooleanToAnsiStr(Value));
  } else if (IsIntegerType(DestType)) {
    StoreIntegerValue(P, DestType, Value ? 1 : 0);
  } else if (DestType == kTypeFloat) {
    Store<double>(P, Value ? 1.0 : 0.0);
  } else if (DestType == kTypeBCD) {
    StoreBcd(P, Currency::FromInt64(Value ? 1 : 0), DestDecimals);
  } else {
    return false;
  }
  return true;
}

bool ConvertFromInteger(uint8_t SrcType, uint8_t DestType, uint8_t DestDecimals, uint8_t* P) {
  const int64_t Value = GetInt64Value(SrcType, P);
  if (DestType == kTypeString) {
    StoreText(P, Int64ToText(Value));
  } else if (DestType == kTypeBoolean) {
    // True from a number is stored as 0xFFFF, but as 1 from text and in ConvertConstantValue, so
    // readers must test for nonzero rather than for one value, as ConvertFromBoolean does.
    Store<uint16_t>(P, Value != 0 ? 0xFFFF : 0);
  } else if (IsIntegerType(DestType)) {
    StoreIntegerValue(P, DestType, Value);
  } else if (DestType == kTypeFloat) {
    Store<double>(P, static_cast<double>(Value));
  } else if (DestType == kTypeBCD) {
    int64_t Raw;
    // Scaling by 10000 overflows beyond 922337203685477 in magnitude. That returns false, whereas
    // a value too large for an integer destination raises.
    if (__builtin_mul_overflow(Value, kCurrencyScale, &Raw)) return false;
    StoreBcd(P, Currency::FromRaw(Raw), DestDecimals);
  } else {
    return false;
  }
  return true;
}

bool ConvertFromFloat(uint8_t DestType, uint8_t DestDecimals, uint8_t* P) {
  const double Value = Load<double>(P);
  if (DestType == kTypeString) {
    StoreText(P, FloatToAnsiStr(Value));
  } else if (DestType == kTypeBoolean) {
    Store<uint16_t>(P, Value != 0.0 ? 0xFFFF : 0);
  } else if (IsIntegerType(DestType)) {
    // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2. A value outside 64
    // bits returns false here; one that fits 64 bits but not DestType raises through StoreInteger.
    const long double Truncated = std::trunc(static_cast<long double>(Value));
    if (!FitsInt64(Truncated)) return false;
    StoreInteger(P, DestType, static_cast<int64_t>(Truncated), FloatToAnsiStr(Value));
  } else if (DestType == kTypeBCD) {
    const long double Raw = std::nearbyint(static_cast<long double>(Value) * kCurrencyScale);
    if (!FitsInt64(Raw)) return false;
    StoreBcd(P, Currency::FromRaw(static_cast<int64_t>(Raw)), DestDecimals);
  } else {
    return false;
  }
  return true;
}

bool ConvertFromBcd(uint8_t SrcDecimals, uint8_t DestType, uint8_t* P) {
  const Currency Value = ReadBcd(P);
  if (DestType == kTypeString) {
    StoreText(P, CurrencyText(Value, SrcDecimals));
  } else if (DestType == kTypeBoolean) {
    Store<uint16_t>(P, Value.Raw() != 0 ? 0xFFFF : 0);
  } else if (IsIntegerType(DestType)) {
    // Integer division also truncates toward zero: -1.5 is Raw -15000 and gives -1.
    StoreInteger(P, DestType, Value.Raw() / kCurrencyScale, CurrencyText(Value, SrcDecimals));
  } else if (DestType == kTypeFloat) {
    Store<double>(P, static_cast<double>(Value.Raw()) / kCurrencyScale);
  } else {
    return false;
  }
  return true;
}

bool IsConvertibleSource(uint8_t Type) {
  // The range test relies on the numeric order of the type codes, so a code placed between these
  // two counts as convertible.
  return Type == kTypeString || Type == kTypeDate || (Type >= kTypeBoolean && Type <= kTypeWord) ||
         Type == kTypeVarBytes || Type == kTypeLargeInt;
}

bool ConvertValue(uint8_t SrcType, uint8_t SrcDecimals, uint8_t DestType, uint8_t DestDecimals,
                  uint8_t* P) {
  // The value's bytes are a Bytes value as they stand (first DestSize kept).
  if (DestType == kTypeBytes || DestType == kTypeVarBytes) return true;
  switch (SrcType) {
    case kTypeString: return ConvertFromString(DestType, DestDecimals, P);
    case kTypeDate:
    case kTypeTime:
    case kTypeTimeStamp: return ConvertFromDateTime(SrcType, DestType, P);
    case kTypeBoolean: return ConvertFromBoolean(DestType, DestDecimals, P);
    case kTypeFloat: return ConvertFromFloat(DestType, DestDecimals, P);
    case kTypeBCD: return ConvertFromBcd(SrcDecimals, DestType, P);
    default: return ConvertFromInteger(SrcType, DestType, DestDecimals, P);
  }
}

}  // namespace

bool ConvertFieldData(uint8_t SrcType, int32_t SrcSize, uint8_t SrcDecimals, uint8_t DestType,
                      int32_t DestSize, uint8_t DestDecimals, void* Buffer) {
  uint8_t* P = static_cast<uint8_t*>(Buffer);
  if (SrcType == DestType) {
    // Equal types need no conversion, only a cut when the string is longer than its destination:
    // with DestSize 5 the fifth byte becomes the terminator. A BCD keeps its source decimals,
    // whatever DestDecimals says.
    if (SrcType == kTypeString && DestSize > 0 && DestSize < SrcSize) P[DestSize - 1] = 0;
    return true;
  }
  // Other sources report success with the buffer untouched, so true does not prove that a
  // conversion took place.
  if (!IsConvertibleSource(SrcType)) return true;
  if (SrcType == kTypeBytes || SrcType == kTypeVarBytes) {
    if (DestType == kTypeBlob) {
      if (DestSize > 0) std::memset(P, 0, static_cast<size_t>(DestSize));
      return false;
    }
    if (DestSize > 0 && DestSize < SrcSize) P[DestSize - 1] = 0;
    return true;
  }
  // Bad date text reads as 1899-12-30 (day 0 of TDateTime), as peers expect.
  const auto Fail = [&] {
    // A failure still leaves defined content: an empty string, or DestSize zero bytes. The base
    // date must be stored after this clearing, or it would be wiped out.
    if (DestType == kTypeString) {
      P[0] = 0;
    } else if (DestSize > 0) {
      std::memset(P, 0, static_cast<size_t>(DestSize));
    }
    if (SrcType == kTypeString && DestType == kTypeDate) Store<int32_t>(P, plat::kDateDelta);
    if (SrcType == kTypeString && DestType == kTypeTimeStamp) {
      Store<double>(P, static_cast<double>(int64_t{plat::kDateDelta} * kMSecsPerDay));
    }
    return false;
  };
  try {
    if (!ConvertValue(SrcType, SrcDecimals, DestType, DestDecimals, P)) return Fail();
    return true;
  } catch (const OutOfRange& E) {
    // The buffer is cleared before the error leaves, so a caller that catches it finds no
    // half-converted value. An exception thrown from a handler is not caught by the next handler
    // of the same try, so this one reaches the caller.
    Fail();
    throw plat::EConvertError(E.Message);
  } catch (const plat::Exception&) {
    return Fail();
  }
}

// ---- ConvertConstantValue ----------------------------------------------------

namespace {

// Sets Overflow but never resets it; ConvertConstantValue clears the flag once at its start.
int64_t Clip(int64_t Value, int64_t Low, int64_t High, bool& Overflow) {
  if (Value < Low) {
    Overflow = true;
    return Low;
  }
  if (Value > High) {
    Overflow = true;
    return High;
  }
  return Value;
}

}  // namespace

int64_t CheckedTruncToInt64(long double Value) {
  const long double Truncated = std::trunc(Value);
  if (!FitsInt64(Truncated)) throw plat::EInvalidOp("Invalid floating point operation");
  return static_cast<int64_t>(Truncated);
}

void ConvertConstantValue(uint8_t SrcType, const void* Value, uint8_t DestType, bool& Overflow,
                          void* Dest, uint8_t DestDecimals) {
  // A type pair without a branch below writes nothing and leaves Overflow false, so Dest keeps its
  // earlier content. A whole number that is too large is clipped: 70000 to SmallInt stores 32767
  // and sets Overflow, where ConvertFieldData would raise.
  Overflow = false;
  const uint8_t* S = static_cast<const uint8_t*>(Value);
  uint8_t* D = static_cast<uint8_t*>(Dest);
  const bool FromInteger = IsIntegerType(SrcType);
  const bool FromFraction = SrcType == kTypeFloat || SrcType == kTypeBCD;
  // The source as a whole number (truncated toward zero), when it is one.
  const auto WholeValue = [&]() -> int64_t {
    if (SrcType == kTypeBoolean) return Load<uint16_t>(S) != 0 ? 1 : 0;
    // Clipping happens only after this step, so a float beyond 64 bits, such as 1e30, raises even
    // when the destination is a SmallInt.
    if (SrcType == kTypeFloat) return CheckedTruncToInt64(Load<double>(S));
    if (SrcType == kTypeBCD) return ReadBcd(S).Raw() / kCurrencyScale;
    return GetInt64Value(SrcType, S);
  };
  const bool WholeSource = FromInteger || FromFraction || SrcType == kTypeBoolean;
  switch (DestType) {
    case kTypeDate:
      if (SrcType == kTypeTimeStamp) {
        const int64_t Day = FloorDiv(RoundedMSecs(Load<double>(S)), kMSecsPerDay);
        Store<int32_t>(D, static_cast<int32_t>(Clip(Day, INT32_MIN, INT32_MAX, Overflow)));
      }
      return;
    case kTypeBoolean:
      if (FromInteger) Store<uint16_t>(D, GetInt64Value(SrcType, S) != 0 ? 1 : 0);
      return;
    case kTypeSmallInt:
      if (WholeSource) Store<int16_t>(D, static_cast<int16_t>(Clip(WholeValue(), INT16_MIN, INT16_MAX, Overflow)));
      return;
    case kTypeInteger:
      if (WholeSource) Store<int32_t>(D, static_cast<int32_t>(Clip(WholeValue(), INT32_MIN, INT32_MAX, Overflow)));
      return;
    case kTypeWord:
      if (WholeSource) Store<uint16_t>(D, static_cast<uint16_t>(Clip(WholeValue(), 0, UINT16_MAX, Overflow)));
      return;
    case kTypeLargeInt:
      if (WholeSource) Store<int64_t>(D, WholeValue());
      return;
    case kTypeFloat:
      if (FromInteger) Store<double>(D, static_cast<double>(GetInt64Value(SrcType, S)));
      if (SrcType == kTypeBCD) Store<double>(D, static_cast<double>(ReadBcd(S).Raw()) / kCurrencyScale);
      return;
    case kTypeBCD:
      if (FromInteger || SrcType == kTypeFloat) {
        const long double Source =
            FromInteger ? static_cast<long double>(GetInt64Value(SrcType, S)) : Load<double>(S);
        // NaN compares false with both limits below and would reach the integer cast, so it is
        // turned away first.
        if (std::isnan(Source)) throw plat::EInvalidOp("Invalid floating point operation");
        const long double Raw = std::nearbyint(Source * kCurrencyScale);
        int64_t Clipped;
        // The scaled value is compared before the cast, which would be undefined outside 64 bits.
        // For example, 1e15 scales to 1e19 and is clipped to INT64_MAX, that is
        // 922337203685477.5807.
        if (Raw >= 9223372036854775807.0L) {
          Clipped = INT64_MAX, Overflow = true;
        } else if (Raw <= -9223372036854775807.0L) {
          Clipped = -INT64_MAX, Overflow = true;
        } else {
          Clipped = static_cast<int64_t>(Raw);
        }
        StoreBcd(D, Currency::FromRaw(Clipped), DestDecimals);
      }
      return;
    case kTypeTimeStamp:
      if (SrcType == kTypeDate) Store<double>(D, static_cast<double>(Load<int32_t>(S)) * kMSecsPerDay);
      return;
    default:
      return;
  }
}

// ---- AssignConvertedValue --------------------------------------------------------

void AssignConvertedValue(TExpToken& Dest, const TExpToken& Source) {
  if (Source.IsNull) {
    Dest.IsNull = true;
    if (Dest.DataType == kTypeBlob) Dest.SetDataSize(1);
    ClearNodeValue(Dest);
  } else if (Dest.DataType != kTypeBlob && Source.DataType != kTypeBlob) {
    const size_t SourceBytes = NodeValueBytes(Source);
    const size_t DestBytes = static_cast<size_t>(std::max(Dest.DataSize(), 0));
    // The buffer is kept per thread and only grows, which saves an allocation per call; the part
    // in use is zeroed each time so that no earlier value shows through. Converting here rather
    // than in Dest also leaves Dest as it was if ConvertFieldData raises.
    thread_local std::vector<uint8_t> Work;
    const size_t WorkSize = std::max<size_t>({513, SourceBytes + 1, DestBytes + 1});
    if (Work.size() < WorkSize) Work.resize(WorkSize);
    std::memset(Work.data(), 0, WorkSize);
    if (SourceBytes > 0) std::memcpy(Work.data(), Source.Value(), SourceBytes);
    if (ConvertFieldData(Source.DataType, Source.DataSize(), Source.DataDecimals, Dest.DataType,
                         Dest.DataSize(), Dest.DataDecimals, Work.data())) {
      uint8_t* D = NodeBufferFor(Dest, DestBytes);
      if (DestBytes > 0) std::memcpy(D, Work.data(), DestBytes);
      if (Dest.DataType == kTypeString && DestBytes > 0) D[DestBytes - 1] = 0;
    } else {
      ClearNodeValue(Dest);
      Dest.IsNull = true;
    }
  } else if (Dest.DataType == kTypeString) {
    // A BLOB read into a String is copied without conversion, up to the shorter of the two sizes,
    // and the last byte is then zeroed: "abcdef" into 5 bytes gives "abcd".
    ClearNodeValue(Dest);
    const size_t Bytes = std::min(NodeValueBytes(Source), NodeValueBytes(Dest));
    if (Bytes > 0) std::memcpy(Dest.Value(), Source.Value(), Bytes);
    if (Dest.DataSize() > 0 && NodeValueBytes(Dest) > 0) Dest.Value()[NodeValueBytes(Dest) - 1] = 0;
  } else {
    const bool Memo = Dest.SubType == kSubTypeMemo;
    // A memo ends in a zero byte. Five bytes from a BLOB of another subtype get a sixth for it;
    // from a String or another memo the size stays 5 and the fifth byte is set to zero.
    const bool AddTerminator =
        Memo && Source.DataType != kTypeString && Dest.SubType != Source.SubType;
    const size_t Bytes = NodeValueBytes(Source);
    Dest.SetDataSize(static_cast<int32_t>(Bytes + (AddTerminator ? 1 : 0)));
    uint8_t* D = NodeBufferFor(Dest, Bytes + 1);
    if (Bytes > 0) std::memcpy(D, Source.Value(), Bytes);
    if (Memo && Dest.DataSize() > 0) D[Dest.DataSize() - 1] = 0;
  }
  // The conversions above can leave either 1 or 0xFFFF for true, so every path passes through
  // NormalizeBoolean last.
  if (Dest.DataType == kTypeBoolean) {
    WriteNode<uint16_t>(Dest, NormalizeBoolean(ReadNode<uint16_t>(Dest)));
  }
}

// ---- Readers -----------------------------------------------------------------------

int64_t GetInt64Value(uint8_t DataType, const void* Buffer) {
  const uint8_t* P = static_cast<const uint8_t*>(Buffer);
  // The type decides how the bytes widen: FF FF is -1 as SmallInt but 65535 as Word. Types that
  // are not integers read as 0.
  switch (DataType) {
    case kTypeSmallInt: return Load<int16_t>(P);
    case kTypeWord: return Load<uint16_t>(P);
    case kTypeInteger: return Load<int32_t>(P);
    case kTypeLargeInt: return Load<int64_t>(P);
    default: return 0;
  }
}

int32_t GetIntegerValue(uint8_t DataType, const void* Buffer) {
  // Keeps the low 32 bits without a check, so a LargeInt of 4294967297 reads as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(GetInt64Value(DataType, Buffer)));
}

long double GetFloatValue(uint8_t DataType, const void* Buffer) {
  const uint8_t* P = static_cast<const uint8_t*>(Buffer);
  if (IsIntegerType(DataType)) return static_cast<long double>(GetInt64Value(DataType, P));
  if (DataType == kTypeFloat) return Load<double>(P);
  if (DataType == kTypeBCD) return static_cast<long double>(ReadBcd(P).Raw()) / kCurrencyScale;
  return 0;
}

namespace {
// The smallest buffer that the node readers below accept for a type. Types not named here need 8
// bytes.
size_t FixedSize(uint8_t DataType) {
  switch (DataType) {
    case kTypeSmallInt:
    case kTypeWord: return 2;
    case kTypeInteger: return 4;
    case kTypeBCD: return plat::kBcdSize;
    default: return 8;
  }
}
}  // namespace

int64_t NodeInt64Value(const TExpToken& Node) {
  // A node whose buffer is shorter than its type needs reads as 0 instead of past the buffer's
  // end.
  if (!IsIntegerType(Node.DataType) ||
      static_cast<size_t>(Node.ValueBufferSize()) < FixedSize(Node.DataType)) {
    return 0;
  }
  return GetInt64Value(Node.DataType, Node.Value());
}

Currency NodeBcdValue(const TExpToken& Node) {
  if (static_cast<size_t>(Node.ValueBufferSize()) < plat::kBcdSize) return Currency();
  return ReadBcd(Node.Value());
}

void WriteNodeBcd(TExpToken& Node, Currency Value, uint8_t Decimals) {
  StoreBcd(NodeBufferFor(Node, plat::kBcdSize), Value, Decimals);
}

void WriteNodeInteger(TExpToken& Node, int64_t Value) {
  // Narrow types keep only the low bits, with no range check: 70000 in a SmallInt node becomes
  // 4464. Use WriteCheckedInteger where that must raise.
  const uint64_t V = static_cast<uint64_t>(Value);
  switch (Node.DataType) {
    case kTypeSmallInt: WriteNode<int16_t>(Node, static_cast<int16_t>(V)); break;
    case kTypeWord: WriteNode<uint16_t>(Node, static_cast<uint16_t>(V)); break;
    case kTypeLargeInt: WriteNode<int64_t>(Node, Value); break;
    case kTypeFloat: WriteNode<double>(Node, static_cast<double>(Value)); break;
    default: WriteNode<int32_t>(Node, static_cast<int32_t>(static_cast<uint32_t>(V))); break;
  }
}

int64_t CheckedInteger(uint8_t DataType, __int128 Value) {
  // The 128-bit parameter lets a caller pass an exact sum or product of 64-bit values, such as
  // INT64_MAX + 1, and have it refused here instead of wrapping earlier.
  __int128 Low = INT64_MIN, High = INT64_MAX;
  switch (DataType) {
    case kTypeSmallInt: Low = INT16_MIN, High = INT16_MAX; break;
    case kTypeWord: Low = 0, High = UINT16_MAX; break;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime: Low = INT32_MIN, High = INT32_MAX; break;
    default: break;
  }
  if (Value < Low || Value > High) throw plat::EOverflow("Integer overflow");
  return static_cast<int64_t>(Value);
}

void WriteCheckedInteger(TExpToken& Node, __int128 Value) {
  // The check runs first, so the node keeps its old value when it raises.
  WriteNodeInteger(Node, CheckedInteger(Node.DataType, Value));
}

int32_t NodeIntegerValue(const TExpToken& Node) {
  // Checks only the buffer size; a type that is not an integer still gives 0, through
  // GetInt64Value.
  if (static_cast<size_t>(Node.ValueBufferSize()) < FixedSize(Node.DataType)) return 0;
  return GetIntegerValue(Node.DataType, Node.Value());
}

long double NodeFloatValue(const TExpToken& Node) {
  if (static_cast<size_t>(Node.ValueBufferSize()) < FixedSize(Node.DataType)) return 0;
  return GetFloatValue(Node.DataType, Node.Value());
}

}  // namespace nimbra
