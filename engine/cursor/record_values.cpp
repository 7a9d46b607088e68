/*
 * Fills new records and checks records before they are stored, reading and writing fields through
 * the cursor given to the constructor. Default, minimum and maximum texts share one path:
 * StoredForm turns a text into the bytes a field of that type holds, InitRecord writes them, and
 * CheckRecordValidity compares them with the record's own through CompareStored. The numbering
 * methods work in two phases around the store: with Increment false they write the next number
 * into the record and leave the table's counter alone, with Increment true they move the counter
 * to what the record holds. A store that fails between the two therefore uses up no number.
 */
#include "engine/cursor/record_values.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/os_services.h"
#include "engine/util/text_form.h"
#include "platform/rtl/clock.h"

namespace nimbra {

namespace {

// A counter standing here takes the next stored number as it is, even a smaller one. With std::max
// alone it would stay at the top after the wrap.
constexpr int32_t kMaxCounter = 2147483647;

bool Is(std::string_view Text, std::string_view Keyword) { return SameTextIgnoreCase(Text, Keyword); }

// The range check makes the callers' narrowing casts lossless: "40000" for a small integer raises
// here, where a bare cast would store -25536.
int64_t IntegerIn(std::string_view Text, int64_t Lowest, int64_t Highest) {
  const int64_t value = TextToInt64(Text);
  if (value < Lowest || value > Highest) RaiseConvertError("'%s' is not a valid integer value", Text);
  return value;
}

plat::TDateTime DateTimeOf(uint8_t DataType, std::string_view Text) {
  // The clock is read once and split into whole days and a fraction, so date and time belong to
  // the same moment even around midnight; 12:00 leaves 0.5 for CURRENT_TIME.
  const plat::TDateTime now = plat::Now();
  const plat::TDateTime today = std::floor(now);
  if (Is(Text, "CURRENT_DATE")) return today;
  if (Is(Text, "CURRENT_TIME")) return now - today;
  if (DataType == kTypeTimeStamp && Is(Text, "CURRENT_TIMESTAMP")) return now;
  if (DataType == kTypeDate) return AnsiStrToDate(Text);
  if (DataType == kTypeTime) return AnsiStrToTime(Text);
  return AnsiStrToDateTime(Text);
}

template <typename T>
int Compare(T Left, T Right) {
  // Built on < because a difference could overflow, for instance INT32_MIN minus 1.
  return Left < Right ? -1 : (Right < Left ? 1 : 0);
}

}  // namespace

TRecordValues::TRecordValues(TDataCursor& Cursor) : C(Cursor) {}

std::vector<uint8_t> TRecordValues::StoredForm(const TFieldDefinition& Field, std::string_view Text) {
  // At least 8 zeroed bytes, so each fixed-width store below fits whatever DataSize says. The
  // string and BCD cases replace the contents and must not use p afterwards.
  std::vector<uint8_t> value(std::max<size_t>(Field.DataSize, 8), 0);
  uint8_t* p = value.data();
  switch (Field.DataType) {
    case kTypeString: {
      const std::string text = Is(Text, "CURRENT_GUID") ? NewGUIDString() : std::string(Text);
      value.assign(text.begin(), text.end());
      // The text is never cut, and its terminating zero always has room: with DataSize 8, "Tisch"
      // gives 8 bytes and a text of 20 characters gives 21.
      value.resize(std::max<size_t>(text.size() + 1, Field.DataSize), 0);
      break;
    }
    case kTypeDate:
    case kTypeTime:
    case kTypeTimeStamp: StoreDateTimeValue(p, Field.DataType, DateTimeOf(Field.DataType, Text)); break;
    case kTypeBoolean: PutLE16(p, AnsiStrToBoolean(Text) ? 1 : 0); break;
    case kTypeSmallInt: PutLE16(p, static_cast<uint16_t>(IntegerIn(Text, -32768, 32767))); break;
    case kTypeWord: PutLE16(p, static_cast<uint16_t>(IntegerIn(Text, 0, 65535))); break;
    case kTypeInteger: PutLEInt32(p, static_cast<int32_t>(IntegerIn(Text, INT32_MIN, INT32_MAX))); break;
    case kTypeLargeInt: PutLE64(p, static_cast<uint64_t>(TextToInt64(Text))); break;
    case kTypeFloat: PutLEDouble(p, static_cast<double>(AnsiStrToFloat(Text))); break;
    case kTypeBCD: {
      TBcd bcd;
      CurrToBCDValue(Field.DataDecimals, bcd, AnsiStrToCurr(Text));
      const auto bytes = plat::BcdToBytes(bcd);
      value.assign(bytes.begin(), bytes.end());
      value.resize(std::max<size_t>(value.size(), Field.DataSize), 0);
      break;
    }
    // A type without a text form, such as a blob, comes back as zeros. InitRecord and
    // CheckRecordValidity pass over blobs before they get here.
    default: break;
  }
  return value;
}

int TRecordValues::CompareStored(const TFieldDefinition& Field, const uint8_t* Left, const uint8_t* Right,
                                 int32_t LocaleID) {
  switch (Field.DataType) {
    case kTypeString:
      return CompareLocaleStrings(static_cast<LCID>(LocaleID), reinterpret_cast<const char*>(Left),
                                  reinterpret_cast<const char*>(Right), 0, false);
    // Day numbers, milliseconds of the day, milliseconds: compared as they
    // are stored (a time read back as a date-time lies before 1899, where
    // the fraction counts the other way).
    case kTypeDate:
    case kTypeTime: return Compare(GetLEInt32(Left), GetLEInt32(Right));
    case kTypeTimeStamp: return Compare(GetLEDouble(Left), GetLEDouble(Right));
    case kTypeBoolean:
    case kTypeWord: return Compare(GetLE16(Left), GetLE16(Right));
    // The sign has to be restored before comparing: -5 is stored as FB FF, which read as a plain
    // word is 65531 and would rank above 32767.
    case kTypeSmallInt: return Compare(static_cast<int16_t>(GetLE16(Left)), static_cast<int16_t>(GetLE16(Right)));
    case kTypeInteger: return Compare(GetLEInt32(Left), GetLEInt32(Right));
    case kTypeLargeInt: return Compare(static_cast<int64_t>(GetLE64(Left)), static_cast<int64_t>(GetLE64(Right)));
    case kTypeFloat: return Compare(GetLEDouble(Left), GetLEDouble(Right));
    case kTypeBCD:
      return Compare(plat::BcdToCurr(plat::BcdFromBytes({Left, plat::kBcdSize})),
                     plat::BcdToCurr(plat::BcdFromBytes({Right, plat::kBcdSize})));
    // Equal to everything, so a bound on such a type can never be violated.
    default: return 0;
  }
}

// How the stored-field routines address the field at position Pos: by its
// position, but by its number while the table's structure is being altered
// (there the two differ once fields are reordered, and a field read under
// the other's address wrote past the value buffer sized for this one).
uint16_t TRecordValues::StoredFieldAddress(const TFieldDefinition& Field, uint16_t Pos) const {
  return C.FAlteringStructure ? Field.FieldNum : Pos;
}

// Every conversion runs before the first value is stored: a default that
// does not convert leaves the buffer as it was.
void TRecordValues::InitRecord(uint8_t* RecordBuffer) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> defaults;
  if (C.FHasDefaultValues) {
    for (uint16_t pos = 1; pos <= C.PhysicalFieldCount(); ++pos) {
      const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(pos);
      if (field.Default.empty() || field.DataType == kTypeBlob) continue;
      defaults.emplace_back(StoredFieldAddress(field, pos), StoredForm(field, field.Default));
    }
  }
  // Clearing has to come before the defaults are put in, or it would wipe them; fields without a
  // default stay as ClearRecord leaves them.
  C.ClearRecord(RecordBuffer);
  for (const auto& [address, value] : defaults) C.PutPhysicalField(address, RecordBuffer, value.data(), false);
}

