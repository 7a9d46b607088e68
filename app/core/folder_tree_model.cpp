#include "app/core/folder_tree_model.h"

#include "platform/rtl/text_compare.h"

namespace hammerlook {

void FolderTreeModel::Clear() {
  nodes_.clear();
  selected_ = -1;
}

void FolderTreeModel::Add(TFolderItem item, int level) {
  nodes_.push_back(Node{std::move(item), level, false});
}

void FolderTreeModel::Select(int index) {
  selected_ = index >= 0 && index < static_cast<int>(nodes_.size()) ? index : -1;
}

const FolderTreeModel::Node* FolderTreeModel::SelectedNode() const {
  return selected_ < 0 ? nullptr : &nodes_[static_cast<size_t>(selected_)];
}

bool FolderTreeModel::SelectedIsLast() const {
  return selected_ >= 0 && selected_ == static_cast<int>(nodes_.size()) - 1;
}

bool FolderTreeModel::SelectedBelowTopLevel() const {
  const Node* node = SelectedNode();
  // Level 0 holds the root "Alle" and the last node "Ohne Kategorie"; the
  // folders hang below the root.
  return node && node->level >= 1;
}

std::string FolderTreeModel::SelectedId() const {
  const Node* node = SelectedNode();
  return node ? node->item.ID : "";
}

void FolderTreeModel::SelectById(const std::string& id) {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (plat::CompareTextUtf8(nodes_[i].item.ID, id) == 0) {
      Select(static_cast<int>(i));
      break;
    }
    if (i + 1 == nodes_.size()) Select(0);
  }
  if (selected_ == 0) nodes_[0].expanded = true;
}

}  // namespace hammerlook
