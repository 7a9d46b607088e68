/*
 * Tests how fields convert between values, German text and the native bytes in a record, using
 * in-memory datasets. Most cases follow one path: define fields, Open, Append, write through a
 * setter, then read back through other accessors. Wherever native bytes are compared, the record
 * has been posted first. Further tests cover range checks, field events, name lookup and cutting
 * strings to size in UTF-8 and cp1252.
 */
#include "platform/data/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/data/field_text.h"
#include "platform/data/mem_dataset.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "testkit/golden.h"

namespace plat {
namespace {

// A table whose string buffers hold cp1252, as the engine's records do.
class Cp1252MemDataSet : public TMemDataSet {
 public:
  TStringEncoding StringEncoding() const override { return TStringEncoding::Cp1252; }
};

// Copies the field's raw bytes, DataSize of them. GetData returns false for NULL, which fails the
// calling test.
std::string NativeBytes(const TField& f) {
  std::string b(static_cast<size_t>(f.DataSize()), '\0');
  EXPECT_TRUE(f.GetData(b.data())) << f.FieldName();
  return b;
}

// Takes the bit pattern through memcpy, in the byte order of the machine.
std::string DoubleBytes(double d) {
  std::string b(8, '\0');
  std::memcpy(b.data(), &d, 8);
  return testkit::BytesToHex(b);
}

// The expected bytes come from the BCD routines instead of a literal, so the case checks that the
// field stores what CurrToBcd yields.
std::string BcdHex(Currency c) {
  auto b = BcdToBytes(CurrToBcd(c, 32, 4));
  return testkit::BytesToHex(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
}

TEST(FieldNativeLayout, EachTypeWritesItsBytesAndReadsThemBackWithItsTag) {
  // hex lists the expected bytes, low byte first: 0x01020304 appears as 04 03 02 01. value also
  // fixes the type of the Variant, since ftCurrency reads back as a double but ftBCD as a
  // Currency.
  struct Case {
    TFieldType type;
    int size;
    std::function<void(TField&)> set;
    std::string hex;
    Variant value;
  };
  // Half a day after day zero, 30.12.1899, which is noon.
  const double noon_1899 = 0.5;
  // Dates are stored as a day count in which 01.01.0001 is 1, so day zero of TDateTime becomes
  // 693594, or 5A 95 0A 00. Times are milliseconds since midnight: noon is 43200000, or 00 2E 93
  // 02. A date with time joins both into one double, days times 86400000 plus the milliseconds.
  // The string of size 5 takes 5 * 4 + 1 = 21 bytes, and its text is cut after five characters,
  // not five bytes.
  const std::vector<Case> cases = {
      {ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, "FE FF", Variant(int16_t{-2})},
      {ftInteger, 0, [](TField& f) { f.SetAsInteger(0x01020304); }, "04 03 02 01", Variant(int32_t{0x01020304})},
      {ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, "FF FF", Variant(uint16_t{65535})},
      {ftAutoInc, 0, [](TField& f) { f.SetAsInteger(7); }, "07 00 00 00", Variant(int32_t{7})},
      {ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(int64_t{1} << 40); }, "00 00 00 00 00 01 00 00",
       Variant(int64_t{1} << 40)},
      {ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, "01 00", Variant(true)},
      {ftFloat, 0, [](TField& f) { f.SetAsFloat(1.5); }, "00 00 00 00 00 00 F8 3F", Variant(1.5)},
      {ftCurrency, 0, [](TField& f) { f.SetAsFloat(2.25); }, "00 00 00 00 00 00 02 40", Variant(2.25)},
      {ftDate, 0, [](TField& f) { f.SetAsDateTime(0); }, "5A 95 0A 00", Variant::FromDate(0)},
      {ftDate, 0, [](TField& f) { f.SetAsDateTime(EncodeDate(1, 1, 1)); }, "01 00 00 00",
       Variant::FromDate(EncodeDate(1, 1, 1))},
      {ftTime, 0, [&](TField& f) { f.SetAsDateTime(noon_1899); }, "00 2E 93 02", Variant::FromDate(0.5)},
      {ftDateTime, 0, [&](TField& f) { f.SetAsDateTime(noon_1899); },
       DoubleBytes(693594.0 * 86400000.0 + 43200000.0), Variant::FromDate(0.5)},
      {ftBytes, 3, [](TField& f) { f.SetAsString("abc"); }, "61 62 63", Variant::FromBytes("abc")},
      {ftBCD, 4, [](TField& f) { f.SetAsString("-12,5"); }, BcdHex(Currency::FromRaw(-125000)),
       Variant(Currency::FromRaw(-125000))},
      {ftString, 5, [](TField& f) { f.SetAsString("Größe€x"); },
       "47 72 C3 B6 C3 9F 65 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Variant("Größe")},
  };
  TMemDataSet ds;
  // Fields are named after their row in the table, so "F1" below is the ftInteger and "F5" the
  // ftBoolean. Inserting a row before them shifts these names.
  for (size_t i = 0; i < cases.size(); ++i) ds.FieldDefs().Add("F" + std::to_string(i), cases[i].type, cases[i].size);
  ds.Open();
  ds.Append();
  for (size_t i = 0; i < cases.size(); ++i) {
    TField& f = *ds.Fields()[static_cast<int>(i)];
    // A freshly appended record starts with NULL in each field, before the setter runs.
    EXPECT_TRUE(f.IsNull());
    EXPECT_TRUE(f.Value().IsNull());
    cases[i].set(f);
  }
  ds.Post();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TField& f = *ds.Fields()[static_cast<int>(i)];
    SCOPED_TRACE(f.FieldName());
    EXPECT_GOLDEN_BYTES(NativeBytes(f), c.hex);
    EXPECT_EQ(f.Value(), c.value);
    EXPECT_EQ(f.Value().Type(), c.value.Type());
  }
  // Bytes written natively read back as values; NULL through SetData(nullptr).
  ds.Edit();
  // A boolean takes two bytes in the record, so the buffer handed to SetData must be that wide.
  // The value 2 differs from the 1 that SetAsBoolean writes.
  uint16_t two = 2;
  ds.FieldByName("F5").SetData(&two);
  EXPECT_TRUE(ds.FieldByName("F5").AsBoolean()) << "any non-zero reads true";
  ds.FieldByName("F1").Clear();
  EXPECT_TRUE(ds.FieldByName("F1").IsNull());
  EXPECT_EQ(ds.FieldByName("F1").AsString(), "");
  ds.Post();
}

class FieldText : public ::testing::Test {
 protected:
  // Leaves the dataset open on an appended record that is not yet posted, so the tests can write
  // to fields without calling Edit.
  void SetUp() override {
    ds.FieldDefs().Add("B", ftBoolean);
    ds.FieldDefs().Add("I", ftInteger);
    ds.FieldDefs().Add("S", ftSmallint);
    ds.FieldDefs().Add("W", ftWord);
    ds.FieldDefs().Add("F", ftFloat);
    ds.FieldDefs().Add("D", ftDate);
    ds.FieldDefs().Add("DT", ftDateTime);
    ds.FieldDefs().Add("T", ftString, 4);
    ds.Open();
    ds.Append();
  }
  TMemDataSet ds;
};

TEST_F(FieldText, BooleansReadAndWriteWahrFalsch) {
  TField& b = ds.FieldByName("B");
  // Reading ignores case, while the text given back has one fixed spelling.
  b.SetAsString("wAhR");
  EXPECT_TRUE(b.AsBoolean());
  EXPECT_EQ(b.AsString(), "Wahr");
  b.SetAsString("FALSCH");
  EXPECT_EQ(b.AsString(), "Falsch");
  EXPECT_THROW(b.SetAsString("ja"), EConvertError);
}

TEST_F(FieldText, NumbersAndDatesUseGermanText) {
  // The comma is the decimal separator; a point is refused, as the test for bad text shows.
  ds.FieldByName("F").SetAsString("1234,5");
  EXPECT_DOUBLE_EQ(ds.FieldByName("F").AsFloat(), 1234.5);
  EXPECT_EQ(ds.FieldByName("F").AsString(), "1234,5");
  ds.FieldByName("D").SetAsString("24.12.2023");
  EXPECT_EQ(ds.FieldByName("D").AsDateTime(), EncodeDate(2023, 12, 24));
  ds.FieldByName("DT").SetAsString("01.02.2024 13:45:10");
  EXPECT_EQ(ds.FieldByName("DT").AsString(), "01.02.2024 13:45:10");
  // Blanks around a number are ignored.
  ds.FieldByName("I").SetAsString(" 42 ");
  EXPECT_EQ(ds.FieldByName("I").AsInteger(), 42);
}

// Every part keeps its width, zeros in front, at both ends of the range; a
// date and time shows its time unless it is exactly midnight.
TEST(FieldDateText, PartsKeepTheirWidthAndMidnightShowsNoTime) {
  struct Case {
    TDateTime Value;
    const char* Date;
    const char* Time;
    const char* DateTime;
  };
  // The row one millisecond past midnight is the borderline: it is not exactly midnight, so the
  // time appears, although it reads 00:00:00. The last row is the value 0, which is still printed
  // as a real date.
  const Case cases[] = {
      {EncodeDate(1, 1, 1), "01.01.0001", "00:00:00", "01.01.0001"},
      {ComposeDateTime(EncodeDate(9999, 12, 31), EncodeTime(23, 59, 59, 0)), "31.12.9999", "23:59:59",
       "31.12.9999 23:59:59"},
      {ComposeDateTime(EncodeDate(2024, 2, 1), EncodeTime(7, 5, 3, 0)), "01.02.2024", "07:05:03",
       "01.02.2024 07:05:03"},
      {ComposeDateTime(EncodeDate(987, 10, 9), EncodeTime(0, 0, 0, 1)), "09.10.0987", "00:00:00",
       "09.10.0987 00:00:00"},
      {EncodeDate(1899, 12, 30), "30.12.1899", "00:00:00", "30.12.1899"},
  };
  for (const Case& c : cases) {
    // The same value goes to all three functions: the date text ignores the time of day, and the
    // time text ignores the day.
    EXPECT_EQ(field_text::DateToText(c.Value), c.Date);
    EXPECT_EQ(field_text::TimeToText(c.Value), c.Time);
    EXPECT_EQ(field_text::DateTimeToText(c.Value), c.DateTime);
  }
}

TEST_F(FieldText, EmptyTextMakesNonStringFieldsNull) {
  const std::pair<const char*, const char*> valid[] = {
      {"B", "Wahr"}, {"I", "1"}, {"F", "1,5"}, {"D", "01.01.2000"}, {"DT", "01.01.2000 10:00"}};
  for (auto [name, text] : valid) {
    TField& f = ds.FieldByName(name);
    // A valid value is written first, so the NULL afterwards can only come from the empty text.
    f.SetAsString(text);
    EXPECT_FALSE(f.IsNull()) << name;
    f.SetAsString("");
    EXPECT_TRUE(f.IsNull()) << name;
  }
  ds.FieldByName("T").SetAsString("");
  EXPECT_FALSE(ds.FieldByName("T").IsNull()) << "a string field keeps empty text";
}

TEST_F(FieldText, BadTextRaisesEConvertErrorNamingIt) {
  struct Case {
    const char* field;
    const char* text;
  };
  // "1.5" fails because of the point, and 31.02.2023 has the right form but is no real day.
  for (Case c : {Case{"I", "abc"}, Case{"F", "1.5"}, Case{"D", "31.02.2023"}, Case{"DT", "morgen"}}) {
    try {
      ds.FieldByName(c.field).SetAsString(c.text);
      // Reached only if no exception came; it records the failure and lets the loop go on to the
      // next case.
      ADD_FAILURE() << c.field;
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message.find(c.text), std::string::npos) << e.Message;
    }
  }
}

TEST_F(FieldText, OutOfRangeValuesAreRefusedNeverWrapped) {
  // These known values are read again at the end to show that a refused write changes nothing.
  ds.FieldByName("S").SetAsInteger(5);
  ds.FieldByName("W").SetAsInteger(5);
  // Each operation goes past what its field can hold: a smallint ends at -32768 and 32767, a word
  // starts at 0, an integer has 32 bits. The unsigned 1 << 63 does not even fit a signed 64-bit
  // value. "1,8e308" is well-formed text, so it counts as out of range and not as a conversion
  // error.
  std::vector<std::function<void()>> ops = {
      [&] { ds.FieldByName("S").SetAsInteger(40000); },
      [&] { ds.FieldByName("S").SetAsString("-32769"); },
      [&] { ds.FieldByName("W").SetAsInteger(-1); },
      [&] { ds.FieldByName("I").SetAsLargeInt(int64_t{1} << 40); },
      [&] { ds.FieldByName("I").SetValue(Variant(uint64_t{1} << 63)); },
      [&] { ds.FieldByName("I").SetAsFloat(1e12); },
      [&] { ds.FieldByName("F").SetAsFloat(std::nan("")); },
      [&] { ds.FieldByName("F").SetAsString("1,8e308"); },  // beyond double
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    try {
      ops[i]();
      ADD_FAILURE() << i;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message.find("außerhalb des gültigen Bereichs"), std::string::npos) << e.Message;
    }
  }
  EXPECT_EQ(ds.FieldByName("S").AsInteger(), 5);
  EXPECT_EQ(ds.FieldByName("W").AsInteger(), 5);
}

