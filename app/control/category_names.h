// CategoryNames: the name and path of marketplace category ids from the
// category table (QryCategories and GetCategoryPath), each id looked up
// once until Clear. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "app/control/search_item_mapping.h"
#include "app/data/dm_database.h"

namespace hammerlook {

class CategoryNames {
 public:
  explicit CategoryNames(TDMDB& db) : db_(db) {}
  // nullopt when the table has no such id.
  std::optional<CategoryText> Lookup(const std::string& id);
  void Clear() { known_.clear(); }

 private:
  TDMDB& db_;
  std::unordered_map<std::string, std::optional<CategoryText>> known_;
};

}  // namespace hammerlook
