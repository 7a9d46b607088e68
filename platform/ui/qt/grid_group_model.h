// The grouped rows of a grid: over the filtered and sorted rows, one group
// row per distinct key path with its value and row count, each group
// expandable and collapsible, the data rows of a group below it in their
// sorted order. Groups are ordered by their keys (empty first, numbers and
// days by value, texts in German collation). GridView shows this model
// instead of the sorted rows only while at least one column is grouped.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace plat {

struct GridGroupKey {
  bool empty = true;
  bool by_number = false;
  double number = 0;  // numbers; dates by their day
  std::string text;   // the shown value
  bool operator==(const GridGroupKey&) const = default;
};

class GridGroupModel final : public QAbstractTableModel {
 public:
  explicit GridGroupModel(QAbstractItemModel& source);

  // The key of a source row in a column, and a column's caption.
  std::function<GridGroupKey(int source_row, int column)> key_of;
  std::function<std::string(int column)> caption_of;
  // After each rebuild (the view sets the group rows' spans).
  std::function<void()> on_rebuilt;

  void SetGroupColumns(std::vector<int> columns);
  const std::vector<int>& GroupColumns() const { return group_columns_; }
  void Rebuild();

  bool IsGroupRow(int row) const { return entries_[static_cast<size_t>(row)].source_row < 0; }
  int SourceRow(int row) const { return entries_[static_cast<size_t>(row)].source_row; }
  // -1 when the row lies in a collapsed group.
  int RowOfSource(int source_row) const;
  int GroupLevel(int row) const { return entries_[static_cast<size_t>(row)].level; }
  // "Kategorie: Uhren (3)".
  std::string GroupText(int row) const;
  bool IsExpanded(int row) const;
  void SetExpanded(int row, bool expanded);
  // Expands the groups above a source row.
  void Reveal(int source_row);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  struct Entry {
    int level = 0;
    int source_row = -1;  // -1: a group row
    int count = 0;
    std::string path;     // the group's key path
    std::string value;    // a group row's shown key
  };
  int Compare(const GridGroupKey& a, const GridGroupKey& b) const;
  std::vector<Entry> AllEntries();
  void SourceDataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                         const QList<int>& roles);

  QAbstractItemModel& source_;
  QCollator collator_;
  std::vector<int> group_columns_;
  std::vector<std::vector<GridGroupKey>> keys_;  // per source row
  std::vector<Entry> entries_;                   // shown rows
  std::vector<int> row_of_source_;
  std::set<std::string> collapsed_;
};

}  // namespace plat
