/*
 * Sets up the sorted, duplicate-refusing name list and makes its ordering and searching go through
 * the case-ignoring compare.
 */
#include "engine/sql/source_alias_list.h"

#include "engine/util/locale_compare.h"

namespace nimbra {

TSourceAliasStringList::TSourceAliasStringList() {
  SetDuplicates(plat::TDuplicates::dupError);
  SetSorted(true);
}

int TSourceAliasStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return CompareTextIgnoreCase(a, b);
}

}  // namespace nimbra
