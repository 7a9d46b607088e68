/*
 * Decides which grid rows pass a typed filter, describes the active filters in words, computes
 * column summaries, and formats numbers and dates by pattern. A GridFilterEntry parses its text
 * once in the constructor, so that Matches only has to compare for each row, and CriteriaText
 * joins the descriptions of the active entries. Text is compared by code point rather than by
 * byte, so a wildcard or a match position never splits a character.
 */
#include "platform/ui/grid_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/rtl/number_text.h"
#include "platform/rtl/text_compare.h"
#include "platform/rtl/utf8.h"
#include "platform/ui/grid_texts.h"

namespace plat {
namespace {

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) {
    auto cp = NextUtf8CodePoint(text, pos);
    // A byte that does not decode becomes a code point from the low surrogate range, for example
    // 0xFF becomes U+DCFF. Malformed text thus stays comparable, and different bad bytes stay
    // different.
    out.push_back(cp ? *cp : 0xDC00 + static_cast<unsigned char>(text[pos - 1]));
  }
  return out;
}

// Identical code points return early; the two temporary strings are built only for characters that
// differ.
bool SameChar(char32_t a, char32_t b) {
  if (a == b) return true;
  std::string x, y;
  AppendUtf8(x, a);
  AppendUtf8(y, b);
  return CompareTextUtf8(x, y) == 0;
}

// Matches left to right and, on a mismatch, retries from the last "%" one
// character further on: at most text × pattern steps, where trying every
// split at every "%" took exponential time ("%a%a%a%a%b" froze the grid).
bool LikeFrom(const std::u32string& t, const std::u32string& p) {
  constexpr size_t kNoStar = static_cast<size_t>(-1);
  size_t ti = 0, pi = 0, star_pi = kNoStar, star_ti = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'%') {
      // Remembers where the pattern goes on after "%" and lets the "%" cover nothing at first. For
      // "aab" against "%ab" the first try fails at the second "a"; the retry starts at text
      // position 1 and matches "ab".
      star_pi = ++pi;
      star_ti = ti;
    } else if (pi < p.size() && (p[pi] == U'_' || SameChar(t[ti], p[pi]))) {
      ++ti;
      ++pi;
    } else if (star_pi != kNoStar) {
      pi = star_pi;
      ti = ++star_ti;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'%') ++pi;
  // With the text used up, only "%" may remain in the pattern: "ab%" matches "ab", "ab_" does not.
  return pi == p.size();
}

// Strips spaces only; tabs and other white space stay part of the entry.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

bool LikeMatch(std::string_view text, std::string_view pattern) {
  return LikeFrom(CodePoints(text), CodePoints(pattern));
}

bool ContainsText(std::string_view text, std::string_view part) {
  const std::u32string t = CodePoints(text), p = CodePoints(part);
  if (p.empty()) return true;
  // The sum on the left avoids subtracting the sizes, which would wrap around when the part is
  // longer than the text.
  for (size_t i = 0; i + p.size() <= t.size(); ++i) {
    size_t k = 0;
    while (k < p.size() && SameChar(t[i + k], p[k])) ++k;
    if (k == p.size()) return true;
  }
  return false;
}

GridFilterEntry::GridFilterEntry(GridValueKind kind, std::string entry, const Locale& locale)
    : kind_(kind), entry_(Trimmed(entry)) {
  // A blank entry, or the "(All)" choice, returns before active_ is set and without an error, so
  // it does not restrict the rows.
  if (entry_.empty() || (kind == GridValueKind::Choice && entry_ == GridText("(All)"))) return;
  switch (kind) {
    case GridValueKind::Text:
      // A wildcard changes the meaning from containing to matching the whole text: "ab" finds
      // "xaby", while "ab%" needs the text to begin with "ab".
      like_ = entry_.find_first_of("%_") != std::string::npos;
      active_ = true;
      break;
    case GridValueKind::Number: {
      Extended value = 0;
      if (TryTextToFloat(entry_, locale.DecimalSeparator(), value)) {
        number_ = static_cast<double>(value);
        active_ = true;
      } else {
        // Input that does not parse records an error but does not activate the entry, so a
        // mistyped number does not hide every row.
        error_ = GridText("Invalid value");
      }
      break;
    }
    case GridValueKind::Date:
      if (auto day = locale.TextToDate(entry_)) {
        number_ = *day;
        active_ = true;
      } else {
        error_ = GridText("Invalid Date");
      }
      break;
    case GridValueKind::Choice:
      active_ = true;
      break;
  }
}

