/*
 * Binds the grid of search templates to the template controller and keeps the search form's widget
 * in step with it. Clicks, keys, navigation and actions go to the controller, after which the
 * widget is loaded again from the form model the controller works on. Attach creates the
 * controller once the database exists; until then navigation, actions and saving do nothing. A
 * folder picker must be chosen before Attach, because the controller receives it there.
 */
#include "app/qt/templates_page.h"

#include <QKeyEvent>
#include <QTableView>

#include "app/core/template_rules.h"
#include "app/data/dm_database.h"
#include "app/qt/qt_guard.h"
#include "app/qt/search_page.h"
#include "platform/ui/qt/grid_view.h"

namespace hammerlook {
namespace {

struct ColumnSpec {
  const char* field;
  bool shown;
  bool check_box;
};

// The position in this table is also the column number in the grid: Attach hides columns by it,
// sorts by number 1, which is Query, and MoveFocus avoids number 0, which is Id. A new first or
// second entry would shift all of these.
constexpr ColumnSpec kColumns[] = {
    {"Id", false, false},           {"Query", true, false},           {"InDescription", true, true},
    {"Category", true, false},      {"MinPrice", true, false},        {"MaxPrice", true, false},
    {"Country", false, false},      {"ItemLocation", false, false},   {"PostalCode", false, false},
    {"MaxDistance", false, false},  {"Tippfehler", false, true},      {"FreeShipping", false, true},
    {"LocalPickUpOnly", true, true}, {"PayPal", false, true},         {"ItemCondition", false, false},
    {"ItemType", false, false},     {"SellerType", false, false},     {"BidRange", false, false},
    {"EndDate", false, false},      {"EndTimeFrom", false, false},    {"EndTimeTo", false, false},
    {"CalcWatcherCatTxt", true, false}, {"MinFeedbackScore", true, false}, {"MinQuantity", true, false},
    {"Seller", true, false},        {"SellerExclude", true, false},   {"SellerTopRated", false, true},
    {"Plattform", false, false},
};

// Gives null both when there is no database and when it is of another type.
TDMDB* Database(AppLifecycle& app) { return dynamic_cast<TDMDB*>(app.database()); }

}  // namespace

TemplatesPage::TemplatesPage(AppLifecycle& app, SearchPage& search, QObject* parent)
    : QObject(parent), app_(app), search_(search) {}

// The controller's callbacks point back to this page, so it is destroyed while the page's other
// members still exist.
TemplatesPage::~TemplatesPage() { controller_.reset(); }

std::vector<plat::GridColumn> TemplatesPage::Columns() {
  std::vector<plat::GridColumn> columns;
  for (const ColumnSpec& spec : kColumns) {
    plat::GridColumn c;
    c.field = spec.field;
    // Id alone is fixed as hidden. The other columns with shown set to false are hidden later by
    // Attach.
    c.fixed_hidden = std::string(spec.field) == "Id";
    const std::string field = spec.field;
    // The field name is captured by value because the function outlives this loop. A null field is
    // passed as nullopt, so the display rule can tell it from an empty text.
    c.display_text = [field](const plat::TField& f, const std::string& text) {
      return TemplateCellText(field, f.IsNull() ? std::nullopt : std::optional<std::string>(text));
    };
    columns.push_back(std::move(c));
  }
  return columns;
}

void TemplatesPage::Attach(plat::GridView& grid, std::function<void()> refill_tree) {
  TDMDB* db = Database(app_);
  if (db == nullptr) return;
  grid_ = &grid;
  db->QryTemplates.FieldByName("PostalCode").SetDisplayLabel("PLZ");
  db->QryTemplates.FieldByName("LocalPickUpOnly").SetDisplayLabel("Nur Abholung");
  grid.SetColumns(Columns());
  // The columns must exist before they can be hidden, so this follows SetColumns. Index 0 (Id) is
  // hidden, for example, and index 1 (Query) is shown.
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    grid.table()->setColumnHidden(static_cast<int>(i), !kColumns[i].shown);
  }
  grid.SortBy(1, Qt::AscendingOrder, false);
  grid.EnableRowDrag("Id");
  const AppPorts& ports = app_.ports();
  // The picker is handed over here, so a later UsePicker no longer reaches this controller.
  controller_ = std::make_unique<TemplateController>(TemplateControllerPorts{ports.dialogs, ports.ui, *picker_},
                                                     app_.frame(), search_.form(), *db);
  controller_->Lookups = [this] { return search_.Lookups(); };
  controller_->MoveFocus = [this](NavigatorButton b) { return MoveFocus(b); };
  controller_->SearchCurrent = [this] { search_.OnAction(ActionId::ActSearchCurrent, false, {}); };
  controller_->SearchFormShown = [this] { return app_.frame().State().top_page == TopPage::SearchForm; };
  controller_->OnTreeChanged = std::move(refill_tree);
  // When the list changes, the frame learns whether a row still has the focus.
  controller_->OnListChanged = [this] { app_.frame().SetTemplatesFocus({grid_->HasFocusedRow(), "", ""}); };
  connect(grid.table(), &QTableView::clicked, this, [this] { LoadFocused(); });
  connect(grid.table(), &QTableView::doubleClicked, this,
          [this] { Guarded([this] { controller_->CellDblClick(); }); });
  // The filter sees the table's key presses before the table does, which is how Enter and Space
  // reach LoadFocused.
  grid.table()->installEventFilter(this);
  controller_->ApplyTemplatesFilter();
}

