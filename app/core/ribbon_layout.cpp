/*
 * Holds the ribbon and the "Datei" menu as constant tables and answers lookups on them. RibbonTabs
 * and FileMenu build their table on the first call and return a reference to that one copy. Tabs
 * are addressed by their position in the table, which is the number TabShows takes. ResolveTwinKey
 * in the header combines the parts: it takes an entry found by FindTwinKey and asks TabShows which
 * of its two actions the tab displays, so a change to the table order or to a group's actions also
 * changes what a shared key runs.
 */
#include "app/core/ribbon_layout.h"

namespace hammerlook {

using A = ActionId;

// The positions are 0 "Bei eBay suchen", 1 "Suchvorlagen verwalten" and 2 "Artikel beobachten";
// inserting a tab before one of them shifts its number. The leading or trailing blank in some
// captions keeps them distinct across tabs: "Datensatzliste", "Datensatzliste " and "
// Datensatzliste" are three different strings.
const std::vector<RibbonTab>& RibbonTabs() {
  static const std::vector<RibbonTab> tabs = {
      {"Bei eBay suchen",
       {{"Anzeige", {{A::ActShowSearchForm, {}}, {A::ActShowArticleDetails, {}}}},
        {"Suche",
         {{A::ActSearch, {}},
          {A::ActSaveTemplate, {A::ActSaveTemplateCurrentCat, A::ActSaveTemplateSelectCat}},
          {A::ActCancelSearch, {}},
          {A::ActClearSearchForm, {}}}},
        {"Artikel",
         {{A::ActRefreshAuctionsResults, {A::ActRefreshAuctionsMarked, A::ActRefreshAuctionsAll}},
          {A::ActSaveResultToWatcher,
           {A::ActSaveResultVorgabe, A::ActSaveResultCurrentCat, A::ActSaveResultSelectCat}},
          {A::ActOpenAuction, {}},
          {A::ActTransmit, {A::ActCopyItemId, A::ActCopyURL, A::ActMailURLs}}}},
        {"Verkäufer", {{A::ActOpenBewertungen, {}}, {A::ActOpenArtikel, {}}, {A::ActOpenShop, {}}}},
        {"Datensatzliste",
         {{A::ActFieldSortResults, {}},
          {A::ActFilterRowResult, {}},
          {A::ActGroupPanelResults, {}},
          {A::ActDownloadPictures, {}},
          {A::ActSwitchRowHeight, {}}}}}},
      {"Suchvorlagen verwalten",
       {{"Suche ", {{A::ActSearch, {A::ActSearchCurrent, A::ActSearchSelected, A::ActSearchAll}}}},
        {"Suchvorlage",
         {{A::ActSaveTemplate, {A::ActSaveTemplateCurrentCat, A::ActSaveTemplateSelectCat}},
          {A::ActDeleteTemplates, {}},
          {A::ActClearSearchFormTemplates, {}}}},
        {"Kategorie ",
         {{A::ActAddTemplatesCat, {}}, {A::ActDeleteTemplatesCat, {}}, {A::ActRenameTemplatesCat, {}}}},
        {"Datensatzliste ",
         {{A::ActFieldSortResults, {}}, {A::ActFilterRowTemplates, {}}, {A::ActGroupPanelTemplates, {}}}}}},
      {"Artikel beobachten",
       {{"Beobachtete Artikel",
         {{A::ActRefreshAuctionsWatcher,
           {A::ActRefreshAuctionsMarked, A::ActRefreshAuctionsToRefresh, A::ActRefreshAuctionsAll}},
          {A::ActCancelRefresh, {}},
          {A::ActAdd, {A::ActAddByItemId, A::ActAddByMail}},
          {A::ActOpenAuctionWatcher, {}},
          {A::ActDeleteWatcher, {}},
          {A::ActStatistic, {}},
          {A::ActEditBemerk, {}},
          {A::ActTransmitWatcher, {A::ActCopyItemIdWatcher, A::ActCopyUrlWatcher, A::ActMailURLsWatcher}}}},
        {"Kategorie",
         {{A::ActAddWatcherCat, {}}, {A::ActDeleteWatcherCat, {}}, {A::ActRenameWatcherCat, {}}}},
        {" Verkäufer",
         {{A::ActOpenBewertungenWatcher, {}}, {A::ActOpenArtikelWatcher, {}}, {A::ActOpenShopWatcher, {}}}},
        {" Datensatzliste",
         {{A::ActFieldSortResults, {}}, {A::ActFilterRowWatcher, {}}, {A::ActGroupPanelWatcher, {}}}},
        {"Filter",
         {{A::ActFilterWatcherAll, {}},
          {A::ActFilterWatcherActiveAndNotRefreshed, {}},
          {A::ActFilterWatcherActive, {}},
          {A::ActFilterWatcherExpired, {}}}}}},
  };
  return tabs;
}

// The three separators stand between four blocks of actions, so the menu neither begins nor ends
// with a line.
const std::vector<std::optional<ActionId>>& FileMenu() {
  static const std::vector<std::optional<ActionId>> menu = {
      A::ActInfo,        std::nullopt,    A::ActHelp,      A::ActManual, std::nullopt,
      A::ActCheckUpdate, A::ActHomepage,  std::nullopt,    A::ActExit};
  return menu;
}

// The order within a pair matters, because ResolveTwinKey tries the first action before the
// second. It also recognises the rename pair by its first action, so ActRenameTemplatesCat must
// stay in that place. The array is static because the returned span only points at it.
std::span<const TwinKey> TwinKeys() {
  static constexpr TwinKey kTwins[] = {
      {"F7", A::ActSearch, A::ActSearchCurrent},
      {"Ctrl+N", A::ActClearSearchForm, A::ActClearSearchFormTemplates},
      {"Ctrl+B", A::ActOpenAuction, A::ActOpenAuctionWatcher},
      {"F2", A::ActRenameTemplatesCat, A::ActRenameWatcherCat},
  };
  return kTwins;
}

// The key must match exactly, including case: "F7" is found, "f7" gives nullptr. The pointer
// refers to the static table and must not be freed.
const TwinKey* FindTwinKey(std::string_view key) {
  for (const TwinKey& twin : TwinKeys()) {
    if (key == twin.key) return &twin;
  }
  return nullptr;
}

bool TabShows(int tab, ActionId id) {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
  if (tab < 0 || tab >= static_cast<int>(RibbonTabs().size())) return false;
  for (const RibbonGroup& group : RibbonTabs()[static_cast<size_t>(tab)].groups) {
    for (const RibbonItem& item : group.items) {
      // Only the button's own action counts. On tab 1 ActSearchCurrent sits in the menu of
      // ActSearch, so it is not shown there and F7 resolves to ActSearch.
      if (item.action == id) return true;
    }
  }
  return false;
}

}  // namespace hammerlook
