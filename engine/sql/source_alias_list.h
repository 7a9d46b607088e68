// TSourceAliasStringList: the correlation names of a query's source tables,
// kept sorted, searched and sorted with case ignored (CompareTextIgnoreCase,
// the engine's compare of names), so "Items" and "ITEMS" are one name.
#pragma once

#include <string_view>

#include "platform/rtl/string_list.h"

namespace nimbra {

class TSourceAliasStringList : public plat::TStringList {
 public:
  // Sorted; adding a name already present raises EListError.
  TSourceAliasStringList();

  int CompareStrings(std::string_view a, std::string_view b) const override;
};

}  // namespace nimbra
