// The folder part of a list's WHERE clause, as the watch list and its
// statistics build it for a node of the folder tree: nothing for "Alle"
// (the first node) or no node; "((<column> IS NULL) OR (<column> = '-1'))"
// for "Ohne Kategorie" (the last node); "<column> IN (<ids>)" for a folder,
// the folder's quoted id first, then its descendants' depth first. Every
// "'" inside an id is doubled, so an id of a damaged table can never end
// its literal.
#pragma once

#include <string>
#include <string_view>

#include "app/core/folder_tree_model.h"

namespace hammerlook {

// Appends " AND " to a condition that is not empty, else makes it " WHERE ".
void AppendWhereOrAnd(std::string& condition);

// Appends "," + the quoted id of each of the node's descendants, depth first.
void AppendChildFolderIds(std::string& ids, const FolderTreeModel& tree, int node);

std::string FolderCondition(const FolderTreeModel& tree, int node, std::string_view column);

}  // namespace hammerlook
