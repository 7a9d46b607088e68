// The model of a folder tree (templates or watch list): nodes in display
// order with their level, the root "Alle" first and "Ohne Kategorie" last,
// each holding its item by value. Selection and expansion live here so the
// enabling rules and the stored selection need no widget.
//
// The nodes are kept depth first: a node's subtree is the run of nodes after
// it with a greater level. The structural operations (add, remove, move)
// keep that order and the levels, and keep the selection on the node it was
// on (or clear it when that node went). They never touch a database; the
// folder controller pairs each with its row.
#pragma once

#include <string>
#include <vector>

#include "app/core/records.h"

namespace hammerlook {

class FolderTreeModel {
 public:
  struct Node {
    TFolderItem item;
    int level = 0;
    bool expanded = false;
  };

  void Clear();
  void Add(TFolderItem item, int level);
  const std::vector<Node>& Nodes() const { return nodes_; }
  int Count() const { return static_cast<int>(nodes_.size()); }
  const Node* At(int index) const;

  int Selected() const { return selected_; }  // -1 = none
  void Select(int index);
  const Node* SelectedNode() const;
  bool SelectedIsLast() const;
  bool SelectedBelowTopLevel() const;  // a folder, not "Alle" or "Ohne Kategorie"
  std::string SelectedId() const;

  // Selects the first node whose ID matches without regard to case; else
  // the root. With the root selected it is expanded one level.
  void SelectById(const std::string& id);

  // ---- structure --------------------------------------------------------------
  // One past the last node of `index`'s subtree.
  int SubtreeEnd(int index) const;
  // -1 for a top-level node or a bad index.
  int Parent(int index) const;
  // IsNodeOrAncestorOf: `node` is `target` or one of its ancestors.
  bool IsNodeOrAncestorOf(int node, int target) const;
  // The IDs of the node's descendants, depth first (children before their
  // own children's siblings, as the tree shows them).
  std::vector<std::string> DescendantIds(int index) const;

  // Adds `item` as the last child of `parent`; returns the new node's index.
  int AddChild(int parent, TFolderItem item);
  void SetText(int index, const std::string& text);
  // Removes the node with its subtree.
  void Remove(int index);
  // Moves the node with its subtree to be the last child of `target`.
  // False (nothing changes) when `target` lies in the node's own subtree.
  bool MoveToLastChild(int index, int target);
  void Expand(int index);
  // The node's item.ParentId.
  void SetParentId(int index, const std::string& parent_id);

 private:
  bool Valid(int index) const { return index >= 0 && index < Count(); }

  std::vector<Node> nodes_;
  int selected_ = -1;
};

}  // namespace hammerlook
