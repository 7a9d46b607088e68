/*
 * Sets up the watch list's grid and passes what the user does there on to a WatcherViewController.
 * One constant table yields the columns, their kinds and which of them show at first; Attach
 * installs them, connects the grid's events and applies the filter last. Clicks, keys and focus
 * changes run through Guarded into the controller, which calls back out through the page's own
 * callbacks. The grid in turn asks StyleOf for the look of its cells. Actions, tree changes and
 * filter calls have no effect until Attach has found the database module.
 */
#include "app/qt/watcher_page.h"

#include <QKeyEvent>
#include <QTableView>

#include "app/core/result_rules.h"
#include "app/data/dm_database.h"
#include "app/qt/qt_guard.h"

namespace hammerlook {
namespace {

// Bits that can be combined. An entry with 0 is a plain column that starts hidden but, unlike one
// with kFixed, is not marked fixed_hidden.
enum Flags : unsigned { kShown = 1, kFixed = 2, kCheckBox = 4 };

struct ColumnSpec {
  const char* field;
  unsigned flags;
};

// The order here is the order of the grid's columns, so an entry's place is its column index: Id
// is 0, WatcherCatId 1, ItemId 2. A new entry shifts those behind it, which is why code looks
// indexes up by field name.
constexpr ColumnSpec kColumns[] = {
    {"Id", kFixed},
    {"WatcherCatId", kFixed},
    {"ItemId", kShown},
    {"Title", kShown},
    {"SubTitle", 0},
    {"CalcCountDown", kShown},
    {"Gesamt", kShown},
    {"BuyItNowPrice", kShown},
    {"CurrentPrice", kShown},
    {"ShippingCost", kShown},
    {"Currency", kShown},
    {"BestOfferEnabled", kCheckBox},
    {"BidCount", kShown},
    {"Quantity", 0},
    {"QuantitySold", 0},
    {"HighBidder", 0},
    {"Seller", 0},
    {"TopRatedSeller", kCheckBox},
    {"Category", kShown},
    {"Category2", 0},
    {"StartTime", 0},
    {"EndTime", kShown},
    {"ListingType", 0},
    {"PositiveFeedback", 0},
    {"FeedbackScore", 0},
    {"ShipToLocations", 0},
    {"Country", 0},
    {"PostalCode", 0},
    {"Location", 0},
    {"PayPal", kCheckBox},
    {"eBayPlus", kCheckBox},
    {"Shop", kCheckBox},
    {"CategoryPath", kShown},
    {"CategoryPath2", 0},
    {"Bemerk", 0},
    {"DatRefresh", 0},
    {"CalcWatcherCatTxt", kShown},
    {"ShopName", 0},
    {"ShopURL", kFixed},
    {"Plattform", kFixed},
};

// Gives -1 for an unknown field. Attach passes the result on untested, so the fields it asks for,
// CalcCountDown and ShopURL, must stay in kColumns.
int ColumnOf(const std::vector<plat::GridColumn>& columns, const char* field) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].field == field) return static_cast<int>(c);
  }
  return -1;
}

}  // namespace

WatcherPage::WatcherPage(AppLifecycle& app, QObject* parent) : QObject(parent), app_(app) {}

WatcherPage::~WatcherPage() { controller_.reset(); }

// Only kShown counts: PayPal has kCheckBox alone, 4 & 1 is 0, so it starts hidden. An unknown
// field is hidden too.
bool WatcherPage::ShownAtFirst(const std::string& field) {
  for (const ColumnSpec& spec : kColumns) {
    if (field == spec.field) return (spec.flags & kShown) != 0;
  }
  return false;
}

