// The grid's filter builder ("Filter"): a tree of the filter's groups and
// conditions, each row edited in place (a group's UND/ODER/NICHT UND/NICHT
// ODER; a condition's column, operator and values), with add condition,
// add group, remove row and clear all. OK and "Zuweisen" hand the filter
// to the grid; "Abbrechen" drops the changes since the last hand-over.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "platform/ui/grid_filter_tree.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace plat {

class GridFilterBuilder final : public QDialog {
 public:
  GridFilterBuilder(std::vector<FilterField> fields, GridFilterTree filter, QWidget* parent);

  const GridFilterTree& Filter() const { return filter_; }
  std::function<void(const GridFilterTree&)> OnApply;

  // The buttons' work: at the selected row's group (the root when none).
  void AddCondition();
  void AddGroup();
  void RemoveRow();
  void ClearAll();
  void Apply();
  QTreeWidget* tree() const { return tree_; }
  // Selects the row of a node by its path of child indexes ({} = root).
  void SelectPath(const std::vector<int>& path);

 private:
  void Rebuild();
  void AddNode(FilterNode node);
  void AddRows(QTreeWidgetItem* parent, FilterNode& node, std::vector<int> path);
  QWidget* GroupEditor(FilterNode& node, bool root);
  QWidget* ConditionEditor(const std::vector<int>& path);
  FilterNode* NodeAt(const std::vector<int>& path);
  std::vector<int> SelectedPath() const;
  std::vector<int> SelectedGroupPath() const;

  std::vector<FilterField> fields_;
  GridFilterTree filter_;
  QTreeWidget* tree_;
};

}  // namespace plat
