// TRecordValues: what a cursor puts into a new record and checks before a
// record is stored: the defaults, the validity checks, the record ID and
// the auto-increment values. Works on the stored field definitions.
//
// Texts (Default, Minimum, Maximum) are read in the engine's own text form
// (text_form.h), whatever the process locale:
//   string     as it stands; a Default "CURRENT_GUID" is a new GUID
//   date       yyyy-mm-dd or CURRENT_DATE (today)
//   time       hh:mm[:ss[.zzz]] or CURRENT_TIME (the time of day)
//   timestamp  date and time, CURRENT_TIMESTAMP (now), CURRENT_DATE (today
//              at 00:00) or CURRENT_TIME (the time of day on day 0)
//   boolean    TRUE / FALSE; integers decimal; float with "."; BCD as a
//              currency with the field's decimals
// The keywords compare without regard to case; "now" is the process clock's
// (platform/rtl/clock.h). An empty text is no default, no minimum, no
// maximum. A text that does not convert (or lies outside its type's range)
// raises the conversion's plat::EConvertError, before anything is written.
//
// Stored forms: a date is its day number (0001-01-01 is day 1), a time its
// milliseconds since midnight, a timestamp the double day number x
// 86,400,000 + milliseconds, a boolean a word of 0 or 1, a BCD the 34-byte
// record (field_text.h, bcd.h).
//
// Validity: a Required field that is NULL raises 9732; a value below its
// Minimum 9730, above its Maximum 9731, each naming the field. A NULL
// string is compared as the empty text; other NULL values pass. Strings
// compare with the table locale's case-sensitive comparison, dates and
// times as date-times, numbers numerically, booleans FALSE below TRUE.
//
// Counters: record IDs and auto-increment values are 32-bit and follow
// 2,147,483,647 with 1. Before a record is stored (Increment false) a new
// record takes LastRecordID + 1 (unless the cursor suppresses record IDs)
// and each NULL auto-increment field LastAutoIncID + 1; the counters move
// only after it is stored (Increment true): to the record's values when
// those are larger or the counter stands at 2,147,483,647, and the
// session's last auto-increment value follows the table's.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/data_records.h"

namespace nimbra {

class TDataCursor;

class TRecordValues {
 public:
  explicit TRecordValues(TDataCursor& Cursor);

  void InitRecord(uint8_t* RecordBuffer);
  void CheckRecordValidity(const uint8_t* RecordBuffer);
  void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
  void SetRecordID(uint8_t* RecordBuffer, bool Increment);

  // The stored form (DataSize bytes; a string's text zero-terminated, of
  // any length) of a default, minimum or maximum text of Field.
  static std::vector<uint8_t> StoredForm(const TFieldDefinition& Field, std::string_view Text);
  // -1, 0, 1: two stored values of Field (strings under LocaleID).
  static int CompareStored(const TFieldDefinition& Field, const uint8_t* Left, const uint8_t* Right,
                           int32_t LocaleID);

 private:
  uint16_t StoredFieldAddress(const TFieldDefinition& Field, uint16_t Pos) const;

  TDataCursor& C;
};

}  // namespace nimbra
