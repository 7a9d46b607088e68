/*
 * Builds random SQL condition texts by recursion. Condition joins or negates smaller conditions
 * until its depth runs out, then Leaf picks one comparison form and fills it from Int, Text and
 * Compare, or hands over to Newer for the columns with their own value lists. Every choice is
 * drawn through Pick from the one generator, so an added or removed draw shifts the choices that
 * follow it.
 */
#include "testkit/filter_generator.h"

#include <iterator>

#include "testkit/random_table.h"

namespace testkit {

// With depth left, a third of the calls join two conditions, 2/3 x 1/8 = 1/12 negate one, and the
// other 7/12 fall through to Leaf. At depth 0 the tests stop before their draw, so recursion ends;
// Depth 2 makes at most four leaves.
std::string FilterGenerator::Condition(int Depth) {
  if (Depth > 0 && Pick(3) == 0) {
    const char* op = Pick(2) == 0 ? " AND " : " OR ";
    return "(" + Condition(Depth - 1) + op + Condition(Depth - 1) + ")";
  }
  if (Depth > 0 && Pick(8) == 0) return "NOT (" + Condition(Depth - 1) + ")";
  return Leaf();
}

// One call in six gives NULL, 5/6 x 1/10 = 1/12 gives the fraction 7.5, and the rest take a listed
// value. The list holds both ends of the 32-bit range and one number past it.
std::string FilterGenerator::Int() {
  const int64_t values[] = {-11, 0, 3, 7, 11, 50, 89, 2147483647, -2147483648LL, 99999999999LL};
  if (Pick(6) == 0) return "NULL";
  if (Pick(10) == 0) return "7.5";
  return std::to_string(values[Pick(std::size(values))]);
}

std::string FilterGenerator::Text() {
  if (Pick(8) == 0) return "NULL";
  // The literals are split after \xDF and \xFF because the next letters, e and a, are hex digits
  // and would be read as part of the escape. No text holds an apostrophe, so the quotes added
  // below need no escaping.
  const char* texts[] = {"Lampe", "lampe", "LAMPE", "Lam*", "*", "\xC4hre", "Stra\xDF" "e", "a%b",
                         "abcdefghijklmnop", "Tisch", "", "\xFF" "acht", "\xD6l", "a b", "Lampe1234567"};
  return "'" + std::string(texts[Pick(std::size(texts))]) + "'";
}

std::string FilterGenerator::Compare() {
  const char* ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
  return ops[Pick(std::size(ops))];
}

std::string FilterGenerator::Leaf() {
  const char* int_columns[] = {"Cat", "Qty", "Id"};
  // Drawn before the form is chosen, so a leaf that has no use for the column still spends this
  // draw.
  const std::string column = int_columns[Pick(3)];
  switch (Pick(24)) {
    case 0: return column + Compare() + Int();
    case 1: return Int() + Compare() + column;
    // Each member is NULL one time in six, so 1 - (5/6)^3, about 42 percent of the lists, hold at
    // least one NULL.
    case 2: return column + (Pick(2) ? " IN (" : " NOT IN (") + Int() + ", " + Int() + ", " + Int() + ")";
    // The bounds are drawn independently, so a reversed pair such as 50 AND 3 comes up as well.
    case 3: return column + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + Int() + " AND " + Int();
    case 4: return column + (Pick(2) ? " IS NULL" : " IS NOT NULL");
    case 5: return "Title" + Compare() + Text();
    case 6: return "Seller" + Compare() + Text();
    case 7: {
      // The escaped pattern reaches the parser as 'a\%%' ESCAPE '\': a literal percent sign, then
      // a wildcard. It fits "a%b" from Text.
      const char* patterns[] = {"'Lam%'", "'%'", "'%%'", "'a\\%%' ESCAPE '\\'", "'_isch'", "'l%e'", "'Lam%%'"};
      return std::string("Title") + (Pick(2) ? " LIKE " : " NOT LIKE ") + patterns[Pick(std::size(patterns))];
    }
    case 8:
      // The two functions are drawn separately, so UPPER(Title) can meet LOWER of the constant.
      return std::string(Pick(2) ? "UPPER" : "LOWER") + "(Title) = " + (Pick(2) ? "UPPER" : "LOWER") + "(" + Text() +
             ")";
    case 9: return "Title" + std::string(Pick(2) ? " IN (" : " NOT IN (") + Text() + ", " + Text() + ")";
    case 10: return "Seller" + std::string(Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + Text() + " AND " + Text();
    case 11: {
      const std::string long_word(70, 'x');
      const std::string searches[] = {"'vintage lamp*'", "'the'",  "'the*'",   "'*'",         "'oak table'",
                                      "'lamp'",          "'them the'", "'thea*'", "'red oak*'", "'" + long_word + "'"};
      const std::string call = "TEXTSEARCH(" + searches[Pick(std::size(searches))] + " IN Descr)";
      // A third of the searches become a comparison; both of its forms ask for the rows that do
      // not match.
      return Pick(3) == 0 ? call + (Pick(2) ? " = FALSE" : " <> TRUE") : call;
    }
    case 12: return column + " * 2 > " + std::to_string(Pick(120));
    case 13: return Pick(2) ? "1 = 1" : "1 = 0";
    case 14: return "Qty + Cat < " + std::to_string(Pick(60));
    // Goes in without parentheses: joined by an outer AND, the Seller comparison binds to that AND
    // before the OR applies.
    case 15: return "Title = " + Text() + " OR Seller = " + Text();
    case 16: {
      const char* prices[] = {"7", "7.5", "-2.5", "0", "NULL", "1e300", "10.25", "'3'"};
      return "Price" + Compare() + prices[Pick(std::size(prices))];
    }
    case 17:
      return std::string("Price") + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + std::to_string(Pick(20)) + " AND " +
             std::to_string(Pick(30)) + ".5";
    case 18: {
      const char* forms[] = {"Sold", "NOT Sold", "Sold = TRUE", "Sold <> FALSE", "Sold IS NULL", "Sold = 1"};
      return forms[Pick(std::size(forms))];
    }
    case 19: return "Qty" + Compare() + Int();
    case 20: return "Cat = " + std::to_string(Pick(12)) + " AND Title" + Compare() + Text();
    case 21: return Newer();
    case 22: return Newer() + (Pick(2) ? " AND " : " OR ") + Newer();
    default: return "Cat = " + std::to_string(Pick(12));
  }
}

// The Date, Time, Timestamp, SmallInt, LargeInt, BCD and Bytes columns:
// stored values, values between them, out of range and of other types.
std::string FilterGenerator::Newer() {
  // Takes a pointer and a count because the array's length is lost in the call. NULL stays
  // unquoted; Other is a constant written in a different form from the column's list, such as a
  // bare date for Ends.
  auto quoted = [&](const char* const* Values, size_t N, const char* Other) {
    if (Pick(8) == 0) return std::string("NULL");
    return "'" + std::string(Pick(6) == 0 ? Other : Values[Pick(static_cast<uint32_t>(N))]) + "'";
  };
  // Value is a callable, not a finished text, so each use draws again and the two members or
  // bounds can differ.
  auto ordered = [&](const std::string& Column, auto Value) {
    switch (Pick(4)) {
      case 0: return Value() + Compare() + Column;
      case 1: return Column + (Pick(2) ? " IN (" : " NOT IN (") + Value() + ", " + Value() + ")";
      case 2: return Column + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + Value() + " AND " + Value();
      default: return Column + Compare() + Value();
    }
  };
  switch (Pick(8)) {
    case 0: return ordered("Born", [&] { return quoted(kRandomDates, std::size(kRandomDates), "2024-02-28 12:00"); });
    case 1: return ordered("Start", [&] { return quoted(kRandomTimes, std::size(kRandomTimes), "12:30:05.5"); });
    case 2: return ordered("Ends", [&] { return quoted(kRandomStamps, std::size(kRandomStamps), "2024-02-28"); });
    case 3:
      return ordered("Small", [&] {
        // 40000 and -40000 lie outside the 16-bit range of -32768 to 32767.
        const char* others[] = {"40000", "-40000", "7.5", "NULL", "2147483647"};
        return Pick(3) == 0 ? std::string(others[Pick(std::size(others))])
                            : std::to_string(kRandomSmalls[Pick(std::size(kRandomSmalls))]);
      });
    case 4:
      return ordered("Serial", [&] {
        // Wrapped in std::string so that both returns give the lambda the same type.
        if (Pick(8) == 0) return std::string(Pick(2) ? "NULL" : "1.5");
        // A quarter of these numbers are moved up by one from what SerialOf gives.
        return std::to_string(SerialOf(static_cast<int32_t>(Pick(700))) + (Pick(4) == 0 ? 1 : 0));
      });
    case 5:
      return ordered("Amount", [&] {
        const char* others[] = {"1.255", "1.2", "-3.50", "0.001", "100"};
        return Pick(3) == 0 ? std::string(others[Pick(std::size(others))])
                            : std::string(kRandomAmounts[Pick(std::size(kRandomAmounts))]);
      });
    case 6: return "Born + 1 = '2024-03-01' OR Start IS NULL OR Small * 2 > 10";
    default: {
      // The last entry compares the column with itself instead of with a constant.
      const char* codes[] = {"'abcd'", "'ab'", "'zz'", "'abcde'", "NULL", "Code"};
      return std::string("Code") + (Pick(2) ? " = " : " <> ") + codes[Pick(std::size(codes))];
    }
  }
}

}  // namespace testkit
