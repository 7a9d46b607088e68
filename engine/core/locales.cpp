/*
 * Keeps the list of locales the engine offers and turns locale data into the engine's cp1252
 * records. PopulateLocales builds the list from the ICU catalog; the lookups by name, ID and
 * character map search that list and so need it filled first, while IsValidLocale and the settings
 * methods do not. Default settings for a locale start from fixed values that ICU then overwrites
 * field by field, its patterns rewritten as date pictures. The remaining settings methods copy
 * between such a record and the process format settings, converting between cp1252 and UTF-8.
 */
#include "engine/core/locales.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/utf16.h>

#include "engine/core/engine_hooks.h"
#include "engine/util/locale_catalog.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/format_settings.h"

namespace nimbra {
namespace {

constexpr LCID kGermanGermany = 0x0407;

// UTF-16 from ICU -> cp1252: "?" for what cp1252 lacks, 0xA0 for any space
// character other than the blank.
std::string ToEngineText(const UChar* text, int32_t length) {
  std::string out;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U16_NEXT advances i itself, by two units for a surrogate pair, so a character outside the
    // basic plane yields one "?" and not two.
    U16_NEXT(text, i, length, c);
    // Tested before the cp1252 lookup, because a space such as U+202F has no cp1252 byte and would
    // otherwise become "?".
    if (c != ' ' && u_charType(c) == U_SPACE_SEPARATOR) {
      out += '\xA0';
    } else if (auto byte = plat::CodePointToCp1252(static_cast<char32_t>(c))) {
      out += static_cast<char>(*byte);
    } else {
      out += '?';
    }
  }
  return out;
}

// Runs an ICU call that fills a buffer and returns its length. An empty result stands for failure,
// no text or text over 256 units, and callers treat it as "no value". Exactly 256 units still
// pass: ICU then only warns about the absent terminator, and the length is handed on explicitly.
template <typename Query>
std::string IcuText(Query query) {
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = query(buffer, 256, &status);
  if (U_FAILURE(status) || length <= 0 || length > 256) return {};
  return ToEngineText(buffer, length);
}

// ---- Settings -------------------------------------------------------------------

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};
// Sunday comes first, matching the order in which ReadDateSettings fills the day names.
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

void EnglishNames(TLocaleSettings& s) {
  std::copy(kShortMonths.begin(), kShortMonths.end(), s.ShortMonthNames.begin());
  std::copy(kLongMonths.begin(), kLongMonths.end(), s.LongMonthNames.begin());
  std::copy(kShortDays.begin(), kShortDays.end(), s.ShortDayNames.begin());
  std::copy(kLongDays.begin(), kLongDays.end(), s.LongDayNames.begin());
}

// Fixed values without any ICU lookup, so locale 0 does not vary with the installed ICU data.
TLocaleSettings Locale0Settings() {
  TLocaleSettings s;
  s.CurrencyString = "";
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, mmmm dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  EnglishNames(s);
  return s;
}

// What applies where ICU has no value.
TLocaleSettings FallbackSettings() {
  // CurrencyFormat and NegCurrFormat are set neither here nor from ICU, so they keep the initial
  // values of TLocaleSettings.
  TLocaleSettings s;
  s.CurrencyString = "$";
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  EnglishNames(s);
  return s;
}

// An ICU date pattern as a date picture: months M, days d, weekdays ddd/dddd,
// every year field yyyy; quoted text and other characters stay.
std::string DatePicture(const std::string& pattern) {
  // Works run by run: "dd.MM.yy" becomes "dd.MM.yyyy", and "EEEE, d. MMMM y" becomes "dddd, d.
  // MMMM yyyy".
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      // Quoted text is copied with its quotes, so the d in "d 'de' MMMM" is not taken for a day
      // field. Without a closing quote the rest of the pattern is copied.
      const size_t end = pattern.find('\'', i + 1);
      const size_t stop = end == std::string::npos ? pattern.size() : end + 1;
      out.append(pattern, i, stop - i);
      i = stop;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'y': case 'Y': case 'u': out += "yyyy"; break;
      // The cap matters for ICU's five-letter narrow month, which turns into the full name "MMMM".
      case 'M': case 'L': out += std::string(std::min<size_t>(run, 4), 'M'); break;
      case 'd': out += std::string(std::min<size_t>(run, 2), 'd'); break;
      case 'E': case 'c': case 'e': out += run >= 4 ? "dddd" : "ddd"; break;
      // The era has no counterpart in the picture: "d/M/y G" leaves "d/M/yyyy " and the trimming
      // below removes the blank.
      case 'G': break;
      default: out.append(run, c);
    }
    i += run;
  }
  // A dropped era may leave a blank at either end.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

