#include "engine/util/locale_catalog.h"

#include <algorithm>

#include <unicode/uloc.h>

namespace nimbra {
namespace {

std::string IcuNameForLCID(LCID id) {
  char buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(id, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::vector<TIcuLocaleEntry> BuildCatalog() {
  std::vector<LCID> ids;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t id = uloc_getLCID(uloc_getAvailable(i));
    if (id != 0) ids.push_back(id);
  }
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

}  // namespace

const std::vector<TIcuLocaleEntry>& IcuLocaleCatalog() {
  static const std::vector<TIcuLocaleEntry> catalog = BuildCatalog();
  return catalog;
}

const TIcuLocaleEntry* FindIcuLocale(LCID LocaleID) {
  const auto& catalog = IcuLocaleCatalog();
  auto it = std::lower_bound(catalog.begin(), catalog.end(), LocaleID,
                             [](const TIcuLocaleEntry& e, LCID id) { return e.ID < id; });
  return it != catalog.end() && it->ID == LocaleID ? &*it : nullptr;
}

}  // namespace nimbra
