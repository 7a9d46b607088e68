// The structure checks: every code at its boundary from one table of cases,
// the completed definitions, the key-size rule with the record ID, the page
// size of result tables, the alteration comparisons, and the check of a
// cursor's field mapping.
#include "engine/cursor/table_structure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/field_types.h"
#include "testkit/field_definition.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Length comes before SubType here but after it in the testkit call, so the two are easy to swap.
TFieldDefinition Field(uint16_t Number, const std::string& Name, uint8_t DataType, uint16_t Length = 0,
                       uint8_t SubType = 0) {
  return testkit::FieldDefinition(Number, Name.c_str(), DataType, SubType, Length, 0);
}

// Sets neither KeyFieldCount nor KeySize. The structure checks fill them in; a test that skips
// those checks must set them itself. KeyFields must not be longer than the definition's own array.
TIndexDefinition Index(std::string Name, std::vector<uint16_t> KeyFields, bool Unique = false) {
  TIndexDefinition index;
  index.IndexName = std::move(Name);
  index.KeyUnique = Unique;
  for (size_t i = 0; i < KeyFields.size(); ++i) index.KeyFields[i] = KeyFields[i];
  return index;
}

// Name string(40), Preis BCD(2), Anzahl integer, Notiz memo; primary on
// Name, "ByAnzahl" on Anzahl, the full-text index on Notiz.
TProposedStructure SoundStructure() {
  // Passes every check as it stands, so a test that changes one thing can blame an error on that
  // change.
  TProposedStructure s;
  s.Fields = {Field(1, "Name", kTypeString, 40), Field(2, "Preis", kTypeBCD), Field(3, "Anzahl", kTypeInteger),
              Field(4, "Notiz", kTypeBlob, 0, kSubTypeMemo)};
  s.Fields[1].Decimals = 2;
  s.IndexCount = 1;
  s.Indexes[0] = Index("", {1});
  s.Indexes[1] = Index("ByAnzahl", {3});
  s.Indexes[kTextIndexPos] = Index("", {4});
  // The smallest page allowed, which limits a key to (1024 - 13) / 3 = 337 bytes. Tests with
  // longer keys have to raise it.
  s.IndexPageSize = 1024;
  s.BlobBlockSize = 512;
  return s;
}

// String fields of the given lengths, numbered from 1, "F1", "F2", ...
std::vector<TFieldDefinition> StringFields(const std::vector<uint16_t>& Lengths) {
  // The data sizes are not set here. Once completed, each field has Length + 1 data bytes and
  // takes Length + 2 in a key.
  std::vector<TFieldDefinition> fields;
  for (size_t i = 0; i < Lengths.size(); ++i)
    fields.push_back(Field(static_cast<uint16_t>(i + 1), "F" + std::to_string(i + 1), kTypeString, Lengths[i]));
  return fields;
}

// Gives 1 to Count, matching the numbers StringFields hands out, so that one index covers all its
// fields.
std::vector<uint16_t> AllFieldNumbers(size_t Count) {
  std::vector<uint16_t> numbers;
  for (size_t i = 1; i <= Count; ++i) numbers.push_back(static_cast<uint16_t>(i));
  return numbers;
}

// The default state, code 0 with empty names, stands for a structure that passed.
struct RaisedError {
  uint16_t Code = 0;
  std::string Field;
  std::string Index;
};

class TableStructureTest : public ::testing::Test {
 protected:
  // Holds only a reference to engine_, which is declared further down and so constructed later.
  // This works as long as the constructor merely stores the reference.
  TTableStructure checks{engine_, "Lager", "Moebel"};

  // Completes S in place, so a test can inspect the result afterwards. An error comes back as a
  // value, and its database and table names are verified on the way.
  RaisedError Check(TProposedStructure& S) {
    try {
      checks.CheckTableStructure(S);
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorTableName(), "Moebel");
      EXPECT_EQ(e.ErrorDatabaseName(), "Lager");
      return {e.ErrorCode(), e.ErrorFieldName(), e.ErrorIndexName()};
    }
    return {};
  }

  TDataEngine engine_;
};

