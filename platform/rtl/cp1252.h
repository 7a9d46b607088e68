// Windows-1252 <-> UTF-8.
//
// One table covers all 256 bytes: 0x00-0x7F and 0xA0-0xFF are the code points
// of the same value, 0x80-0x9F the cp1252 punctuation ("€" is 0x80); the five
// bytes cp1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the
// C1 controls of the same value, so every byte string survives a round trip.
// A character cp1252 cannot hold, and each byte of invalid UTF-8, becomes "?".
// Nothing here throws (beyond std::bad_alloc).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The code point a cp1252 byte stands for.
char32_t Cp1252ToCodePoint(unsigned char byte);

// The cp1252 byte of a code point, or nullopt when cp1252 has none.
std::optional<unsigned char> CodePointToCp1252(char32_t cp);

std::string Cp1252ToUtf8(std::string_view cp1252);
// The same into `out`, whose storage is reused where it suffices; `cp1252`
// must not view `out`.
void Cp1252ToUtf8(std::string_view cp1252, std::string& out);
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace plat
