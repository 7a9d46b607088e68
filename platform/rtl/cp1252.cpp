#include "platform/rtl/cp1252.h"

#include <array>

#include "platform/rtl/utf8.h"

namespace plat {

namespace {

// Code points of the bytes 0x80-0x9F; the rest of the table is the identity.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::optional<unsigned char> CodePointToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

std::string Cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  // ASCII bytes are their own UTF-8: each run of them is copied at once.
  for (std::size_t pos = 0; pos < cp1252.size(); ++pos) {
    const std::size_t run = pos;
    while (pos < cp1252.size() && static_cast<unsigned char>(cp1252[pos]) < 0x80) ++pos;
    out.append(cp1252.data() + run, pos - run);
    if (pos < cp1252.size()) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(cp1252[pos])));
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::optional<char32_t> cp = NextUtf8CodePoint(utf8, pos);
    const std::optional<unsigned char> byte = cp ? CodePointToCp1252(*cp) : std::nullopt;
    out += byte ? static_cast<char>(*byte) : '?';
  }
  return out;
}

}  // namespace plat