bool GridFilterEntry::Matches(const GridValue& value) const {
  if (!active_) return true;
  switch (kind_) {
    case GridValueKind::Text:
      if (value.null) return false;
      return like_ ? LikeMatch(value.text, entry_) : ContainsText(value.text, entry_);
    case GridValueKind::Number:
      return !value.null && value.number == number_;
    case GridValueKind::Date:
      // Drops the time of day, so an entry for day 45000 matches a cell holding 45000.75.
      return !value.null && std::floor(value.number) == number_;
    case GridValueKind::Choice:
      // Null is not tested here, unlike in the other kinds: the cell's text alone decides.
      return value.text == entry_;
  }
  return true;
}

std::string GridFilterEntry::Describe(const std::string& caption) const {
  const char* op = kind_ == GridValueKind::Text ? (like_ ? "like" : "contains") : "equals";
  return caption + " " + GridText(op) + " '" + entry_ + "'";
}

std::string CriteriaText(const std::vector<std::pair<std::string, GridFilterEntry>>& entries) {
  std::string out;
  for (const auto& [caption, entry] : entries) {
    // Skips the entries that Matches lets every row pass, so the text names only conditions in
    // effect.
    if (!entry.Active()) continue;
    if (!out.empty()) out += " " + GridText("AND") + " ";
    out += entry.Describe(caption);
  }
  return out.empty() ? GridText("<Filter is Empty>") : out;
}

std::string SummaryName(SummaryKind kind) {
  switch (kind) {
    case SummaryKind::None: return GridText("None");
    case SummaryKind::Count: return GridText("Count");
    case SummaryKind::Min: return GridText("Min");
    case SummaryKind::Max: return GridText("Max");
    case SummaryKind::Sum: return GridText("Sum");
    case SummaryKind::Average: return GridText("Average");
  }
  return "";
}

std::optional<GridValue> Summarise(SummaryKind kind, GridValueKind value_kind,
                                   const std::vector<const GridValue*>& values,
                                   const Locale& locale) {
  if (kind == SummaryKind::None) return std::nullopt;
  // Count includes null values and answers 0 for an empty list, whereas the other kinds skip nulls
  // and answer nullopt when nothing is left.
  if (kind == SummaryKind::Count) {
    GridValue count{false, IntToText(static_cast<int64_t>(values.size())),
                    static_cast<double>(values.size())};
    return count;
  }
  const GridValue* best = nullptr;
  double sum = 0;
  size_t n = 0;
  for (const GridValue* v : values) {
    if (v->null) continue;
    ++n;
    sum += v->number;
    const bool numeric = value_kind == GridValueKind::Number || value_kind == GridValueKind::Date;
    auto less = [&](const GridValue* a, const GridValue* b) {
      return numeric ? a->number < b->number : CompareTextUtf8(a->text, b->text) < 0;
    };
    // The first value always becomes the candidate, and the strict comparison keeps the earliest
    // of equal values. For Sum and Average the candidate is not used.
    if (!best || (kind == SummaryKind::Min && less(v, best)) ||
        (kind == SummaryKind::Max && less(best, v))) {
      best = v;
    }
  }
  if (n == 0) return std::nullopt;
  // Returns the winning cell itself, so a minimum or maximum keeps the text it has in the grid.
  if (kind == SummaryKind::Min || kind == SummaryKind::Max) return *best;
  // Divides by the number of non-null values: 2, null and 4 average to 3. n cannot be 0 here.
  const double result = kind == SummaryKind::Sum ? sum : sum / static_cast<double>(n);
  return GridValue{false, FloatToText(result, locale.DecimalSeparator()), result};
}

