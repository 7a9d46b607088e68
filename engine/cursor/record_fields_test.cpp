// Stored field values in record buffers: reading and writing each kind of
// field, damaged definitions that would reach past the record, and the
// record hash with BLOB and hidden fields blanked.
#include "engine/cursor/record_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "testkit/field_definition.h"

namespace nimbra {
namespace {

constexpr uint16_t kLength = 64;  // Name string(20) @25, Count integer @47, Memo BLOB @52

TFieldDefinition Field(uint16_t Number, uint8_t DataType, uint8_t SubType, uint16_t Length, uint16_t Offset) {
  return testkit::FieldDefinition(Number, "", DataType, SubType, Length, Offset);
}

TFieldDefinition Name() { return Field(1, kTypeString, 0, 20, 25); }
TFieldDefinition Count() { return Field(2, kTypeInteger, 0, 0, 47); }
TFieldDefinition Memo() { return Field(3, kTypeBlob, kSubTypeMemo, 0, 52); }

std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

// A record buffer of exactly kLength bytes, so that any access past it is
// a sanitizer report.
struct Record {
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(kLength, 0);
  uint8_t* data() { return Buffer.data(); }
};

TEST(RecordFieldsTest, StringsAreCutTrimmedCasedAndEmptyIsNull) {
  struct Case {
    const char* Label;
    std::string Text;
    uint8_t SubType;
    uint8_t CharCase;
    std::string Stored;  // the 21 value bytes up to the first zero
    uint8_t Null;
  };
  const Case cases[] = {
      {"plain", "Tisch", 0, 0, "Tisch", 1},
      {"trailing blanks cut", "Tisch   ", 0, 0, "Tisch", 1},
      {"CHAR keeps blanks", "Tisch   ", kSubTypeFixedChar, 0, "Tisch   ", 1},
      {"only blanks is NULL", "   ", 0, 0, "", 0},
      {"empty is NULL", "", 0, 0, "", 0},
      {"upper case", "Tisch", 0, 2, "TISCH", 1},
      {"lower case", "Tisch", 0, 1, "tisch", 1},
      {"cut to 20", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, 0, "ABCDEFGHIJKLMNOPQRST", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Record record;
    std::memset(record.data() + 26, 'x', 21);  // an older value
    TFieldDefinition name = Name();
    name.SubType = c.SubType;
    name.CharCase = c.CharCase;
    std::string text = c.Text;
    ASSERT_EQ(PutRecordField(name, record.data(), kLength, Bytes(text + '\0').data(), false, 0), 0);
    EXPECT_EQ(record.Buffer[25], c.Null);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 26)), c.Stored);
    EXPECT_EQ(record.Buffer[46], 0) << "terminator always fits";
    EXPECT_EQ(record.Buffer[47], 0) << "next field untouched";

    std::vector<uint8_t> value(21, 0xEE);
    bool blank = false;
    ASSERT_EQ(GetRecordField(name, record.data(), kLength, value.data(), blank), 0);
    EXPECT_EQ(blank, c.Null == 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), c.Stored);
  }
}

TEST(RecordFieldsTest, WideStringKeepsCodeUnitsUpToTheTwoByteTerminator) {
  Record record;
  const TFieldDefinition wide = Field(1, kTypeString, kSubTypeWideChar, 3, 25);  // DataSize 7
  const uint8_t text[] = {'A', 0, 'B', 0, ' ', 0, 'C', 0, 0, 0};
  ASSERT_EQ(PutRecordField(wide, record.data(), kLength, text, false, 0), 0);
  EXPECT_EQ(record.Buffer[25], 1);
  const std::vector<uint8_t> stored(record.Buffer.begin() + 26, record.Buffer.begin() + 33);
  EXPECT_EQ(stored, (std::vector<uint8_t>{'A', 0, 'B', 0, 0, 0, 0})) << "three units fit, the blank is cut";
}

