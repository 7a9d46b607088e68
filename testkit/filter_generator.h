// Random filter texts over the random table (random_table.h): comparisons
// in both orientations against constants in and out of the columns'
// ranges, NULL, texts longer than the column, "abc*" and "*"; LIKE and NOT
// LIKE (prefix, general, "%", "%%", escapes); IN and NOT IN with NULL
// members; BETWEEN and NOT BETWEEN, reversed and with NULL bounds; IS [NOT]
// NULL; UPPER/LOWER of a column; TEXTSEARCH (stop words only, prefixes,
// prefixes of stop words, a lone "*", words over 61 characters) and its
// "= FALSE" form; arithmetic on columns; conditions without a column;
// AND/OR/NOT to the given depth; the Date, Time, Timestamp, SmallInt,
// LargeInt (unique index), BCD and Bytes columns against stored values,
// values between them, out of range and of other types. The same seed gives the same texts.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace testkit {

class FilterGenerator {
 public:
  explicit FilterGenerator(uint32_t Seed) : rng_(Seed) {}
  std::string Condition(int Depth);

 private:
  uint32_t Pick(uint32_t N) { return rng_() % N; }
  std::string Int();
  std::string Text();
  std::string Compare();
  std::string Leaf();
  std::string Newer();
  std::mt19937 rng_;
};

}  // namespace testkit
