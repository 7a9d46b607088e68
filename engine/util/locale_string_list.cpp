/*
 * Orders a string list by a locale's case-ignoring compare and looks up entries by binary search.
 * CompareStrings supplies the order, while Search serves both partial lookups and asks a callback
 * how many characters of each entry count. A new locale sorts a sorted list again, since halving
 * works only on entries in the compared order.
 */
#include "engine/util/locale_string_list.h"

namespace nimbra {

TLocaleStringList::TLocaleStringList() {
  SetSorted(true);
  SetDuplicates(plat::TDuplicates::dupIgnore);
}

void TLocaleStringList::SetLocaleID(LCID Value) {
  if (Value == FLocaleID) return;
  FLocaleID = Value;
  if (Sorted()) Sort();
}

int TLocaleStringList::CompareStrings(std::string_view a, std::string_view b) const {
  const int c = CompareLocaleText(FLocaleID, a, b, 0, true);
  // A locale that is not valid must still give the sort a total order.
  return c == -2 ? CompareLocaleText(0, a, b, 0, true) : c;
}

template <typename MaxLengthOf>
bool TLocaleStringList::Search(std::string_view s, int& index, int lo, MaxLengthOf max_length_of) const {
  bool found = false;
  int hi = Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const std::string& entry = Strings(mid);
    const int c = CompareLocaleText(FLocaleID, entry, s, max_length_of(entry), true);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // With hi already at mid - 1 this ends the loop on the match; accepted duplicates continue
        // left to the first one.
        if (Duplicates() != plat::TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

bool TLocaleStringList::FindUsingPartials(std::string_view S, int& Index) const {
  return Search(S, Index, 0, [](const std::string& entry) -> uint16_t {
    // 0 means a whole compare. "MEMO*" gives 4, so "memory" matches on "memo".
    if (entry.size() < 2 || entry.back() != '*') return 0;
    return static_cast<uint16_t>(std::min<size_t>(entry.size() - 1, UINT16_MAX));
  });
}

bool TLocaleStringList::FindPartial(std::string_view S, int& Index, uint16_t PartialLength) const {
  return Search(S, Index, Index < 0 ? 0 : Index, [&](const std::string&) { return PartialLength; });
}

bool SameLocaleStringLists(LCID LocaleID, const plat::TStrings* ListA, const plat::TStrings* ListB) {
  if (ListA == nullptr || ListB == nullptr) return ListA == ListB;
  if (ListA->Count() != ListB->Count()) return false;
  for (int i = 0; i < ListA->Count(); ++i)
    if (CompareLocaleText(LocaleID, ListA->Strings(i), ListB->Strings(i), 0, true) != 0) return false;
  return true;
}

}  // namespace nimbra
