/*
 * Builds the columns and cell styles of the results grid and ties the search form, the search run
 * and the picture download to the window. The constructor wires the form alone; Attach comes later
 * and creates the run and the downloader only if both data modules have the expected types, so
 * other methods test those pointers first. A search enters through OnAction and goes to the run
 * controller, which calls back to check the form and fill the search. Further callbacks from the
 * run refill the tree and start or stop the pictures, which share one gallery.
 */
#include "app/qt/search_page.h"

#include <QKeyEvent>
#include <QTreeWidget>
#include <filesystem>
#include <set>

#include "app/core/result_rules.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "app/qt/frm_search_assistant.h"
#include "app/qt/qt_guard.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

using plat::Q;

}  // namespace

// The order of the field list is the order of the columns, and other code finds a column by its
// field name. The countdown column keeps a reference to the clock, so the clock must outlive every
// grid that uses the result.
std::vector<plat::GridColumn> ResultsGridColumns(plat::Clock& clock) {
  using K = plat::GridColumnKind;
  const char* fields[] = {"Picture", "ItemId", "Title", "SubTitle", "CalcCountDown", "Gesamt", "BuyItNowPrice",
                          "CurrentPrice", "ShippingCost", "Currency", "BestOfferEnabled", "BidCount", "HighBidder",
                          "ItemCondition", "Seller", "TopRatedSeller", "Category", "StartTime", "EndTime",
                          "Quantity", "QuantitySold", "ListingType", "PositiveFeedback", "FeedbackScore",
                          "ShipToLocations", "Country", "PostalCode", "Location", "PayPal", "eBayPlus", "Shop",
                          "RecentListing", "CategoryPath", "Category2", "CategoryPath2", "ShopName", "ShopURL",
                          "Plattform"};
  // These columns merely start hidden. ShopURL and Plattform are absent because they get
  // fixed_hidden below instead.
  const std::set<std::string> hidden_at_start = {
      "SubTitle", "BestOfferEnabled", "HighBidder", "ItemCondition", "Seller", "TopRatedSeller", "StartTime",
      "Quantity", "QuantitySold", "ListingType", "PositiveFeedback", "FeedbackScore", "ShipToLocations",
      "Country", "PostalCode", "Location", "PayPal", "eBayPlus", "Shop", "RecentListing", "Category2",
      "CategoryPath2"};
  std::vector<plat::GridColumn> columns;
  for (const char* field : fields) {
    plat::GridColumn c;
    c.field = field;
    const std::string f = field;
    c.shown = !hidden_at_start.contains(f);
    if (f == "Country") c.caption = "Land";
    // The price columns carry the footer's minima ("Minimum: 1.234,56").
    if (f == "Gesamt" || f == "BuyItNowPrice" || f == "CurrentPrice" || f == "ShippingCost") c.width = 120;
    if (f == "Picture") {
      c.kind = K::Picture;
      c.width = 96;
    } else if (f == "BestOfferEnabled" || f == "TopRatedSeller" || f == "PayPal" || f == "eBayPlus" || f == "Shop" ||
               f == "RecentListing") {
      c.kind = K::CheckBox;
    } else if (f == "ShopURL") {
      c.kind = K::Hyperlink;
      c.fixed_hidden = true;
    } else if (f == "Plattform") {
      c.fixed_hidden = true;
    } else if (f == "QuantitySold") {
      // A stored quantity of -1 is shown as an empty cell; any other text, such as "3", passes
      // through unchanged.
      c.display_text = [](const plat::TField&, const std::string& text) { return text == "-1" ? "" : text; };
    } else if (f == "ListingType") {
      // A null field keeps the text it came with, so that no listing type is worded from a missing
      // number.
      c.display_text = [](const plat::TField& field, const std::string& text) {
        return field.IsNull() ? text : ListingTypeText(field.AsInteger());
      };
    } else if (f == "CalcCountDown") {
      // The text of this column depends on the current time and not on a stored value, so
      // filtering and grouping by it are switched off.
      c.filterable = false;
      c.groupable = false;
      // Worded when painted, so the repaint timer counts it down.
      c.live_source = "EndTime";
      // A row whose EndTime is absent or null gets an empty cell; otherwise the text is worked out
      // anew from the end time and the clock at each call.
      c.live_text = [&clock](const plat::GridRowValues& row) -> std::string {
        const plat::GridValue* end = row.Value("EndTime");
        return end == nullptr || end->null ? "" : CountDownText(end->number, clock.NowLocal());
      };
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

namespace {

// The row styles of the results: recent, ending within a day, crossed-out
// buy-it-now price.
plat::CellStyle ResultCellStyle(const plat::GridRowValues& row, int column, const std::vector<plat::GridColumn>& columns,
                                plat::TDateTime now) {
  // Only values that are present and not null are copied, so a missing field leaves the default of
  // StyleRow in place. The rules then see the same structure for every row, whatever fields it
  // carries.
  StyleRow values;
  auto value = [&](const char* field) { return row.Value(field); };
  if (const auto* v = value("RecentListing"); v && !v->null) values.recent_listing = v->number != 0;
  if (const auto* v = value("EndTime"); v && !v->null) values.end_time = v->number;
  if (const auto* v = value("BidCount"); v && !v->null) values.bid_count = static_cast<int32_t>(v->number);
  if (const auto* v = value("CurrentPrice"); v && !v->null) values.current_price = v->number;
  // The column number indexes the vector directly, so it must come from a grid that was set up
  // with these same columns.
  const bool bin_cell = columns[static_cast<size_t>(column)].field == "BuyItNowPrice";
  // The decision takes two steps: CellStyle chooses the style from the values and the time, and
  // LookOf turns it into flags. A flag that is off leaves the colour unset here, so the cell keeps
  // the grid's own.
  const StyleLook look = LookOf(CellStyle(values, now, bin_cell));
  plat::CellStyle style;
  if (look.yellow_background) style.background = QColor(255, 255, 128);
  if (look.red_text) style.text = QColor(Qt::red);
  style.strike_out = look.strike_out;
  return style;
}

// Maps a key event to the few cases the results input tells apart. Return and the keypad's Enter
// count as the same key.
ResultsKey ResultsKeyOf(const QKeyEvent& key) {
  const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
  // This test must precede the plain Enter test, which would also match. It looks at the Ctrl bit
  // alone, so Ctrl+Shift+Enter counts as CtrlEnter too.
  if (enter && (key.modifiers() & Qt::ControlModifier)) return ResultsKey::CtrlEnter;
  if (enter) return ResultsKey::Enter;
  // Space with Ctrl held is not taken as Space and falls through to Other.
  if (key.key() == Qt::Key_Space && !(key.modifiers() & Qt::ControlModifier)) return ResultsKey::Space;
  return ResultsKey::Other;
}

}  // namespace

// The form receives pointers to the three history lists inside the application's settings, so app
// must outlive this page. The widget is built on form_, which is declared before it and is
// therefore ready by then.
SearchPage::SearchPage(AppLifecycle& app, const plat::Locale& locale, QObject* parent)
    : QObject(parent),
      app_(app),
      locale_(locale),
      form_(app.ports().dialogs, locale,
            {&app.settings().search_text, &app.settings().seller, &app.settings().exclude_seller}),
      widget_(new SearchFormWidget(form_)),
      input_(app.ports().shell, app.SettingsFolder()) {
  // The run does not exist until Attach, so these handlers look it up when called and do nothing
  // while it or its target is unset.
  input_.ShowResultDetails = [this] {
    if (run_ && run_->ShowResultDetails) run_->ShowResultDetails();
  };
  input_.OpenAuction = [this] {
    if (TriggerAction) TriggerAction(ActionId::ActOpenAuction);
  };
  // The form's template id and modified flag are copied to the application at each change, so code
  // that reads them there sees the form's current state.
  form_.OnChanged = [this] {
    app_.FSearchFormTemplateId = form_.FSearchFormTemplateId;
    app_.FSearchFormModified = form_.FSearchFormModified;
  };
  // Searching from the widget takes the same path as the search action of the window, so both
  // behave alike.
  widget_->OnSearch = [this] { Guarded([this] { OnAction(ActionId::ActSearch, false, {}); }); };
  widget_->OnSearchAssistant = [this] { Guarded([this] { ActSearchAssistantExecute(); }); };
}

// The downloader goes first, while the gallery it shares and the run are still alive.
SearchPage::~SearchPage() {
  pictures_.reset();
  run_.reset();
}

// The returned functions hold the raw database pointer, so they must not be kept longer than the
// data module. Without a database of the expected type both functions stay unset.
SearchFormLookups SearchPage::Lookups() {
  auto* db = dynamic_cast<TDMDB*>(app_.database());
  SearchFormLookups lookups;
  if (db == nullptr) return lookups;
  lookups.category_name = [db](int32_t id) -> std::optional<std::string> {
    // Locate moves the query to the matching row, and the FieldByName call below reads from that
    // row. A call therefore changes the current row of QryCategories. A closed query or an unknown
    // id gives nullopt.
    if (!db->QryCategories.Active() ||
        !db->QryCategories.Locate("CategoryId", plat::Variant(std::to_string(id)), {})) {
      return std::nullopt;
    }
    return db->QryCategories.FieldByName("Name").AsString();
  };
  lookups.watcher_folder_name = [db](const std::string& id) -> std::string {
    if (!db->QryWatcherCat.Active()) return {};
    const plat::Variant v = db->QryWatcherCat.Lookup("Id", plat::Variant(id), "Txt");
    // A folder that is not found and one with an empty value both end up as an empty string.
    return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
  };
  return lookups;
}

// Runs in two parts. The form and the grid are set up in any case; the run, the pictures and the
// tree follow only when both data modules are usable.
void SearchPage::Attach(plat::Dispatcher& dispatcher, plat::GridView& results, QTreeWidget& tree) {
  tree_ = &tree;
  std::vector<CategoryChoice> categories;
  if (app_.database()) app_.database()->FillCbxCategories(categories);
  // The categories come first, then the form is cleared, then the stored seller texts are put in.
  // Load is last so that the widget shows the finished model.
  form_.SetCategories(categories);
  form_.Clear(Lookups());
  form_.SetStoredSellerTexts(app_.settings().seller_text, app_.settings().exclude_seller_text);
  widget_->Load();
  auto* db = dynamic_cast<TDMDB*>(app_.database());
  auto* ebay = dynamic_cast<TDMeBay*>(app_.marketplace());
  auto columns = ResultsGridColumns(app_.ports().clock);
  results.SetColumns(columns);
  // The columns are captured by value because the local vector ends with Attach while the grid
  // keeps calling this handler. The clock is captured by reference and must live on.
  results.OnRowCellStyle = [columns, &clock = app_.ports().clock](const plat::GridRowValues& row, int column) {
    return ResultCellStyle(row, column, columns, clock.NowLocal());
  };
  // The footer: the row count under ItemId, the minima of the prices; the
  // view sorted by the remaining time, the listings ending first on top.
  auto column_of = [&columns](const char* field) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].field == field) return static_cast<int>(c);
    }
    // An unknown field gives -1. The names used below all occur in the list: ItemId is found at 1
    // and CalcCountDown at 4.
    return -1;
  };
  results.SetSummary(column_of("ItemId"), plat::SummaryKind::Count);
  for (const char* field : {"CurrentPrice", "ShippingCost", "Gesamt", "BuyItNowPrice"}) {
    results.SetSummary(column_of(field), plat::SummaryKind::Min);
  }
  results.SortBy(column_of("CalcCountDown"), Qt::AscendingOrder, false);
  using B = plat::NavigatorButton;
  results.SetNavigatorButtons({B::First, B::PriorPage, B::Prior, B::Next, B::NextPage, B::Last, B::Delete,
                               B::SaveBookmark, B::GotoBookmark, B::Filter});
  results.SetDeleteAllowed(true);
  results.Today = [&clock = app_.ports().clock] { return clock.NowLocal(); };
  results.OnCellClicked = [this](const plat::TBookmark&, int) { Guarded([this] { input_.CellClicked(); }); };
  results.OnCellDoubleClicked = [this](const plat::TBookmark&, int) { Guarded([this] { input_.DoubleClicked(); }); };
  results.OnKeyPressed = [this](const QKeyEvent& key) {
    // The result has to leave the guarded call through this variable; it stays false unless
    // KeyPressed returns an answer.
    bool handled = false;
    Guarded([&] { handled = input_.KeyPressed(ResultsKeyOf(key)); });
    return handled;
  };
  // From here on both modules are needed. After this return run_ and pictures_ stay null, and
  // searches and downloads do nothing.
  if (db == nullptr || ebay == nullptr) return;
  const AppPorts& ports = app_.ports();
  run_ = std::make_unique<SearchRunController>(SearchRunPorts{ports.dialogs, ports.ui, ports.clock, locale_},
                                               app_.frame(), *ebay, *db);
  run_->PrepareFormSearch = [this](TSearch& s) { return PrepareFormSearch(s); };
  run_->StartPictureDownload = [this] { StartPictureDownload(); };
  // The download is stopped before the gallery is emptied; in the other order, pictures of the old
  // search could still arrive in the cleared gallery.
  run_->StopPictureDownload = [this] {  // a search starts
    StopPictureDownload();
    gallery_.Clear();
  };
  run_->OnTreeChanged = [this] { FillTree(); };
  run_->FocusFirstResult = [grid = &results] { grid->FocusFirstRow(); };
  PictureDownloadOptions options;
  options.shared = &gallery_;
  pictures_ = std::make_unique<PictureDownloader>(dispatcher, db->QryResults, options);
  pictures_->SetView(&results);
  pictures_->OnProgress = [this](uint64_t g, int max, int position) {
    app_.frame().PictureDownloadProgress(g, max, position);
  };
  pictures_->OnTerminated = [this](uint64_t g) { app_.frame().PictureDownloadTerminated(g); };
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    Guarded([&] {
      // The item is null when the tree has no current entry. Otherwise its user data holds the
      // node index that FillTree stored.
      if (item && run_) run_->TreeResultsChange(item->data(0, Qt::UserRole).toInt());
    });
  });
}

