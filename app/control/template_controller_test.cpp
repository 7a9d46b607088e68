// The template controller on the real data module: saving the form as a
// template (action x selected folder x form state), the folder chooser,
// loading and stepping, the folder filter's statements and deleting.
#include "app/control/template_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/control/fake_folder_picker.h"
#include "app/control/template_record.h"
#include "app/data/data_test_fixture.h"
#include "platform/ui/locale.h"

namespace hammerlook {
namespace {

// How the dialogs fake logs a task dialog: caption, icon, instruction, content, links, then the
// cancel button in brackets. The save dialog has no content, which shows as two bars in a row
// after the instruction.
constexpr const char* kSaveCaption = "TaskDialog(Bestätigen|Confirmation|Suchvorlage speichern|";
const std::string kSaveDialog = std::string(kSaveCaption) +
                                "|Aktuelle Vorlage überschreiben|Neue Vorlage erstellen|[Abbrechen])";
const std::string kChangedDialog =
    std::string(kSaveCaption) +
    "Die aktuelle Suchvorlage wurde geändert. Sollen die Änderungen gespeichert werden?"
    "|Ja, aktuelle Vorlage überschreiben|Ja, neue Vorlage erstellen|Nein, Änderungen verwerfen)";

// Runs the controller on a data module with four folders and five templates, a, c, d, n and x, so
// Count() starts at 5. The fakes for dialogs, UI and picker record their calls, and their answers
// are set up before the action under test.
class TemplateControllerTest : public DataModuleTest {
 protected:
  TemplateControllerTest() {
    // Autos > Busse > Cabrios, and Drucker beside Autos.
    Open();
    // n-vorlage holds the ID "-1" and x-vorlage has no folder value at all: the two ways a
    // template can be without a folder.
    Exec("INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('A', 'Autos', NULL);"
         "INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('B', 'Busse', 'A');"
         "INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('C', 'Cabrios', 'B');"
         "INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('D', 'Drucker', NULL);"
         "INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{TA}', 'a-vorlage', 'A');"
         "INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{TC}', 'c-vorlage', 'C');"
         "INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{TD}', 'd-vorlage', 'D');"
         "INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{TN}', 'n-vorlage', '-1');"
         "INSERT INTO Templates (Id, Query) VALUES ('{TX}', 'x-vorlage')");
    // The rows went in behind the open query, so it is reopened before the tree is filled from it.
    db->QryTemplatesCat.Close();
    db->QryTemplatesCat.Open();
    db->FillTreeTemplatesCat(frame_.TemplatesTree());
    templates_ = std::make_unique<TemplateController>(TemplateControllerPorts{dialogs_, ui_, picker_}, frame_,
                                                      form_, *db);
    // Reads the member at each call, so a test can switch the page after construction.
    templates_->SearchFormShown = [this] { return search_form_shown_; };
    templates_->SearchCurrent = [this] { log_.push_back("SearchCurrent(" + form_.Text(FormText::SearchText) + ")"); };
    // Goes through TreeTemplatesCatChange, so the list is open and unfiltered when a test starts.
    SelectFolder("Alle");
  }
  // Ends the controller while the other members and the data module still exist, since its
  // destructor writes to form_.
  ~TemplateControllerTest() override { templates_.reset(); }

