/*
 * Maps Qt indexes to the node numbers of the category tree and back: an index carries its node
 * number as internal id, and NodeOf and IndexOf are the two directions that the other methods
 * build on. Rows, texts and parents are read from the tree on demand, so a change to the tree must
 * be announced to Qt around it. fetchMore does that for expansion, and the reset pair in the
 * header does it for a refill.
 */
#include "app/qt/category_item_model.h"

namespace hammerlook {

CategoryItemModel::CategoryItemModel(CategoryTreeModel& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {}

int CategoryItemModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

QModelIndex CategoryItemModel::IndexOf(int node) const {
  if (node < 0 || node >= tree_.NodeCount()) return {};
  return createIndex(tree_.At(node).row, 0, static_cast<quintptr>(node));
}

QModelIndex CategoryItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
  if (!parent.isValid()) return IndexOf(0);
  return IndexOf(tree_.ShownChild(NodeOf(parent), row));
}

QModelIndex CategoryItemModel::parent(const QModelIndex& child) const {
  const int node = NodeOf(child);
  // Covers node 0, the top row, and -1 for the invalid index; neither has a parent.
  if (node <= 0) return {};
  return IndexOf(tree_.At(node).parent);
}

int CategoryItemModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  if (!parent.isValid()) return tree_.NodeCount() > 0 ? 1 : 0;
  return tree_.ShownChildCount(NodeOf(parent));
}

int CategoryItemModel::columnCount(const QModelIndex&) const { return 1; }

bool CategoryItemModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return tree_.NodeCount() > 0;
  // Asks the raw child list, which still counts the placeholder; rowCount asks only for the shown
  // children.
  return !tree_.At(NodeOf(parent)).children.empty();
}

bool CategoryItemModel::canFetchMore(const QModelIndex& parent) const {
  return parent.isValid() && tree_.HasPlaceholder(NodeOf(parent));
}

void CategoryItemModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  const int node = NodeOf(parent);
  const int count = tree_.PendingChildCount(node);
  if (count == 0) {
    // No rows appear, but the expand button goes; every index stays.
    emit layoutAboutToBeChanged({parent});
    tree_.Expand(node);
    emit layoutChanged({parent});
    return;
  }
  // Qt must hear the row range before the rows exist, so the count is taken ahead of Expand: 2
  // pending children announce rows 0 to 1.
  beginInsertRows(parent, 0, count - 1);
  tree_.Expand(node);
  endInsertRows();
}

QVariant CategoryItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return QString::fromStdString(tree_.At(NodeOf(index)).text);
}

Qt::ItemFlags CategoryItemModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace hammerlook