// One change to the sound structure and the error it must give. Code 0 means that the structure
// passes; empty names mean that the error carries none.
struct StructureCase {
  const char* Title;
  std::function<void(TProposedStructure&)> Change;
  uint16_t Code;
  const char* Field = "";
  const char* Index = "";
};

TEST_F(TableStructureTest, EveryCodeAtItsBoundary) {
  // Each case differs from the sound structure in as little as possible. The 512-character string
  // also needs a larger page, since it is the primary key: its entry takes 514 bytes, more than
  // the 337 allowed at 1024 but within (4096 - 13) / 3 = 1361. The codes are plain numbers, so a
  // changed constant shows up here.
  const std::vector<StructureCase> cases = {
      {"the sound structure", [](TProposedStructure&) {}, 0},
      {"password of 128", [](auto& s) { s.Encrypted = true, s.Password = std::string(128, 'p'); }, 0},
      {"password of 129", [](auto& s) { s.Encrypted = true, s.Password = std::string(129, 'p'); }, 10015},
      {"blank password", [](auto& s) { s.Encrypted = true, s.Password = "   "; }, 10015},
      {"blank password, not encrypted", [](auto& s) { s.Password = " "; }, 0},
      {"unknown locale", [](auto& s) { s.LocaleID = 0x7FFF0001; }, 15878},
      {"German locale", [](auto& s) { s.LocaleID = 0x0407; }, 0},
      {"no fields", [](auto& s) { s.Fields.clear(); }, 9492},
      {"index page 1016", [](auto& s) { s.IndexPageSize = 1016; }, 9487},
      {"index page 16384", [](auto& s) { s.IndexPageSize = 16384; }, 0},
      {"index page 16392", [](auto& s) { s.IndexPageSize = 16392; }, 9487},
      {"31 secondary indexes", [](auto& s) { s.IndexCount = 31; }, 9487},
      {"BLOB block 56", [](auto& s) { s.BlobBlockSize = 56; }, 9498},
      {"BLOB block 64", [](auto& s) { s.BlobBlockSize = 64; }, 0},
      {"BLOB block 65536", [](auto& s) { s.BlobBlockSize = 65536; }, 0},
      {"BLOB block 65544", [](auto& s) { s.BlobBlockSize = 65544; }, 9498},
      {"empty field name", [](auto& s) { s.Fields[1].FieldName = "  "; }, 10038},
      {"field name starting with a digit", [](auto& s) { s.Fields[1].FieldName = "2Preis"; }, 10038, "2Preis"},
      {"field name starting with _", [](auto& s) { s.Fields[1].FieldName = "_Preis"; }, 0},
      {"field name starting with code 128", [](auto& s) { s.Fields[1].FieldName = "\x80Preis"; }, 0},
      {"field named recordid", [](auto& s) { s.Fields[1].FieldName = "recordid"; }, 10038, "recordid"},
      {"field named RECORDHASH", [](auto& s) { s.Fields[1].FieldName = "RECORDHASH"; }, 10038, "RECORDHASH"},
      {"duplicate field name", [](auto& s) { s.Fields[2].FieldName = " name "; }, 10038, "name"},
      {"duplicate field number", [](auto& s) { s.Fields[2].FieldNum = 1; }, 10000, "Anzahl"},
      {"data type 0", [](auto& s) { s.Fields[2].DataType = 0; }, 10000, "Anzahl"},
      {"unknown data type", [](auto& s) { s.Fields[2].DataType = 19; }, 10000, "Anzahl"},
      {"string of length 0", [](auto& s) { s.Fields[0].Length = 0; }, 10000, "Name"},
      {"string of length 512", [](auto& s) { s.Fields[0].Length = 512, s.IndexPageSize = 4096; }, 0},
      {"string of length 513", [](auto& s) { s.Fields[0].Length = 513; }, 10000, "Name"},
      {"wide string of length 256",
       [](auto& s) { s.Fields[0].Length = 256, s.Fields[0].SubType = kSubTypeWideChar, s.IndexPageSize = 4096; }, 0},
      {"wide string of length 257",
       [](auto& s) { s.Fields[0].Length = 257, s.Fields[0].SubType = kSubTypeWideChar; }, 10000, "Name"},
      {"bytes of length 513", [](auto& s) { s.Fields.push_back(Field(5, "Roh", kTypeBytes, 513)); }, 10000, "Roh"},
      {"invalid default", [](auto& s) { s.Fields[2].Default = "viele"; }, 10006, "Anzahl"},
      {"invalid minimum", [](auto& s) { s.Fields[2].Minimum = "1,5x"; }, 10006, "Anzahl"},
      {"invalid maximum", [](auto& s) { s.Fields[2].Maximum = "x"; }, 10006, "Anzahl"},
      {"valid range and default",
       [](auto& s) { s.Fields[2].Minimum = "1", s.Fields[2].Maximum = "99", s.Fields[2].Default = "5"; }, 0},
      {"memo compression 9", [](auto& s) { s.Fields[3].Compression = 9; }, 0},
      {"memo compression 10", [](auto& s) { s.Fields[3].Compression = 10; }, 10000, "Notiz"},
      {"integer compression 1", [](auto& s) { s.Fields[2].Compression = 1; }, 10000, "Anzahl"},
      {"expression field", [](auto& s) { s.Fields[2].ExpressionField = true; }, 10000, "Anzahl"},
      {"secondary index name starting with a digit", [](auto& s) { s.Indexes[1].IndexName = "1X"; }, 10022, "",
       "1X"},
      {"empty secondary index name", [](auto& s) { s.Indexes[1].IndexName = " "; }, 10022},
      {"duplicate secondary index name",
       [](auto& s) { s.IndexCount = 2, s.Indexes[2] = Index(" byanzahl", {2}); }, 10027, "", "byanzahl"},
      {"primary key field not among the fields", [](auto& s) { s.Indexes[0].KeyFields[0] = 9; }, 10023, "9",
       "Primary"},
      {"secondary key field not among the fields", [](auto& s) { s.Indexes[1].KeyFields[1] = 7; }, 10023, "7",
       "ByAnzahl"},
      {"gap in the key fields", [](auto& s) { s.Indexes[1].KeyFields[2] = 2; }, 10023, "", "ByAnzahl"},
      {"key over a BLOB", [](auto& s) { s.Indexes[1].KeyFields[1] = 4; }, 12292, "Notiz", "ByAnzahl"},
      {"text index on an integer", [](auto& s) { s.Indexes[kTextIndexPos].KeyFields[1] = 3; }, 12292, "Anzahl",
       "Sys Text"},
      {"text index on a field not among the fields", [](auto& s) { s.Indexes[kTextIndexPos].KeyFields[0] = 8; },
       10023, "8", "Sys Text"},
      {"text index on the record ID", [](auto& s) { s.Indexes[kTextIndexPos].KeyFields[0] = kRecordIDFieldNum; },
       10023, "65535", "Sys Text"},
      {"gap in the text index", [](auto& s) { s.Indexes[kTextIndexPos].KeyFields[5] = 1; }, 10023, "", "Sys Text"},
      {"text index on a string", [](auto& s) { s.Indexes[kTextIndexPos].KeyFields[1] = 1; }, 0},
      {"secondary index without key fields", [](auto& s) { s.Indexes[1].KeyFields[0] = 0; }, 10026, "", "ByAnzahl"},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // Built anew for each case, because both the change and the check modify it.
    TProposedStructure s = SoundStructure();
    c.Change(s);
    const RaisedError e = Check(s);
    EXPECT_EQ(e.Code, c.Code);
    // The names are compared for passing cases too, where both must be empty.
    EXPECT_EQ(e.Field, c.Field);
    EXPECT_EQ(e.Index, c.Index);
  }
}