  int NodeIndex(const std::string& text) {
    const auto& nodes = frame_.TemplatesTree().Nodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].item.Txt == text) return static_cast<int>(i);
    }
    ADD_FAILURE() << text;
    return -1;
  }
  void SelectFolder(const std::string& text) {
    frame_.TemplatesTree().Select(NodeIndex(text));
    // Selecting in the model does not refilter the list; the controller's call does.
    templates_->TreeTemplatesCatChange();
  }
  std::string SelectedFolder() { return frame_.TemplatesTree().SelectedNode()->item.Txt; }
  // The listed templates' queries in table order.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    plat::TDataSet& t = db->QryTemplates;
    // Leaves the dataset past its last row, so a test that needs a focused row calls Focus after
    // this.
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Query").AsString());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool Focus(const std::string& query) {
    return db->QryTemplates.Locate("Query", plat::Variant(query), {});
  }
  // "<Query>|<TemplatesCatId or NULL>" of the row with the id.
  std::string Stored(const std::string& id) {
    const std::string cat = Select("SELECT TemplatesCatId FROM Templates WHERE Id = '" + id + "'", "TemplatesCatId");
    return Select("SELECT Query FROM Templates WHERE Id = '" + id + "'", "Query") + "|" + (cat.empty() ? "NULL" : cat);
  }
  int Count() { return std::stoi(Select("SELECT COUNT(*) AS N FROM Templates", "N")); }
  // Loads the template and edits its search text.
  void LoadAndChange(const std::string& query) {
    // The second Locate finds a row an earlier case has already renamed: c-vorlage becomes
    // "c-vorlage neu" in one case and is loaded again under that name in a later one.
    ASSERT_TRUE(db->QryTemplates.Locate("Query", plat::Variant(query), {}) ||
                db->QryTemplates.Locate("Query", plat::Variant(query + " neu"), {}));
    // Clearing drops the earlier template Id and edits, so LoadFocusedTemplate really loads and no
    // question about old changes comes up.
    form_.Clear({});
    templates_->LoadFocusedTemplate();
    form_.Edit(FormText::SearchText, query + " neu");
    ASSERT_TRUE(form_.FSearchFormModified);
  }
  void NewForm(const std::string& text) {
    form_.Clear({});
    form_.Edit(FormText::SearchText, text);
  }

  plat::GermanLocale locale_;
  HistoryList search_, seller_, exclude_;
  SearchFormModel form_{dialogs_, locale_, {&search_, &seller_, &exclude_}};
  MainController frame_{ui_};
  FakeFolderPicker picker_;
  std::unique_ptr<TemplateController> templates_;
  bool search_form_shown_ = true;
  std::vector<std::string> log_;
};

// ---- saving -------------------------------------------------------------------------------

TEST_F(TemplateControllerTest, ANewSearchIsStoredByActionAndFolder) {
  struct Case {
    SaveTemplateAction action;
    const char* folder;
    const char* stored_folder;
  };
  // Covers Save and CurrentCat for a new row. "Alle" names no folder, so the row ends up with
  // "-1", just as under "Ohne Kategorie"; a real folder gives the row its own ID.
  const Case cases[] = {
      {SaveTemplateAction::Save, "Alle", "-1"},
      {SaveTemplateAction::CurrentCat, "Alle", "-1"},
      {SaveTemplateAction::Save, "Ohne Kategorie", "-1"},
      {SaveTemplateAction::CurrentCat, "Busse", "B"},
      {SaveTemplateAction::Save, "Drucker", "D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    SelectFolder(c.folder);
    NewForm("neu");
    templates_->ActSaveTemplateExecute(c.action);
    const std::string id = form_.FSearchFormTemplateId;
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Stored(id), std::string("neu|") + c.stored_folder);
    EXPECT_FALSE(form_.FSearchFormModified);
  }
  EXPECT_TRUE(dialogs_.Log().empty()) << "a new search asks nothing";
  SelectFolder("Ohne Kategorie");
  // Three of the five cases stored "-1", hence three times "neu"; x-vorlage is listed although its
  // folder is NULL.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"n-vorlage", "neu", "neu", "neu", "x-vorlage"}));
}

