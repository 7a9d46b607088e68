/*
 * Accepts a text only if std::from_chars reads it to its last character, so "12x" and "+5" give
 * nullopt.
 */
#include "app/core/category_id.h"

#include <charconv>

namespace hammerlook {

std::optional<int32_t> ReadCategoryId(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace hammerlook
