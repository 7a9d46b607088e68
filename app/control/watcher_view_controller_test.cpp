// The watch list's view on the real data module: the four filters against
// fixture rows, the folder part, an open edit kept, clicks and keys, the
// note, deleting with the descriptions, the focused row and the styles.
#include "app/control/watcher_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/data/data_test_fixture.h"

namespace hammerlook {
namespace {

// Builds six watched rows, three folders and three descriptions on an open database, with a fixed
// clock and fake dialogs and shell. The detail and article hooks append to log_, so a test can
// compare both the calls and the row that was current when they fired.
class WatcherViewTest : public DataModuleTest {
 protected:
  WatcherViewTest() {
    clock_.SetNowLocal(now_);
    Open();
    Exec("INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('A', 'Autos', NULL);"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('B', 'Busse', 'A');"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('D', 'Drucker', NULL);"
         "INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('{D1}', '{R1}', 'eins');"
         "INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('{D2}', '{R2}', 'zwei');"
         "INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('{D3}', '{R3}', 'drei')");
    // The folders were inserted by plain SQL, so the folder dataset is reopened to read them
    // before the tree is filled from it.
    db->QryWatcherCat.Close();
    db->QryWatcherCat.Open();
    // Running; ended and refreshed after the end; ended and refreshed
    // before it; without an end; ended, never refreshed; ended, refreshed
    // "in the future" (a clock set back).
    AddRow("R1", "A", now_ + 2, now_ - 1);
    AddRow("R2", "B", now_ - 2, now_ - 1);
    AddRow("R3", "D", now_ - 2, now_ - 3);
    AddRow("R4", "", std::nullopt, now_ - 1);
    // An empty folder is stored as NULL, while R5 below stores "-1". Both are expected under "Ohne
    // Kategorie".
    AddRow("R5", "-1", now_ - 2, std::nullopt);
    AddRow("R6", "B", now_ - 2, now_ + 0.1);
    db->FillTreeWatcherCat(frame_.WatcherTree());
    frame_.WatcherTree().Select(0);
    view_ = std::make_unique<WatcherViewController>(WatcherViewPorts{dialogs_, ui_, shell_, clock_}, frame_, *db);
    view_->ShowWatcherDetails = [this] { log_.push_back("Show(" + Current("ItemId") + ")"); };
    view_->CurrentDetailItemId = [this] { return shown_; };
    view_->OpenAuction = [this] { log_.push_back("OpenAuction(" + Current("ItemId") + ")"); };
    // Runs the controller's own query once, so each test starts on an open, filtered list. The
    // list and focus hooks are unset here and are skipped.
    view_->ApplyWatcherFilter();
  }

  // Appends through the dataset and opens it if needed. A missing end or refresh time leaves its
  // field unassigned, which is how R4 has no end and R5 no refresh.
  void AddRow(const std::string& item, const std::string& folder, std::optional<plat::TDateTime> end,
              std::optional<plat::TDateTime> refreshed) {
    nimbra::TNIMBRAQuery& q = db->QryWatcher;
    if (!q.Active()) q.Open();
    q.Append();
    q.FieldByName("Id").SetAsString("{" + item + "}");
    q.FieldByName("ItemId").SetAsString(item);
    q.FieldByName("Title").SetAsString("Titel " + item);
    if (folder.empty()) {
      q.FieldByName("WatcherCatId").Clear();
    } else {
      q.FieldByName("WatcherCatId").SetAsString(folder);
    }
    if (end) q.FieldByName("EndTime").SetAsDateTime(*end);
    if (refreshed) q.FieldByName("DatRefresh").SetAsDateTime(*refreshed);
    q.Post();
  }
  std::string Current(const char* field) { return db->QryWatcher.FieldByName(field).AsString(); }
  // Sorts the ids so that the expected strings do not depend on the query's row order. The walk
  // leaves the cursor at the end, so a test that needs a certain row calls Focus afterwards.
  std::string Listed() {
    std::vector<std::string> items;
    plat::TDataSet& q = db->QryWatcher;
    for (q.First(); !q.Eof(); q.Next()) items.push_back(q.FieldByName("ItemId").AsString());
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
    return out;
  }
  void Focus(const std::string& item) { ASSERT_TRUE(db->QryWatcher.Locate("ItemId", plat::Variant(item), {})); }
  // Finds a folder by its text and gives its index in the node list, the form Select takes; -1
  // means the text is not in the tree.
  int Node(const std::string& text) {
    const auto& nodes = frame_.WatcherTree().Nodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].item.Txt == text) return static_cast<int>(i);
    }
    return -1;
  }

  // Times are in days, so now_ + 2 is two days ahead and now_ + 0.1 is 2.4 hours ahead. The fixed
  // value makes the end-state results repeatable.
  const plat::TDateTime now_ = plat::EncodeDate(2026, 12, 9) + plat::EncodeTime(14, 7, 50, 0);
  MainController frame_{ui_};
  testkit::FakeShell shell_;
  std::unique_ptr<WatcherViewController> view_;
  // Stands for the id on the detail page. Showing a row does not update it, so repeated clicks
  // keep firing until a test changes it.
  std::string shown_;
  std::vector<std::string> log_;
};