TEST_F(TemplateControllerTest, ALoadedAndChangedTemplateIsOverwrittenOrCopiedByFolder) {
  struct Case {
    const char* folder;
    const char* query;
    int answer;
    const char* template_id;  // the form's template afterwards ("new" for a new row)
    const char* stored;       // the template row afterwards
  };
  // Cases build on one another: the third loads the row the first renamed and moves it from C to
  // A. Under "Ohne Kategorie" an overwrite does not write the folder, so x-vorlage keeps NULL. A
  // copy made under "Alle" does not inherit folder A but gets "-1".
  const Case cases[] = {
      {"Alle", "c-vorlage", 100, "{TC}", "c-vorlage neu|C"},          // overwrite keeps the folder
      {"Ohne Kategorie", "x-vorlage", 100, "{TX}", "x-vorlage neu|NULL"},
      {"Autos", "c-vorlage", 100, "{TC}", "c-vorlage neu|A"},         // a folder takes the row
      {"Alle", "a-vorlage", 101, "new", "a-vorlage neu|-1"},
      {"Drucker", "d-vorlage", 101, "new", "d-vorlage neu|D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.query);
    SelectFolder(c.folder);
    LoadAndChange(c.query);
    const std::string loaded = form_.FSearchFormTemplateId;
    dialogs_.ClearLog();
    dialogs_.QueueCommandLink(c.answer);
    templates_->ActSaveTemplateExecute(SaveTemplateAction::Save);
    EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{kSaveDialog});
    const std::string id = form_.FSearchFormTemplateId;
    if (std::string(c.template_id) == "new") {
      EXPECT_NE(id, loaded);
      const std::string old_row = Stored(loaded);
      EXPECT_EQ(old_row.substr(0, old_row.find('|')), c.query) << "the old row stays as it was";
    } else {
      EXPECT_EQ(id, c.template_id);
    }
    EXPECT_EQ(Stored(id), c.stored);
    EXPECT_FALSE(form_.FSearchFormModified);
  }
}

TEST_F(TemplateControllerTest, CancelOrDiscardSavesNothingAndKeepsTheFormModified) {
  struct Case {
    SaveTemplateAction action;
    int answer;
    const std::string* dialog;
  };
  // Save and CurrentCat show the plain dialog with a cancel button; None shows the
  // changed-template dialog, where 102 is the discard link. Escape is tried on both dialogs.
  const Case cases[] = {
      {SaveTemplateAction::Save, plat::kCommandLinkEscape, &kSaveDialog},
      {SaveTemplateAction::CurrentCat, plat::kCommandLinkEscape, &kSaveDialog},
      {SaveTemplateAction::None, 102, &kChangedDialog},
      {SaveTemplateAction::None, plat::kCommandLinkEscape, &kChangedDialog},
  };
  // Loaded once for all cases: as nothing is saved, the form stays modified and the row stays as
  // it was, so each case starts from the same state.
  LoadAndChange("d-vorlage");
  for (const Case& c : cases) {
    dialogs_.ClearLog();
    dialogs_.QueueCommandLink(c.answer);
    templates_->ActSaveTemplateExecute(c.action);
    EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{*c.dialog});
    EXPECT_TRUE(form_.FSearchFormModified);
    EXPECT_EQ(Stored("{TD}"), "d-vorlage|D");
    EXPECT_EQ(Count(), 5);
  }
}

TEST_F(TemplateControllerTest, TheEmptySearchErrorSavesNothingAndFocusesOnlyOnTheSearchPage) {
  for (bool shown : {true, false}) {
    search_form_shown_ = shown;
    // Three blanks are trimmed to an empty text in the form, and that happens before the search is
    // refused.
    NewForm("   ");
    ui_.log.clear();
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    templates_->ActSaveTemplateExecute(SaveTemplateAction::Save);
    EXPECT_EQ(dialogs_.Log().back(),
              "Message(Error|Ungenügende Eingabeparameter|Um eine Suche zu speichern muss ein Suchbegriff, ein "
              "Verkäufername oder eine Kategorie eingeben bzw. ausgewählt werden.|Ok)");
    EXPECT_EQ(ui_.log, shown ? std::vector<std::string>{"Focus(CbxSearchText)"} : std::vector<std::string>{});
    EXPECT_EQ(form_.Text(FormText::SearchText), "");
  }
  EXPECT_EQ(Count(), 5);
  NewForm("");
  // No search text and no category: the seller alone gets past the check, and the sixth row proves
  // the save.
  form_.Edit(FormText::Seller, "anna");
  templates_->ActSaveTemplateExecute(SaveTemplateAction::Save);
  EXPECT_EQ(Count(), 6) << "a seller alone is a search";
}

TEST_F(TemplateControllerTest, ChoosingAFolderThatTheUserCancelsSavesNothing) {
  SelectFolder("Drucker");
  NewForm("neu");
  templates_->ActSaveTemplateExecute(SaveTemplateAction::SelectCat);
  // The fake's default answer is not OK. "Run(D)" shows that the chooser starts at the folder
  // selected in the main tree.
  EXPECT_EQ(picker_.log, std::vector<std::string>{"Run(D)"});
  EXPECT_EQ(Count(), 5);
  EXPECT_TRUE(form_.FSearchFormModified);
  EXPECT_EQ(SelectedFolder(), "Drucker");
}

