// A marketplace category id as the program carries it: the decimal text of
// a 32-bit integer. Anything else (blank, sign only, letters, out of range,
// surrounding blanks) reads as no id, so a row holding it can be kept in the
// table but never shown in a list or tree that carries ids as integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hammerlook {

std::optional<int32_t> ReadCategoryId(std::string_view text);

}  // namespace hammerlook
