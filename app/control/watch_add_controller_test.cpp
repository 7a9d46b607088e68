/*
 * Drives the controller against a real database, with fake dialogs, a fake clipboard and an event
 * pump that can run a hook in the middle of saving. Result rows go into QryResults and watched
 * rows into QryWatcher, an action runs, and the outcome is read back from the table, the dialog
 * log and the frame's state. Dialog answers are queued before the action that asks for them. The
 * saving tests cover folder choice, updating, cancelling, failure and closing; the last two cover
 * typed numbers and copied mails.
 */
#include "app/control/watch_add_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/control/watch_test_fixture.h"
#include "app/data/listing_transfer.h"
#include "platform/data/test_datasets.h"

namespace hammerlook {
namespace {

using Lines = std::vector<std::string>;

// A Ui whose event pump runs a test hook, as a window would handle clicks.
class PumpingUi final : public plat::Ui {
 public:
  void Hourglass() override {}
  void DefaultCursor() override {}
  // Counts before it calls the hook, so a hook reading pumps sees the number of the pump it is
  // running in.
  void PumpEvents() override {
    ++pumps;
    if (OnPump) OnPump();
  }
  void Focus(const std::string&) override {}
  std::function<void()> OnPump;
  int pumps = 0;
};

// Gives the tree the three kinds of node the folder rules tell apart: the root with an empty id, a
// real folder "{F-N}" and "-1". The root is selected at first, so a test that selects nothing
// saves with an empty folder id.
class WatchAddTest : public WatchTest {
 protected:
  WatchAddTest() : add_({dialogs_, pump_ui_, clipboard_}, frame_, *db) {
    FolderTreeModel& tree = frame_.WatcherTree();
    tree.Add({"", "-1", "Alle"}, 0);
    tree.Add({"{F-N}", "", "Ordner"}, 1);
    tree.Add({"-1", "", "Ohne Kategorie"}, 0);
    tree.Select(0);
    // Stands in for the folder picker: it records the folder it was offered, then gives
    // choose_answer_, or reports a cancel when that is empty.
    add_.ChooseWatcherCat = [this](std::string& folder) {
      chooser_preselected_ = folder;
      if (!choose_answer_) return false;
      folder = *choose_answer_;
      return true;
    };
  }
  // An unknown id leaves the selection as it was.
  void SelectNode(const std::string& id) {
    const auto& nodes = frame_.WatcherTree().Nodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].item.ID == id) frame_.WatcherTree().Select(static_cast<int>(i));
    }
  }
  // A results row; returns its item number.
  std::string AddResult(const std::string& item_id, const std::string& default_folder = "",
                        const std::string& description = "") {
    plat::TDataSet& r = db->QryResults;
    r.Append();
    r.FieldByName("ItemId").SetAsString(item_id);
    r.FieldByName("Title").SetAsString("Ergebnis " + item_id);
    r.FieldByName("CurrentPrice").SetAsFloat(10);
    // ANeverRefreshedResultKeepsTheRowsRefreshValues depends on this -1: saving the result must
    // not replace the 2 in the watched row.
    r.FieldByName("QuantitySold").SetAsInteger(-1);
    if (!default_folder.empty()) r.FieldByName("WatcherCatId").SetAsString(default_folder);
    r.Post();
    // Comes after Post because the description is stored under the posted row's Id. The lambda
    // builds a listing with nothing but the description set.
    if (!description.empty()) SaveResultDescription(*db, [&] {
      TAuction a;
      a.Description = description;
      return a;
    }(), r.FieldByName("Id").AsString());
    return item_id;
  }
  // Counts in the table itself, so a row outside QryWatcher's current selection is counted too.
  int WatchedCount(const std::string& item_id) {
    return std::stoi(Select("SELECT COUNT(*) AS N FROM Watcher WHERE ItemId='" + item_id + "'", "N"));
  }

  PumpingUi pump_ui_;
  testkit::FakeClipboard clipboard_;
  WatchAddController add_;
  // Reset it to make the picker report a cancel.
  std::optional<std::string> choose_answer_ = "{F-C}";
  std::string chooser_preselected_;
};

