// Zero-terminated buffer routines behind the string functions of expressions
// (TRIM, LEFT, RIGHT, REPEAT, POSITION, OCCURS, REPLACE).
//
// Sources are zero-terminated cp1252 text. A routine that writes into a
// destination takes its capacity in bytes (terminator included) and never
// writes past it: when the result does not fit it returns false and leaves
// Dest empty (when DestSize > 0). Sizes are computed in 64 bits and an
// overflow is reported, never wrapped. Positions are 1-based, 0 is "absent".
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbra {

// In place: the leading run of Ch removed by moving the rest forward / the
// trailing run cut by a terminator over its first character / both.
void TrimLeadingChar(char* S, char Ch);
void StrTrimTrailing(char* S, char Ch);
void TrimBothChar(char* S, char Ch);

// Dest := the first Count characters of Source (all of it when shorter).
bool StrLeftChars(const char* Source, int64_t Count, char* Dest, size_t DestSize);
// Dest := the last Count characters of Source (all of it when shorter, as
// LEFT does).
bool StrRightChars(const char* Source, int64_t Count, char* Dest, size_t DestSize);

// Length of Source repeated Count times (once for Count <= 1); false on
// overflow of 64 bits.
bool StrRepeatedLength(const char* Source, int64_t Count, uint64_t& Length);
// Dest := Source Count times (once for Count <= 1).
bool StrRepeatInto(const char* Source, int64_t Count, char* Dest, size_t DestSize);

// Position of SubStr in S; 0 when absent or when either is empty.
int64_t StrPosition(const char* SubStr, const char* S);
// Non-overlapping occurrences, searching on after each match; 0 for an empty
// SubStr.
int64_t StrOccurrences(const char* SubStr, const char* S);

// The length S has after replacing every Old by New; false on overflow.
bool StrReplacedLength(const char* Old, const char* New, const char* S, uint64_t& Length);
// Dest := S with every non-overlapping Old replaced by New, left to right;
// S is copied unchanged when Old is empty or equals New.
bool StrReplaceAll(const char* Old, const char* New, const char* S, char* Dest, size_t DestSize);

}  // namespace nimbra
