// The main window's actions: caption, hint, shortcut, check state and radio
// group, in table order. The Qt layer makes one QAction per entry; the
// controller keeps their enabled and checked states.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace hammerlook {

// The values double as row numbers in the action table, so they are left to count up from 0.
// Inserting or moving a name shifts all later values, and the table must change in the same way.
// Count has to stay last, as the number of actions is taken from it.
enum class ActionId {
  ActShowSearchForm,
  ActShowArticleDetails,
  ActSearch,
  ActSaveTemplate,
  ActCancelSearch,
  ActClearSearchForm,
  ActRefreshAuctionsResults,
  ActSaveResultToWatcher,
  ActOpenAuction,
  ActTransmit,
  ActCopyItemId,
  ActCopyURL,
  ActMailURLs,
  ActOpenBewertungen,
  ActOpenArtikel,
  ActOpenShop,
  ActFieldSortResults,
  ActFilterRowResult,
  ActGroupPanelResults,
  ActDownloadPictures,
  ActSwitchRowHeight,
  ActDeleteTemplates,
  ActClearSearchFormTemplates,
  ActAddTemplatesCat,
  ActDeleteTemplatesCat,
  ActRenameTemplatesCat,
  ActFilterRowTemplates,
  ActGroupPanelTemplates,
  ActRefreshAuctionsWatcher,
  ActCancelRefresh,
  ActAdd,
  ActOpenAuctionWatcher,
  ActDeleteWatcher,
  ActStatistic,
  ActEditBemerk,
  ActTransmitWatcher,
  ActCopyItemIdWatcher,
  ActCopyUrlWatcher,
  ActMailURLsWatcher,
  ActAddWatcherCat,
  ActDeleteWatcherCat,
  ActRenameWatcherCat,
  ActOpenBewertungenWatcher,
  ActOpenArtikelWatcher,
  ActOpenShopWatcher,
  ActFilterRowWatcher,
  ActGroupPanelWatcher,
  ActFilterWatcherAll,
  ActFilterWatcherActiveAndNotRefreshed,
  ActFilterWatcherActive,
  ActFilterWatcherExpired,
  ActInfo,
  ActHelp,
  ActManual,
  ActCheckUpdate,
  ActHomepage,
  ActExit,
  ActRefreshAuctionsMarked,
  ActRefreshAuctionsToRefresh,
  ActRefreshAuctionsAll,
  ActSaveTemplateCurrentCat,
  ActSaveTemplateSelectCat,
  ActSaveResultVorgabe,
  ActSaveResultCurrentCat,
  ActSaveResultSelectCat,
  ActSearchCurrent,
  ActSearchSelected,
  ActSearchAll,
  ActAddByItemId,
  ActAddByMail,
  ActSelectCategory,
  ActSearchAssistant,
  ActCopyPLZ,  Count
};

inline constexpr size_t kActionCount = static_cast<size_t>(ActionId::Count);

// A plain aggregate filled by position, so reordering fields changes the meaning of the table's
// rows. The text pointers are not owned.
struct ActionDef {
  ActionId id;
  const char* name;
  const char* caption;
  const char* hint;
  const char* shortcut;  // Qt key text: "F7", "Ctrl+N", "Ctrl+Alt+S"; "" = none
  bool checkable = false;
  // Actions with the same nonzero number form one exclusive choice; the four watcher filters share
  // 2.
  int radio_group = 0;   // 0 = none
  bool design_checked = false;
};

std::span<const ActionDef> ActionTable();
// Requires an id below Count; the value is used as an index without a check.
const ActionDef& Action(ActionId id);

}  // namespace hammerlook
