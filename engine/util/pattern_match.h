// Pattern matching: the engine's LIKE and the general wildcard matcher.
//
// LikeMatch is SQL LIKE on zero-terminated cp1252 strings: "%" matches any
// run of characters, "_" exactly one, and EscapeChar (0 for none) makes the
// next pattern character literal. Characters compare with CompareLocaleChars
// under LocaleID (so under an ICU locale accents do not count, case does).
// A rest of the pattern made only of unescaped "%" matches whatever is left,
// the empty rest included. It runs in place, allocates nothing, and keeps one
// backtracking point, so it costs at most the product of the two lengths.
// A pattern ending in a lone EscapeChar matches nothing.
//
// WildcardMatch serves short texts (user names, addresses, file masks): Any is
// "%" with SQLWildcards (then "_" is one character), "*" otherwise; a
// one-character EscapeChar makes the next pattern character literal. Without
// CaseSensitive characters compare by the locale-0 case table. A pattern that
// is exactly Any matches everything; otherwise an empty Value matches only an
// empty pattern ("**" does not match ""). Dynamic programming: time the
// product of the lengths (never exponential), memory the pattern's length.
#pragma once

#include <string_view>

#include "engine/util/locale_compare.h"

namespace nimbra {

bool LikeMatch(LCID LocaleID, const char* Value, const char* Pattern, char EscapeChar);

bool WildcardMatch(std::string_view Value, std::string_view Pattern, bool SQLWildcards,
                   std::string_view EscapeChar, bool CaseSensitive);

}  // namespace nimbra
