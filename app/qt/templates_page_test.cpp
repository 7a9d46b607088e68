// The page Vorlagenverwaltung in the real window, offscreen: Enter and
// Space load the focused template, the navigator "Suchvorlagen blättern"
// steps through the list, and the save drop-down names the folder.
#include "app/qt/templates_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "app/control/template_record.h"
#include "app/qt/program_window_fixture.h"
#include "app/qt/ribbon_bar.h"
#include "app/qt/search_form_widget.h"
#include "app/qt/search_page.h"
#include "platform/ui/qt/grid_view.h"

namespace hammerlook {
namespace {

// Each test starts with the window shown, one folder and three templates in it. The rows go in by
// plain SQL, past the controller, so the constructor must refill the folder tree and apply the
// filter itself before the grid can be expected to list them.
class TemplatesPageTest : public ProgramWindowTest {
 protected:
  TemplatesPageTest() {
    Show();
    folder_ = AddFolder("Münzen");
    for (const char* query : {"alpha", "beta", "gamma"}) AddTemplate(query, folder_);
    Db().FillTreeTemplatesCat(app_->frame().TemplatesTree());
    window_->templates()->controller()->ApplyTemplatesFilter();
    QApplication::processEvents();
  }
  static void Exec(const std::string& sql) {
    nimbra::TNIMBRAQuery query;
    query.SetDatabaseName("Hammerlook");
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The new row shows up in QryTemplatesCat only because the query is closed and opened again. The
  // Id is the same on each call, so a test can have one folder made this way.
  std::string AddFolder(const std::string& text) {
    Exec("INSERT INTO TemplatesCat (Id, Txt) VALUES ('{M}', '" + text + "')");
    Db().QryTemplatesCat.Close();
    Db().QryTemplatesCat.Open();
    return "{M}";
  }
  // The Id is built from the query: "alpha" is stored under "{alpha}". Queries must therefore
  // differ within a test.
  void AddTemplate(const std::string& query, const std::string& folder) {
    Exec("INSERT INTO Templates (Id, Query, Plattform, TemplatesCatId) VALUES ('{" + query + "}', '" + query +
         "', 'EBAY-DE', '" + folder + "')");
  }
  QTableView* Table() { return window_->grid(BottomPage::Templates)->table(); }
  std::string FormText() { return window_->search()->form().Text(FormText::SearchText); }
  void Focus(int row) { Table()->setCurrentIndex(Table()->model()->index(row, 1)); }
  // The button is found by its object name, so the name passed must match it exactly; findChild
  // gives null otherwise.
  void Navigate(const char* button) {
    QTest::mouseClick(window_->search()->widget()->findChild<QToolButton*>(button), Qt::LeftButton);
  }
  // Emits aboutToShow by hand on the menus that hold the action, so handlers that renew the
  // caption run without a popup being opened.
  std::string SaveCaption() {
    QAction* current = window_->action(ActionId::ActSaveTemplateCurrentCat);
    for (QMenu* menu : window_->ribbon()->findChildren<QMenu*>()) {
      if (menu->actions().contains(current)) emit menu->aboutToShow();
    }
    return current->text().toStdString();
  }
  std::string folder_;
};

// Each key gets its own row, so the second check cannot pass on text the first key left in the
// form.
TEST_F(TemplatesPageTest, EnterAndSpaceLoadTheFocusedTemplate) {
  ASSERT_EQ(Table()->model()->rowCount(), 3);
  Focus(1);
  QTest::keyClick(Table(), Qt::Key_Return);
  EXPECT_EQ(FormText(), "beta");
  Focus(2);
  QTest::keyClick(Table(), Qt::Key_Space);
  EXPECT_EQ(FormText(), "gamma");
}

// The step back at the end shows that the extra NavNext did not move past the last row: from gamma
// it gives beta, from a place behind gamma it would give gamma again.
TEST_F(TemplatesPageTest, TheNavigatorStepsThroughTheListAndStaysOnTheLast) {
  Navigate("NavFirst");
  EXPECT_EQ(FormText(), "alpha");
  Navigate("NavNext");
  EXPECT_EQ(FormText(), "beta");
  Navigate("NavLast");
  EXPECT_EQ(FormText(), "gamma");
  Navigate("NavNext");
  EXPECT_EQ(FormText(), "gamma");
  Navigate("NavPrior");
  EXPECT_EQ(FormText(), "beta");
}

TEST_F(TemplatesPageTest, TheSaveDropDownNamesTheSelectedFolder) {
  EXPECT_EQ(SaveCaption(), "Aktuelle Kategorie (Ohne Kategorie)");
  ASSERT_TRUE(window_->templates()->controller()->SelectTemplatesCatNode(folder_));
  EXPECT_EQ(SaveCaption(), "Aktuelle Kategorie (Münzen)");
}

// Saving and overwriting through the ribbon while the grid shows the list
// (the grid once ended the insert before the values were in).
TEST_F(TemplatesPageTest, SavingTheFormAddsARowToTheShownList) {
  ASSERT_TRUE(window_->templates()->controller()->SelectTemplatesCatNode(folder_));
  window_->search()->form().Edit(FormText::SearchText, "delta");
  window_->action(ActionId::ActSaveTemplateCurrentCat)->trigger();
  // Saving into the selected folder must not ask anything.
  EXPECT_TRUE(dialogs_.Log().empty());
  window_->templates()->controller()->ApplyTemplatesFilter();
  // Three rows from the fixture and the saved one.
  EXPECT_EQ(Table()->model()->rowCount(), 4);
  EXPECT_FALSE(window_->search()->form().FSearchFormModified);
  // Overwriting the form's own template keeps the row count.
  window_->search()->form().Edit(FormText::SearchText, "epsilon");
  // The answer has to be queued before the trigger, because the dialog is asked while the action
  // runs.
  dialogs_.QueueCommandLink(100);
  window_->action(ActionId::ActSaveTemplate)->trigger();
  EXPECT_EQ(dialogs_.Log().size(), 1u);
  window_->templates()->controller()->ApplyTemplatesFilter();
  EXPECT_EQ(Table()->model()->rowCount(), 4);
  // The row count would also be 4 if nothing had been written, so the new text itself is looked
  // up.
  EXPECT_TRUE(Db().QryTemplates.Locate("Query", plat::Variant(std::string("epsilon")), {}));
}

}  // namespace
}  // namespace hammerlook
