/*
 * Answers from known_ first and asks the table on a miss.
 */
#include "app/control/category_names.h"

namespace hammerlook {

std::optional<CategoryText> CategoryNames::Lookup(const std::string& id) {
  const auto known = known_.find(id);
  if (known != known_.end()) return known->second;
  std::optional<CategoryText> found;
  plat::TDataSet& c = db_.QryCategories;
  if (c.Active() && c.Locate("CategoryId", plat::Variant(id), {})) {
    found = CategoryText{c.FieldByName("Name").AsString(), db_.GetCategoryPath(id)};
  }
  // Stores nullopt too, so an id not found stays unknown until Clear.
  known_.emplace(id, found);
  return found;
}

}  // namespace hammerlook
