// The schedule of a database server's event: how often it runs, on which
// weekdays, days of the month and months. The engine object and the remote
// session pass these through unchanged; the server decides what is due.
#pragma once

#include <array>
#include <cstdint>

namespace nimbra {

enum TEventRunType : uint8_t { rtOnce = 0, rtHourly = 1, rtDaily = 2, rtWeekly = 3, rtMonthly = 4, rtMinute = 5 };

enum TEventDayOfWeek : uint8_t {
  wdSunday = 0,
  wdMonday = 1,
  wdTuesday = 2,
  wdWednesday = 3,
  wdThursday = 4,
  wdFriday = 5,
  wdSaturday = 6,
};

// md1st (0) to md31st (30) name a day of the month; the five values after
// them name a weekday's first to fourth or last occurrence in the month.
enum TEventDayOfMonth : uint8_t {
  md1st = 0,
  md31st = 30,
  mdFirstDayOfWeek = 31,
  mdSecondDayOfWeek = 32,
  mdThirdDayOfWeek = 33,
  mdFourthDayOfWeek = 34,
  mdLastDayOfWeek = 35,
};

// One flag per weekday, Sunday first (7 bytes), and per month, January first
// (12 bytes).
using TConfigDays = std::array<bool, 7>;
using TConfigMonths = std::array<bool, 12>;

}  // namespace nimbra