TEST_F(TemplateControllerTest, AChosenFolderStoresTheRowAndIsSelectedInTheTree) {
  picker_.answer.ok = true;
  picker_.answer.selected_id = "C";
  NewForm("neu");
  templates_->ActSaveTemplateExecute(SaveTemplateAction::SelectCat);
  EXPECT_EQ(Stored(form_.FSearchFormTemplateId), "neu|C");
  EXPECT_EQ(SelectedFolder(), "Cabrios");
  // Picking C selects Cabrios in the main tree and so refilters the list to it, before the new row
  // is added.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"c-vorlage", "neu"}));
  // A loaded template asks the changed-template question for this action.
  SelectFolder("Alle");
  LoadAndChange("d-vorlage");
  dialogs_.ClearLog();
  dialogs_.QueueCommandLink(100);
  // D is d-vorlage's own folder, so the template is still listed after the tree moves there and
  // the question is asked; a template outside the list would be saved as new.
  picker_.answer.selected_id = "D";
  templates_->ActSaveTemplateExecute(SaveTemplateAction::SelectCat);
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{kChangedDialog});
  EXPECT_EQ(Stored("{TD}"), "d-vorlage neu|D");
}

TEST_F(TemplateControllerTest, AModifiedPickerTreeReplacesTheMainTreeAndKeepsTheSelectionOnCancel) {
  SelectFolder("Busse");
  FolderTreeModel changed = frame_.TemplatesTree();
  changed.Add({"E", "", "Eisenbahn"}, 1);  // before "Ohne Kategorie" is fine for the test's order
  // The picker hands its tree back with "Alle" selected, so finding Busse afterwards shows that
  // the controller restored the selection.
  changed.Select(0);
  picker_.answer.modified = true;
  picker_.answer.tree = changed;
  int tree_changes = 0;
  templates_->OnTreeChanged = [&] { ++tree_changes; };
  NewForm("neu");
  templates_->ActSaveTemplateExecute(SaveTemplateAction::SelectCat);
  EXPECT_EQ(frame_.TemplatesTree().Nodes().size(), changed.Nodes().size());
  EXPECT_EQ(SelectedFolder(), "Busse");
  EXPECT_GE(tree_changes, 1);
  EXPECT_EQ(Count(), 5);
}

// Walks through the two conditions: a changed form without a template, an unchanged template, then
// a changed template, of which the last alone asks and saves.
TEST_F(TemplateControllerTest, TheCloseSaveRunsOnlyForAChangedTemplate) {
  NewForm("neu");
  templates_->SaveSearchFormTemplate();  // changed, but no template
  EXPECT_EQ(Count(), 5);
  ASSERT_TRUE(Focus("d-vorlage"));
  templates_->LoadFocusedTemplate();
  templates_->SaveSearchFormTemplate();  // a template, unchanged
  EXPECT_TRUE(dialogs_.Log().empty());
  form_.Edit(FormText::SearchText, "drucker");
  dialogs_.QueueCommandLink(100);
  templates_->SaveSearchFormTemplate();
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{kChangedDialog});
  EXPECT_EQ(Stored("{TD}"), "drucker|D");
}

TEST_F(TemplateControllerTest, ATemplateDeletedElsewhereMakesOverwriteANewRow) {
  LoadAndChange("d-vorlage");
  Exec("DELETE FROM Templates WHERE Id = '{TD}'");
  // Reopens the list without the deleted row. Locate then fails, so there is no question, and the
  // save appends a row with an Id of its own.
  SelectFolder("Alle");
  templates_->ActSaveTemplateExecute(SaveTemplateAction::Save);
  EXPECT_TRUE(dialogs_.Log().empty());
  EXPECT_NE(form_.FSearchFormTemplateId, "{TD}");
  EXPECT_EQ(Stored(form_.FSearchFormTemplateId), "d-vorlage neu|-1");
}

