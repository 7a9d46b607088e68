/*
 * Keeps the category tree as a flat list of nodes addressed by index and builds deeper levels when
 * they are opened. Fill creates the root and the top level and files the other rows under their
 * parent's id; Expand later turns one node's rows into child nodes. A placeholder child marks a
 * category that has not been opened yet, and the counting methods rely on it. Nodes are just
 * appended between two fills, so an index stays valid until the next Fill.
 */
#include "app/control/category_tree_model.h"

#include <algorithm>
#include <optional>

#include "app/core/category_id.h"
#include "app/data/category_choices.h"

namespace hammerlook {
namespace {

constexpr int kRoot = 0;

}  // namespace

CategoryTreeModel::CategoryTreeModel() = default;
CategoryTreeModel::~CategoryTreeModel() = default;

void CategoryTreeModel::Fill(const std::vector<CategoryRecord>& rows) {
  nodes_.clear();
  entries_.clear();
  by_parent_.clear();
  selected_ = -1;
  AddNode(-1, 0, "Alle", false);
  std::vector<Entry> top;
  for (const CategoryRecord& row : rows) {
    const std::optional<int32_t> id = ReadCategoryId(row.CategoryId);
    const std::optional<int32_t> parent = ReadCategoryId(row.ParentId);
    if (!id || !parent) continue;
    const Entry entry{*id, row.Name, row.LeafCategory};
    if (row.CategoryLevel == 1) top.push_back(entry);
    // A row that is its own parent, such as 10 under 10, is not filed as a child; otherwise
    // opening 10 would show 10 again.
    if (row.CategoryId == row.ParentId) continue;
    by_parent_[*parent].push_back(entries_.size());
    entries_.push_back(entry);
  }
  for (const Entry& entry : top) AddCategory(kRoot, entry);
  SortChildren(kRoot);
}

int CategoryTreeModel::AddNode(int parent, int32_t id, std::string text, bool placeholder) {
  Node node;
  node.id = id;
  node.text = std::move(text);
  node.placeholder = placeholder;
  node.parent = parent;
  // The index is taken before the append. The reference to the parent must not be used after
  // push_back, which may move the nodes.
  const int index = NodeCount();
  if (parent >= 0) {
    Node& owner = nodes_[static_cast<size_t>(parent)];
    node.row = static_cast<int>(owner.children.size());
    owner.children.push_back(index);
  }
  nodes_.push_back(std::move(node));
  return index;
}

void CategoryTreeModel::AddCategory(int parent, const Entry& entry) {
  const int node = AddNode(parent, entry.id, entry.name, false);
  if (!entry.leaf) AddNode(node, 0, "", true);
}

void CategoryTreeModel::SortChildren(int node) {
  std::vector<int>& children = nodes_[static_cast<size_t>(node)].children;
  const GermanTextOrder& order = Order();
  // Stable, so equal names keep the order of the table. The row numbers are written anew below,
  // because sorting moves the children.
  std::stable_sort(children.begin(), children.end(), [&](int a, int b) {
    return order.Less(nodes_[static_cast<size_t>(a)].text, nodes_[static_cast<size_t>(b)].text);
  });
  for (size_t row = 0; row < children.size(); ++row) nodes_[static_cast<size_t>(children[row])].row = static_cast<int>(row);
}

const GermanTextOrder& CategoryTreeModel::Order() {
  if (!order_) order_ = std::make_unique<GermanTextOrder>();
  return *order_;
}

bool CategoryTreeModel::HasPlaceholder(int node) const {
  const Node& n = At(node);
  // A placeholder is always a sole child, so looking at the first one is enough.
  return !n.children.empty() && At(n.children.front()).placeholder;
}

int CategoryTreeModel::PendingChildCount(int node) const {
  if (!HasPlaceholder(node)) return 0;
  const auto found = by_parent_.find(At(node).id);
  return found == by_parent_.end() ? 0 : static_cast<int>(found->second.size());
}

// Opens one level per call, so rows that name each other as parents cannot cause an endless build.
// A second call finds no placeholder and returns false.
bool CategoryTreeModel::Expand(int node) {
  if (node < 0 || node >= NodeCount() || !HasPlaceholder(node)) return false;
  // Drops the link alone; the placeholder node stays in nodes_, so the other indexes do not shift.
  nodes_[static_cast<size_t>(node)].children.clear();
  const auto found = by_parent_.find(At(node).id);
  if (found != by_parent_.end()) {
    for (size_t entry : found->second) AddCategory(node, entries_[entry]);
  }
  SortChildren(node);
  return true;
}

int CategoryTreeModel::ShownChildCount(int node) const {
  return HasPlaceholder(node) ? 0 : static_cast<int>(At(node).children.size());
}

int CategoryTreeModel::ShownChild(int node, int row) const { return At(node).children[static_cast<size_t>(row)]; }

int32_t CategoryTreeModel::CategoryId() const { return selected_ < 0 ? 0 : At(selected_).id; }

std::string CategoryTreeModel::CategoryName() const { return selected_ < 0 ? std::string() : At(selected_).text; }

bool CategoryTreeModel::SetCategoryId(int32_t id) {
  if (nodes_.empty()) return false;
  // Searches the nodes built so far. An id below an unopened category is not found, and the
  // selection stays as it was.
  const int found = FindInOrder(kRoot, id);
  if (found < 0) return false;
  selected_ = found;
  return true;
}

// Depth first in shown order, without recursion: a deep tree cannot
// exhaust the stack.
int CategoryTreeModel::FindInOrder(int node, int32_t id) const {
  std::vector<int> stack{node};
  while (!stack.empty()) {
    const int current = stack.back();
    stack.pop_back();
    const Node& n = At(current);
    // Placeholders carry id 0 like the root, so they are ruled out here.
    if (n.id == id && !n.text.empty() && !n.placeholder) return current;
    // Pushed in reverse, so that the first child is popped first.
    for (auto child = n.children.rbegin(); child != n.children.rend(); ++child) stack.push_back(*child);
  }
  return -1;
}

std::vector<int> CategoryTreeModel::PathTo(int node) const {
  std::vector<int> path;
  // The root's parent is -1, which ends the walk; a top category 3 gives 0, 3.
  for (int n = node; n >= 0; n = At(n).parent) path.push_back(n);
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace hammerlook
