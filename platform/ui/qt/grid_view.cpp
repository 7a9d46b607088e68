/*
 * Shows the records of a dataset as a Qt table that can be sorted, filtered, grouped and summed.
 * GridModel caches the source in one read, GridProxy filters and sorts those rows, and the table
 * shows either the proxy or, while a column is grouped, the group model on top of it. A record
 * thus has a source row, a proxy row and a shown row, and bookmarks tie it to the dataset. Dataset
 * notices enter through the model's data link overrides, update the cache and reach GridView as
 * callbacks; row heights and most footer work wait for a timer that ends in Flush. Focus and
 * dataset cursor follow each other, with syncing_ breaking the circle. SetColumns must run before
 * anything that takes a column number, as it sizes the per-column state.
 */
#include "platform/ui/qt/grid_view.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QDrag>
#include <QMimeData>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <QVBoxLayout>
#include <algorithm>
#include <typeinfo>
#include <unordered_map>

#include "platform/data/field.h"
#include "platform/data/field_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/number_text.h"
#include "platform/ui/error_display.h"
#include "platform/ui/grid_row_drag.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/grid_column_chooser.h"
#include "platform/ui/qt/grid_filter_builder.h"
#include "platform/ui/qt/grid_group_model.h"
#include "platform/ui/qt/grid_navigator.h"
#include "platform/ui/qt/qt_text.h"

namespace plat {
namespace {

// ResolveKinds gives these types GridValueKind::Number unless the column is a check box or a value
// list. Their cells are then read with GetAsFloat, sort by number and stand at the right edge; a
// type left out here is handled as text.
bool IsNumeric(TFieldType t) {
  switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint:
      return true;
    default:
      return false;
  }
}

// A time alone counts as a date here, so such a field is read with GetAsDateTime and sorts by its
// number.
bool IsDate(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

// One cached record. The vectors run parallel to the model's columns, but text_pending and the two
// picture vectors have length 0 when no column needs them, so their size must be checked before
// indexing. ShapeRow sets the sizes.
struct Row {
  TBookmark bookmark;
  std::vector<GridValue> values;
  // Per column, when any column's text is deferred: the cell's value is
  // read but its text not made yet (GridModel::Cell makes it).
  std::vector<bool> text_pending;
  std::vector<QPixmap> pictures;  // per column; empty when no column shows a picture
  std::vector<size_t> picture_keys;  // a hash of each picture's bytes, to see it change
};

// The row of each bookmark: an open-addressing table of row numbers
// (linear probing) over the rows' own bookmarks, built once per read of the
// source, its storage kept from one read to the next. Of rows that share a
// bookmark the first is found.
class BookmarkIndex {
 public:
  // Leaves no slots at all, a state in which Find answers -1 for any bookmark.
  void Clear() { slots_.clear(); }
  void Build(const std::vector<Row>& rows) {
    // The size is a power of two, so that masking with size - 1 works as a modulo, and at least
    // twice the row count, so that a probe meets a free slot. With 100 rows it doubles from 16 to
    // 256, since 128 is still below 200.
    size_t size = 16;
    while (size < rows.size() * 2) size *= 2;
    slots_.assign(size, -1);
    for (size_t r = 0; r < rows.size(); ++r) {
      // The probe ends at a free slot or at a row with an equal bookmark. In the second case the
      // slot keeps its earlier row number, which is how the first of several equal rows wins.
      size_t s = Home(rows[r].bookmark);
      while (slots_[s] >= 0 && rows[static_cast<size_t>(slots_[s])].bookmark != rows[r].bookmark) s = Next(s);
      if (slots_[s] < 0) slots_[s] = static_cast<int>(r);
    }
  }
  // -1 when no row has the bookmark.
  int Find(const std::vector<Row>& rows, const TBookmark& bookmark) const {
    // With no slots the mask in Home would be size_t's largest value and the first access would
    // fall outside the vector.
    if (slots_.empty()) return -1;
    // The loop needs no counter: at least half of the slots hold -1, so the walk from the home
    // slot reaches either the bookmark or a free slot.
    for (size_t s = Home(bookmark);; s = Next(s)) {
      const int r = slots_[s];
      if (r < 0) return -1;
      // The bookmark itself is compared, not just its hash, since different bookmarks can share a
      // home slot or be pushed into each other's run. The range check keeps a row number from
      // indexing past a vector shorter than the one the table was built over.
      if (static_cast<size_t>(r) < rows.size() && rows[static_cast<size_t>(r)].bookmark == bookmark) return r;
    }
  }

 private:
  // The mask is right only for a power-of-two size, which Build provides, and for a table that is
  // not empty.
  size_t Home(const TBookmark& bookmark) const { return std::hash<TBookmark>{}(bookmark) & (slots_.size() - 1); }
  size_t Next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  std::vector<int> slots_;  // row numbers, -1 empty; never more than half full
};

// How a column's text is made. Field: read with the row from the field (a
// string, a handler, a hook). The others are made from the cell's number
// when the text is first asked for, as the field would give it: its display
// format, or a plain date-time or integer field's own text.
enum class CellTextSource : uint8_t { Field, NumberFormat, DateFormat, DateText, IntegerText };

// Default-constructed it means Field, so an empty return from DeferredTextOf says that the text is
// read together with the row.
struct DeferredText {
  CellTextSource source = CellTextSource::Field;
  TFieldType type = ftUnknown;  // DateText: the field's type
  std::string format;           // NumberFormat, DateFormat
};

// The source of a column's text over field F (nullptr: none).
DeferredText DeferredTextOf(const TField* f, const GridColumn& column, GridValueKind kind) {
  // A hook or handler works on the field, which holds this record's value just while the dataset
  // stands on it. Such a text cannot wait until the cell is painted, when the cursor may be
  // elsewhere.
  if (!f || column.display_text || f->OnGetText) return {};
  // A display format is looked at before the field's class, so an integer field with a format is
  // shown through the format and not as plain digits.
  if (kind == GridValueKind::Number && !f->DisplayFormat().empty())
    return {CellTextSource::NumberFormat, f->DataType(), f->DisplayFormat()};
  if (kind == GridValueKind::Date && !f->DisplayFormat().empty())
    return {CellTextSource::DateFormat, f->DataType(), f->DisplayFormat()};
  // The exact class is compared on purpose: a class derived from one of these may word its value
  // differently, and it falls through to Field. A dynamic_cast would take it for its base.
  const std::type_info& type = typeid(*f);
  if (kind == GridValueKind::Date &&
      (type == typeid(TDateTimeField) || type == typeid(TDateField) || type == typeid(TTimeField)))
    return {CellTextSource::DateText, f->DataType(), {}};
  if (kind == GridValueKind::Number &&
      (type == typeid(TSmallintField) || type == typeid(TIntegerField) || type == typeid(TWordField)))
    return {CellTextSource::IntegerText, f->DataType(), {}};
  return {};
}

// Whether a text column over field F shows the field's string as it stands
// (no handler, no hook, no value list): its text is read with its null flag.
bool IsPlainText(const TField* f, const GridColumn& column) {
  // Unlike the exact class test above, the cast also accepts classes derived from TStringField.
  // ReadCell then gets the text and the null flag from a single GetAsString call.
  return f && !column.display_text && !f->OnGetText && column.kind != GridColumnKind::ValueList &&
         dynamic_cast<const TStringField*>(f) != nullptr;
}

// A made text of these is never empty.
bool NeverEmpty(CellTextSource source) {
  // Lets CellEmpty answer for a pending cell without making its text. The two format sources are
  // left out, since what a format yields has to be looked at.
  return source == CellTextSource::DateText || source == CellTextSource::IntegerText;
}

// The text alone would not do: with a format of two decimals 1.001 and 1.002 are both shown as
// 1.00, yet they sort and sum differently. For a picture the number carries a remainder of its
// hash, so a new picture counts as a change too.
bool SameValue(const GridValue& a, const GridValue& b) {
  return a.null == b.null && a.text == b.text && a.number == b.number;
}

// The longest text a cell editor takes: the string field's size (0: no limit).
constexpr int kMaxLengthRole = Qt::UserRole + 1;

// Cell editors take no longer text than their field holds.
class GridCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class chooses the editor; the limit comes from the model through kMaxLengthRole. 0 is
  // skipped because setMaxLength(0) would let nothing be typed, and editors that are not line
  // edits stay as they are.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    const int max_length = index.data(kMaxLengthRole).toInt();
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && max_length > 0) line->setMaxLength(max_length);
    return editor;
  }
};

}  // namespace

// The columns of one model row whose values changed, first to last.
struct GridRowChange {
  // A row of GridModel, not of the sorted, filtered or grouped view; it has to be mapped before
  // the table is touched with it.
  int row = 0;
  // Both ends are included and columns between them may be unchanged: changes in columns 1 and 4
  // give first 1 and last 4.
  int first = 0;
  int last = 0;
};

// A binary search over (field, column) pairs, which GridModel::SetColumns keeps sorted. If two
// columns show the same field, the one with the lower number is found. The result is nullptr for a
// field without a column and for a row with fewer cells than that column needs.
const GridValue* GridRowValues::Value(std::string_view field) const {
  const auto found = std::lower_bound(fields_.begin(), fields_.end(), field,
                                      [](const auto& entry, std::string_view name) { return entry.first < name; });
  if (found == fields_.end() || found->first != field || found->second >= values_.size()) return nullptr;
  return &values_[found->second];
}

// The cached table: one Row per dataset record, in dataset order.
class GridModel final : public QAbstractTableModel, public TDataLink {
 public:
  // The locale is kept by reference and used whenever a text is made, so it must outlive the
  // model.
  GridModel(const Locale& locale) : locale_(locale) {}

  std::vector<GridColumn> columns;
  std::vector<GridColumnKind> kinds;  // resolved
  // Filled together with kinds when an open dataset is read. Before the first such read both are
  // empty, which is why GridView checks their size before indexing.
  std::vector<GridValueKind> value_kinds;
  // Asks the view to follow the dataset's cursor. Under the update lock the calls are folded into
  // one, made by the last Unlock.
  std::function<void()> on_current_changed;
  // Called after endResetModel, when the new rows and the bookmark index are in place and may be
  // read.
  std::function<void()> on_reset;
  bool drag_enabled = false;
  std::function<void(std::exception_ptr)> on_error;
  std::function<void()> on_editing_changed;
  // After the cells of rows changed (dataChanged was emitted for them).
  std::function<void(const std::vector<GridRowChange>&)> on_rows_changed;
  // The view's style hooks (OnRowCellStyle first, then OnCellStyle).
  const std::function<CellStyle(const TBookmark&, int)>* style = nullptr;
  // Both hooks are pointers to the view's own members, so a hook assigned or replaced later takes
  // effect without telling the model.
  const std::function<CellStyle(const GridRowValues&, int)>* row_style = nullptr;

  bool Styled() const { return (style && *style) || (row_style && *row_style); }
  // The row hook wins; the bookmark hook is asked only when no row hook is set. A row hook sees
  // the whole row, so Values makes its deferred texts first. data() asks separately for text
  // colour, background and font, so a hook can run several times for one painted cell and should
  // be cheap.
  CellStyle StyleOf(int row, int column) const {
    if (row_style && *row_style) return (*row_style)(GridRowValues(field_index_, Values(row)), column);
    return style && *style ? (*style)(RowAt(row).bookmark, column) : CellStyle{};
  }
  // Replaces the columns and the sorted name index that GridRowValues searches. The cached rows
  // keep their old number of cells until Reload, which the caller has to run.
  void SetColumns(std::vector<GridColumn> new_columns) {
    columns = std::move(new_columns);
    field_index_.clear();
    for (size_t c = 0; c < columns.size(); ++c) field_index_.emplace_back(columns[c].field, c);
    std::sort(field_index_.begin(), field_index_.end());
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
  }
  // A row as read: the texts of its deferred cells may not be made yet
  // (Cell and Values make them).
  const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
  // One cell with its text.
  const GridValue& Cell(int row, size_t column) const {
    // The model is const here but the text may still have to be made and stored. The returned
    // reference holds until the next Reload, which hands the rows' storage to other records.
    Row& r = MutableRow(row);
    FinishText(r, column);
    return r.values[column];
  }
  // Every cell of a row with its text.
  const std::vector<GridValue>& Values(int row) const {
    Row& r = MutableRow(row);
    for (size_t c = 0; c < r.text_pending.size(); ++c) FinishText(r, c);
    return r.values;
  }
  // Whether a cell is empty (NULL or without text), making its text only
  // where that decides.
  bool CellEmpty(int row, size_t column) const {
    // A sort asks this for both sides of a comparison. For plain integer and date columns the
    // answer comes from the null flag and the column's source, so sorting them makes no text at
    // all.
    const Row& r = RowAt(row);
    const GridValue& v = r.values[column];
    if (v.null) return true;
    if (column < r.text_pending.size() && r.text_pending[column] && NeverEmpty(deferred_[column].source))
      return false;
    return Cell(row, column).text.empty();
  }
  int MaxLength(size_t column) const {
    // 0 leaves the editor without a limit. That covers a column whose field was not found, fields
    // of other types, and a column with a display_text hook, whose shown text is not the field's
    // own.
    const TField* f = column < fields_.size() ? fields_[column] : nullptr;
    return f && f->DataType() == ftString && !columns[column].display_text ? f->Size() : 0;
  }
  int RowOf(const TBookmark& bookmark) const { return row_of_.Find(rows_, bookmark); }
  // The column a column sorts by: its live source, else itself.
  int SortColumnOf(int column) const {
    // A countdown in column 3 that is worded from column 2 gives 2. A column without a live source
    // gives itself, as does any column before the first read, when the vector is still empty.
    const auto c = static_cast<size_t>(column);
    return c < live_source_columns_.size() && live_source_columns_[c] >= 0 ? live_source_columns_[c] : column;
  }

