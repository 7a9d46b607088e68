/*
 * Checks the conversion of default texts, field definitions, records and index slots. The text,
 * field and index tests use definitions built by hand, while the record tests write an old table
 * in memory, load it through the reader and convert what the reader returns. Most loop over
 * versions chosen on both sides of a format change, so one set of expectations shows what differs.
 * Expected positions are worked out from the 25 fixed bytes of a new record plus one null byte and
 * the data of each field.
 */
#include "engine/storage/old_table_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/storage/old_table_reader.h"
#include "engine/storage/storage_engine.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "testkit/old_table_writer.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

// A table locale whose formats differ from the engine's text form.
TLocaleSettings GermanTable() {
  TLocaleSettings s;
  s.DecimalSeparator = ',';
  // The conversion hands its parsers the two formats and the decimal separator, not this one. That
  // is why "1.5" is not read as a grouped number and stays as it is.
  s.ThousandSeparator = '.';
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.mm.yyyy";
  s.TimeSeparator = ':';
  s.LongTimeFormat = "hh:nn:ss";
  return s;
}

struct DefaultCase {
  const char* Text;
  uint8_t DataType;
  const char* Expected;
};

TEST(OldTableConversionTest, DefaultTextsTakeTheEngineForm) {
  // The same text appears under several types on purpose, because the type decides the result:
  // "NOW" is a keyword for a timestamp but plain text for a date, and "24.12.2026" is converted
  // for a date but kept for a string.
  const std::vector<DefaultCase> cases = {
      {"now", kTypeTimeStamp, "CURRENT_TIMESTAMP"},
      {"Date", kTypeTimeStamp, "CURRENT_DATE"},
      {"TIME", kTypeTimeStamp, "CURRENT_TIME"},
      {"date", kTypeDate, "CURRENT_DATE"},
      {"time", kTypeTime, "CURRENT_TIME"},
      {"NOW", kTypeDate, "NOW"},  // not a keyword of a date: not a date either
      {"24.12.2026", kTypeDate, "2026-12-24"},
      {"24.12.2026", kTypeTimeStamp, "2026-12-24"},
      {"24.12.2026 18:30:05", kTypeTimeStamp, "2026-12-24 18:30:05"},
      {"18:30:05", kTypeTime, "18:30:05"},
      {"18:30:05", kTypeTimeStamp, "18:30:05"},
      {"31.02.2026", kTypeDate, "31.02.2026"},  // no such day: kept
      {"1234,5", kTypeFloat, "1234.5"},
      {"12,345", kTypeBCD, "12.345"},
      {"1.5", kTypeFloat, "1.5"},  // not a number with ",": kept
      {"abc", kTypeBCD, "abc"},
      {"24.12.2026", kTypeString, "24.12.2026"},
      {"1,5", kTypeInteger, "1,5"},
      {"", kTypeDate, ""},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " as " + std::to_string(c.DataType));
    EXPECT_EQ(UpgradeDefaultValue(c.Text, c.DataType, GermanTable()), c.Expected);
  }
}

