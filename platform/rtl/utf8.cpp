/*
 * Decodes and encodes UTF-8 one code point at a time. The decoder moves the caller's position by
 * at least one byte on every call, valid or not, which is what lets a loop such as the one in
 * Utf8Length end on any input.
 */
#include "platform/rtl/utf8.h"

#include <cstdint>

namespace plat {

namespace {

bool IsContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<char32_t> NextUtf8CodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // Sequence length and the allowed range of the second byte, which rules out
  // overlong forms, surrogates and values above U+10FFFF.
  std::size_t length = 0;
  std::uint8_t second_lo = 0x80, second_hi = 0xBF;
  char32_t cp = 0;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the invalid
  // case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  // The subtraction cannot wrap, since the position is below the size.
  if (text.size() - pos < length) {
    ++pos;
    return std::nullopt;
  }
  const std::uint8_t second = byte(pos + 1);
  if (second < second_lo || second > second_hi) {
    ++pos;
    return std::nullopt;
  }
  cp = (cp << 6) | (second & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    const std::uint8_t b = byte(pos + i);
    if (!IsContinuation(b)) {
      // Only the lead byte is given up; the bytes after it are decoded afresh by the next call.
      ++pos;
      return std::nullopt;
    }
    // Each byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += length;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the branches below see only encodable values.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t pos = 0, n = 0;
  while (pos < text.size()) {
    NextUtf8CodePoint(text, pos);
    ++n;
  }
  return n;
}

}  // namespace plat
