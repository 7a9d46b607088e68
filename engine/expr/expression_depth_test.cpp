// The depth limits: trees at the limits parse, verify, pack, unpack, copy
// and free on a worker thread with the default stack; one level more is
// refused with "Expression nested too deeply".
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::kAllOptions;

// Depth 2 gives ((Qty + 1) + 1). Each parenthesis keeps one primary open and Qty opens one more,
// so the parser's nesting counter reaches Depth + 1.
std::string Parentheses(int Depth) {
  std::string Text(static_cast<size_t>(Depth), '(');
  Text += "Qty";
  for (int i = 0; i < Depth; ++i) Text += " + 1)";
  return Text;
}

std::string Functions(int Depth) {
  std::string Text;
  for (int i = 0; i < Depth; ++i) Text += "ABS(";
  Text += "Qty";
  Text += std::string(static_cast<size_t>(Depth), ')');
  return Text;
}

// The operators are read in a loop, so this text tests tree height and not nesting. Two operators
// give a left-leaning tree of height 3, hence kMaxParseTreeHeight - 1 operators for a tree exactly
// at the limit.
std::string Chain(int Operators) {
  std::string Text = "Qty";
  for (int i = 0; i < Operators; ++i) Text += " + Qty";
  return Text;
}

// Each CASE sits in the THEN branch of the one around it. It adds one level of nesting but two of
// height, its own node and its result list: depth 2 has height 5.
std::string Cases(int Depth) {
  std::string Text;
  for (int i = 0; i < Depth; ++i) Text += "CASE WHEN Active THEN ";
  Text += "1";
  for (int i = 0; i < Depth; ++i) Text += " END";
  return Text;
}

// Everything a tree goes through, on the calling thread.
void RoundTrip(const std::string& Text) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
  H.Verify(Tree.get(), false, true);
  ASSERT_TRUE(CheckExpTokenTree(Tree.get()));
  std::vector<uint8_t> Bytes;
  PackExpTokenTree(Tree.get(), Bytes);
  TExpToken* Back = nullptr;
  // The unpacker returns the number of bytes it used, so equality with the size shows that nothing
  // was left over. The holder takes the tree right after this check.
  ASSERT_EQ(UnpackExpTokenTree(Bytes, H.Arena, Back), static_cast<int32_t>(Bytes.size()));
  ExpTokenHolder BackHolder(Back);
  ExpTokenHolder Copy(CopyExpTokenTree(Back, H.Arena));
  EXPECT_TRUE(ExpTokenTreesEqual(Back, Copy.get()));
}

// Returns the message so that a text which parses without error fails the comparison with a
// readable "no error". The count inside the handler checks that unwinding has already freed the
// partial tree.
std::string NestedTooDeeply(const std::string& Text) {
  ExprHarness H;
  try {
    ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(H.Arena.LiveCount(), 0u);
    return E.ErrorMessage();
  }
  return "no error";
}

TEST(ExpressionDepthTest, TreesAtTheLimitsWorkOnAWorkerThread) {
  const std::vector<std::string> Texts = {Parentheses(kMaxParseNesting),
                                          Functions(kMaxParseNesting), Cases(kMaxParseNesting),
                                          Chain(kMaxParseTreeHeight - 1)};
  for (const std::string& Text : Texts) {
    // The worker's default stack is what is being tested. Joining inside the loop keeps Text alive
    // for the thread that refers to it.
    std::thread Worker([&Text] { RoundTrip(Text); });
    Worker.join();
  }
}

TEST(ExpressionDepthTest, OneLevelMoreIsRefused) {
  const std::string Expected = "Expression nested too deeply in SQL statement";
  EXPECT_EQ(NestedTooDeeply(Parentheses(kMaxParseNesting + 1)), Expected);
  EXPECT_EQ(NestedTooDeeply(Functions(kMaxParseNesting + 1)), Expected);
  EXPECT_EQ(NestedTooDeeply(Cases(kMaxParseNesting + 1)), Expected);
  EXPECT_EQ(NestedTooDeeply(Chain(kMaxParseTreeHeight)), Expected);
  // None of these parentheses is closed, so this message can only appear if the limit stops the
  // parser before it reaches the end of the text.
  EXPECT_EQ(NestedTooDeeply(std::string(100000, '(')), Expected);
}

// A chain of unary minus nodes Depth levels deep, packed.
std::vector<uint8_t> PackedChain(int Depth) {
  // The nodes are linked by hand from the leaf upwards, which avoids the parser's own limits.
  // Depth 3 is a minus over a minus over a field.
  ExpTokenArena Arena;
  TExpToken* Root = Arena.NewToken();
  Root->TokenType = etFIELD;
  for (int i = 1; i < Depth; ++i) {
    TExpToken* Node = Arena.NewToken();
    Node->TokenType = etUNARY;
    Node->TokenOperator = eoMINUS;
    Node->LeftExpToken = Root;
    Root = Node;
  }
  std::vector<uint8_t> Bytes;
  PackExpTokenTree(Root, Bytes);
  FreeExpTokenTree(Root);
  return Bytes;
}

TEST(ExpressionDepthTest, UnpackerRefusesTreesDeeperThanItsLimit) {
  std::thread Worker([] {
    ExpTokenArena Arena;
    TExpToken* Root = nullptr;
    const std::vector<uint8_t> AtLimit = PackedChain(kMaxUnpackDepth);
    EXPECT_EQ(UnpackExpTokenTree(AtLimit, Arena, Root), static_cast<int32_t>(AtLimit.size()));
    ExpTokenHolder Copy(CopyExpTokenTree(Root, Arena));
    EXPECT_TRUE(ExpTokenTreesEqual(Root, Copy.get()));
    // The tree is freed before the next call because that call overwrites Root. A refused tree
    // returns 0 and leaves Root nil.
    FreeExpTokenTree(Root);
    EXPECT_EQ(UnpackExpTokenTree(PackedChain(kMaxUnpackDepth + 1), Arena, Root), 0);
    EXPECT_EQ(Root, nullptr);
  });
  Worker.join();
}

}  // namespace
}  // namespace nimbra