// The folder a saved result lands in, for every action, selected node,
// default folder of the result and new or existing row.
TEST_F(WatchAddTest, FolderRules) {
  const SaveResultAction actions[] = {SaveResultAction::ToWatcher, SaveResultAction::Vorgabe,
                                      SaveResultAction::CurrentCat, SaveResultAction::SelectCat};
  const std::string nodes[] = {"", "-1", "{F-N}"};
  const std::string defaults[] = {"", "-1", "{F-D}"};
  // Four actions, three nodes, three defaults and two row states make 72 cases, numbered 500001 to
  // 500072. A fresh number for each keeps earlier cases from supplying the row.
  int n = 0;
  for (SaveResultAction action : actions) {
    for (const std::string& node : nodes) {
      for (const std::string& default_folder : defaults) {
        for (bool existing : {false, true}) {
          const std::string item = std::to_string(500000 + ++n);
          SCOPED_TRACE(item + " action " + std::to_string(static_cast<int>(action)) + " node '" + node +
                       "' default '" + default_folder + "' existing " + std::to_string(existing));
          AddResult(item, default_folder);
          // "{F-0}" occurs nowhere else in the case, so finding it afterwards proves the save left
          // the folder alone.
          if (existing) AddWatched(item, "alt", "{F-0}");
          SelectNode(node);
          add_.ActSaveResultToWatcherExecute(action, {item});
          // What the user asked for: the result's own folder when the action
          // prefers it and it names one; else the chosen or selected folder;
          // "Ohne Kategorie" keeps the row's folder ("-1" for a new row).
          const bool prefers = action == SaveResultAction::ToWatcher || action == SaveResultAction::Vorgabe;
          // The picker's answer replaces the selected node, which then serves only as the
          // preselection checked below.
          const std::string target = action == SaveResultAction::SelectCat ? "{F-C}" : node;
          std::string expected;
          // The defaults "" and "-1" both count as naming no folder, so those cases go on to the
          // target.
          if (prefers && default_folder == "{F-D}") {
            expected = "{F-D}";
          } else if (target == "-1") {
            expected = existing ? "{F-0}" : "-1";
          } else {
            expected = target.empty() ? "<null>" : target;
          }
          EXPECT_EQ(Text(item, "WatcherCatId"), expected);
          EXPECT_EQ(WatchedCount(item), 1);
          if (action == SaveResultAction::SelectCat) {
            EXPECT_EQ(chooser_preselected_, node);
          }
        }
      }
    }
  }
  // The controller catches errors and shows them, so an empty message list is what proves that no
  // save failed.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WatchAddTest, SavingAgainUpdatesTheOneRowAlsoOutsideTheView) {
  AddResult("700001", "", "Beschreibung");
  AddWatched("700001", "alt", "{F-X}");
  // The view is narrowed to "{F-Y}" while the row lies in "{F-X}", so Locate misses it and the
  // save has to find it through the table lookup. After the first save the row is in "{F-N}",
  // still outside, and the second save takes the same path.
  db->QryWatcher.Close();
  db->QryWatcher.SetSQL("SELECT * FROM Watcher WHERE WatcherCatId='{F-Y}'");
  db->QryWatcher.Open();
  SelectNode("{F-N}");
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, {"700001"});
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, {"700001"});
  EXPECT_EQ(WatchedCount("700001"), 1);
  EXPECT_EQ(Select("SELECT Title FROM Watcher WHERE ItemId='700001'", "Title"), "Ergebnis 700001");
  EXPECT_EQ(Select("SELECT WatcherCatId FROM Watcher WHERE ItemId='700001'", "WatcherCatId"), "{F-N}");
  // Two saves of the same description must leave one stored text, not two.
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Descr", "N"), "1");
}

TEST_F(WatchAddTest, ANeverRefreshedResultKeepsTheRowsRefreshValues) {
  AddResult("700002");
  AddWatched("700002");
  plat::TDataSet& w = db->QryWatcher;
  w.Edit();
  // These values exist only in the watched row; the result sets none of them except QuantitySold,
  // which is -1.
  w.FieldByName("DatRefresh").SetAsDateTime(46000.5);
  w.FieldByName("HighBidder").SetAsString("bieter");
  w.FieldByName("Quantity").SetAsInteger(3);
  w.FieldByName("QuantitySold").SetAsInteger(2);
  w.Post();
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, {"700002"});
  // The changed title shows that the save did reach the row, without which the checks below would
  // prove nothing.
  EXPECT_EQ(Text("700002", "Title"), "Ergebnis 700002");
  EXPECT_NE(Text("700002", "DatRefresh"), "<null>");
  EXPECT_EQ(Text("700002", "HighBidder"), "bieter");
  EXPECT_EQ(Text("700002", "Quantity"), "3");
  EXPECT_EQ(Text("700002", "QuantitySold"), "2");
}

TEST_F(WatchAddTest, CancelledFolderChoiceSavesNothing) {
  AddResult("700003");
  choose_answer_.reset();
  add_.ActSaveResultToWatcherExecute(SaveResultAction::SelectCat, {"700003"});
  EXPECT_EQ(WatchedCount("700003"), 0);
  // No pump at all means the action returned before it entered the busy state.
  EXPECT_EQ(pump_ui_.pumps, 0);
}