  // The update lock: changed rows and cursor moves are gathered and
  // announced when the last lock goes.
  void Lock() { ++lock_depth_; }
  void Unlock() {
    // An Unlock without a Lock does nothing, and of nested locks only the outermost one announces.
    if (lock_depth_ == 0 || --lock_depth_ > 0) return;
    // The list is taken out before anything is announced, so a handler that locks and changes rows
    // again starts with an empty one.
    std::vector<GridRowChange> changes = std::move(pending_);
    pending_.clear();
    Announce(changes);
    // The cursor is followed after the rows were announced: the announcement may sort the rows
    // again, and the focus should land where the record is then.
    if (follow_pending_) {
      follow_pending_ = false;
      if (on_current_changed) on_current_changed();
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The caption falls back to the field's display label and then to the bare field name, so a
    // header has a text even without a dataset.
    const std::string& caption = columns[static_cast<size_t>(section)].caption;
    if (!caption.empty()) return Q(caption);
    TDataSet* ds = DataSet();
    TField* f = ds ? ds->FindField(columns[static_cast<size_t>(section)].field) : nullptr;
    return Q(f ? f->DisplayLabel() : columns[static_cast<size_t>(section)].field);
  }

  // The root (an invalid index) is no cell.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return QAbstractTableModel::flags(index);
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (drag_enabled) f |= Qt::ItemIsDragEnabled;
    const auto c = static_cast<size_t>(index.column());
    // A check box changes through CheckStateRole and opens no editor, so ItemIsEditable is kept
    // for the other kinds.
    if (kinds[c] == GridColumnKind::CheckBox) f |= Qt::ItemIsUserCheckable;
    if (columns[c].editable && kinds[c] != GridColumnKind::CheckBox) f |= Qt::ItemIsEditable;
    return f;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Row& row = RowAt(index.row());
    const auto c = static_cast<size_t>(index.column());
    // The cell as read: its null flag and number are final, but its text may still be pending.
    // Branches that need the text go through Cell or Values.
    const GridValue& v = row.values[c];
    switch (role) {
      case Qt::DisplayRole:
        // These kinds show themselves through the check state and the decoration; a display text
        // would be drawn beside them. Their text stays available under EditRole.
        if (kinds[c] == GridColumnKind::CheckBox || kinds[c] == GridColumnKind::Picture) return {};
        // The hook runs each time the text is asked for, so a countdown moves with a mere repaint
        // and no change of the row. It receives the whole row with its texts made. A NULL cell
        // skips the hook and shows its stored text.
        if (columns[c].live_text && !v.null)
          return Q(columns[c].live_text(GridRowValues(field_index_, Values(index.row()))));
        return Q(Cell(index.row(), c).text);
      // The stored text, also for live columns and check boxes. Cell editors start from it and
      // GridView::CellText reads it.
      case Qt::EditRole:
        return Q(Cell(index.row(), c).text);
      case Qt::CheckStateRole:
        if (kinds[c] != GridColumnKind::CheckBox) return {};
        return !v.null && v.number != 0 ? Qt::Checked : Qt::Unchecked;
      case Qt::DecorationRole:
        // The index is within range because one picture column is enough for ShapeRow to give the
        // row a picture slot per column. A picture that could not be decoded is null and shows
        // nothing.
        if (kinds[c] == GridColumnKind::Picture && !row.pictures[c].isNull()) return row.pictures[c];
        return {};
      case kMaxLengthRole:
        return MaxLength(c);
      case Qt::TextAlignmentRole:
        if (value_kinds[c] == GridValueKind::Number) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
      case Qt::ForegroundRole: {
        // A link keeps its own colour; the style hooks are not asked for its text colour, though
        // their background still applies.
        if (kinds[c] == GridColumnKind::Hyperlink) return QColor(0x1a, 0x5f, 0xb4);
        if (Styled()) {
          if (auto colour = StyleOf(index.row(), index.column()).text) return *colour;
        }
        return {};
      }
      case Qt::BackgroundRole:
        if (Styled()) {
          if (auto colour = StyleOf(index.row(), index.column()).background) return *colour;
        }
        return {};
      case Qt::FontRole: {
        // Only a cell whose font differs gets one: the view's own font
        // costs no font resolution per cell.
        const bool link = kinds[c] == GridColumnKind::Hyperlink;
        const bool struck = Styled() && StyleOf(index.row(), index.column()).strike_out;
        if (!link && !struck) return {};
        QFont font;
        font.setUnderline(link);
        font.setStrikeOut(struck);
        return font;
      }
      default:
        return {};
    }
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    TDataSet* ds = DataSet();
    if (!ds || !index.isValid()) return false;
    const auto c = static_cast<size_t>(index.column());
    TField* f = ds->FindField(columns[c].field);
    if (!f) return false;
    // Other roles are refused before the dataset is touched, so no edit is begun for them.
    if (role != Qt::CheckStateRole && role != Qt::EditRole) return false;
    // A cell edit ends inside Qt's event handling: a failure (a record
    // locked elsewhere, a full disk) cancels the edit and is reported here,
    // so no half-edited row stays and no exception crosses Qt.
    try {
      // Edit works on the dataset's current record, so the cursor has to move to the cell's row
      // first.
      ds->GotoBookmark(RowAt(index.row()).bookmark);
      ds->Edit();
      if (role == Qt::CheckStateRole) {
        f->SetAsBoolean(value.toInt() == Qt::Checked);
      } else {
        f->SetAsString(S(value.toString()));
      }
      ds->Post();  // the record notification refreshes the row
      return true;
    } catch (...) {
      // The failure may have come before Edit took hold, for instance while moving to the row.
      // Cancel is called just for a dataset that is still editing or inserting.
      if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Cancel();
      if (on_error) on_error(std::current_exception());
      return false;
    }
  }

  // The one read of the source. The rows read before, and those kept from
  // a longer read (or from before the source was closed: a filter change
  // closes and reopens it), lend their storage to the new ones: a fill
  // allocates per row only what its texts need.
  void Reload() {
    // The view must not read rows while they are replaced, so the whole read lies between
    // beginResetModel and endResetModel, on the failing path as well.
    beginResetModel();
    // Changes gathered under the lock name rows of the old read. Announced later they could point
    // at other records or past the end.
    pending_.clear();
    row_of_.Clear();
    // The old rows move to the spares with the storage of their strings and vectors. When the
    // dataset is closed nothing is read, and the table ends up empty with its storage kept for the
    // next opening.
    for (Row& row : rows_) spare_rows_.push_back(std::move(row));
    rows_.clear();
    TDataSet* ds = DataSet();
    if (ds && ds->Active()) {
      ResolveKinds(*ds);
      // The read walks the dataset's cursor, and the link's handlers would take those moves for
      // changes. While this flag is set they return at once.
      loading_ = true;
      ds->DisableControls();
      try {
        // The cursor is noted before the walk and put back afterwards, provided the record still
        // exists; otherwise it stays where the read ended.
        const TBookmark current = ds->Bookmark();
        ReadAllRows(*ds);
        if (!current.empty() && ds->BookmarkValid(current)) ds->GotoBookmark(current);
      } catch (...) {
        // The rows read so far stay in the table. Controls, flag and model reset are all brought
        // back before the error goes on, since a view left inside a reset could not be used again.
        // on_reset is not called in this case.
        ds->EnableControls();
        loading_ = false;
        endResetModel();
        throw;
      }
      // Enabling the controls may report a changed dataset. The flag falls after it, so that such
      // a report does not start a second read.
      ds->EnableControls();
      loading_ = false;
    }
    endResetModel();
    if (on_reset) on_reset();
  }

 protected:
  void ActiveChanged() override { Reload(); }
  // Moving the cursor (First, GotoBookmark, ...) reports a changed dataset
  // too; while the rows are the ones cached, only the current row is read
  // again, so the one read per open or refresh holds.
  void DataSetChanged() override {
    // The model's own walk through the records in Reload.
    if (loading_) return;
    TDataSet* ds = DataSet();
    // A record being inserted is read once it is posted: reading the rows
    // now would move the cursor and end the insert.
    if (ds && ds->Active() && ds->State() == dsInsert) return;
    // Decides between one row and a full read. With 100 cached rows, 100 records and a known
    // current bookmark, just the current row is read again. After a delete the count is 99, so
    // everything is read. A current record without a cached row also leads to a full read.
    if (ds && ds->Active() && ds->State() == dsBrowse &&
        ds->RecordCount() == static_cast<int>(rows_.size()) &&
        (ds->IsEmpty() || RowOf(ds->Bookmark()) >= 0)) {
      // The row is refreshed before the view follows the cursor to it. If the reread finds no
      // difference nothing is announced, which keeps plain cursor moves cheap.
      RecordChanged(nullptr);
      CurrentChanged();
      return;
    }
    Reload();
  }
  void LayoutChanged() override { DataSetChanged(); }
  void EditingChanged() override {
    if (on_editing_changed) on_editing_changed();
  }
  void DataSetScrolled(int) override {
    if (!loading_) CurrentChanged();
  }
  void RecordChanged(TField*) override {
    TDataSet* ds = DataSet();
    if (loading_ || !ds || !ds->Active() || ds->IsEmpty()) return;
    // Under the lock a record being edited is read once, when it is posted.
    if (lock_depth_ > 0 && ds->State() != dsBrowse) return;
    // A record without a cached row, such as one being inserted, has no place in the table yet and
    // is left alone.
    const int row = RowOf(ds->Bookmark());
    if (row < 0) return;
    // The cache is updated at once even under the lock; what waits is the announcement. Code that
    // reads cells inside the lock therefore sees the new values.
    const auto [first, last] = ReadRow(*ds, rows_[static_cast<size_t>(row)]);
    if (first < 0) return;
    if (lock_depth_ > 0) {
      Gather({row, first, last});
      return;
    }
    Announce({{row, first, last}});
  }

 private:
  // Under the lock a flag is enough: walking a hundred records makes the view follow once, to
  // where the cursor stands at the end.
  void CurrentChanged() {
    if (lock_depth_ > 0) {
      follow_pending_ = true;
    } else if (on_current_changed) {
      on_current_changed();
    }
  }

  // Keeps one entry per row and widens its span: a change in column 1 followed by one in column 3
  // gives 1 to 3. Writing rows c, d and c again is later announced as two rows.
  void Gather(const GridRowChange& change) {
    for (GridRowChange& pending : pending_) {
      if (pending.row != change.row) continue;
      pending.first = std::min(pending.first, change.first);
      pending.last = std::max(pending.last, change.last);
      return;
    }
    pending_.push_back(change);
  }

  void Announce(const std::vector<GridRowChange>& changes) {
    if (changes.empty()) return;
    // Qt hears about the rows one by one, then the view gets the whole list in one call, so that a
    // batch causes one new sort and not one per row.
    for (const GridRowChange& change : changes) {
      emit dataChanged(index(change.row, change.first), index(change.row, change.last));
    }
    if (on_rows_changed) on_rows_changed(changes);
  }