void SearchPage::ActSearchAssistantExecute() {
  TFrmSearchAssistant dialog(app_.ports().shell, widget_->window());
  dialog.SetSearchText(form_.Text(FormText::SearchText));
  // Cancelling leaves the form as it was. An accepted text goes into the model first, and Load
  // then brings it to the widget.
  if (dialog.exec() != QDialog::Accepted) return;
  form_.Edit(FormText::SearchText, dialog.SearchText());
  widget_->Load();
}

// Checks the form and fills the search from it. False tells the run that there is nothing to
// search; in that case the search object has not been touched.
bool SearchPage::PrepareFormSearch(TSearch& search) {
  if (auto error = form_.Validate(app_.ports().clock.NowLocal())) {
    widget_->Load();
    app_.ports().dialogs.Message(plat::MessageKind::Error, error->title, error->text, plat::MessageButtons::Ok);
    // Focus is set after the message box has closed, since the box takes the focus while it is
    // open.
    widget_->FocusControl(error->control);
    app_.ports().ui.Focus(error->control);
    return false;
  }
  // Histories are recorded only once the form is valid, so rejected input does not enter them. The
  // Load after it lets the widget show the updated lists.
  form_.RecordHistories();
  widget_->Load();
  form_.FormToSearch(search);
  return true;
}

