/*
 * Turns a character set into ascending text and back, going through unsigned char so that codes
 * above 127 index correctly.
 */
#include "engine/util/char_sets.h"

namespace nimbra {

std::string CharSetToStr(const TCharSet& Chars) {
  std::string s;
  for (int c = 1; c < 256; ++c)
    if (Chars.Contains(static_cast<unsigned char>(c))) s += static_cast<char>(c);
  return s;
}

TCharSet StrToCharSet(std::string_view Text) {
  TCharSet set;
  for (char c : Text) set.Include(static_cast<unsigned char>(c));
  return set;
}

}  // namespace nimbra