TEST_F(TemplateControllerTest, TheSaveMenuNamesTheSelectedFolder) {
  // Both ends of the tree give the same caption by different routes: "Alle" by the special case
  // for node 0, "Ohne Kategorie" by its node text.
  const std::pair<const char*, const char*> cases[] = {
      {"Alle", "Aktuelle Kategorie (Ohne Kategorie)"},
      {"Ohne Kategorie", "Aktuelle Kategorie (Ohne Kategorie)"},
      {"Cabrios", "Aktuelle Kategorie (Cabrios)"},
  };
  for (const auto& [folder, caption] : cases) {
    SelectFolder(folder);
    EXPECT_EQ(templates_->CurrentCatCaption(), caption);
  }
}

// ---- loading and stepping ---------------------------------------------------------------------

TEST_F(TemplateControllerTest, ClickingTheSameRowTwiceLoadsItOnce) {
  int changes = 0;
  form_.OnChanged = [&] { ++changes; };
  ASSERT_TRUE(Focus("c-vorlage"));
  templates_->LoadFocusedTemplate();
  EXPECT_EQ(form_.Text(FormText::SearchText), "c-vorlage");
  EXPECT_EQ(form_.FSearchFormTemplateId, "{TC}");
  // The rewritten Id differs in case alone; a load would fire OnChanged again, so an unchanged
  // counter shows it was skipped.
  form_.FSearchFormTemplateId = "{tc}";  // case does not matter
  const int after_first = changes;
  templates_->LoadFocusedTemplate();
  EXPECT_EQ(changes, after_first);
}

TEST_F(TemplateControllerTest, ClickingAnotherRowAfterEditingAsksFirstAndKeepsTheClickedRow) {
  LoadAndChange("c-vorlage");
  ASSERT_TRUE(Focus("d-vorlage"));
  // The load finds the changed form and saves c-vorlage first, which moves the current row to it.
  // The bookmark then returns to d-vorlage, as the check of the dataset's Id below confirms.
  dialogs_.QueueCommandLink(100);
  templates_->LoadFocusedTemplate();
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{kChangedDialog});
  EXPECT_EQ(Stored("{TC}"), "c-vorlage neu|C");
  EXPECT_EQ(form_.Text(FormText::SearchText), "d-vorlage");
  EXPECT_EQ(form_.FSearchFormTemplateId, "{TD}");
  EXPECT_EQ(db->QryTemplates.FieldByName("Id").AsString(), "{TD}");
  EXPECT_FALSE(form_.FSearchFormModified);
}

TEST_F(TemplateControllerTest, TheNavigatorStepsAndKeepsTheLastPastTheEnd) {
  struct Step {
    NavigatorButton button;
    const char* loaded;
  };
  // MoveFocus is unset, so the steps follow table order a, c, d, n, x. Next on x-vorlage stays
  // there and loads it again; Prior then gives n-vorlage, which shows that the step past the end
  // did not count.
  const Step steps[] = {
      {NavigatorButton::First, "a-vorlage"}, {NavigatorButton::Next, "c-vorlage"},
      {NavigatorButton::Last, "x-vorlage"},  {NavigatorButton::Next, "x-vorlage"},
      {NavigatorButton::Prior, "n-vorlage"},
  };
  for (const Step& s : steps) {
    templates_->NavigatorClick(s.button);
    EXPECT_EQ(form_.Text(FormText::SearchText), s.loaded);
  }
}

TEST_F(TemplateControllerTest, ADoubleClickRunsOneSearchWithTheLoadedTemplate) {
  ASSERT_TRUE(Focus("d-vorlage"));
  templates_->LoadFocusedTemplate();  // the double click's first click
  // Already loaded, so this second click changes nothing, and CellDblClick searches with what the
  // first click put in the form.
  templates_->LoadFocusedTemplate();
  templates_->CellDblClick();
  EXPECT_EQ(log_, std::vector<std::string>{"SearchCurrent(d-vorlage)"});
}

// ---- the folder filter ---------------------------------------------------------------------------

