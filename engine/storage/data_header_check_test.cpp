/*
 * Runs CheckDataHeader and RepairDataHeader on small tables held in memory; no file is opened, and
 * the file size is just a number passed in. Each test starts from a Table whose header, field
 * offsets and file size agree, usually damages some values, and compares the returned code, the
 * logged lines or the values left behind. Run works on the Table's own members, so what a repair
 * corrects stays corrected for later runs on the same Table. Where ElementsAre is used, the
 * wording, number and order of the findings must all match.
 */
#include "engine/storage/data_header_check.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

using testing::ElementsAre;

// Derives DataSize from the type and length, so a Table built from these fields starts with sizes
// that agree. Leave Length at 0 for an integer: the strict check rejects an integer with a length.
TFieldDefinition Field(uint16_t Num, std::string Name, uint8_t Type, uint16_t Length = 0, uint8_t SubType = 0) {
  TFieldDefinition f;
  f.FieldNum = Num;
  f.FieldName = std::move(Name);
  f.DataType = Type;
  f.SubType = SubType;
  f.Length = Length;
  f.DataSize = CalcFieldDataSize(Type, SubType, Length);
  return f;
}

// A sound table: fields laid out from 25, header and file size to match.
struct Table {
  TDataHeader Header;
  std::vector<TFieldDefinition> Fields;
  int64_t FileSize = 0;

  // Works in dependency order: the record length needs the final offset, and the file size needs
  // the record length. The fixture's three fields and 3 records give 512 + 768 * 3 + 3 * 64 = 3008
  // bytes.
  explicit Table(std::vector<TFieldDefinition> F, int32_t Records = 3) : Fields(std::move(F)) {
    uint16_t offset = 25;
    for (TFieldDefinition& f : Fields) {
      f.Offset = offset;
      // A field takes one byte more than its DataSize. A string of length 20 has DataSize 21, so
      // the next field starts at 25 + 21 + 1 = 47, and the one after the 4-byte integer at 47 + 4
      // + 1 = 52.
      offset = static_cast<uint16_t>(offset + f.DataSize + 1);
      Header.BlobFieldCount = static_cast<uint16_t>(Header.BlobFieldCount + (f.DataType == kTypeBlob ? 1 : 0));
    }
    Header.VersionNum = 6;
    Header.IndexPageSize = 1024;
    Header.BlobBlockSize = 512;
    Header.FieldCount = static_cast<uint16_t>(Fields.size());
    // Rounds the end of the last field up to a multiple of 8: an end anywhere from 57 to 64 gives
    // 64.
    Header.RecordLength = static_cast<uint16_t>((offset + 7) / 8 * 8);
    // One past the last record, with records numbered from 1: 3 records give 4.
    Header.NextEndingRecord = Records + 1;
    FileSize = 512 + 768 * int64_t{Header.FieldCount} + int64_t{Records} * Header.RecordLength;
  }
  // Returns the logged lines in the order they were reported. Result is overwritten as a whole, so
  // one variable can serve several runs.
  std::vector<std::string> Run(THeaderRepairMode Mode, TDataHeaderRepair* Result = nullptr) {
    std::vector<std::string> lines;
    const TDataHeaderRepair r =
        RepairDataHeader(Header, Fields, FileSize, Mode, [&](const std::string& L) { lines.push_back(L); });
    if (Result != nullptr) *Result = r;
    return lines;
  }
};

Table Fixture() {
  return Table({Field(1, "Name", kTypeString, 20), Field(2, "Count", kTypeInteger),
                Field(3, "Memo", kTypeBlob, 0, kSubTypeMemo)});
}

// Pins the layout the other tests build on. If the untouched fixture had a finding of its own,
// their expected lines would no longer match.
TEST(DataHeaderCheck, FixtureLayoutIsSound) {
  Table t = Fixture();
  EXPECT_EQ(t.Fields[1].Offset, 47);
  EXPECT_EQ(t.Fields[2].Offset, 52);
  EXPECT_EQ(t.Header.RecordLength, 64);
  EXPECT_EQ(CheckDataHeader(t.Header, t.Fields, t.FileSize), 0);
  TDataHeaderRepair r;
  EXPECT_TRUE(t.Run(THeaderRepairMode::Verify, &r).empty());
  EXPECT_TRUE(r.Sound);
}

