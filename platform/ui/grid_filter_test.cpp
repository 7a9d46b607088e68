/*
 * Checks the single-column filter entries, the LIKE matcher, the criteria line, the footer values
 * and the display formats against fixed German results. Matching and number formats run from
 * tables that pair an input with its expected outcome, while LikeMatch is also compared with a
 * slow, simple recursive matcher on random input. Tests that expect grid wording install the grid
 * texts before they build entries.
 */
#include "platform/ui/grid_filter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <string_view>

#include "platform/ui/grid_texts.h"

namespace plat {
namespace {

GridValue Text(const char* t) { return {false, t, 0}; }
// The number is what number and date entries compare; the text serves display, so date rows can
// leave it empty.
GridValue Num(double n, const char* t) { return {false, t, n}; }

TEST(GridFilter, EntriesMatchByKind) {
  InstallGridTexts();
  GermanLocale locale;
  struct Case {
    GridValueKind kind;
    const char* entry;
    GridValue value;
    bool match;
  } cases[] = {
      {GridValueKind::Text, "äpf", Text("Große ÄPFEL"), true},
      {GridValueKind::Text, "birne", Text("Äpfel"), false},
      {GridValueKind::Text, "Ä%l", Text("äpfel"), true},
      {GridValueKind::Text, "Ä%l", Text("äpfel!"), false},
      {GridValueKind::Text, "_pfel", Text("Äpfel"), true},
      {GridValueKind::Text, "x", GridValue{}, false},
      {GridValueKind::Number, "12,5", Num(12.5, "12,5"), true},
      {GridValueKind::Number, "12,5", Num(12.0, "12"), false},
      {GridValueKind::Date, "03.02.2026", Num(EncodeDate(2026, 2, 3) + 0.75, ""), true},
      {GridValueKind::Date, "03.02.2026", Num(EncodeDate(2026, 2, 4), ""), false},
      {GridValueKind::Choice, "(Alle)", Text("Nein"), true},
      {GridValueKind::Choice, "Ja", Text("Nein"), false},
      {GridValueKind::Number, "zwölf", Num(1, "1"), true},  // bad entry filters nothing
      {GridValueKind::Date, "31.02.2026", Num(1, ""), true},
  };
  // The date row with 0.75 added is 18:00 on the entry's day and must still match, because an
  // entry stands for the whole day.
  for (const Case& c : cases) {
    GridFilterEntry entry(c.kind, c.entry, locale);
    EXPECT_EQ(entry.Matches(c.value), c.match) << c.entry << " / " << c.value.text;
  }
  // The same two entries match every value in the table above: one that does not parse reports its
  // error but filters nothing out. 31.02. is well formed, yet no such day exists.
  EXPECT_EQ(GridFilterEntry(GridValueKind::Number, "zwölf", locale).Error(), "Falscher Wert");
  EXPECT_EQ(GridFilterEntry(GridValueKind::Date, "31.02.2026", locale).Error(), "Ungültiges Datum");
}

// The plain recursion over every split at a "%": the reference for LIKE.
bool LikeModel(std::string_view t, std::string_view p) {
  // A used-up pattern matches only a used-up text, so the whole text has to be covered, not just a
  // prefix.
  if (p.empty()) return t.empty();
  if (p[0] == '%') {
    // k runs up to and including the text's size, so "%" may take nothing, everything or any run
    // between.
    for (size_t k = 0; k <= t.size(); ++k)
      if (LikeModel(t.substr(k), p.substr(1))) return true;
    return false;
  }
  if (t.empty()) return false;
  // Works byte by byte, which agrees with a matcher by code point only because the random texts
  // are plain ASCII. The cast is needed since tolower is undefined for negative char values.
  const bool same = p[0] == '_' || std::tolower(static_cast<unsigned char>(p[0])) ==
                                       std::tolower(static_cast<unsigned char>(t[0]));
  return same && LikeModel(t.substr(1), p.substr(1));
}

TEST(GridFilter, LikeMatchesTheModelAndStaysPolynomial) {
  InstallGridTexts();
  // The fixed seed gives the same 3000 cases on each run, so a failure can be repeated.
  std::mt19937 random(20261212);
  const char alphabet[] = "aAb%_";
  for (int round = 0; round < 3000; ++round) {
    std::string text, pattern;
    for (int i = static_cast<int>(random() % 8); i > 0; --i) text += "aAb"[random() % 3];
    // Patterns have 0 to 6 characters; the modulus of 5 keeps the terminating zero of the alphabet
    // out.
    for (int i = static_cast<int>(random() % 7); i > 0; --i) pattern += alphabet[random() % 5];
    EXPECT_EQ(LikeMatch(text, pattern), LikeModel(text, pattern)) << text << " LIKE " << pattern;
  }
  // Each "%" multiplied the splits tried; this one alone took hours.
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "%a";
  // Without a "b" in the text no split can succeed, which forces a backtracking matcher through
  // all its choices. The next line adds the "b" and must match.
  EXPECT_FALSE(LikeMatch(std::string(200, 'a'), pattern + "%b"));
  EXPECT_TRUE(LikeMatch(std::string(200, 'a') + "b", pattern + "%b"));
  EXPECT_TRUE(LikeMatch("Große Äpfel", "%ä%_l"));
}

TEST(GridFilter, CriteriaTextUsesTheGridWords) {
  InstallGridTexts();
  GermanLocale locale;
  std::vector<std::pair<std::string, GridFilterEntry>> entries = {
      {"Titel", GridFilterEntry(GridValueKind::Text, "uhr", locale)},
      {"Preis", GridFilterEntry(GridValueKind::Number, "5", locale)},
      {"Name", GridFilterEntry(GridValueKind::Text, "a%", locale)},
      {"Leer", GridFilterEntry(GridValueKind::Text, "", locale)},
  };
  // "Leer" has an empty entry, is therefore not active and leaves no stray "UND". The "%" in "a%"
  // turns "beinhaltet" into "LIKE".
  EXPECT_EQ(CriteriaText(entries), "Titel beinhaltet 'uhr' UND Preis gleich '5' UND Name LIKE 'a%'");
  EXPECT_EQ(CriteriaText({}), "<Kein Filter>");
}

TEST(GridFilter, SummariesAndFormats) {
  GermanLocale locale;
  const GridValue a = Num(3, "3"), b = Num(1.5, "1,5"), n{};
  std::vector<const GridValue*> values = {&a, &b, &n};
  // Count includes the null value and gives 3, while the average divides 4,5 by the two non-null
  // values and gives 2,25.
  EXPECT_EQ(Summarise(SummaryKind::Count, GridValueKind::Number, values, locale)->text, "3");
  EXPECT_EQ(Summarise(SummaryKind::Min, GridValueKind::Number, values, locale)->text, "1,5");
  EXPECT_EQ(Summarise(SummaryKind::Max, GridValueKind::Number, values, locale)->text, "3");
  EXPECT_EQ(Summarise(SummaryKind::Sum, GridValueKind::Number, values, locale)->text, "4,5");
  EXPECT_EQ(Summarise(SummaryKind::Average, GridValueKind::Number, values, locale)->text, "2,25");
  EXPECT_FALSE(Summarise(SummaryKind::None, GridValueKind::Number, values, locale).has_value());
  EXPECT_EQ(FormatNumber(1234567.891, ",0.00", locale), "1.234.567,89");
  EXPECT_EQ(FormatNumber(-5.5, "0.00 €", locale), "-5,50 €");
  EXPECT_EQ(FormatNumber(12, "0", locale), "12");
  // The digits never depend on the process locale, a value that rounds to
  // zero carries no sign, and values too long for the pattern still show.
  const struct {
    double value;
    const char* format;
    std::string text;
  } numbers[] = {
      {-0.001, "0.00", "0,00"},
      {-1234.567, ",0.0", "-1.234,6"},
      {1e20, ",0", "100.000.000.000.000.000.000"},
      {0.125, "0.000 kg", "0,125 kg"},
      // "#" is a digit shown only when it carries something.
      {99.5, "0.# %", "99,5 %"},
      {100, "0.# %", "100 %"},
      {99.96, "0.# %", "100 %"},
      {0, "#", ""},
      {7, "#", "7"},
      {-3, "#", "-3"},
      {0.25, "#.##", ",25"},
      {1234, "#,##0.0#", "1.234,0"},
      {-std::ldexp(1.0, 200), "0.00",
       "-1606938044258990275541962092341162602522202993782792835301376,00"},
  };
  // 99.96 with "0.#" rounds to 100,0, then loses the zero and the comma. The power of two is exact
  // in a double, so each of its digits can be checked.
  for (const auto& n : numbers) EXPECT_EQ(FormatNumber(n.value, n.format, locale), n.text) << n.value;
  EXPECT_EQ(FormatDateTime(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0), "dd.mm.yyyy hh:nn"),
            "04.03.2026 05:06");
}

}  // namespace
}  // namespace plat
