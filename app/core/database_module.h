// DatabaseModule: the shell's narrow view of the database data module
// (TDMDB): open and close, the folder trees, the category box and the data
// sources of the three lists. The lifecycle talks to this interface so its
// tests run on fakes; controllers that need the datasets take TDMDB itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/folder_tree_model.h"
#include "platform/data/data_link.h"
#include "platform/rtl/datetime.h"

namespace hammerlook {

// One entry of the category box: its text and the marketplace category id
// ("Alle" carries 0).
struct CategoryChoice {
  std::string text;
  int32_t id = 0;
  bool operator==(const CategoryChoice&) const = default;
};

// The category cache's state shared by the shell, the settings file and the
// data module: when the list was downloaded, and whether that happened in
// this run (then "Categories.bin" is written at close).
struct CategoryCacheState {
  plat::TDateTime CategoryUpdateTime = 0;
  bool CategoriesRefreshed = false;
};

class DatabaseModule {
 public:
  virtual ~DatabaseModule() = default;
  virtual void OpenDatabase(const std::string& folder) = 0;
  virtual void CloseDatabase() = 0;
  virtual void FillTreeWatcherCat(FolderTreeModel& tree) = 0;
  virtual void FillTreeTemplatesCat(FolderTreeModel& tree) = 0;
  // "Alle" first, then the top-level categories in name order.
  virtual void FillCbxCategories(std::vector<CategoryChoice>& choices) = 0;
  // The data sources of the three lists; nullptr while there is none.
  virtual plat::TDataSource* DsrResults() = 0;
  virtual plat::TDataSource* DsrTemplates() = 0;
  virtual plat::TDataSource* DsrWatcher() = 0;
  // Posts the watch-list query when it is being edited or inserted into.
  virtual void PostWatcherEdits() = 0;
};

}  // namespace hammerlook
