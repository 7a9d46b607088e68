// Builds a folder tree (templates or watch list) from the folder rows: the
// root "Alle" (ID "", ParentId "-1") first, each folder below the folder its
// ParentId names (compared without regard to case; "" is the root), in the
// order of the rows, "Ohne Kategorie" (ID "-1") last. A folder whose parent
// is never placed (an orphan, a cycle) is left out, and each folder is placed
// at most once, so ids that differ only in case cannot make a folder its own
// child. Linear in the number of rows.
#pragma once

#include <vector>

#include "app/core/folder_tree_model.h"

namespace hammerlook {

void FillFolderTree(const std::vector<TFolderItem>& folders, FolderTreeModel& tree);

}  // namespace hammerlook