TEST(OldTableConversionTest, FieldsGetRunningOffsetsAndReservedNamesChange) {
  std::vector<TOldFieldDefinition> old(4);
  // Old offsets start at 9 and already count the null byte: 9 + 5 = 14 after the integer, + 9 = 23
  // after the 8-byte BCD, + 9 = 32 after the BLOB.
  old[0] = {.FieldNum = 1, .Name = "recordid", .DataType = kTypeInteger, .Offset = 9};
  old[1] = {.FieldNum = 2, .Name = "Preis", .DataType = kTypeBCD, .Decimals = 2, .BcdDecimals = 2, .Offset = 14,
            .Default = "1,50"};
  old[2] = {.FieldNum = 3, .Name = "Bild", .DataType = kTypeBlob, .SubType = 7, .Offset = 23};
  old[3] = {.FieldNum = 4, .Name = "Name", .DataType = kTypeString, .Length = 10, .Offset = 32, .CharCase = 1,
            .Default = "NOW"};
  // Character case is taken over from version 4 on, and texts are upgraded up to version 4, so
  // these three versions cover both limits.
  for (uint8_t version : {3, 4, 5}) {
    SCOPED_TRACE(static_cast<int>(version));
    std::vector<std::string> log;
    const TUpgradedFields up =
        UpgradeFieldDefinitions(old, version, GermanTable(), [&](const std::string& Line) { log.push_back(Line); });
    ASSERT_EQ(up.Code, 0);
    ASSERT_EQ(up.Fields.size(), 4u);
    EXPECT_EQ(up.Fields[0].FieldName, "_recordid");
    EXPECT_EQ(log, std::vector<std::string>{
                       "Field name 'recordid' is a reserved field name and has been changed to '_recordid'"});
    // New offsets run 25, then + 5 = 30, + 35 = 65 and + 9 = 74; the BCD field accounts for the
    // shift against the old layout.
    EXPECT_EQ(up.Fields[0].Offset, 25);
    EXPECT_EQ(up.Fields[1].Offset, 30);
    EXPECT_EQ(up.Fields[1].DataSize, 34);
    // The amount passes through the currency type, which loses the trailing zero of "1,50".
    EXPECT_EQ(up.Fields[1].Default, version == 5 ? "1,50" : "1.5");
    EXPECT_EQ(up.Fields[2].Offset, 65);
    EXPECT_EQ(up.Fields[2].SubType, 0);
    EXPECT_EQ(up.Fields[3].Offset, 74);
    // A string field has no keywords, so "NOW" is an ordinary default here.
    EXPECT_EQ(up.Fields[3].Default, "NOW");
    EXPECT_EQ(up.Fields[3].CharCase, version >= 4 ? 1 : 0);
    EXPECT_EQ(up.RecordLength, 88);  // 74 + 12 = 86, rounded up to 8
  }
}

TEST(OldTableConversionTest, ARecordThatOutgrowsSixteenBitOffsetsIsRefused) {
  // 750 strings of 80 characters, then 250 BCD fields: 63,759 bytes in the
  // old record; the BCD values grow from 9 to 35 bytes, and field 865 would
  // end past 65,534.
  std::vector<TOldFieldDefinition> old(1000);
  uint16_t offset = 9;
  for (size_t i = 0; i < old.size(); ++i) {
    const bool text = i < 750;
    old[i] = {.FieldNum = static_cast<uint16_t>(i + 1), .Name = "F" + std::to_string(i + 1),
              .DataType = text ? kTypeString : kTypeBCD, .Length = static_cast<uint8_t>(text ? 80 : 0),
              .Offset = offset};
    offset = static_cast<uint16_t>(offset + (text ? 82 : 9));
  }
  ASSERT_EQ(offset, 63759);
  // The strings end at 25 + 750 x 82 = 61,525. With 114 BCD fields of 35 bytes that makes 65,515,
  // which still fits; the 115th, field 865, would end at 65,550.
  const TUpgradedFields up = UpgradeFieldDefinitions(old, 3, GermanTable(), [](const std::string&) {});
  EXPECT_EQ(up.Code, NIMBRA_FLDLIMIT);
  EXPECT_EQ(up.FieldName, "F865");
  EXPECT_TRUE(up.Fields.empty());
}

