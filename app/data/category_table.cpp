/*
 * Copies category rows between a dataset and plain records. Both directions look the fields up
 * once, before the loop, and reuse the references while the cursor moves from row to row.
 */
#include "app/data/category_table.h"

#include <algorithm>

#include "app/data/controls_disabled.h"

namespace hammerlook {
namespace {

constexpr int kMaxSmallint = 32767;

std::string Text(const plat::TField& field) { return field.IsNull() ? std::string() : field.AsString(); }

}  // namespace

std::vector<CategoryRecord> ReadCategoryTable(plat::TDataSet& table) {
  std::vector<CategoryRecord> rows;
  // A closed table counts as empty, so callers need not open it first.
  if (!table.Active()) return rows;
  ControlsDisabled quiet(table);
  const plat::TField& id = table.FieldByName("CategoryId");
  const plat::TField& parent = table.FieldByName("ParentId");
  const plat::TField& name = table.FieldByName("Name");
  const plat::TField& leaf = table.FieldByName("LeafCategory");
  const plat::TField& level = table.FieldByName("CategoryLevel");
  // A negative count cast to size_t would become a huge number and make reserve throw, hence the
  // floor of 0.
  rows.reserve(static_cast<size_t>(std::max(table.RecordCount(), 0)));
  // The loop leaves the cursor at the end; the caller's position is not restored.
  for (table.First(); !table.Eof(); table.Next()) {
    rows.push_back({Text(id), Text(parent), Text(name), !leaf.IsNull() && leaf.AsBoolean(),
                    level.IsNull() ? 0 : level.AsInteger()});
  }
  return rows;
}

void ReplaceCategoryTable(plat::TMemDataSet& table, const std::vector<CategoryRecord>& rows) {
  ControlsDisabled quiet(table);
  // Closing discards every row at once; the persistent fields stay.
  table.Close();
  table.Open();
  plat::TField& id = table.FieldByName("CategoryId");
  plat::TField& parent = table.FieldByName("ParentId");
  plat::TField& name = table.FieldByName("Name");
  plat::TField& leaf = table.FieldByName("LeafCategory");
  plat::TField& level = table.FieldByName("CategoryLevel");
  for (const CategoryRecord& row : rows) {
    table.Append();
    id.SetAsString(row.CategoryId);
    if (!row.ParentId.empty()) parent.SetAsString(row.ParentId);
    name.SetAsString(row.Name);
    leaf.SetAsBoolean(row.LeafCategory);
    // Levels are limited to the symmetric range of ±32767: 40000 is stored as 32767, -40000 as
    // -32767.
    level.SetAsInteger(std::clamp(row.CategoryLevel, -kMaxSmallint, kMaxSmallint));
    table.Post();
  }
  table.First();
}

}  // namespace hammerlook