TEST_F(WatchAddTest, CancelAfterTheTenthRowStopsThere) {
  std::vector<std::string> items;
  for (int i = 0; i < 25; ++i) items.push_back(AddResult(std::to_string(710000 + i)));
  pump_ui_.OnPump = [this] {
    // Pump 1 comes before the loop and pump 2 at position 10, just before that row is saved. Row
    // 10 is therefore still written and the check before row 11 stops the loop, which gives the
    // count of 10.
    if (pump_ui_.pumps == 2) frame_.Cancel();  // the pump after the tenth row
  };
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, items);
  EXPECT_EQ(db->QryWatcher.RecordCount(), 10);
  EXPECT_TRUE(frame_.State().FEnabled);
  EXPECT_FALSE(frame_.State().progress_visible);
}

// A grid bound to the watch list reads every row again on each change of
// the dataset; the loop lets it do that once, not once per saved row.
TEST_F(WatchAddTest, ABoundGridIsToldOfTheSavedRowsOnce) {
  std::vector<std::string> items;
  for (int i = 0; i < 25; ++i) items.push_back(AddResult(std::to_string(720000 + i)));
  plat::TDataSource source;
  source.SetDataSet(&db->QryWatcher);
  plat::testing_support::RecordingLink grid;
  grid.SetDataSource(&source);
  // The 25 inserts and posts happen while the controls are disabled, and the link hears of them
  // once when they are enabled again.
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, items);
  EXPECT_EQ(db->QryWatcher.RecordCount(), 25);
  EXPECT_EQ(std::count(grid.log.begin(), grid.log.end(), "DataSetChanged"), 1);
  grid.SetDataSource(nullptr);
}

TEST_F(WatchAddTest, AFailedPostEndsTheLoopWithoutAHalfRow) {
  std::vector<std::string> items;
  for (int i = 0; i < 5; ++i) items.push_back(AddResult(std::to_string(720000 + i)));
  // Fails the third of five rows: 720000 and 720001 are posted by then, and 720003 and 720004 are
  // never tried.
  db->QryWatcher.BeforePost = [](plat::TDataSet& ds) {
    if (ds.FieldByName("ItemId").AsString() == "720002") throw plat::Exception("Datenträger voll");
  };
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, items);
  db->QryWatcher.BeforePost = nullptr;
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("Datenträger voll"), std::string::npos);
  EXPECT_EQ(WatchedCount("720000") + WatchedCount("720001"), 2);
  // Counts the whole table, so a partly filled row would show up even without its item number.
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Watcher", "N"), "2");
  // Back in browse state, which shows that the failed insert was cancelled and not left pending.
  EXPECT_EQ(db->QryWatcher.State(), plat::dsBrowse);
  EXPECT_TRUE(frame_.State().FEnabled);
}

TEST_F(WatchAddTest, ACloseRequestDuringThePumpClosesAfterTheLoop) {
  std::vector<std::string> items;
  for (int i = 0; i < 3; ++i) items.push_back(AddResult(std::to_string(730000 + i)));
  Lines events;
  // With three rows the only pump is the one before the loop, so the cancel arrives before the
  // first row and nothing is saved. The events also fix the order: AfterSave comes after the
  // request, with Saving() already off.
  pump_ui_.OnPump = [&] {
    // What the window does with a close request while saving runs.
    if (add_.Saving()) {
      events.push_back("close requested");
      frame_.Cancel();
    }
  };
  add_.AfterSave = [&] { events.push_back(std::string("after save, saving ") + (add_.Saving() ? "on" : "off")); };
  add_.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, items);
  EXPECT_EQ(events, (Lines{"close requested", "after save, saving off"}));
  EXPECT_EQ(db->QryWatcher.RecordCount(), 0);
}

