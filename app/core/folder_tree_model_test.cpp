// The folder tree's structural operations: subtrees, ancestry, adding as
// the last child, removing and moving a subtree with its levels and the
// selection kept on its node.
#include "app/core/folder_tree_model.h"

#include <gtest/gtest.h>

#include "app/core/folder_tree_sample.h"

namespace hammerlook {
namespace {

// The indexes used below: 0 Alle, 1 Autos, 2 Busse, 3 Cabrios, 4 Drucker, 5 Ohne Kategorie. Each
// call builds a new tree, so a test can change its own.
FolderTreeModel Sample() { return SampleFolderTree(); }

// "Txt/level" of every node in order.
std::string Shape(const FolderTreeModel& tree) {
  std::string out;
  for (const auto& node : tree.Nodes()) out += (out.empty() ? "" : " ") + node.item.Txt + "/" + std::to_string(node.level);
  return out;
}

TEST(FolderTreeModelTest, SubtreesParentsAndAncestry) {
  const FolderTreeModel tree = Sample();
  EXPECT_EQ(tree.SubtreeEnd(1), 4);
  EXPECT_EQ(tree.SubtreeEnd(0), 5);  // "Ohne Kategorie" is no child of "Alle"
  EXPECT_EQ(tree.Parent(3), 2);
  EXPECT_EQ(tree.Parent(4), 0);
  EXPECT_EQ(tree.Parent(0), -1);
  EXPECT_EQ(tree.DescendantIds(1), (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(tree.DescendantIds(4).empty());
  EXPECT_TRUE(tree.IsNodeOrAncestorOf(1, 1));
  EXPECT_TRUE(tree.IsNodeOrAncestorOf(1, 3));
  EXPECT_FALSE(tree.IsNodeOrAncestorOf(3, 1));
  EXPECT_FALSE(tree.IsNodeOrAncestorOf(1, 4));
  // Index 9 is outside the six nodes, which counts as no ancestor.
  EXPECT_FALSE(tree.IsNodeOrAncestorOf(9, 1));
}

TEST(FolderTreeModelTest, AddChildGoesLastAndKeepsTheSelection) {
  FolderTreeModel tree = Sample();
  tree.Select(4);  // Drucker
  // The run of Autos ends at 4, so the new node takes Drucker's index and the selection has to
  // move to 5.
  EXPECT_EQ(tree.AddChild(1, {"N", "A", "unbenannt"}), 4);
  EXPECT_EQ(Shape(tree), "Alle/0 Autos/1 Busse/2 Cabrios/3 unbenannt/2 Drucker/1 Ohne Kategorie/0");
  EXPECT_EQ(tree.SelectedNode()->item.Txt, "Drucker");
  EXPECT_TRUE(tree.Nodes()[1].expanded);
  // The tree has seven nodes by now; the root's run ends at 6, which pushes the last node to 7.
  EXPECT_EQ(tree.AddChild(0, {"M", "", "unbenannt"}), 6);
  EXPECT_EQ(tree.Nodes()[7].item.Txt, "Ohne Kategorie");
}

TEST(FolderTreeModelTest, RemoveTakesTheSubtree) {
  FolderTreeModel tree = Sample();
  tree.Select(5);
  tree.Remove(1);
  EXPECT_EQ(Shape(tree), "Alle/0 Drucker/1 Ohne Kategorie/0");
  // Three nodes went from before the selection: 5 - 3 = 2.
  EXPECT_EQ(tree.Selected(), 2);
  tree = Sample();
  tree.Select(3);
  // The selected Cabrios lies below Busse and goes with it, so nothing stays selected.
  tree.Remove(2);
  EXPECT_EQ(tree.Selected(), -1);
}

TEST(FolderTreeModelTest, MoveTable) {
  struct Case {
    int node, target;
    bool moved;
    const char* shape;
  };
  // The cases move a subtree up to the root, a subtree under a node behind it, and a leaf to a
  // deeper level; the last two name a target in the node's own subtree and must leave the tree as
  // it was.
  const Case cases[] = {
      {2, 0, true, "Alle/0 Autos/1 Drucker/1 Busse/1 Cabrios/2 Ohne Kategorie/0"},
      {1, 4, true, "Alle/0 Drucker/1 Autos/2 Busse/3 Cabrios/4 Ohne Kategorie/0"},
      {4, 3, true, "Alle/0 Autos/1 Busse/2 Cabrios/3 Drucker/4 Ohne Kategorie/0"},
      {1, 3, false, "Alle/0 Autos/1 Busse/2 Cabrios/3 Drucker/1 Ohne Kategorie/0"},
      {1, 1, false, "Alle/0 Autos/1 Busse/2 Cabrios/3 Drucker/1 Ohne Kategorie/0"},
  };
  for (const Case& c : cases) {
    FolderTreeModel tree = Sample();
    tree.Select(c.node);
    EXPECT_EQ(tree.MoveToLastChild(c.node, c.target), c.moved) << c.node << "->" << c.target;
    EXPECT_EQ(Shape(tree), c.shape) << c.node << "->" << c.target;
    // The ID is compared because the index may change: Autos moves from 1 to 2 in the second case.
    EXPECT_EQ(tree.SelectedNode()->item.ID, Sample().Nodes()[static_cast<size_t>(c.node)].item.ID);
  }
}

TEST(FolderTreeModelTest, MoveKeepsAnOtherSelection) {
  FolderTreeModel tree = Sample();
  tree.Select(4);  // Drucker, after the moved subtree's new place
  // Taking out Busse and Cabrios brings the selection from 4 to 2. They go back in at 3, behind
  // it, so it is not shifted again.
  ASSERT_TRUE(tree.MoveToLastChild(2, 0));
  EXPECT_EQ(tree.SelectedNode()->item.Txt, "Drucker");
  tree = Sample();
  tree.Select(1);  // Autos, before
  // Drucker is taken out at 4 and put back at 4, both behind Autos, so index 1 stays right.
  ASSERT_TRUE(tree.MoveToLastChild(4, 3));
  EXPECT_EQ(tree.SelectedNode()->item.Txt, "Autos");
}

}  // namespace
}  // namespace hammerlook
