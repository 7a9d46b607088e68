#include "engine/util/pattern_match.h"

#include <vector>

namespace nimbra {
namespace {

// True when the rest of the pattern is one or more "%" that are not escapes.
bool OnlyPercents(const char* p, char escape) {
  if (*p != '%' || escape == '%') return false;
  while (*p == '%') ++p;
  return *p == 0;
}

}  // namespace

bool LikeMatch(LCID LocaleID, const char* Value, const char* Pattern, char EscapeChar) {
  const char* v = Value ? Value : "";
  const char* p = Pattern ? Pattern : "";
  const char* star_p = nullptr;
  const char* star_v = nullptr;
  for (;;) {
    if (OnlyPercents(p, EscapeChar)) return true;
    if (*v == 0 && *p != 0) {
      if (star_p == nullptr) return false;
      // star_v never sits on the terminator: "%" is only taken while the
      // value has characters left.
      p = star_p;
      v = ++star_v;
      star_p = nullptr;
      continue;
    }
    if (*v == 0) return true;  // both at their ends
    bool escaped = false;
    if (EscapeChar != 0 && *p == EscapeChar) {
      ++p;
      escaped = true;
    }
    if (!escaped && *p == '%') {
      star_p = p;
      star_v = v;
      ++p;
      continue;
    }
    if (*p != 0 && ((!escaped && *p == '_') || CompareLocaleChars(LocaleID, *v, *p) == 0)) {
      ++v;
      ++p;
      continue;
    }
    if (star_p == nullptr) return false;
    p = star_p;
    v = ++star_v;
    star_p = nullptr;
  }
}

bool WildcardMatch(std::string_view Value, std::string_view Pattern, bool SQLWildcards,
                   std::string_view EscapeChar, bool CaseSensitive) {
  const char any = SQLWildcards ? '%' : '*';
  const bool has_escape = EscapeChar.size() == 1;
  const char escape = has_escape ? EscapeChar[0] : 0;
  auto same = [&](char a, char b) {
    return CaseSensitive ? a == b
                         : UpperCaseByte(0, static_cast<unsigned char>(a)) ==
                               UpperCaseByte(0, static_cast<unsigned char>(b));
  };
  const size_t n = Value.size(), m = Pattern.size();
  // row[j]: Value from i matches Pattern from j, for the current i; next is
  // the row of i + 1. Filled from the ends, two rows of memory.
  std::vector<char> row(m + 2, 0), next(m + 2, 0);
  for (size_t i = n + 1; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      bool r;
      if (j + 1 == m && Pattern[j] == any) {
        r = true;
      } else if (i == n) {
        r = j == m;
      } else if (j == m) {
        r = false;
      } else if (has_escape && Pattern[j] == escape && m - j >= 2) {
        r = same(Pattern[j + 1], Value[i]) && next[j + 2];
      } else if (Pattern[j] == any) {
        r = row[j + 1] || next[j];
      } else if (SQLWildcards && Pattern[j] == '_') {
        r = next[j + 1];
      } else {
        r = same(Pattern[j], Value[i]) && next[j + 1];
      }
      row[j] = r;
    }
    std::swap(row, next);
  }
  return next[0];
}

}  // namespace nimbra
