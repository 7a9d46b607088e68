// A folder picker for tests: records each run as "Run(<preselect>)", lets
// a hook act as the user inside the picker, and answers `answer`; its tree
// is the tree it was given unless the answer brings one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/control/folder_picker.h"

namespace hammerlook {

class FakeFolderPicker final : public FolderPicker {
 public:
  FolderPickerResult Run(const FolderTreeModel& tree, const std::string& preselect) override {
    log.push_back("Run(" + preselect + ")");
    if (during) during();
    FolderPickerResult result = answer;
    if (result.tree.Count() == 0) result.tree = tree;
    return result;
  }
  FolderPickerResult answer;
  std::function<void()> during;
  std::vector<std::string> log;
};

}  // namespace hammerlook