// The first character of a pattern that is no letter, quote or blank.
char FirstSeparator(const std::string& pattern, char fallback) {
  // Expects the ICU pattern, as in "dd.MM.yy", which gives '.'. The fallback is returned when
  // nothing qualifies.
  for (char c : pattern) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && c != '\'' && c != ' ') return c;
  }
  return fallback;
}

// The closers let unique_ptr release ICU's C handles on every path, including early returns and
// exceptions.
struct DateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
struct NumberFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
using DateFormatPtr = std::unique_ptr<UDateFormat, DateFormatCloser>;
using NumberFormatPtr = std::unique_ptr<UNumberFormat, NumberFormatCloser>;

// Time style comes before date style, as in udat_open; UDAT_NONE leaves that half out of the
// pattern.
DateFormatPtr OpenDateFormat(const char* locale, UDateFormatStyle time, UDateFormatStyle date) {
  UErrorCode status = U_ZERO_ERROR;
  // The handle is owned before the status is checked, so one returned along with an error is still
  // closed. ICU's fallback warnings count as success, and a locale without data of its own then
  // supplies inherited values.
  DateFormatPtr f(udat_open(time, date, locale, nullptr, 0, nullptr, 0, &status));
  return U_SUCCESS(status) ? std::move(f) : nullptr;
}

NumberFormatPtr OpenNumberFormat(const char* locale, UNumberFormatStyle style) {
  UErrorCode status = U_ZERO_ERROR;
  NumberFormatPtr f(unum_open(style, nullptr, 0, locale, nullptr, &status));
  return U_SUCCESS(status) ? std::move(f) : nullptr;
}

std::string Pattern(UDateFormat* f) {
  // The false asks for the standard pattern letters instead of localized ones; DatePicture and the
  // hour search recognize only the standard ones.
  return IcuText([&](UChar* b, int32_t n, UErrorCode* st) { return udat_toPattern(f, false, b, n, st); });
}

std::string Symbol(UDateFormat* f, UDateFormatSymbolType type, int32_t index) {
  return IcuText([&](UChar* b, int32_t n, UErrorCode* st) { return udat_getSymbols(f, type, index, b, n, st); });
}

std::string NumberSymbol(UNumberFormat* f, UNumberFormatSymbol symbol) {
  return IcuText([&](UChar* b, int32_t n, UErrorCode* st) { return unum_getSymbol(f, symbol, b, n, st); });
}

// An empty value leaves the target alone, which is how the fallback settings survive where ICU has
// no answer.
void SetIfPresent(std::string& target, std::string value) {
  if (!value.empty()) target = std::move(value);
}
// One byte is one whole character here because the text is already cp1252. A grouping sign of
// U+202F arrives as 0xA0.
void SetIfPresent(char& target, const std::string& value) {
  if (!value.empty()) target = value[0];
}

// The two formatters are opened independently, so failure of one leaves just its own fields at
// their previous values.
void ReadNumberSettings(const char* locale, TLocaleSettings& s) {
  if (auto f = OpenNumberFormat(locale, UNUM_DECIMAL)) {
    SetIfPresent(s.DecimalSeparator, NumberSymbol(f.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL));
    SetIfPresent(s.ThousandSeparator, NumberSymbol(f.get(), UNUM_GROUPING_SEPARATOR_SYMBOL));
  }
  if (auto f = OpenNumberFormat(locale, UNUM_CURRENCY)) {
    SetIfPresent(s.CurrencyString, NumberSymbol(f.get(), UNUM_CURRENCY_SYMBOL));
    // The digit count follows the locale's currency, for example 2 for the euro and 0 for the yen.
    s.CurrencyDecimals = unum_getAttribute(f.get(), UNUM_MAX_FRACTION_DIGITS);
  }
}