TEST_F(TemplateControllerTest, TheFolderFilterListsTheFolderAndItsSubfolders) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Alle", {"a-vorlage", "c-vorlage", "d-vorlage", "n-vorlage", "x-vorlage"}},
      {"Ohne Kategorie", {"n-vorlage", "x-vorlage"}},
      {"Autos", {"a-vorlage", "c-vorlage"}},
      {"Busse", {"c-vorlage"}},
      {"Drucker", {"d-vorlage"}},
  };
  for (const auto& [folder, listed] : cases) {
    ui_.log.clear();
    SelectFolder(folder);
    EXPECT_EQ(Listed(), listed) << folder;
    // One pair per selection: the guard sets the hourglass and its end restores the cursor, so the
    // filter ran once.
    EXPECT_EQ(ui_.log, (std::vector<std::string>{"Hourglass", "DefaultCursor"}));
  }
  SelectFolder("Autos");
  EXPECT_NE(db->QryTemplates.SQL().Text().find("SELECT * FROM Templates WHERE TemplatesCatId IN ('A','B','C')"),
            std::string::npos);
}

TEST_F(TemplateControllerTest, AFolderIdHoldingAQuoteRunsAsText) {
  // The doubled quote is SQL for one, so the folder's ID is Q'1. The filter statement has to
  // double it again, or the quote would end the literal early.
  Exec("INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('Q''1', 'Quote', NULL)");
  Exec("INSERT INTO Templates (Id, Query, TemplatesCatId) VALUES ('{TQ}', 'q-vorlage', 'Q''1')");
  db->QryTemplatesCat.Close();
  db->QryTemplatesCat.Open();
  db->FillTreeTemplatesCat(frame_.TemplatesTree());
  SelectFolder("Quote");
  EXPECT_EQ(Listed(), std::vector<std::string>{"q-vorlage"});
}

TEST_F(TemplateControllerTest, SelectingAFolderNodeSkipsAlleAndOhneKategorie) {
  // "Alle" and "Ohne Kategorie" are nodes 0 and 5 of six, and the search covers 1 to 4, so neither
  // ID is found.
  EXPECT_FALSE(templates_->SelectTemplatesCatNode(""));
  EXPECT_FALSE(templates_->SelectTemplatesCatNode("-1"));
  EXPECT_EQ(SelectedFolder(), "Alle");
  EXPECT_TRUE(templates_->SelectTemplatesCatNode("d"));
  EXPECT_EQ(SelectedFolder(), "Drucker");
  EXPECT_EQ(Listed(), std::vector<std::string>{"d-vorlage"});
}

// ---- deleting ---------------------------------------------------------------------------------------

TEST_F(TemplateControllerTest, DeletingAsksOnceAndNoDeletesNothing) {
  ASSERT_TRUE(Focus("c-vorlage"));
  dialogs_.QueueMessage(plat::MessageResult::No);
  // An empty selection means the focused row. Answering No leaves it current, so the second call
  // below acts on c-vorlage again without a new Focus.
  templates_->ActDeleteTemplatesExecute({});
  EXPECT_EQ(dialogs_.Log().back(),
            "Message(Confirmation|Suchvorlage löschen?|Soll die Suchvorlage \"c-vorlage\" wirklich gelöscht "
            "werden?|YesNo)");
  EXPECT_EQ(Count(), 5);

  dialogs_.QueueMessage(plat::MessageResult::Yes);
  templates_->ActDeleteTemplatesExecute({});
  EXPECT_EQ(Count(), 4);

  std::vector<plat::TBookmark> marks;
  for (const char* q : {"a-vorlage", "n-vorlage", "x-vorlage"}) {
    // Each Focus moves the current row on; the bookmarks keep the rows they were taken from, also
    // while the others are being deleted.
    ASSERT_TRUE(Focus(q));
    marks.push_back(db->QryTemplates.Bookmark());
  }
  dialogs_.ClearLog();
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  templates_->ActDeleteTemplatesExecute(marks);
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{"Message(Confirmation|Suchvorlagen löschen?|Sollen alle "
                                                     "markierten Suchvorlagen wirklich gelöscht werden?|YesNo)"});
  EXPECT_EQ(Listed(), std::vector<std::string>{"d-vorlage"});
}

}  // namespace
}  // namespace hammerlook
