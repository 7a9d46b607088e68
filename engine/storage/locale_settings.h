// TLocaleSettings: the number, date and time formats of a locale, as the
// engine object's locales (engine/core/locales.h) fill them and as an old
// table's default values are read with them. Texts are cp1252.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nimbra {

struct TLocaleSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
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
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
  bool operator==(const TLocaleSettings&) const = default;
};

}  // namespace nimbra
