// Strict UTF-8 decoding and the UTF-16 edges of the XML layer.
//
// Decoding rejects overlong forms, surrogates, code points above U+10FFFF and
// truncated sequences. UTF-16 text is std::u16string (host order); its byte
// form is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::xml {

inline constexpr char32_t kBadCodePoint = 0xFFFFFFFF;

// Decodes the code point starting at text[pos] and advances pos past it.
// Returns kBadCodePoint (pos advanced by one byte) for an invalid sequence.
char32_t DecodeUtf8(std::string_view text, size_t& pos);

void AppendUtf8(std::string& out, char32_t cp);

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
