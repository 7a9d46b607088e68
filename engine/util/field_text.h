// Field values moved through one buffer as text for import and export: a
// value read from a text file arrives as zero-terminated text and is turned,
// in place, into its stored form; on export the stored form becomes text in
// the same buffer. The caller picks the date and time pictures and the
// decimal separator (date_picture.h); nothing reads the process locale.
//
// Stored forms (little-endian):
//   date (2)       int32 day number, 0001-01-01 being day 1
//   time (10)      int32 milliseconds since midnight
//   timestamp (11) double, day number * 86,400,000 + milliseconds
//   float (7)      double
//   BCD (8)        the 34-byte TBcd record with Scale decimals
// The buffer routines never raise and never read or write beyond BufferSize
// (a missing terminator ends the text at the buffer's end). They return
// false for bad text and leave a defined value: the date-time 0 (day 693,594
// at midnight), the number 0, or the empty text. Types they do not handle
// give true and leave the buffer alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/util/date_picture.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/number_text.h"

namespace nimbra {

// A date-time in the stored form of a date, time or timestamp field (4, 4
// and 8 bytes); DateTimeToTimeStamp's EConvertError for a value outside the
// calendar. StoredDateTimeValue reads it back (a date at midnight, a time on
// day 0).
void StoreDateTimeValue(uint8_t* Buffer, uint8_t DataType, plat::TDateTime Value);
plat::TDateTime StoredDateTimeValue(const uint8_t* Buffer, uint8_t DataType);

bool StrToDateTimeBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat);
// The same by pictures read once for many values.
bool StrToDateTimeBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, const TDateTimePictures& Pictures);
bool DateTimeBufferToStr(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat);
// As StrToDateTimeBuffer, reading the engine's own text form (text_form.h).
bool StrToEngineDateTimeBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType);
bool StrToNumberBuffer(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, uint8_t Scale,
                       char DecimalSeparator);
bool NumberBufferToStr(uint8_t* Buffer, size_t BufferSize, uint8_t DataType, char DecimalSeparator);

// Numbers with the caller's decimal separator. When it is not ".", a text
// holding a "." is bad text: "1.234" is never read as 1.234 when "," was
// asked for. Bad text raises plat::EConvertError.
plat::Extended StrToFloatWithSep(std::string_view Text, char DecimalSeparator);
plat::Currency StrToCurrWithSep(std::string_view Text, char DecimalSeparator);
std::string FloatToStrWithSep(char DecimalSeparator, plat::Extended Value);
std::string CurrToStrWithSep(char DecimalSeparator, plat::Currency Value);

}  // namespace nimbra
