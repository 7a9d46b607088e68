/*
 * Converts definitions, records and index slots between buffers and structures the caller hands
 * in. Field definitions come first: their new offsets and sizes steer the record conversion, and
 * the key sizes of the index slots are computed from them. Records pair old and new definitions by
 * position, so both lists must keep the same order and length. Problems are reported in three
 * ways: an unreadable default text is kept, a record that grows too long gives a code with the
 * field's name, and a BCD value that cannot be converted is counted.
 */
#include "engine/storage/old_table_conversion.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/old_data_header.h"
#include "engine/util/date_picture.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

constexpr size_t kMaxFieldNameLength = 60;

// Rounds up to the next multiple of 8: 83 becomes 88, and 88 stays 88.
uint32_t RoundedRecordLength(uint32_t Offset) { return (Offset + 7) / 8 * 8; }

struct TKeyword {
  const char* Old;
  const char* New;
};

// The keyword Text names for a field of DataType, or null.
const char* UpgradedKeyword(std::string_view Text, uint8_t DataType) {
  // The replacements are string literals, so the returned pointer stays valid after the local list
  // is gone.
  static constexpr TKeyword kDate{"DATE", "CURRENT_DATE"};
  static constexpr TKeyword kTime{"TIME", "CURRENT_TIME"};
  static constexpr TKeyword kNow{"NOW", "CURRENT_TIMESTAMP"};
  std::vector<TKeyword> keywords;
  if (DataType == kTypeDate) keywords = {kDate};
  if (DataType == kTypeTime) keywords = {kTime};
  // A timestamp takes all three words, a date or time just its own. "NOW" for a date therefore
  // gives null, goes on to the date parser, fails there and is kept.
  if (DataType == kTypeTimeStamp) keywords = {kNow, kDate, kTime};
  for (const TKeyword& k : keywords)
    if (SameTextIgnoreCase(Text, k.Old)) return k.New;
  return nullptr;
}

// A timestamp text: a date-time, a date or a time, tried in that order.
std::string UpgradedTimeStamp(std::string_view Text, const TLocaleSettings& Locale) {
  try {
    // The reading that succeeds decides the form of the result: "24.12.2026" fails here, reads as
    // a date below and becomes "2026-12-24" without a time.
    return DateTimeToAnsiStr(true, StrToDateTimeByFormat(Text, Locale.ShortDateFormat, Locale.LongTimeFormat));
  } catch (const plat::EConvertError&) {
  }
  try {
    return DateToAnsiStr(StrToDateByFormat(Text, Locale.ShortDateFormat));
  } catch (const plat::EConvertError&) {
  }
  // The last attempt is not caught here: its EConvertError goes up to UpgradeDefaultValue, which
  // then keeps the text.
  return TimeToAnsiStr(true, StrToTimeByFormat(Text, Locale.LongTimeFormat));
}

std::string UpgradedValue(std::string_view Text, uint8_t DataType, const TLocaleSettings& Locale) {
  switch (DataType) {
    case kTypeDate: return DateToAnsiStr(StrToDateByFormat(Text, Locale.ShortDateFormat));
    case kTypeTime: return TimeToAnsiStr(true, StrToTimeByFormat(Text, Locale.LongTimeFormat));
    case kTypeTimeStamp: return UpgradedTimeStamp(Text, Locale);
    // The separator is passed as an argument, so "1234,5" read with "," becomes "1234.5".
    case kTypeFloat: return FloatToAnsiStr(StrToFloatWithSep(Text, Locale.DecimalSeparator));
    case kTypeBCD: return CurrToAnsiStr(StrToCurrWithSep(Text, Locale.DecimalSeparator));
    default: return std::string(Text);
  }
}

bool IsReservedFieldName(std::string_view Name) {
  return SameTextIgnoreCase(Name, "RecordID") || SameTextIgnoreCase(Name, "RecordHash");
}

uint8_t UpgradedSubType(const TOldFieldDefinition& Old) {
  if (Old.DataType != kTypeBlob) return Old.SubType;
  const bool kept = Old.SubType == 0 || Old.SubType == kSubTypeMemo || Old.SubType == kSubTypeGraphic;
  return kept ? Old.SubType : 0;
}

