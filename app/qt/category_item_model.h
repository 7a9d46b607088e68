// CategoryItemModel: the Qt item model over a CategoryTreeModel, for the
// category dialog's QTreeView. "Alle" is its one top row; a node that still
// holds its placeholder has children (the expand button) but shows none
// until the view fetches them, which expands the node in the tree model.
// The placeholder itself is never a row. Refill the tree model between
// BeginReset and EndReset.
#pragma once

#include <QAbstractItemModel>

#include "app/control/category_tree_model.h"

namespace hammerlook {

class CategoryItemModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit CategoryItemModel(CategoryTreeModel& tree, QObject* parent = nullptr);

  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  // The tree model's node of an index (-1 for the invalid one), and back.
  int NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(int node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  CategoryTreeModel& tree_;
};

}  // namespace hammerlook
