// The grid view's filter-row and footer rules, without Qt.
//
// A filter entry applies to one column by the column's kind:
//   text      "contains" without regard to case; a LIKE pattern when the
//             entry holds "%" (any run) or "_" (one character);
//   number    equal, with the decimal comma ("12,5"); text that is not a
//             number is "Falscher Wert" and filters nothing;
//   date      the whole day of the entry ("dd.mm.yyyy"); a bad date is
//             "Ungültiges Datum" and filters nothing;
//   choice    check-box and value-list columns: "(Alle)" or one value.
// CriteriaText states the active entries in the grid's words, joined by
// "UND", or "<Kein Filter>".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/ui/locale.h"

namespace plat {

enum class GridValueKind { Text, Number, Date, Choice };

// One cell's value as the filter and the footer see it.
struct GridValue {
  bool null = true;
  std::string text;     // display text
  double number = 0;    // numbers, dates (TDateTime), Booleans (0/1)
};

class GridFilterEntry {
 public:
  GridFilterEntry() = default;
  GridFilterEntry(GridValueKind kind, std::string entry, const Locale& locale);

  bool Active() const { return active_; }
  // "Falscher Wert" / "Ungültiges Datum" when the entry does not parse.
  const std::string& Error() const { return error_; }
  bool Matches(const GridValue& value) const;
  // "Name beinhaltet 'ab'", "Preis gleich 12,5", ...
  std::string Describe(const std::string& caption) const;

 private:
  GridValueKind kind_ = GridValueKind::Text;
  std::string entry_;
  bool active_ = false;
  bool like_ = false;
  std::string error_;
  double number_ = 0;
};

std::string CriteriaText(const std::vector<std::pair<std::string, GridFilterEntry>>& entries);

// SQL-style LIKE: "%" any run, "_" one code point, case ignored.
bool LikeMatch(std::string_view text, std::string_view pattern);
// Case-insensitive "contains".
bool ContainsText(std::string_view text, std::string_view part);

enum class SummaryKind { None, Count, Min, Max, Sum, Average };
// The footer's value over the given values (non-null ones for min, max,
// sum and average); nullopt when there is nothing to show.
std::optional<GridValue> Summarise(SummaryKind kind, GridValueKind value_kind,
                                   const std::vector<const GridValue*>& values,
                                   const Locale& locale);
// "Anzahl", "Minimum", ... from the grid texts.
std::string SummaryName(SummaryKind kind);

// Number and date display formats with the locale's separators:
// "0.00", ",0.00", "#,##0.00 €" (grouping when the format holds ","; after
// "." each "0" is a decimal always shown and each "#" one shown unless it is
// a trailing zero; an integer part written without "0" drops a lone zero,
// so "#" shows 0 as ""), and date tokens dd mm yyyy hh nn ss.
std::string FormatNumber(double value, const std::string& format, const Locale& locale);
std::string FormatDateTime(TDateTime value, const std::string& format);

}  // namespace plat
