// TNIMBRAStringList: the word list of the text-index operations. It keeps the
// engine's cp1252 words inside, so its locale order, its partial searches and
// its duplicate rule stay the engine's (TLocaleStringList); the component
// layer reads and writes its entries as UTF-8 through the Word accessors.
#pragma once

#include <string>
#include <string_view>

#include "engine/components/engine_text.h"
#include "engine/util/locale_string_list.h"

namespace nimbra {

class TNIMBRAStringList : public TLocaleStringList {
 public:
  std::string Word(int Index) const { return FromEngineText(Strings(Index)); }
  int AddWord(std::string_view Utf8) { return Add(ToEngineText(Utf8)); }
  // Find under the list's locale, the word given as UTF-8.
  bool FindWord(std::string_view Utf8, int& Index) const { return Find(ToEngineText(Utf8), Index); }
  bool FindWordUsingPartials(std::string_view Utf8, int& Index) const {
    return FindUsingPartials(ToEngineText(Utf8), Index);
  }
};

}  // namespace nimbra
