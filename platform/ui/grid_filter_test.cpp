#include "platform/ui/grid_filter.h"

#include <gtest/gtest.h>

#include "platform/ui/grid_texts.h"

namespace plat {
namespace {

GridValue Text(const char* t) { return {false, t, 0}; }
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
  for (const Case& c : cases) {
    GridFilterEntry entry(c.kind, c.entry, locale);
    EXPECT_EQ(entry.Matches(c.value), c.match) << c.entry << " / " << c.value.text;
  }
  EXPECT_EQ(GridFilterEntry(GridValueKind::Number, "zwölf", locale).Error(), "Falscher Wert");
  EXPECT_EQ(GridFilterEntry(GridValueKind::Date, "31.02.2026", locale).Error(), "Ungültiges Datum");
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
  EXPECT_EQ(CriteriaText(entries), "Titel beinhaltet 'uhr' UND Preis gleich '5' UND Name LIKE 'a%'");
  EXPECT_EQ(CriteriaText({}), "<Kein Filter>");
}

TEST(GridFilter, SummariesAndFormats) {
  GermanLocale locale;
  const GridValue a = Num(3, "3"), b = Num(1.5, "1,5"), n{};
  std::vector<const GridValue*> values = {&a, &b, &n};
  EXPECT_EQ(Summarise(SummaryKind::Count, GridValueKind::Number, values, locale)->text, "3");
  EXPECT_EQ(Summarise(SummaryKind::Min, GridValueKind::Number, values, locale)->text, "1,5");
  EXPECT_EQ(Summarise(SummaryKind::Max, GridValueKind::Number, values, locale)->text, "3");
  EXPECT_EQ(Summarise(SummaryKind::Sum, GridValueKind::Number, values, locale)->text, "4,5");
  EXPECT_EQ(Summarise(SummaryKind::Average, GridValueKind::Number, values, locale)->text, "2,25");
  EXPECT_FALSE(Summarise(SummaryKind::None, GridValueKind::Number, values, locale).has_value());
  EXPECT_EQ(FormatNumber(1234567.891, ",0.00", locale), "1.234.567,89");
  EXPECT_EQ(FormatNumber(-5.5, "0.00 €", locale), "-5,50 €");
  EXPECT_EQ(FormatNumber(12, "0", locale), "12");
  EXPECT_EQ(FormatDateTime(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0), "dd.mm.yyyy hh:nn"),
            "04.03.2026 05:06");
}

}  // namespace
}  // namespace plat
