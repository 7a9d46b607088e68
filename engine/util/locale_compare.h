// Comparison and case mapping of engine text under a table's locale.
//
// Engine text is cp1252 bytes. A locale is a Windows locale identifier
// (LCID); locale 0 is plain byte order with a fixed cp1252 case table and
// never touches ICU. Every other LCID must be one the ICU catalog knows
// (IsValidLocaleID); its strings are decoded through the cp1252 table and
// collated by ICU's collator for that LCID (0x10407 is German phone-book
// order):
//   - case significant, accents not: primary strength plus the case level;
//   - case ignored: primary strength only;
//   - punctuation always counts (alternate non-ignorable).
// The order of every text index on disk depends on these routines, so the
// results must stay the same for as long as an index built with them lives.
//
// Comparison results are -1, 0 or 1; a string compare under an LCID that is
// not valid returns -2. Character compares under such an LCID fall back to
// byte order and case mapping leaves the text alone.
//
// All routines are thread-safe. Per-locale data (collators, the 256-byte rank
// table, the character map and the case tables) is built once on first use
// and shared read-only afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbra {

using LCID = uint32_t;

inline constexpr LCID MakeLocaleID(uint16_t LanguageID, uint16_t SortID) {
  return (static_cast<LCID>(SortID) << 16) | LanguageID;
}
inline constexpr uint16_t MakeLanguageID(uint8_t Primary, uint8_t Sub) {
  return static_cast<uint16_t>((Sub << 10) | Primary);
}
inline constexpr uint16_t PrimaryLanguageID(uint16_t LanguageID) { return LanguageID & 1023; }
inline constexpr uint16_t SubLanguageID(uint16_t LanguageID) { return (LanguageID >> 10) & 63; }

// True for 0 and for every LCID of the ICU catalog (locale_catalog.h).
bool IsValidLocaleID(LCID LocaleID);

// Up to Count bytes as unsigned values; a nil Left gives 1 (also for Count 0).
// Descending swaps the sign of a non-zero result.
int CompareBytes(const void* Left, const void* Right, uint16_t Count, bool Descending);

// One character each, case significant. Locale 0: byte order.
int CompareLocaleChars(LCID LocaleID, char C1, char C2);
// The same; the entry point of the cursor layer.
int LocaleCharCompare(LCID LocaleID, char C1, char C2);

// Zero-terminated strings. MaxLength 0 compares them whole; otherwise at most
// MaxLength characters of each. Locale 0 compares the bytes including the
// terminator (so "ab" < "abc"); IgnoreCase folds each byte with the locale-0
// upper-case table first.
int CompareLocaleStrings(LCID LocaleID, const char* Left, const char* Right, uint16_t MaxLength,
                         bool IgnoreCase);

// The same for texts that are not zero-terminated: each text ends at its
// size or at its first zero byte, whichever comes first.
int CompareLocaleText(LCID LocaleID, std::string_view Left, std::string_view Right,
                      uint16_t MaxLength, bool IgnoreCase);

// UTF-16 texts (wide-string keys), case significant; each text ends at its
// size or at its first zero code unit. Locale 0 compares the code units;
// every other locale collates them with the same collator as engine text.
int CompareLocaleWideText(LCID LocaleID, std::u16string_view Left, std::u16string_view Right);

// Names, extensions and aliases: the locale-0 upper-case fold, then byte order.
int CompareTextIgnoreCase(std::string_view A, std::string_view B);
inline bool SameTextIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && CompareTextIgnoreCase(A, B) == 0;
}

// Map the zero-terminated S in place, byte for byte. Under an ICU locale a
// byte whose mapping is not one cp1252 byte stays as it is.
void UpperCaseLocale(LCID LocaleID, char* S);
void LowerCaseLocale(LCID LocaleID, char* S);

// The one-byte case mappings of a locale (the locale-0 tables for 0 and for
// LCIDs that are not valid).
unsigned char UpperCaseByte(LCID LocaleID, unsigned char C);
unsigned char LowerCaseByte(LCID LocaleID, unsigned char C);

// The 256-byte character order of a locale: positions 0..31 hold bytes 0..31,
// positions 32..255 the bytes 32..255 in the locale's character order, ties
// by byte value. The identity for 0 and for LCIDs that are not valid. The
// table lives as long as the process.
const uint8_t* LocaleCharMap(LCID LocaleID);

}  // namespace nimbra
