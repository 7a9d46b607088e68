// CategoryTreeModel: the category dialog's tree without widgets, built
// lazily over tens of thousands of categories.
//
// Fill builds "Alle" (node 0, id 0) and below it the level-1 categories in
// table order, sorted by text (German order, case ignored); each category
// that is no leaf gets one placeholder child (no id, no text), which gives
// it an expand button without reading its children. Expand replaces a
// node's placeholder with the categories whose ParentId reads as the node's
// id and whose CategoryId differs from their ParentId, sorted by text, each
// again with a placeholder unless it is a leaf; a node expanded once is
// never filled again. Fill indexes the rows by parent in one pass, so an
// expansion costs its children, not the table.
//
// Ids are 32-bit decimal texts (category_id.h): a row whose id or parent
// does not read as one (an empty ParentId included) stays out of the tree;
// it stays in the table.
//
// Nodes are numbered in creation order and never move; `children` holds a
// node's children in shown order. The selection is one node or none (-1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/data/category_table.h"

namespace hammerlook {

class GermanTextOrder;

class CategoryTreeModel {
 public:
  struct Node {
    int32_t id = 0;
    std::string text;
    bool placeholder = false;
    int parent = -1;
    int row = 0;  // the position among the parent's children
    std::vector<int> children;
  };

  CategoryTreeModel();
  ~CategoryTreeModel();
  CategoryTreeModel(const CategoryTreeModel&) = delete;
  CategoryTreeModel& operator=(const CategoryTreeModel&) = delete;

  // FillTree: the tree rebuilt collapsed; nothing selected.
  void Fill(const std::vector<CategoryRecord>& rows);
  // TreeExpanding; true when the node was filled now.
  bool Expand(int node);
  // Whether the node still holds its placeholder.
  bool HasPlaceholder(int node) const;
  // How many children Expand will add (0 once expanded).
  int PendingChildCount(int node) const;

  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  const Node& At(int node) const { return nodes_[static_cast<size_t>(node)]; }
  // The children a view shows: the placeholder is not among them.
  int ShownChildCount(int node) const;
  int ShownChild(int node, int row) const;

  int Selected() const { return selected_; }
  void Select(int node) { selected_ = node >= 0 && node < NodeCount() ? node : -1; }
  // The id carried by the selected node (0 for "Alle" and for none).
  int32_t CategoryId() const;
  std::string CategoryName() const;
  // Selects the first built node in tree order that carries the id and has
  // a text; false (the selection stays) when none does.
  bool SetCategoryId(int32_t id);
  // The nodes from the root down to a node (for expanding its path).
  std::vector<int> PathTo(int node) const;

 private:
  struct Entry {
    int32_t id;
    std::string name;
    bool leaf;
  };
  int AddNode(int parent, int32_t id, std::string text, bool placeholder);
  void AddCategory(int parent, const Entry& entry);
  void SortChildren(int node);
  const GermanTextOrder& Order();
  int FindInOrder(int node, int32_t id) const;

  std::vector<Node> nodes_;
  std::vector<Entry> entries_;
  std::unordered_map<int32_t, std::vector<size_t>> by_parent_;  // parent id -> entries_ indices
  int selected_ = -1;
  std::unique_ptr<GermanTextOrder> order_;  // made at the first sort
};

}  // namespace hammerlook
