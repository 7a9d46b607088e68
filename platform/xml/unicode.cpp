/*
 * Converts between UTF-8, UTF-16 units and little-endian bytes, without shared state. The text
 * conversions go by whole code points and throw at the first invalid sequence, so no partial
 * result gets out; the byte conversions only split and join units and do not check surrogates.
 */
#include "platform/xml/unicode.h"

#include "platform/rtl/utf8.h"
#include "platform/xml/xml_error.h"

namespace plat::xml {

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!NextUtf8CodePoint(text, pos)) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any valid input: one to three UTF-8 bytes give one unit, four give two.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> decoded = NextUtf8CodePoint(text, pos);
    if (!decoded) throw EXmlError("Invalid UTF-8 text at byte " + std::to_string(pos - 1));
    const char32_t cp = *decoded;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate at the end of the text, or without a low one after it, falls through to the
    // throw below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      throw EXmlError("Unpaired UTF-16 surrogate at unit " + std::to_string(i));
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Utf16ToLeBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::u16string LeBytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Goes through unsigned char because a signed 0xAC would extend its sign into the high byte.
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

}  // namespace plat::xml