// A separate formatter is needed for each of the short date, long date and time patterns; the
// month, day and AM/PM names all come from the first.
void ReadDateSettings(const char* locale, TLocaleSettings& s) {
  if (auto f = OpenDateFormat(locale, UDAT_NONE, UDAT_SHORT)) {
    const std::string pattern = Pattern(f.get());
    if (!pattern.empty()) {
      s.ShortDateFormat = DatePicture(pattern);
      // Taken from the ICU pattern, with the separator set so far kept if the pattern has none.
      s.DateSeparator = FirstSeparator(pattern, s.DateSeparator);
    }
    SetIfPresent(s.TimeAMString, Symbol(f.get(), UDAT_AM_PMS, 0));
    SetIfPresent(s.TimePMString, Symbol(f.get(), UDAT_AM_PMS, 1));
    for (int i = 0; i < 12; ++i) {
      SetIfPresent(s.ShortMonthNames[i], Symbol(f.get(), UDAT_SHORT_MONTHS, i));
      SetIfPresent(s.LongMonthNames[i], Symbol(f.get(), UDAT_MONTHS, i));
    }
    for (int i = 0; i < 7; ++i) {  // ICU counts weekdays from 1 = Sunday
      SetIfPresent(s.ShortDayNames[i], Symbol(f.get(), UDAT_SHORT_WEEKDAYS, i + 1));
      SetIfPresent(s.LongDayNames[i], Symbol(f.get(), UDAT_WEEKDAYS, i + 1));
    }
  }
  if (auto f = OpenDateFormat(locale, UDAT_NONE, UDAT_LONG)) {
    const std::string pattern = Pattern(f.get());
    if (!pattern.empty()) s.LongDateFormat = DatePicture(pattern);
  }
  if (auto f = OpenDateFormat(locale, UDAT_MEDIUM, UDAT_NONE)) {
    const std::string pattern = Pattern(f.get());
    // The time pictures are rebuilt from the hour field alone: "HH:mm:ss" gives "hh:mm:ss", and
    // "h:mm:ss a" gives "h:mm:ss AMPM". Without an hour field the earlier time settings stay.
    const size_t hour = pattern.find_first_of("HhKk");
    if (hour != std::string::npos) {
      const bool leading_zero = hour + 1 < pattern.size() && pattern[hour + 1] == pattern[hour];
      const bool clock24 = pattern[hour] == 'H' || pattern[hour] == 'k';
      const std::string hour_part = leading_zero ? "hh" : "h";
      const std::string suffix = clock24 ? "" : " AMPM";
      s.ShortTimeFormat = hour_part + ":mm" + suffix;
      s.LongTimeFormat = hour_part + ":mm:ss" + suffix;
      // The search starts at the hour so that punctuation ahead of it is not picked. The pictures
      // above are written with a colon in every locale; a pattern such as "HH.mm.ss" changes only
      // TimeSeparator.
      s.TimeSeparator = FirstSeparator(pattern.substr(hour), s.TimeSeparator);
    }
  }
}

// Separators are single bytes in cp1252 and single characters in the
// process settings, whose texts are UTF-8.
char SeparatorToUtf8(char c) { return static_cast<unsigned char>(c) < 0x80 ? c : ' '; }
// A byte from 0x80 up is just a fragment of a UTF-8 character and cannot be converted alone. The
// two directions are not inverse: 0xA0 goes out as a blank and comes back as a blank.
char SeparatorFromUtf8(char c) { return static_cast<unsigned char>(c) < 0x80 ? c : '?'; }

// N is deduced from both arrays, so pairing month names with day names does not compile.
template <size_t N>
void ConvertNames(const std::array<std::string, N>& from, std::array<std::string, N>& to,
                  std::string (*convert)(std::string_view)) {
  for (size_t i = 0; i < N; ++i) to[i] = convert(from[i]);
}

}  // namespace

TEngineLocales::~TEngineLocales() = default;

