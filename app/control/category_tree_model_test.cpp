// The category dialog's lazy tree: what Fill builds, what an expansion adds
// (German order, once), selecting by id, and rows the tree cannot carry.
#include "app/control/category_tree_model.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

// Top: Zubehör (1), Autos (2, no leaf), Bücher (3, leaf). Below Autos:
// Apfel, Äpfel, apfelsaft, Birne (Birne has children of its own).
std::vector<CategoryRecord> Rows() {
  return {
      {"1", "1", "Zubehör", false, 1},   {"2", "2", "Autos", false, 1},    {"3", "3", "Bücher", true, 1},
      {"20", "2", "Birne", false, 2},    {"21", "2", "Äpfel", true, 2},    {"22", "2", "apfelsaft", true, 2},
      {"23", "2", "Apfel", true, 2},     {"30", "20", "Kern", true, 3},    {"31", "20", "Stiel", true, 3},
  };
}

std::vector<std::string> ShownTexts(const CategoryTreeModel& tree, int node) {
  std::vector<std::string> texts;
  for (int row = 0; row < tree.ShownChildCount(node); ++row) texts.push_back(tree.At(tree.ShownChild(node, row)).text);
  return texts;
}

int Child(const CategoryTreeModel& tree, int node, const std::string& text) {
  for (int child : tree.At(node).children) {
    if (tree.At(child).text == text) return child;
  }
  ADD_FAILURE() << text;
  return -1;
}

// Nodes reachable from the root, placeholders included.
int Reachable(const CategoryTreeModel& tree) {
  int count = 0;
  std::vector<int> stack{0};
  while (!stack.empty()) {
    const int node = stack.back();
    stack.pop_back();
    ++count;
    for (int child : tree.At(node).children) stack.push_back(child);
  }
  return count;
}

TEST(CategoryTreeModel, FillBuildsTheTopLevelSortedWithPlaceholdersOnly) {
  CategoryTreeModel tree;
  tree.Fill(Rows());
  EXPECT_EQ(tree.At(0).text, "Alle");
  EXPECT_EQ(tree.At(0).id, 0);
  EXPECT_EQ(ShownTexts(tree, 0), (std::vector<std::string>{"Autos", "Bücher", "Zubehör"}));
  // Root, three categories, the placeholders of the two that are no leaves.
  EXPECT_EQ(Reachable(tree), 1 + 3 + 2);
  const int autos = Child(tree, 0, "Autos");
  EXPECT_TRUE(tree.HasPlaceholder(autos));
  EXPECT_EQ(tree.ShownChildCount(autos), 0);
  EXPECT_FALSE(tree.HasPlaceholder(Child(tree, 0, "Bücher")));
  EXPECT_EQ(tree.Selected(), -1);
}

TEST(CategoryTreeModel, TheFirstExpansionAddsTheChildrenInGermanOrderAndTheSecondNothing) {
  CategoryTreeModel tree;
  tree.Fill(Rows());
  const int autos = Child(tree, 0, "Autos");
  EXPECT_EQ(tree.PendingChildCount(autos), 4);
  EXPECT_TRUE(tree.Expand(autos));
  EXPECT_EQ(tree.PendingChildCount(autos), 0);
  EXPECT_EQ(ShownTexts(tree, autos), (std::vector<std::string>{"Apfel", "Äpfel", "apfelsaft", "Birne"}));
  const int birne = Child(tree, autos, "Birne");
  EXPECT_TRUE(tree.HasPlaceholder(birne));
  const int nodes = tree.NodeCount();
  EXPECT_FALSE(tree.Expand(autos));
  EXPECT_EQ(tree.NodeCount(), nodes);
  EXPECT_EQ(ShownTexts(tree, autos).size(), 4u);
  // A leaf's expansion adds nothing either.
  EXPECT_FALSE(tree.Expand(Child(tree, autos, "Apfel")));
  // A node marked as no leaf whose children are missing ends up empty.
  const int zubehoer = Child(tree, 0, "Zubehör");
  EXPECT_TRUE(tree.Expand(zubehoer));
  EXPECT_EQ(tree.ShownChildCount(zubehoer), 0);
}

TEST(CategoryTreeModel, WritingTheIdSelectsOnlyBuiltNodes) {
  CategoryTreeModel tree;
  tree.Fill(Rows());
  ASSERT_TRUE(tree.SetCategoryId(0));
  EXPECT_EQ(tree.CategoryName(), "Alle");
  ASSERT_TRUE(tree.SetCategoryId(2));
  EXPECT_EQ(tree.CategoryName(), "Autos");
  // Kern lies below Birne, which is not built yet: the selection stays.
  EXPECT_FALSE(tree.SetCategoryId(30));
  EXPECT_EQ(tree.CategoryId(), 2);
  tree.Expand(tree.Selected());
  tree.Expand(Child(tree, tree.Selected(), "Birne"));
  ASSERT_TRUE(tree.SetCategoryId(30));
  EXPECT_EQ(tree.CategoryName(), "Kern");
  EXPECT_EQ(tree.PathTo(tree.Selected()).size(), 4u);
  // Refilling forgets the expansions and the selection.
  tree.Fill(Rows());
  EXPECT_EQ(tree.Selected(), -1);
  EXPECT_EQ(tree.CategoryId(), 0);
  EXPECT_FALSE(tree.SetCategoryId(30));
}

TEST(CategoryTreeModel, RowsWithoutAReadableIdOrParentStayOut) {
  std::vector<CategoryRecord> rows = Rows();
  rows.push_back({"abc", "2", "Buchstaben", true, 2});
  rows.push_back({"99999999999", "2", "Zu groß", true, 2});
  rows.push_back({"40", "", "Ohne Eltern", true, 2});
  rows.push_back({"41", "x", "Fremde Eltern", true, 2});
  rows.push_back({"42", "", "Oben ohne Eltern", true, 1});
  rows.push_back({"-7", "-7", "Negativ", true, 1});
  CategoryTreeModel tree;
  tree.Fill(rows);
  EXPECT_EQ(ShownTexts(tree, 0), (std::vector<std::string>{"Autos", "Bücher", "Negativ", "Zubehör"}));
  const int autos = Child(tree, 0, "Autos");
  tree.Expand(autos);
  EXPECT_EQ(ShownTexts(tree, autos), (std::vector<std::string>{"Apfel", "Äpfel", "apfelsaft", "Birne"}));
}

}  // namespace
}  // namespace hammerlook
