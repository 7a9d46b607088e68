// Text helpers of the fake marketplace: XML escaping and a bounded element
// scan of request bodies (no XML parser: the fake reads requests the way a
// strict server would not, on purpose independent of the client's reader),
// JSON escaping for the recording, numbers, words, gzip and the 24-character
// date-time form of the replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// A 64-bit mix: deterministic pseudo-random values from a seed.
uint64_t Mix(uint64_t x);

std::string XmlEscape(std::string_view s);
std::string XmlUnescape(std::string_view s);
// Bytes that are not well-formed UTF-8 are read as Latin-1 and escaped, so
// every recording line stays valid JSON.
std::string JsonEscape(std::string_view s);

// The inner texts of every <tag>...</tag> (or <tag attr...>) within xml,
// without nesting of the same tag; <tag/> gives an empty text.
std::vector<std::string_view> Elements(std::string_view xml, std::string_view tag);
// The first of them, unescaped, or "".
std::string First(std::string_view xml, std::string_view tag);

// The whole text as a decimal number, or def.
int ToInt(std::string_view s, int def);
int64_t ToInt64(std::string_view s, int64_t def);
// Words separated by blanks or tabs.
std::vector<std::string> Split(std::string_view line);

std::string Gzip(std::string_view data);

// Seconds since 1970-01-01 (UTC) as "yyyy-mm-ddThh:nn:ss.000Z", and back
// ("yyyy-mm-ddThh:nn:ss" with an optional fraction, then "Z").
std::string W3CTime(int64_t seconds);
std::optional<int64_t> ParseW3CTime(std::string_view text);

}  // namespace fake