  // Rebuilds the vectors that run parallel to columns; entry c of each belongs to column c, so
  // every pass of the loop below pushes exactly one element to each. The field pointers come from
  // this dataset and are looked up anew at each read.
  void ResolveKinds(TDataSet& ds) {
    kinds.clear();
    value_kinds.clear();
    fields_.clear();
    deferred_.clear();
    plain_text_.clear();
    any_deferred_ = false;
    live_source_columns_.assign(columns.size(), -1);
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].live_source.empty()) continue;
      for (size_t s = 0; s < columns.size(); ++s) {
        // If several columns show the source field, the last of them is used. If none does, the
        // entry stays -1 and the column sorts and changes by its own value.
        if (columns[s].field == columns[c].live_source) live_source_columns_[c] = static_cast<int>(s);
      }
    }
    has_pictures_ = false;
    yes_text_ = GridText("Yes");
    no_text_ = GridText("No");
    for (const GridColumn& col : columns) {
      TField* f = ds.FindField(col.field);
      fields_.push_back(f);
      GridColumnKind kind = col.kind;
      if (kind == GridColumnKind::Auto) {
        // Auto turns a boolean field into a check box and a graphic blob into a picture. Anything
        // else is text, and so is a column whose field was not found.
        kind = f && f->DataType() == ftBoolean ? GridColumnKind::CheckBox
               : f && f->IsBlob() && f->DataType() == ftGraphic ? GridColumnKind::Picture
                                                               : GridColumnKind::Text;
      }
      kinds.push_back(kind);
      has_pictures_ = has_pictures_ || kind == GridColumnKind::Picture;
      GridValueKind vk = GridValueKind::Text;
      // Tested before the field's type, so that a value list over an integer field filters as a
      // choice and not as a number.
      if (kind == GridColumnKind::CheckBox || kind == GridColumnKind::ValueList) {
        vk = GridValueKind::Choice;
      } else if (f && IsNumeric(f->DataType())) {
        vk = GridValueKind::Number;
      } else if (f && IsDate(f->DataType())) {
        vk = GridValueKind::Date;
      }
      value_kinds.push_back(vk);
      // Only columns that end up as plain text may put off their text. Links, value lists, check
      // boxes and pictures get theirs, if any, while the record is current.
      deferred_.push_back(kind == GridColumnKind::Text ? DeferredTextOf(f, col, vk) : DeferredText{});
      plain_text_.push_back(vk == GridValueKind::Text && IsPlainText(f, col));
      any_deferred_ = any_deferred_ || deferred_.back().source != CellTextSource::Field;
    }
  }

  // Every record of the source, first to last, as one long read.
  void ReadAllRows(TDataSet& ds) {
    // Opens a bracket that must be closed on both ways out, also when a record fails to read.
    ds.BeginLongRead();
    try {
      for (ds.First(); !ds.Eof(); ds.Next()) {
        rows_.push_back(TakeSpareRow());
        FillRow(ds, rows_.back());
      }
    } catch (...) {
      // The rows read before the failure stay cached, so the index has to cover them for RowOf to
      // find them.
      row_of_.Build(rows_);
      try {
        ds.EndLongRead();
      } catch (...) {
        // The read's own error is the one to report.
      }
      throw;
    }
    // Built before the long read ends: should EndLongRead throw, the index already matches the
    // rows.
    row_of_.Build(rows_);
    ds.EndLongRead();
  }

  // The row comes with the old record's values still in it. FillRow must write over them before
  // anyone looks.
  Row TakeSpareRow() {
    if (spare_rows_.empty()) return Row{};
    Row row = std::move(spare_rows_.back());
    spare_rows_.pop_back();
    return row;
  }

  // The current record into a new row of a read of the whole source: its
  // cells are written over whatever a spare row held, nothing compared.
  void FillRow(TDataSet& ds, Row& row) const {
    // The bookmark becomes the row's key in the index, so it is taken from the same cursor
    // position as the values.
    row.bookmark = ds.Bookmark();
    ShapeRow(row);
    for (size_t c = 0; c < columns.size(); ++c) ReadCell(c, row);
  }

  void ShapeRow(Row& row) const {
    row.values.resize(columns.size());
    // This drops all pending marks, so texts still wanted have to be finished before the call.
    // With no deferred column the vector has length 0, and the size checks in Values and
    // FinishText then skip the work.
    row.text_pending.assign(any_deferred_ ? columns.size() : 0, false);
    // Pictures and their keys are resized together and keep their contents. A reused row whose
    // picture is the same as before therefore need not decode it again.
    row.pictures.resize(has_pictures_ ? columns.size() : 0);
    row.picture_keys.resize(has_pictures_ ? columns.size() : 0);
  }

  // The current record into `row`, whatever it held before; returns the
  // first and last column whose value or text changed ({-1, -1}: none),
  // the texts made on both sides. A live column changes with its source,
  // not as time passes.
  std::pair<int, int> ReadRow(TDataSet& ds, Row& row) const {
    row.bookmark = ds.Bookmark();
    // A row of another width cannot be compared cell by cell, so all its columns count as changed.
    const bool fresh = row.values.size() != columns.size();
    // Pending texts are made from the old numbers before ShapeRow drops the marks. Otherwise a
    // cell nobody has looked at yet would compare an unmade text with a made one and count as
    // changed.
    for (size_t c = 0; c < row.text_pending.size(); ++c) FinishText(row, c);
    ShapeRow(row);
    std::vector<bool> changed(columns.size(), fresh);
    for (size_t c = 0; c < columns.size(); ++c) {
      // Moving saves copying the old text. It leaves the cell's text unspecified, which is fine
      // because ReadCell and FinishText together write flag, number and text anew.
      const GridValue before = std::move(row.values[c]);
      ReadCell(c, row);
      FinishText(row, c);
      if (!fresh) changed[c] = !SameValue(before, row.values[c]) || changed[c];
    }
    int first = -1, last = -1;
    for (size_t c = 0; c < columns.size(); ++c) {
      // With a countdown in column 3 worded from column 2, a new value in column 2 gives {2, 3}. A
      // different value of column 3 alone gives {-1, -1}, since that is just time passing.
      const int source = live_source_columns_.empty() ? -1 : live_source_columns_[c];
      if (!(source >= 0 ? changed[static_cast<size_t>(source)] : changed[c])) continue;
      if (first < 0) first = static_cast<int>(c);
      last = static_cast<int>(c);
    }
    return {first, last};
  }

  void ReadCell(size_t c, Row& row) const {
    GridValue& v = row.values[c];
    TField* f = c < fields_.size() ? fields_[c] : nullptr;
    if (!f) {
      v = GridValue{};
      return;
    }
    // Text cells carry 0 here, and nothing is left over from the record a reused row held before,
    // so the comparison in SameValue is not misled.
    v.number = 0;
    if (kinds[c] == GridColumnKind::Picture) {
      // The bytes' hash stands for the picture when rows are compared.
      v.null = f->IsNull();
      v.text.clear();
      const std::string bytes = v.null ? std::string() : f->AsString();
      const size_t key = std::hash<std::string>{}(bytes);
      // Decoding is the costly part and is skipped when the bytes hash to the same key. Bytes that
      // cannot be decoded leave a null pixmap.
      if (key != row.picture_keys[c]) {
        row.pictures[c] = QPixmap();
        if (!bytes.empty()) row.pictures[c].loadFromData(QByteArray::fromStdString(bytes));
      }
      row.picture_keys[c] = key;
      // The remainder is small enough for a double to hold it exactly, which a full 64-bit hash is
      // not. Two different pictures with the same remainder would compare as equal.
      v.number = static_cast<double>(key % 1000000007u);
      return;
    }
    if (kinds[c] == GridColumnKind::CheckBox) {
      // A NULL box keeps its null flag but has the number 0 and the No text, so it is drawn
      // unchecked.
      v.null = f->IsNull();
      v.number = !v.null && f->AsBoolean() ? 1 : 0;
      v.text = v.number != 0 ? yes_text_ : no_text_;
      return;
    }
    if (value_kinds[c] == GridValueKind::Number) {
      v.null = !f->GetAsFloat(v.number);
    } else if (value_kinds[c] == GridValueKind::Date) {
      v.null = !f->GetAsDateTime(v.number);
    } else if (plain_text_[c]) {
      // The text goes straight into the cell, reusing its storage. Returning here skips no hook,
      // since IsPlainText rules out columns that have one.
      v.null = !f->GetAsString(v.text);
      return;
    } else {
      v.null = f->IsNull();
    }
    if (any_deferred_ && deferred_[c].source != CellTextSource::Field) {
      // The number is stored and the text is left for FinishText. A NULL cell has nothing to make,
      // so its text is cleared now and it is not marked.
      row.text_pending[c] = !v.null;
      if (v.null) v.text.clear();
      return;
    }
    if (v.null && f->OnGetText) {
      // A calculated text (a folder's name, say) comes from the handler
      // alone; the field itself holds nothing.
      v.text = f->DisplayText();
      // The handler's text decides: a cell it gave words to no longer counts as NULL and takes
      // part in sorting and filtering like any other.
      v.null = v.text.empty();
    } else if (v.null) {
      v.text.clear();
    } else if (!f->DisplayFormat().empty() && value_kinds[c] == GridValueKind::Number) {
      v.text = FormatNumber(v.number, f->DisplayFormat(), locale_);
    } else if (!f->DisplayFormat().empty() && value_kinds[c] == GridValueKind::Date) {
      v.text = FormatDateTime(v.number, f->DisplayFormat());
    } else {
      v.text = f->DisplayText();
    }
    // The hook comes last and gets the text made so far. It runs for NULL cells too, and the null
    // flag stays as set above whatever text it returns.
    if (columns[c].display_text) v.text = columns[c].display_text(*f, v.text);
  }

  // The model's own rows, whose deferred texts a const read makes.
  Row& MutableRow(int row) const { return const_cast<Row&>(rows_[static_cast<size_t>(row)]); }

  void FinishText(Row& row, size_t c) const {
    // Cells made before, columns that do not defer and rows without marks all end here, so callers
    // may ask freely.
    if (c >= row.text_pending.size() || !row.text_pending[c]) return;
    row.values[c].text = MadeText(deferred_[c], row.values[c].number);
    row.text_pending[c] = false;
  }

  std::string MadeText(const DeferredText& deferred, double number) const {
    switch (deferred.source) {
      case CellTextSource::NumberFormat: return FormatNumber(number, deferred.format, locale_);
      case CellTextSource::DateFormat: return FormatDateTime(number, deferred.format);
      case CellTextSource::DateText: return field_text::FieldValueText(deferred.type, number);
      // Without the cast std::to_string would pick its floating-point form and give "42.000000"
      // for 42.
      case CellTextSource::IntegerText: return std::to_string(static_cast<int64_t>(number));
      // Not reached from FinishText, since ReadCell marks no cell of a Field column as pending.
      case CellTextSource::Field: break;
    }
    return {};
  }

  const Locale& locale_;
  std::vector<Row> rows_;
  std::vector<Row> spare_rows_;  // storage the next read takes before it allocates
  std::vector<TField*> fields_;  // per column, resolved at each read of the source
  std::vector<int> live_source_columns_;  // per column: its live source's column, or -1
  std::vector<DeferredText> deferred_;    // per column, resolved at each read of the source
  std::vector<bool> plain_text_;          // per column: IsPlainText, resolved with deferred_
  bool any_deferred_ = false;
  std::string yes_text_, no_text_;  // a check box's texts, looked up once per read of the source
  GridFieldIndex field_index_;
  BookmarkIndex row_of_;
  std::vector<GridRowChange> pending_;  // changed rows while locked
  int lock_depth_ = 0;
  bool follow_pending_ = false;  // the cursor moved while locked
  bool has_pictures_ = false;
  bool loading_ = false;
};

// Sorting by several columns and the filter row's entries.
class GridProxy final : public QSortFilterProxyModel {
 public:
  GridProxy(GridModel& model) : model_(model) {
    // A changed row sorts and filters again only when the view says so
    // (GridView::RowsChanged): a picture arriving moves nothing.
    setDynamicSortFilter(false);
    // Texts sort in German order without regard to case, and digits compare as characters: "10"
    // comes before "9" in a text column.
    collator_.setLocale(QLocale(QLocale::German, QLocale::Germany));
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(false);
  }
  // The sort keys, most important first. The name hides the base class's sort method, which Apply
  // therefore calls with its full name.
  std::vector<std::pair<int, Qt::SortOrder>> sort;
  GridFilterTree builder;
  std::vector<FilterField> builder_fields;
  const Locale* locale = nullptr;
  TDateTime today = 0;

  void Apply() {
    // Filters again and then sorts. Column 0 merely switches sorting on, as lessThan takes the
    // real columns from the key list; -1 returns the rows to dataset order. The direction passed
    // is always ascending because lessThan applies each key's own.
    invalidate();
    QSortFilterProxyModel::sort(sort.empty() ? -1 : 0, Qt::AscendingOrder);
  }

  // The filter row's entries, one per column (inactive at first).
  void ResetFilters(size_t count) {
    // Sizes the entries to the columns; Filter and SetFilter index without a check.
    filters_.assign(count, GridFilterEntry{});
    active_filters_.clear();
  }
  size_t FilterCount() const { return filters_.size(); }
  const GridFilterEntry& Filter(size_t column) const { return filters_[column]; }
  void SetFilter(size_t column, const GridFilterEntry& filter) {
    // Stores the entry and rebuilds the short list of active columns that filterAcceptsRow walks.
    // The rows are not filtered again here; the caller invalidates the proxy when it is done.
    filters_[column] = filter;
    active_filters_.clear();
    for (size_t c = 0; c < filters_.size(); ++c) {
      if (filters_[c].Active()) active_filters_.push_back(c);
    }
  }
  bool AnyFilterActive() const { return !active_filters_.empty(); }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex&) const override {
    for (size_t c : active_filters_) {
      // A row can have fewer cells than there are filter entries while the columns have been
      // replaced but the rows not yet read again.
      if (c >= model_.RowAt(source_row).values.size()) break;
      if (!filters_[c].Matches(model_.Cell(source_row, c))) return false;
    }
    // The filter row is tested first and makes just the texts of its active columns. The builder's
    // filter needs the whole row, so all the row's texts are made for the rows that got this far.
    return builder.Empty() || builder.Matches(model_.Values(source_row), builder_fields, *locale, today);
  }

  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
    for (const auto& [shown_column, order] : sort) {
      // A live column is compared by its source, so the order does not depend on the moment of
      // sorting.
      const auto column = static_cast<size_t>(model_.SortColumnOf(shown_column));
      const int cmp = Compare(left.row(), right.row(), column);
      // The first key that tells the rows apart decides, and its direction is applied here, key by
      // key: one column can run ascending and the next descending.
      if (cmp != 0) return order == Qt::AscendingOrder ? cmp < 0 : cmp > 0;
    }
    // Rows equal in all keys keep their dataset order, also under a descending key.
    return left.row() < right.row();
  }

 private:
  int Compare(int a_row, int b_row, size_t column) const {
    // Empty values come first.
    const bool a_empty = model_.CellEmpty(a_row, column), b_empty = model_.CellEmpty(b_row, column);
    // Two empty cells are equal, so the next key decides. As the caller turns the result round for
    // a descending key, empty cells come first when ascending and last when descending.
    if (a_empty || b_empty) return a_empty == b_empty ? 0 : (a_empty ? -1 : 1);
    // Numbers, dates and check boxes sort by value.
    const GridValueKind kind = model_.value_kinds[column];
    // The rows are read without making texts, since numbers and dates compare by value.
    const GridValue& a = model_.RowAt(a_row).values[column];
    const GridValue& b = model_.RowAt(b_row).values[column];
    // Check boxes sort by number, No before Yes. A value list whose texts are other words has the
    // same kind and falls through to the text comparison.
    if (kind == GridValueKind::Number || kind == GridValueKind::Date ||
        (kind == GridValueKind::Choice && (a.text == GridText("Yes") || a.text == GridText("No")))) {
      return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
    return collator_.compare(Q(model_.Cell(a_row, column).text), Q(model_.Cell(b_row, column).text));
  }

  GridModel& model_;
  std::vector<GridFilterEntry> filters_;
  std::vector<size_t> active_filters_;  // the columns whose entry is active, in order
  QCollator collator_;
};