// A scaled 64-bit BCD value into the 34-byte form; false beyond the
// currency range.
bool PutUpgradedBcd(const TOldFieldDefinition& Old, const uint8_t* Value, uint8_t* Out) {
  try {
    TBcd bcd;
    // The bits are taken as signed so that negative amounts keep their sign, then go through the
    // currency type, whose range limits what can be converted.
    CurrToBCDValue(Old.BcdDecimals, bcd, ScaledInt64ToCurr(static_cast<int64_t>(GetLE64(Value))));
    const auto bytes = plat::BcdToBytes(bcd);
    // Out is written last, after the steps that can throw, so a failed value leaves the zeroed
    // bytes of the new record as they were.
    std::memcpy(Out, bytes.data(), bytes.size());
    return true;
  } catch (const plat::Exception&) {
    return false;
  }
}

}  // namespace

std::string UpgradeDefaultValue(std::string_view Text, uint8_t DataType, const TLocaleSettings& Locale) {
  if (Text.empty()) return {};
  // Keywords are looked up before parsing, because "DATE" or "NOW" would not read as a value and
  // would be kept unchanged.
  if (const char* keyword = UpgradedKeyword(Text, DataType)) return keyword;
  try {
    return UpgradedValue(Text, DataType, Locale);
  } catch (const plat::EConvertError&) {
  } catch (const plat::EMathError&) {
  }
  return std::string(Text);
}

TUpgradedFields UpgradeFieldDefinitions(const std::vector<TOldFieldDefinition>& Old, uint8_t Version,
                                        const TLocaleSettings& Locale, const TUpgradeLog& Log) {
  TUpgradedFields out;
  // Kept in 32 bits so that the sum can pass 65,535 and still be compared with the limit; a 16-bit
  // sum would wrap to a small value.
  uint32_t offset = kRecordFixedSize;
  for (const TOldFieldDefinition& o : Old) {
    TFieldDefinition f;
    f.FieldNum = o.FieldNum;
    f.FieldName = o.Name;
    f.Description = o.Description;
    f.DataType = o.DataType;
    f.SubType = UpgradedSubType(o);
    f.Length = o.Length;
    f.Decimals = o.Decimals;
    f.Required = o.Required;
    f.CharCase = Version >= 4 ? o.CharCase : 0;
    // Version 5 texts are copied unchanged: "1,50" stays, where version 4 gives "1.5".
    const bool upgradeTexts = Version <= 4;
    f.Minimum = upgradeTexts ? UpgradeDefaultValue(o.Minimum, o.DataType, Locale) : o.Minimum;
    f.Maximum = upgradeTexts ? UpgradeDefaultValue(o.Maximum, o.DataType, Locale) : o.Maximum;
    f.Default = upgradeTexts ? UpgradeDefaultValue(o.Default, o.DataType, Locale) : o.Default;
    if (IsReservedFieldName(o.Name)) {
      f.FieldName = ("_" + o.Name).substr(0, kMaxFieldNameLength);
      // Log must hold a callable if a reserved name can occur, as calling an empty std::function
      // throws; without such a name it is not called.
      Log("Field name '" + o.Name + "' is a reserved field name and has been changed to '" + f.FieldName + "'");
    }
    // Uses the upgraded type data in f, not the old size: a BCD field gets 34 bytes here.
    f.DataSize = CalcFieldDataSize(f.DataType, f.SubType, f.Length);
    f.DataDecimals = f.Decimals;
    f.Offset = static_cast<uint16_t>(offset);
    offset += f.DataSize + 1u;
    // Tested after each field, with rounding included, so the name returned is the first that does
    // not fit. The fields collected so far are dropped, as is the offset cut to 16 bits above.
    if (RoundedRecordLength(offset) > static_cast<uint32_t>(kMaxRecordLength)) return {{}, 0, NIMBRA_FLDLIMIT, f.FieldName};
    out.Fields.push_back(std::move(f));
  }
  out.RecordLength = static_cast<uint16_t>(RoundedRecordLength(offset));
  return out;
}