// Splits the format into prefix, number pattern and suffix, and rebuilds the number between the
// two. With "." for thousands and "," for decimals, 1234.5 under "#,##0.00 kg" becomes the digits
// 1234.50 and then "1.234,50 kg".
std::string FormatNumber(double value, const std::string& format, const Locale& locale) {
  if (format.empty()) return FloatToText(value, locale.DecimalSeparator());
  // The literal text around the number pattern stays.
  const size_t start = format.find_first_of("#0,.");
  const size_t end = format.find_last_of("#0,.");
  // A format without any pattern character is returned as it stands, without the number; this also
  // keeps the substr below in range.
  if (start == std::string::npos) return format;
  // Views into the format and the digits: a grid formats a number for every
  // row it reads, and no part needs a string of its own.
  const std::string_view pattern = std::string_view(format).substr(start, end - start + 1);
  const size_t dot = pattern.find('.');
  // "0" after the point is a digit always shown, "#" one shown when not a
  // trailing zero; an integer part without "0" shows no lone zero.
  const std::string_view fraction_pattern = dot == std::string_view::npos ? "" : pattern.substr(dot + 1);
  const int decimals = static_cast<int>(fraction_pattern.size());
  // The pattern's full length sets the rounding, its zeros the minimum shown. "0.0##" rounds to
  // three places and keeps at least one, so 1.5 goes from 1.500 to 1.5 and 2 from 2.000 to 2.0.
  const size_t required_decimals = static_cast<size_t>(std::count(fraction_pattern.begin(), fraction_pattern.end(), '0'));
  const bool integer_optional = pattern.substr(0, dot).find('0') == std::string_view::npos;
  const bool grouping = pattern.find(',') != std::string_view::npos;
  // to_chars: snprintf would write the C locale's decimal separator, which
  // is "," once the program runs under a German locale.
  char buf[512];
  const auto [end_of_digits, error] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
  // The largest doubles need 309 digits before the point, so the buffer can run out only with a
  // pattern of about 200 decimals or more; the number then appears unpatterned.
  if (error != std::errc()) return FloatToText(value, locale.DecimalSeparator());
  const std::string_view digits(buf, static_cast<size_t>(end_of_digits - buf));
  std::string_view integer = digits.substr(0, digits.find('.'));
  std::string_view fraction = dot == std::string_view::npos ? "" : digits.substr(digits.find('.') + 1);
  while (fraction.size() > required_decimals && fraction.back() == '0') fraction.remove_suffix(1);
  // Under "#.##" the value 0.5 shows as the separator and "5", without a leading zero.
  if (integer_optional && integer == "0") integer = {};
  std::string out;
  out.reserve(format.size() + digits.size() + digits.size() / 3 + 2);
  out.append(format, 0, start);
  // No sign when the rounded value shows only zeros.
  if (value < 0 && digits.find_first_not_of("0.") != std::string_view::npos) out += '-';
  for (size_t i = 0; i < integer.size(); ++i) {
    // Separates where the count of digits still to come is a multiple of three: 1234567 gets
    // separators before the 2 and the 5.
    if (grouping && i > 0 && (integer.size() - i) % 3 == 0) out += locale.ThousandSeparator();
    out += integer[i];
  }
  if (!fraction.empty()) {
    out += locale.DecimalSeparator();
    out += fraction;
  }
  out.append(format, end + 1);
  return out;
}

// Replaces the known lowercase tokens from left to right and copies every other character. "mm" is
// always the month and "nn" the minute, so 45000.5 under "yyyy-mm-dd hh:nn" gives "2023-03-15
// 12:00". A value that cannot be decoded gives an empty text.
std::string FormatDateTime(TDateTime value, const std::string& format) {
  DateTimeParts p;
  if (!TryDecodeDateTime(value, p)) return "";
  std::string out;
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  for (size_t i = 0; i < format.size();) {
    auto at = [&](const char* token) { return format.compare(i, std::strlen(token), token) == 0; };
    if (at("yyyy")) { char b[8]; std::snprintf(b, sizeof b, "%04d", p.Date.Year); out += b; i += 4; }
    else if (at("dd")) { out += two(p.Date.Day); i += 2; }
    else if (at("mm")) { out += two(p.Date.Month); i += 2; }
    else if (at("hh")) { out += two(p.Time.Hour); i += 2; }
    else if (at("nn")) { out += two(p.Time.Minute); i += 2; }
    else if (at("ss")) { out += two(p.Time.Second); i += 2; }
    else { out += format[i]; ++i; }
  }
  return out;
}

}  // namespace plat