void SearchPage::StartPictureDownload() {
  if (!pictures_ || !app_.frame().Action(ActionId::ActDownloadPictures).checked) return;
  // The frame hands out a generation number, which the downloader gets and sends back with its
  // progress and end reports. If the downloader does not start, no such report can be relied on,
  // so the end is reported here at once.
  const uint64_t generation = app_.frame().StartPictureDownload();
  if (!pictures_->Start(generation)) app_.frame().PictureDownloadTerminated(generation);
}

void SearchPage::StopPictureDownload() {
  // The frame is told even when there is no downloader yet.
  if (pictures_) pictures_->Stop();
  app_.frame().StopPictureDownload();
}

void SearchPage::FillTree() {
  if (!tree_ || !run_) return;
  const TreeResultsModel& model = run_->TreeResults();
  // Clearing the tree and setting the current item would emit currentItemChanged and so call
  // TreeResultsChange in the middle of the rebuild. The blocker holds the signals back until the
  // function ends.
  QSignalBlocker block(tree_);
  tree_->clear();
  tree_->setVisible(model.visible);
  if (!model.visible || model.nodes.empty()) return;
  // Node 0 becomes the single top entry and all others its children, each storing its index in the
  // model. With three nodes the top entry holds 0 and its children hold 1 and 2.
  auto* all = new QTreeWidgetItem(tree_);
  all->setText(0, Q(model.nodes[0].Txt));
  all->setData(0, Qt::UserRole, 0);
  for (size_t i = 1; i < model.nodes.size(); ++i) {
    auto* node = new QTreeWidgetItem(all);
    node->setText(0, Q(model.nodes[i].Txt));
    node->setData(0, Qt::UserRole, static_cast<int>(i));
  }
  all->setExpanded(model.expanded);
  tree_->setCurrentItem(tree_->topLevelItem(0));
}

