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
#include "engine/util/date_picture.h"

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

// Text import's reading of values into their stored form: the pictures are
// read once, and one buffer serves every value (only the bytes the value
// before may have used are cleared, so every value finds the buffer zeroed).
class TFieldTextReader {
 public:
  explicit TFieldTextReader(const TTextFormats& Formats);

  // The stored form of Text in Value() (at least the field's DataSize
  // bytes). False when the text does not convert, a value outside the
  // field's range included.
  bool Read(const TFieldDefinition& Field, std::string_view Text);
  const uint8_t* Value() const { return FValue.data(); }

 private:
  bool Convert(const TFieldDefinition& Field, size_t Length);

  TDateTimePictures FPictures;
  char FDecSeparator;
  std::vector<uint8_t> FValue;
  size_t FUsed = 0;  // the bytes at the start of FValue that may be non-zero
};

}  // namespace nimbra
