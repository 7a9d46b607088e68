/*
 * Folds single bytes to upper case by range and by exception, and builds text conversion and
 * ordering on that one function.
 */
#include "engine/util/cp1252_case.h"

namespace nimbra {

unsigned char Cp1252UpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // These letters lie 0x20 above their capitals: 0xE9 becomes 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

std::string Cp1252UpperText(std::string_view text) {
  std::string result(text);
  for (char& ch : result) ch = static_cast<char>(Cp1252UpperByte(static_cast<unsigned char>(ch)));
  return result;
}

int CompareTextCp1252(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ca = Cp1252UpperByte(static_cast<unsigned char>(a[i]));
    const int cb = Cp1252UpperByte(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  // With equal folded prefixes the shorter text sorts first, so "ab" comes before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace nimbra
