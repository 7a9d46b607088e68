// Strict UTF-8 decoding and encoding of single code points.
//
// The decoder accepts only well-formed sequences (no overlong forms, no
// surrogates, nothing above U+10FFFF). A byte that does not begin a complete
// well-formed sequence is reported as invalid and only that one byte is
// consumed, so callers can treat each bad byte on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Decodes the code point starting at `pos` and advances `pos` past it. On an
// invalid byte returns nullopt and advances `pos` by one. `pos` must be less
// than text.size().
std::optional<char32_t> NextUtf8CodePoint(std::string_view text, std::size_t& pos);

// The number of code points of text, each invalid byte counting as one.
std::size_t Utf8Length(std::string_view text);

// Appends the UTF-8 form of `cp`; a surrogate or a value above U+10FFFF
// appends U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace plat
