#include "platform/rtl/cp1252.h"

#include <array>
#include <cstdint>
#include <cstring>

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

namespace {

// The UTF-8 form of each byte 0x80-0xFF (two or three bytes), made once
// from the code points so that a conversion looks each byte up instead of
// encoding it.
struct TUtf8Form {
  unsigned char Length;
  char Bytes[3];
};

constexpr TUtf8Form Utf8FormOf(char32_t cp) {
  if (cp < 0x800) return {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
  return {3,
          {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))}};
}

constexpr std::array<TUtf8Form, 128> MakeHighForms() {
  std::array<TUtf8Form, 128> forms{};
  for (std::size_t i = 0; i < forms.size(); ++i)
    forms[i] = Utf8FormOf(i < kHighControls.size() ? kHighControls[i] : static_cast<char32_t>(0x80 + i));
  return forms;
}

constexpr std::array<TUtf8Form, 128> kHighForms = MakeHighForms();

// Writes the UTF-8 of cp1252 to `to`, which has room for three bytes per
// input byte (each form is stored whole, its length counted); returns the
// bytes written. Eight ASCII bytes at a time are copied as they stand.
std::size_t ConvertToUtf8(std::string_view cp1252, char* to) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* from = cp1252.data();
  const char* const end = from + cp1252.size();
  char* const start = to;
  while (from < end) {
    std::uint64_t word;
    if (end - from >= 8 && (std::memcpy(&word, from, 8), (word & kHighBits) == 0)) {
      std::memcpy(to, from, 8);
      from += 8;
      to += 8;
      continue;
    }
    const auto byte = static_cast<unsigned char>(*from++);
    if (byte < 0x80) {
      *to++ = static_cast<char>(byte);
      continue;
    }
    const TUtf8Form& form = kHighForms[byte - 0x80];
    std::memcpy(to, form.Bytes, 3);
    to += form.Length;
  }
  return static_cast<std::size_t>(to - start);
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  Cp1252ToUtf8(cp1252, out);
  return out;
}

void Cp1252ToUtf8(std::string_view cp1252, std::string& out) {
  // A short text is converted on the stack, so that the result is copied in
  // one step (into the string's own buffer when it fits there).
  constexpr std::size_t kStackInput = 256;
  if (cp1252.size() <= kStackInput) {
    char buffer[3 * kStackInput];
    out.assign(buffer, ConvertToUtf8(cp1252, buffer));
    return;
  }
  out.resize(3 * cp1252.size());
  out.resize(ConvertToUtf8(cp1252, out.data()));
  out.shrink_to_fit();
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
