// The conversion matrix: every ConvertFieldData pair, the ConvertConstantValue
// pairs with their Overflow flag and the AssignConvertedValue cases, as one
// golden table regenerated from the code. The table must come out the same
// under a decimal comma and a decimal point.
#include "engine/expr/value_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/node_value.h"
#include "engine/expr/testkit/golden_file.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace nimbra {
namespace {

// Name goes into the golden lines, so renaming an entry changes the expected file. Size is the
// byte size handed to the converter and also the number of bytes printed for a result that is not
// text.
struct TypeDef {
  const char* Name;
  uint8_t Type;
  int32_t Size;
  uint8_t Decimals;
};

// The tables below pick types by position (0 String, 6 Integer, 9 Float, 10 BCD), so the order is
// fixed. An entry inserted in the middle would silently shift the type of every later row; one
// added at the end adds one destination line per source.
const std::vector<TypeDef>& Types() {
  static const std::vector<TypeDef> kTypes = {
      {"String(31)", kTypeString, 31, 0}, {"Date", kTypeDate, 4, 0},
      {"Time", kTypeTime, 4, 0},          {"Timestamp", kTypeTimeStamp, 8, 0},
      {"Boolean", kTypeBoolean, 2, 0},    {"SmallInt", kTypeSmallInt, 2, 0},
      {"Integer", kTypeInteger, 4, 0},    {"Word", kTypeWord, 2, 0},
      {"LargeInt", kTypeLargeInt, 8, 0},  {"Float", kTypeFloat, 8, 0},
      {"BCD(2)", kTypeBCD, 34, 2},        {"Bytes(4)", kTypeBytes, 4, 0},
      {"VarBytes(4)", kTypeVarBytes, 4, 0}, {"BLOB(8)", kTypeBlob, 8, 0},
  };
  return kTypes;
}

// Bytes are printed in memory order, so on a little-endian machine the Integer 40000 (0x9c40)
// shows as 409c0000.
std::string Hex(const uint8_t* P, size_t Size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Out;
  for (size_t i = 0; i < Size; ++i) {
    Out += kHex[P[i] >> 4];
    Out += kHex[P[i] & 15];
  }
  return Out;
}

// A value as a buffer of its type, made from engine text (Bytes: raw).
std::vector<uint8_t> MakeValue(const TypeDef& T, std::string_view Text) {
  // The zero fill supplies the terminator behind the copied text, and 600 bytes exceed the 513
  // that a text destination needs.
  std::vector<uint8_t> Buffer(600, 0);
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  // String and Bytes keep the raw characters. Every other type is parsed from text by
  // ConvertFieldData itself, with one byte added to the size for the terminator, so text that
  // cannot be parsed is reported here and not as an odd result later.
  if (T.Type != kTypeBytes && T.Type != kTypeString) {
    EXPECT_TRUE(ConvertFieldData(kTypeString, static_cast<int32_t>(Text.size() + 1), 0, T.Type,
                                 T.Size, T.Decimals, Buffer.data()))
        << T.Name << " " << Text;
  }
  return Buffer;
}

std::string ConvertLine(const TypeDef& S, std::string_view Text, const TypeDef& D) {
  std::vector<uint8_t> Buffer = MakeValue(S, Text);
  // A String source passes its real length with the terminator, 6 for "abcde", not the declared
  // 31. Other types pass their declared size, so Bytes(4) made from "abcdefghij" offers only the
  // first four bytes.
  const int32_t SrcSize = S.Type == kTypeString ? static_cast<int32_t>(Text.size() + 1) : S.Size;
  std::string Result;
  try {
    const bool Ok = ConvertFieldData(S.Type, SrcSize, S.Decimals, D.Type, D.Size, D.Decimals,
                                     Buffer.data());
    Result = D.Type == kTypeString ? "'" + std::string(reinterpret_cast<char*>(Buffer.data())) + "'"
                                   : Hex(Buffer.data(), static_cast<size_t>(D.Size));
    // A failed conversion still prints its destination, so the golden file also pins down that the
    // buffer was zeroed.
    Result += Ok ? " True" : " False";
  } catch (const plat::EConvertError& E) {
    // Only this exception becomes a table entry; another type would leave the function and fail
    // the test.
    Result = std::string("EConvertError: ") + E.what();
  }
  return std::string(S.Name) + " " + std::string(Text) + " -> " + D.Name + ": " + Result + "\n";
}

// Both clocks stand at 2024-05-01 06:00 (0.25 of a day), so a conversion that asks for the current
// date gives the same text on every run.
struct FixedClock : plat::Clock {
  plat::TDateTime NowLocal() override { return plat::EncodeDate(2024, 5, 1) + 0.25; }
  plat::TDateTime NowUtc() override { return NowLocal(); }
  uint64_t TickMs() override { return 0; }
  void SleepFor(int64_t) override {}
};

std::string FieldDataTable() {
  struct Source {
    int TypeIndex;
    std::string_view Text;
  };
  const std::vector<Source> Sources = {
      {0, "abcde"}, {0, "tRuE"}, {0, "70000"}, {0, "-1"}, {0, "40000"}, {0, "1.25"},
      {0, "1,25"}, {0, "2024-05-01"}, {0, "13:05:00.500"}, {0, "2024-05-01 18:00"}, {0, "x"},
      {1, "2020-01-01"}, {2, "13:05:00.500"}, {2, "00:00:07.040"}, {3, "2024-05-01 18:00:00.250"},
      {4, "True"}, {4, "False"}, {5, "-5"}, {6, "40000"}, {6, "-1"}, {7, "40000"},
      {8, "9000000000"}, {8, "9223372036854775807"}, {9, "70000.9"}, {9, "1e20"}, {9, "-0.5"},
      {9, "1.25"}, {10, "12.5"}, {10, "-70000.99"}, {11, "abcdefghij"},
  };
  FixedClock Clock;
  // The override lasts until the function returns and so covers building the values as well as
  // converting them. Clock is declared first because it must outlive the scope that refers to it.
  plat::ScopedClockOverride Scope(Clock);
  std::string Out = "# ConvertFieldData: source value -> destination: bytes or text, result\n";
  // The 30 sources against 14 destinations give 420 lines, including the pairs that have no
  // conversion.
  for (const Source& S : Sources) {
    for (const TypeDef& D : Types()) Out += ConvertLine(Types()[S.TypeIndex], S.Text, D);
  }
  // Edge cases outside the plain matrix.
  TypeDef Short{"String(3)", kTypeString, 3, 0};
  // The text and its terminator take 6 bytes, twice what this destination holds.
  Out += ConvertLine(Types()[0], "abcde", Short);
  TypeDef Bytes10{"Bytes(10)", kTypeBytes, 10, 0};
  // In the matrix a Bytes source is as wide as an Integer; here ten bytes meet a destination of
  // four.
  Out += ConvertLine(Bytes10, "abcdefghij", Types()[6]);
  return Out;
}

std::string ConstantTable() {
  struct Pair {
    int Src;
    std::string_view Text;
    int Dest;
  };
  // Src and Dest are positions in Types(). The rows mix values that fit, such as 300 to SmallInt,
  // with values beyond the destination, such as -40000.
  const std::vector<Pair> Pairs = {
      {3, "2024-05-01 18:00", 1}, {6, "5", 4},      {6, "0", 4},         {4, "True", 5},
      {6, "40000", 5},            {6, "-40000", 5}, {8, "-9000000000", 5}, {9, "70000.9", 5},
      {10, "-12.5", 5},           {7, "40000", 5},  {7, "300", 5},       {5, "-3", 6},
      {7, "65535", 6},            {8, "9000000000", 6}, {9, "-3e9", 6},  {10, "12.5", 6},
      {5, "-3", 9},               {8, "9000000000", 9}, {10, "12.5", 9}, {5, "-3", 10},
      {9, "1.23456", 10},         {8, "9000000000000000", 10}, {1, "2020-01-01", 3},
      {4, "True", 7},             {5, "-1", 7},     {6, "70000", 7},     {9, "-0.5", 7},
      {9, "-1.5", 7},             {10, "70000.5", 7}, {4, "True", 8},    {7, "40000", 8},
      {9, "-2.9", 8},             {10, "-12.5", 8}, {0, "12", 6},        {1, "2020-01-01", 6},
  };
  std::string Out = "# ConvertConstantValue: source value -> destination: bytes, overflow\n";
  for (const Pair& P : Pairs) {
    const TypeDef& S = Types()[P.Src];
    const TypeDef& D = Types()[P.Dest];
    std::vector<uint8_t> Value = MakeValue(S, P.Text);
    // The 0xEE fill makes an untouched destination visible: a pair that writes nothing prints as
    // ee bytes instead of passing for a zero result. 40 bytes leave room for the 34 of a BCD.
    std::vector<uint8_t> Dest(40, 0xEE);
    // Starting from true proves that the call clears the flag; otherwise every row without
    // clipping would print "overflow".
    bool Overflow = true;
    ConvertConstantValue(S.Type, Value.data(), D.Type, Overflow, Dest.data(), D.Decimals);
    Out += std::string(S.Name) + " " + std::string(P.Text) + " -> " + D.Name + ": " +
           Hex(Dest.data(), static_cast<size_t>(D.Size)) + (Overflow ? " overflow" : "") + "\n";
  }
  // 1e30 is far above the 64-bit limit of about 9.2e18. This case raises instead of clipping, so
  // it is checked apart from the table.
  std::vector<uint8_t> Huge = MakeValue(Types()[9], "1e30");
  std::vector<uint8_t> Dest(40, 0);
  bool Overflow = false;
  EXPECT_THROW(ConvertConstantValue(kTypeFloat, Huge.data(), kTypeLargeInt, Overflow, Dest.data(), 0),
               plat::EInvalidOp);
  return Out;
}

// The parameter is the decimal separator of the process-wide format settings, which each test
// changes and then puts back.
class ValueConvertTest : public testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    Saved = *plat::FormatSettings();
    plat::TFormatSettings Settings = plat::GermanFormatSettings();
    Settings.DecimalSeparator = GetParam();
    // The thousand separator takes the other character, so the two never coincide.
    Settings.ThousandSeparator = GetParam() == ',' ? '.' : ',';
    plat::SetFormatSettings(Settings);
  }
  void TearDown() override { plat::SetFormatSettings(Saved); }
  plat::TFormatSettings Saved;
};

