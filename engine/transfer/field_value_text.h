// A field's stored value as text and back, for the text import and export:
// dates, times and timestamps by the caller's pictures, Float and BCD with
// the caller's decimal separator, WIDECHAR text as Windows-1252 bytes ("?"
// for a character it lacks), every other type through the engine's value
// conversion. Text is the engine's bytes as they stand (design.md §4).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_records.h"

namespace nimbra {

struct TTextFormats {
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:nn:ss.zzz";
  char DecSeparator = '.';
};

// The value (the field's DataSize bytes) as text. False when it cannot be
// written: a conversion that fails, or a Bytes or VarBytes value holding a
// zero byte before its last non-zero byte (its text would end there).
bool FieldValueToText(const TFieldDefinition& Field, const uint8_t* Value, const TTextFormats& Formats,
                      std::string& Text);

// The stored form of Text in Value (sized here, at least the field's
// DataSize bytes). False when the text does not convert, a value outside
// the field's range included.
bool TextToFieldValue(const TFieldDefinition& Field, std::string_view Text, const TTextFormats& Formats,
                      std::vector<uint8_t>& Value);

}  // namespace nimbra
