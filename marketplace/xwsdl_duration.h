// Durations (xs:duration) decoded into parts, computed from two date-times
// and added to a date-time.
//
// Reading: the text is upper-cased and split at the first "T"; a leading "-"
// sets Sign; the date part must begin with "P" ("Unknown W3C Duration
// Format" otherwise); each part is the run of digits directly before its
// designator (0 when there is none); the seconds are read as a double and
// split into Second and MilliSecond, the thousandths truncated (6.789 gives
// 6 s and 788 ms). A part above 65,535 raises plat::EConvertError.
// Writing: "P" (after "-" when negative), Y M D only when not 0, "T" always,
// H M only when not 0, then the seconds always, ".zzz" when there are
// milliseconds, "S": PT0S, P1DT2H0S, PT1.500S.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marketplace/xwsdl_type.h"
#include "platform/rtl/datetime.h"

namespace market {

struct TDurationParts {
  uint16_t Sign = 0;  // 0 positive, 1 negative
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t MilliSecond = 0;

  bool operator==(const TDurationParts&) const = default;
};

class TXWSDLDuration : public TXWSDLString {
 public:
  TDurationParts Decode() const;
  void Encode(const TDurationParts& parts);
  // DT moved by years, months, days, hours, minutes, seconds, milliseconds
  // in that order (negated when Sign is 1); months keep the day of month
  // where the month allows, else its last day.
  plat::TDateTime AddToDateTime(plat::TDateTime dt) const;
  void FromDateTimeDiff(plat::TDateTime toDT, plat::TDateTime fromDT);

  static TDurationParts ParseW3C(std::string_view text);
  static std::string FormatW3C(const TDurationParts& parts);

 protected:
  using TXWSDLString::TXWSDLString;
};

// The run of digits (and "." when allowPoint) directly before the first
// designator, or "0" when it is empty or the designator does not occur.
std::string DigitsBefore(std::string_view text, char designator, bool allowPoint);

}  // namespace market
