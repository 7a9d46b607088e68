/*
 * Pins down rounding, range limits and exceptions of Currency by comparing raw values, that is,
 * amounts in ten-thousandths. Tables cover the cases with a result, while the failures are checked
 * one by one, including that a failed operation leaves its target as it was.
 */
#include "platform/rtl/currency.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Takes ten-thousandths, so Raw(20000) is the amount 2 and Raw(1) the smallest step.
Currency Raw(int64_t raw) { return Currency::FromRaw(raw); }

TEST(Currency, FromDoubleRoundsTheDecimalFormHalfToEven) {
  struct Case {
    double value;
    int64_t raw;
  };
  // The ties are the interesting rows: 0.00015 is 1.5 steps and goes to 2, 0.00025 is 2.5 steps
  // and also goes to 2, while 0.000050001 is just over half a step and goes to 1. The sum 0.1 +
  // 0.2 prints as 0.30000000000000004, whose tail is rounded away.
  const Case cases[] = {
      {0, 0},           {1.5, 15000},        {-1.5, -15000},      {0.1, 1000},
      {0.00015, 2},     {0.00025, 2},        {-0.00015, -2},      {-0.00025, -2},
      {0.00005, 0},     {0.000050001, 1},    {0.00004999, 0},     {1e-30, 0},
      {2.675, 26750},   {0.1 + 0.2, 3000},   {123456.78905, 1234567890},
      {9e14, 9000000000000000000},            {-9.2e14, -9200000000000000000},
  };
  for (const Case& c : cases) EXPECT_EQ(Currency::FromDouble(c.value).Raw(), c.raw) << c.value;
  EXPECT_EQ(Currency::FromDouble(1.5).ToDouble(), 1.5);
}

TEST(Currency, FromDoubleRejectsWhatDoesNotFit) {
  // 922337203685477.5807 is the largest amount, but doubles of this size are 0.125 apart; the
  // nearest one is 922337203685477.625, which is too large.
  for (double value : {1e15, -1e15, 922337203685477.5807, 1e300,
                       std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(Currency::FromDouble(value), EOverflow) << value;
    // An arbitrary marker value that shows whether a failed conversion wrote to its output.
    Currency unchanged = Raw(7);
    EXPECT_FALSE(Currency::TryFromDouble(value, unchanged));
    EXPECT_EQ(unchanged.Raw(), 7);
  }
  EXPECT_THROW(Currency::FromDouble(std::nan("")), EInvalidOp);
  // The largest whole number of units that fits; one more would need the raw value
  // 9223372036854780000, beyond the 64-bit maximum.
  EXPECT_EQ(Currency::FromInt64(922337203685477).Raw(), 9223372036854770000);
  EXPECT_THROW(Currency::FromInt64(922337203685478), EOverflow);
  EXPECT_THROW(Currency::FromInt64(-922337203685478), EOverflow);
}

TEST(Currency, ArithmeticRoundsHalfToEven) {
  struct Case {
    int64_t a, b;
    char op;
    int64_t result;
  };
  // Operands and results are raw: 3 times 5000 is 15000, which divided by the scale is 1.5 and
  // rounds to 2. Dividing kMin by itself needs the wide numerator, since kMin times 10000 does not
  // fit in 64 bits.
  const Case cases[] = {
      {10001, 10001, '*', 10002},   // 1.0001 * 1.0001 = 1.00020001
      {1, 5000, '*', 0},            // 0.00005 -> 0
      {3, 5000, '*', 2},            // 0.00015 -> 0.0002
      {-3, 5000, '*', -2},
      {-1, 5000, '*', 0},
      {10000, 30000, '/', 3333},    // 1/3
      {20000, 30000, '/', 6667},    // 2/3
      {-20000, 30000, '/', -6667},
      {1, 20000, '/', 0},           // 0.00005 -> 0
      {3, 20000, '/', 2},           // 0.00015 -> 0.0002
      {15000, 25000, '+', 40000},
      {15000, 25000, '-', -10000},
      {kMax, -1, '+', kMax - 1},
      {kMin, kMin, '/', 10000},
      {kMax, 10000, '*', kMax},     // the 128-bit product keeps every digit
  };
  for (const Case& c : cases) {
    const Currency a = Raw(c.a), b = Raw(c.b);
    const Currency r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
    EXPECT_EQ(r.Raw(), c.result) << c.a << c.op << c.b;
  }
}

TEST(Currency, OverflowAndDivisionByZeroRaise) {
  EXPECT_THROW(Raw(kMax) + Raw(1), EOverflow);
  EXPECT_THROW(Raw(kMin) - Raw(1), EOverflow);
  // The negative range is one step longer than the positive, so kMin has no counterpart; dividing
  // it by Raw(-10000), which is -1, fails for the same reason.
  EXPECT_THROW(-Raw(kMin), EOverflow);
  EXPECT_THROW(Raw(kMax) * Raw(20000), EOverflow);
  EXPECT_THROW(Raw(kMin) / Raw(-10000), EOverflow);
  EXPECT_THROW(Raw(1) / Raw(0), EZeroDivide);
  // Zero divided by zero counts as a division by zero, not as an invalid operation.
  EXPECT_THROW(Raw(0) / Raw(0), EZeroDivide);
  Currency sum = Raw(kMax);
  // The sum is computed before the assignment, so the exception leaves the old value in place.
  EXPECT_THROW(sum += Raw(1), EOverflow);
  EXPECT_EQ(sum.Raw(), kMax);  // no partial value stored
  EXPECT_EQ((-Raw(kMax)).Raw(), -kMax);
  EXPECT_LT(Raw(-1), Raw(0));
}

}  // namespace
}  // namespace plat
