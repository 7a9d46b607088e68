// A folder tree for tests: Alle > (Autos "A" > (Busse "B" > Cabrios "C"),
// Drucker), Ohne Kategorie.
#pragma once

#include <string>

#include "app/core/folder_tree_model.h"

namespace hammerlook {

inline FolderTreeModel SampleFolderTree(const std::string& drucker_id = "D") {
  FolderTreeModel tree;
  tree.Add({"", "-1", "Alle"}, 0);
  tree.Add({"A", "", "Autos"}, 1);
  tree.Add({"B", "A", "Busse"}, 2);
  tree.Add({"C", "B", "Cabrios"}, 3);
  tree.Add({drucker_id, "", "Drucker"}, 1);
  tree.Add({"-1", "", "Ohne Kategorie"}, 0);
  return tree;
}

}  // namespace hammerlook