// Clears the old list first, which destroys its TDataLocale objects; pointers to them must not be
// kept across this call.
void TEngineLocales::PopulateLocales() {
  FLocaleList.clear();
  std::vector<std::unique_ptr<TDataLocale>> list;
  for (const TIcuLocaleEntry& entry : IcuLocaleCatalog()) {
    // Skipping the catalog's own entry keeps the phone book locale from appearing twice.
    if (entry.ID == kGermanPhoneBookLCID) continue;  // added right after German (Germany)
    std::string name = IcuText([&](UChar* b, int32_t n, UErrorCode* st) {
      // Names are requested in English whatever the host's language, because they also serve as
      // the constants the lookups compare.
      return uloc_getDisplayName(entry.IcuName.c_str(), "en", b, n, st);
    });
    if (name.empty()) continue;
    std::string short_name = uloc_getISO3Language(entry.IcuName.c_str());
    // ICU returns lower case, so "deu" becomes "DEU", in line with the fixed "DEP" and "ANSI".
    for (char& c : short_name) c = static_cast<char>(UpperCaseByte(0, static_cast<unsigned char>(c)));
    list.push_back(std::make_unique<TDataLocale>(entry.ID, std::move(name), std::move(short_name)));
    if (entry.ID == kGermanGermany)
      list.push_back(std::make_unique<TDataLocale>(kGermanPhoneBookLCID, "German (German Phone Book)", "DEP"));
  }
  // Stable, so locales whose names compare equal keep the order in which they were added.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return CompareRootCollation(a->Name(), b->Name()) < 0;
  });
  // Added after the sort so that locale 0 stays at the head of the list whatever the other names
  // are.
  FLocaleList.push_back(std::make_unique<TDataLocale>(0, "ANSI Standard", "ANSI"));
  for (auto& locale : list) FLocaleList.push_back(std::move(locale));
}

// Until the next PopulateLocales, name lookups then give 0, ID lookups an empty name and character
// maps those of locale 0.
void TEngineLocales::FreeLocales() { FLocaleList.clear(); }

bool TEngineLocales::IsValidLocale(LCID LocaleID) { return IsValidLocaleID(LocaleID); }

bool TEngineLocales::IsValidLocaleConstant(std::string_view LocaleConstant) const {
  return std::any_of(FLocaleList.begin(), FLocaleList.end(),
                     [&](const auto& l) { return SameTextIgnoreCase(l->Name(), LocaleConstant); });
}

// An unknown name gives 0, which is also the ID of "ANSI Standard"; IsValidLocaleConstant tells
// the two apart.
LCID TEngineLocales::ConvertLocaleConstantToID(std::string_view LocaleConstant) const {
  for (const auto& l : FLocaleList)
    if (SameTextIgnoreCase(l->Name(), LocaleConstant)) return l->ID();
  return 0;
}

std::string TEngineLocales::ConvertIDToLocaleConstant(LCID LocaleID) const {
  for (const auto& l : FLocaleList)
    if (l->ID() == LocaleID) return l->Name();
  return {};
}

const uint8_t* TEngineLocales::GetLocaleCharMap(LCID LocaleID) const {
  for (const auto& l : FLocaleList)
    if (l->ID() == LocaleID) return l->GetCharMap();
  // An ID that is not in the list gets the character map of locale 0.
  return LocaleCharMap(0);
}

void TEngineLocales::GetLocaleNames(plat::TStrings& List) const {
  List.Clear();
  // The object slot carries the locale ID as a number, so it must not be dereferenced or freed as
  // an object.
  for (const auto& l : FLocaleList) List.AddObject(l->Name(), IntToListObject(static_cast<intptr_t>(l->ID())));
}

void TEngineLocales::GetDefaultLocaleSettings(LCID LocaleID, TLocaleSettings& LocaleSettings) {
  if (LocaleID == 0) {
    LocaleSettings = Locale0Settings();
    return;
  }
  // The fallback goes in before ICU is asked, so an ID without an ICU entry still returns a
  // complete record.
  LocaleSettings = FallbackSettings();
  const TIcuLocaleEntry* entry = FindIcuLocale(LocaleID);
  if (entry == nullptr) return;
  ReadNumberSettings(entry->IcuName.c_str(), LocaleSettings);
  ReadDateSettings(entry->IcuName.c_str(), LocaleSettings);
}

