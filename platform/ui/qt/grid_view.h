// GridView: the grid under the results, template and watch-list lists. It
// shows one dataset through a data source, with sorting, a filter row, a
// footer, selection in click order, a stored layout and deletion.
//
// The model reads the dataset once per open or refresh (controls disabled,
// the current record restored by bookmark) and caches every cell's value and
// null flag with the row's bookmark; a record notification updates its one
// row; painting never moves the cursor. A cell's text is read with the row
// where it needs the record (strings, text handlers, display hooks); the text
// of a number or date that the field formats by itself or by its display
// format is made from the cached value when it is first asked for (shown,
// sorted on its emptiness, filtered, summarised), the same text the field
// gives. Unbinding and rebinding is a
// batch reset. The focused row and the dataset's current record follow each
// other: a record made current by code is selected alone, as a click would
// select it, unless it is one of the selected rows (code reading the chosen
// rows leaves them chosen). Code that moves the cursor away and back in one
// go (writing another row in passing) does it under the update lock.
//
// Cost of a changed row: its cells are read again and compared with the
// cached ones; only a change in a sort column (or a filtered column while a
// filter is set) sorts or filters the rows again, only a change in a
// summarised column recomputes the footer, and with automatic row height
// only that row is measured again. The view's update lock (LockableView)
// gathers the changes of many rows into one such update; the footer and the
// row heights follow once the event loop turns.
//
// Texts come from the grid texts (GridText), never from literals here.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/data_link.h"
#include "platform/data/dataset.h"
#include "platform/rtl/ini_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid_filter.h"
#include "platform/ui/grid_filter_tree.h"
#include "platform/ui/lockable_view.h"
#include "platform/ui/locale.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;

namespace plat {

enum class GridColumnKind { Auto, Text, CheckBox, ValueList, Hyperlink, Picture };

// The column of each field, sorted by field name.
using GridFieldIndex = std::vector<std::pair<std::string, size_t>>;

// The cached values of one shown row, by field name: hooks that word or
// style a cell from the row's other values read them here while the cell
// is painted, without moving the dataset.
class GridRowValues {
 public:
  GridRowValues(const GridFieldIndex& fields, const std::vector<GridValue>& values)
      : fields_(fields), values_(values) {}
  // nullptr when the grid has no column of that field.
  const GridValue* Value(std::string_view field) const;

 private:
  const GridFieldIndex& fields_;
  const std::vector<GridValue>& values_;
};

struct GridColumn {
  std::string field;
  GridColumnKind kind = GridColumnKind::Auto;
  std::vector<std::string> values;  // value-list entries
  bool editable = false;
  bool fixed_hidden = false;        // never shown, whatever a layout says
  bool shown = true;                // at start; the column chooser offers it when hidden
  bool groupable = true;
  bool filterable = true;
  std::string caption;              // empty: the field's display label
  int width = 100;
  // Display-text hook (the field's display text in, the shown text out).
  std::function<std::string(const TField&, const std::string&)> display_text;
  // Painted text computed when the cell is drawn (a countdown), from the
  // row's cached values; the cached text when not set or when the cell is empty.
  std::function<std::string(const GridRowValues&)> live_text;
  // The field a live text is worded from (a countdown's end time): the
  // column sorts by that field's values and changes when it does, not as
  // time passes.
  std::string live_source;
};

struct CellStyle {
  std::optional<QColor> background;
  std::optional<QColor> text;
  bool strike_out = false;
};

// The buttons of the navigator bar under the grid, in the bar's order.
enum class NavigatorButton {
  First, PriorPage, Prior, Next, NextPage, Last, Insert, Delete, Edit, Post, Cancel, Refresh,
  SaveBookmark, GotoBookmark, Filter
};

class GridModel;
class GridProxy;
struct GridRowChange;
class GridTable;
class GridGroupModel;
class GridColumnChooser;
class GridFilterBuilder;

class GridView final : public QWidget, public LockableView {
  Q_OBJECT

 public:
  GridView(std::string view_name, Dialogs& dialogs, const Locale& locale,
           QWidget* parent = nullptr);
  ~GridView() override;

  const std::string& ViewName() const { return view_name_; }
  void SetColumns(std::vector<GridColumn> columns);
  int ColumnCount() const;
  int ColumnOfField(std::string_view field) const;  // -1 when the grid has none
  // Binds (or, with nullptr, unbinds) the data source: one batch reset.
  void SetDataSource(TDataSource* source);
  void Refresh();
  QTableView* table() const;
  int RowCount() const;  // rows shown (after the filter)
  std::string CellText(int row, int column) const;  // shown order

