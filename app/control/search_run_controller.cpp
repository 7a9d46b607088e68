/*
 * Drives a search run as a chain of callbacks: ActSearchExecute prepares the window and the list
 * of templates, StartFindItemsAdvanced sends the first page, and each success handler call stores
 * its items and asks for the next page. After the last page SearchComplete moves on to the next
 * template or calls EndRun. The members carry the run between callbacks:
 * FTemplatesToSearchProgress is the zero-based template index, requested_page_ the page waited
 * for, and progress_ the items counted so far in the current search. The FCurrentSearched values
 * must match the running request, because rows, tree nodes and progress texts are labelled from
 * them.
 */
#include "app/control/search_run_controller.h"

#include "app/control/finding_request.h"
#include "app/control/template_record.h"
#include "app/core/vlm_globals.h"
#include "app/data/controls_disabled.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

// The question comes above this count: 999 entries load at once, 1000 ask first.
constexpr int kLargeResult = 999;
constexpr int kProgressStep = 10;

// Each value replaces the first % in the text together with the character after it, so %d and %s
// both take a ready-made string. Values left over once no % remains are dropped.
std::string Format(std::string text, std::initializer_list<std::string> values) {
  for (const std::string& value : values) {
    const size_t at = text.find('%');
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
  }
  return text;
}

