// The process format settings: the number, date and time formats that text
// conversions for the user use (the engine's own text form does not).
//
// One process-wide instance. Readers take a snapshot (an immutable shared
// copy), so a concurrent SetFormatSettings never changes a value under
// them; the engine swaps a table's locale in and back under its locale
// section. The default is a fixed German table, never read from the C
// library's locale. Texts are UTF-8.
#pragma once

#include <array>
#include <memory>
#include <string>

namespace plat {

struct TFormatSettings {
  std::string CurrencyString;
  int CurrencyFormat = 0;  // position of the currency symbol (Windows code)
  int NegCurrFormat = 0;   // negative currency layout (Windows code)
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;     // Sunday first
  std::array<std::string, 7> LongDayNames;
  // A two-digit year lands in the hundred years that start this many years
  // before the current year: with 50 in 2026, 76..99 are 1976..1999 and
  // 00..75 are 2000..2075.
  int TwoDigitYearCenturyWindow = 50;

  bool operator==(const TFormatSettings&) const = default;
};

// The fixed German table: decimal ",", thousands ".", "dd.mm.yyyy",
// "hh:nn:ss", German month and day names, "€".
TFormatSettings GermanFormatSettings();

// The current process settings (the German table until set otherwise).
std::shared_ptr<const TFormatSettings> FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

}  // namespace plat