bool TemplatesPage::eventFilter(QObject* watched, QEvent* event) {
  if (controller_ && grid_ && watched == grid_->table() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      // The event is not consumed: it goes on to the base class below, so the table still handles
      // the key itself.
      LoadFocused();
    }
  }
  return QObject::eventFilter(watched, event);
}

// Uses the controller without a test. This holds because the click is connected after the
// controller is made, and eventFilter checks the pointer before calling.
void TemplatesPage::LoadFocused() {
  Guarded([this] {
    controller_->LoadFocusedTemplate();
    search_.widget()->Load();
  });
}

void TemplatesPage::Navigate(NavigatorButton button) {
  if (!controller_) return;
  Guarded([&] {
    // The controller may move the grid's focus through its MoveFocus callback during this call;
    // the widget is loaded only afterwards.
    controller_->NavigatorClick(button);
    search_.widget()->Load();
  });
}

// Moves the view's focus in its shown order.
bool TemplatesPage::MoveFocus(NavigatorButton button) {
  QTableView* table = grid_->table();
  const int rows = table->model()->rowCount();
  // An empty view has nothing to move to, and the limits below need at least one row.
  if (rows == 0) return false;
  // Without a current cell the move counts from row 0, so Next goes to row 1 if there is one.
  const int current = table->currentIndex().isValid() ? table->currentIndex().row() : 0;
  int row = current;
  switch (button) {
    case NavigatorButton::First: row = 0; break;
    case NavigatorButton::Prior: row = std::max(current - 1, 0); break;
    // Moves stop at the ends. With 3 rows and the focus on row 2, Next gives min(3, 2) = 2, and
    // the function returns false because the row is unchanged.
    case NavigatorButton::Next: row = std::min(current + 1, rows - 1); break;
    case NavigatorButton::Last: row = rows - 1; break;
  }
  // Column 0 is the hidden Id, and an invalid index reports column -1. Both are raised to 1, so
  // the focus lands on a visible column.
  const int column = std::max(table->currentIndex().column(), 1);
  table->setCurrentIndex(table->model()->index(row, column));
  return row != current;
}

// Unknown actions return before the Load at the end, so the widget is refreshed only after an
// action handled here.
bool TemplatesPage::OnAction(ActionId id) {
  if (!controller_) return false;
  switch (id) {
    case ActionId::ActSaveTemplate: controller_->ActSaveTemplateExecute(SaveTemplateAction::Save); break;
    case ActionId::ActSaveTemplateCurrentCat:
      controller_->ActSaveTemplateExecute(SaveTemplateAction::CurrentCat);
      break;
    case ActionId::ActSaveTemplateSelectCat: controller_->ActSaveTemplateExecute(SaveTemplateAction::SelectCat); break;
    case ActionId::ActDeleteTemplates: controller_->ActDeleteTemplatesExecute(grid_->SelectionForAction()); break;
    default: return false;
  }
  search_.widget()->Load();
  return true;
}

void TemplatesPage::TreeChanged() {
  if (controller_) controller_->TreeTemplatesCatChange();
}

std::string TemplatesPage::CurrentCatCaption() const {
  // Until the controller exists the caption names the state without a folder, so the drop-down has
  // a text from the start.
  return controller_ ? controller_->CurrentCatCaption() : "Aktuelle Kategorie (Ohne Kategorie)";
}

void TemplatesPage::SaveSearchFormTemplate() {
  if (controller_) controller_->SaveSearchFormTemplate();
}

}  // namespace hammerlook
