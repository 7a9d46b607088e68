// The rows of the in-memory category table (QryCategories) as values: read
// in table order, and replaced as a whole by a download.
//
// Reading turns NULL into "", false or 0. Replacing empties the table and
// appends the rows in order with the table's controls disabled; texts
// longer than their fields (ids 10, names 30 characters) are cut by the
// fields.
#pragma once

#include <string>
#include <vector>

#include "platform/data/mem_dataset.h"

namespace hammerlook {

struct CategoryRecord {
  std::string CategoryId;
  std::string ParentId;
  std::string Name;
  bool LeafCategory = false;
  int CategoryLevel = 0;
  bool operator==(const CategoryRecord&) const = default;
};

std::vector<CategoryRecord> ReadCategoryTable(plat::TDataSet& table);
// The table must be open.
void ReplaceCategoryTable(plat::TMemDataSet& table, const std::vector<CategoryRecord>& rows);

}  // namespace hammerlook
