#include "app/data/category_choices.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

namespace hammerlook {
namespace {

std::optional<int32_t> DecimalId(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

struct CollatorClose {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// German order without regard to case: secondary strength keeps accents
// (after their base letter) and drops case.
std::unique_ptr<UCollator, CollatorClose> GermanCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorClose> collator(ucol_open("de", &status));
  if (U_FAILURE(status)) return nullptr;
  ucol_setStrength(collator.get(), UCOL_SECONDARY);
  return collator;
}

bool Before(UCollator* collator, const std::string& a, const std::string& b) {
  if (!collator) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                   static_cast<int32_t>(b.size()), &status);
  return U_SUCCESS(status) ? result == UCOL_LESS : a < b;
}

}  // namespace

std::vector<CategoryChoice> CategoryChoices(const std::vector<CategoryRow>& top_level) {
  std::vector<CategoryChoice> categories;
  for (const CategoryRow& row : top_level) {
    if (std::optional<int32_t> id = DecimalId(row.id)) categories.push_back({row.name, *id});
  }
  const auto collator = GermanCollator();
  std::stable_sort(categories.begin(), categories.end(), [&](const CategoryChoice& a, const CategoryChoice& b) {
    return Before(collator.get(), a.text, b.text);
  });
  categories.insert(categories.begin(), CategoryChoice{"Alle", 0});
  return categories;
}

}  // namespace hammerlook