// A reply number that is missing or does not read must not throw out of the success handler, so
// the caller's fallback stands in.
int ReadInt(const market::TXWSDLInt* value, int fallback) {
  if (value == nullptr || value->IsNull()) return fallback;
  try {
    return value->Value();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

SearchRunController::SearchRunController(SearchRunPorts ports, MainController& frame, TDMeBay& ebay, TDMDB& db)
    : ports_(ports), frame_(frame), ebay_(ebay), db_(db), categories_(db) {}

// ebay_ is only referenced here, and the callbacks set on it capture this.
SearchRunController::~SearchRunController() {
  ebay_.OnEbayError = nullptr;
  market::TeBayFinding& finding = ebay_.eBayFinding();
  if (finding.Busy()) finding.Abort();  // the handlers must not outlive the controller
  finding.SetOnSuccess(nullptr);
}

void SearchRunController::ActSearchExecute(SearchAction action, const std::vector<std::string>& selected_ids) {
  // Comes before the checks below, so pictures stop loading even when no run starts.
  Fire(StopPictureDownload);
  if (frame_.State().active_tab == kWatcherTab) return;
  tree_.visible = false;
  FCurrentSearchedTemplateId.clear();
  FTemplatesToSearch.clear();
  FTemplatesToSearchProgress = 0;
  TSearch search;
  if (action == SearchAction::Search || action == SearchAction::SearchCurrent) {
    if (!PrepareFormSearch || !PrepareFormSearch(search)) return;
    FCurrentSearchedWatcherCatId = search.WatcherCatId;
    // A form search enters its id so the progress text reads "1 von 1", but
    // FCurrentSearchedTemplateId stays empty. Its rows therefore carry no TemplateId.
    FTemplatesToSearch.push_back(search.Id);
    FCurrentSearchedTemplateQuery = search.Query;
  } else {
    if (!CollectTemplates(action, selected_ids)) return;
    if (FTemplatesToSearch.size() > 1) ShowTree();
    if (!LoadTemplate(FTemplatesToSearch.front(), search)) return;
  }
  Fire(OnTreeChanged);
  frame_.SwitchToResults();
  frame_.SetUIEnabled(false, 1);
  frame_.SetSearchProgress(100, 0);
  // A filter left from an earlier tree selection would otherwise hide the new rows and lower the
  // count shown at the end.
  db_.QryResults.SetFiltered(false);
  db_.ClearResults();
  categories_.Clear();
  StartFindItemsAdvanced(search);
}

bool SearchRunController::CollectTemplates(SearchAction action, const std::vector<std::string>& selected_ids) {
  if (action == SearchAction::SearchSelected) {
    FTemplatesToSearch = selected_ids;
  } else if (db_.QryTemplates.Active()) {
    plat::TDataSet& t = db_.QryTemplates;
    const plat::TBookmark mark = t.Bookmark();
    // Declared after the bookmark and destroyed at the end of this block, so the controls come
    // back only when the cursor is on its old row again.
    ControlsDisabled quiet(t);
    for (t.First(); !t.Eof(); t.Next()) FTemplatesToSearch.push_back(t.FieldByName("Id").AsString());
    if (t.BookmarkValid(mark)) t.GotoBookmark(mark);
  }
  return !FTemplatesToSearch.empty();
}

// Makes the template row current and takes the run's values from it.
bool SearchRunController::LoadTemplate(const std::string& id, TSearch& search) {
  if (!db_.QryTemplates.Active() || !db_.QryTemplates.Locate("Id", plat::Variant(id), {})) return false;
  TemplateToSearch(db_.QryTemplates, search);
  FCurrentSearchedTemplateId = search.Id;
  FCurrentSearchedTemplateQuery = search.Query;
  FCurrentSearchedWatcherCatId = search.WatcherCatId;
  return true;
}

void SearchRunController::ShowTree() {
  tree_ = {};
  tree_.visible = true;
  TTemplateItem all;
  all.Txt = "Alle";
  // This node stays at index 0 and has no ID; AddTemplateNode inserts behind it and
  // TreeResultsChange takes index 0 as unfiltered.
  tree_.nodes.push_back(all);
}

void SearchRunController::StartFindItemsAdvanced(const TSearch& search) {
  market::TeBayFinding& finding = ebay_.eBayFinding();
  if (finding.Busy()) finding.Abort();
  finding.SetOnSuccess([this](market::TeBay& sender) { OnFindItemsAdvancedSuccess(sender); });
  ebay_.OnEbayError = [this](market::TeBay& sender) { HandleEbayError(sender); };
  BuildFindItemsAdvanced(search, *finding.findItemsAdvanced().Request(), ebay_.eBaySession(),
                         {ports_.clock.NowLocal(), ports_.locale});
  requested_page_ = 1;
  const std::string text = Format("Suche %d von %d nach »%s«: Abfrage wird gestartet...",
                                  {std::to_string(FTemplatesToSearchProgress + 1),
                                   std::to_string(FTemplatesToSearch.size()), search.Query});
  frame_.SetProgressResultsText(text);
  frame_.SetStatusBarText(text);
  finding.Start();
}

void SearchRunController::OnFindItemsAdvancedSuccess(market::TeBay&) {
  market::TeBayFinding& finding = ebay_.eBayFinding();
  auto* request = finding.findItemsAdvanced().Request();
  const auto* response = finding.findItemsAdvanced().Response();
  const auto* pages = response->paginationOutput();
  const int page = ReadInt(pages->pageNumber(), 0);
  const int total_pages = ReadInt(pages->totalPages(), 0);
  const int total = ReadInt(pages->totalEntries(), 0);
  // A reply without a readable page number gives 0 and is handled as a first page. As 0 never
  // equals requested_page_, the search ends after its items are stored.
  if (page < 2) {
    // On No the window is already idle again, so returning here ends the whole run, templates
    // still waiting included.
    if (total > kLargeResult && !AskLargeResult(total)) return;
    progress_ = 0;
    SetProgressTexts(total);
  }
  StoreItems(*response);
  // With 250 entries in 3 pages, replies 1 and 2 each ask for the next page, and reply 3 fails 3 <
  // 3 and completes the search. Only the page number changes in the request, so the other criteria
  // stay as they were built.
  if (page == requested_page_ && page < total_pages) {
    requested_page_ = page + 1;
    request->paginationInput()->pageNumber()->SetValue(requested_page_);
    finding.Start();
    return;
  }
  SearchComplete(total);
}

std::string LargeResultText(int total) {
  return Format("Für Ihre Auswahl wurden %d Artikel gefunden.", {std::to_string(total)}) +
         "\rDer Abruf der Artikel kann länger dauern.\r\rMöchten Sie die Artikel trotzdem abrufen?";
}

bool SearchRunController::AskLargeResult(int total) {
  // The cursor is put back for the question and turns to the hourglass again only on Yes, when
  // loading goes on.
  ports_.ui.DefaultCursor();
  const plat::MessageResult answer = ports_.dialogs.Message(plat::MessageKind::Confirmation, kLargeResultTitle,
                                                            LargeResultText(total), plat::MessageButtons::YesNo);
  if (answer != plat::MessageResult::Yes) {
    frame_.SetStatusBarText("");
    frame_.SetUIEnabled(true, 1);
    return false;
  }
  ports_.ui.Hourglass();
  return true;
}

void SearchRunController::SetProgressTexts(int total) {
  // Replaces the provisional maximum of 100 with the real total; StoreItems reads it back for each
  // later page.
  frame_.SetSearchProgress(total, 0);
  const char* form = total == 1 ? "Suche %d von %d nach »%s«: %s Artikel wird abgerufen..."
                                : "Suche %d von %d nach »%s«: %s Artikel werden abgerufen...";
  const std::string text =
      Format(form, {std::to_string(FTemplatesToSearchProgress + 1), std::to_string(FTemplatesToSearch.size()),
                    FCurrentSearchedTemplateQuery, GroupThousands(std::to_string(total), ports_.locale)});
  frame_.SetProgressResultsText(text);
  frame_.SetStatusBarText(text);
}

void SearchRunController::StoreItems(const FindItemsAdvancedResponse& response) {
  // Built once per page, so RecentListing is judged against the same moment for all its rows.
  const ItemMappingContext context{ebay_.eBaySession().GlobalID(), ports_.clock.NowLocal(),
                                   [this](const std::string& id) { return categories_.Lookup(id); }};
  const ResultRowOrigin origin{FCurrentSearchedTemplateId, FCurrentSearchedWatcherCatId};
  ControlsDisabled quiet(db_.QryResults);
  for (const SearchItem* item : *response.searchResult()->item()) {
    ++progress_;
    // The bar moves every tenth item, so a page of 100 updates it 10 times. The count runs on
    // across pages.
    if (progress_ % kProgressStep == 0) frame_.SetSearchProgress(frame_.State().progress_max, progress_);
    AppendResultRow(db_.QryResults, AuctionFromItem(*item, context), origin);
  }
}

void SearchRunController::AddTemplateNode() {
  if (FCurrentSearchedTemplateId.empty() || !tree_.visible || tree_.nodes.empty()) return;
  TTemplateItem node;
  node.ID = FCurrentSearchedTemplateId;
  node.Txt = FCurrentSearchedTemplateQuery;
  // Inserting right behind "Alle" puts the newest template first.
  tree_.nodes.insert(tree_.nodes.begin() + 1, node);
  Fire(OnTreeChanged);
}

void SearchRunController::SearchComplete(int total_entries) {
  if (total_entries > 0) AddTemplateNode();
  // The index is zero-based: with 3 templates, indexes 0 and 1 have a successor and index 2 leads
  // to EndRun.
  if (static_cast<size_t>(FTemplatesToSearchProgress) + 1 < FTemplatesToSearch.size()) {
    ++FTemplatesToSearchProgress;
    TSearch next;
    if (LoadTemplate(FTemplatesToSearch[static_cast<size_t>(FTemplatesToSearchProgress)], next)) {
      StartFindItemsAdvanced(next);
      return;
    }
    // A template deleted meanwhile: the run goes on with the next one.
    SearchComplete(0);
    return;
  }
  EndRun();
}

void SearchRunController::EndRun() {
  if (tree_.visible) {
    tree_.expanded = true;
    Fire(OnTreeChanged);
  }
  frame_.SetStatusBarText(Format("%d Artikel gefunden", {std::to_string(db_.QryResults.RecordCount())}));
  frame_.SetUIEnabled(true, 1);
  // Must follow SetUIEnabled, which gives the grid its rows back, and precede ShowResultDetails,
  // which shows the row in focus.
  Fire(FocusFirstResult);
  Fire(ShowResultDetails);
  if (db_.QryResults.RecordCount() == 0) return;
  Fire(StartPictureDownload);
  if (frame_.State().top_page != TopPage::ArticleDetails) frame_.ShowArticleDetails();
}

void SearchRunController::ActCancelSearchExecute() {
  frame_.Cancel();
  if (ebay_.eBayFinding().Busy()) ebay_.eBayFinding().Abort();
  if (ebay_.eBayTrading().Busy()) ebay_.eBayTrading().Abort();
  frame_.SetStatusBarText("");
  frame_.SetUIEnabled(true, 0);
  if (db_.QryResults.RecordCount() > 0) Fire(StartPictureDownload);
}

void SearchRunController::HandleEbayError(market::TeBay& sender) {
  // Both services report to this one handler, so the address of the sender tells them apart.
  const bool trading = &sender == &ebay_.eBayTrading();
  if (trading && RefreshRunning && RefreshRunning()) {
    // The call name of the request class TeBayT_GetItemRequest.
    if (plat::CompareTextUtf8(ebay_.eBayTrading().RequestType(), "GetItem") == 0) {
      Fire(FinishOrContinueRefresh);
      return;
    }
  }
  frame_.SetStatusBarText("");
  frame_.SetUIEnabled(true, 0);
}

void SearchRunController::TreeResultsChange(int node) {
  if (node < 0 || node >= static_cast<int>(tree_.nodes.size())) return;
  tree_.selected = node;
  db_.QryResults.SetFiltered(false);
  // The filter is off while its condition changes and goes on again only for a template node.
  db_.SetFilterResultByTemplateId(tree_.nodes[static_cast<size_t>(node)].ID);
  db_.QryResults.SetFiltered(node != 0);
}

}  // namespace hammerlook