TEST_F(FieldText, AssignCopiesValueAndNull) {
  ds.FieldByName("I").SetAsInteger(9);
  // The two fields differ in type, so Assign has to convert from integer to smallint.
  ds.FieldByName("S").Assign(ds.FieldByName("I"));
  EXPECT_EQ(ds.FieldByName("S").AsInteger(), 9);
  ds.FieldByName("I").Clear();
  // S still holds 9 here, so the NULL must come from the assignment.
  ds.FieldByName("S").Assign(ds.FieldByName("I"));
  EXPECT_TRUE(ds.FieldByName("S").IsNull());
}

TEST_F(FieldText, OnValidateSeesTheNewValueAndMayRefuseIt) {
  TField& i = ds.FieldByName("I");
  // Set before the handlers are attached, so this write is neither seen nor counted.
  i.SetAsInteger(1);
  std::vector<std::string> seen;
  // While the handler runs, the field already reads as the new value. If it throws, the old value
  // is back afterwards and OnChange is not called, hence one change for two writes.
  i.OnValidate = [&](TField& f) {
    seen.push_back(f.AsString());
    if (f.AsInteger() < 0) throw EDatabaseError("negativ");
  };
  int changes = 0;
  i.OnChange = [&](TField&) { ++changes; };
  i.SetAsInteger(5);
  EXPECT_THROW(i.SetAsInteger(-5), EDatabaseError);
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "-5"}));
  EXPECT_EQ(i.AsInteger(), 5);
  EXPECT_EQ(changes, 1);
}

