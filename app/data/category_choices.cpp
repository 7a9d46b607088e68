/*
 * Turns category rows into the entries of a choice box. Row ids are parsed first, the remaining
 * entries are sorted by a collator opened for that one call, and "Alle" goes in front after the
 * sort, so it takes no part in the ordering.
 */
#include "app/data/category_choices.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <optional>

#include "app/core/category_id.h"

namespace hammerlook {

GermanTextOrder::GermanTextOrder() {
  UErrorCode status = U_ZERO_ERROR;
  collator_ = ucol_open("de", &status);
  // ICU warnings, such as a fallback to default rules, are not failures, so the collator is kept
  // for them.
  if (U_FAILURE(status)) {
    if (collator_ != nullptr) ucol_close(collator_);
    collator_ = nullptr;
    return;
  }
  ucol_setStrength(collator_, UCOL_SECONDARY);
}

GermanTextOrder::~GermanTextOrder() {
  if (collator_ != nullptr) ucol_close(collator_);
}

bool GermanTextOrder::Less(const std::string& a, const std::string& b) const {
  if (collator_ == nullptr) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                   static_cast<int32_t>(b.size()), &status);
  // A comparison ICU cannot carry out falls back to byte order for that pair alone.
  return U_SUCCESS(status) ? result == UCOL_LESS : a < b;
}

std::vector<CategoryChoice> CategoryChoices(const std::vector<CategoryRow>& top_level) {
  std::vector<CategoryChoice> categories;
  for (const CategoryRow& row : top_level) {
    if (std::optional<int32_t> id = ReadCategoryId(row.id)) categories.push_back({row.name, *id});
  }
  const GermanTextOrder order;
  std::stable_sort(categories.begin(), categories.end(),
                   [&](const CategoryChoice& a, const CategoryChoice& b) { return order.Less(a.text, b.text); });
  categories.insert(categories.begin(), CategoryChoice{"Alle", 0});
  return categories;
}

}  // namespace hammerlook
