// Plan text: one entry of a statement's plan wrapped to lines of at most 80
// characters.
//
// Contract: the entry's own line breaks (LF or CR LF) stay; a line longer
// than 80 characters is broken after the last blank, comma or hyphen within
// its first 80 characters (the first one after them when there is none, the
// line kept whole when it has none at all); blanks around a break are
// dropped. Line breaks are written as CR LF. An empty text stays empty.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

inline constexpr size_t kPlanLineWidth = 80;

std::string WrapPlanText(std::string_view Text);

}  // namespace nimbra
