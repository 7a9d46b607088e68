/*
 * Reduces typed or pasted text to the canonical decimal text of an article number.
 * ParseItemIdFromHash turns the hexadecimal number of a link into decimal first, then passes it,
 * like plain input, through CanonicalItemId, so both forms obey the same range.
 */
#include "app/core/item_numbers.h"

#include <cstdint>
#include <limits>

#include "app/core/search_text_parts.h"
#include "app/core/vlm_globals.h"

namespace hammerlook {
namespace {

constexpr std::string_view kHashMarker = "HASH=ITEM";

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<std::string> CanonicalItemId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;  // only zeros: 0
  const std::string_view digits = text.substr(first);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never exceeds kMax. For 9223372036854775808 the last
    // step compares 922337203685477580 with (kMax - 8) / 10 = 922337203685477579 and refuses; a
    // final 7 would pass.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return std::string(digits);
}

std::string ParseItemIdFromHash(std::string_view text) {
  std::string number = Upper(TrimmedText(text));
  const size_t marker = number.find(kHashMarker);
  if (marker != std::string::npos) {
    number.erase(0, marker + kHashMarker.size());
    const size_t colon = number.find(':');
    if (colon != std::string::npos) number.erase(colon);
    // A negative result is written with a "-", which CanonicalItemId refuses as a character that
    // is no digit.
    number = std::to_string(HexToInt64(number));
  }
  return CanonicalItemId(number).value_or("");
}

}  // namespace hammerlook