// Tests the last accepted and the first refused count of fields and of secondary indexes.
TEST_F(TableStructureTest, FieldAndIndexCountLimits) {
  struct Case {
    size_t Fields;
    int32_t Indexes;
    uint16_t Code;
  };
  // The 1,024 integers take 5 bytes each, 25 + 5,120 = 5,145 in all, so the record size limit does
  // not interfere with the count limit.
  for (const Case& c : {Case{1024, 0, 0}, Case{1025, 0, 9492}, Case{1, 30, 0}, Case{1, 31, 9487}}) {
    SCOPED_TRACE(std::to_string(c.Fields) + " fields, " + std::to_string(c.Indexes) + " indexes");
    TProposedStructure s = SoundStructure();
    s.Fields.clear();
    for (size_t i = 1; i <= c.Fields; ++i)
      s.Fields.push_back(Field(static_cast<uint16_t>(i), "F" + std::to_string(i), kTypeInteger));
    s.IndexCount = c.Indexes;
    // The sound structure's indexes use fields 3 and 4, which the one-field cases lack. The
    // emptied primary slot becomes the record ID index.
    s.Indexes = {};
    // With 31 indexes this also fills the full-text slot, but the count is refused before any slot
    // is examined.
    for (int32_t i = 1; i <= c.Indexes; ++i) s.Indexes[static_cast<size_t>(i)] = Index("I" + std::to_string(i), {1});
    EXPECT_EQ(Check(s).Code, c.Code);
  }
}

