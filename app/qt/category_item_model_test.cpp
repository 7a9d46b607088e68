// The Qt item model over the lazy category tree: Qt's model checks while
// the view fetches children, and the placeholder never shows as a row.
#include "app/qt/category_item_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "platform/ui/qt/test_application.h"

namespace hammerlook {
namespace {

TEST(CategoryItemModel, FetchingChildrenPassesQtsModelChecks) {
  plat::TestApplication();
  CategoryTreeModel tree;
  CategoryItemModel model(tree);
  model.BeginReset();
  tree.Fill({{"2", "2", "Autos", false, 1},
             {"3", "3", "Bücher", false, 1},
             {"21", "2", "Busse", true, 2},
             {"20", "2", "Anhänger", true, 2}});
  model.EndReset();
  const QModelIndex all = model.index(0, 0);
  ASSERT_EQ(model.rowCount(all), 2);
  {
    // The tester fetches and checks every node.
    CategoryItemModel checked(tree);
    QAbstractItemModelTester tester(&checked, QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  tree.Fill({{"2", "2", "Autos", false, 1},
             {"3", "3", "Bücher", false, 1},
             {"21", "2", "Busse", true, 2},
             {"20", "2", "Anhänger", true, 2}});
  EXPECT_EQ(all.data().toString(), QStringLiteral("Alle"));
  const QModelIndex autos = model.index(0, 0, all);
  EXPECT_EQ(autos.data().toString(), QStringLiteral("Autos"));
  EXPECT_TRUE(model.hasChildren(autos));
  EXPECT_EQ(model.rowCount(autos), 0);
  ASSERT_TRUE(model.canFetchMore(autos));
  model.fetchMore(autos);
  EXPECT_FALSE(model.canFetchMore(autos));
  ASSERT_EQ(model.rowCount(autos), 2);
  EXPECT_EQ(model.index(0, 0, autos).data().toString(), QStringLiteral("Anhänger"));
  EXPECT_EQ(model.parent(model.index(1, 0, autos)), autos);
  // Bücher is no leaf but has no children: fetching removes its button.
  const QModelIndex buecher = model.index(1, 0, all);
  model.fetchMore(buecher);
  EXPECT_FALSE(model.hasChildren(buecher));
  EXPECT_EQ(model.rowCount(buecher), 0);
}

}  // namespace
}  // namespace hammerlook