// The countdown column keeps a reference to the clock, so the clock must outlive the columns made
// here.
std::vector<plat::GridColumn> WatcherPage::Columns(plat::Clock& clock) {
  using K = plat::GridColumnKind;
  std::vector<plat::GridColumn> columns;
  for (const ColumnSpec& spec : kColumns) {
    plat::GridColumn c;
    c.field = spec.field;
    const std::string f = spec.field;
    c.fixed_hidden = (spec.flags & kFixed) != 0;
    if (spec.flags & kCheckBox) c.kind = K::CheckBox;
    if (f == "ShopURL") c.kind = K::Hyperlink;
    if (f == "Bemerk") c.editable = true;
    if (f == "ListingType") {
      c.kind = K::ValueList;
      c.values = {" ", "Auktion", "Powerauktion", "Festpreis"};
      // A null field keeps the text the grid passes in instead of being read as a number.
      c.display_text = [](const plat::TField& field, const std::string& text) {
        return field.IsNull() ? text : ListingTypeText(field.AsInteger());
      };
    }
    if (f == "CalcCountDown") {
      c.live_source = "EndTime";
      // Worked out from the row's EndTime and the clock's current time at each call, so the text
      // moves on without a change to the data. A missing or null EndTime gives an empty cell.
      c.live_text = [&clock](const plat::GridRowValues& row) -> std::string {
        const plat::GridValue* end = row.Value("EndTime");
        return end == nullptr || end->null ? "" : CountDownText(end->number, clock.NowLocal());
      };
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

// Missing or null values leave the defaults of WatcherStyleRow in place, so they are not taken for
// real numbers. The column must be a valid index into columns_, which is not checked here.
plat::CellStyle WatcherPage::StyleOf(const plat::GridRowValues& row, int column) const {
  WatcherStyleRow values;
  if (const auto* v = row.Value("EndTime"); v && !v->null) values.end_time = v->number;
  if (const auto* v = row.Value("BidCount"); v && !v->null) values.bid_count = static_cast<int32_t>(v->number);
  if (const auto* v = row.Value("CurrentPrice"); v && !v->null) values.current_price = v->number;
  const plat::GridValue* item = row.Value("ItemId");
  // The one input that depends on the cell and not on the row: it lets the BuyItNowPrice cell look
  // different from its neighbours.
  const bool bin_cell = columns_[static_cast<size_t>(column)].field == "BuyItNowPrice";
  const StyleLook look = LookOf(controller_->CellStyle(values, item && !item->null ? item->text : "", bin_cell));
  plat::CellStyle style;
  // The looks are independent and can add up; a colour that is not asked for stays unset in the
  // style.
  if (look.yellow_background) style.background = QColor(255, 255, 128);
  if (look.red_text) style.text = QColor(Qt::red);
  style.strike_out = look.strike_out;
  return style;
}

// The order matters: columns are set before they are hidden or sorted by index, and the controller
// and its callbacks are in place before the filter runs. Without the database module the grid is
// left untouched.
void WatcherPage::Attach(plat::GridView& grid) {
  auto* db = dynamic_cast<TDMDB*>(app_.database());
  if (db == nullptr) return;
  grid_ = &grid;
  const AppPorts& ports = app_.ports();
  controller_ = std::make_unique<WatcherViewController>(
      WatcherViewPorts{ports.dialogs, ports.ui, ports.shell, ports.clock}, app_.frame(), *db);
  // This and the next three callbacks look up the page's own at each call, so the owner may set
  // those after Attach. Until then the item id is empty and the set of changed items is null.
  controller_->ShowWatcherDetails = [this] {
    if (ShowWatcherDetails) ShowWatcherDetails();
  };
  controller_->CurrentDetailItemId = [this] { return CurrentDetailItemId ? CurrentDetailItemId() : std::string(); };
  controller_->OpenAuction = [this] {
    if (OpenAuction) OpenAuction();
  };
  controller_->ChangedItems = [this]() -> const std::set<std::string>* {
    return ChangedItems ? ChangedItems() : nullptr;
  };
  columns_ = Columns(ports.clock);
  grid.SetColumns(columns_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    grid.table()->setColumnHidden(static_cast<int>(i), !ShownAtFirst(columns_[i].field));
  }
  grid.SortBy(ColumnOf(columns_, "CalcCountDown"), Qt::AscendingOrder, false);
  using B = plat::NavigatorButton;
  grid.SetNavigatorButtons({B::First, B::PriorPage, B::Prior, B::Next, B::NextPage, B::Last, B::Delete, B::Post,
                            B::Refresh, B::SaveBookmark, B::GotoBookmark, B::Filter});
  grid.SetDeleteAllowed(true);
  grid.EnableRowDrag("Id");
  // A double click opens the article page, never a cell editor.
  grid.table()->setEditTriggers(QAbstractItemView::SelectedClicked);
  // StyleOf uses controller_ and columns_ untested, so the hook is set only after both.
  grid.OnRowCellStyle = [this](const plat::GridRowValues& row, int column) { return StyleOf(row, column); };
  grid.OnFocusChanged = [this] { Guarded([this] { controller_->FocusedRecordChanged(grid_->HasFocusedRow()); }); };
  const int shop_url = ColumnOf(columns_, "ShopURL");
  // A model index carries the logical column, so the comparison with shop_url still holds after
  // the user has moved columns in the header.
  connect(grid.table(), &QTableView::clicked, this, [this, shop_url](const QModelIndex& index) {
    Guarded([&] {
      if (index.column() == shop_url) {
        controller_->ShopUrlClick();
      } else {
        controller_->CellClick(false);
      }
    });
  });
  // Qt reports the first click of a double click through clicked as well, so the click handler
  // above has already run when this one does.
  connect(grid.table(), &QTableView::doubleClicked, this, [this] { Guarded([this] { controller_->CellDblClick(); }); });
  grid.table()->installEventFilter(this);
  // Set before the first ApplyWatcherFilter, so that run can already move the focus to the top
  // row.
  controller_->FocusFirstRow = [this] { grid_->FocusFirstRow(); };
  controller_->ApplyWatcherFilter();
}

// Passes keys on as character codes: 10 for Ctrl+Enter, 13 for Enter, 32 for Space. Both Enter
// keys count alike. The event is not consumed, so the table still handles the key itself
// afterwards.
bool WatcherPage::eventFilter(QObject* watched, QEvent* event) {
  if (controller_ && grid_ && watched == grid_->table() && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Has to be tested first, since the next branch takes Enter with or without modifiers and
    // would send 13.
    if (enter && (key->modifiers() & Qt::ControlModifier)) {
      Guarded([this] { controller_->KeyPress(10); });
    } else if (enter || key->key() == Qt::Key_Space) {
      Guarded([&] { controller_->KeyPress(enter ? 13 : 32); });
    }
  }
  return QObject::eventFilter(watched, event);
}

bool WatcherPage::OnAction(ActionId id) {
  if (!controller_) return false;
  // Filter actions are taken out first; an id that FilterOfAction maps never reaches the switch.
  if (auto filter = FilterOfAction(id)) {
    controller_->ActFilterWatcherExecute(*filter);
    return true;
  }
  switch (id) {
    case ActionId::ActEditBemerk: controller_->ActEditBemerkExecute(); return true;
    // grid_ needs no test here: Attach sets it before it makes controller_, which was checked
    // above.
    case ActionId::ActDeleteWatcher: controller_->ActDeleteWatcherExecute(grid_->SelectedRowsInSelectionOrder()); return true;
    default: return false;
  }
}

// Tree events that arrive before Attach are dropped; the filter run at the end of Attach sets the
// first view.
void WatcherPage::TreeChanged() {
  if (controller_) controller_->TreeWatcherCatChange();
}

void WatcherPage::ApplyWatcherFilter() {
  if (controller_) controller_->ApplyWatcherFilter();
}

}  // namespace hammerlook