// Two memos, a scaled BCD amount and an auto-increment number, two rows;
// each record converted through the reader.
TEST(OldTableConversionTest, RecordsMoveToTheNewOffsetsWithNewBlobsAndBcdValues) {
  using testkit::OldValue;
  // Version 0 has the short field layout, 3 the longer one, 4 stores its own BLOB signatures and 5
  // already holds BCD values in 34 bytes.
  for (uint8_t version : {0, 3, 4, 5}) {
    SCOPED_TRACE(static_cast<int>(version));
    testkit::OldTableDescription t;
    t.Version = version;
    t.Fields = {{.Name = "A", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                {.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2},
                {.Name = "B", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc}};
    // An empty OldValue is NULL. Row 1 leaves out the auto-increment number and row 2 the amount,
    // so both kinds of null handling are met.
    t.Rows = {{OldValue::Of("eins"), OldValue::Of(int64_t{199502}), OldValue::Of("zwei"), OldValue{}},
              {OldValue::Of("drei"), OldValue{}, OldValue::Of(std::string(60, 'v')), OldValue::Of(int64_t{7})}};
    const testkit::OldTableFiles files = WriteOldTable(t);
    TOldBytesSource data(files.Data), index(files.Index), blob(files.Blob);
    TStorageEngine engine;
    TOldTableReader reader(engine, "Lager", "Moebel", {&data, &index, &blob});
    // Load has to come before Fields and ReadRecord, which serve what it has read.
    reader.Load(MD5String("Signatur"));
    // An empty log function will do, since none of these names is reserved.
    const TUpgradedFields fields = UpgradeFieldDefinitions(reader.Fields(), version, GermanTable(), {});
    // The structure holds pointers to both field lists, which must outlive it. The 2 is the number
    // of BLOB fields, from which signatures before version 4 are computed.
    const TRecordUpgrade upgrade{version, &reader.Fields(), &fields, 2,
                                 [&](int32_t Stored) { return reader.BlobBlockNumber(Stored); }};
    std::vector<uint8_t> old, rec1, rec2;
    reader.ReadRecord(1, old);
    EXPECT_EQ(UpgradeRecord(upgrade, old.data(), 1, rec1), 0);
    reader.ReadRecord(2, old);
    // The result is 0 although row 2 has a NULL amount: a value that was NULL before is not
    // counted as lost.
    EXPECT_EQ(UpgradeRecord(upgrade, old.data(), 2, rec2), 0);
    ASSERT_EQ(rec1.size(), 88u);  // 25 + 9 + 35 + 9 + 5 = 83, rounded up

    EXPECT_EQ(GetLEInt32(rec2.data() + 5), 2);  // the record ID
    // Memo signatures 1, 2 and 3, 4 (written so in versions 4 and 5, given anew before).
    EXPECT_EQ(GetLEInt32(rec1.data() + 25 + 5), 1);
    // The second memo starts at 25 + 9 + 35 = 69: null byte at 69, block at 70 and signature at
    // 74.
    EXPECT_EQ(GetLEInt32(rec1.data() + 69 + 5), 2);
    EXPECT_EQ(GetLEInt32(rec2.data() + 25 + 5), 3);
    EXPECT_EQ(GetLEInt32(rec2.data() + 69 + 5), 4);
    // Block numbers: row 2's second memo starts at block 4.
    EXPECT_EQ(rec2[69], 1);
    EXPECT_EQ(GetLEInt32(rec2.data() + 69 + 1), 4);

    TBcd expected;
    // The expectation is built from the same scaled integer and two decimals, then compared with
    // the 34 bytes at 35 to 68.
    CurrToBCDValue(2, expected, ScaledInt64ToCurr(199502));
    const auto bytes = plat::BcdToBytes(expected);
    EXPECT_EQ(rec1[34], 1);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), rec1.begin() + 35));
    EXPECT_EQ(rec2[34], 0);

    EXPECT_EQ(rec1[78], 1);  // an auto-increment value is never NULL
    // The null byte is forced to 1 while the data stays as it was, so the missing number reads as
    // 0.
    EXPECT_EQ(GetLEInt32(rec1.data() + 79), 0);
    EXPECT_EQ(GetLEInt32(rec2.data() + 79), 7);
  }
}