// R4, having no end, is listed as both active and expired. The combined filter drops only R2,
// which ended two days ago and was refreshed one day ago: R3 was refreshed before its end, R5
// never, and R6 has a refresh time later than now. "Autos" also lists R2 and R6, because their
// folder "Busse" lies beneath it.
TEST_F(WatcherViewTest, FiltersAgainstRows) {
  struct Case {
    WatcherFilter filter;
    const char* folder;
    const char* listed;
  };
  const Case cases[] = {
      {WatcherFilter::All, "Alle", "R1 R2 R3 R4 R5 R6"},
      {WatcherFilter::Active, "Alle", "R1 R4"},
      {WatcherFilter::Expired, "Alle", "R2 R3 R4 R5 R6"},
      {WatcherFilter::ActiveAndNotRefreshed, "Alle", "R1 R3 R4 R5 R6"},
      {WatcherFilter::All, "Autos", "R1 R2 R6"},
      {WatcherFilter::Expired, "Autos", "R2 R6"},
      {WatcherFilter::All, "Busse", "R2 R6"},
      {WatcherFilter::All, "Ohne Kategorie", "R4 R5"},
      {WatcherFilter::Active, "Ohne Kategorie", "R4"},
  };
  for (const Case& c : cases) {
    frame_.WatcherTree().Select(Node(c.folder));
    view_->ActFilterWatcherExecute(c.filter);
    EXPECT_EQ(Listed(), c.listed) << static_cast<int>(c.filter) << " " << c.folder;
    EXPECT_TRUE(frame_.Action(FilterAction(c.filter)).checked);
  }
  // The last case pressed Active, so the action that is checked by default must have been
  // released.
  EXPECT_FALSE(frame_.Action(ActionId::ActFilterWatcherAll).checked);
  EXPECT_FALSE(ui_.hourglass);
}

TEST_F(WatcherViewTest, AnOpenEditIsPostedBeforeTheFilterChanges) {
  Focus("R3");
  db->QryWatcher.Edit();
  db->QryWatcher.FieldByName("Bemerk").SetAsString("nicht verlieren");
  view_->ActFilterWatcherExecute(WatcherFilter::Active);
  // R3 has ended and is gone from the Active list, so the note is read from the table and not from
  // the dataset.
  EXPECT_EQ(Select("SELECT Bemerk FROM Watcher WHERE Id = '{R3}'", "Bemerk"), "nicht verlieren");
}

TEST_F(WatcherViewTest, ClicksAndKeysShowTheRowUnlessShown) {
  Focus("R2");
  view_->CellClick(true);  // the filter row
  shown_ = "r2";           // the same listing, in other case
  view_->CellClick(false);
  view_->KeyPress(13);
  EXPECT_TRUE(log_.empty());
  shown_ = "R1";
  view_->CellClick(false);
  view_->KeyPress(13);
  view_->KeyPress(32);
  view_->KeyPress('a');
  view_->CellDblClick();
  // The click, Enter and Space give one entry each, the letter gives none, and the double click
  // goes to the article hook. The filter row click and the calls made while "r2" was shown left
  // nothing.
  EXPECT_EQ(log_, (std::vector<std::string>{"Show(R2)", "Show(R2)", "Show(R2)", "OpenAuction(R2)"}));
  // Ctrl+Enter opens "Description.html" only when it exists.
  view_->KeyPress(10);
  EXPECT_TRUE(shell_.log.empty());
  std::ofstream(folder_ + "Description.html") << "x";
  view_->KeyPress(10);
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"OpenFile(" + folder_ + "Description.html)"}));
}

TEST_F(WatcherViewTest, TheFocusedRowsSellerAndShopGoToTheFrame) {
  Focus("R1");
  db->QryWatcher.Edit();
  db->QryWatcher.FieldByName("Seller").SetAsString("verkäufer");
  // A filled ShopURL is enough to enable the frame's shop action, while the click also checks the
  // kind of address and opens nothing for this one.
  db->QryWatcher.FieldByName("ShopURL").SetAsString("javascript:alert(1)");
  db->QryWatcher.Post();
  view_->FocusedRecordChanged(true);
  EXPECT_TRUE(frame_.Action(ActionId::ActOpenArtikelWatcher).enabled);
  EXPECT_TRUE(frame_.Action(ActionId::ActOpenShopWatcher).enabled);
  view_->ShopUrlClick();
  EXPECT_TRUE(shell_.log.empty());
  db->QryWatcher.Edit();
  // An upper-case scheme counts as a web address, and the shell receives the text unchanged, not
  // lowered.
  db->QryWatcher.FieldByName("ShopURL").SetAsString("HTTPS://shop.example/x");
  db->QryWatcher.Post();
  view_->ShopUrlClick();
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"OpenUrl(HTTPS://shop.example/x)"}));
  Focus("R2");
  view_->FocusedRecordChanged(true);
  // R2 has neither seller nor shop, so both actions enabled for R1 must go off again when the
  // focus moves.
  EXPECT_FALSE(frame_.Action(ActionId::ActOpenShopWatcher).enabled);
  EXPECT_FALSE(frame_.Action(ActionId::ActOpenArtikelWatcher).enabled);
}

