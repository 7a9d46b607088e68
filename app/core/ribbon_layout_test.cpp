/*
 * Checks the keys shared by two actions from two sides. One test resolves each key on the three
 * tabs with different sets of enabled actions. The other compares the twin table with the
 * shortcuts in the action table, in both directions, so that neither can change alone.
 */
#include "app/core/ribbon_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace hammerlook {
namespace {

TEST(RibbonLayout, TwinKeysResolveByTab) {
  auto all = [](ActionId) { return true; };
  auto none = [](ActionId) { return false; };
  struct Case {
    const char* key;
    int tab;
    std::optional<ActionId> expected;
  } cases[] = {
      {"F7", 0, ActionId::ActSearch},
      {"F7", 1, ActionId::ActSearch},
      {"F7", 2, ActionId::ActSearch},
      {"Ctrl+N", 0, ActionId::ActClearSearchForm},
      {"Ctrl+N", 1, ActionId::ActClearSearchFormTemplates},
      {"Ctrl+N", 2, ActionId::ActClearSearchForm},
      {"Ctrl+B", 0, ActionId::ActOpenAuction},
      {"Ctrl+B", 1, ActionId::ActOpenAuction},
      {"Ctrl+B", 2, ActionId::ActOpenAuctionWatcher},
      {"F2", 0, std::nullopt},
      {"F2", 1, ActionId::ActRenameTemplatesCat},
      {"F2", 2, ActionId::ActRenameWatcherCat},
  };
  // With all actions enabled, "F7" on tab 2 gives ActSearch although that tab shows neither twin,
  // because the first one is the fallback. "F2" on tab 0 has no such fallback and gives nullopt.
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveTwinKey(*FindTwinKey(c.key), c.tab, all), c.expected) << c.key << c.tab;
    EXPECT_EQ(ResolveTwinKey(*FindTwinKey(c.key), c.tab, none), std::nullopt) << c.key << c.tab;
  }
  // On a tab that shows neither twin, the first enabled one runs.
  auto only_watcher = [](ActionId id) { return id == ActionId::ActOpenAuctionWatcher; };
  EXPECT_EQ(ResolveTwinKey(*FindTwinKey("Ctrl+B"), 1, only_watcher), ActionId::ActOpenAuctionWatcher);
  // A shown twin that is disabled runs nothing, not its hidden twin.
  EXPECT_EQ(ResolveTwinKey(*FindTwinKey("Ctrl+B"), 0, only_watcher), std::nullopt);
}

TEST(RibbonLayout, EveryTwinKeyIsTheTableShortcutOfBothActions) {
  for (const TwinKey& twin : TwinKeys()) {
    EXPECT_STREQ(Action(twin.first).shortcut, twin.key);
    EXPECT_STREQ(Action(twin.second).shortcut, twin.key);
  }
  // A multiset keeps repeats, so count tells how many actions use the same shortcut.
  std::multiset<std::string> keys;
  for (const ActionDef& def : ActionTable()) {
    // An action without a shortcut has an empty string here, not a null pointer, since the first
    // character is read.
    if (*def.shortcut) keys.insert(def.shortcut);
  }
  for (const std::string& key : keys) {
    // This is the reverse direction: a shortcut given to a second action must also get an entry in
    // the twin table.
    if (keys.count(key) > 1) {
      EXPECT_NE(FindTwinKey(key), nullptr) << key;
    }
  }
}

}  // namespace
}  // namespace hammerlook
