// The locales the engine knows besides the built-in locale 0: every locale
// ICU has data for that carries a Windows locale identifier, one entry per
// LCID, plus German phone-book order (0x10407). Built once, read-only after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/util/locale_compare.h"

namespace nimbra {

inline constexpr LCID kGermanPhoneBookLCID = 0x10407;

struct TIcuLocaleEntry {
  LCID ID = 0;
  std::string IcuName;  // ICU's locale id for the LCID, e.g. "de_DE@collation=phonebook"
};

// Two cp1252 texts by ICU's root collator at its default strength (case and
// accents count): the order of locale names. -1, 0 or 1.
int CompareRootCollation(std::string_view A, std::string_view B);

// Ascending by ID.
const std::vector<TIcuLocaleEntry>& IcuLocaleCatalog();

// The catalog entry of an LCID, or nullptr (always for 0).
const TIcuLocaleEntry* FindIcuLocale(LCID LocaleID);

}  // namespace nimbra
