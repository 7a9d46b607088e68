/*
 * Holds the process settings as a shared pointer to a const table, so replacing them means
 * installing another table, not editing the one readers hold. FormatSettings and SetFormatSettings
 * both take the same mutex around Current(), which builds the German table on first use.
 */
#include "platform/rtl/format_settings.h"

#include <mutex>

namespace plat {
namespace {

std::mutex g_mutex;

// Returns a reference to the shared pointer itself, so callers must hold g_mutex while they copy
// or swap it.
std::shared_ptr<const TFormatSettings>& Current() {
  static std::shared_ptr<const TFormatSettings> current =
      std::make_shared<const TFormatSettings>(GermanFormatSettings());
  return current;
}

}  // namespace

TFormatSettings GermanFormatSettings() {
  TFormatSettings s;
  s.CurrencyString = "€";
  s.CurrencyFormat = 3;  // "1 €"
  s.NegCurrFormat = 8;   // "-1 €"
  s.ThousandSeparator = '.';
  s.DecimalSeparator = ',';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.mm.yyyy";
  s.LongDateFormat = "dddd, d. mmmm yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "";
  s.TimePMString = "";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  s.ShortMonthNames = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  s.LongMonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  s.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  s.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                    "Donnerstag", "Freitag", "Samstag"};
  s.TwoDigitYearCenturyWindow = 50;
  return s;
}

std::shared_ptr<const TFormatSettings> FormatSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Current();
}

void SetFormatSettings(const TFormatSettings& settings) {
  // The copy is made before locking, to keep the locked part short. After the swap, replacement
  // holds the old table; the lock, declared later, is released first, so any freeing happens
  // outside it.
  auto replacement = std::make_shared<const TFormatSettings>(settings);
  std::lock_guard<std::mutex> lock(g_mutex);
  Current().swap(replacement);
}

}  // namespace plat
