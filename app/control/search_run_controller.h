// SearchRunController: runs searches from the form or from stored
// templates, page by page, into the results table, on the main thread.
//
// A run: the picture download stops; the form's search is checked and read
// (PrepareFormSearch), or the templates to run are collected; the window
// goes busy (mode 1 hides and unbinds the results grid), the results are
// cleared and the first page starts. Each completion copies the page's
// listings into QryResults (its controls disabled meanwhile) and starts the
// next page, the next template, or ends the run: status "%d Artikel
// gefunden", idle again, the first result focused and its page shown
// (ShowResultDetails), then the pictures and the detail page when rows
// exist.
//
// Paging follows the reply's pageNumber and totalPages; a reply whose page
// is not the one asked for ends that search as if it were its last page (a
// service that keeps answering page 1 would otherwise be asked forever).
// The items of a page are those in the reply's list, whatever its count
// says. A failed call ends the run and keeps the rows so far, unless a
// watch-list refresh is running, which goes on (FinishOrContinueRefresh).
//
// TreeResults: "Alle" first, then one node per template that found
// something, the newest first; shown only for runs over several templates.
// Selecting a node filters the results to its template.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/control/category_names.h"
#include "app/control/main_controller.h"
#include "app/control/search_item_mapping.h"
#include "app/core/records.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "platform/rtl/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "platform/ui/ui.h"

namespace hammerlook {

enum class SearchAction { Search, SearchCurrent, SearchSelected, SearchAll };

struct SearchRunPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  plat::Clock& clock;
  const plat::Locale& locale;
};

struct TreeResultsModel {
  bool visible = false;
  bool expanded = false;
  std::vector<TTemplateItem> nodes;  // nodes[0] is "Alle" (no id) while visible
  int selected = 0;
};

inline constexpr int kWatcherTab = 2;

using FindItemsAdvancedResponse = market::finding::TeBayF_FindItemsAdvancedResponse;

// The question before a large result is fetched: its title and text.
inline constexpr const char* kLargeResultTitle = "Große Anzahl Suchergebnisse";
std::string LargeResultText(int total);

class SearchRunController {
 public:
  SearchRunController(SearchRunPorts ports, MainController& frame, TDMeBay& ebay, TDMDB& db);
  ~SearchRunController();
  SearchRunController(const SearchRunController&) = delete;
  SearchRunController& operator=(const SearchRunController&) = delete;

  // The four search actions; `selected_ids` are ViewTemplates' selected
  // rows in selection order (SearchSelected only).
  void ActSearchExecute(SearchAction action, const std::vector<std::string>& selected_ids = {});
  void ActCancelSearchExecute();
  void HandleEbayError(market::TeBay& sender);
  void OnFindItemsAdvancedSuccess(market::TeBay& sender);
  void StartFindItemsAdvanced(const TSearch& search);

  const TreeResultsModel& TreeResults() const { return tree_; }
  // TreeResultsChange: the template filter of the results.
  void TreeResultsChange(int node);

  // Hooks set by the window and by later parts.
  // The form check, the history and FormToSearch; false ends the action.
  std::function<bool(TSearch&)> PrepareFormSearch;
  std::function<void()> ShowResultDetails;
  // At the end of a run the results grid stands on its first row (the
  // listing that ends first), whose page is shown then.
  std::function<void()> FocusFirstResult;
  std::function<bool()> RefreshRunning;  // FItemsToRefresh not empty
  std::function<void()> FinishOrContinueRefresh;
  std::function<void()> StartPictureDownload;
  std::function<void()> StopPictureDownload;
  std::function<void()> OnTreeChanged;

  const std::vector<std::string>& TemplatesToSearch() const { return FTemplatesToSearch; }

 private:
  bool CollectTemplates(SearchAction action, const std::vector<std::string>& selected_ids);
  bool LoadTemplate(const std::string& id, TSearch& search);
  void ShowTree();
  void AddTemplateNode();
  bool AskLargeResult(int total);
  void StoreItems(const FindItemsAdvancedResponse& response);
  void SearchComplete(int total_entries);
  void EndRun();
  void SetProgressTexts(int total);
  void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }

  SearchRunPorts ports_;
  MainController& frame_;
  TDMeBay& ebay_;
  TDMDB& db_;
  TreeResultsModel tree_;
  std::vector<std::string> FTemplatesToSearch;
  int FTemplatesToSearchProgress = 0;
  std::string FCurrentSearchedTemplateId;
  std::string FCurrentSearchedTemplateQuery;
  std::string FCurrentSearchedWatcherCatId;
  int requested_page_ = 1;
  int progress_ = 0;
  CategoryNames categories_;
};

}  // namespace hammerlook
