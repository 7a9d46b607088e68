// The category dialog in the real window, offscreen: OK puts a deep
// category into the form once, the dialog keeps its tree between uses and
// stores its placement, and a download disables the controls and keeps the
// dialog open until it ends.
#include "app/qt/category_selection.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <fstream>
#include <sstream>

#include "app/data/category_table.h"
#include "app/qt/frm_select_category.h"
#include "app/qt/program_window_fixture.h"
#include "app/qt/search_page.h"
#include "testkit/deadline.h"

namespace hammerlook {
namespace {

class CategorySelectionTest : public ProgramWindowTest {
 protected:
  CategorySelectionTest() {
    Show();
    ReplaceCategoryTable(Db().QryCategories, {{"2", "2", "Autos", false, 1},
                                              {"3", "3", "Bücher", true, 1},
                                              {"20", "2", "Busse", false, 2},
                                              {"200", "20", "Cabrio", true, 3}});
  }
  CategorySelection& Selection() { return *window_->categories(); }
  SearchFormModel& Form() { return window_->search()->form(); }
  // The child row of `parent` in the dialog's view showing `text`.
  static QModelIndex Row(QTreeView* tree, const QModelIndex& parent, const QString& text) {
    QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
      const QModelIndex index = model->index(row, 0, parent);
      if (index.data().toString() == text) return index;
    }
    ADD_FAILURE() << text.toStdString();
    return {};
  }
  // Runs ActSelectCategoryExecute; `act` runs on the shown dialog.
  void RunDialog(const std::function<void(TFrmSelectCategory&)>& act) {
    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] {
      ran = true;
      act(*Selection().Dialog());
    });
    window_->action(ActionId::ActSelectCategory)->trigger();
    EXPECT_TRUE(ran);
  }
  std::string CurrentEntry() {
    return Form().Categories()[static_cast<size_t>(Form().Chosen(FormList::Category))].text;
  }
};

TEST_F(CategorySelectionTest, OkPutsAThirdLevelCategoryIntoTheFormOnce) {
  RunDialog([](TFrmSelectCategory& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Kategorie auswählen");
    EXPECT_EQ(dialog.CategoryName(), "Alle");
    QTreeView* tree = dialog.tree();
    const QModelIndex all = tree->model()->index(0, 0);
    const QModelIndex autos = Row(tree, all, "Autos");
    tree->expand(autos);
    const QModelIndex busse = Row(tree, autos, "Busse");
    tree->expand(busse);
    tree->setCurrentIndex(Row(tree, busse, "Cabrio"));
    ASSERT_TRUE(dialog.okButton()->isEnabled());
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
  });
  const size_t entries = Form().Categories().size();
  EXPECT_EQ(CurrentEntry(), ".../Cabrio");
  EXPECT_TRUE(Form().FSearchFormModified);
  Form().Choose(FormList::Category, 0);
  // The second use starts on the form's "Alle"; choosing Cabrio again
  // selects the form's entry instead of adding one.
  RunDialog([](TFrmSelectCategory& dialog) {
    EXPECT_EQ(dialog.CategoryName(), "Alle");
    dialog.SetCategoryId(200);
    EXPECT_EQ(dialog.CategoryName(), "Cabrio");
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
  });
  EXPECT_EQ(Form().Categories().size(), entries);
  EXPECT_EQ(CurrentEntry(), ".../Cabrio");
}

TEST_F(CategorySelectionTest, TheDialogKeepsItsTreeAndStoresItsPlacement) {
  TFrmSelectCategory* first = nullptr;
  RunDialog([&](TFrmSelectCategory& dialog) {
    first = &dialog;
    dialog.tree()->expand(Row(dialog.tree(), dialog.tree()->model()->index(0, 0), "Autos"));
    dialog.resize(420, 510);
    dialog.reject();
  });
  RunDialog([&](TFrmSelectCategory& dialog) {
    EXPECT_EQ(&dialog, first);
    const QModelIndex autos = Row(dialog.tree(), dialog.tree()->model()->index(0, 0), "Autos");
    EXPECT_TRUE(dialog.tree()->isExpanded(autos));
    dialog.reject();
  });
  std::stringstream ini;
  ini << std::ifstream(app_->IniFileName()).rdbuf();
  EXPECT_NE(ini.str().find("[FrmSelectCategory]"), std::string::npos) << ini.str();
  EXPECT_NE(ini.str().find("Width=420"), std::string::npos) << ini.str();
}

TEST_F(CategorySelectionTest, ADownloadDisablesTheControlsAndHoldsTheDialogOpen) {
  // The download's reply is held until the busy dialog has been checked.
  market_.Control("categories size=40 depth=3 top=4 update=2026-02-01T06:00:00Z\nhold");
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  RunDialog([&](TFrmSelectCategory& dialog) {
    const size_t requestsBefore = market_.RequestCount();
    QTest::mouseClick(dialog.refreshButton(), Qt::LeftButton);
    // A release sent before the held request has reached the fake is not
    // for that request: the reply would wait for the client's time-out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return market_.RequestCount() > requestsBefore; }, testkit::kDeadlineMs));
    EXPECT_FALSE(dialog.tree()->isEnabled());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_FALSE(dialog.cancelButton()->isEnabled());
    EXPECT_FALSE(dialog.refreshButton()->isEnabled());
    EXPECT_TRUE(dialog.busyBar()->isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    market_.Control("release");
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.refreshButton()->isEnabled(); }, testkit::kDeadlineMs));
    EXPECT_FALSE(dialog.busyBar()->isVisible());
    EXPECT_EQ(dialog.tree()->model()->rowCount(dialog.tree()->model()->index(0, 0)), 4);
    EXPECT_TRUE(dialog.tree()->isExpanded(dialog.tree()->model()->index(0, 0)));
    dialog.reject();
  });
  EXPECT_EQ(Db().QryCategories.RecordCount(), 40);
  EXPECT_TRUE(app_->settings().categories.CategoriesRefreshed);
}

// The form's list was filled before the table: the choice is appended.
TEST_F(CategorySelectionTest, EnterOnTheTreePressesOk) {
  RunDialog([](TFrmSelectCategory& dialog) {
    dialog.SetCategoryId(3);
    dialog.tree()->setFocus();
    QTest::keyClick(dialog.tree(), Qt::Key_Return);
    if (dialog.isVisible()) {
      ADD_FAILURE() << "still open";
      dialog.reject();
    }
  });
  EXPECT_EQ(CurrentEntry(), ".../Bücher");
}

}  // namespace
}  // namespace hammerlook
