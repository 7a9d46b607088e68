// TLocaleStringList: a sorted string list of engine (cp1252) text that sorts
// and searches under a locale with case ignored, and can match entries that
// end in a wildcard "*" (field lists such as "MEMO*").
//
// Adding and IndexOf go through Find, so they follow the locale order too.
// A list belongs to one owner.
#pragma once

#include <string_view>

#include "engine/util/locale_compare.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TLocaleStringList : public plat::TStringList {
 public:
  // Sorted, duplicates ignored, locale 0.
  TLocaleStringList();

  LCID GetLocaleID() const { return FLocaleID; }
  // A sorted list sorts again under the new locale.
  void SetLocaleID(LCID Value);

  // As Find, but an entry ending in "*" matches every S that begins with the
  // entry's text before the "*".
  bool FindUsingPartials(std::string_view S, int& Index) const;
  // Binary search from Index upwards comparing only the first PartialLength
  // characters.
  bool FindPartial(std::string_view S, int& Index, uint16_t PartialLength) const;

  // CompareLocaleText under the list's locale, case ignored (locale 0 when
  // the list's locale is not valid).
  int CompareStrings(std::string_view a, std::string_view b) const override;

 private:
  template <typename MaxLengthOf>
  bool Search(std::string_view s, int& index, int lo, MaxLengthOf max_length_of) const;

  LCID FLocaleID = 0;
};

// False when exactly one list is nil or the counts differ; otherwise true
// when the strings at each index compare equal (case ignored) under LocaleID.
// Two nil lists are the same.
bool SameLocaleStringLists(LCID LocaleID, const plat::TStrings* ListA, const plat::TStrings* ListB);

}  // namespace nimbra