// Offsets are 16-bit in the file: a record past 65,535 bytes cannot be
// stored and is refused, naming the first field that does not fit.
TEST_F(TableStructureTest, ARecordPastSixtyFourKilobytesIsRefused) {
  TProposedStructure s = SoundStructure();
  // Each string takes 511 data bytes and one more. The first 127 end at 25 + 127 * 512 = 65,049,
  // so the last one is the field that no longer fits.
  s.Fields = StringFields(std::vector<uint16_t>(128, 510));  // 25 + 128 * 512 = 65,561
  s.IndexCount = 0;
  s.Indexes = {};
  const RaisedError e = Check(s);
  EXPECT_EQ(e.Code, 9492);
  EXPECT_EQ(e.Field, "F128");
  // The failed check has already completed the earlier fields. Checking them again must give the
  // same result, so only the last one is replaced.
  s.Fields.pop_back();
  // The length is 482, which takes 484 bytes. The longest that would still fit is 484: 65,049 +
  // 486 = 65,535.
  s.Fields.push_back(Field(128, "F128", kTypeString, 508 - 26));
  EXPECT_EQ(Check(s).Code, 0) << "25 + 127 * 512 + 484 = 65,533";
}

// Starts from input that is valid but untidy, and expects it to be tidied instead of refused.
TEST_F(TableStructureTest, PassingDefinitionsAreCompleted) {
  TProposedStructure s = SoundStructure();
  s.Fields[0].FieldName = "  Name  ";
  // An integer has neither a length nor decimals, so both values must be reset to 0.
  s.Fields[2].Length = 99;
  s.Fields[2].Decimals = 3;
  // The primary index bears no name, so this one must disappear.
  s.Indexes[0].IndexName = "Haupt";
  s.Indexes[1].IndexName = "  ByAnzahl ";
  ASSERT_EQ(Check(s).Code, 0);

  EXPECT_EQ(s.Fields[0].FieldName, "Name");
  EXPECT_EQ(s.Fields[2].Length, 0);
  EXPECT_EQ(s.Fields[2].Decimals, 0);
  EXPECT_EQ(s.Fields[1].DataDecimals, 2);
  // The string has one byte more than its length of 40; the other three sizes follow from the type
  // alone.
  const std::vector<uint16_t> sizes = {41, 34, 4, 8};
  // Each offset is the previous one plus the data size and one byte: 25 + 41 + 1 = 67, 67 + 34 + 1
  // = 102, 102 + 4 + 1 = 107.
  const std::vector<uint16_t> offsets = {25, 67, 102, 107};
  for (size_t i = 0; i < s.Fields.size(); ++i) {
    EXPECT_EQ(s.Fields[i].DataSize, sizes[i]) << s.Fields[i].FieldName;
    EXPECT_EQ(s.Fields[i].Offset, offsets[i]) << s.Fields[i].FieldName;
  }

  const TIndexDefinition& primary = s.Indexes[0];
  EXPECT_EQ(primary.IndexName, "");
  // The helper made this index non-unique; completing the primary slot turns that around.
  EXPECT_TRUE(primary.KeyUnique);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  // The string's 41 data bytes and a null byte. A unique index appends no record ID.
  EXPECT_EQ(primary.KeySize, 42);
  // A non-unique index on a 32-bit integer: 4 + 1 + 4.
  EXPECT_EQ(s.Indexes[1].IndexName, "ByAnzahl");
  EXPECT_EQ(s.Indexes[1].KeySize, 9);
  const TIndexDefinition& text = s.Indexes[kTextIndexPos];
  EXPECT_EQ(text.IndexName, "Sys Text");
  // A fixed size that does not depend on the memo field in the key.
  EXPECT_EQ(text.KeySize, 68);
  // The count is still taken from the key field list, unlike the key size.
  EXPECT_EQ(text.KeyFieldCount, 1);
  EXPECT_EQ(text.KeyCompressionType, icFull);
  EXPECT_TRUE(text.NoKeyStatistics);
}