// The table: the empty-grid notice, tool tips for cut-off cells and the
// column chooser's button in the header's corner.
class GridTable final : public QTableView {
 public:
  using QTableView::QTableView;
  // The payload of a row drag; unset: the view's own drag.
  std::function<QMimeData*()> drag_data;
  // Covers the corner where the two headers meet; updateGeometries keeps it in place.
  QWidget* corner = nullptr;
  // Counts the rows asked for, including those whose height came from the cache.
  mutable int rows_measured = 0;
  // What a row's height depends on, beyond the view's font and columns:
  // the height of its tallest picture (0 without one); -1 when unknown.
  std::function<int(int shown_row)> height_key;

  // Rows alike in their pictures are alike in height (a cell's text stays on
  // one line): one row of each kind is measured by the delegates, the others
  // take its height.
  int sizeHintForRow(int row) const override {
    ++rows_measured;
    // A negative key means the row's height cannot be shared: it is measured by the delegates and
    // not remembered. Otherwise 1000 rows without pictures all have the key 0, and one of them is
    // measured for all. The cache holds for one set of columns and one font, so ForgetHeights must
    // run when these change.
    const int key = height_key ? height_key(row) : -1;
    if (key < 0) return QTableView::sizeHintForRow(row);
    const auto known = heights_.find(key);
    if (known != heights_.end()) return known->second;
    const int height = QTableView::sizeHintForRow(row);
    heights_.emplace(key, height);
    return height;
  }
  void ForgetHeights() { heights_.clear(); }
  // The scroll bars follow rows whose height changed out of sight.
  void UpdateScrollRange() { updateGeometries(); }
  // Makes `index` current and its row the only one selected, as a plain
  // click does: a Shift+click or Shift+arrow then extends from this row.
  void SelectOnly(const QModelIndex& index) {
    // setCurrentIndex asks selectionCommand before it returns, so the flag has to be up during
    // this one call and no longer.
    select_only_ = true;
    setCurrentIndex(index);
    select_only_ = false;
  }

 protected:
  // setCurrentIndex takes its selection from the keys held down; a move
  // made by code must not depend on them.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override {
    if (select_only_) return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return QTableView::selectionCommand(index, event);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ForgetHeights();
    QTableView::changeEvent(event);
  }

  void startDrag(Qt::DropActions actions) override {
    // Without a payload function the view's standard drag runs. A payload function that returns
    // nullptr means there is nothing to drag, and no drag begins.
    if (!drag_data) return QTableView::startDrag(actions);
    QMimeData* data = drag_data();
    if (data == nullptr) return;
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the data, and Qt disposes of the drag itself once it is
    // over.
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
  }

  void updateGeometries() override {
    // The base class sizes the headers first, as the corner is measured from them. It can run
    // before the corner has been set.
    QTableView::updateGeometries();
    if (!corner) return;
    corner->setGeometry(frameWidth(), frameWidth(), verticalHeader()->width(), horizontalHeader()->height());
    corner->raise();
  }

  void paintEvent(QPaintEvent* event) override {
    QTableView::paintEvent(event);
    // The model is the filtered one, so the notice also appears when a filter lets no row through.
    if (model() && model()->rowCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     Q(GridText("<No data to display>")));
  }

  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex index = indexAt(help->pos());
      // An invalid index gives an empty text, and the validity check then hides the tip. A live
      // column is measured with the text it shows at this moment.
      const QString text = index.data(Qt::DisplayRole).toString();
      if (index.isValid() && fontMetrics().horizontalAdvance(text) > columnWidth(index.column()) - 6) {
        QToolTip::showText(help->globalPos(), text, this);
      } else {
        QToolTip::hideText();
      }
      // The event ends here, so the base view does not show a tip of its own.
      return true;
    }
    return QTableView::viewportEvent(event);
  }

 private:
  mutable std::unordered_map<int, int> heights_;  // by height key
  bool select_only_ = false;
};

GridView::GridView(std::string view_name, Dialogs& dialogs, const Locale& locale, QWidget* parent)
    : QWidget(parent),
      view_name_(std::move(view_name)),
      dialogs_(dialogs),
      locale_(locale),
      model_(std::make_unique<GridModel>(locale)) {
  // The layers are built from the bottom up: proxy over model, table over proxy, and the group
  // model beside it until ApplyGrouping puts it on the table. The widgets below must exist before
  // the signals are connected, as many handlers reach for several of them.
  setObjectName(Q(view_name_));
  model_->on_error = [this](std::exception_ptr error) { ReportException(dialogs_, error); };
  proxy_ = new GridProxy(*model_);
  proxy_->locale = &locale_;
  proxy_->setParent(this);
  proxy_->setSourceModel(model_.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  group_box_ = new QWidget;
  group_box_->setObjectName(QStringLiteral("GroupByBox"));
  group_box_->setAutoFillBackground(true);
  group_box_->setBackgroundRole(QPalette::Mid);
  group_box_->setMinimumHeight(30);
  new QHBoxLayout(group_box_);
  group_box_->setVisible(false);
  layout->addWidget(group_box_);
  criteria_ = new QLabel;
  criteria_->setObjectName(QStringLiteral("FilterCriteria"));
  layout->addWidget(criteria_);
  filter_row_ = new QWidget;
  filter_row_->setObjectName(QStringLiteral("FilterRow"));
  filter_row_->setFixedHeight(26);
  filter_row_->setVisible(false);
  filter_prompt_ = new QLabel(filter_row_);
  filter_prompt_->setObjectName(QStringLiteral("FilterRowPrompt"));
  filter_prompt_->setAutoFillBackground(true);
  filter_prompt_->setIndent(6);
  filter_prompt_->setForegroundRole(QPalette::PlaceholderText);
  filter_prompt_->installEventFilter(this);
  filter_prompt_->setVisible(false);
  // Focus entering or leaving a filter editor shows or hides the prompt. The signal is
  // application-wide, so a hidden filter row is passed over.
  connect(qApp, &QApplication::focusChanged, this, [this] {
    if (filter_row_->isVisible()) UpdateFilterPrompt();
  });
  layout->addWidget(filter_row_);
  table_ = new GridTable;
  table_->setObjectName(QStringLiteral("GridTable"));
  table_->setModel(proxy_);
  table_->setItemDelegate(new GridCellDelegate(table_));
  group_ = new GridGroupModel(*proxy_);
  group_->setParent(this);
  // Gives the group model the key of one proxy row in one column. Numbers, dates and check boxes
  // are marked to be taken by number; an empty cell is flagged as such.
  group_->key_of = [this](int proxy_row, int column) {
    const auto c = static_cast<size_t>(column);
    const GridValue& v = model_->Cell(proxy_->mapToSource(proxy_->index(proxy_row, 0)).row(), c);
    GridGroupKey key;
    key.empty = v.null || v.text.empty();
    key.text = v.text;
    const GridValueKind kind = model_->value_kinds.size() > c ? model_->value_kinds[c] : GridValueKind::Text;
    key.by_number = kind == GridValueKind::Number || kind == GridValueKind::Date ||
                    (model_->kinds.size() > c && model_->kinds[c] == GridColumnKind::CheckBox);
    key.number = v.number;
    // Dates group by whole day: 45000.25 and 45000.75 both become 45000 and share one group with
    // the day as its text.
    if (kind == GridValueKind::Date && !key.empty) {
      key.number = std::floor(v.number);
      key.text = FormatDateTime(key.number, "dd.mm.yyyy");
    }
    return key;
  };
  group_->caption_of = [this](int column) {
    return S(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
  };
  group_->on_rebuilt = [this] {
    // Rebuilds of the group model matter just while it is on the table; otherwise the spans would
    // be set on plain rows.
    if (!table_ || table_->model() != group_) return;
    measure_all_ = true;
    ScheduleFlush();
    // Spans belong to row numbers, which a rebuild shifts. The old ones go first, then each group
    // row is stretched over all columns. The focus is set again afterwards for the same reason.
    table_->clearSpans();
    for (int r = 0; r < group_->rowCount(); ++r) {
      if (group_->IsGroupRow(r)) table_->setSpan(r, 0, 1, group_->columnCount());
    }
    FollowCurrentRecord();
    UpdateNavigator();
  };
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  table_->verticalHeader()->setFixedWidth(16);
  table_->verticalHeader()->setSectionsClickable(false);
  auto* chooser_button = new QToolButton(table_);
  chooser_button->setObjectName(QStringLiteral("ColumnChooserButton"));
  chooser_button->setAutoRaise(true);
  chooser_button->setText(QStringLiteral("…"));
  chooser_button->setToolTip(Q(GridText("Click here to show/hide/move columns")));
  connect(chooser_button, &QToolButton::clicked, this, [this] { ToggleColumnChooser(); });
  table_->corner = chooser_button;
  table_->horizontalHeader()->setSectionsMovable(true);
  table_->horizontalHeader()->setSectionsClickable(true);
  table_->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  // A cell's text stays on one line and ends with an ellipsis when cut.
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->horizontalHeader()->setTextElideMode(Qt::ElideRight);
  table_->installEventFilter(this);
  layout->addWidget(table_, 1);
  footer_ = new QWidget;
  footer_->setObjectName(QStringLiteral("Footer"));
  footer_->setFixedHeight(22);
  layout->addWidget(footer_);
  navigator_ = new GridNavigatorBar;
  navigator_->OnClicked = [this](NavigatorButton button) { Navigate(button); };
  layout->addWidget(navigator_);
  UpdateCriteria();

  QHeaderView* header = table_->horizontalHeader();
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    const bool add = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    Qt::SortOrder order = Qt::AscendingOrder;
    // A click on a sorted column turns its direction round; any other column starts ascending.
    // With Shift the column is added to the existing keys.
    for (const auto& [c, o] : sort_) {
      if (c == column) order = o == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    SortBy(column, order, add);
  });
  connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint& pos) {
    HeaderMenu(header->logicalIndexAt(pos))->popup(header->mapToGlobal(pos));
  });
  // The header's viewport is watched for two things: headers dragged onto the group box or the
  // chooser, and chooser entries dropped on the header.
  header->viewport()->installEventFilter(this);
  header->viewport()->setAcceptDrops(true);
  // Wrapped texts make a row's height depend on its columns' widths.
  const auto columns_changed = [this] {
    // With a fixed row height the columns have no say in it.
    if (row_height_ != 0) return;
    measure_all_ = true;
    ScheduleFlush();
  };
  connect(header, &QHeaderView::sectionResized, this, [this, columns_changed] {
    PlaceRowEditors();
    UpdateColumnChooser();
    columns_changed();
  });
  connect(header, &QHeaderView::sectionMoved, this, [this, columns_changed] {
    PlaceRowEditors();
    columns_changed();
  });
  connect(header, &QHeaderView::geometriesChanged, this, [this] { PlaceRowEditors(); });
  connect(table_->horizontalScrollBar(), &QAbstractSlider::valueChanged, this,
          [this] { PlaceRowEditors(); });

  ConnectSelection();
  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    // A click on a group row opens or closes the group and is not reported as a click on a cell.
    if (IsGroupRow(index.row())) {
      SetGroupExpanded(index.row(), !group_->IsExpanded(index.row()));
      return;
    }
    const auto c = static_cast<size_t>(index.column());
    const int source_row = SourceRowOfShown(index);
    if (source_row < 0) return;
    // A click on a link calls both hooks, the link's first.
    if (model_->kinds.size() > c && model_->kinds[c] == GridColumnKind::Hyperlink && OnHyperlink) {
      OnHyperlink(model_->RowAt(source_row).bookmark, index.column());
    }
    if (OnCellClicked) OnCellClicked(model_->RowAt(source_row).bookmark, index.column());
  });
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const int source_row = SourceRowOfShown(index);
    if (source_row >= 0 && OnCellDoubleClicked) OnCellDoubleClicked(model_->RowAt(source_row).bookmark, index.column());
  });
  model_->style = &OnCellStyle;
  model_->row_style = &OnRowCellStyle;
  model_->on_current_changed = [this] { FollowCurrentRecord(); };
  // A reset replaces the rows, so the remembered selection is dropped; then totals, focus and
  // buttons are brought up to the new ones.
  model_->on_reset = [this] {
    selection_order_.clear();
    UpdateFooter();
    FollowCurrentRecord();
    UpdateNavigator();
  };
  model_->on_editing_changed = [this] { UpdateNavigator(); };
  model_->on_rows_changed = [this](const std::vector<GridRowChange>& changes) { RowsChanged(changes); };
  table_->height_key = [this](int shown_row) { return HeightKey(shown_row); };
  flush_ = new QTimer(this);
  flush_->setSingleShot(true);
  // With an interval of 0 the work runs once control returns to the event loop, so that all
  // changes made in one go are measured together.
  flush_->setInterval(0);
  connect(flush_, &QTimer::timeout, this, [this] { Flush(); });
  scroll_range_ = new QTimer(this);
  scroll_range_->setSingleShot(true);
  // Leaves time for more rows out of sight to change before the scroll bars are brought up to date
  // once for all of them.
  scroll_range_->setInterval(500);
  connect(scroll_range_, &QTimer::timeout, this, [this] { table_->UpdateScrollRange(); });
  // New or reordered shown rows are measured again as a whole.
  const auto measure_all = [this] {
    measure_all_ = true;
    ScheduleFlush();
  };
  connect(proxy_, &QAbstractItemModel::modelReset, this, measure_all);
  connect(proxy_, &QAbstractItemModel::layoutChanged, this, measure_all);
  // A changed filter adds or removes shown rows without a change in the model, and the totals
  // cover shown rows only.
  connect(proxy_, &QAbstractItemModel::rowsInserted, this, [this] {
    UpdateFooter();
    UpdateNavigator();
  });
  connect(proxy_, &QAbstractItemModel::rowsRemoved, this, [this] {
    UpdateFooter();
    UpdateNavigator();
  });
  connect(proxy_, &QAbstractItemModel::layoutChanged, this, [this] { UpdateNavigator(); });
}

