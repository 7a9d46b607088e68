#include "engine/sql/plan_text.h"

namespace nimbra {

namespace {

bool IsBreakChar(char C) { return C == ' ' || C == ',' || C == '-'; }

// Where a line longer than the width is cut: after the last break character
// that leaves at most the width (a blank itself is dropped), else after the
// first one; never where the first part would be blanks only. npos: none.
size_t CutPosition(std::string_view Line) {
  const size_t FirstText = Line.find_first_not_of(' ');
  size_t Cut = std::string_view::npos;
  for (size_t i = 0; i < Line.size(); ++i) {
    const bool Blank = Line[i] == ' ';
    if (!IsBreakChar(Line[i]) || (Blank && FirstText >= i)) continue;
    const size_t HeadLength = Blank ? i : i + 1;
    if (HeadLength <= kPlanLineWidth) Cut = i + 1;
    else if (Cut == std::string_view::npos) return i + 1;
    else break;
  }
  return Cut;
}

void WrapLine(std::string_view Line, std::string& Out) {
  while (Line.size() > kPlanLineWidth) {
    const size_t Cut = CutPosition(Line);
    if (Cut == std::string_view::npos || Cut >= Line.size()) break;
    std::string_view Head = Line.substr(0, Cut);
    while (!Head.empty() && Head.back() == ' ') Head.remove_suffix(1);
    Out.append(Head).append("\r\n");
    Line.remove_prefix(Cut);
    while (!Line.empty() && Line.front() == ' ') Line.remove_prefix(1);
  }
  Out.append(Line);
}

}  // namespace

std::string WrapPlanText(std::string_view Text) {
  std::string Out;
  for (size_t Start = 0;;) {
    const size_t End = Text.find('\n', Start);
    std::string_view Line = Text.substr(Start, End == std::string_view::npos ? std::string_view::npos : End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    WrapLine(Line, Out);
    if (End == std::string_view::npos) break;
    Out.append("\r\n");
    Start = End + 1;
  }
  return Out;
}

}  // namespace nimbra
