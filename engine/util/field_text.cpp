/*
 * Converts field values between text and their stored binary form inside one caller-owned buffer.
 * On the way in, the bounded text is parsed first and the binary form is written over it
 * afterwards. On the way out, the text is built in a separate string, then copied over the binary
 * form. The buffer routines turn platform exceptions from parsing and formatting into a false
 * result, whereas the separator helpers they call raise. No state is kept between calls, so the
 * same type code must be passed when storing a value and when reading it back.
 */
#include "engine/util/field_text.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/util/date_picture.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// Writes the value with its lowest byte first. It copies bytes instead of casting the pointer, so
// the field buffer needs no particular alignment.
template <typename T>
void StoreLE(uint8_t* out, T value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
    return;
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  for (size_t i = 0; i < sizeof value; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <typename T>
T LoadLE(const uint8_t* in) {
  if constexpr (std::endian::native == std::endian::little) {
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
  }
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The view points into the buffer and makes no copy, so it must be used up before the result is
// stored over the same bytes. strnlen stops at size when there is no terminator.
std::string_view BufferText(const uint8_t* buffer, size_t size) {
  const auto* text = reinterpret_cast<const char*>(buffer);
  return std::string_view(text, strnlen(text, size));
}

// Needs room for the text and its terminator: 9 characters fit a 10-byte buffer, 10 do not. Text
// that does not fit is replaced by the empty text and not cut short, since a truncated number or
// date could pass for another value. The text must not lie in the buffer itself, because memcpy
// does not allow overlap.
bool StoreText(uint8_t* buffer, size_t size, std::string_view text) {
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

bool IsDateTimeType(uint8_t type) { return type == kTypeDate || type == kTypeTime || type == kTypeTimeStamp; }

// Meaningful for the date-time types only; any other code also gives 4, so callers test
// IsDateTimeType first.
size_t StoredDateTimeSize(uint8_t type) { return type == kTypeTimeStamp ? 8 : 4; }

// Parses the buffer's text with `parse` and stores the result, or the
// date-time 0 on failure.
template <typename Parse>
bool ParseIntoBuffer(uint8_t* buffer, size_t size, uint8_t type, const Parse& parse) {
  // The type is tested before the size, so a type not handled here gives true whatever the
  // buffer's length.
  if (!IsDateTimeType(type)) return true;
  // A buffer too small for the stored form cannot take the failure value either, so it stays as it
  // was.
  if (size < StoredDateTimeSize(type)) return false;
  try {
    const plat::TDateTime value = parse(BufferText(buffer, size));
    // Storing belongs inside the try: text may parse to a value that DateTimeToTimeStamp then
    // refuses, and that must end in the same failure value. The view returned by BufferText is no
    // longer used at this point.
    StoreDateTimeValue(buffer, type, value);
    return true;
  } catch (const plat::Exception&) {
    StoreDateTimeValue(buffer, type, 0);
    return false;
  }
}

// "." is bad text when another separator was asked for.
void CheckNoForeignPoint(std::string_view text, char separator, std::string_view message) {
  if (separator != '.' && text.find('.') != std::string_view::npos) RaiseConvertError(message, text);
}

}  // namespace

// The conversion comes before any write, so a value it refuses leaves the buffer unchanged. The
// size is not checked here: the caller provides 4 or 8 bytes. Other type codes write nothing.
void StoreDateTimeValue(uint8_t* Buffer, uint8_t DataType, plat::TDateTime Value) {
  const plat::TTimeStamp stamp = plat::DateTimeToTimeStamp(Value);
  if (DataType == kTypeDate) StoreLE<int32_t>(Buffer, stamp.Date);
  if (DataType == kTypeTime) StoreLE<int32_t>(Buffer, stamp.Time);
  if (DataType == kTypeTimeStamp) StoreLE<double>(Buffer, plat::TimeStampToMSecs(stamp));
}

// The braces give the time part first, then the date part. Any code other than date or time is
// read as a timestamp, so the caller must have ruled out other types and made sure of 8 bytes.
plat::TDateTime StoredDateTimeValue(const uint8_t* Buffer, uint8_t DataType) {
  if (DataType == kTypeDate) return plat::TimeStampToDateTime({0, LoadLE<int32_t>(Buffer)});
  if (DataType == kTypeTime) return plat::TimeStampToDateTime({LoadLE<int32_t>(Buffer), 1});
  // The stored double may carry a fraction of a millisecond; it is rounded to a whole count before
  // being split into day and time.
  return plat::TimeStampToDateTime(plat::MSecsToTimeStamp(std::round(LoadLE<double>(Buffer))));
}

bool StrToDateTimeBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat) {
  return StrToDateTimeBuffer(Buffer, BufferSize, DataType, TDateTimePictures(DateFormat, TimeFormat));
}

bool StrToDateTimeBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, const TDateTimePictures& Pictures) {
  // The same type code picks the parser here and the stored form in ParseIntoBuffer, so the two
  // cannot disagree.
  return ParseIntoBuffer(Buffer, BufferSize, DataType, [&](std::string_view text) {
    if (DataType == kTypeDate) return StrToDateByPicture(text, Pictures);
    if (DataType == kTypeTime) return StrToTimeByPicture(text, Pictures);
    return StrToDateTimeByPictures(text, Pictures);
  });
}

bool StrToEngineDateTimeBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType) {
  return ParseIntoBuffer(Buffer, BufferSize, DataType, [&](std::string_view text) {
    if (DataType == kTypeDate) return AnsiStrToDate(text);
    if (DataType == kTypeTime) return AnsiStrToTime(text);
    return AnsiStrToDateTime(text);
  });
}

