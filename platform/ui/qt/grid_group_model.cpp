/*
 * Presents a flat source model as group rows and data rows, still in one flat table. AllEntries
 * reads keys through key_of, sorts the source rows by them and lists everything; Rebuild leaves
 * out what lies in collapsed groups and records where each source row is shown. Source signals
 * lead back here while columns are grouped, and edits go through setData to the source. key_of
 * must be set before SetGroupColumns receives a column, caption_of before group rows are painted,
 * and the source must outlive this model.
 */
#include "platform/ui/qt/grid_group_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <algorithm>
#include <numeric>

#include "platform/ui/qt/qt_text.h"

namespace plat {
namespace {

// The closing "\x1f" keeps "ab" + "c" apart from "a" + "bc", and "\x01" keeps an empty key apart
// from one whose text is merely blank.
std::string PathPart(const GridGroupKey& key) { return (key.empty ? "\x01" : key.text) + "\x1f"; }

}  // namespace

GridGroupModel::GridGroupModel(QAbstractItemModel& source) : source_(source) {
  collator_.setLocale(QLocale(QLocale::German, QLocale::Germany));
  // Also decides what forms one group: "uhren" and "Uhren" compare equal, and the group row shows
  // the text of whichever comes first in the source.
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  // Ungrouped, the view shows the source itself and this model rests.
  auto rebuild = [this] {
    if (!group_columns_.empty()) Rebuild();
  };
  connect(&source_, &QAbstractItemModel::modelReset, this, rebuild);
  connect(&source_, &QAbstractItemModel::layoutChanged, this, rebuild);
  connect(&source_, &QAbstractItemModel::rowsInserted, this, rebuild);
  connect(&source_, &QAbstractItemModel::rowsRemoved, this, rebuild);
  connect(&source_, &QAbstractItemModel::dataChanged, this, &GridGroupModel::SourceDataChanged);
}

void GridGroupModel::SetGroupColumns(std::vector<int> columns) {
  group_columns_ = std::move(columns);
  // Paths hold key texts but no columns, so an old one could collapse an unrelated group under the
  // new columns.
  collapsed_.clear();
  Rebuild();
}

int GridGroupModel::Compare(const GridGroupKey& a, const GridGroupKey& b) const {
  // Two empty keys are equal, otherwise the empty one goes first. Below, a's flag decides for
  // both, so the keys of one column must agree in kind.
  if (a.empty || b.empty) return a.empty == b.empty ? 0 : (a.empty ? -1 : 1);
  if (a.by_number) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  return collator_.compare(Q(a.text), Q(b.text));
}

// Every group row and data row, collapsed or not, in shown order.
std::vector<GridGroupModel::Entry> GridGroupModel::AllEntries() {
  const int rows = source_.rowCount();
  const size_t depth = group_columns_.size();
  // Keys are read once per cell and cached: the sort compares them many times, and
  // SourceDataChanged later needs the old values.
  keys_.assign(static_cast<size_t>(rows), {});
  for (int r = 0; r < rows; ++r) {
    for (int column : group_columns_) keys_[static_cast<size_t>(r)].push_back(key_of(r, column));
  }
  std::vector<int> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), 0);
  // Stability matters: rows with equal keys keep the source's own sort order.
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    const auto& ka = keys_[static_cast<size_t>(a)];
    const auto& kb = keys_[static_cast<size_t>(b)];
    for (size_t level = 0; level < ka.size(); ++level) {
      if (int cmp = Compare(ka[level], kb[level]); cmp != 0) return cmp < 0;
    }
    return false;
  });
  std::vector<Entry> all;
  std::vector<size_t> open(depth, 0);  // the index of each level's current group row
  const std::vector<GridGroupKey>* previous = nullptr;
  for (int r : order) {
    const auto& keys = keys_[static_cast<size_t>(r)];
    // Finds the first level at which this row leaves the previous row's groups. After (A, X), a
    // row (A, Y) stops at level 1: group A stays open, its path is extended, and just a new row
    // for Y is added. Deeper levels are all reopened, so open never points to a group of another
    // parent.
    size_t level = 0;
    while (previous && level < depth && Compare((*previous)[level], keys[level]) == 0) ++level;
    std::string path = level > 0 ? all[open[level - 1]].path : std::string();
    for (; level < depth; ++level) {
      path += PathPart(keys[level]);
      open[level] = all.size();
      all.push_back({static_cast<int>(level), -1, 0, path, keys[level].text});
    }
    // Each enclosing group counts the row, so an outer count is the sum of its inner ones.
    for (size_t l = 0; l < depth; ++l) all[open[l]].count++;
    all.push_back({static_cast<int>(depth), r, 0, path, {}});
    previous = &keys;
  }
  return all;
}

