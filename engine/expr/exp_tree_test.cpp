/*
 * Exercises the tree helpers on trees that the harness parser builds from SQL text: copying into
 * another arena, equality, finding the last token, and the shape check. Holders own the parsed
 * trees, so each is released when its test ends. Several tests first damage a valid tree by hand,
 * freeing a subtree and then emptying its slot or lowering the count, because the parser does not
 * produce such shapes. Node counts of the arenas show where a copy's nodes were allocated.
 */
#include "engine/expr/exp_tree.h"

#include <gtest/gtest.h>

#include "engine/expr/testkit/expr_fakes.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::kAllOptions;

TEST(ExpTreeTest, CopyGoesToTheDestinationArenaAndKeepsNilEntries) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("CAST(a + b AS DECIMAL(10, 2))", kAllOptions));
  // Argument 0 of the CAST is a + b, 1 the precision and 2 the scale. The free goes through a
  // local pointer, so the slot is cleared separately; otherwise the copy would follow a freed
  // node.
  TExpToken* Precision = Tree->GetArgumentExpToken(1);
  FreeExpTokenTree(Precision);
  Tree->SetArgumentExpToken(1, nullptr);
  // Five nodes are left: CAST, +, a, b and the scale 2. The copy must add exactly these to Other
  // and none to the source arena.
  const size_t SourceNodes = H.Arena.LiveCount();
  ExpTokenArena Other;
  ExpTokenHolder Copy(CopyExpTokenTree(Tree.get(), Other));
  EXPECT_EQ(Other.LiveCount(), SourceNodes);
  EXPECT_EQ(H.Arena.LiveCount(), SourceNodes);
  EXPECT_EQ(Copy->GetArgumentExpToken(1), nullptr);
  EXPECT_NE(Copy->GetArgumentExpToken(0), Tree->GetArgumentExpToken(0));
  EXPECT_EQ(Copy->GetArgumentExpToken(0)->Line, Tree->GetArgumentExpToken(0)->Line);
  EXPECT_TRUE(ExpTokenTreesEqual(Tree.get(), Copy.get()));
  EXPECT_EQ(CopyExpTokenTree(nullptr, Other), nullptr);
}

TEST(ExpTreeTest, TreesDifferingInAMissingArgumentAreNotEqual) {
  ExprHarness H;
  ExpTokenHolder A(H.Parse("SUBSTRING(s FROM 1 FOR 2)", kAllOptions));
  ExpTokenHolder B(H.Parse("SUBSTRING(s FROM 1)", kAllOptions));
  EXPECT_FALSE(ExpTokenTreesEqual(A.get(), B.get()));
  // A and B differ in argument count, three against two. C keeps its third slot but holds nil in
  // it, so here the comparison has to notice a nil entry opposite a real node.
  ExpTokenHolder C(CopyExpTokenTree(A.get(), H.Arena));
  TExpToken* Length = C->GetArgumentExpToken(2);
  FreeExpTokenTree(Length);
  C->SetArgumentExpToken(2, nullptr);
  EXPECT_FALSE(ExpTokenTreesEqual(A.get(), C.get()));
  EXPECT_TRUE(ExpTokenTreesEqual(nullptr, nullptr));
  EXPECT_FALSE(ExpTokenTreesEqual(A.get(), nullptr));
}

TEST(ExpTreeTest, LastTokenInTheText) {
  // Parentheses leave no node, so the last token of c * (a + b) is b. For -x the operand is
  // expected, not the sign node whose literal is "-x". Function arguments and IN lists are not
  // entered, which gives UPPER and IN.
  struct Case {
    std::string_view Text;
    std::string_view Last;
  } Cases[] = {
      {"a + b * c", "c"}, {"(a + b) * c", "c"}, {"c * (a + b)", "b"}, {"-x", "x"},
      {"NOT a = 1", "1"}, {"f IN (1, 2)", "IN"}, {"UPPER(x)", "UPPER"},
  };
  for (const Case& C : Cases) {
    ExprHarness H;
    ExpTokenHolder Tree(H.Parse(C.Text, kAllOptions));
    EXPECT_EQ(LastExpTokenInText(Tree.get())->TokenLiteral, C.Last) << C.Text;
  }
  EXPECT_EQ(LastExpTokenInText(nullptr), nullptr);
}

TEST(ExpTreeTest, ShapeCheckRefusesWhatEvaluatorsCannotWalk) {
  ExprHarness H;
  // The tree must pass before the damage, so a refusal afterwards can come from the damage alone.
  // The holder still frees the damaged tree, so a damage function must not leave a dangling
  // pointer behind.
  auto Broken = [&H](std::string_view Text, auto Damage) {
    ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
    EXPECT_TRUE(CheckExpTokenTree(Tree.get())) << Text;
    Damage(Tree.get());
    return !CheckExpTokenTree(Tree.get());
  };
  auto DropRight = [](TExpToken* T) { FreeExpTokenTree(T->RightExpToken); };
  auto DropLastArgument = [](TExpToken* T) {
    TExpToken* Last = T->GetArgumentExpToken(T->ArgumentCount() - 1);
    FreeExpTokenTree(Last);
    T->SetArgumentCount(T->ArgumentCount() - 1);
  };
  EXPECT_TRUE(Broken("a = b", DropRight));
  EXPECT_TRUE(Broken("a LIKE 'x'", DropLastArgument));
  EXPECT_TRUE(Broken("a BETWEEN 1 AND 2", DropLastArgument));
  EXPECT_TRUE(Broken("IF(a, b, c)", DropLastArgument));
  EXPECT_TRUE(Broken("-a", [](TExpToken* T) { T->TokenOperator = eoADD; }));
  EXPECT_TRUE(Broken("a", [](TExpToken* T) { T->TokenOperator = eoUPPER; }));
  EXPECT_TRUE(Broken("UPPER(a)", [](TExpToken* T) { T->SetArgumentCount(2); }));
  // The parser gives this CASE one condition and two results, the THEN value and a NULL for the
  // absent ELSE. Emptying the results leaves a condition with nothing to return.
  EXPECT_TRUE(Broken("CASE WHEN a THEN 1 END", [](TExpToken* T) {
    TExpToken* Results = T->GetArgumentExpToken(1);
    TExpToken* Else = Results->GetArgumentExpToken(1);
    TExpToken* First = Results->GetArgumentExpToken(0);
    FreeExpTokenTree(Else);
    FreeExpTokenTree(First);
    Results->SetArgumentCount(0);
  }));
  // One tree gives both answers: whether a sub-select is acceptable depends on the caller's flag,
  // not on the shape.
  ExpTokenHolder Sub(H.Parse("a IN (SELECT b FROM t)", kAllOptions));
  EXPECT_TRUE(CheckExpTokenTree(Sub.get()));
  EXPECT_FALSE(CheckExpTokenTree(Sub.get(), /*AllowSubSelects=*/false));
  EXPECT_FALSE(CheckExpTokenTree(nullptr));
}

}  // namespace
}  // namespace nimbra