// A scaled value past the currency range (9e17 units) is left NULL and
// counted; the other fields convert.
TEST(OldTableConversionTest, ABcdValuePastTheCurrencyRangeIsLeftNull) {
  testkit::OldTableDescription t;
  t.Fields = {{.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2}, {.Name = "Nr", .DataType = kTypeInteger}};
  t.Rows = {{testkit::OldValue::Of(int64_t{9'000'000'000'000'000'000}), testkit::OldValue::Of(int64_t{5})}};
  const testkit::OldTableFiles files = WriteOldTable(t);
  TOldBytesSource data(files.Data), index(files.Index);
  TStorageEngine engine;
  // The table has no BLOB field, so no BLOB source is given.
  TOldTableReader reader(engine, "Lager", "Moebel", {&data, &index, nullptr});
  reader.Load(MD5String("Signatur"));
  const TUpgradedFields fields = UpgradeFieldDefinitions(reader.Fields(), 3, GermanTable(), {});
  std::vector<uint8_t> old, rec;
  reader.ReadRecord(1, old);
  // With no BLOB field the block callback is not called and may stay empty. The result 1 is the
  // single amount that could not be converted.
  EXPECT_EQ(UpgradeRecord({3, &reader.Fields(), &fields, 0, {}}, old.data(), 1, rec), 1);
  EXPECT_EQ(rec[25], 0);
  // The integer follows the BCD field at 25 + 35 = 60; its value is intact, so a lost amount does
  // not stop the rest of the record.
  EXPECT_EQ(rec[60], 1);
  EXPECT_EQ(GetLEInt32(rec.data() + 61), 5);
}

// The converted slots pass the index file's own header check (key sizes
// from the new fields: the BCD key grows from 9 to 35 bytes).
TEST(OldTableConversionTest, IndexDefinitionsTakeTheNewKeySizes) {
  std::vector<TOldFieldDefinition> old(3);
  old[0] = {.FieldNum = 1, .Name = "Name", .DataType = kTypeString, .Length = 10, .Offset = 9};
  old[1] = {.FieldNum = 2, .Name = "Preis", .DataType = kTypeBCD, .Decimals = 2, .BcdDecimals = 2, .Offset = 21};
  old[2] = {.FieldNum = 3, .Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo, .Offset = 30};
  TOldIndexPage page;
  page.IndexCount = 1;
  page.Indexes.resize(2);
  // The old key size of 9 is a wrong value for the new table on purpose: it must be computed anew,
  // not copied.
  page.Indexes[0] = {.Name = "", .KeySize = 9, .Unique = true, .KeyFieldCount = 1, .KeyFields = {2}};
  page.Indexes[1] = {.Name = "ByName", .KeySize = 24, .Descending = true, .CaseInsensitive = true,
                     .KeyCompression = 3, .KeyFieldCount = 2, .KeyFields = {1, 2, 3}};  // 3: past the count
  page.TextFieldCount = 2;
  page.TextFields = {1, 3};
  // Version 2 has no key compression, 3 has it, and 5 adds the text fields and the primary index
  // flag. The flag is set for 2 and 3 as well, to show that it has no effect there.
  for (uint8_t version : {2, 3, 5})
    for (bool noUserPrimary : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (noUserPrimary ? " without primary" : ""));
      page.NoUserPrimary = noUserPrimary;
      const TUpgradedFields fields = UpgradeFieldDefinitions(old, version, GermanTable(), {});
      TIndexDefinitions defs(fields.Fields, 4096);
      // The conversion returns the slots alone, so the index count is set by hand before the
      // header check.
      defs.Header.IndexCount = 1;
      defs.Slots = UpgradeIndexDefinitions(page, version, fields.Fields);
      EXPECT_EQ(defs.CheckHeader(), 0);
      const TIndexDefinition& byName = defs.Slots[1];
      EXPECT_EQ(byName.KeyFieldCount, 2);
      // The page lists field 3 as a third key field, but the count is 2, so the entry must not be
      // copied.
      EXPECT_EQ(byName.KeyFields[2], 0);
      EXPECT_TRUE(byName.KeyDescendingFields[0] && byName.KeyDescendingFields[1]);
      EXPECT_FALSE(byName.KeyDescendingFields[2]);
      EXPECT_EQ(byName.KeyCompressionType, version >= 3 ? icFull : icNone);
      EXPECT_EQ(defs.AutoPrimaryIndex(), version == 5 && noUserPrimary);
      EXPECT_EQ(defs.Slots[31].IndexName, "Sys Text");
      // Text fields come from the page in version 5 alone; before that the list stays zero.
      EXPECT_EQ(defs.Slots[31].KeyFields[1], version == 5 ? 3 : 0);
    }
}

}  // namespace
}  // namespace nimbra
