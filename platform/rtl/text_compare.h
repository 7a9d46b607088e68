// The run-time library's one case-insensitive comparison of UTF-8 text.
//
// Both texts are compared code point by code point after ICU simple case
// folding (one code point to one code point, locale-independent), ordered by
// the folded code point values. So "Äpfel" equals "äPFEL", and the order is a
// total order that never depends on the process locale. A byte of invalid
// UTF-8 compares as a value of its own (0xDC00 + byte, a surrogate value no
// valid text decodes to), so two different texts never become equal by
// holding different bad bytes.
#pragma once

#include <string_view>

namespace plat {

// -1, 0 or 1 as `a` sorts before, equal to or after `b`, case ignored.
int CompareTextUtf8(std::string_view a, std::string_view b);

// Whether `a` and `b` are the same text under CompareTextUtf8. Two names
// whose first characters are ASCII and differ beyond case are told apart
// without the comparison: a search of a list of names is mostly these.
inline bool SameText(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty()) {
    const auto x = static_cast<unsigned char>(a[0]), y = static_cast<unsigned char>(b[0]);
    if (x < 0x80 && y < 0x80 && (x | 0x20) != (y | 0x20)) return false;
  }
  return CompareTextUtf8(a, b) == 0;
}

// -1, 0 or 1 by bytes (which for UTF-8 is code point order), case respected.
int CompareStrUtf8(std::string_view a, std::string_view b);

// The order of CompareTextUtf8, for ordered containers keyed by text whose
// case does not count.
struct TextLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareTextUtf8(a, b) < 0; }
};

}  // namespace plat