int32_t UpgradeRecord(const TRecordUpgrade& Upgrade, const uint8_t* Old, int32_t RecordNo, std::vector<uint8_t>& New) {
  // Clears whatever an earlier record left in New, so the caller can reuse one buffer; the hash
  // and unconverted values rely on these zeros.
  New.assign(Upgrade.New->RecordLength, 0);
  std::memcpy(New.data(), Old, kOldRecordPrefixSize);
  int32_t lost = 0;
  int32_t blobIndex = 0;
  for (size_t i = 0; i < Upgrade.Old->size(); ++i) {
    const TOldFieldDefinition& o = (*Upgrade.Old)[i];
    const TFieldDefinition& f = Upgrade.New->Fields[i];
    const uint8_t* from = Old + o.Offset;
    uint8_t* to = New.data() + f.Offset;
    if (o.DataType == kTypeBlob) {
      // Counted before the null byte is looked at, so NULL BLOBs use up a number too. With two
      // BLOB fields, record 2 gets signatures (2 - 1) x 2 + 1 = 3 and 4.
      ++blobIndex;
      to[0] = from[0];
      const bool stored = OldBlobPositionsAreOffsets(Upgrade.Version);
      // BlobBlockNumber must be set for versions that store offsets; it is then called for NULL
      // BLOBs as well.
      PutLEInt32(to + 1, stored ? Upgrade.BlobBlockNumber(GetLEInt32(from + 1)) : GetLEInt32(from + 1));
      const int32_t signature = Upgrade.Version >= 4 ? GetLEInt32(from + 5)
                                                     : (RecordNo - 1) * Upgrade.BlobFieldCount + blobIndex;
      PutLEInt32(to + 5, signature);
    } else if (o.DataType == kTypeBCD && Upgrade.Version <= 4) {
      const bool converted = from[0] != 0 && PutUpgradedBcd(o, from + 1, to + 1);
      to[0] = converted ? 1 : 0;
      // A value that was already NULL is no loss; just a present value that failed counts.
      if (from[0] != 0 && !converted) ++lost;
    } else {
      // The length comes from the new definition, so this branch needs types whose stored size is
      // the same in both forms.
      std::memcpy(to, from, 1u + f.DataSize);
      if (o.DataType == kTypeInteger && o.SubType == kSubTypeAutoInc) to[0] = 1;
    }
  }
  return lost;
}

TIndexSlots UpgradeIndexDefinitions(const TOldIndexPage& Old, uint8_t Version, const std::vector<TFieldDefinition>& New) {
  const TIndexDefinitions sizes(New, kOldIndexPageSize);
  TIndexSlots slots{};
  for (size_t pos = 0; pos < Old.Indexes.size(); ++pos) {
    const TOldIndexDefinition& o = Old.Indexes[pos];
    TIndexDefinition& d = slots[pos];
    d.IndexName = o.Name;
    d.KeyDescending = o.Descending;
    d.KeyCaseInsensitive = o.CaseInsensitive;
    d.KeyUnique = o.Unique;
    d.KeyCompressionType = Version >= 3 ? o.KeyCompression : uint8_t{icNone};
    d.KeyFieldCount = o.KeyFieldCount;
    const size_t count = std::min<size_t>(o.KeyFieldCount, kOldKeyFieldSlots);
    std::copy_n(o.KeyFields.begin(), count, d.KeyFields.begin());
    std::fill_n(d.KeyDescendingFields.begin(), count, o.Descending);
    // Computed after the key fields and flags are filled in, since the calculation reads them from
    // d; an index that is not unique adds four bytes.
    d.KeySize = static_cast<uint16_t>(sizes.ComputeKeySize(d) + (d.KeyUnique ? 0u : 4u));
  }
  // Runs after the loop so that it replaces whatever the old page held at position 0.
  if (Version == 5 && Old.NoUserPrimary) slots[0] = TIndexDefinitions::AutomaticPrimaryIndex();
  TIndexDefinition& text = slots[kTextIndexPos];
  // Also set after the loop, so the text index holds this slot whatever was copied; before version
  // 5 it gets no text fields from the old page.
  text = TIndexDefinitions::TextIndex();
  if (Version == 5) {
    text.KeyFieldCount = Old.TextFieldCount;
    std::copy_n(Old.TextFields.begin(), std::min<size_t>(Old.TextFieldCount, kOldKeyFieldSlots), text.KeyFields.begin());
  }
  return slots;
}

}  // namespace nimbra