// Several rows sit just outside a limit: 513 is one past the longest string, 53 one past Memo's
// offset of 52, and free pointer 4 one past the last record, 3. The name " name " counts as a
// duplicate of "Name", so case and surrounding blanks do not make a name distinct.
TEST(DataHeaderCheck, StrictCheckCodes) {
  struct Case {
    const char* Name;
    void (*Damage)(Table&);
    uint16_t Code;
  } cases[] = {
      {"locale not installed", [](Table& t) { t.Header.LocaleID = 0x7777; }, 15878},
      {"name starts with a digit", [](Table& t) { t.Fields[0].FieldName = "2ndName"; }, 8961},
      {"duplicate name", [](Table& t) { t.Fields[1].FieldName = " name "; }, 8961},
      {"duplicate number", [](Table& t) { t.Fields[1].FieldNum = 1; }, 8961},
      {"type 0", [](Table& t) { t.Fields[1].DataType = 0; }, 8961},
      {"string too long", [](Table& t) { t.Fields[0].Length = 513; }, 8961},
      {"integer with a length", [](Table& t) { t.Fields[1].Length = 4; }, 8961},
      {"bad default", [](Table& t) { t.Fields[1].Default = "x"; }, 8961},
      {"decimals on an integer", [](Table& t) { t.Fields[1].Decimals = 2; }, 8961},
      {"offset", [](Table& t) { t.Fields[2].Offset = 53; }, 8961},
      {"record length", [](Table& t) { t.Header.RecordLength = 72; }, 8961},
      {"record length 0", [](Table& t) { t.Header.RecordLength = 0; }, 8961},
      {"partial record", [](Table& t) { t.FileSize += 10; }, 8961},
      {"record count", [](Table& t) { t.Header.NextEndingRecord = 9; }, 8961},
      {"free pointer", [](Table& t) { t.Header.NextFreeRecord = 4; }, 8961},
  };
  for (const Case& c : cases) {
    // A new table for each row, so that neither the damage nor the recomputed field sizes carry
    // over into the next one.
    Table t = Fixture();
    c.Damage(t);
    EXPECT_EQ(CheckDataHeader(t.Header, t.Fields, t.FileSize), c.Code) << c.Name;
  }
}

TEST(DataHeaderCheck, NameRepairs) {
  Table first = Fixture();
  first.Fields[0].FieldName = "2ndName";
  EXPECT_THAT(first.Run(THeaderRepairMode::Verify),
              ElementsAre("Invalid field name (first character) for field 2ndName in table header"));
  // Verify has left the name as it was, so this run meets the same damage. The repair puts an
  // underscore in front and keeps the whole old name.
  EXPECT_THAT(first.Run(THeaderRepairMode::Repair),
              ElementsAre("Invalid field name (first character) for field 2ndName in table header, error fixed"));
  EXPECT_EQ(first.Fields[0].FieldName, "_2ndName");

  // Verify leaves both names in place, so each of the two is reported as the other's duplicate.
  // Repair renames the first to its field number plus its name, 3Price, and PRICE then has nothing
  // left to clash with, which is why only one line is logged.
  Table dup({Field(1, "A", kTypeString, 5), Field(2, "B", kTypeInteger), Field(3, "Price", kTypeFloat),
             Field(4, "PRICE", kTypeFloat)});
  EXPECT_THAT(dup.Run(THeaderRepairMode::Verify),
              ElementsAre("Invalid field name (duplicate) for field Price in table header",
                                         "Invalid field name (duplicate) for field PRICE in table header"));
  EXPECT_THAT(dup.Run(THeaderRepairMode::Repair),
              ElementsAre("Invalid field name (duplicate) for field Price in table header, error fixed"));
  EXPECT_EQ(dup.Fields[2].FieldName, "3Price");
  EXPECT_EQ(dup.Fields[3].FieldName, "PRICE");

  std::vector<TFieldDefinition> seven;
  // Only the seventh name is empty. With no name to show, the finding identifies the field by
  // number, and the repaired name is built from that same 7.
  for (uint16_t i = 1; i <= 7; ++i) seven.push_back(Field(i, i == 7 ? "" : "F" + std::to_string(i), kTypeInteger));
  Table blank(seven);
  EXPECT_THAT(blank.Run(THeaderRepairMode::Repair),
              ElementsAre("Invalid field name (blank) for field # 7 in table header, error fixed"));
  EXPECT_EQ(blank.Fields[6].FieldName, "Repaired_Fld7");
}

TEST(DataHeaderCheck, LengthRepairs) {
  Table tooLong = Fixture();
  tooLong.Fields[0].Length = 600;
  // Only the first line is compared, because the correction also moves the fields behind it: with
  // DataSize 513 the second field belongs at 25 + 513 + 1 = 539, not at its stored 47.
  const auto lines = tooLong.Run(THeaderRepairMode::Repair);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Invalid field length for field Name in table header (600), error fixed");
  EXPECT_EQ(tooLong.Fields[0].Length, 512);
  EXPECT_EQ(tooLong.Fields[0].DataSize, 513);

  Table zero = Fixture();
  // Too long a string can be cut back to 512, but a length of 0 gives no hint of the right one. It
  // therefore stays 0, and Sound is false even after a repair.
  zero.Fields[0].Length = 0;
  TDataHeaderRepair r;
  const auto zeroLines = zero.Run(THeaderRepairMode::Repair, &r);
  ASSERT_FALSE(zeroLines.empty());
  EXPECT_EQ(zeroLines[0], "Invalid field length for field Name in table header (0), error cannot be fixed");
  EXPECT_FALSE(r.Sound);
  EXPECT_EQ(zero.Fields[0].Length, 0);
}

