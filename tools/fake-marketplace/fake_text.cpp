/*
 * Stateless conversions between the texts of requests, replies and recordings and plain values.
 * Elements scans XML by plain text search and returns views into its input, which must outlive
 * them; First copies and unescapes the first hit. The two date functions work on whole seconds and
 * meet in a pair of day-number conversions, one the inverse of the other. Input that does not fit
 * yields a default, an empty result or nullopt instead of an exception.
 */
#include "tools/fake-marketplace/fake_text.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>

#include "platform/rtl/utf8.h"

namespace fake {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count to the year before, so the year starts in March and a leap day is
  // its last day.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For m above 2 the -3 wraps in unsigned arithmetic and still gives the right month: March gives
  // 0, January 10. So 1 January is day 306 of the year that began in March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4
  // and doe 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of the March year are January and February; the next line adds the year that
  // DaysFromCivil took off for them.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Takes exactly count digits, with no sign or blank. On failure out may hold a partial value.
bool Digits(std::string_view text, size_t at, size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

// The SplitMix64 step. Each operation can be undone modulo 2^64, so different inputs give
// different results.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The apostrophe stays as it is, so the result fits element text and attributes in double quotes,
// not in single ones.
std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One pass, without reading its own output again, so text that was escaped twice loses one level
// only. Numeric references and unknown entities are copied unchanged.
std::string XmlUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& [name, ch] : kEntities) {
        if (s.substr(i, name.size()) == name) {
          out += ch;
          i += name.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t start = i;
      if (plat::NextUtf8CodePoint(s, i)) {
        out.append(s.substr(start, i - start));
      } else {
        escape(c);
      }
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      escape(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::string_view> Elements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  size_t pos = 0;
  while ((pos = xml.find(open, pos)) != std::string_view::npos) {
    const size_t after = pos + open.size();
    // The tag name must end here, otherwise a search for Item would also find ItemID.
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/')) {
      pos = after;
      continue;
    }
    const size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    if (xml[gt - 1] == '/') {
      out.push_back({});
      pos = gt + 1;
      continue;
    }
    const size_t end = xml.find(close, gt + 1);
    // An element that is never closed ends the scan; those found before it are kept.
    if (end == std::string_view::npos) break;
    out.push_back(xml.substr(gt + 1, end - gt - 1));
    pos = end + close.size();
  }
  return out;
}

// A missing element and an empty one both give "".
std::string First(std::string_view xml, std::string_view tag) {
  auto all = Elements(xml, tag);
  return all.empty() ? std::string() : XmlUnescape(all.front());
}

int ToInt(std::string_view s, int def) {
  int v = def;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text, so "12x" gives def although v is already 12.
  // Empty, overflowing or plus-signed text gives def too.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : def;
}

int64_t ToInt64(std::string_view s, int64_t def) {
  int64_t v = def;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : def;
}

std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  // 31 is the largest window, 15 bits, plus 16, by which zlib writes a gzip header and trailer.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Sized for the worst case, because a single deflate call must finish the whole stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string W3CTime(int64_t seconds) {
  // Rounds down for times before 1970 too, so rest stays within 0 to 86399: -1 gives day -1 and
  // rest 86399, which is 1969-12-31T23:59:59.
  const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const int64_t rest = seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<long long>(y), m, d,
           static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

std::optional<int64_t> ParseW3CTime(std::string_view text) {
  int y, mo, d, h, mi, s;
  // The length test comes before the first direct index, and with at least 20 characters text[19]
  // below exists as well.
  if (!Digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
      text[7] != '-' || !Digits(text, 8, 2, d) || text[10] != 'T' || !Digits(text, 11, 2, h) ||
      text[13] != ':' || !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  size_t at = 19;
  if (text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // The Z must be the last character. The position is tested first, so text[at] is not read past
  // the end after a fraction that runs to the end.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace fake
