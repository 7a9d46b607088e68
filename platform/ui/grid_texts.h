// The grid's user-interface texts in German. The grid code asks for each text
// by its English wording and holds no German literal of its own. The table
// is installed once at start, before any window opens; until then (and for a
// wording the table lacks) GridText returns the English wording.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace plat {

struct GridTextPair {
  const char* english;
  const char* german;
};

std::span<const GridTextPair> GridTextPairs();
void InstallGridTexts();
std::string GridText(std::string_view english);

}  // namespace plat