TEST_F(TableStructureTest, APrimaryIndexWithoutKeyFieldsIsTheRecordIDIndex) {
  TProposedStructure s = SoundStructure();
  s.Indexes[0] = Index("Weg", {});
  // These settings must all vanish, since the definition is replaced as a whole and not merely
  // given a key field.
  s.Indexes[0].KeyDescending = true;
  s.Indexes[0].KeyCaseInsensitive = true;
  s.Indexes[0].KeyCompressionType = icFull;
  s.Indexes[0].NoKeyStatistics = true;
  s.Indexes[0].KeyDescendingFields[0] = true;
  ASSERT_EQ(Check(s).Code, 0);
  TIndexDefinition expected;
  expected.KeyUnique = true;
  expected.KeyFieldCount = 1;
  expected.KeyFields[0] = kRecordIDFieldNum;
  // The 4-byte record ID and its null byte, with nothing appended because the index is unique.
  expected.KeySize = 5;
  // Compares whole definitions, so a setting left over from the discarded index would fail here.
  EXPECT_EQ(s.Indexes[0], expected);
}

// The key size, the record ID of a non-unique index included, must fit
// 4,106 bytes and a third of the page's data area.
TEST_F(TableStructureTest, KeySizeCountsTheRecordID) {
  struct Case {
    const char* Title;
    int32_t PageSize;
    std::vector<uint16_t> Lengths;  // string key fields; each entry takes Length + 2
    bool Unique;
    uint16_t Code;
  };
  // At 1024 the page decides: 335 + 2 = 337 is exactly a third of 1011. At 16384 a third is 5457,
  // so the limit of 4106 decides: seven entries of 514 bytes and one of 508 make 3598 + 508 =
  // 4106. The non-unique cases stay 4 bytes lower to leave room for the record ID.
  const std::vector<Case> cases = {
      {"unique 337 at 1024", 1024, {335}, true, 0},
      {"unique 338 at 1024", 1024, {336}, true, 10026},
      {"non-unique 333 + 4 at 1024", 1024, {331}, false, 0},
      {"non-unique 334 + 4 at 1024", 1024, {332}, false, 10026},
      {"unique 4106 at 16384", 16384, {512, 512, 512, 512, 512, 512, 512, 506}, true, 0},
      {"unique 4107 at 16384", 16384, {512, 512, 512, 512, 512, 512, 512, 507}, true, 10026},
      {"non-unique 4102 + 4 at 16384", 16384, {512, 512, 512, 512, 512, 512, 512, 502}, false, 0},
      {"non-unique 4103 + 4 at 16384", 16384, {512, 512, 512, 512, 512, 512, 512, 503}, false, 10026},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    TProposedStructure s = SoundStructure();
    s.Fields = StringFields(c.Lengths);
    // Leaves the primary slot empty. It becomes the 5-byte record ID index, which fits any page,
    // so only "Lang" can fail.
    s.Indexes = {};
    s.IndexCount = 1;
    s.IndexPageSize = c.PageSize;
    s.Indexes[1] = Index("Lang", AllFieldNumbers(c.Lengths.size()), c.Unique);
    const RaisedError e = Check(s);
    EXPECT_EQ(e.Code, c.Code);
    // A passing case has no index name to compare.
    if (c.Code != 0) {
      EXPECT_EQ(e.Index, "Lang");
    }
    // The same key as the primary index (always unique).
    if (!c.Unique) continue;
    s = SoundStructure();
    s.Fields = StringFields(c.Lengths);
    s.Indexes = {};
    s.IndexCount = 0;
    s.IndexPageSize = c.PageSize;
    // Passed as non-unique on purpose of the same rule: the check makes the primary index unique
    // before it computes the size.
    s.Indexes[0] = Index("", AllFieldNumbers(c.Lengths.size()));
    const RaisedError primary = Check(s);
    EXPECT_EQ(primary.Code, c.Code);
    if (c.Code != 0) {
      // The primary index has no name of its own, so the error uses this fixed one.
      EXPECT_EQ(primary.Index, "Primary");
    }
  }
}

