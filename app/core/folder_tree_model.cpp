/*
 * Keeps a folder tree as one flat vector in depth-first order, where a node's level and place
 * alone tell its parent and children. SubtreeEnd finds where a node's run stops, and the ancestry
 * test, the id list and the adding, removing and moving of nodes build on it. Nodes are addressed
 * by index, so an insertion or removal shifts those behind it; these methods therefore correct
 * selected_ in the same call.
 */
#include "app/core/folder_tree_model.h"

#include <algorithm>
#include <iterator>

#include "platform/rtl/text_compare.h"

namespace hammerlook {

void FolderTreeModel::Clear() {
  nodes_.clear();
  selected_ = -1;
}

void FolderTreeModel::Add(TFolderItem item, int level) {
  nodes_.push_back(Node{std::move(item), level, false});
}

// The pointer leads into the vector, so it must not be kept across a call that adds, removes or
// moves nodes.
const FolderTreeModel::Node* FolderTreeModel::At(int index) const {
  return Valid(index) ? &nodes_[static_cast<size_t>(index)] : nullptr;
}

void FolderTreeModel::Select(int index) { selected_ = Valid(index) ? index : -1; }

const FolderTreeModel::Node* FolderTreeModel::SelectedNode() const { return At(selected_); }

bool FolderTreeModel::SelectedIsLast() const {
  // Without the first test an empty tree would answer true, since its size minus 1 equals the -1
  // of no selection.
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
    // Reached on the last node only when it does not match either, because a match leaves the loop
    // first. An empty tree keeps its selection of none.
    if (i + 1 == nodes_.size()) Select(0);
  }
  if (selected_ == 0) nodes_[0].expanded = true;
}

// ---- structure ---------------------------------------------------------------------

int FolderTreeModel::SubtreeEnd(int index) const {
  if (!Valid(index)) return index;
  const int level = nodes_[static_cast<size_t>(index)].level;
  int end = index + 1;
  while (end < Count() && nodes_[static_cast<size_t>(end)].level > level) ++end;
  return end;
}

int FolderTreeModel::Parent(int index) const {
  if (!Valid(index)) return -1;
  const int level = nodes_[static_cast<size_t>(index)].level;
  for (int i = index - 1; i >= 0; --i) {
    // The nearest earlier node with a smaller level is the parent: with levels 0 1 2 3 1, the last
    // node skips back over 3, 2 and 1 to index 0.
    if (nodes_[static_cast<size_t>(i)].level < level) return i;
  }
  return -1;
}

bool FolderTreeModel::IsNodeOrAncestorOf(int node, int target) const {
  return Valid(node) && Valid(target) && target >= node && target < SubtreeEnd(node);
}

std::vector<std::string> FolderTreeModel::DescendantIds(int index) const {
  std::vector<std::string> ids;
  // For a bad index SubtreeEnd returns the index itself, so the loop does not run.
  for (int i = index + 1; i < SubtreeEnd(index); ++i) ids.push_back(nodes_[static_cast<size_t>(i)].item.ID);
  return ids;
}

int FolderTreeModel::AddChild(int parent, TFolderItem item) {
  if (!Valid(parent)) return -1;
  const int at = SubtreeEnd(parent);
  nodes_.insert(nodes_.begin() + at, Node{std::move(item), nodes_[static_cast<size_t>(parent)].level + 1, false});
  nodes_[static_cast<size_t>(parent)].expanded = true;
  // The node that stood at the insertion point moved back by one, and so did all behind it.
  if (selected_ >= at) ++selected_;
  return at;
}

void FolderTreeModel::SetText(int index, const std::string& text) {
  if (Valid(index)) nodes_[static_cast<size_t>(index)].item.Txt = text;
}

void FolderTreeModel::Expand(int index) {
  if (Valid(index)) nodes_[static_cast<size_t>(index)].expanded = true;
}

void FolderTreeModel::SetParentId(int index, const std::string& parent_id) {
  if (Valid(index)) nodes_[static_cast<size_t>(index)].item.ParentId = parent_id;
}

void FolderTreeModel::Remove(int index) {
  if (!Valid(index)) return;
  const int end = SubtreeEnd(index);
  nodes_.erase(nodes_.begin() + index, nodes_.begin() + end);
  // Behind the removed run the selection slides forward: removing nodes 1 to 3 turns 5 into 2.
  // Inside the run it is cleared.
  if (selected_ >= end) {
    selected_ -= end - index;
  } else if (selected_ >= index) {
    selected_ = -1;
  }
}

bool FolderTreeModel::MoveToLastChild(int index, int target) {
  // A target inside the moved subtree would be erased along with it, leaving no place to insert.
  if (!Valid(index) || !Valid(target) || IsNodeOrAncestorOf(index, target)) return false;
  const int end = SubtreeEnd(index);
  // One shift for the whole subtree keeps its inner depths; a level 2 node moved under the root
  // gets 0 + 1 - 2 = -1.
  const int shift = nodes_[static_cast<size_t>(target)].level + 1 - nodes_[static_cast<size_t>(index)].level;
  std::vector<Node> moved(std::make_move_iterator(nodes_.begin() + index), std::make_move_iterator(nodes_.begin() + end));
  for (Node& node : moved) node.level += shift;
  // Noted as an offset before the erase, because the selected node's index means nothing while its
  // subtree is out of the vector.
  const int selected_offset = selected_ >= index && selected_ < end ? selected_ - index : -1;
  const int size = end - index;
  nodes_.erase(nodes_.begin() + index, nodes_.begin() + end);
  if (selected_offset < 0 && selected_ >= end) selected_ -= size;
  // A target behind the subtree slides forward when it is erased: moving node 1 with its three
  // nodes under node 4 makes the target 4 - 3 = 1.
  const int new_target = target > index ? target - size : target;
  const int at = SubtreeEnd(new_target);
  nodes_.insert(nodes_.begin() + at, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  nodes_[static_cast<size_t>(new_target)].expanded = true;
  if (selected_offset >= 0) {
    selected_ = at + selected_offset;
  } else if (selected_ >= at) {
    selected_ += size;
  }
  return true;
}

}  // namespace hammerlook
