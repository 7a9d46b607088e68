// FolderPicker: the seam of the template folder chooser. It gets a copy of
// the template folder tree and the folder to preselect, runs modally and
// answers whether the user chose a folder (OK), that folder's ID, whether
// folders were added or renamed in it (modified) and its tree. The
// chooser's own window is built with the watch-list folders; until then the
// program's stand-in answers Cancel.
#pragma once

#include <string>

#include "app/core/folder_tree_model.h"

namespace hammerlook {

struct FolderPickerResult {
  bool ok = false;
  std::string selected_id;
  bool modified = false;
  FolderTreeModel tree;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual FolderPickerResult Run(const FolderTreeModel& tree, const std::string& preselect) = 0;
};

class CancellingFolderPicker final : public FolderPicker {
 public:
  FolderPickerResult Run(const FolderTreeModel& tree, const std::string&) override {
    return {.ok = false, .selected_id = {}, .modified = false, .tree = tree};
  }
};

}  // namespace hammerlook
