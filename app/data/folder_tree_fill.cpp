/*
 * Groups the row indexes by folded parent id in one pass, then descends from the root depth first,
 * so that a folder enters the tree directly before its subfolders, with its depth as the level.
 */
#include "app/data/folder_tree_fill.h"

#include <string>
#include <unordered_map>

#include "app/core/records.h"

namespace hammerlook {
namespace {

// Ids are matched without regard to ASCII case, as the folder ids (GUID
// texts) are written.
std::string FoldedId(const std::string& id) {
  std::string out = id;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

struct TreeBuilder {
  const std::vector<TFolderItem>& folders;
  FolderTreeModel& tree;
  std::unordered_map<std::string, std::vector<size_t>> children;  // by folded parent id
  std::vector<bool> placed;

  void AddChildren(const std::string& parent_id, int level) {
    auto it = children.find(FoldedId(parent_id));
    if (it == children.end()) return;
    for (size_t index : it->second) {
      if (placed[index]) continue;
      // Marked before the descent: a row whose ID and ParentId are both empty finds the root's
      // list again, and the mark ends that recursion. With duplicate IDs, the first one placed
      // gets the children.
      placed[index] = true;
      tree.Add(folders[index], level);
      AddChildren(folders[index].ID, level + 1);
    }
  }
};

}  // namespace

void FillFolderTree(const std::vector<TFolderItem>& folders, FolderTreeModel& tree) {
  tree.Clear();
  TreeBuilder builder{folders, tree, {}, std::vector<bool>(folders.size(), false)};
  for (size_t i = 0; i < folders.size(); ++i) builder.children[FoldedId(folders[i].ParentId)].push_back(i);
  tree.Add({"", "-1", "Alle"}, 0);
  builder.AddChildren("", 1);
  tree.Add({"-1", "", "Ohne Kategorie"}, 0);
}

}  // namespace hammerlook
