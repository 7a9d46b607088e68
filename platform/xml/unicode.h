// The UTF-16 edges of the XML layer and the character rules of XML 1.0.
// UTF-8 is decoded with the run-time library's strict decoder (utf8.h).
// UTF-16 text is std::u16string (host order); its byte form is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

namespace plat::xml {

bool IsValidUtf8(std::string_view text);

// True for the characters XML 1.0 documents may hold.
constexpr bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Both raise EXmlError on invalid input (bad UTF-8, unpaired surrogates).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 text <-> its little-endian bytes. An odd trailing byte is dropped.
std::string Utf16ToLeBytes(std::u16string_view text);
std::u16string LeBytesToUtf16(std::string_view bytes);

}  // namespace plat::xml
