// Marketplace item numbers as the user types or pastes them: a decimal
// number, or an article link that carries the number in hexadecimal after
// "HASH=ITEM" ("...&hash=item1c2a3b:g:abc").
//
// An item number is a run of decimal digits whose value lies from 1 to
// 2^63-1; it is kept in its canonical text (no sign, no leading zeros), so
// "00123" and "123" name one article and "0", "-5" or a 20-digit number
// never become watched articles that no refresh could fill.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hammerlook {

// The canonical text of an item number; nullopt for anything else (signs,
// blanks, other characters, 0, values past 2^63-1).
std::optional<std::string> CanonicalItemId(std::string_view text);

// The text trimmed and upper-cased; when it holds "HASH=ITEM", the text
// after that marker up to the first ":" read as hexadecimal (HexToInt64,
// whose wrap-around can give 0 or a negative value) and written in decimal.
// The result is the canonical item number, or "" when that is no valid item
// number.
std::string ParseItemIdFromHash(std::string_view text);

}  // namespace hammerlook
