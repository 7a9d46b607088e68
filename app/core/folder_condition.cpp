/*
 * Builds the SQL text that limits a list to one folder and everything below it, taking the ids
 * from the tree and quoting each as a literal.
 */
#include "app/core/folder_condition.h"

#include "app/core/template_rules.h"

namespace hammerlook {

void AppendWhereOrAnd(std::string& condition) { condition += condition.empty() ? " WHERE " : " AND "; }

void AppendChildFolderIds(std::string& ids, const FolderTreeModel& tree, int node) {
  for (const std::string& id : tree.DescendantIds(node)) ids += "," + SqlQuoted(id);
}

std::string FolderCondition(const FolderTreeModel& tree, int node, std::string_view column) {
  const FolderTreeModel::Node* selected = tree.At(node);
  // Node 0 is ruled out before the last-node test, so a tree with a single node gives no
  // condition.
  if (selected == nullptr || node == 0) return "";
  const std::string name(column);
  if (node == tree.Count() - 1) return "((" + name + " IS NULL) OR (" + name + " = '-1'))";
  std::string ids = SqlQuoted(selected->item.ID);
  AppendChildFolderIds(ids, tree, node);
  return name + " IN (" + ids + ")";
}

}  // namespace hammerlook