// Reads the process settings into an engine record, with texts converted from UTF-8 to cp1252.
void TEngineLocales::GetLocaleSettings(TLocaleSettings& LocaleSettings) {
  const auto f = plat::FormatSettings();
  auto to_engine = [](std::string_view utf8) { return plat::Utf8ToCp1252(utf8); };
  TLocaleSettings& s = LocaleSettings;
  s.CurrencyString = to_engine(f->CurrencyString);
  s.CurrencyFormat = f->CurrencyFormat;
  s.NegCurrFormat = f->NegCurrFormat;
  s.ThousandSeparator = SeparatorFromUtf8(f->ThousandSeparator);
  s.DecimalSeparator = SeparatorFromUtf8(f->DecimalSeparator);
  s.CurrencyDecimals = f->CurrencyDecimals;
  s.DateSeparator = SeparatorFromUtf8(f->DateSeparator);
  s.ShortDateFormat = to_engine(f->ShortDateFormat);
  s.LongDateFormat = to_engine(f->LongDateFormat);
  s.TimeSeparator = SeparatorFromUtf8(f->TimeSeparator);
  s.TimeAMString = to_engine(f->TimeAMString);
  s.TimePMString = to_engine(f->TimePMString);
  s.ShortTimeFormat = to_engine(f->ShortTimeFormat);
  s.LongTimeFormat = to_engine(f->LongTimeFormat);
  // The unary plus turns the captureless lambda into the plain function pointer ConvertNames
  // takes.
  ConvertNames(f->ShortMonthNames, s.ShortMonthNames, +to_engine);
  ConvertNames(f->LongMonthNames, s.LongMonthNames, +to_engine);
  ConvertNames(f->ShortDayNames, s.ShortDayNames, +to_engine);
  ConvertNames(f->LongDayNames, s.LongDayNames, +to_engine);
}

void TEngineLocales::SetLocaleSettings(const TLocaleSettings& NewLocaleSettings) {
  plat::TFormatSettings f = *plat::FormatSettings();  // keeps what the record does not hold
  auto to_utf8 = [](std::string_view cp1252) { return plat::Cp1252ToUtf8(cp1252); };
  const TLocaleSettings& s = NewLocaleSettings;
  f.CurrencyString = to_utf8(s.CurrencyString);
  f.CurrencyFormat = s.CurrencyFormat;
  f.NegCurrFormat = s.NegCurrFormat;
  // A grouping sign of 0xA0 becomes a blank here, since a single char cannot hold its two-byte
  // UTF-8 form.
  f.ThousandSeparator = SeparatorToUtf8(s.ThousandSeparator);
  f.DecimalSeparator = SeparatorToUtf8(s.DecimalSeparator);
  f.CurrencyDecimals = s.CurrencyDecimals;
  f.DateSeparator = SeparatorToUtf8(s.DateSeparator);
  f.ShortDateFormat = to_utf8(s.ShortDateFormat);
  f.LongDateFormat = to_utf8(s.LongDateFormat);
  f.TimeSeparator = SeparatorToUtf8(s.TimeSeparator);
  f.TimeAMString = to_utf8(s.TimeAMString);
  f.TimePMString = to_utf8(s.TimePMString);
  f.ShortTimeFormat = to_utf8(s.ShortTimeFormat);
  f.LongTimeFormat = to_utf8(s.LongTimeFormat);
  ConvertNames(s.ShortMonthNames, f.ShortMonthNames, +to_utf8);
  ConvertNames(s.LongMonthNames, f.LongMonthNames, +to_utf8);
  ConvertNames(s.ShortDayNames, f.ShortDayNames, +to_utf8);
  ConvertNames(s.LongDayNames, f.LongDayNames, +to_utf8);
  // All changes were made on the local copy, so an exception during conversion leaves the process
  // settings as they were.
  plat::SetFormatSettings(f);
}

}  // namespace nimbra