bool DateTimeBufferToStr(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat) {
  if (!IsDateTimeType(DataType)) return true;
  std::string text;
  try {
    // Thrown inside the try so that a short buffer takes the same path as a value that cannot be
    // formatted: empty text and false.
    if (BufferSize < StoredDateTimeSize(DataType)) throw plat::EConvertError("buffer too small");
    const plat::TDateTime value = StoredDateTimeValue(Buffer, DataType);
    // A date runs only this step, a time only the last one, and a timestamp all three, giving for
    // example "05/03/2009 10:30". The single blank is what the timestamp parser needs to tell the
    // two halves apart.
    if (DataType != kTypeTime) text = FormatDateTimeByPicture(DateFormat, value, TPictureKind::Date);
    if (DataType == kTypeTimeStamp) text += ' ';
    if (DataType != kTypeDate) text += FormatDateTimeByPicture(TimeFormat, value, TPictureKind::Time);
  } catch (const plat::Exception&) {
    StoreText(Buffer, BufferSize, "");
    return false;
  }
  return StoreText(Buffer, BufferSize, text);
}

bool StrToNumberBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, uint8_t Scale,
                       char DecimalSeparator) {
  if (DataType == kTypeFloat) {
    if (BufferSize < 8) return false;
    try {
      const plat::Extended value = StrToFloatWithSep(BufferText(Buffer, BufferSize), DecimalSeparator);
      // Narrowing cannot overflow, because StrToFloatWithSep has already refused magnitudes above
      // DBL_MAX.
      StoreLE<double>(Buffer, static_cast<double>(value));
      return true;
    } catch (const plat::Exception&) {
      StoreLE<double>(Buffer, 0.0);
      return false;
    }
  }
  if (DataType == kTypeBCD) {
    if (BufferSize < plat::kBcdSize) return false;
    bool ok = true;
    plat::TBcd bcd;
    try {
      // The text goes through Currency on its way to BCD, so Currency's range and decimals limit
      // what can be imported. Scale matters in this branch only.
      CurrToBCDValue(Scale, bcd, StrToCurrWithSep(BufferText(Buffer, BufferSize), DecimalSeparator));
    } catch (const plat::Exception&) {
      ok = false;
      // The failed conversion may have left the record partly filled, so it starts afresh before a
      // zero with the requested scale is built. The result stays false even when that zero
      // succeeds.
      bcd = plat::TBcd{};
      try {
        CurrToBCDValue(Scale, bcd, plat::Currency());
      } catch (const plat::Exception&) {
        bcd = plat::TBcd{};  // no such scale: the empty value, which reads as 0
      }
    }
    const auto bytes = plat::BcdToBytes(bcd);
    std::memcpy(Buffer, bytes.data(), bytes.size());
    return ok;
  }
  return true;
}

// Reads the number completely into a string before the buffer is overwritten. A failed conversion
// and text too long for the buffer both leave the empty text.
bool NumberBufferToStr(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, char DecimalSeparator) {
  if (DataType != kTypeFloat && DataType != kTypeBCD) return true;
  std::string text;
  try {
    if (DataType == kTypeFloat) {
      if (BufferSize < 8) throw plat::EConvertError("buffer too small");
      text = FloatToStrWithSep(DecimalSeparator, LoadLE<double>(Buffer));
    } else {
      if (BufferSize < plat::kBcdSize) throw plat::EConvertError("buffer too small");
      text = CurrToStrWithSep(DecimalSeparator,
                              BCDValueToCurr(plat::BcdFromBytes(std::span<const uint8_t>(Buffer, plat::kBcdSize))));
    }
  } catch (const plat::Exception&) {
    StoreText(Buffer, BufferSize, "");
    return false;
  }
  return StoreText(Buffer, BufferSize, text);
}

plat::Extended StrToFloatWithSep(std::string_view Text, char DecimalSeparator) {
  constexpr std::string_view kMessage = "'%s' is not a valid floating point value";
  CheckNoForeignPoint(Text, DecimalSeparator, kMessage);
  plat::Extended value;
  // Written as a negated "<=" so that a NaN, for which every ordered comparison is false, is
  // refused along with infinities and values too large for a double, such as 1e400.
  if (!plat::TryTextToFloat(Text, DecimalSeparator, value) || !(std::fabs(value) <= DBL_MAX))
    RaiseConvertError(kMessage, Text);
  return value;
}

plat::Currency StrToCurrWithSep(std::string_view Text, char DecimalSeparator) {
  constexpr std::string_view kMessage = "'%s' is not a valid floating point value";
  CheckNoForeignPoint(Text, DecimalSeparator, kMessage);
  plat::Currency value;
  if (!plat::TryTextToCurr(Text, DecimalSeparator, value)) RaiseConvertError(kMessage, Text);
  return value;
}

std::string FloatToStrWithSep(char DecimalSeparator, plat::Extended Value) {
  return plat::FloatToText(Value, DecimalSeparator);
}

std::string CurrToStrWithSep(char DecimalSeparator, plat::Currency Value) {
  return plat::CurrToText(Value, DecimalSeparator);
}

}  // namespace nimbra