GridView::~GridView() {
  // The table goes first, while this is still a GridView: its header
  // signals reach our slots on the way out.
  table_->horizontalHeader()->viewport()->removeEventFilter(this);
  table_->removeEventFilter(this);
  // Detached before deletion, and the pointer is nulled after it: PlaceRowEditors,
  // UpdateNavigator, UpdateColumnChooser and the event filter test table_ because signals may
  // still arrive while the rest is torn down.
  table_->setModel(nullptr);
  delete table_;
  table_ = nullptr;
  // Unlinks the model, so that no dataset notice reaches callbacks into a view that is going away.
  model_->SetDataSource(nullptr);
}

void GridView::ConnectSelection() {
  // The connections belong to the table's current selection model. setModel creates a new one, so
  // this must run again after each switch between plain and grouped rows.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            for (const QModelIndex& i : deselected.indexes()) {
              // A selected row arrives as one index per column; column 0 stands for the row. Group
              // rows have no source row and are passed over.
              if (i.column() != 0) continue;
              const int source_row = SourceRowOfShown(i);
              if (source_row < 0) continue;
              const TBookmark& bm = model_->RowAt(source_row).bookmark;
              std::erase(selection_order_, bm);
            }
            for (const QModelIndex& i : selected.indexes()) {
              if (i.column() != 0) continue;
              const int source_row = SourceRowOfShown(i);
              if (source_row < 0) continue;
              const TBookmark& bm = model_->RowAt(source_row).bookmark;
              // Keeps a row from being listed twice. Clicking row A and then adding C and B with
              // Ctrl gives A, C, B, the order the actions work in.
              if (std::find(selection_order_.begin(), selection_order_.end(), bm) ==
                  selection_order_.end()) {
                selection_order_.push_back(bm);
              }
            }
          });
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // When the model moved the focus itself, syncing_ is set and the dataset already
            // stands on the record. For a user's move the flag is raised here, so that the
            // dataset's notice does not move the focus in turn.
            if (!syncing_ && current.isValid() && SourceRowOfShown(current) >= 0) {
              if (TDataSet* ds = model_->DataSet()) {
                syncing_ = true;
                try {
                  ds->GotoBookmark(model_->RowAt(SourceRowOfShown(current)).bookmark);
                } catch (...) {
                  // Left set after a failed move, the flag would stop focus and cursor from
                  // following each other for good.
                  syncing_ = false;
                  throw;
                }
                syncing_ = false;
              }
            }
            // Runs for moves by the user and by code alike, so OnFocusChanged reports both.
            UpdateNavigator();
            if (OnFocusChanged) OnFocusChanged();
          });
}

// Replaces all columns and empties what is held per column: filters, summaries, grouping and sort
// keys. Those settings have to be made after this call, not before.
void GridView::SetColumns(std::vector<GridColumn> columns) {
  model_->SetColumns(std::move(columns));
  const size_t n = model_->columns.size();
  proxy_->ResetFilters(n);
  summaries_.assign(n, SummaryKind::None);
  group_index_.assign(n, -1);
  sort_.clear();
  ApplyGrouping();
  // The rows are read before the editors are made, because the read resolves the column kinds that
  // choose between a box and an edit line.
  model_->Reload();
  for (QWidget* w : filter_editors_) delete w;
  for (QLabel* l : footer_labels_) delete l;
  filter_editors_.clear();
  footer_labels_.clear();
  for (size_t c = 0; c < n; ++c) {
    const GridColumn& col = model_->columns[c];
    // A configured width too small for the caption is widened, so the header text is not cut at
    // first.
    table_->setColumnWidth(static_cast<int>(c), std::max(col.width, CaptionWidth(static_cast<int>(c))));
    table_->setColumnHidden(static_cast<int>(c), col.fixed_hidden || !col.shown);
    QWidget* editor = nullptr;
    const int column = static_cast<int>(c);
    // With an open dataset the resolved kind decides, which also catches an Auto column over a
    // boolean field. Without one, just the kind stated in the column is known.
    const bool choice = !model_->kinds.empty() && model_->value_kinds[c] == GridValueKind::Choice;
    if (choice || col.kind == GridColumnKind::CheckBox || col.kind == GridColumnKind::ValueList) {
      auto* box = new QComboBox(filter_row_);
      box->addItem(Q(GridText("(All)")));
      if (col.kind == GridColumnKind::ValueList) {
        for (const auto& v : col.values) box->addItem(Q(v));
      } else {
        box->addItem(Q(GridText("Yes")));
        box->addItem(Q(GridText("No")));
      }
      connect(box, &QComboBox::currentTextChanged, this,
              [this, column](const QString& text) { SetFilterEntry(column, S(text)); });
      editor = box;
    } else if (!col.filterable) {
      // A column that cannot be filtered still gets an editor, a disabled one: filter_editors_ and
      // footer_labels_ are indexed by column, and a gap would shift all that follow.
      editor = new QLineEdit(filter_row_);
      editor->setEnabled(false);
    } else {
      auto* edit = new QLineEdit(filter_row_);
      edit->setPlaceholderText(Q(GridText("<Filter is Empty>")));
      InstallEditContextMenu(edit);
      connect(edit, &QLineEdit::textChanged, this,
              [this, column](const QString& text) { SetFilterEntry(column, S(text)); });
      editor = edit;
    }
    editor->setObjectName(QStringLiteral("Filter_%1").arg(Q(col.field)));
    filter_editors_.push_back(editor);
    auto* label = new QLabel(footer_);
    label->setObjectName(QStringLiteral("Footer_%1").arg(Q(col.field)));
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(label, &QLabel::customContextMenuRequested, this, [this, column, label](const QPoint& pos) {
      QMenu menu;
      for (SummaryKind kind : {SummaryKind::None, SummaryKind::Count, SummaryKind::Min,
                               SummaryKind::Max, SummaryKind::Sum, SummaryKind::Average}) {
        menu.addAction(Q(SummaryName(kind)), this, [this, column, kind] { SetSummary(column, kind); });
      }
      menu.exec(label->mapToGlobal(pos));
    });
    footer_labels_.push_back(label);
  }
  PlaceRowEditors();
  UpdateFooter();
  UpdateCriteria();
}

int GridView::ColumnCount() const { return static_cast<int>(model_->columns.size()); }

// The width a column's caption needs in the header's font, with room for
// the sort mark, which any column may get (the header counts it only while
// a sort is shown).
int GridView::CaptionWidth(int column) const {
  QHeaderView* header = table_->horizontalHeader();
  int width = header->sectionSizeHint(column);
  if (!header->isSortIndicatorShown()) {
    width += header->sizeHint().height() + header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  }
  return width;
}

int GridView::ColumnOfField(std::string_view field) const {
  // The first column wins when several show the field; -1 means that none does.
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    if (model_->columns[c].field == field) return static_cast<int>(c);
  }
  return -1;
}

void GridView::SetDataSource(TDataSource* source) {
  model_->SetDataSource(source);
  model_->Reload();
}

void GridView::Refresh() { model_->Reload(); }

QTableView* GridView::table() const { return table_; }

// Counts the records that pass the filters, also those inside closed groups. ShownRowCount counts
// what the table shows, group rows included.
int GridView::RowCount() const { return proxy_->rowCount(); }

std::string GridView::CellText(int row, int column) const {
  // The row is one of the sorted and filtered records, not a shown row under grouping. EditRole
  // yields the stored text even for live columns and check boxes.
  return S(proxy_->index(row, column).data(Qt::EditRole).toString());
}

bool GridView::HasFocusedRow() const { return table_->currentIndex().isValid(); }

std::optional<TBookmark> GridView::FocusedBookmark() const {
  // Nothing focused and a focused group row give the same answer, no bookmark.
  const int source_row = SourceRowOfShown(table_->currentIndex());
  if (source_row < 0) return std::nullopt;
  return model_->RowAt(source_row).bookmark;
}

int GridView::SourceRowOfShown(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  int proxy_row = index.row();
  // Under grouping the group model takes the shown row back to a proxy row first, and a group row
  // ends here with -1. The proxy then undoes sorting and filtering.
  if (table_->model() == group_) {
    if (index.row() >= group_->rowCount() || group_->IsGroupRow(index.row())) return -1;
    proxy_row = group_->SourceRow(index.row());
  }
  return proxy_->mapToSource(proxy_->index(proxy_row, 0)).row();
}

QModelIndex GridView::ShownIndexOfSourceRow(int source_row, int column) {
  // The way back from a record to the table. A record that the filters hide has no index.
  const QModelIndex in_proxy = proxy_->mapFromSource(model_->index(source_row, 0));
  if (!in_proxy.isValid()) return {};
  if (table_->model() != group_) return proxy_->index(in_proxy.row(), column);
  // Reveal may change which rows are shown, so the row number is asked for after it.
  // ShownRowOfSourceRow does without this step, so that measuring a row does not alter the groups.
  group_->Reveal(in_proxy.row());
  const int row = group_->RowOfSource(in_proxy.row());
  return row < 0 ? QModelIndex() : group_->index(row, column);
}

std::vector<TBookmark> GridView::SelectedRowsInSelectionOrder() const { return selection_order_; }

std::vector<TBookmark> GridView::SelectionForAction() {
  // With nothing selected the focused row is meant. Selecting it fires the selection signal before
  // select returns, and that fills selection_order_. A focused group row adds nothing, so the
  // result can still be empty.
  if (selection_order_.empty() && HasFocusedRow()) {
    table_->selectionModel()->select(table_->currentIndex(),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  return selection_order_;
}

void GridView::SortBy(int column, Qt::SortOrder order, bool add) {
  if (!add) sort_.clear();
  // The column leaves its old place and goes to the end of the keys. With keys A, B, adding A
  // again gives B, A.
  std::erase_if(sort_, [column](const auto& key) { return key.first == column; });
  sort_.emplace_back(column, order);
  ApplySort();
}

void GridView::ClearSorting() {
  sort_.clear();
  ApplySort();
}

void GridView::ApplySort() {
  // The proxy works on its own copy of the keys, so a change to sort_ takes effect here and not
  // before.
  proxy_->sort = sort_;
  proxy_->Apply();
  QHeaderView* header = table_->horizontalHeader();
  header->setSortIndicatorShown(!sort_.empty());
  // The mark is shown for the leading key only.
  if (!sort_.empty()) header->setSortIndicator(sort_.front().first, sort_.front().second);
}

void GridView::SetFilterRowShown(bool shown) {
  filter_row_->setVisible(shown);
  PlaceRowEditors();
  UpdateFilterPrompt();
}

// Asked relative to this widget, so the answer is right even while the grid or its window is not
// on screen.
bool GridView::FilterRowShown() const { return filter_row_->isVisibleTo(this); }

void GridView::SetFilterEntry(int column, const std::string& entry) {
  const auto c = static_cast<size_t>(column);
  // A negative column becomes a huge unsigned number and fails the same check as one past the end.
  if (c >= proxy_->FilterCount() || !model_->columns[c].filterable) return;
  GridFilterEntry filter(model_->value_kinds.empty() ? GridValueKind::Text : model_->value_kinds[c],
                         entry, locale_);
  // A Yes/No box filters on the shown words.
  proxy_->SetFilter(c, filter);
  // Just edit lines are handled here. With a combo box, or before the editors exist, the pointer
  // is null and the filter alone is set.
  if (auto* edit = qobject_cast<QLineEdit*>(filter_editors_.empty() ? nullptr : filter_editors_[c])) {
    // When the call comes from typing the texts agree, and leaving the editor alone keeps its text
    // cursor. When code sets the entry, the blocker stops textChanged from calling back into this
    // method.
    if (S(edit->text()) != entry) {
      QSignalBlocker block(edit);
      edit->setText(Q(entry));
    }
    edit->setToolTip(Q(filter.Error()));
    edit->setStyleSheet(filter.Error().empty() ? QString() : QStringLiteral("color: #c0392b;"));
  }
  proxy_->invalidate();
  UpdateCriteria();
  UpdateFooter();
}

std::string GridView::FilterEntryError(int column) const {
  return proxy_->Filter(static_cast<size_t>(column)).Error();
}

std::string GridView::CriteriaText() const {
  std::vector<std::pair<std::string, GridFilterEntry>> entries;
  for (size_t c = 0; c < proxy_->FilterCount(); ++c) {
    entries.emplace_back(
        S(model_->headerData(static_cast<int>(c), Qt::Horizontal, Qt::DisplayRole).toString()),
        proxy_->Filter(c));
  }
  const bool any_entry = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.second.Active(); });
  const std::string built = proxy_->builder.Describe(proxy_->builder_fields);
  if (built.empty()) return plat::CriteriaText(entries);
  if (!any_entry) return built;
  // The built filter is bracketed when it joins several conditions, so that a part joined by OR
  // does not seem to belong to the entry before the AND. A text that starts with a bracket is left
  // as it is.
  const bool joined = proxy_->builder.Root().children.size() > 1 && built.front() != '(';
  return plat::CriteriaText(entries) + " " + GridText("AND") + " " + (joined ? "(" + built + ")" : built);
}