TEST_P(ValueConvertTest, MatrixMatchesTheGoldenFile) {
  // Both parameters compare with the same file, so a result that follows the local decimal
  // separator fails in at least one run.
  EXPECT_GOLDEN_FILE("conversions.txt", FieldDataTable() + ConstantTable());
}

TEST_P(ValueConvertTest, AssignConvertedValue) {
  ExpTokenArena Arena;
  TExpToken* Source = Arena.NewToken();
  TExpToken* Dest = Arena.NewToken();
  // NULL into a BLOB: DataSize 1.
  Source->DataType = kTypeInteger;
  Source->SetDataSize(4);
  Source->IsNull = true;
  Dest->DataType = kTypeBlob;
  Dest->SetDataSize(20);
  AssignConvertedValue(*Dest, *Source);
  EXPECT_TRUE(Dest->IsNull);
  EXPECT_EQ(Dest->DataSize(), 1);
  // String from a BLOB, cut to the String's size.
  Source->IsNull = false;
  Source->DataType = kTypeBlob;
  Source->SubType = kSubTypeMemo;
  Source->SetDataSize(10);
  std::memcpy(Source->Value(), "0123456789", 10);
  // AssignConvertedValue only ever sets the NULL flag, so the flag left by the previous case has
  // to be cleared by hand. The same holds further down after the bad text.
  Dest->IsNull = false;
  Dest->DataType = kTypeString;
  Dest->SetDataSize(6);
  AssignConvertedValue(*Dest, *Source);
  // A DataSize of 6 leaves room for five characters and the terminator.
  EXPECT_EQ(NodeText(*Dest), "01234");
  // A 600-character String into a String of that size stays whole.
  Source->DataType = kTypeString;
  Source->SubType = 0;
  SetNodeText(*Source, std::string(600, 'q'));
  // 600 characters plus the terminator, well above the 513 bytes that ConvertFieldData asks for at
  // least.
  Dest->SetDataSize(601);
  AssignConvertedValue(*Dest, *Source);
  EXPECT_EQ(NodeText(*Dest), std::string(600, 'q'));
  // Bad text gives NULL; an out-of-range integer raises.
  SetNodeText(*Source, "x");
  Dest->DataType = kTypeInteger;
  Dest->SetDataSize(4);
  AssignConvertedValue(*Dest, *Source);
  EXPECT_TRUE(Dest->IsNull);
  Dest->IsNull = false;
  Dest->DataType = kTypeSmallInt;
  Dest->SetDataSize(2);
  SetNodeText(*Source, "40000");
  EXPECT_THROW(AssignConvertedValue(*Dest, *Source), plat::EConvertError);
  // A Boolean result is 0 or 1.
  Source->DataType = kTypeInteger;
  Source->SetDataSize(4);
  // 7 is neither 0 nor 1, so copying the low word unchanged would be noticed.
  WriteNode<int32_t>(*Source, 7);
  Dest->DataType = kTypeBoolean;
  Dest->SetDataSize(2);
  AssignConvertedValue(*Dest, *Source);
  EXPECT_EQ(ReadNode<uint16_t>(*Dest), 1);
}