TEST_F(FieldText, DisplayTextUsesOnGetText) {
  TField& i = ds.FieldByName("I");
  i.SetAsInteger(3);
  EXPECT_EQ(i.DisplayText(), "3");
  i.OnGetText = [](TField& f, std::string& text, bool display) {
    // AsString gives the plain value without calling OnGetText, so the handler can use it without
    // calling itself. DisplayText passes true for display, Text passes false.
    text = (display ? "Anzeige " : "Text ") + f.AsString();
  };
  EXPECT_EQ(i.DisplayText(), "Anzeige 3");
  EXPECT_EQ(i.Text(), "Text 3");
}

// A name finds its field and its field definition spelt exactly or in any
// case (umlauts too).
TEST(FieldNames, AFieldIsFoundByItsNameInAnyCase) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Preis", ftFloat);
  ds.FieldDefs().Add("Größe", ftInteger);
  ds.FieldDefs().Add("PREISE", ftInteger);
  ds.Open();
  // Case folding maps letter to letter: "GRÖßE" finds "Größe", but "GRÖSSE" does not, since SS is
  // not taken for ß. A trailing blank counts as part of the name, and "Preis" must not be mixed up
  // with the longer "PREISE".
  const struct {
    const char* Name;
    int Found;  // the field's position, -1: none
  } cases[] = {{"Preis", 0}, {"preis", 0}, {"PREIS", 0}, {"GRÖSSE", -1}, {"GRÖßE", 1},
               {"größe", 1}, {"preise", 2}, {"Preis ", -1}, {"Preisx", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ds.FindField(c.Name), c.Found < 0 ? nullptr : ds.Fields()[c.Found]);
    // The definition list must give the same answer as the fields, in the same positions.
    EXPECT_EQ(ds.FieldDefs().IndexOf(c.Name), c.Found);
  }
  EXPECT_THROW(ds.FieldByName("Preisx"), EDatabaseError);
}