// Fields are checked in physical order and the first violation raises, so later fields go
// unchecked then.
void TRecordValues::CheckRecordValidity(const uint8_t* RecordBuffer) {
  const int32_t locale = C.FDataTable->LocaleID();
  std::vector<uint8_t> value;
  for (uint16_t pos = 1; pos <= C.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(pos);
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    // One byte more than the field needs, zeroed anew for each field, so that a string filling its
    // whole field still ends in a zero for CompareStored.
    value.assign(std::max<size_t>(field.DataSize, 8) + 1, 0);
    bool blank = true;
    C.GetPhysicalField(StoredFieldAddress(field, pos), RecordBuffer, value.data(), blank);
    if (field.Required && blank) C.RaiseFieldError(NIMBRA_REQDERR, field.FieldName);
    if (blank && field.DataType != kTypeString) continue;
    if (field.DataType == kTypeBlob) continue;
    // Bounds are converted at each check, so a Minimum of CURRENT_DATE moves with the clock and an
    // unreadable text raises here. A value equal to its bound passes.
    if (!field.Minimum.empty() &&
        CompareStored(field, value.data(), StoredForm(field, field.Minimum).data(), locale) < 0)
      C.RaiseFieldError(NIMBRA_MINVALERR, field.FieldName);
    if (!field.Maximum.empty() &&
        CompareStored(field, value.data(), StoredForm(field, field.Maximum).data(), locale) > 0)
      C.RaiseFieldError(NIMBRA_MAXVALERR, field.FieldName);
  }
}

void TRecordValues::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
  TDataTable& table = *C.FDataTable;
  for (uint16_t pos = 1; pos <= C.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(pos);
    if (field.DataType != kTypeInteger || field.SubType != kSubTypeAutoInc) continue;
    uint8_t value[4] = {};
    bool blank = true;
    C.GetPhysicalField(StoredFieldAddress(field, pos), RecordBuffer, value, blank);
    // Assigning does not move the counter, so two NULL auto-increment fields in one record get the
    // same number: with the counter at 5, both get 6.
    const int32_t last = table.GetLastAutoIncID();
    if (!Increment) {
      if (!blank) continue;
      PutLEInt32(value, IncrementCounter(last));
      C.PutPhysicalField(StoredFieldAddress(field, pos), RecordBuffer, value, false);
      continue;
    }
    if (blank) continue;
    const int32_t stored = GetLEInt32(value);
    // With the counter at 100, a stored 50 leaves it at 100; with the counter at 2,147,483,647, a
    // stored 1 sets it to 1.
    table.SetLastAutoIncID(last == kMaxCounter ? stored : std::max(last, stored));
    C.DataSession().SetSessionLastAutoInc(table.GetLastAutoIncID());
  }
}

void TRecordValues::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
  TDataTable& table = *C.FDataTable;
  const int32_t last = table.GetLastRecordID();
  if (Increment) {
    const int32_t id = TDataCursor::GetRecordID(RecordBuffer);
    table.SetLastRecordID(last == kMaxCounter ? id : std::max(last, id));
    return;
  }
  // Suppression affects the assigning phase alone: the ID already in the buffer stays, and the
  // Increment call still lets it raise the counter.
  if (!C.FSuppressRecordIDs) TDataCursor::PutRecordID(RecordBuffer, IncrementCounter(last));
}

}  // namespace nimbra