TEST_P(ValueConvertTest, Readers) {
  const int16_t Small = -2;
  const uint16_t Word = 65535;
  // This is 2^32 + 5: the 32-bit reader keeps the low half, 5, while the float reader returns all
  // of 4294967301.
  const int64_t Large = 0x100000005LL;
  EXPECT_EQ(GetIntegerValue(kTypeSmallInt, &Small), -2);
  EXPECT_EQ(GetIntegerValue(kTypeWord, &Word), 65535);
  EXPECT_EQ(GetIntegerValue(kTypeLargeInt, &Large), 5);
  EXPECT_EQ(GetIntegerValue(kTypeFloat, &Large), 0);
  EXPECT_EQ(GetFloatValue(kTypeLargeInt, &Large), 4294967301.0L);
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(ClampCompareResult(-17), -1);
  EXPECT_EQ(ClampCompareResult(42), 1);
  EXPECT_EQ(ClampCompareResult(0), 0);
}

// Test names may hold only letters, digits and underscores, so the separators need spelled-out
// names.
INSTANTIATE_TEST_SUITE_P(DecimalSeparators, ValueConvertTest, testing::Values(',', '.'),
                         [](const testing::TestParamInfo<char>& Info) {
                           return Info.param == ',' ? std::string("Comma") : std::string("Point");
                         });

}  // namespace
}  // namespace nimbra
