// The shared link, copy and mail handlers and the postal-code button, on
// the fake shell, clipboard and dialogs.
#include "app/control/link_actions.h"

#include <gtest/gtest.h>

#include "testkit/fake_dialogs.h"

namespace hammerlook {
namespace {

using Log = std::vector<std::string>;

// The item number doubles as the title, so Row("7") is titled T7, and the seller is s for each
// row; expected URLs can thus be spelled out.
ArticleRow Row(const std::string& item, std::string shop = "") { return {item, "EBAY-DE", "s", "T" + item, std::move(shop)}; }
// The fake shell's log entry for opening the auction page of this item.
std::string Article(const std::string& item) { return "OpenUrl(http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=" + item + ")"; }

class LinkActionsTest : public ::testing::Test {
 protected:
  // Models a grid whose focused row is the last of the selection; no rows means no focus. The
  // lambdas copy the rows, so the input may outlive the argument.
  LinkActionInput Input(std::vector<ArticleRow> rows, bool templates_tab = false) {
    LinkActionInput input;
    input.selection = [rows] { return rows; };
    input.focused = [rows]() -> std::optional<ArticleRow> {
      if (rows.empty()) return std::nullopt;
      return rows.back();
    };
    input.templates_tab = templates_tab;
    return input;
  }
  testkit::FakeShell shell;
  testkit::FakeClipboard clipboard;
  testkit::FakeDialogs dialogs;
  // Declared last because it is built from references to the three fakes, which must exist first.
  LinkActions actions{{shell, clipboard, dialogs}};
};

TEST_F(LinkActionsTest, EachPairRunsOneSharedHandler) {
  // Descending numbers show that pages open in the given order and are not sorted.
  const std::vector<ArticleRow> rows{Row("2"), Row("1")};
  struct Case {
    ActionId results, watcher;
    Log opened;
  } cases[] = {
      {ActionId::ActOpenAuction, ActionId::ActOpenAuctionWatcher, {Article("2"), Article("1")}},
      {ActionId::ActOpenArtikel, ActionId::ActOpenArtikelWatcher,
       {"OpenUrl(http://www.auktion.de.example/sch/s/m.html)", "OpenUrl(http://www.auktion.de.example/sch/s/m.html)"}},
      {ActionId::ActOpenBewertungen, ActionId::ActOpenBewertungenWatcher,
       {"OpenUrl(http://feedback.auktion.de.example/ws/eBayISAPI.dll?ViewFeedback&userid=s&iid=2&ftab=FeedbackAsSeller)",
        "OpenUrl(http://feedback.auktion.de.example/ws/eBayISAPI.dll?ViewFeedback&userid=s&iid=1&ftab=FeedbackAsSeller)"}},
      {ActionId::ActTransmit, ActionId::ActTransmitWatcher, {}},
  };
  // Both ids of a pair must give the same log. The two rows share seller s, so the listings page
  // is expected twice: repeats are not merged.
  for (const Case& c : cases) {
    for (ActionId id : {c.results, c.watcher}) {
      // Emptied per id, or the second run would also show the entries of the first.
      shell.log.clear();
      EXPECT_TRUE(actions.Execute(id, Input(rows)));
      EXPECT_EQ(shell.log, c.opened) << Action(id).name;
    }
  }
  // ActSearch has no case in Execute, so it must report false.
  EXPECT_FALSE(actions.Execute(ActionId::ActSearch, Input(rows)));
}

TEST_F(LinkActionsTest, NothingOpensOnTheTemplatesTab) {
  // A row is selected, so it is the flag alone that keeps the shell idle.
  actions.Execute(ActionId::ActOpenAuction, Input({Row("1")}, true));
  actions.Execute(ActionId::ActOpenAuctionWatcher, Input({Row("1")}, true));
  EXPECT_EQ(shell.log, Log{});
}

TEST_F(LinkActionsTest, ShopsOpenOnlyForWebAddresses) {
  // Row 2 has the default empty shop address and rows 3 and 5 name local files, so these open
  // nothing; the upper-case HTTPS of row 4 still counts as a web address.
  actions.Execute(ActionId::ActOpenShop, Input({Row("1", "http://shop.example/a"), Row("2"), Row("3", "file:///etc/passwd"),
                                                Row("4", "HTTPS://b.example"), Row("5", "/usr/bin/xterm")}));
  EXPECT_EQ(shell.log, (Log{"OpenUrl(http://shop.example/a)", "OpenUrl(HTTPS://b.example)"}));
}

TEST_F(LinkActionsTest, CopiesUrlLinesOrTheFocusedItemNumber) {
  actions.Execute(ActionId::ActCopyUrlWatcher, Input({Row("1"), Row("2"), Row("3")}));
  // The last line ends in CR LF too, as the others do.
  EXPECT_EQ(clipboard.text, "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=1\r\n"
                            "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=2\r\n"
                            "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=3\r\n");
  // Three rows are selected, but the focused one, here the last, is copied.
  actions.Execute(ActionId::ActCopyItemId, Input({Row("1"), Row("2"), Row("3")}));
  EXPECT_EQ(clipboard.text, "3");
}

TEST_F(LinkActionsTest, TheMailOpensAsOneMailtoUrl) {
  actions.Execute(ActionId::ActMailURLs, Input({Row("7")}));
  ASSERT_EQ(shell.log.size(), 1u);
  // rfind with position 0 can match at the start only, so this is a prefix test that leaves the
  // rest of the body open.
  EXPECT_EQ(shell.log[0].rfind("OpenUrl(mailto:?subject=Interessantes%20Angebot%20gefunden%3A%20T7&body=Hallo%2C%0D%0A", 0), 0u)
      << shell.log[0];
}

TEST_F(LinkActionsTest, PostalCode) {
  std::string settings_code = "D-12345", field;
  int opened = 0;
  PostalCodeSteps steps{[&] { return settings_code; }, [&] { ++opened; },
                        [&](const std::string& digits) { field = digits; }};
  // A stored code goes straight into the field, reduced from D-12345 to its digits, without a
  // question.
  actions.ActCopyPLZExecute(steps);
  EXPECT_EQ(field, "12345");
  EXPECT_EQ(dialogs.Log(), Log{});

  settings_code = "  ";
  field.clear();
  // Blanks count as no code and the settings stay blank, so each Yes opens the dialog and asks
  // again: three questions, two openings, and the No leaves the field empty.
  for (auto answer : {plat::MessageResult::Yes, plat::MessageResult::Yes, plat::MessageResult::No})
    dialogs.QueueMessage(answer);
  actions.ActCopyPLZExecute(steps);
  EXPECT_EQ(dialogs.Log().size(), 3u);
  EXPECT_EQ(dialogs.Log()[0],
            "Message(Confirmation|Adressdaten eingeben?|Bisher haben Sie in dem Info-Dialog keine vollständigen "
            "Adressdaten hinterlegt. Möchten Sie dies jetzt nachholen?|YesNo)");
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(field, "");

  dialogs.ClearLog();
  dialogs.QueueMessage(plat::MessageResult::Yes);
  // The dialog now supplies a code, so one Yes is enough: the next pass takes 1010 out of "A 1010
  // Wien".
  steps.open_address_settings = [&] { settings_code = "A 1010 Wien"; };  // entered this time
  actions.ActCopyPLZExecute(steps);
  EXPECT_EQ(field, "1010");
}

}  // namespace
}  // namespace hammerlook
