// The folder trees of both twins on the real data module: adding, renaming,
// deleting with the cascade, moving folders and dropping rows, the picker's
// rules and the chooser, and that filling a tree never writes.
#include "app/control/folder_controller.h"

#include <gtest/gtest.h>

#include "app/control/fake_folder_picker.h"
#include "app/data/data_test_fixture.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "testkit/fake_dialogs.h"
#include "platform/ui/locale.h"

namespace hammerlook {
namespace {

// Runs a watch side controller on the test database. The hooks write to log_ in call order, so a
// test can check the sequence as well as the result. OnTreeChanged and OnRowsMoved stay unset,
// which Fire accepts.
class FolderControllerTest : public DataModuleTest {
 protected:
  FolderControllerTest() {
    // Autos > Busse > Cabrios, and Drucker beside Autos; an article in each,
    // one without a folder and one in "-1".
    Open();
    // Once filled, the watch tree reads Alle 0, Autos 1, Busse 2, Cabrios 3, Drucker 4, Ohne
    // Kategorie 5. Some tests use these indexes directly, so a change to the rows here must be
    // carried over to them.
    Exec("INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('A', 'Autos', NULL);"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('B', 'Busse', 'A');"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('C', 'Cabrios', 'B');"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('D', 'Drucker', NULL);"
         "INSERT INTO Watcher (Id, ItemId, WatcherCatId) VALUES ('{WA}', '1', 'A');"
         "INSERT INTO Watcher (Id, ItemId, WatcherCatId) VALUES ('{WB}', '2', 'B');"
         "INSERT INTO Watcher (Id, ItemId, WatcherCatId) VALUES ('{WC}', '3', 'C');"
         "INSERT INTO Watcher (Id, ItemId, WatcherCatId) VALUES ('{WD}', '4', 'D');"
         "INSERT INTO Watcher (Id, ItemId, WatcherCatId) VALUES ('{WN}', '5', '-1');"
         "INSERT INTO Watcher (Id, ItemId) VALUES ('{WX}', '6');"
         "INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('TA', 'Vorlagen', NULL);"
         "INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{T1}', 'eins', '-1');"
         "INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{T2}', 'zwei', '-1')");
    // Reopened so that the folder queries hold the rows just inserted. The trees are filled after
    // that.
    for (auto* q : {&db->QryWatcherCat, &db->QryTemplatesCat}) {
      q->Close();
      q->Open();
    }
    // DropRows moves nothing while its row list is closed, so both lists are opened here.
    db->QryWatcher.Open();
    db->QryTemplates.Open();
    db->FillTreeWatcherCat(watcher_tree_);
    db->FillTreeTemplatesCat(templates_tree_);
    watcher_ = std::make_unique<FolderController>(FolderSide::Watcher, FolderControllerPorts{dialogs_, ui_, picker_},
                                                  watcher_tree_, *db);
    watcher_->StartEditing = [this](int index) { log_.push_back("Edit(" + std::to_string(index) + ")"); };
    // Reads the selection at the moment of the call, so an entry also shows that the new node was
    // selected before the hook ran. A node must be selected whenever this fires.
    watcher_->OnSelectionChanged = [this] { log_.push_back("Change(" + watcher_tree_.SelectedNode()->item.Txt + ")"); };
  }

  // Returns the first node with this text in the main watch tree. A missing text fails the test
  // without stopping it and gives -1.
  int Node(const std::string& text) {
    for (int i = 0; i < watcher_tree_.Count(); ++i) {
      if (watcher_tree_.Nodes()[static_cast<size_t>(i)].item.Txt == text) return i;
    }
    ADD_FAILURE() << text;
    return -1;
  }
  // Asks the table through SQL instead of the tree, so the tests compare what was stored. A NULL
  // field comes back as an empty string.
  std::string Folder(const std::string& id, const char* field) {
    return Select("SELECT " + std::string(field) + " FROM WatcherCat WHERE Id = '" + id + "'", field);
  }
  // Spells out NULL so that an article that lost its folder reads differently from one filed under
  // "-1".
  std::string ArticleFolder(const std::string& id) {
    const std::string value = Select("SELECT WatcherCatId FROM Watcher WHERE Id = '" + id + "'", "WatcherCatId");
    return value.empty() ? "NULL" : value;
  }
  int FolderCount() { return std::stoi(Select("SELECT COUNT(*) AS N FROM WatcherCat", "N")); }
  // "Txt/level" of every node.
  std::string Shape() {
    std::string out;
    for (const auto& n : watcher_tree_.Nodes()) out += (out.empty() ? "" : " ") + n.item.Txt + "/" + std::to_string(n.level);
    return out;
  }