TEST(FieldStrings, SizeCutsAtACharacterBoundaryInBothEncodings) {
  struct Case {
    bool cp1252;
    const char* in;
    const char* out;
    const char* native_hex;
  };
  // The size of 6 counts characters, so "Größe €" loses the euro sign but keeps the blank before
  // it. Each byte that is not valid UTF-8 becomes one '?', and in cp1252 so does each character
  // the code page lacks. The last literal is split because "\xffb" would be read as a single hex
  // escape.
  const Case cases[] = {
      {false, "Größe €", "Größe ", nullptr},
      {false, "€€€€€€€", "€€€€€€", nullptr},
      {false, "a\xff\xc3z", "a??z", nullptr},
      {true, "Größe €", "Größe ", "47 72 F6 DF 65 20 00"},
      {true, "日本x", "??x", "3F 3F 78 00 00 00 00"},
      {true, "a\xff" "b", "a?b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::unique_ptr<TMemDataSet> ds(c.cp1252 ? new Cp1252MemDataSet : new TMemDataSet);
    ds->FieldDefs().Add("S", ftString, 6);
    ds->Open();
    ds->Append();
    ds->FieldByName("S").SetAsString(c.in);
    ds->Post();
    EXPECT_EQ(ds->FieldByName("S").AsString(), c.out);
    // cp1252 needs one byte per character and UTF-8 gets room for four, each plus a terminating
    // zero: 6 + 1 = 7 and 6 * 4 + 1 = 25.
    EXPECT_EQ(ds->FieldByName("S").DataSize(), c.cp1252 ? 7 : 25);
    if (c.native_hex) {
      EXPECT_GOLDEN_BYTES(NativeBytes(ds->FieldByName("S")), c.native_hex);
    }
  }
}

TEST(FieldStrings, Cp1252RoundTripsUmlautsAndEuroInMemos) {
  Cp1252MemDataSet ds;
  ds.FieldDefs().Add("S", ftString, 10);
  ds.FieldDefs().Add("M", ftMemo);
  ds.Open();
  ds.AppendRecord({Variant("Größe €"), Variant("Größe € 日")});
  EXPECT_EQ(ds.FieldByName("S").AsString(), "Größe €");
  EXPECT_EQ(ds.FieldByName("M").AsString(), "Größe € ?");
  // Reads the stored memo bytes directly, past the conversion to UTF-8. The euro sign is the
  // single byte 80, and the character missing from cp1252 was already stored as 3F, a question
  // mark.
  std::string raw;
  ds.GetBlobFieldData(ds.FieldByName("M").FieldNo(), raw);
  EXPECT_GOLDEN_BYTES(raw, "47 72 F6 DF 65 20 80 20 3F");
}

// GetAs... answers what IsNull and the As... accessor answer together, for
// every kind of field (the ones without an own read through the fallback),
// in both string encodings; a string read reuses the text it is given.
TEST(FieldGetAs, OneReadGivesTheNullFlagAndTheValue) {
  struct Case {
    TFieldType type;
    int size;
    const char* text;  // set with SetAsString; nullptr leaves the field NULL
  };
  // The empty string matters here: it is a value and not NULL, so GetAsString must return true for
  // it while giving back an empty text.
  const Case cases[] = {
      {ftString, 12, "Größe €"}, {ftString, 12, ""},  {ftString, 300, "lang"}, {ftSmallint, 0, "-7"},
      {ftInteger, 0, "123456"},  {ftWord, 0, "65535"}, {ftLargeint, 0, "-9000000000"},
      {ftFloat, 0, "1234,5"},    {ftCurrency, 0, "2,25"}, {ftBCD, 4, "-12,5"},
      {ftDate, 0, "03.02.2026"}, {ftTime, 0, "12:30:00"}, {ftDateTime, 0, "03.02.2026 18:00:00"},
  };
  for (const bool cp1252 : {false, true}) {
    for (const Case& c : cases) {
      for (const bool null : {false, true}) {
        SCOPED_TRACE(std::string(c.text) + (cp1252 ? " cp1252" : " utf-8") + (null ? " NULL" : ""));
        std::unique_ptr<TMemDataSet> ds(cp1252 ? new Cp1252MemDataSet : new TMemDataSet);
        ds->FieldDefs().Add("F", c.type, c.size);
        ds->Open();
        ds->Append();
        TField& f = ds->FieldByName("F");
        if (!null) f.SetAsString(c.text);
        ds->Post();
        // Starts with leftover content, so a read that fails to replace it is noticed. For NULL
        // the text must come back empty, as AsString gives it.
        std::string text = "a longer text left over from the row read before";
        EXPECT_EQ(f.GetAsString(text), !f.IsNull());
        EXPECT_EQ(text, f.AsString());
        // The string cases hold text that is no number, so the numeric reads below do not apply to
        // them.
        if (c.type == ftString) continue;
        // -1 occurs in none of the cases, so it shows whether a read wrote anything. Unlike the
        // text, a number keeps its previous content on NULL.
        double value = -1, date = -1;
        EXPECT_EQ(f.GetAsFloat(value), !f.IsNull());
        EXPECT_EQ(value, f.IsNull() ? -1 : f.AsFloat()) << "NULL leaves the value as it was";
        if (c.type != ftDate && c.type != ftTime && c.type != ftDateTime) continue;
        EXPECT_EQ(f.GetAsDateTime(date), !f.IsNull());
        EXPECT_EQ(date, f.IsNull() ? -1 : f.AsDateTime());
      }
    }
  }
}

TEST(FieldDefinitions, UnknownTypesHaveNoFieldClass) {
  TMemDataSet ds;
  // The definition itself is accepted; the type is refused only when Open has to create a field
  // for it.
  ds.FieldDefs().Add("Obj", ftADT);
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, "Typ für Feld 'Obj' ist unbekannt");
  }
  // The failed Open must leave the dataset closed and without any field.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0);
}

}  // namespace
}  // namespace plat
