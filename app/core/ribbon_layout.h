// The ribbon's layout as data: the tabs, their groups (captions exactly as
// shown, blanks included) and the actions in each group in table order, with
// the drop-down menus of split buttons. Also the "Datei" menu and the keys
// that belong to two actions, resolved by the active tab.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/action_table.h"

namespace hammerlook {

struct RibbonItem {
  ActionId action;
  std::vector<ActionId> menu;  // non-empty: a split button
};

struct RibbonGroup {
  std::string caption;
  std::vector<RibbonItem> items;
};

struct RibbonTab {
  std::string caption;
  std::vector<RibbonGroup> groups;
};

const std::vector<RibbonTab>& RibbonTabs();
// The "Datei" menu; nullopt marks a separator line.
const std::vector<std::optional<ActionId>>& FileMenu();

// A key that two actions share, in table order.
struct TwinKey {
  const char* key;
  ActionId first, second;
};
std::span<const TwinKey> TwinKeys();
const TwinKey* FindTwinKey(std::string_view key);

// Which action a twin key runs on `tab`: the twin shown on the tab if it is
// enabled; when the tab shows neither, the first enabled twin, except for
// the rename key (F2), which only renames in the active tab's tree.
template <class IsEnabled>
std::optional<ActionId> ResolveTwinKey(const TwinKey& twin, int tab, IsEnabled enabled);

bool TabShows(int tab, ActionId id);  // as a button, not in a menu

template <class IsEnabled>
std::optional<ActionId> ResolveTwinKey(const TwinKey& twin, int tab, IsEnabled enabled) {
  for (ActionId id : {twin.first, twin.second}) {
    if (TabShows(tab, id)) {
      if (enabled(id)) return id;
      return std::nullopt;
    }
  }
  if (twin.first == ActionId::ActRenameTemplatesCat) return std::nullopt;
  for (ActionId id : {twin.first, twin.second}) {
    if (enabled(id)) return id;
  }
  return std::nullopt;
}

}  // namespace hammerlook