// Needs no engine, because the function is static and never raises.
TEST(TableStructureStatic, ResultTablePageSizeFollowsTheLargestKey) {
  struct Case {
    uint16_t Length;  // a string primary key of Length + 2 bytes
    int32_t PageSize;
  };
  // Each threshold is met exactly and then passed by one: 254 + 2 = 256 and 510 + 2 = 512 stay on
  // the smaller page, 257 and 513 move to the next.
  for (const Case& c : {Case{254, 4096}, Case{255, 8192}, Case{298, 8192}, Case{510, 8192}, Case{511, 16384}}) {
    SCOPED_TRACE(c.Length + 2);
    TIndexSlots indexes{};
    indexes[0] = Index("", {1});
    // The fields come without data sizes; the function completes its own copies.
    EXPECT_EQ(TTableStructure::GetMaxPageSize(StringFields({c.Length}), 0, indexes), c.PageSize);
  }
  // A non-unique secondary key counts its record ID: 253 + 4 > 256.
  TIndexSlots indexes{};
  // The primary slot is left empty and counts only 5 bytes as the record ID index, so the
  // secondary key is the largest.
  indexes[1] = Index("Zweit", {1});
  EXPECT_EQ(TTableStructure::GetMaxPageSize(StringFields({251}), 1, indexes), 8192);
  // 250 + 2 + 4 = 256 still fits the smallest page.
  EXPECT_EQ(TTableStructure::GetMaxPageSize(StringFields({250}), 1, indexes), 4096);
}

