// Pieces of single-byte strings. Positions are 1-based; "not found" is 0.
// Every routine returns a new string and none raises.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/string_list.h"

namespace nimbra {

// Position of the first occurrence of SubStr in S; 0 when absent or empty.
int StrPos(std::string_view SubStr, std::string_view S);
// Position of the last occurrence; an empty SubStr gives Length(S).
int LastPos(std::string_view SubStr, std::string_view S);

// The first / last Count characters (the whole text when Count exceeds its
// length, empty for Count <= 0); Count characters from the 1-based Start.
std::string LeftStr(std::string_view Text, int Count);
std::string RightStr(std::string_view Text, int Count);
std::string MidStr(std::string_view Text, int Start, int Count);

// Text with PadChar added in front / behind up to Length characters; a longer
// Text is returned unchanged.
std::string PadLeft(std::string_view Text, int Length, char PadChar);
std::string PadRight(std::string_view Text, int Length, char PadChar);

// Text Count times; empty for Count <= 0.
std::string RepeatString(std::string_view Text, int Count);

// Piece := the text before the first Separator, Text := the text after it;
// without a Separator (or with an empty one) Piece := Text, Text := "".
void NextStrPiece(std::string& Text, std::string_view Separator, std::string& Piece);

// Clears List and adds the pieces of Text in order. A trailing separator adds
// no empty piece, a leading one adds an empty first piece.
void SplitToStrings(std::string_view Text, std::string_view Separator, plat::TStrings& List);

}  // namespace nimbra
