/*
 * Checks the packed-decimal conversions against fixed byte images, by round trips, and at the
 * edges of rounding, validity and range. Small helpers turn records into byte strings for
 * comparison and build records directly, including ones the converter would never write. The
 * remaining tests feed such records to the readers and expect either an exact raw amount or a
 * particular exception.
 */
#include "platform/rtl/bcd.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "testkit/golden.h"

namespace plat {
namespace {

std::string Bytes(const TBcd& bcd) {
  const auto bytes = BcdToBytes(bcd);
  return std::string(bytes.begin(), bytes.end());
}

// Goes through BcdFromBytes, so its size and validity checks apply to the hex text.
TBcd FromHex(const std::string& hex) {
  const std::string bytes = testkit::HexToBytes(hex);
  return BcdFromBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Stores its arguments unchecked, which lets tests build invalid records. `places` is written as
// the whole second byte, so it can carry flag bits too.
TBcd Digits(int precision, int places, std::initializer_list<uint8_t> fraction) {
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places);
  std::copy(fraction.begin(), fraction.end(), bcd.Fraction.begin());
  return bcd;
}

TEST(Bcd, GoldenBytes) {
  // 12.5 at precision 32, 4 decimals: the digits end at the last nibble.
  EXPECT_GOLDEN_BYTES(Bytes(CurrToBcd(Currency::FromRaw(125000))),
                      "20 04  00 00 00 00 00 00 00 00 00 00 00 00 00 12 50 00"
                      "       00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // -1234.5678 with 2 decimals rounds to -1234.57; the sign is the top bit.
  EXPECT_GOLDEN_BYTES(Bytes(CurrToBcd(Currency::FromRaw(-12345678), 32, 2)),
                      "20 82  00 00 00 00 00 00 00 00 00 00 00 00 00 12 34 57"
                      "       00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // An odd precision fills the first nibble of a half-used byte.
  EXPECT_GOLDEN_BYTES(Bytes(CurrToBcd(Currency::FromRaw(1234500), 5, 2)),
                      "05 02  12 34 50 00 00 00 00 00 00 00 00 00 00 00 00 00"
                      "       00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // More decimals than a currency holds are zeros.
  EXPECT_GOLDEN_BYTES(Bytes(CurrToBcd(Currency::FromRaw(-1), 8, 6)),
                      "08 86  00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"
                      "       00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(Bcd, RoundTripsOverScalesAndSigns) {
  const int64_t units[] = {0, 1, 5, 99, 123456789, 92233720368547};
  for (int scale = 0; scale <= 4; ++scale) {
    int64_t step = 1;
    // Makes each value exact at the scale under test, so no rounding can disturb the round trip:
    // at scale 2 the step is 100, and n = 5 gives raw 500, or 0.05.
    for (int i = scale; i < 4; ++i) step *= 10;
    for (int64_t n : units) {
      for (int64_t sign : {1, -1}) {
        const Currency value = Currency::FromRaw(sign * n * step);
        SCOPED_TRACE(std::to_string(value.Raw()) + " scale " + std::to_string(scale));
        const TBcd bcd = CurrToBcd(value, 32, scale);
        EXPECT_EQ(BcdToCurr(bcd), value);
        EXPECT_EQ(Bytes(BcdFromBytes(BcdToBytes(bcd))), Bytes(bcd));
        EXPECT_EQ(BcdToCurr(CurrToBcd(value, 18, scale)), value);
      }
    }
  }
  // Both extremes have 19 digits, so precision 19 just holds them and 18 must overflow. The lowest
  // value also exercises the negation of a number with no positive 64-bit counterpart.
  for (int64_t raw : {INT64_MAX, INT64_MIN}) {
    EXPECT_EQ(BcdToCurr(CurrToBcd(Currency::FromRaw(raw), 19, 4)).Raw(), raw);
    EXPECT_THROW(CurrToBcd(Currency::FromRaw(raw), 18, 4), EOverflow);
  }
}

TEST(Bcd, ReadingRoundsDecimalsPastTheFourthHalfToEven) {
  EXPECT_EQ(BcdToCurr(Digits(6, 5, {0x12, 0x34, 0x55})).Raw(), 12346);   // 1.23455
  EXPECT_EQ(BcdToCurr(Digits(6, 5, {0x12, 0x34, 0x45})).Raw(), 12344);   // 1.23445
  // 1.234451: the fifth decimal is 5, but the 1 after it breaks the tie, so the even 12344 still
  // goes up.
  EXPECT_EQ(BcdToCurr(Digits(7, 6, {0x12, 0x34, 0x45, 0x10})).Raw(), 12345);
  EXPECT_EQ(BcdToCurr(Digits(0, 0, {})).Raw(), 0);
  // The second byte is 0x41; masking leaves one decimal, so the digits 1 and 5 read as 1.5.
  TBcd reserved = Digits(2, 0x40 | 1, {0x15});
  EXPECT_EQ(BcdToCurr(reserved).Raw(), 15000);  // the reserved bit is ignored
}

TEST(Bcd, BadRecordsAreRejected) {
  const TBcd bad[] = {
      Digits(2, 0, {0x1A}),                       // nibble above 9
      Digits(3, 0, {0x12, 0xF0}),                 // the last digit
      Digits(65, 0, {}),                          // precision above 64
      Digits(2, 3, {0x12}),                       // more decimals than digits
      Digits(0, 1, {}),
  };
  for (const TBcd& bcd : bad) {
    SCOPED_TRACE(testkit::BytesToHex(Bytes(bcd)));
    EXPECT_FALSE(IsValidBcd(bcd));
    EXPECT_THROW(BcdToCurr(bcd), EConvertError);
    // BcdToBytes does not validate, so the bad record reaches BcdFromBytes unchanged.
    const auto bytes = BcdToBytes(bcd);
    EXPECT_THROW(BcdFromBytes(bytes), EConvertError);
  }
  EXPECT_THROW(FromHex("20 04"), EConvertError);  // short
  // A full-length record of the number 12, showing that the rejection above is due to the length.
  EXPECT_NO_THROW(FromHex("02 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          "     00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST(Bcd, ValuesBeyondTheRangeOverflow) {
  EXPECT_THROW(CurrToBcd(Currency::FromRaw(123456700), 5, 2), EOverflow);  // 12345.67
  // The digit count is checked after rounding, which is what turns one digit into two here.
  EXPECT_THROW(CurrToBcd(Currency::FromRaw(99995), 1, 0), EOverflow);     // 9.9995 -> 10
  TBcd twenty_nines = Digits(20, 0, {});
  // Fills all 64 nibbles, but only the first 20 count. Twenty nines are about 10^20, above the
  // 2^64 limit on the integer part.
  twenty_nines.Fraction.fill(0x99);
  EXPECT_THROW(BcdToCurr(twenty_nines), EOverflow);
  // Here the early stop in the digit loop matters, since 64 digits would not fit into 128 bits.
  TBcd sixty_four = Digits(64, 0, {});
  sixty_four.Fraction.fill(0x99);
  EXPECT_THROW(BcdToCurr(sixty_four), EOverflow);
  // The pair 64, 64 fails although the scale does not exceed the precision, because six bits can
  // hold at most 63 decimals.
  for (auto [precision, scale] : {std::pair{0, 0}, {65, 0}, {4, 5}, {64, 64}, {3, -1}}) {
    EXPECT_THROW(CurrToBcd(Currency(), precision, scale), EConvertError) << precision << "," << scale;
  }
}

}  // namespace
}  // namespace plat