TEST(DataHeaderCheck, RecordAreaRepairs) {
  Table surplus = Fixture();
  // The record area becomes 3 * 64 + 10 = 202 bytes. The 10 left over are reported as CutBytes,
  // and the three whole records still give a NextEndingRecord of 4.
  surplus.FileSize += 10;
  TDataHeaderRepair r;
  EXPECT_THAT(surplus.Run(THeaderRepairMode::Repair, &r),
              ElementsAre("Physical records not aligned on even record size boundaries, error fixed"));
  EXPECT_EQ(r.CutBytes, 10);
  EXPECT_EQ(surplus.Header.NextEndingRecord, 4);

  Table counts = Fixture();
  // Three independent kinds of damage, logged in the order the walk tests them. The count is
  // restored from the file size: 192 / 64 + 1 = 4.
  counts.Header.NextEndingRecord = 9;
  counts.Header.NextFreeRecord = -1;
  counts.Header.BlobFieldCount = 0;
  EXPECT_THAT(counts.Run(THeaderRepairMode::Repair), ElementsAre("Physical record count not correct, error fixed",
                                             "Invalid next free record pointer, error fixed",
                                             "Invalid BLOB field count in table header, error fixed"));
  EXPECT_EQ(counts.Header.NextEndingRecord, 4);
  EXPECT_EQ(counts.Header.BlobFieldCount, 1);
  EXPECT_EQ(counts.Header.VersionNum, 6);
  EXPECT_TRUE(counts.Header.IsDirty);
}

// A field of no type leaves every record's layout unknown, as does an
// index page or BLOB block size the engine does not serve: Unfixable. The
// refused repair names the findings as verify does, those no rule fixes
// marked, and changes nothing.
TEST(DataHeaderCheck, AFindingNoRuleFixesRefusesTheRepair) {
  Table typeless = Fixture();
  typeless.Fields[1].DataType = 0;
  TDataHeaderRepair r;
  typeless.Run(THeaderRepairMode::Repair, &r);
  EXPECT_TRUE(r.Unfixable);
  Table refused = Fixture();
  refused.Fields[1].DataType = 0;
  // Copied before the run, to compare the offsets afterwards.
  const std::vector<TFieldDefinition> fields = refused.Fields;
  // Memo's offset is reported too because the running offset depends on the size of the typeless
  // field before it. That finding has a rule that fixes it, so it is logged in the plain verify
  // form.
  EXPECT_THAT(refused.Run(THeaderRepairMode::Refuse, &r),
              ElementsAre("Invalid field data type (Unknown) for field Count in table header, error cannot be fixed",
                          "Invalid field offset for field Memo in table header"));
  EXPECT_TRUE(r.Unfixable);
  EXPECT_EQ(refused.Fields[2].Offset, fields[2].Offset);
  EXPECT_EQ(refused.Header.RecordLength, 64);
  EXPECT_FALSE(refused.Header.IsDirty);

  Table sizes = Fixture();
  sizes.Header.IndexPageSize = 1 << 30;
  sizes.Header.BlobBlockSize = 0;
  EXPECT_THAT(sizes.Run(THeaderRepairMode::Refuse, &r),
              ElementsAre("Invalid index page size in table header, error cannot be fixed",
                          "Invalid BLOB block size in table header, error cannot be fixed"));
  EXPECT_TRUE(r.Unfixable);
  TDataHeaderRepair sound;
  // The counterpart: repairing a sound table must not report Unfixable.
  Fixture().Run(THeaderRepairMode::Repair, &sound);
  EXPECT_FALSE(sound.Unfixable);
}

TEST(DataHeaderCheck, VerifyWithRecordLengthZeroCompletes) {
  Table t = Fixture();
  t.Header.RecordLength = 0;
  // A wrong count is planted so that a record-area test that still ran would add a second line to
  // the expected one.
  t.Header.NextEndingRecord = 9;
  TDataHeaderRepair r;
  EXPECT_THAT(t.Run(THeaderRepairMode::Verify, &r), ElementsAre("Invalid physical record length in table header"));
  EXPECT_FALSE(r.Sound);
  EXPECT_EQ(r.CutBytes, 0);
  EXPECT_EQ(t.Header.RecordLength, 0);
  EXPECT_FALSE(t.Header.IsDirty);
}

}  // namespace
}  // namespace nimbra