void GridView::UpdateCriteria() {
  criteria_->setText(Q(CriteriaText()));
  UpdateFilterPrompt();
}

void GridView::SetFilterRowPrompt(const std::string& prompt) {
  filter_prompt_->setText(Q(prompt));
  UpdateFilterPrompt();
}

// The prompt covers the row until an entry is set or the row is clicked.
void GridView::UpdateFilterPrompt() {
  const bool any = proxy_->AnyFilterActive();
  const bool editing = filter_row_->isAncestorOf(QApplication::focusWidget());
  // The prompt lies over the editors and takes the row's full size. It is raised because editors
  // made after it would otherwise cover it.
  filter_prompt_->setGeometry(filter_row_->rect());
  filter_prompt_->setVisible(!filter_prompt_->text().isEmpty() && !any && !editing);
  filter_prompt_->raise();
}

// The column must be one given to SetColumns, as the index is not checked.
void GridView::SetSummary(int column, SummaryKind kind) {
  summaries_[static_cast<size_t>(column)] = kind;
  UpdateFooter();
}

std::string GridView::FooterValue(int column) const {
  const auto c = static_cast<size_t>(column);
  if (c >= summaries_.size() || summaries_[c] == SummaryKind::None || model_->value_kinds.size() <= c) return "";
  std::vector<const GridValue*> values;
  // Runs over the proxy's rows, so the totals cover the records that pass the filters, including
  // those in closed groups.
  for (int r = 0; r < proxy_->rowCount(); ++r) {
    // The pointers lead into the model's cache, which nothing reloads before Summarise is done.
    values.push_back(&model_->Cell(proxy_->mapToSource(proxy_->index(r, 0)).row(), c));
  }
  auto result = Summarise(summaries_[c], model_->value_kinds[c], values, locale_);
  return result ? result->text : "";
}

std::string GridView::FooterText(int column) const {
  const std::string value = FooterValue(column);
  return value.empty() ? "" : SummaryName(summaries_[static_cast<size_t>(column)]) + ": " + value;
}

void GridView::UpdateFooter() {
  bool any = false;
  for (size_t c = 0; c < footer_labels_.size(); ++c) {
    const std::string value = FooterValue(static_cast<int>(c));
    // The value is stored with the label and the whole text in its tool tip, so that a column
    // being resized can choose between them again without adding up the rows.
    footer_labels_[c]->setProperty("value", Q(value));
    footer_labels_[c]->setToolTip(Q(FooterText(static_cast<int>(c))));
    FitFooterLabel(c);
    any = any || summaries_[c] != SummaryKind::None;
  }
  // One summary in any column shows the footer, even if its value is still empty.
  footer_->setVisible(any);
}

// "Minimum: 17,40" where it fits its column, else the value alone (the
// whole text in the tool tip), else the value cut with an ellipsis: a
// summary never runs into its neighbour's.
void GridView::FitFooterLabel(size_t column) {
  QLabel* label = footer_labels_[column];
  const QString value = label->property("value").toString();
  const QString whole = label->toolTip();
  const QFontMetrics metrics = label->fontMetrics();
  const int room = label->width();
  const QString text = metrics.horizontalAdvance(whole) <= room   ? whole
                       : metrics.horizontalAdvance(value) <= room ? value
                                                                  : metrics.elidedText(value, Qt::ElideRight, room);
  label->setText(text);
  const bool number = column < model_->value_kinds.size() && model_->value_kinds[column] == GridValueKind::Number;
  label->setAlignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

void GridView::SetGroupByBoxShown(bool shown) {
  group_by_box_ = shown;
  group_box_->setVisible(shown);
}

std::vector<int> GridView::GroupedColumns() const {
  std::vector<std::pair<int, int>> grouped;  // (group index, column)
  for (size_t c = 0; c < group_index_.size(); ++c) {
    if (group_index_[c] >= 0) grouped.emplace_back(group_index_[c], static_cast<int>(c));
  }
  // Sorting the pairs puts the columns in grouping order, outermost first, whatever gaps the
  // indices have.
  std::sort(grouped.begin(), grouped.end());
  std::vector<int> columns;
  for (const auto& [index, column] : grouped) columns.push_back(column);
  return columns;
}

bool GridView::GroupBy(int column) {
  const auto c = static_cast<size_t>(column);
  if (column < 0 || c >= model_->columns.size() || !model_->columns[c].groupable) return false;
  // A column already grouped keeps its level. A new one goes innermost: with two grouped columns
  // at 0 and 1 it gets 2.
  if (group_index_[c] < 0) group_index_[c] = static_cast<int>(GroupedColumns().size());
  ApplyGrouping();
  return true;
}

void GridView::Ungroup(int column) {
  const auto c = static_cast<size_t>(column);
  if (c >= group_index_.size() || group_index_[c] < 0) return;
  group_index_[c] = -1;
  const std::vector<int> rest = GroupedColumns();
  // Closes the gap the removed column leaves: of the levels 0, 1 and 2, taking out 1 turns 2 into
  // 1. GroupBy relies on this when it uses the count as the next level.
  for (size_t i = 0; i < rest.size(); ++i) group_index_[static_cast<size_t>(rest[i])] = static_cast<int>(i);
  ApplyGrouping();
}

// Shows the group model while any column is grouped, else the sorted rows.
void GridView::ApplyGrouping() {
  std::vector<int> grouped = GroupedColumns();
  // A restored layout can hold a level for a column that may not be grouped.
  std::erase_if(grouped, [this](int c) { return !model_->columns[static_cast<size_t>(c)].groupable; });
  QAbstractItemModel* wanted = grouped.empty() ? static_cast<QAbstractItemModel*>(proxy_) : group_;
  selection_order_.clear();
  if (table_->model() != wanted) {
    // The spans were made for the old model's rows and would join cells of plain records.
    table_->clearSpans();
    table_->setModel(wanted);
    ConnectSelection();
  }
  // Set after the switch, because on_rebuilt does its work only while the table shows the group
  // model.
  group_->SetGroupColumns(grouped);
  if (grouped.empty()) FollowCurrentRecord();
  UpdateGroupBox();
  UpdateNavigator();
}

// The prompt, or one button per grouped column with its removal.
void GridView::UpdateGroupBox() {
  QLayout* row = group_box_->layout();
  // takeAt hands over the item but not its widget, so both are deleted. The stretch at the end has
  // no widget, and deleting a null pointer does nothing.
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const std::vector<int> grouped = GroupedColumns();
  if (grouped.empty()) {
    auto* prompt = new QLabel(Q(GridText("Drag a column header here to group by that column")));
    prompt->setObjectName(QStringLiteral("GroupByPrompt"));
    prompt->setForegroundRole(QPalette::BrightText);
    row->addWidget(prompt);
  }
  for (int column : grouped) {
    auto* chip = new QToolButton;
    chip->setObjectName(QStringLiteral("GroupBy_%1").arg(Q(model_->columns[static_cast<size_t>(column)].field)));
    chip->setText(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    chip->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(chip);
    menu->addAction(Q(GridText("Remove from grouping")), this, [this, column] { Ungroup(column); });
    chip->setMenu(menu);
    row->addWidget(chip);
  }
  static_cast<QHBoxLayout*>(row)->addStretch(1);
}

int GridView::ShownRowCount() const { return table_->model()->rowCount(); }

bool GridView::IsGroupRow(int shown_row) const {
  // Answers false for -1 as well, so callers can pass the row of an invalid current index.
  return table_->model() == group_ && shown_row >= 0 && shown_row < group_->rowCount() &&
         group_->IsGroupRow(shown_row);
}

std::string GridView::GroupRowText(int shown_row) const {
  return IsGroupRow(shown_row) ? group_->GroupText(shown_row) : std::string();
}

void GridView::SetGroupExpanded(int shown_row, bool expanded) {
  if (IsGroupRow(shown_row)) group_->SetExpanded(shown_row, expanded);
}

// Automatic height measures the rows itself: the header's own automatic
// mode would measure every row again for any change of any row.
void GridView::SetRowHeight(int pixels) {
  if (pixels == row_height_) return;
  row_height_ = pixels;
  QHeaderView* rows = table_->verticalHeader();
  rows->setSectionResizeMode(pixels > 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
  if (pixels > 0) {
    rows->setDefaultSectionSize(pixels);
    // Rows measured under automatic height have sizes of their own, so all of them are set to the
    // new height.
    for (int r = 0; r < rows->count(); ++r) rows->resizeSection(r, pixels);
    return;
  }
  measure_all_ = true;
  ScheduleFlush();
}

int GridView::RowMeasurements() const { return table_->rows_measured; }

void GridView::BeginUpdate() { model_->Lock(); }

void GridView::EndUpdate() { model_->Unlock(); }

int GridView::ShownRowOfSourceRow(int source_row) const {
  // -1 when the filters hide the record or the group model gives it no row at the moment.
  const QModelIndex in_proxy = proxy_->mapFromSource(model_->index(source_row, 0));
  if (!in_proxy.isValid()) return -1;
  if (table_->model() != group_) return in_proxy.row();
  return group_->RowOfSource(in_proxy.row());
}

bool GridView::ChangeNeedsResort(const GridRowChange& change) const {
  const auto within = [&change](int column) { return column >= change.first && column <= change.last; };
  for (const auto& [column, order] : sort_) {
    // A sorted live column counts as changed when its source did: sorted by column 3 with its
    // source in column 2, a change of column 2 alone already calls for a new sort.
    if (within(model_->SortColumnOf(column))) return true;
  }
  // Any change counts here, since the columns the built filter looks at are not examined.
  if (!proxy_->builder.Empty()) return true;
  for (int c = change.first; c <= change.last && c < static_cast<int>(proxy_->FilterCount()); ++c) {
    if (proxy_->Filter(static_cast<size_t>(c)).Active()) return true;
  }
  return false;
}

bool GridView::ChangeTouchesSummary(const GridRowChange& change) const {
  for (int c = change.first; c <= change.last && c < static_cast<int>(summaries_.size()); ++c) {
    if (summaries_[static_cast<size_t>(c)] != SummaryKind::None) return true;
  }
  return false;
}

void GridView::RowsChanged(const std::vector<GridRowChange>& changes) {
  bool resort = false;
  for (const GridRowChange& change : changes) {
    resort = resort || ChangeNeedsResort(change);
    footer_pending_ = footer_pending_ || ChangeTouchesSummary(change);
    // Source rows are noted and turned into shown rows only in Flush, because the new sort below
    // may move them.
    if (row_height_ == 0) rows_to_measure_.push_back(change.row);
  }
  if (resort) {
    proxy_->Apply();  // rows may come, go or move: all of them are measured again
    footer_pending_ = true;
  }
  ScheduleFlush();
}

void GridView::ScheduleFlush() {
  // A timer already running is not restarted, so a steady stream of changes cannot push the work
  // back.
  if (!flush_->isActive()) flush_->start();
}

// -1 for a group row and for a row with a text of several lines: the
// delegates measure those.
int GridView::HeightKey(int shown_row) const {
  const int source_row = SourceRowOfShown(table_->model()->index(shown_row, 0));
  if (source_row < 0) return -1;
  const Row& row = model_->RowAt(source_row);
  int tallest = 0;
  for (size_t c = 0; c < row.values.size(); ++c) {
    // A hidden column adds nothing to the height, so neither its line breaks nor its pictures
    // count.
    if (table_->isColumnHidden(static_cast<int>(c))) continue;
    if (model_->Cell(source_row, c).text.find('\n') != std::string::npos) return -1;
    if (c < row.pictures.size()) tallest = std::max(tallest, row.pictures[c].height());
  }
  return tallest;
}

void GridView::Flush() {
  // A full measurement makes the list of single rows superfluous; it is cleared below without
  // being used. With a fixed height neither branch runs, and just the footer is left to do.
  if (row_height_ == 0 && measure_all_) {
    table_->ForgetHeights();  // the columns or the font may have changed
    table_->resizeRowsToContents();
  } else if (row_height_ == 0) {
    // A row changed several times since the last flush is measured once.
    std::sort(rows_to_measure_.begin(), rows_to_measure_.end());
    rows_to_measure_.erase(std::unique(rows_to_measure_.begin(), rows_to_measure_.end()), rows_to_measure_.end());
    // A row below the ones in sight changes no row on screen: its new
    // height reaches the view's scroll range later, with others, since
    // each range change repaints the scroll bars.
    const int last_in_sight = table_->rowAt(table_->viewport()->height() - 1);
    for (int row : rows_to_measure_) {
      const int shown = ShownRowOfSourceRow(row);
      if (shown < 0) continue;
      // rowAt gives -1 when the rows end above the viewport's bottom. All of them may then be on
      // screen, so none is treated as out of sight.
      if (last_in_sight < 0 || shown <= last_in_sight) {
        table_->resizeRowToContents(shown);
        continue;
      }
      // With the header's signals blocked the view does not hear of the new size, and
      // scroll_range_ makes up for it later.
      const QSignalBlocker quiet(table_->verticalHeader());
      table_->resizeRowToContents(shown);
      if (!scroll_range_->isActive()) scroll_range_->start();
    }
  }
  measure_all_ = false;
  rows_to_measure_.clear();
  if (footer_pending_) {
    footer_pending_ = false;
    UpdateFooter();
  }
}

bool GridView::DeleteSelected() {
  TDataSet* ds = model_->DataSet();
  if (!delete_allowed_ || !ds) return false;
  // A copy of the bookmarks, since deleting records changes the selection while the loop runs.
  const std::vector<TBookmark> rows = SelectionForAction();
  if (rows.empty()) return false;
  const std::string question =
      GridText(rows.size() == 1 ? "Delete record?" : "Delete all selected records?");
  if (dialogs_.Message(MessageKind::Confirmation, question, "", MessageButtons::YesNo) !=
      MessageResult::Yes) {
    return false;
  }
  // Other controls and this grid hear of the change once, when the controls are enabled again, and
  // not after each record.
  ds->DisableControls();
  try {
    for (const TBookmark& bm : rows) {
      // A record can be gone by the time its turn comes, and is then passed over. If a delete
      // fails, the ones before it stay deleted.
      if (!ds->BookmarkValid(bm)) continue;
      ds->GotoBookmark(bm);
      ds->Delete();
    }
  } catch (...) {
    ds->EnableControls();
    throw;
  }
  ds->EnableControls();
  return true;
}

void GridView::FollowCurrentRecord() {
  TDataSet* ds = model_->DataSet();
  // While the grid is moving the cursor itself, the table already shows the target. The flag is
  // set again below, so that the focus set here does not move the cursor back.
  if (syncing_ || !ds || !ds->Active() || ds->IsEmpty()) return;
  const int source_row = model_->RowOf(ds->Bookmark());
  if (source_row < 0) return;
  // Leaves focus and selection untouched when they are already on the record, so that a refresh
  // does not undo a choice of several rows.
  if (SourceRowOfShown(table_->currentIndex()) == source_row) return;
  const QModelIndex index = ShownIndexOfSourceRow(source_row, 0);
  if (!index.isValid()) return;
  // A move made by code selects its row alone, as a click would, so that
  // the highlight, the focus and the detail page show one row. A move onto
  // a row already selected is code walking the selection (reading or
  // searching the chosen rows): the selection stays.
  syncing_ = true;
  if (table_->selectionModel()->isSelected(index)) {
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  } else {
    table_->SelectOnly(index);
  }
  syncing_ = false;
}

void GridView::PlaceRowEditors() {
  if (!table_) return;
  QHeaderView* header = table_->horizontalHeader();
  // The header reports positions from the left edge of its own viewport. With a frame of 1 and the
  // row header of 16, a column at 0 starts at 17 in the filter row and footer.
  const int offset = table_->frameWidth() + table_->verticalHeader()->width();
  for (size_t c = 0; c < filter_editors_.size(); ++c) {
    const int column = static_cast<int>(c);
    const bool shown = !header->isSectionHidden(column);
    const int x = header->sectionViewportPosition(column) + offset;
    const int w = header->sectionSize(column);
    filter_editors_[c]->setGeometry(x, 1, w, filter_row_->height() - 2);
    filter_editors_[c]->setVisible(shown);
    // A column narrower than the margins would give a negative width, hence the lower bound of 0.
    footer_labels_[c]->setGeometry(x + 4, 0, std::max(0, w - 8), footer_->height());
    footer_labels_[c]->setVisible(shown);
    FitFooterLabel(c);
  }
}

void GridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceRowEditors();
  UpdateFilterPrompt();
}

bool GridView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == filter_prompt_ && event->type() == QEvent::MouseButtonPress) {
    filter_prompt_->hide();
    // The click goes to the first usable editor in column order, so the user can type at once
    // although the prompt covered the row.
    for (QWidget* editor : filter_editors_) {
      if (editor->isVisible() && editor->isEnabled()) {
        editor->setFocus();
        break;
      }
    }
    return true;
  }
  QHeaderView* header = table_ ? table_->horizontalHeader() : nullptr;
  if (header && watched == header->viewport()) {
    // A header dropped on the group-by box groups by its column.
    if (event->type() == QEvent::MouseButtonPress) {
      // The press is noted and still passed on, so the header's own clicking, moving and resizing
      // go on as usual.
      pressed_section_ = header->logicalIndexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    if (event->type() == QEvent::MouseButtonRelease && pressed_section_ >= 0) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const int column = pressed_section_;
      pressed_section_ = -1;
      const QPoint global = mouse->globalPosition().toPoint();
      // The header holds the mouse while a section is dragged, so the release arrives here even
      // over another widget. Global coordinates tell where it really happened.
      const QPoint at = group_box_->mapFromGlobal(global);
      if (group_box_->isVisible() && group_box_->rect().contains(at)) {
        GroupBy(column);
        return true;
      }
      // A header dropped on the chooser hides its column.
      if (ColumnChooserShown() && chooser_->frameGeometry().contains(global) &&
          !model_->columns[static_cast<size_t>(column)].fixed_hidden) {
        SetColumnShown(column, false);
        return true;
      }
    }
  }
  if (header && watched == header->viewport() && DropOnHeader(event)) return true;
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int row = table_->currentIndex().row();
    // The application's key hook comes before the grid's own keys and can swallow them. It is not
    // asked while a group row has the focus.
    if (!IsGroupRow(row) && OnKeyPressed && OnKeyPressed(*key)) return true;
    if (IsGroupRow(row) && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right ||
                            key->key() == Qt::Key_Minus || key->key() == Qt::Key_Plus)) {
      SetGroupExpanded(row, key->key() == Qt::Key_Right || key->key() == Qt::Key_Plus);
      // Closing a group shortens the table, so the old row number is limited to the last row left.
      table_->setCurrentIndex(table_->model()->index(std::min(row, ShownRowCount() - 1), 0));
      return true;
    }
    if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
      DeleteSelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// [ViewName]: "GroupByBox" and, per column, "<Field>.Visible", ".Position",