TEST(RecordFieldsTest, NumbersBooleansNullAndImplicitFields) {
  Record record;
  int32_t count = -7;
  uint8_t value[4];
  PutLEInt32(value, count);
  ASSERT_EQ(PutRecordField(Count(), record.data(), kLength, value, false, 0), 0);
  EXPECT_EQ(record.Buffer[47], 1);
  EXPECT_EQ(GetLEInt32(record.data() + 48), -7);

  // nil makes the field NULL and zeroes its value.
  ASSERT_EQ(PutRecordField(Count(), record.data(), kLength, nullptr, false, 0), 0);
  EXPECT_EQ(record.Buffer[47], 0);
  EXPECT_EQ(GetLEInt32(record.data() + 48), 0);
  bool blank = false;
  ASSERT_EQ(GetRecordField(Count(), record.data(), kLength, nullptr, blank), 0);
  EXPECT_TRUE(blank);

  const TFieldDefinition flag = Field(4, kTypeBoolean, 0, 0, 25);
  const uint8_t five[2] = {5, 0};
  ASSERT_EQ(PutRecordField(flag, record.data(), kLength, five, false, 0), 0);
  EXPECT_EQ(GetLE16(record.data() + 26), 1);

  // The implicit fields: bytes 5..8 and 9..24, never NULL, never written.
  TFieldDefinition id = Field(kRecordIDFieldNum, kTypeInteger, 0, 0, 5);
  TFieldDefinition hash = Field(kRecordHashFieldNum, kTypeBytes, kSubTypeRecordHash, 16, 9);
  PutLEInt32(record.data() + 5, 42);
  for (int i = 0; i < 16; ++i) record.Buffer[9 + i] = static_cast<uint8_t>(i + 1);
  uint8_t id_value[4];
  uint8_t hash_value[16];
  ASSERT_EQ(GetRecordField(id, record.data(), kLength, id_value, blank), 0);
  EXPECT_FALSE(blank);
  EXPECT_EQ(GetLEInt32(id_value), 42);
  ASSERT_EQ(GetRecordField(hash, record.data(), kLength, hash_value, blank), 0);
  EXPECT_EQ(hash_value[15], 16);
  const uint8_t other[16] = {};
  ASSERT_EQ(PutRecordField(id, record.data(), kLength, other, false, 0), 0);
  EXPECT_EQ(GetLEInt32(record.data() + 5), 42);
}

