/*
 * Turns GetCategories replies into category rows and steers the download that brings them. Refresh
 * installs both completion handlers and starts the first call; OnGetCategoriesSuccess then uses
 * FIsFirstSuccess to send a reply to FirstReply or FullReply. The download ends in
 * EnableControls(true), whose flag also tells the destructor whether a call still has to be torn
 * down. FirstReply stores pending_update_time_ before the second call, because FullReply takes the
 * time from there and not from its own reply.
 */
#include "app/control/category_controller.h"

#include <optional>

#include "app/control/reply_values.h"
#include "app/data/category_table.h"
#include "marketplace/trading/trading_all.h"

namespace hammerlook {
namespace {

using market::trading::TeBayT_GetCategoriesResponseType;

std::string ValueText(const market::TXWSDLString* value) {
  if (!Present(value)) return {};
  return value->Value();
}

// A missing element and a value whose reading throws both give the fallback, so an unreadable
// level becomes 0 and the rest of the list is still read.
template <class T, class V>
V ValueOr(const T* value, V fallback) {
  if (!Present(value)) return fallback;
  try {
    return value->Value();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

std::optional<plat::TDateTime> CategoryUpdateTimeOf(const TeBayT_GetCategoriesResponseType& reply) {
  const auto* time = reply.UpdateTime();
  // A text that cannot be read gives 0: no time at all.
  if (!Present(time) || time->AsGMTDateTime() == 0) return std::nullopt;
  // Local time, because FirstReply compares it with CategoryUpdateTime, which is stored in this
  // same form.
  return time->AsLocalDateTime();
}

std::vector<CategoryRecord> CategoryRecordsOf(const TeBayT_GetCategoriesResponseType& reply) {
  std::vector<CategoryRecord> rows;
  const auto* array = reply.CategoryArray();
  if (!Present(array)) return rows;
  const auto* list = array->Category();
  if (list == nullptr) return rows;
  const int count = list->Count();
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto* category = list->Get(i);
    // A null entry is skipped, so there can be fewer rows than the count that was reserved.
    if (category == nullptr) continue;
    CategoryRecord row;
    row.CategoryId = ValueText(category->CategoryID());
    const auto* parents = category->CategoryParentID();
    // The first parent counts and further ones are ignored. Without a parent, ParentId stays
    // empty.
    if (parents != nullptr && parents->Count() > 0) row.ParentId = ValueText(parents->Get(0));
    row.Name = ValueText(category->CategoryName());
    row.CategoryLevel = ValueOr(category->CategoryLevel(), int32_t{0});
    row.LeafCategory = ValueOr(category->LeafCategory(), false);
    rows.push_back(std::move(row));
  }
  return rows;
}

CategoryController::CategoryController(CategoryControllerPorts ports, TDMeBay& ebay, TDMDB& db,
                                       CategoryCacheState& state)
    : ports_(ports), ebay_(ebay), db_(db), state_(state) {}

CategoryController::~CategoryController() {
  if (!enabled_) {
    // The completion must not reach a controller that is gone.
    ebay_.OnEbayError = nullptr;
    market::TeBayTrading& trading = ebay_.eBayTrading();
    if (trading.Busy()) trading.Abort();
    trading.SetOnSuccess(nullptr);
  }
}

void CategoryController::FillTree() {
  plat::HourglassGuard hourglass(ports_.ui);
  Fire(BeforeTreeFill);
  tree_.Fill(ReadCategoryTable(db_.QryCategories));
  Fire(AfterTreeFill);
}

void CategoryController::EnableControls(bool enabled) {
  if (enabled) {
    ports_.ui.DefaultCursor();
  } else {
    ports_.ui.Hourglass();
  }
  // Set before the hook fires, so that a handler asking ControlsEnabled sees the new state.
  enabled_ = enabled;
  Fire(OnControlsChanged);
}

void CategoryController::Refresh() {
  if (ports_.dialogs.Message(plat::MessageKind::Confirmation, "Aktualisierung starten?",
                             "Die Aktualisierung kann mehrere Minuten dauern.\r\r"
                             "Möchten Sie die Kategorien wirklich aktualisieren?",
                             plat::MessageButtons::YesNo) != plat::MessageResult::Yes) {
    return;
  }
  market::TeBayTrading& trading = ebay_.eBayTrading();
  if (trading.Busy()) trading.Abort();
  // Must come before StartCall, which enables the controls again when the call cannot start.
  EnableControls(false);
  // A download that failed in its second call leaves this false; without the reset, the next
  // time-only reply would be taken for the full table.
  FIsFirstSuccess = true;
  trading.SetOnSuccess([this](market::TeBay&) { OnGetCategoriesSuccess(); });
  ebay_.OnEbayError = [this](market::TeBay&) { OnGetCategoriesError(); };
  StartCall(false);
}

void CategoryController::StartCall(bool return_all) {
  market::TeBayTrading& trading = ebay_.eBayTrading();
  auto* request = trading.GetCategories().Request();
  // The request object is used again for the next call; clearing it keeps an earlier ReturnAll out
  // of a time-only call.
  request->Clear();
  request->CategorySiteID()->SetValue(std::to_string(trading.Session()->SiteID()));
  if (return_all) request->DetailLevel()->New()->set_ReturnAll();
  if (!trading.Start()) EnableControls(true);
}

void CategoryController::OnGetCategoriesSuccess() {
  if (FIsFirstSuccess) {
    // Cleared first, because FirstReply may start the second call, whose reply has to go to
    // FullReply.
    FIsFirstSuccess = false;
    FirstReply();
  } else {
    FullReply();
  }
}

void CategoryController::FirstReply() {
  const auto reply_time = CategoryUpdateTimeOf(*ebay_.eBayTrading().GetCategories().Response());
  // An equal time counts as up to date, and so does a reply without a readable time.
  if (reply_time && *reply_time > state_.CategoryUpdateTime) {
    // Advanced only when the full table has arrived.
    pending_update_time_ = *reply_time;
    StartCall(true);
    return;
  }
  EnableControls(true);
  ports_.dialogs.Message(plat::MessageKind::Information, "Aktualisierung nicht notwendig",
                         "Die Kategorien sind bereits auf dem aktuellen Stand.", plat::MessageButtons::Ok);
}

void CategoryController::FullReply() {
  const std::vector<CategoryRecord> rows = CategoryRecordsOf(*ebay_.eBayTrading().GetCategories().Response());
  if (!rows.empty()) {
    ReplaceCategoryTable(db_.QryCategories, rows);
    state_.CategoriesRefreshed = true;
    // The time comes from the first reply. Should the marketplace change between the two calls,
    // its later time still triggers a download at the next refresh.
    state_.CategoryUpdateTime = pending_update_time_;
  }
  FillTree();
  EnableControls(true);
  ports_.dialogs.Message(plat::MessageKind::Information, "Aktualisierung erfolgreich",
                         "Die Kategorien wurden erfolgreich aktualisiert.", plat::MessageButtons::Ok);
}

void CategoryController::OnGetCategoriesError() { EnableControls(true); }

}  // namespace hammerlook