  FolderTreeModel watcher_tree_, templates_tree_;
  FakeFolderPicker picker_;
  // Declared after the trees and the picker it holds references to, so it is destroyed before
  // them.
  std::unique_ptr<FolderController> watcher_;
  std::vector<std::string> log_;
};

TEST_F(FolderControllerTest, AddGoesUnderTheSelectionOrTopLevel) {
  struct Case {
    const char* selected;
    const char* parent_id;  // "" = NULL
    int level;
  };
  // Busse is at level 2, so its child gets level 3. The other two cases both end at level 1 with a
  // NULL parent, because "Ohne Kategorie" hands the new folder over to "Alle".
  const Case cases[] = {{"Busse", "B", 3}, {"Alle", "", 1}, {"Ohne Kategorie", "", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    // Looked up anew in each round, since the folders added before have shifted the indexes.
    watcher_tree_.Select(Node(c.selected));
    log_.clear();
    watcher_->ActAddCatExecute();
    // The new node is reached through the selection, because by the second round several nodes are
    // called "unbenannt".
    const auto* node = watcher_tree_.SelectedNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->item.Txt, "unbenannt");
    EXPECT_EQ(node->level, c.level);
    EXPECT_EQ(node->item.ID.size(), 38u);
    EXPECT_EQ(Folder(node->item.ID, "Txt"), "unbenannt");
    EXPECT_EQ(Folder(node->item.ID, "ParentId"), c.parent_id);
    // The order matters: the selection change comes first, then editing starts on the selected
    // index.
    EXPECT_EQ(log_, (std::vector<std::string>{"Change(unbenannt)", "Edit(" + std::to_string(watcher_tree_.Selected()) + ")"}));
  }
  // "Ohne Kategorie" has to stay last even after top level folders were added. CanDropFolder,
  // SelectCatNode and the watch side's preselection find it by its position.
  EXPECT_EQ(watcher_tree_.Nodes().back().item.Txt, "Ohne Kategorie");
  // Four folders from the fixture plus one for each of the three cases.
  EXPECT_EQ(FolderCount(), 7);
}

TEST_F(FolderControllerTest, RenameCutsTo50AndNeedsARow) {
  const std::string sixty(60, 'x');
  EXPECT_TRUE(watcher_->RenameFolder(watcher_tree_, Node("Busse"), sixty));
  EXPECT_EQ(Folder("B", "Txt"), std::string(50, 'x'));
  EXPECT_EQ(watcher_tree_.Nodes()[2].item.Txt, std::string(50, 'x'));
  // Node 4 is Drucker. The text has 51 characters, and the limit counts characters: 49 times "a"
  // and the "ä" remain. In UTF-8 a cut after 50 bytes would split the "ä".
  EXPECT_TRUE(watcher_->RenameFolder(watcher_tree_, 4, std::string(49, 'a') + "äö"));
  EXPECT_EQ(Folder("D", "Txt"), std::string(49, 'a') + "ä");
  // "Alle" and "Ohne Kategorie" have no row.
  EXPECT_FALSE(watcher_->RenameFolder(watcher_tree_, 0, "x"));
  EXPECT_FALSE(watcher_->RenameFolder(watcher_tree_, Node("Ohne Kategorie"), "x"));
  // The refused renames must not have added a row either.
  EXPECT_EQ(FolderCount(), 4);
  // Editing only on folders, never while dragging.
  EXPECT_FALSE(FolderController::CanEdit(watcher_tree_, 0, false));
  EXPECT_TRUE(FolderController::CanEdit(watcher_tree_, 1, false));
  EXPECT_FALSE(FolderController::CanEdit(watcher_tree_, 1, true));
}

TEST_F(FolderControllerTest, DeleteTakesTheSubtreeAndFreesItsArticles) {
  watcher_tree_.Select(Node("Autos"));
  // The answer is No first: the question is asked, but folders and articles must stay as they are.
  dialogs_.QueueMessage(plat::MessageResult::No);
  watcher_->ActDeleteCatExecute();
  EXPECT_EQ(dialogs_.Log().back(),
            "Message(Confirmation|Kategorie löschen?|Soll die Kategorie \"Autos\" wirklich gelöscht werden?\r\r"
            "Artikel aus dieser Kategorie finden Sie anschließend unter \"Ohne Kategorie\".|YesNo)");
  EXPECT_EQ(FolderCount(), 4);
  EXPECT_EQ(ArticleFolder("{WC}"), "C");

  // Autos is still selected after the No, so the same action can simply run again.
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  watcher_->ActDeleteCatExecute();
  // A, B and C are gone, and D is the one left.
  EXPECT_EQ(FolderCount(), 1);
  EXPECT_EQ(Folder("D", "Txt"), "Drucker");
  // The articles of the subfolders are released too, not just those of Autos. {WX} had no folder
  // to begin with and stays that way.
  for (const char* id : {"{WA}", "{WB}", "{WC}", "{WX}"}) EXPECT_EQ(ArticleFolder(id), "NULL") << id;
  EXPECT_EQ(ArticleFolder("{WD}"), "D");
  // The article under "-1" keeps its value, as that id is not among the deleted ones.
  EXPECT_EQ(ArticleFolder("{WN}"), "-1");
  EXPECT_EQ(Shape(), "Alle/0 Drucker/1 Ohne Kategorie/0");
  // The selected node was removed, so the selection falls back to its parent.
  EXPECT_EQ(watcher_tree_.SelectedNode()->item.Txt, "Alle");
  // The tree read again from the table shows the same.
  FolderTreeModel again;
  db->FillTreeWatcherCat(again);
  // Alle, Drucker and Ohne Kategorie.
  EXPECT_EQ(again.Nodes().size(), 3u);
}

TEST_F(FolderControllerTest, MoveTable) {
  struct Case {
    const char* dragged;
    const char* target;
    bool moved;
    const char* parent_id;  // the dragged folder's stored ParentId
  };
  // The cases share one tree and build on each other. The refused ones come first: a drop into its
  // own subtree, on itself, on "Ohne Kategorie", and "Alle" being dragged. Then Busse goes to the
  // top level and takes Cabrios along, and Drucker goes below Cabrios. A parent of "-" marks a
  // node without a row to check.
  const Case cases[] = {
      {"Autos", "Cabrios", false, ""},
      {"Autos", "Autos", false, ""},
      {"Drucker", "Ohne Kategorie", false, ""},
      {"Alle", "Drucker", false, "-"},
      {"Busse", "Alle", true, ""},
      {"Drucker", "Cabrios", true, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dragged) + "->" + c.target);
    // The id is taken before the drop, because the node's index may be different afterwards.
    const std::string id = watcher_tree_.Nodes()[static_cast<size_t>(Node(c.dragged))].item.ID;
    // The check made while dragging and the drop itself must give the same answer.
    EXPECT_EQ(watcher_->CanDropFolder(Node(c.dragged), Node(c.target)), c.moved);
    EXPECT_EQ(watcher_->DropFolder(Node(c.dragged), Node(c.target)), c.moved);
    if (*c.parent_id != '-') {
      EXPECT_EQ(Folder(id, "ParentId"), c.parent_id);
    }
  }
  // Both moves show in the levels: Busse rises from 2 to 1, Cabrios follows from 3 to 2, and
  // Drucker sinks from 1 to 3.
  EXPECT_EQ(Shape(), "Alle/0 Autos/1 Busse/1 Cabrios/2 Drucker/3 Ohne Kategorie/0");
  FolderTreeModel again;
  db->FillTreeWatcherCat(again);
  std::string stored;
  for (const auto& n : again.Nodes()) stored += (stored.empty() ? "" : " ") + n.item.Txt + "/" + std::to_string(n.level);
  // The tree was changed in place, without a reload. A fresh fill must give the same nodes in the
  // same order, or the window would look different after the next start.
  EXPECT_EQ(stored, Shape());
}

TEST_F(FolderControllerTest, RowDrops) {
  // "Alle" is not a folder that rows can be put in, and the other twin's grid is refused even over
  // a valid folder.
  EXPECT_FALSE(watcher_->CanDropRows("ViewWatcher", 0));
  EXPECT_FALSE(watcher_->CanDropRows("ViewTemplates", Node("Autos")));
  // DropRows checks the target itself, so calling it without asking CanDropRows first changes
  // nothing.
  EXPECT_EQ(watcher_->DropRows("ViewWatcher", 0, {"{WA}"}), 0);
  EXPECT_EQ(ArticleFolder("{WA}"), "A");
  // The unknown id is skipped without an error and not counted, so three ids give 2. {WA} comes
  // from folder A and {WX} from no folder at all.
  EXPECT_EQ(watcher_->DropRows("ViewWatcher", Node("Ohne Kategorie"), {"{WA}", "{gone}", "{WX}"}), 2);
  // A drop on "Ohne Kategorie" stores "-1", while deleting a folder leaves NULL in its rows.
  EXPECT_EQ(ArticleFolder("{WA}"), "-1");
  EXPECT_EQ(ArticleFolder("{WX}"), "-1");
  EXPECT_EQ(watcher_->DropRows("ViewWatcher", Node("Cabrios"), {"{WD}"}), 1);
  EXPECT_EQ(ArticleFolder("{WD}"), "C");
}

TEST_F(FolderControllerTest, FillingTheTreesNeverWrites) {
  Close();
  // The contents are noted with the data module closed, and compared the same way after the fills.
  const auto folders = Rows("WatcherCat", "ParentId"), articles = Rows("Watcher", "WatcherCatId");
  const auto templates = Rows("TemplatesCat", "Txt");
  Open();
  FolderTreeModel a, b;
  for (int i = 0; i < 3; ++i) {
    db->FillTreeWatcherCat(a);
    db->FillTreeTemplatesCat(b);
    // One tree is emptied by Clear and the other by assigning a new model. Neither may pass the
    // removal of its nodes on to the table.
    a.Clear();
    b = FolderTreeModel();
  }
  Close();
  EXPECT_EQ(Rows("WatcherCat", "ParentId"), folders);
  EXPECT_EQ(Rows("Watcher", "WatcherCatId"), articles);
  EXPECT_EQ(Rows("TemplatesCat", "Txt"), templates);
}

TEST_F(FolderControllerTest, PickerRules) {
  // Works on a copy, as the chooser does, so the main tree keeps its selection.
  FolderTreeModel tree = watcher_tree_;
  // The lower case id finds folder B, since ids are compared without regard to case.
  PickerPreselect(FolderSide::Watcher, tree, "b");
  EXPECT_EQ(tree.SelectedNode()->item.Txt, "Busse");
  // The last node does carry "-1", but the watch side stops searching before it, so the fallback
  // selects and expands "Alle".
  PickerPreselect(FolderSide::Watcher, tree, "-1");  // folder nodes only
  EXPECT_EQ(tree.Selected(), 0);
  EXPECT_TRUE(tree.Nodes()[0].expanded);
  // The side passed in decides the range, not the tree: the same watch tree is now searched to its
  // last node.
  PickerPreselect(FolderSide::Templates, tree, "-1");  // any node
  EXPECT_EQ(tree.SelectedNode()->item.Txt, "Ohne Kategorie");
  PickerPreselect(FolderSide::Watcher, tree, "");
  EXPECT_EQ(tree.Selected(), 0);

  struct Case {
    const char* node;
    bool ok, create;
  };
  for (const Case& c : {Case{"Alle", false, true}, Case{"Busse", true, true}, Case{"Ohne Kategorie", true, false}}) {
    // Node looks in the main tree, but the copy has the same nodes in the same order, so the index
    // fits.
    tree.Select(Node(c.node));
    EXPECT_EQ(PickerButtonsFor(tree).ok, c.ok) << c.node;
    EXPECT_EQ(PickerButtonsFor(tree).create, c.create) << c.node;
  }
}

TEST_F(FolderControllerTest, ChooserKeepsANewFolderAndTheOldSelectionOnCancel) {
  watcher_tree_.Select(Node("Drucker"));
  // "Neu" in the picker, then Cancel.
  std::string created;
  // Stands for the user's work while the picker is open. AddFolder stores the row at once but adds
  // the node to the copy alone, so the main tree learns of it only by the reload.
  picker_.during = [&] {
    FolderTreeModel copy = watcher_tree_;
    copy.Select(Node("Autos"));
    created = copy.Nodes()[static_cast<size_t>(watcher_->AddFolder(copy))].item.ID;
  };
  // Cancelled but modified: the combination in which ChooseCat has to reload without taking over a
  // choice.
  picker_.answer = {.ok = false, .selected_id = {}, .modified = true, .tree = {}};
  std::string folder = "B";
  EXPECT_FALSE(watcher_->ChooseCat(folder));
  EXPECT_EQ(picker_.log.back(), "Run(B)");
  EXPECT_EQ(folder, "B");
  // The new folder under Autos pushes Drucker from index 4 to 5, so the selection survives because
  // it is restored by id.
  EXPECT_EQ(watcher_tree_.SelectedNode()->item.Txt, "Drucker");
  // The same id shows that the node in the main tree was read from the stored row.
  EXPECT_EQ(watcher_tree_.Nodes()[static_cast<size_t>(Node("unbenannt"))].item.ID, created);
  EXPECT_EQ(watcher_tree_.Nodes()[static_cast<size_t>(Node("unbenannt"))].level, 2);

  // OK on a folder selects it in the main tree, which switches the view.
  picker_.during = nullptr;
  // Not modified this time, so there is no reload and the selection change is the one entry
  // expected in the log.
  picker_.answer = {.ok = true, .selected_id = "C", .modified = false, .tree = {}};
  log_.clear();
  EXPECT_TRUE(watcher_->ChooseCat(folder));
  EXPECT_EQ(folder, "C");
  EXPECT_EQ(watcher_tree_.SelectedNode()->item.Txt, "Cabrios");
  EXPECT_EQ(log_, (std::vector<std::string>{"Change(Cabrios)"}));
  // Both calls must fail although "Ohne Kategorie" carries the id "-1", because the search leaves
  // out the first and the last node.
  EXPECT_FALSE(watcher_->SelectCatNode("-1"));
  EXPECT_FALSE(watcher_->SelectCatNode(""));
}

TEST_F(FolderControllerTest, TheTemplateTwin) {
  // A second controller on the same database, dialogs and picker, with a tree of its own. It has
  // no hooks set, so the actions must also work without them.
  FolderController templates(FolderSide::Templates, {dialogs_, ui_, picker_}, templates_tree_, *db);
  // Node 1 is Vorlagen, the one folder of the templates tree.
  EXPECT_TRUE(templates.CanDropRows("ViewTemplates", 1));
  EXPECT_FALSE(templates.CanDropRows("ViewWatcher", 1));
  EXPECT_EQ(templates.DropRows("ViewTemplates", 1, {"{T1}", "{T2}"}), 2);
  EXPECT_EQ(Select("SELECT TemplatesCatId FROM Templates WHERE Id = '{T2}'", "TemplatesCatId"), "TA");
  templates_tree_.Select(1);
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  templates.ActDeleteCatExecute();
  EXPECT_EQ(dialogs_.Log().back(),
            "Message(Confirmation|Kategorie löschen?|Soll die Kategorie \"Vorlagen\" wirklich gelöscht werden?\r\r"
            "Suchvorlagen aus dieser Kategorie finden Sie anschließend unter \"Ohne Kategorie\".|YesNo)");
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM TemplatesCat", "N"), "0");
  // The template dropped into the folder above has lost it again; the empty string is NULL.
  EXPECT_EQ(Select("SELECT TemplatesCatId FROM Templates WHERE Id = '{T1}'", "TemplatesCatId"), "");
  // The watch folders are still all there, so the twin worked on its own table.
  EXPECT_EQ(FolderCount(), 4);
}

// Another session holds the rows' record locks: every operation fails with
// the engine's error, leaves no edit open and changes nothing.
TEST_F(FolderControllerTest, ALockedRowFailsCleanly) {
  nimbra::TNIMBRASession other;
  other.SetSessionName("Anderer");
  nimbra::TNIMBRADatabase other_db;
  other_db.SetSessionName("Anderer");
  other_db.SetDatabaseName("Fremd");
  // The same directory as the data module's, so both sessions meet on the same tables.
  other_db.SetDirectory(folder_);
  other_db.Open();
  nimbra::TNIMBRATable folders, articles;
  for (auto [table, name, id] : {std::tuple{&folders, "WatcherCat", "B"}, std::tuple{&articles, "Watcher", "{WA}"}}) {
    table->SetSessionName("Anderer");
    table->SetDatabaseName("Fremd");
    table->SetTableName(name);
    table->Open();
    ASSERT_TRUE(table->Locate("Id", plat::Variant(std::string(id)), {}));
    // The edit stays open, and with it the lock, until the Cancel calls at the end of the test.
    table->Edit();
  }
  // A text that is not empty means that a database error came through to the caller.
  EXPECT_FALSE(testkit::DatabaseErrorText([&] { watcher_->RenameFolder(watcher_tree_, Node("Busse"), "neu"); }).empty());
  EXPECT_FALSE(testkit::DatabaseErrorText([&] { watcher_->DropFolder(Node("Busse"), 0); }).empty());
  EXPECT_FALSE(testkit::DatabaseErrorText([&] { watcher_->DropRows("ViewWatcher", Node("Drucker"), {"{WA}"}); }).empty());
  // Back in browse state, the shared queries carry no unfinished edit into the next operation.
  EXPECT_EQ(db->QryWatcherCat.State(), plat::dsBrowse);
  EXPECT_EQ(db->QryWatcher.State(), plat::dsBrowse);
  EXPECT_EQ(Folder("B", "Txt"), "Busse");
  EXPECT_EQ(Folder("B", "ParentId"), "A");
  EXPECT_EQ(ArticleFolder("{WA}"), "A");
  // The tree node moves only after a successful Post, so it still stands under Autos.
  EXPECT_EQ(watcher_tree_.Nodes()[static_cast<size_t>(Node("Busse"))].level, 2);
  folders.Cancel();
  articles.Cancel();
}

TEST_F(FolderControllerTest, SaveMenuCaptions) {
  struct Case {
    const char* selected;
    const char* results_folder;  // nullptr: no results row; "" NULL
    const char* current;
    bool vorgabe_enabled;
    const char* vorgabe;
  };
  // "c" finds Cabrios despite its case. "{weg}" names a folder without a row: the entry is
  // enabled, but its caption has no name to show. NULL and "-1" both count as no default folder.
  const Case cases[] = {
      {"Alle", nullptr, "Aktuelle Kategorie (Ohne Kategorie)", false, "Vorgabekategorie"},
      {"Busse", "", "Aktuelle Kategorie (Busse)", false, "Vorgabekategorie"},
      {"Ohne Kategorie", "-1", "Aktuelle Kategorie (Ohne Kategorie)", false, "Vorgabekategorie"},
      {"Drucker", "c", "Aktuelle Kategorie (Drucker)", true, "Vorgabekategorie (Cabrios)"},
      {"Drucker", "{weg}", "Aktuelle Kategorie (Drucker)", true, "Vorgabekategorie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    db->ClearResults();
    // Without a row the check for an empty result applies; with "" a row is added whose folder
    // stays NULL, which is a separate check.
    if (c.results_folder) {
      db->QryResults.Append();
      if (*c.results_folder) db->QryResults.FieldByName("WatcherCatId").SetAsString(c.results_folder);
      db->QryResults.Post();
    }
    watcher_tree_.Select(Node(c.selected));
    const SaveWatcherMenu menu = watcher_->MnuSubSaveWatcherPopup();
    EXPECT_EQ(menu.current_cat, c.current);
    EXPECT_EQ(menu.vorgabe_enabled, c.vorgabe_enabled);
    EXPECT_EQ(menu.vorgabe, c.vorgabe);
  }
}

TEST_F(FolderControllerTest, TheSearchFormsFolderButton) {
  plat::GermanLocale locale;
  HistoryList a, b, c;
  SearchFormModel form(dialogs_, locale, {&a, &b, &c});
  form.SetWatcherCat({{"B", "", "Busse"}});
  // Setting the field marks the form as changed, so the mark is cleared before the click under
  // test.
  form.FSearchFormModified = false;
  picker_.answer = {.ok = false, .selected_id = {}, .modified = false, .tree = {}};
  watcher_->EdtWatcherCatPropertiesButtonClick(form);
  EXPECT_EQ(picker_.log.back(), "Run(B)");
  EXPECT_EQ(form.WatcherCat().Txt, "Busse");
  // A cancel leaves the field alone but still marks the form as changed.
  EXPECT_TRUE(form.FSearchFormModified);

  picker_.answer = {.ok = true, .selected_id = "d", .modified = false, .tree = {}};
  watcher_->EdtWatcherCatPropertiesButtonClick(form);
  // The picker answered "d"; the form gets the id as the table spells it.
  EXPECT_EQ(form.WatcherCat().ID, "D");
  EXPECT_EQ(form.WatcherCat().Txt, "Drucker");

  picker_.answer = {.ok = true, .selected_id = "-1", .modified = false, .tree = {}};
  form.FSearchFormModified = false;
  watcher_->EdtWatcherCatPropertiesButtonClick(form);
  // "-1" has no folder row, so OK on "Ohne Kategorie" empties the field.
  EXPECT_EQ(form.WatcherCat(), TWatcherItem{});
  EXPECT_TRUE(form.FSearchFormModified);
  // An empty field preselects nothing.
  watcher_->EdtWatcherCatPropertiesButtonClick(form);
  EXPECT_EQ(picker_.log.back(), "Run()");
}

}  // namespace
}  // namespace hammerlook