TEST(RecordFieldsTest, BlobTakesFourBytesAndItsNullByteOnlyForAnOpenHandle) {
  struct Case {
    const char* Label;
    int32_t Value;
    bool BlobEmpty;
    uint8_t NullBefore;
    uint8_t NullAfter;
  };
  const Case cases[] = {
      {"open handle, not empty", -3, false, 0, 1},
      {"open handle, empty", -3, true, 1, 0},
      {"block number keeps the null byte (set)", 12, true, 1, 1},
      {"block number keeps the null byte (clear)", 12, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Record record;
    record.Buffer[52] = c.NullBefore;
    PutLEInt32(record.data() + 57, 99);  // the BLOB signature
    uint8_t value[4];
    PutLEInt32(value, c.Value);
    ASSERT_EQ(PutRecordField(Memo(), record.data(), kLength, value, c.BlobEmpty, 0), 0);
    EXPECT_EQ(record.Buffer[52], c.NullAfter);
    EXPECT_EQ(GetLEInt32(record.data() + 53), c.Value);
    EXPECT_EQ(GetLEInt32(record.data() + 57), 99) << "signature untouched";

    uint8_t read[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    bool blank = false;
    ASSERT_EQ(GetRecordField(Memo(), record.data(), kLength, read, blank), 0);
    EXPECT_EQ(GetLEInt32(read), c.Value);
    EXPECT_EQ(read[4], 0xEE) << "only 4 bytes copied";
  }
  // nil on a BLOB clears the null byte and keeps the chain.
  Record record;
  record.Buffer[52] = 1;
  PutLEInt32(record.data() + 53, 5);
  ASSERT_EQ(PutRecordField(Memo(), record.data(), kLength, nullptr, false, 0), 0);
  EXPECT_EQ(record.Buffer[52], 0);
  EXPECT_EQ(GetLEInt32(record.data() + 53), 5);
}

// A damaged definition never reads or writes outside the record: 8961 and
// the record unchanged (any stray access would be a sanitizer report).
TEST(RecordFieldsTest, FieldsPastTheRecordAreRefused) {
  struct Case {
    const char* Label;
    TFieldDefinition Field;
    uint16_t RecordLength;
    uint16_t Code;
  };
  auto with = [](TFieldDefinition f, auto Edit) {
    Edit(f);
    return f;
  };
  const Case cases[] = {
      {"integer at 60 ends at 65", with(Count(), [](auto& f) { f.Offset = 60; }), kLength, NIMBRA_HEADERCORRUPT},
      {"offset 65535", with(Count(), [](auto& f) { f.Offset = 65535; }), kLength, NIMBRA_HEADERCORRUPT},
      {"length 600 with the stored DataSize 21",
       with(Name(), [](auto& f) { f.Length = 600; }), kLength, NIMBRA_HEADERCORRUPT},
      {"stored DataSize 200", with(Name(), [](auto& f) { f.DataSize = 200; }), kLength, NIMBRA_HEADERCORRUPT},
      {"wide string length 30 (61 bytes)",
       with(Name(), [](auto& f) { f.SubType = kSubTypeWideChar; }), kLength, NIMBRA_HEADERCORRUPT},
      {"BLOB at 56 ends at 65", with(Memo(), [](auto& f) { f.Offset = 56; }), kLength, NIMBRA_HEADERCORRUPT},
      {"record length below 25", Field(kRecordIDFieldNum, kTypeInteger, 0, 0, 5), 20, NIMBRA_FILECORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<uint8_t> record(c.RecordLength, 0x5A);
    const std::vector<uint8_t> before = record;
    std::vector<uint8_t> value(256, 0x11);
    bool blank = false;
    EXPECT_EQ(GetRecordField(c.Field, record.data(), c.RecordLength, value.data(), blank), c.Code);
    EXPECT_EQ(PutRecordField(c.Field, record.data(), c.RecordLength, value.data(), false, 0), c.Code);
    EXPECT_EQ(PutRecordField(c.Field, record.data(), c.RecordLength, nullptr, false, 0), c.Code);
    EXPECT_EQ(record, before);
    EXPECT_FALSE(ReadsInPlace(c.Field, c.RecordLength));
  }
  // The last byte of the record is a field's last byte: accepted.
  std::vector<uint8_t> record(kLength, 0);
  TFieldDefinition last = Count();
  last.Offset = kLength - 5;
  const uint8_t value[4] = {1, 2, 3, 4};
  EXPECT_EQ(PutRecordField(last, record.data(), kLength, value, false, 0), 0);
  EXPECT_EQ(record[kLength - 1], 4);
}

// Only a stored field that is no BLOB and lies inside the record may be
// read as the plain bytes at its place (the damaged ones above never are).
TEST(RecordFieldsTest, OnlyStoredFieldsInsideTheRecordReadInPlace) {
  TFieldDefinition last = Count();
  last.Offset = kLength - 5;
  TFieldDefinition past = last;
  past.Offset = kLength - 4;
  struct Case {
    const char* Label;
    TFieldDefinition Field;
    bool InPlace;
  };
  const Case cases[] = {
      {"string", Name(), true},
      {"integer", Count(), true},
      {"integer ending at the record's last byte", last, true},
      {"integer one byte past it", past, false},
      {"BLOB", Memo(), false},
      {"RecordID", Field(kRecordIDFieldNum, kTypeInteger, 0, 0, 5), false},
      {"RecordHash", Field(kRecordHashFieldNum, kTypeBytes, 0, 16, 9), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadsInPlace(c.Field, kLength), c.InPlace) << c.Label;
}

TEST(RecordFieldsTest, HashCoversBytesAfterTheHeaderWithBlobsAndHiddenFieldsBlanked) {
  TFieldDefinition hidden = Field(4, kTypeBoolean, 0, 0, 61);  // a 4th field in the padding
  hidden.Hidden = true;
  const std::vector<TFieldDefinition> fields = {Name(), Count(), Memo(), hidden};
  const TFieldByPos by_pos = [&](uint16_t pos) { return &fields.at(pos - 1); };

  Record record;
  std::memcpy(record.data() + 25, "\x01Tisch", 6);
  record.Buffer[47] = 1;
  PutLEInt32(record.data() + 48, 3);
  record.Buffer[52] = 1;
  PutLEInt32(record.data() + 53, 17);  // first block
  PutLEInt32(record.data() + 57, 4);   // signature
  record.Buffer[61] = 1;  // the hidden boolean
  record.Buffer[62] = 1;
  PutLEInt32(record.data() + 1, 1234);  // header bytes never count

  std::vector<uint8_t> scratch;
  TMD5Digest plain;
  ASSERT_EQ(CalcRecordHash(by_pos, 4, record.data(), kLength, false, scratch, plain), 0);
  EXPECT_EQ(plain, MD5Buffer(record.data() + 25, kLength - 25));

  // The blanked copy holds Name and Count only.
  std::vector<uint8_t> expected(kLength, 0);
  std::memcpy(expected.data() + 25, record.data() + 25, 22 + 5);
  TMD5Digest blanked;
  ASSERT_EQ(CalcRecordHash(by_pos, 4, record.data(), kLength, true, scratch, blanked), 0);
  EXPECT_EQ(blanked, MD5Buffer(expected.data() + 25, kLength - 25));

  // Changing the BLOB, the hidden field or the header leaves it; Count moves it.
  Record changed = record;
  PutLEInt32(changed.data() + 53, 18);
  changed.Buffer[62] = 0;
  changed.Buffer[3] = 9;
  TMD5Digest again;
  ASSERT_EQ(CalcRecordHash(by_pos, 4, changed.data(), kLength, true, scratch, again), 0);
  EXPECT_EQ(again, blanked);
  changed.Buffer[48] = 4;
  ASSERT_EQ(CalcRecordHash(by_pos, 4, changed.data(), kLength, true, scratch, again), 0);
  EXPECT_NE(again, blanked);

  // A damaged field in a blanked hash is refused, not copied.
  std::vector<TFieldDefinition> damaged = fields;
  damaged[1].Offset = 62;
  const TFieldByPos damaged_by_pos = [&](uint16_t pos) { return &damaged.at(pos - 1); };
  EXPECT_EQ(CalcRecordHash(damaged_by_pos, 4, record.data(), kLength, true, scratch, again), NIMBRA_HEADERCORRUPT);
}

// The hashed fields cover the bytes after the header up to the first gap,
// a BLOB or a hidden field; a record that holds only 0 from there on hashes
// blanked as over its own bytes. A damaged hashed field gives 0 (the hash
// itself refuses it).
TEST(RecordFieldsTest, TheHashedPrefixEndsAtTheFirstByteABlankedCopyMayChange) {
  TFieldDefinition hidden_count = Count();
  hidden_count.Hidden = true;
  TFieldDefinition late_count = Count();
  late_count.Offset = 48;
  TFieldDefinition damaged = Count();
  damaged.Offset = 60;
  const struct Case {
    const char* Label;
    std::vector<TFieldDefinition> Fields;
    uint16_t Length;
    uint16_t End;
  } cases[] = {
      {"name and count", {Name(), Count()}, 52, 52},
      {"in another order", {Count(), Name()}, 52, 52},
      {"a tail of padding", {Name(), Count()}, 56, 52},
      {"a gap before the count", {Name(), late_count}, 56, 47},
      {"a hidden count", {Name(), hidden_count}, 56, 47},
      {"a BLOB after the count", {Name(), Count(), Memo()}, 64, 52},
      {"a field past the record", {Name(), damaged}, 56, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const TFieldByPos by_pos = [&](uint16_t pos) { return &c.Fields.at(pos - 1); };
    const auto count = static_cast<uint16_t>(c.Fields.size());
    EXPECT_EQ(HashedPrefixEnd(by_pos, count, c.Length), c.End);
    if (c.End == 0) continue;
    std::vector<uint8_t> record(c.Length, 0);
    for (size_t i = 0; i < c.End; ++i) record[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> scratch;
    TMD5Digest blanked;
    ASSERT_EQ(CalcRecordHash(by_pos, count, record.data(), c.Length, true, scratch, blanked), 0);
    EXPECT_EQ(blanked, MD5Buffer(record.data() + 25, c.Length - 25u));
  }
}

}  // namespace
}  // namespace nimbra