// ".Width", ".SortOrder" (0 none, 1 ascending, 2 descending), ".SortIndex",
// ".GroupIndex", ".Summary" (SummaryKind ordinal).
void GridView::StoreLayout(TIniFile& ini) const {
  // The section is cleared first, so that columns the view no longer has leave no keys behind.
  ini.EraseSection(view_name_);
  ini.WriteBool(view_name_, "GroupByBox", group_by_box_);
  QHeaderView* header = table_->horizontalHeader();
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    const int column = static_cast<int>(c);
    const std::string key = model_->columns[c].field + ".";
    int sort_order = 0, sort_index = -1;
    // The place in the key list is stored along with the direction, as several sorted columns need
    // their order back.
    for (size_t k = 0; k < sort_.size(); ++k) {
      if (sort_[k].first != column) continue;
      sort_order = sort_[k].second == Qt::AscendingOrder ? 1 : 2;
      sort_index = static_cast<int>(k);
    }
    ini.WriteBool(view_name_, key + "Visible", !header->isSectionHidden(column));
    ini.WriteInteger(view_name_, key + "Position", header->visualIndex(column));
    ini.WriteInteger(view_name_, key + "Width", header->sectionSize(column));
    ini.WriteInteger(view_name_, key + "SortOrder", sort_order);
    ini.WriteInteger(view_name_, key + "SortIndex", sort_index);
    ini.WriteInteger(view_name_, key + "GroupIndex", group_index_[c]);
    ini.WriteInteger(view_name_, key + "Summary", static_cast<int>(summaries_[c]));
  }
}

void GridView::RestoreLayout(const TIniFile& ini) {
  // Without a stored section the view keeps the layout it has.
  if (!ini.SectionExists(view_name_)) return;
  group_by_box_ = ini.ReadBool(view_name_, "GroupByBox", group_by_box_);
  QHeaderView* header = table_->horizontalHeader();
  std::vector<std::pair<int, int>> positions;  // (visual, logical)
  std::vector<std::tuple<int, int, Qt::SortOrder>> sorts;
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    const int column = static_cast<int>(c);
    const GridColumn& col = model_->columns[c];
    const std::string key = col.field + ".";
    if (!col.fixed_hidden) {
      header->setSectionHidden(column, !ini.ReadBool(view_name_, key + "Visible", !header->isSectionHidden(column)));
    }
    const int width = ini.ReadInteger(view_name_, key + "Width", header->sectionSize(column));
    // A width outside 1 to 9999 is ignored and the present one stays, so a bad entry cannot make a
    // column vanish.
    if (width > 0 && width < 10000) header->resizeSection(column, width);
    positions.emplace_back(ini.ReadInteger(view_name_, key + "Position", header->visualIndex(column)), column);
    const int order = ini.ReadInteger(view_name_, key + "SortOrder", 0);
    const int index = ini.ReadInteger(view_name_, key + "SortIndex", -1);
    // Both parts have to make sense; a direction without a place in the order is dropped.
    if ((order == 1 || order == 2) && index >= 0) {
      sorts.emplace_back(index, column, order == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    group_index_[c] = ini.ReadInteger(view_name_, key + "GroupIndex", group_index_[c]);
    const int summary = ini.ReadInteger(view_name_, key + "Summary", static_cast<int>(summaries_[c]));
    // The number becomes an enum value only within the known range, with Average taken as the last
    // one.
    if (summary >= 0 && summary <= static_cast<int>(SummaryKind::Average)) {
      summaries_[c] = static_cast<SummaryKind>(summary);
    }
  }
  std::sort(positions.begin(), positions.end());
  // Columns are placed from left to right once all positions are known, so a later move does not
  // disturb those already placed. Stored positions 2, 0, 1 for columns 0, 1, 2 give the order 1,
  // 2, 0; equal positions go by column number.
  for (size_t visual = 0; visual < positions.size(); ++visual) {
    const int logical = positions[visual].second;
    header->moveSection(header->visualIndex(logical), static_cast<int>(visual));
  }
  std::sort(sorts.begin(), sorts.end());
  sort_.clear();
  for (const auto& [index, column, order] : sorts) sort_.emplace_back(column, order);
  ApplySort();
  SetGroupByBoxShown(group_by_box_);
  ApplyGrouping();
  UpdateColumnChooser();
  UpdateFooter();
  PlaceRowEditors();
}

QMenu* GridView::HeaderMenu(int column) {
  auto* menu = new QMenu(this);
  // The menu deletes itself when closed, so a caller shows it and must not keep the pointer.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(Q(GridText("Sort Ascending")), this,
                  [this, column] { SortBy(column, Qt::AscendingOrder, false); });
  menu->addAction(Q(GridText("Sort Descending")), this,
                  [this, column] { SortBy(column, Qt::DescendingOrder, false); });
  menu->addAction(Q(GridText("Clear Sorting")), this, [this] { ClearSorting(); });
  menu->addSeparator();
  // A click to the right of the last header gives -1, which must not be used as an index.
  const bool grouped = column >= 0 && group_index_[static_cast<size_t>(column)] >= 0;
  QAction* group = menu->addAction(Q(GridText(grouped ? "Remove from grouping" : "Group By This Field")), this,
                                   [this, column, grouped] { grouped ? Ungroup(column) : (void)GroupBy(column); });
  group->setEnabled(column >= 0 && model_->columns[static_cast<size_t>(column)].groupable);
  QAction* box = menu->addAction(Q(GridText("Group By Box")));
  box->setCheckable(true);
  box->setChecked(group_by_box_);
  connect(box, &QAction::toggled, this, [this](bool on) { SetGroupByBoxShown(on); });
  menu->addSeparator();
  menu->addAction(Q(GridText("Remove This Column")), this, [this, column] {
    if (column >= 0) SetColumnShown(column, false);
  });
  menu->addAction(Q(GridText("Field Chooser")), this, [this] { SetColumnChooserShown(true); });
  menu->addAction(Q(GridText("Best Fit")), this, [this, column] {
    if (column >= 0) table_->resizeColumnToContents(column);
  });
  menu->addAction(Q(GridText("Best Fit (all columns)")), this,
                  [this] { table_->resizeColumnsToContents(); });
  menu->addSeparator();
  auto* footer = menu->addAction(Q(GridText("Footer")));
  footer->setCheckable(true);
  footer->setChecked(footer_->isVisible());
  connect(footer, &QAction::toggled, this, [this](bool on) { footer_->setVisible(on); });
  return menu;
}