TEST_F(WatcherViewTest, TheNote) {
  Focus("R4");
  // A cancelled input: the dialog was asked with an empty note and the limit 75, but nothing is
  // shown again.
  dialogs_.QueueInput(std::nullopt);
  view_->ActEditBemerkExecute();
  EXPECT_EQ(dialogs_.Log().back(), "Input(Notiz bearbeiten|||75)");
  EXPECT_TRUE(log_.empty());
  // Of 80 characters entered, 75 reach the table, matching the limit handed to the dialog.
  dialogs_.QueueInput(std::string(80, 'n'));
  view_->ActEditBemerkExecute();
  EXPECT_EQ(Select("SELECT Bemerk FROM Watcher WHERE Id = '{R4}'", "Bemerk"), std::string(75, 'n'));
  EXPECT_EQ(log_, (std::vector<std::string>{"Show(R4)"}));
  dialogs_.QueueInput(std::string("neu"));
  view_->ActEditBemerkExecute();
  EXPECT_EQ(dialogs_.Log().back(), "Input(Notiz bearbeiten||" + std::string(75, 'n') + "|75)");
}

TEST_F(WatcherViewTest, DeleteSingularPluralAndNothing) {
  int descr = std::stoi(Select("SELECT COUNT(*) AS N FROM Descr", "N"));
  ASSERT_EQ(descr, 3);
  // Nothing selected: the plural question, and nothing goes.
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  view_->ActDeleteWatcherExecute({});
  EXPECT_EQ(dialogs_.Log().back(),
            "Message(Confirmation|Artikel löschen?|Sollen alle markierten Artikel wirklich gelöscht werden?|YesNo)");
  EXPECT_EQ(Listed(), "R1 R2 R3 R4 R5 R6");

  Focus("R1");
  const plat::TBookmark r1 = db->QryWatcher.Bookmark();
  dialogs_.QueueMessage(plat::MessageResult::No);
  // After the No, the same bookmark is used again for the Yes, since nothing was removed in
  // between.
  view_->ActDeleteWatcherExecute({r1});
  EXPECT_EQ(dialogs_.Log().back(),
            "Message(Confirmation|Artikel löschen?|Soll der Artikel \"Titel R1\" wirklich gelöscht werden?|YesNo)");
  EXPECT_EQ(Listed(), "R1 R2 R3 R4 R5 R6");
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  view_->ActDeleteWatcherExecute({r1});
  EXPECT_EQ(Listed(), "R2 R3 R4 R5 R6");

  Focus("R2");
  const plat::TBookmark r2 = db->QryWatcher.Bookmark();
  Focus("R5");
  const plat::TBookmark r5 = db->QryWatcher.Bookmark();
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  // The marks are passed in the opposite order to the one they were taken in. Deleting R5 first
  // must leave the bookmark of R2 usable.
  view_->ActDeleteWatcherExecute({r5, r2});
  EXPECT_EQ(dialogs_.Log().back(),
            "Message(Confirmation|Artikel löschen?|Sollen alle markierten Artikel wirklich gelöscht werden?|YesNo)");
  EXPECT_EQ(Listed(), "R3 R4 R6");
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Watcher", "N"), "3");
  // Three descriptions existed. R1 and R2 took theirs along and R5 had none, so only the one of R3
  // is left.
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Descr", "N"), "1");
  EXPECT_EQ(Select("SELECT WatcherId FROM Descr", "WatcherId"), "{R3}");
}

TEST_F(WatcherViewTest, StylesReadTheChangeMarks) {
  std::set<std::string> changed{"R2"};
  // The hook returns a pointer to the local set, which outlives the calls below. R2 is in it and
  // R1 is not.
  view_->ChangedItems = [&] { return &changed; };
  const WatcherStyleRow row{false, now_ + 0.5, 1, 2.0};
  EXPECT_EQ(view_->CellStyle(row, "R2", true), ResultStyle::RecentItemCountDownStrikeOut);
  EXPECT_EQ(view_->CellStyle(row, "R1", false), ResultStyle::CountDown);
  // An empty id is treated as unchanged and gets the same style as the unmarked R1.
  EXPECT_EQ(view_->CellStyle(row, "", false), ResultStyle::CountDown);
}

}  // namespace
}  // namespace hammerlook