TEST(TableStructureStatic, FieldDefinitionChangedOverEveryDifference) {
  TFieldDefinition base = Field(3, "Anzahl", kTypeInteger);
  // Set by hand because no check has run on this field, and the comparison reads DataSize as it
  // finds it.
  base.DataSize = 4;
  // Not a valid default for an integer, but the comparison does not validate. It only needs
  // letters whose case can differ.
  base.Default = "now";
  struct Case {
    const char* Title;
    std::function<void(TFieldDefinition&)> Change;
    bool Changed;
  };
  // Each case changes one property of a copy. Name, description and the letter case of a default
  // must not count as a change.
  const std::vector<Case> cases = {
      {"nothing", [](auto&) {}, false},
      {"name", [](auto& f) { f.FieldName = "Menge"; }, false},
      {"description", [](auto& f) { f.Description = "Stück"; }, false},
      {"default in other letter case", [](auto& f) { f.Default = "NOW"; }, false},
      {"field number", [](auto& f) { f.FieldNum = 4; }, true},
      {"data type", [](auto& f) { f.DataType = kTypeLargeInt; }, true},
      {"to auto-increment", [](auto& f) { f.SubType = kSubTypeAutoInc; }, true},
      {"data size", [](auto& f) { f.DataSize = 8; }, true},
      {"data decimals", [](auto& f) { f.DataDecimals = 1; }, true},
      {"required", [](auto& f) { f.Required = true; }, true},
      {"char case", [](auto& f) { f.CharCase = 1; }, true},
      {"compression", [](auto& f) { f.Compression = 1; }, true},
      {"default", [](auto& f) { f.Default = "5"; }, true},
      {"minimum", [](auto& f) { f.Minimum = "1"; }, true},
      {"maximum", [](auto& f) { f.Maximum = "9"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    TFieldDefinition changed = base;
    c.Change(changed);
    // The order matters: the first argument is the stored field. Going from subtype 0 to
    // auto-increment is a change, while the subtype alone in the other direction is not.
    EXPECT_EQ(TTableStructure::FieldDefinitionChanged(base, changed), c.Changed);
  }
  // An auto-increment field staying one is no change.
  TFieldDefinition autoInc = base;
  autoInc.SubType = kSubTypeAutoInc;
  EXPECT_FALSE(TTableStructure::FieldDefinitionChanged(autoInc, autoInc));
}

TEST_F(TableStructureTest, IndexNeedsRebuildOverEveryDifference) {
  const std::vector<TFieldDefinition> stored = {Field(1, "Name", kTypeString, 40), Field(2, "Anzahl", kTypeInteger)};
  std::vector<TFieldDefinition> fields = stored;
  // The comparison reads data sizes, and no structure check runs in this test to fill them in.
  for (TFieldDefinition& f : fields) f.DataSize = CalcFieldDataSize(f.DataType, f.SubType, f.Length);
  // The old side of each comparison. It is a copy, so the new fields can be changed without
  // touching it.
  const std::vector<TFieldDefinition> storedSized = fields;
  // Two ordinary key fields and the implicit record ID, which has no entry in the field list and
  // must be skipped in the lookup.
  TIndexDefinition base = Index("Zweit", {1, 2, kRecordIDFieldNum});
  base.KeyFieldCount = 3;
  // The string entry takes 42 bytes, the integer 5 and the record ID as a key field 5. The last 4
  // are the record ID appended because the index is not unique.
  base.KeySize = 42 + 5 + 5 + 4;
  struct Case {
    const char* Title;
    std::function<void(TIndexDefinition&, std::vector<TFieldDefinition>&)> Change;
    bool Rebuild;
  };
  // The descending case sits on the implicit third field, so it passes only if direction is
  // compared before implicit fields are skipped. In the last two cases the index itself is
  // unchanged and only the definition of a key field differs.
  const std::vector<Case> cases = {
      {"nothing", [](auto&, auto&) {}, false},
      {"name", [](auto& i, auto&) { i.IndexName = "Anders"; }, false},
      {"key size", [](auto& i, auto&) { i.KeySize++; }, true},
      {"key field count", [](auto& i, auto&) { i.KeyFieldCount = 2; }, true},
      {"case-insensitive", [](auto& i, auto&) { i.KeyCaseInsensitive = true; }, true},
      {"unique", [](auto& i, auto&) { i.KeyUnique = true; }, true},
      {"compression", [](auto& i, auto&) { i.KeyCompressionType = icDuplicateByte; }, true},
      {"statistics", [](auto& i, auto&) { i.NoKeyStatistics = true; }, true},
      {"key field number", [](auto& i, auto&) { i.KeyFields[1] = 1, i.KeyFields[0] = 2; }, true},
      {"descending field", [](auto& i, auto&) { i.KeyDescendingFields[2] = true; }, true},
      {"key field's definition", [](auto&, auto& f) { f[1].Required = true; }, true},
      {"key field's description", [](auto&, auto& f) { f[1].Description = "Stück"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    TIndexDefinition changed = base;
    std::vector<TFieldDefinition> newFields = fields;
    c.Change(changed, newFields);
    // The changed index and fields are the new side, the base ones the old side.
    EXPECT_EQ(checks.IndexNeedsRebuild(changed, base, newFields, storedSized), c.Rebuild);
  }
  // A field the old index did not have but the new one uses: its stored
  // definition is compared, so a new field is a change; a field the new
  // definitions lack raises 9985.
  std::vector<TFieldDefinition> withNew = fields;
  withNew.push_back(Field(7, "Neu", kTypeInteger));
  TIndexDefinition onNew = base;
  // Replaces the record ID as third key field by the new field.
  onNew.KeyFields[2] = 7;
  EXPECT_TRUE(checks.IndexNeedsRebuild(onNew, base, withNew, storedSized));
  try {
    // The key field number already differs from the old index, yet the call must raise: a
    // difference found earlier does not end the search for missing fields.
    checks.IndexNeedsRebuild(onNew, base, fields, storedSized);
    // Without this the test would pass silently if nothing were raised.
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 9985);
    // There is no definition to take a name from, so the error carries the field number as text.
    EXPECT_EQ(e.ErrorFieldName(), "7");
    EXPECT_EQ(e.ErrorIndexName(), "Zweit");
  }
}

// A cursor's new field mapping is checked first: a bad definition raises its
// code and the cursor keeps the mapping it had.
TEST(TableStructureMapping, ABadMappingRaisesAndKeepsThePreviousOne) {
  // Declared first and therefore destroyed last, after the cursor, the database and the engine
  // that use the directory.
  testkit::TempDir dir;
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  testkit::TestDatabase db(engine, dir.path());
  testkit::CreateRecordTable(db.Directory(), {.Name = "Notiz",
                                              .Fields = {{.Name = "Name", .Length = 10},
                                                         {.Name = "Menge", .DataType = kTypeInteger}}});
  auto cursor = testkit::OpenTableCursor(db.Directory(), "Notiz", {.Exclusive = false});
  // A copy, used both as the starting point of every bad mapping and as the expected state
  // afterwards.
  const std::vector<TFieldDefinition> before = cursor->FieldDefinitions();

  struct Case {
    const char* Title;
    std::function<void(std::vector<TFieldDefinition>&)> Change;
    uint16_t Code;
  };
  // Each change hits the second field. The reserved name fails there because the field has an
  // ordinary number; the same name passes further down with the record ID's own number.
  const std::vector<Case> cases = {
      {"reserved name", [](auto& f) { f[1].FieldName = "RecordID"; }, 10038},
      {"duplicate number", [](auto& f) { f[1].FieldNum = f[0].FieldNum; }, 10000},
      {"bad default", [](auto& f) { f[1].Default = "x"; }, 10006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    std::vector<TFieldDefinition> fields = before;
    c.Change(fields);
    try {
      cursor->SetFieldMapping(fields);
      ADD_FAILURE() << "no error";
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      // The error names the cursor's table, so the mapping is checked on behalf of that table.
      EXPECT_EQ(e.ErrorTableName(), "Notiz");
    }
    // Compared after every refused mapping, so a mapping that was taken over before its check
    // failed would show up here.
    EXPECT_EQ(cursor->FieldCount(), before.size());
    EXPECT_EQ(cursor->FieldDefinitions()[1].FieldName, before[1].FieldName);
  }

  // Expression fields and the implicit record ID under its own name pass.
  std::vector<TFieldDefinition> fields = before;
  // Takes the number 3 because the table's two fields are already in the list and a repeated
  // number would be refused.
  TFieldDefinition expression = Field(3, "Doppelt", kTypeInteger);
  expression.DataSize = 4;
  // The same flag gives 10000 when a table structure is checked; a cursor's mapping allows it.
  expression.ExpressionField = true;
  fields.push_back(expression);
  // Adds the record ID's definition as the table itself supplies it, with its implicit number and
  // reserved name.
  fields.push_back(*cursor->DataTable().GetFieldDefinitionByPos(0xFFFF));
  cursor->SetFieldMapping(fields);
  // The two stored fields, the expression and the record ID.
  EXPECT_EQ(cursor->FieldCount(), 4);
  // Releases the cursor while the database and the engine still exist.
  cursor.reset();
}

}  // namespace
}  // namespace nimbra