void GridView::SetNavigatorButtons(std::vector<NavigatorButton> buttons) {
  navigator_buttons_ = std::move(buttons);
  navigator_->SetButtons(navigator_buttons_);
  UpdateNavigator();
}

QAbstractButton* GridView::NavigatorButtonWidget(NavigatorButton button) const {
  return navigator_->Button(button);
}

std::string GridView::NavigatorHint(NavigatorButton button) { return GridNavigatorBar::Hint(button); }

int GridView::FocusedShownRow() const {
  const QModelIndex current = table_->currentIndex();
  return current.isValid() ? current.row() : -1;
}

int GridView::RowsPerPage() const {
  const int row_height = std::max(1, table_->verticalHeader()->defaultSectionSize());
  // One row less than fits, so that a row of the old page stays in sight: a viewport of 300 with
  // rows of 30 moves by 9. Both lower bounds keep the division and the step from reaching 0.
  return std::max(1, table_->viewport()->height() / row_height - 1);
}

void GridView::FocusShownRow(int row) {
  const int rows = ShownRowCount();
  if (rows == 0) return;
  // Callers simply add or subtract and may overshoot; the move then stops at the first or last
  // row. The focused column is kept.
  row = std::clamp(row, 0, rows - 1);
  const QModelIndex index = table_->model()->index(row, std::max(0, table_->currentIndex().column()));
  table_->SelectOnly(index);
  table_->scrollTo(index);
}

void GridView::Navigate(NavigatorButton button) {
  TDataSet* ds = model_->DataSet();
  const int row = FocusedShownRow();
  switch (button) {
    case NavigatorButton::First: FocusShownRow(0); break;
    case NavigatorButton::PriorPage: FocusShownRow(row - RowsPerPage()); break;
    case NavigatorButton::Prior: FocusShownRow(row - 1); break;
    case NavigatorButton::Next: FocusShownRow(row + 1); break;
    // With nothing focused the row is -1, and the step is counted from the first row instead.
    case NavigatorButton::NextPage: FocusShownRow(row < 0 ? RowsPerPage() : row + RowsPerPage()); break;
    case NavigatorButton::Last: FocusShownRow(RowCount() - 1); break;
    case NavigatorButton::Insert: if (ds) ds->Insert(); break;
    case NavigatorButton::Delete: DeleteSelected(); break;
    case NavigatorButton::Edit: if (ds) ds->Edit(); break;
    // Post and Cancel need a record being edited or inserted, so a click while browsing does
    // nothing.
    case NavigatorButton::Post: if (ds && ds->State() != dsBrowse) ds->Post(); break;
    case NavigatorButton::Cancel: if (ds && ds->State() != dsBrowse) ds->Cancel(); break;
    case NavigatorButton::Refresh: if (ds && ds->Active()) ds->Refresh(); break;
    case NavigatorButton::SaveBookmark: saved_bookmark_ = FocusedBookmark(); break;
    case NavigatorButton::GotoBookmark:
      if (saved_bookmark_) {
        const int source_row = model_->RowOf(*saved_bookmark_);
        // The saved record may have left the dataset or be hidden by a filter. Nothing moves then,
        // and the bookmark is kept.
        const QModelIndex shown = source_row < 0 ? QModelIndex() : ShownIndexOfSourceRow(source_row, 0);
        if (shown.isValid()) FocusShownRow(shown.row());
      }
      break;
    case NavigatorButton::Filter: ShowFilterBuilder(); break;
  }
  UpdateNavigator();
}

void GridView::UpdateNavigator() {
  if (navigator_buttons_.empty() || !table_) return;
  TDataSet* ds = model_->DataSet();
  const bool active = ds && ds->Active();
  const bool editing = active && ds->State() != dsBrowse;
  const int rows = ShownRowCount(), row = FocusedShownRow();
  // With no focused row neither end is reached, so the move buttons stay on as long as there are
  // rows.
  const bool at_start = rows == 0 || row == 0, at_end = rows == 0 || row == rows - 1;
  using B = NavigatorButton;
  // No moves while a record is being edited: the focus takes the dataset's cursor with it.
  for (B b : {B::First, B::PriorPage, B::Prior}) navigator_->SetEnabled(b, !editing && !at_start);
  for (B b : {B::Next, B::NextPage, B::Last}) navigator_->SetEnabled(b, !editing && !at_end);
  navigator_->SetEnabled(B::Insert, active && !editing && ds->CanModify());
  navigator_->SetEnabled(B::Edit, active && !editing && rows > 0 && ds->CanModify());
  navigator_->SetEnabled(B::Delete, active && !editing && rows > 0 && delete_allowed_);
  navigator_->SetEnabled(B::Post, editing);
  navigator_->SetEnabled(B::Cancel, editing);
  navigator_->SetEnabled(B::Refresh, active && !editing);
  navigator_->SetEnabled(B::SaveBookmark, rows > 0);
  navigator_->SetEnabled(B::GotoBookmark, saved_bookmark_ && model_->RowOf(*saved_bookmark_) >= 0);
  navigator_->SetEnabled(B::Filter, !model_->columns.empty());
}

std::vector<FilterField> GridView::FilterFields() const {
  std::vector<FilterField> fields;
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    const GridColumn& col = model_->columns[c];
    // Columns that may not be filtered are listed too and merely marked, because the built filter
    // is matched against a row's cells in the same column order.
    fields.push_back({S(model_->headerData(static_cast<int>(c), Qt::Horizontal, Qt::DisplayRole).toString()),
                      model_->value_kinds.size() > c ? model_->value_kinds[c] : GridValueKind::Text,
                      col.filterable && !col.fixed_hidden});
  }
  return fields;
}

void GridView::ShowFilterBuilder() {
  // One builder at a time; a second request brings the open one to the front.
  if (builder_) {
    builder_->raise();
    return;
  }
  builder_ = new GridFilterBuilder(FilterFields(), proxy_->builder, this);
  builder_->setAttribute(Qt::WA_DeleteOnClose);
  builder_->OnApply = [this](const GridFilterTree& filter) { SetBuilderFilter(filter); };
  // The dialog deletes itself when closed, and this clears the pointer so the next request makes a
  // new one.
  connect(builder_, &QObject::destroyed, this, [this] { builder_ = nullptr; });
  builder_->open();
}

void GridView::SetBuilderFilter(const GridFilterTree& filter) {
  // Filter, fields and day are all in place before invalidate, since filtering the rows reads each
  // of them.
  proxy_->builder = filter;
  proxy_->builder_fields = FilterFields();
  // Only the whole day is kept: 45000.75 becomes 45000. The Today hook, if set, replaces the
  // clock.
  proxy_->today = Today ? std::floor(Today()) : std::floor(Now());
  proxy_->invalidate();
  UpdateCriteria();
  UpdateFooter();
}

const GridFilterTree& GridView::BuilderFilter() const { return proxy_->builder; }

void GridView::SetColumnChooserShown(bool shown) {
  if (!shown) {
    if (chooser_) chooser_->hide();
    return;
  }
  // Made on first use and then kept, so closing the chooser just hides it.
  if (!chooser_) {
    chooser_ = new GridColumnChooser(this);
    chooser_->OnShowColumn = [this](int column) { SetColumnShown(column, true); };
  }
  UpdateColumnChooser();
  chooser_->show();
  chooser_->raise();
}

bool GridView::ColumnChooserShown() const { return chooser_ && chooser_->isVisible(); }

std::vector<std::string> GridView::ColumnChooserCaptions() const {
  return chooser_ ? chooser_->Captions() : std::vector<std::string>{};
}

void GridView::UpdateColumnChooser() {
  if (!chooser_ || !table_) return;
  std::vector<GridColumnChooser::Entry> entries;
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    const int column = static_cast<int>(c);
    // Offers the columns that are hidden now and may be shown; those fixed as hidden are not
    // offered.
    if (model_->columns[c].fixed_hidden || !table_->isColumnHidden(column)) continue;
    entries.push_back({column, S(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString())});
  }
  chooser_->SetEntries(entries);
}

void GridView::SetColumnShown(int column, bool shown, int visual_position) {
  const auto c = static_cast<size_t>(column);
  if (c >= model_->columns.size() || model_->columns[c].fixed_hidden) return;
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionHidden(column, !shown);
  // A negative position leaves the column where it was before it was hidden.
  if (shown && visual_position >= 0) header->moveSection(header->visualIndex(column), visual_position);
  PlaceRowEditors();
  UpdateColumnChooser();
}

// An entry of the column chooser dropped on the header shows its column there.
bool GridView::DropOnHeader(QEvent* event) {
  const bool enter = event->type() == QEvent::DragEnter, move = event->type() == QEvent::DragMove;
  if (!enter && !move && event->type() != QEvent::Drop) return false;
  auto* drop = static_cast<QDropEvent*>(event);
  // Just drags that began in this grid's own chooser are taken. Others are left to the header's
  // usual handling.
  if (!chooser_ || drop->source() != static_cast<QObject*>(chooser_->list()) || chooser_->DraggedColumn() < 0) {
    return false;
  }
  // Entering and moving have to be accepted, or Qt sends no drop afterwards.
  if (enter || move) {
    drop->acceptProposedAction();
    return true;
  }
  QHeaderView* header = table_->horizontalHeader();
  // To the right of the last column this is -1, and the column then appears at its old place.
  const int at = header->visualIndexAt(drop->position().toPoint().x());
  SetColumnShown(chooser_->DraggedColumn(), true, at);
  drop->acceptProposedAction();
  return true;
}

void GridView::InstallEditContextMenu(QLineEdit* edit) {
  edit->setContextMenuPolicy(Qt::CustomContextMenu);
  // The edit is also the connection's context, so the handler goes with it and the captured
  // pointer does not outlive it.
  QObject::connect(edit, &QLineEdit::customContextMenuRequested, edit, [edit](const QPoint& pos) {
    QMenu menu;
    auto add = [&](const char* english, auto slot, bool enabled) {
      QAction* a = menu.addAction(Q(GridText(english)), edit, slot);
      a->setEnabled(enabled);
    };
    // A read-only edit offers copying and selecting but nothing that would change its text.
    const bool writable = !edit->isReadOnly();
    add("&Undo", &QLineEdit::undo, writable && edit->isUndoAvailable());
    add("&Redo", &QLineEdit::redo, writable && edit->isRedoAvailable());
    menu.addSeparator();
    add("Cu&t", &QLineEdit::cut, writable && edit->hasSelectedText());
    add("&Copy", &QLineEdit::copy, edit->hasSelectedText());
    add("&Paste", &QLineEdit::paste, writable);
    add("&Delete", &QLineEdit::del, writable && edit->hasSelectedText());
    menu.addSeparator();
    add("Select &All", &QLineEdit::selectAll, !edit->text().isEmpty());
    menu.exec(edit->mapToGlobal(pos));
  });
}

}  // namespace plat

namespace plat {

void GridView::EnableRowDrag(std::string key_field) {
  drag_key_field_ = std::move(key_field);
  model_->drag_enabled = true;
  table_->setDragEnabled(true);
  // Rows can be dragged out of the grid, but it accepts no drops itself.
  table_->setDragDropMode(QAbstractItemView::DragOnly);
  table_->drag_data = [this]() -> QMimeData* {
    const std::vector<std::string> keys = SelectedKeys();
    if (keys.empty()) return nullptr;
    auto* data = new QMimeData;
    // The payload carries the process id and the view name next to the keys, so a receiver can
    // tell which grid of which running program the rows come from.
    const std::string payload = EncodeGridRowDrag({static_cast<uint32_t>(QCoreApplication::applicationPid()),
                                                   view_name_, keys});
    data->setData(kGridRowsMimeType, QByteArray::fromStdString(payload));
    return data;
  };
}

std::vector<std::string> GridView::SelectedKeys() const {
  std::vector<std::string> keys;
  size_t column = model_->columns.size();
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    if (model_->columns[c].field == drag_key_field_) column = c;
  }
  // Without a column for the key field there are no keys, and so no drag begins.
  if (column == model_->columns.size()) return keys;
  std::unordered_map<TBookmark, int> rows;
  // Built once per call, so that each selected bookmark is found directly and not by a walk
  // through the rows. For equal bookmarks emplace keeps the first row, as the model's own index
  // does.
  for (int r = 0; r < model_->rowCount(); ++r) rows.emplace(model_->RowAt(r).bookmark, r);
  for (const TBookmark& mark : selection_order_) {
    auto it = rows.find(mark);
    // The keys come out in the order the rows were selected, and a bookmark without a cached row
    // is passed over.
    if (it != rows.end()) keys.push_back(model_->Cell(it->second, column).text);
  }
  return keys;
}

}  // namespace plat