  // Focus and selection.
  bool HasFocusedRow() const;
  // Focuses and selects the first shown row and scrolls to it.
  void FocusFirstRow() { FocusShownRow(0); }
  std::optional<TBookmark> FocusedBookmark() const;
  std::vector<TBookmark> SelectedRowsInSelectionOrder() const;
  // The selected rows; when none is selected the focused row is selected first.
  std::vector<TBookmark> SelectionForAction();
  std::function<void()> OnFocusChanged;
  std::function<void(const TBookmark&, int column)> OnHyperlink;
  // A click or double click on a data row (never on a group row or the
  // filter row); a key pressed in the table, true when handled.
  std::function<void(const TBookmark&, int column)> OnCellClicked;
  std::function<void(const TBookmark&, int column)> OnCellDoubleClicked;
  std::function<bool(const QKeyEvent&)> OnKeyPressed;
  std::function<CellStyle(const TBookmark&, int column)> OnCellStyle;
  // The style of a cell from its row's cached values (checked first).
  std::function<CellStyle(const GridRowValues&, int column)> OnRowCellStyle;

  // Sorting: a header click sorts, Shift+click adds a column.
  void SortBy(int column, Qt::SortOrder order, bool add);
  void ClearSorting();

  // Filter row.
  void SetFilterRowShown(bool shown);
  // The prompt shown across the filter row while no entry is set.
  void SetFilterRowPrompt(const std::string& prompt);
  bool FilterRowShown() const;
  void SetFilterEntry(int column, const std::string& entry);
  std::string FilterEntryError(int column) const;
  std::string CriteriaText() const;

  // Footer.
  void SetSummary(int column, SummaryKind kind);
  // "Minimum: 17,40"; the footer shows it, or what of it fits the column.
  std::string FooterText(int column) const;
  // The width a column's caption needs; a column starts at least that wide.
  int CaptionWidth(int column) const;

  // Grouping: the group-by box above the grid takes dragged headers; group
  // rows show the value and the row count and expand and collapse. Dates
  // group by day. A column marked not groupable refuses (false).
  void SetGroupByBoxShown(bool shown);
  bool GroupByBoxShown() const { return group_by_box_; }
  bool GroupBy(int column);
  void Ungroup(int column);
  std::vector<int> GroupedColumns() const;  // in group order
  // The rows as shown, group rows included.
  int ShownRowCount() const;
  bool IsGroupRow(int shown_row) const;
  std::string GroupRowText(int shown_row) const;  // "Kategorie: Uhren (3)"
  void SetGroupExpanded(int shown_row, bool expanded);
  // 0 = automatic row height: each row as high as its contents need,
  // measured when it is shown first and again when it changes.
  void SetRowHeight(int pixels);
  // Rows measured for their height so far (each a pass through the table's
  // size hint of one row), and whether rows still wait for it.
  int RowMeasurements() const;
  bool MeasuringRows() const { return measure_all_ || !rows_to_measure_.empty(); }

  // The update lock: changes of rows while locked show once, at the last
  // EndUpdate; the focus follows the dataset's current record then.
  void BeginUpdate() override;
  void EndUpdate() override;

  void SetDeleteAllowed(bool allowed) {
    delete_allowed_ = allowed;
    UpdateNavigator();
  }
  // Asks and deletes the selected rows (Ctrl+Del). True when rows went.
  bool DeleteSelected();

  // The layout in the section named after the view: GroupByBox, and per
  // column visible, position, width, sort direction and index, group index
  // and summary. Filters are never stored.
  void StoreLayout(TIniFile& ini) const;
  void RestoreLayout(const TIniFile& ini);

  // Navigator: a bar under the grid with the buttons each view chooses (none
  // hides it), each with its hint. The moves follow the shown order.
  void SetNavigatorButtons(std::vector<NavigatorButton> buttons);
  const std::vector<NavigatorButton>& NavigatorButtons() const { return navigator_buttons_; }
  // nullptr when the button is not on the bar.
  QAbstractButton* NavigatorButtonWidget(NavigatorButton button) const;
  static std::string NavigatorHint(NavigatorButton button);
  void Navigate(NavigatorButton button);
  // "Filtern": the filter builder, opened window-modal without blocking;
  // OK and "Zuweisen" set its filter, which joins the filter row's entries
  // (and, like them, is never stored).
  void ShowFilterBuilder();
  GridFilterBuilder* FilterBuilder() const { return builder_; }
  void SetBuilderFilter(const GridFilterTree& filter);
  const GridFilterTree& BuilderFilter() const;
  std::vector<FilterField> FilterFields() const;
  // The day the builder's relative date operators count from (today).
  std::function<TDateTime()> Today;

