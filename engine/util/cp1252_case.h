// Case-insensitive comparison of single-byte (Windows-1252) text.
//
// File names, masks and extensions compare without regard to case by this
// one fixed table: ASCII letters, the accented Latin letters 0xC0-0xFE (but
// not 0xD7/0xF7, the multiplication and division signs) and the four letter
// pairs of 0x80-0x9F (Š/š, Œ/œ, Ž/ž, Ÿ/ÿ). No process locale is consulted.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// The upper-case form of one cp1252 byte; bytes without one are returned as is.
unsigned char Cp1252UpperByte(unsigned char c);

// The whole text in upper case, byte by byte.
std::string Cp1252UpperText(std::string_view text);

// <0, 0, >0 like strcmp, comparing the upper-case forms byte by byte.
int CompareTextCp1252(std::string_view a, std::string_view b);

inline bool SameTextCp1252(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareTextCp1252(a, b) == 0;
}

}  // namespace nimbra