void GridGroupModel::Rebuild() {
  beginResetModel();
  entries_.clear();
  row_of_source_.assign(static_cast<size_t>(source_.rowCount()), -1);
  int hidden_below = -1;  // rows deeper than this level are in a collapsed group
  for (Entry& entry : AllEntries()) {
    // With a group at level 0 collapsed, levels 1 and deeper are skipped until the next entry at
    // level 0 ends the hiding. Inner groups skipped this way stay in collapsed_ and keep their
    // state for when the outer one opens.
    if (hidden_below >= 0 && entry.level > hidden_below) continue;
    hidden_below = -1;
    if (entry.source_row >= 0) row_of_source_[static_cast<size_t>(entry.source_row)] = static_cast<int>(entries_.size());
    if (entry.source_row < 0 && collapsed_.count(entry.path)) hidden_below = entry.level;
    entries_.push_back(std::move(entry));
  }
  endResetModel();
  // Called after the reset has ended, so the callback already sees the new rows.
  if (on_rebuilt) on_rebuilt();
}

void GridGroupModel::SourceDataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                       const QList<int>& roles) {
  if (group_columns_.empty()) return;
  // A changed group value moves its row; any other change repaints it.
  for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
    // A row unknown to the cached keys forces a rebuild, and so does an invalid index, whose -1
    // becomes huge in the cast.
    if (static_cast<size_t>(r) >= keys_.size()) return Rebuild();
    for (size_t level = 0; level < group_columns_.size(); ++level) {
      // Exact equality, stricter than Compare: a change of case alone also rebuilds, since the
      // group row may show that text.
      if (!(key_of(r, group_columns_[level]) == keys_[static_cast<size_t>(r)][level])) return Rebuild();
    }
  }
  for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
    const int row = RowOfSource(r);
    if (row >= 0) emit dataChanged(index(row, top_left.column()), index(row, bottom_right.column()), roles);
  }
}

int GridGroupModel::RowOfSource(int source_row) const {
  const auto r = static_cast<size_t>(source_row);
  return r < row_of_source_.size() ? row_of_source_[r] : -1;
}

// For group rows only: a data row's level equals the number of group columns and would index past
// their end.
std::string GridGroupModel::GroupText(int row) const {
  const Entry& entry = entries_[static_cast<size_t>(row)];
  const int column = group_columns_[static_cast<size_t>(entry.level)];
  return caption_of(column) + ": " + entry.value + " (" + std::to_string(entry.count) + ")";
}

bool GridGroupModel::IsExpanded(int row) const {
  return IsGroupRow(row) && !collapsed_.count(entries_[static_cast<size_t>(row)].path);
}

void GridGroupModel::SetExpanded(int row, bool expanded) {
  if (!IsGroupRow(row) || IsExpanded(row) == expanded) return;
  const std::string& path = entries_[static_cast<size_t>(row)].path;
  if (expanded) {
    collapsed_.erase(path);
  } else {
    collapsed_.insert(path);
  }
  Rebuild();
}

void GridGroupModel::Reveal(int source_row) {
  if (RowOfSource(source_row) >= 0 || collapsed_.empty()) return;
  const auto r = static_cast<size_t>(source_row);
  if (r >= keys_.size()) return;
  std::string path;
  // Erases every prefix of the path, outermost first: for keys A and B, "A\x1f" and then
  // "A\x1fB\x1f". A collapsed outer group would hide the inner one as well.
  for (const GridGroupKey& key : keys_[r]) {
    path += PathPart(key);
    collapsed_.erase(path);
  }
  Rebuild();
}

int GridGroupModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int GridGroupModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : source_.columnCount();
}

QVariant GridGroupModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Entry& entry = entries_[static_cast<size_t>(index.row())];
  if (entry.source_row >= 0) return source_.index(entry.source_row, index.column()).data(role);
  switch (role) {
    case Qt::DisplayRole:
      // The text stands in column 0 alone, indented by four spaces per level, as a flat table has
      // no nesting of its own.
      if (index.column() != 0) return {};
      return QString(entry.level * 4, QLatin1Char(' ')) +
             (IsExpanded(index.row()) ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) +
             Q(GroupText(index.row()));
    case Qt::FontRole: {
      QFont font;
      font.setBold(true);
      return font;
    }
    case Qt::BackgroundRole:
      return QBrush(QColor(0xe8, 0xec, 0xf2));
    default:
      return {};
  }
}

QVariant GridGroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Sections here count shown rows, group rows included, so the source's row headers would not
  // line up.
  if (orientation == Qt::Vertical) return {};
  return source_.headerData(section, orientation, role);
}

Qt::ItemFlags GridGroupModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const Entry& entry = entries_[static_cast<size_t>(index.row())];
  // Enabled but not selectable or editable.
  if (entry.source_row < 0) return Qt::ItemIsEnabled;
  return source_.flags(source_.index(entry.source_row, index.column()));
}

bool GridGroupModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || IsGroupRow(index.row())) return false;
  // Nothing is emitted here; the source's dataChanged arrives in SourceDataChanged, which regroups
  // or repaints.
  return source_.setData(source_.index(SourceRow(index.row()), index.column()), value, role);
}

}  // namespace plat