  // Column chooser ("Feldauswahl"): the hidden columns that are offered
  // (never the fixed hidden ones); the header's corner button toggles it.
  void SetColumnChooserShown(bool shown);
  void ToggleColumnChooser() { SetColumnChooserShown(!ColumnChooserShown()); }
  bool ColumnChooserShown() const;
  std::vector<std::string> ColumnChooserCaptions() const;
  void SetColumnShown(int column, bool shown, int visual_position = -1);

  // Rows can be dragged out of the grid: the payload (grid_row_drag.h)
  // names this view and carries the values of `key_field`, a column of the
  // grid, of the selected rows in selection order.
  void EnableRowDrag(std::string key_field);
  std::vector<std::string> SelectedKeys() const;

  // The header menu and the editors' context menu, in the grid's words.
  QMenu* HeaderMenu(int column);
  static void InstallEditContextMenu(QLineEdit* edit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceRowEditors();
  void UpdateFooter();
  std::string FooterValue(int column) const;
  void FitFooterLabel(size_t column);
  void UpdateCriteria();
  void UpdateFilterPrompt();
  void FollowCurrentRecord();
  void ApplySort();
  void UpdateNavigator();
  void ApplyGrouping();
  void UpdateGroupBox();
  void ConnectSelection();
  void UpdateColumnChooser();
  bool DropOnHeader(QEvent* event);
  // The model row of a shown index; -1 for a group row.
  int SourceRowOfShown(const QModelIndex& index) const;
  QModelIndex ShownIndexOfSourceRow(int source_row, int column);
  void FocusShownRow(int row);
  int FocusedShownRow() const;
  int RowsPerPage() const;
  // The shown row of a model row, -1 when filtered out or in a collapsed group.
  int ShownRowOfSourceRow(int source_row) const;
  // What a shown row's height depends on: its tallest shown picture.
  int HeightKey(int shown_row) const;
  void RowsChanged(const std::vector<GridRowChange>& changes);
  bool ChangeNeedsResort(const GridRowChange& change) const;
  bool ChangeTouchesSummary(const GridRowChange& change) const;
  // Measures the rows marked and updates the footer when asked (once the
  // event loop turns).
  void ScheduleFlush();
  void Flush();

  std::string view_name_;
  Dialogs& dialogs_;
  const Locale& locale_;
  std::unique_ptr<GridModel> model_;
  GridProxy* proxy_ = nullptr;
  GridTable* table_ = nullptr;
  GridGroupModel* group_ = nullptr;
  GridColumnChooser* chooser_ = nullptr;
  GridFilterBuilder* builder_ = nullptr;
  QWidget* group_box_ = nullptr;
  int pressed_section_ = -1;
  QLabel* criteria_ = nullptr;
  QWidget* filter_row_ = nullptr;
  QLabel* filter_prompt_ = nullptr;
  QWidget* footer_ = nullptr;
  class GridNavigatorBar* navigator_ = nullptr;
  std::vector<NavigatorButton> navigator_buttons_;
  std::optional<TBookmark> saved_bookmark_;
  std::vector<QWidget*> filter_editors_;
  std::vector<QLabel*> footer_labels_;
  std::vector<SummaryKind> summaries_;
  std::vector<int> group_index_;
  std::vector<std::pair<int, Qt::SortOrder>> sort_;
  std::vector<TBookmark> selection_order_;
  std::string drag_key_field_;
  bool group_by_box_ = false;
  bool delete_allowed_ = false;
  bool syncing_ = false;
  int row_height_ = -1;  // 0 automatic; -1 the style's default, never measured
  std::vector<int> rows_to_measure_;  // model rows
  bool measure_all_ = false;
  bool footer_pending_ = false;
  class QTimer* flush_ = nullptr;
  class QTimer* scroll_range_ = nullptr;  // rows out of sight grew
};

}  // namespace plat