bool SearchPage::OnAction(ActionId id, bool checked, const std::vector<std::string>& selected_templates) {
  switch (id) {
    case ActionId::ActSearch:
    case ActionId::ActSearchCurrent:
    case ActionId::ActSearchSelected:
    case ActionId::ActSearchAll: {
      // Before the run exists the action still counts as handled, although no search starts.
      if (!run_) return true;
      // The case labels admit four ids, so the last branch can only be ActSearchCurrent.
      const SearchAction action = id == ActionId::ActSearchSelected ? SearchAction::SearchSelected
                                  : id == ActionId::ActSearchAll    ? SearchAction::SearchAll
                                  : id == ActionId::ActSearch       ? SearchAction::Search
                                                                    : SearchAction::SearchCurrent;
      run_->ActSearchExecute(action, selected_templates);
      return true;
    }
    case ActionId::ActCancelSearch:
      if (run_) run_->ActCancelSearchExecute();
      return true;
    case ActionId::ActClearSearchForm:
    case ActionId::ActClearSearchFormTemplates:
      form_.Clear(Lookups());
      widget_->Load();
      return true;
    case ActionId::ActDownloadPictures: {
      // The checked state must be set first, because StartPictureDownload reads it from the frame
      // and returns early when it is off.
      app_.frame().SetChecked(id, checked);
      if (!checked) {
        StopPictureDownload();
        return true;
      }
      auto* db = dynamic_cast<TDMDB*>(app_.database());
      // The question is asked only when there are results to load pictures for. Any answer but Yes
      // leaves the option on without loading anything for the present results.
      if (db && db->QryResults.RecordCount() > 0 &&
          app_.ports().dialogs.Message(plat::MessageKind::Confirmation, "Bilder nachladen?",
                                       "Sollen die fehlenden Bilder für das aktuelle Suchergebnis nachgeladen werden?",
                                       plat::MessageButtons::YesNo) == plat::MessageResult::Yes) {
        StartPictureDownload();
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace hammerlook
