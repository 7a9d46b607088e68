/*
 * Compares UTF-8 text with and without regard to case. CompareTextUtf8 takes one folded code point
 * from each text in turn and stops at the first difference.
 */
#include "platform/rtl/text_compare.h"

#include <unicode/uchar.h>

#include <optional>

#include "platform/rtl/utf8.h"

namespace plat {

namespace {

// The folded code point at `pos`, advancing past it.
char32_t NextFolded(std::string_view text, std::size_t& pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return (lead >= 'A' && lead <= 'Z') ? lead + ('a' - 'A') : lead;
  }
  const std::optional<char32_t> cp = NextUtf8CodePoint(text, pos);
  // The decoder has already moved past the bad byte, so the comparison loop always advances.
  if (!cp) return 0xDC00 + lead;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(*cp), U_FOLD_CASE_DEFAULT));
}

}  // namespace

int CompareTextUtf8(std::string_view a, std::string_view b) {
  std::size_t pa = 0, pb = 0;
  while (pa < a.size() && pb < b.size()) {
    const char32_t ca = NextFolded(a, pa);
    const char32_t cb = NextFolded(b, pb);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // All shared code points were equal, so the longer text sorts after its own prefix.
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  return 0;
}

int CompareStrUtf8(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace plat
