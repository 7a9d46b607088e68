/*
 * Pins the size of each stored type, the texts accepted as field defaults, and the results of the
 * engine's comparators. The first two tests run tables of raw type codes through the functions, so
 * a renumbered type constant fails here as well as a changed size. The comparator test expects
 * exact results of -1, 0 and 1, not just a sign.
 */
#include "engine/storage/field_types.h"

#include <gtest/gtest.h>

#include "engine/storage/engine_compare.h"

namespace nimbra {
namespace {

// The codes are plain numbers on purpose of coverage: 0, 13, 14, 16, 17 and 19 have no size of
// their own, so they give back the length of 20 and a value buffer of 0.
TEST(FieldTypesTest, SizesOfEveryCode) {
  struct Case {
    int type, data_size_of_length_20, value_buffer;
  } cases[] = {
      {1, 21, 513}, {2, 4, 4},  {3, 8, 513},  {4, 2, 2},   {5, 2, 2},   {6, 4, 4},
      {7, 8, 8},    {8, 34, 34}, {9, 20, 513}, {10, 4, 4}, {11, 8, 8},  {12, 2, 2},
      {13, 20, 0},  {14, 20, 0}, {15, 20, 513}, {16, 20, 0}, {17, 20, 0}, {18, 8, 8},
      {19, 20, 0},  {0, 20, 0},
  };
  for (const auto& c : cases) {
    const auto type = static_cast<uint8_t>(c.type);
    EXPECT_EQ(CalcFieldDataSize(type, 0, 20), c.data_size_of_length_20) << c.type;
    EXPECT_EQ(GetValueBufferSize(type, 0), c.value_buffer) << c.type;
    // The record size feeds the key size, as a caller would chain them; BCD alone differs, with 34
    // bytes in the record and 8 in the key.
    EXPECT_EQ(GetFieldKeySize(type, CalcFieldDataSize(type, 0, 20)),
              c.type == 8 ? 8 : c.data_size_of_length_20)
        << c.type;
  }
  EXPECT_EQ(CalcFieldDataSize(kTypeString, kSubTypeWideChar, 20), 41);
  EXPECT_EQ(GetValueBufferSize(kTypeString, kSubTypeWideChar), 256);
  EXPECT_EQ(GetValueBufferSize(kTypeString, kSubTypeGuid), 39);
  EXPECT_EQ(DefaultStopWords.front(), "A");
  EXPECT_EQ(DefaultStopWords.back(), "WILL");
}

// The rows sit on both sides of each limit, such as 65535 and 65536 for type 12, and mix the case
// of the CURRENT_ words. The empty text on type 3 passes where "x" fails.
TEST(FieldTypesTest, IsValidDefaultValue) {
  struct Case {
    const char* text;
    int type;
    bool valid;
  } cases[] = {
      {"current_timestamp", 11, true}, {"CURRENT_DATE", 11, true}, {"2009-03-05 10:30", 11, true},
      {"10:30", 11, true},             {"x", 11, false},           {"CURRENT_TIMESTAMP", 2, false},
      {"Current_Date", 2, true},       {"2009-02-30", 2, false},   {"current_time", 10, true},
      {"25:00", 10, false},            {"70000", 5, false},        {"-32768", 5, true},
      {"", 3, true},                   {"x", 3, false},            {"anything", 1, true},
      {"zz", 9, true},                 {"zz", 15, true},           {"True", 4, true},
      {"yes", 4, false},               {"2147483648", 6, false},   {"1.5e3", 7, true},
      {"1,5", 7, false},               {"12.3456", 8, true},       {"$1", 8, false},
      {"65535", 12, true},             {"65536", 12, false},       {"-9223372036854775808", 18, true},
      {"x", 13, true},                 {"x", 19, true},            {"x", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidDefaultValue(c.text, static_cast<uint8_t>(c.type)), c.valid) << c.text << " / " << c.type;
}

// An absent lock ID sorts before a present one, and two absent ones are equal.
TEST(EngineCompareTest, Comparators) {
  EXPECT_EQ(CompareTableLockIDs(std::nullopt, 1), -1);
  EXPECT_EQ(CompareTableLockIDs(1, std::nullopt), 1);
  EXPECT_EQ(CompareTableLockIDs(std::nullopt, std::nullopt), 0);
  EXPECT_EQ(CompareTableLockIDs(3, 2), 1);
  // File names are compared without outer blanks but with case, table names without either.
  EXPECT_EQ(CompareFileName(" /db/Orders.dat ", "/db/Orders.dat"), 0);
  EXPECT_NE(CompareFileName("/db/orders.dat", "/db/Orders.dat"), 0);
  EXPECT_EQ(CompareTableName(" Orders ", "ORDERS"), 0);
  EXPECT_EQ(CompareTableName("a", "B"), -1);
  EXPECT_EQ(CompareIntegers(-5, 3), -1);
  // The offset exceeds 32 bits: cut to its low half it would be 0 and sort before 5.
  EXPECT_EQ(CompareLockOffsets(int64_t{1} << 40, 5), 1);
  EXPECT_EQ(CompareBufferNumbers(7, 7), 0);
  EXPECT_EQ(CompareLocaleNames("German (Germany)", "French (France)"), 1);
  // Lower case comes first here, the reverse of byte order, where "G" precedes "g".
  EXPECT_EQ(CompareLocaleNames("german", "German"), -1);
  EXPECT_EQ(CompareLocaleCharEntries(0x0407, 'a', 'A'), -1);
  const uint8_t a[] = {1, 2}, b[] = {1, 3};
  // The callback returns -10 or 10, which shows that CompareKeyEntry reduces its result to -1 or
  // 1.
  auto by_bytes = [](const uint8_t* x, const uint8_t* y) { return (x[1] - y[1]) * 10; };
  EXPECT_EQ(CompareKeyEntry(a, b, by_bytes), -1);
  EXPECT_EQ(CompareKeyEntry(b, a, by_bytes), 1);
}

}  // namespace
}  // namespace nimbra
