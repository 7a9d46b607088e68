// The Locale port: how the program shows and reads numbers, dates and times.
//
// GermanLocale is a copy, taken when it is made, of the process's German
// format table: an engine that swaps the process-wide table for a table's
// own locale never changes what the program shows. Dates are "dd.mm.yyyy",
// date-times "dd.mm.yyyy hh:nn:ss". Parsing accepts a date alone where a
// date-time is asked for (its time is midnight), blanks around the text, and
// one- or two-digit day, month, hour, minute and second fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace plat {

class Locale {
 public:
  virtual ~Locale() = default;
  virtual const TFormatSettings& Settings() const = 0;

  char DecimalSeparator() const { return Settings().DecimalSeparator; }
  char ThousandSeparator() const { return Settings().ThousandSeparator; }
  // 1 = Sunday ... 7 = Saturday, as DayOfWeek.
  const std::string& ShortDayName(int day_of_week) const;
  const std::string& LongMonthName(int month) const;  // 1..12

  std::string DateToText(TDateTime value) const;
  std::string DateTimeToText(TDateTime value) const;
  std::optional<TDateTime> TextToDate(std::string_view text) const;
  std::optional<TDateTime> TextToDateTime(std::string_view text) const;
};

class GermanLocale final : public Locale {
 public:
  GermanLocale();
  const TFormatSettings& Settings() const override { return settings_; }

 private:
  TFormatSettings settings_;
};

}  // namespace plat