TEST_F(WatchAddTest, ItemNumbersTypedOrPasted) {
  // The cases share one table and run in order: "0123" is refused because the first case added 123
  // and leading zeros are dropped. The hash holds the number in hexadecimal, so 1c2a3b becomes
  // 1845819. The 20-digit number and the hash of sixteen F both exceed the largest signed 64-bit
  // value and are refused, as is a link that carries its number in "item=" and has no hash.
  const struct {
    const char* input;
    const char* added;  // "" when refused
    const char* message;
  } cases[] = {
      {"123", "123", ""},
      {"hash=item1c2a3b:g:abc", "1845819", ""},
      {"http://www.auktion.de.example/itm/x/1?hash=item1c2a3c:g:abc", "1845820", ""},
      {"00124", "124", ""},
      {"http://www.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=125", "", "Ungültige Eingabe"},
      {"0", "", "Ungültige Eingabe"},
      {"-5", "", "Ungültige Eingabe"},
      {"-1", "", "Ungültige Eingabe"},
      {"12a", "", "Ungültige Eingabe"},
      {"12345678901234567890", "", "Ungültige Eingabe"},
      {"HASH=ITEMFFFFFFFFFFFFFFFF", "", "Ungültige Eingabe"},
      {"0123", "", "Artikel bereits vorhanden"},
  };
  SelectNode("{F-N}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    dialogs_.ClearLog();
    dialogs_.QueueInput(std::string(c.input));
    // An answer is queued only where a message is expected.
    if (*c.message) dialogs_.QueueMessage(plat::MessageResult::Ok);
    add_.ActAddByItemIdExecute();
    const Lines shown = Messages();
    if (*c.message) {
      ASSERT_EQ(shown.size(), 1u);
      // A search limited to position 0 is a prefix test: it compares the message's kind and title
      // and leaves its body open.
      EXPECT_EQ(shown[0].rfind(std::string("Message(Error|") + c.message + "|", 0), 0u) << shown[0];
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(WatchedCount(c.added), 1);
      EXPECT_EQ(Text(c.added, "WatcherCatId"), "{F-N}");
    }
  }
  // The four accepted inputs: 123, 1845819, 1845820 and 124.
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Watcher", "N"), "4");
  // The proposal comes from the clipboard; Cancel adds nothing.
  clipboard_.SetText(" hash=item1c2a3b:g:x ");
  // An empty answer stands for Cancel. The log line below shows the number the dialog proposed,
  // already converted from the clipboard's hash and freed of the surrounding blanks.
  dialogs_.QueueInput(std::nullopt);
  add_.ActAddByItemIdExecute();
  EXPECT_EQ(dialogs_.Log().back(), "Input(Artikel-Nr. hinzufügen|Artikel-Nr. oder Artikel-URL|1845819|0)");
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Watcher", "N"), "4");
}

TEST_F(WatchAddTest, MailClipboards) {
  const std::string link = "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=";
  // Watched from the start, so the cases that link to 880003 get the refusal.
  AddWatched("880003");
  // In the first case 880099 stands only in the plain text and must not be added. In the second,
  // 880011 is linked twice yet brings no "already watched" message, so the repeat is dropped
  // before the adding loop; the watched 880003 is reported and the loop goes on to 880013, which
  // ends the text without a line break. Links without an item number give neither a message nor a
  // row.
  const struct {
    const char* name;
    std::string html, text;
    Lines messages;
    Lines added;
  } cases[] = {
      {"html preferred", "<a href=\"" + link + "880001&amp;x=1\">a</a>", link + "880099\n",
       {"Message(Information|Es wurde 1 Artikel hinzugefügt.||Ok)"}, {"880001"}},
      {"crlf text, https, last line, twice, watched, invalid", "",
       "Hallo\r\n" + link + "880011\r\nhttps://cgi.auktion.de.example/ViewItem?item=880012\r\n" + link +
           "880011\r\n" + link + "abc\r\n" + link + "880003\r\n" + link + "880013",
       {"Message(Error|Artikel bereits vorhanden|Der Artikel 880003 wird bereits beobachtet!|Ok)",
        "Message(Information|Es wurden 3 Artikel hinzugefügt.||Ok)"},
       {"880011", "880012", "880013"}},
      {"only watched", "", link + "880003", {"Message(Error|Artikel bereits vorhanden|Der Artikel 880003 wird bereits "
                                            "beobachtet!|Ok)"}, {}},
      {"links without articles", "", "http://x.example/a", {}, {}},
      {"neither prefix", "", "Keine Links \xFF\x01 hier",
       {"Message(Error|Keine URLs vorhanden|Es befinden sich keine eBay-Artikel-URLs in der Zwischenablage.|Ok)"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.ClearLog();
    clipboard_.text = c.text;
    clipboard_.html = c.html;
    for (size_t i = 0; i < c.messages.size(); ++i) dialogs_.QueueMessage(plat::MessageResult::Ok);
    // Rows of earlier cases stay in the table, so each case checks the growth and not the total.
    const int before = db->QryWatcher.RecordCount();
    add_.ActAddByMailExecute();
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(db->QryWatcher.RecordCount(), before + static_cast<int>(c.added.size()));
    // The root node is still selected, and its empty id is stored as NULL.
    for (const std::string& item : c.added) EXPECT_EQ(Text(item, "WatcherCatId"), "<null>");
  }
}

}  // namespace
}  // namespace hammerlook
