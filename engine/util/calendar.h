// Calendar arithmetic on TDateTime (days since 1899-12-30, local time):
// whole-unit differences, the weekday-in-month test of scheduled events, ISO
// week and day numbers, and the split of a millisecond count into 365-day
// years, days, hours, minutes, seconds and milliseconds.
//
// A NaN, infinite or out-of-range date-time raises plat::EConvertError.
#pragma once

#include <cstdint>

#include "platform/rtl/datetime.h"

namespace nimbra {

using plat::TDateTime;

// Whole units from B to A, cut toward zero; negative when A lies before B.
int64_t SecondsDiff(TDateTime A, TDateTime B);
int64_t MinutesDiff(TDateTime A, TDateTime B);
int64_t HoursDiff(TDateTime A, TDateTime B);
int64_t DaysDiff(TDateTime A, TDateTime B);
int64_t WeeksDiff(TDateTime A, TDateTime B);

// Weekday-in-month selectors.
constexpr uint8_t kFirstWeekdayOfMonth = 32;
constexpr uint8_t kSecondWeekdayOfMonth = 33;
constexpr uint8_t kThirdWeekdayOfMonth = 34;
constexpr uint8_t kFourthWeekdayOfMonth = 35;
constexpr uint8_t kLastWeekdayOfMonth = 36;

// True when Date is the Which-th (32 first .. 35 fourth, 36 last) Weekday
// (1 = Sunday .. 7 = Saturday) of its month. Other selectors or weekdays
// give false.
bool IsWeekdayOfMonth(uint8_t Which, int Weekday, TDateTime Date);

// 1 = Monday .. 7 = Sunday.
int IsoDayOfWeek(TDateTime Date);
// 1 for 1 January.
int64_t DayOfTheYear(TDateTime Date);
// The Monday that starts ISO week 1 of Year (1..9999).
TDateTime StartOfIsoWeekOne(int Year);
// 1..53.
int IsoWeekOfYear(TDateTime Date);

// The components of a millisecond count, each computed from Value alone;
// a negative Value gives negative components.
int64_t MSecsYears(int64_t Value);
int64_t MSecsDays(int64_t Value);
int64_t MSecsHours(int64_t Value);
int64_t MSecsMinutes(int64_t Value);
int64_t MSecsSeconds(int64_t Value);
int32_t MSecsMSecs(int64_t Value);

}  // namespace nimbra
