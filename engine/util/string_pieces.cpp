/*
 * Cuts, pads and searches byte strings with 1-based positions, where 0 means not found. The int
 * counts are tested for sign before they are cast to size_t, since a negative one would turn into
 * a huge length. SplitToStrings works by calling NextStrPiece until the remaining text is empty,
 * so it depends on each call making that text shorter.
 */
#include "engine/util/string_pieces.h"

#include <algorithm>

namespace nimbra {

int StrPos(std::string_view SubStr, std::string_view S) {
  // find reports an empty SubStr at offset 0, which would come out as position 1.
  if (SubStr.empty()) return 0;
  const size_t at = S.find(SubStr);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int LastPos(std::string_view SubStr, std::string_view S) {
  if (SubStr.empty()) return static_cast<int>(S.size());
  const size_t at = S.rfind(SubStr);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string LeftStr(std::string_view Text, int Count) {
  if (Count <= 0) return {};
  return std::string(Text.substr(0, static_cast<size_t>(Count)));
}

std::string RightStr(std::string_view Text, int Count) {
  if (Count <= 0) return {};
  const size_t n = std::min(Text.size(), static_cast<size_t>(Count));
  return std::string(Text.substr(Text.size() - n));
}

std::string MidStr(std::string_view Text, int Start, int Count) {
  // Count is not reduced when Start is raised: start 0, count 2 of "abc" gives "ab".
  if (Start < 1) Start = 1;
  // substr throws when its offset lies beyond the end, so such a Start has to return here.
  if (Count <= 0 || static_cast<size_t>(Start) > Text.size()) return {};
  return std::string(Text.substr(static_cast<size_t>(Start) - 1, static_cast<size_t>(Count)));
}

std::string PadLeft(std::string_view Text, int Length, char PadChar) {
  std::string s(Text);
  if (Length > 0 && s.size() < static_cast<size_t>(Length))
    s.insert(0, static_cast<size_t>(Length) - s.size(), PadChar);
  return s;
}

std::string PadRight(std::string_view Text, int Length, char PadChar) {
  std::string s(Text);
  if (Length > 0 && s.size() < static_cast<size_t>(Length))
    s.append(static_cast<size_t>(Length) - s.size(), PadChar);
  return s;
}

std::string RepeatString(std::string_view Text, int Count) {
  std::string s;
  // Empty Text returns at once instead of looping Count times to add nothing.
  if (Count <= 0 || Text.empty()) return s;
  s.reserve(Text.size() * static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) s += Text;
  return s;
}

void NextStrPiece(std::string& Text, std::string_view Separator, std::string& Piece) {
  // An empty Separator counts as not found. find would place it at offset 0, nothing would be
  // erased, and SplitToStrings would never end.
  const size_t at = Separator.empty() ? std::string::npos : Text.find(Separator);
  if (at == std::string::npos) {
    Piece = std::move(Text);
    // A moved-from string has unspecified contents, so the clear is what guarantees an empty rest.
    Text.clear();
    return;
  }
  Piece = Text.substr(0, at);
  Text.erase(0, at + Separator.size());
}

void SplitToStrings(std::string_view Text, std::string_view Separator, plat::TStrings& List) {
  List.Clear();
  std::string rest(Text), piece;
  // After "a,b," yields b the rest is empty, so the loop stops without adding a last empty piece.
  while (!rest.empty()) {
    NextStrPiece(rest, Separator, piece);
    List.Add(piece);
  }
}

}  // namespace nimbra
