/*
 * Builds a sorted table from Windows locale identifiers to ICU locale names and compares cp1252
 * texts with ICU's root collator. On first use the identifiers of ICU's available locales are
 * collected, sorted and stripped of duplicates, then each is turned back into a name. The lookup
 * is a binary search, so it depends on that ascending order.
 */
#include "engine/util/locale_catalog.h"

#include <algorithm>

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include "platform/rtl/cp1252.h"

namespace nimbra {
namespace {

std::string IcuNameForLCID(LCID id) {
  char buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(id, buffer, sizeof buffer, &status);
  // A length equal to the buffer size leaves no room for the terminator and counts as a failure,
  // like an empty name.
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::vector<TIcuLocaleEntry> BuildCatalog() {
  std::vector<LCID> ids;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t id = uloc_getLCID(uloc_getAvailable(i));
    // Zero means that ICU has no identifier for the locale, and it is also the number of the
    // built-in locale.
    if (id != 0) ids.push_back(id);
  }
  // Added before the sort, so it lands in order and merges with a duplicate.
  ids.push_back(kGermanPhoneBookLCID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<TIcuLocaleEntry> catalog;
  for (LCID id : ids) {
    std::string name = IcuNameForLCID(id);
    if (!name.empty()) catalog.push_back({id, std::move(name)});
  }
  return catalog;
}

std::u16string Decode(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<char16_t>(plat::Cp1252ToCodePoint(static_cast<unsigned char>(c))));
  return out;
}

}  // namespace

int CompareRootCollation(std::string_view A, std::string_view B) {
  // Opened once and never closed; compares on a shared collator are thread-safe.
  static UCollator* const root = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open("", &status);
    return U_SUCCESS(status) ? c : nullptr;
  }();
  const std::u16string a = Decode(A), b = Decode(B);
  // Without a collator the order falls back to UTF-16 code units, where "a" (0x61) sorts after "B"
  // (0x42).
  if (root == nullptr) return (a > b) - (a < b);
  return ucol_strcoll(root, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                      reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
}

const std::vector<TIcuLocaleEntry>& IcuLocaleCatalog() {
  static const std::vector<TIcuLocaleEntry> catalog = BuildCatalog();
  return catalog;
}

const TIcuLocaleEntry* FindIcuLocale(LCID LocaleID) {
  const auto& catalog = IcuLocaleCatalog();
  auto it = std::lower_bound(catalog.begin(), catalog.end(), LocaleID,
                             [](const TIcuLocaleEntry& e, LCID id) { return e.ID < id; });
  // lower_bound stops at the first ID not below the one sought, so equality still has to be
  // checked. The pointer stays valid because the static catalog does not change.
  return it != catalog.end() && it->ID == LocaleID ? &*it : nullptr;
}

}  // namespace nimbra
