/*
 * Exercises single nodes and their arena through small hand-built trees: buffer resizing, byte
 * counting, argument lists, equality, shallow copies and parameter slots. Each test declares its
 * own arena, so counts start at zero and nodes still alive at the end are deleted with it. Where
 * LiveCount is expected to fall to zero before that, the freed roots must together reach every
 * node once through owning links.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include "engine/expr/exp_tree.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

TEST(ExpTokenTest, ValueBufferFollowsTheCapacityRule) {
  ExpTokenArena Arena;
  TExpToken* T = Arena.NewToken();
  EXPECT_EQ(T->ValueBufferSize(), 1024);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(T->Value()[i], 0);
  T->SetDataSize(2000);
  EXPECT_EQ(T->ValueBufferSize(), 2000);
  T->Value()[1999] = 7;
  // A size from 1 to 1024 brings the 2000-byte buffer back to exactly 1024, not to 8.
  T->SetDataSize(8);
  EXPECT_EQ(T->ValueBufferSize(), 1024);
  T->SetDataSize(0);
  EXPECT_EQ(T->ValueBufferSize(), 0);
  T->SetDataSize(5);
  EXPECT_EQ(T->ValueBufferSize(), 1024);
  T->Value()[3] = 9;
  T->SetDataSize(5);  // unchanged size touches nothing
  EXPECT_EQ(T->Value()[3], 9);
  T->SetValueBufferSize(3000);
  T->SetValueBufferSize(1500);  // above 1024 never shrinks
  EXPECT_EQ(T->ValueBufferSize(), 3000);
}

TEST(ExpTokenTest, TheArenaCountsItsNodesBytesAndCallsTheHandlerAboveItsLimit) {
  ExpTokenArena Arena;
  EXPECT_EQ(Arena.Bytes(), 0u);
  TExpToken* A = Arena.NewToken();
  const size_t one = Arena.Bytes();
  EXPECT_GE(one, sizeof(TExpToken) + 1024);
  A->SetDataSize(100000);
  for (int i = 0; i < 1000; ++i) A->AddArgument(nullptr);
  const size_t grown = Arena.Bytes();
  // The 100000-byte buffer replaces the first 1024 bytes, so those are taken off before the new
  // buffer and the 1000 list entries are added. The bound is a lower one because a vector may
  // reserve more entries than it holds.
  EXPECT_GE(grown, one - 1024 + 100000 + 1000 * sizeof(TExpToken*));
  TExpToken* B = Arena.NewToken();
  B->Copy(*A);  // value and argument list copied
  EXPECT_GE(Arena.Bytes(), grown + 100000 + 1000 * sizeof(TExpToken*));
  const size_t peak = Arena.Bytes();
  Arena.DeleteToken(A);
  Arena.DeleteToken(B);
  EXPECT_EQ(Arena.Bytes(), 0u);
  EXPECT_EQ(Arena.PeakBytes(), peak);
  Arena.ResetPeakBytes();
  EXPECT_EQ(Arena.PeakBytes(), 0u);

  // The handler runs once the count is above the limit, before the node.
  struct Exceeded {};
  // Three nodes bring the count up to the limit but not above it, so a fourth is still given and
  // the count becomes 4 * one. The fifth request finds it above 3 * one and raises before a node
  // exists, which leaves LiveCount at 4.
  Arena.SetByteLimit(3 * one, [] { throw Exceeded{}; });
  for (int i = 0; i < 4; ++i) Arena.NewToken();
  EXPECT_THROW(Arena.NewToken(), Exceeded);
  EXPECT_EQ(Arena.LiveCount(), 4u);
  Arena.SetByteLimit(0, nullptr);
  EXPECT_NE(Arena.NewToken(), nullptr);
}

TEST(ExpTokenTest, ArgumentAccessGrowsWithNilEntries) {
  ExpTokenArena Arena;
  TExpToken* T = Arena.NewToken();
  T->AddArgument(Arena.NewToken());
  T->AddArgument(Arena.NewToken());
  EXPECT_EQ(T->GetArgumentExpToken(5), nullptr);
  EXPECT_EQ(T->GetArgumentExpToken(-1), nullptr);
  TExpToken* X = Arena.NewToken();
  // Index 3 on a two-entry list makes it four entries long: entry 2 becomes nil and entry 3 holds
  // X.
  T->SetArgumentExpToken(3, X);
  EXPECT_EQ(T->ArgumentCount(), 4);
  EXPECT_EQ(T->GetArgumentExpToken(2), nullptr);
  EXPECT_EQ(T->GetArgumentExpToken(3), X);
  EXPECT_EQ(Arena.LiveCount(), 4u);
  FreeExpTokenTree(T);
  EXPECT_EQ(T, nullptr);
  EXPECT_EQ(Arena.LiveCount(), 0u);
}

TEST(ExpTokenTest, CompareIgnoresNameCaseButNotNullFlags) {
  ExpTokenArena Arena;
  TExpToken* A = Arena.NewToken();
  TExpToken* B = Arena.NewToken();
  A->TokenType = B->TokenType = etFIELD;
  A->FieldName = "Name";
  B->FieldName = "NAME";
  A->Line = 3;  // positions and literals do not take part
  B->TokenLiteral = "x";
  EXPECT_TRUE(A->Compare(*B));
  A->TokenType = B->TokenType = etCONST;
  A->DataType = B->DataType = kTypeInteger;
  A->SetDataSize(4);
  B->SetDataSize(4);
  A->Value()[0] = B->Value()[0] = 5;
  EXPECT_TRUE(A->Compare(*B));
  B->IsNull = true;
  EXPECT_FALSE(A->Compare(*B));
  B->IsNull = false;
  B->Value()[1] = 1;
  EXPECT_FALSE(A->Compare(*B));
  B->Value()[1] = 0;
  B->Value()[4] = 1;  // beyond DataSize
  EXPECT_TRUE(A->Compare(*B));
}

TEST(ExpTokenTest, CopyIsShallowAndLeavesPositionsAlone) {
  ExpTokenArena Arena;
  TExpToken* Src = Arena.NewToken();
  Src->TokenType = etFUNC;
  Src->TokenOperator = eoUPPER;
  Src->Line = 4;
  Src->Column = 9;
  Src->SetDataSize(1500);
  Src->Value()[1499] = 42;
  TExpToken* Arg = Arena.NewToken();
  Src->AddArgument(Arg);
  TExpToken* Dst = Arena.NewToken();
  Dst->Copy(*Src);
  EXPECT_EQ(Dst->TokenOperator, eoUPPER);
  EXPECT_EQ(Dst->ValueBufferSize(), 1500);
  EXPECT_EQ(Dst->Value()[1499], 42);
  EXPECT_EQ(Dst->GetArgumentExpToken(0), Arg);
  EXPECT_EQ(Dst->Line, 0);
  // Both lists refer to Arg. Without this, freeing Dst would delete Arg and freeing Src would then
  // reach a deleted node.
  Dst->ClearArguments();
  FreeExpTokenTree(Dst);
  FreeExpTokenTree(Src);
  EXPECT_EQ(Arena.LiveCount(), 0u);
}

TEST(ExpTokenTest, PredicatesAndLongParameters) {
  ExpTokenArena Arena;
  TExpToken* Upper = Arena.NewToken();
  Upper->TokenType = etFUNC;
  Upper->TokenOperator = eoUPPER;
  EXPECT_TRUE(IsCaseFunction(Upper));
  EXPECT_FALSE(IsCaseFunctionOfField(Upper));
  TExpToken* Field = Arena.NewToken();
  Field->TokenType = etFIELD;
  Upper->AddArgument(Field);
  EXPECT_TRUE(IsCaseFunctionOfField(Upper));
  EXPECT_FALSE(IsTextSearchFunction(Upper));

  TExpToken* Text = Arena.NewToken();
  Text->DataType = kTypeString;
  // The size counts one byte beyond the characters: 601 stands for 600 characters, which is over
  // the limit of 512.
  Text->SetDataSize(601);
  EXPECT_EQ(Text->GetParamDataType(), kTypeBlob);
  EXPECT_EQ(Text->GetParamSubType(), kSubTypeMemo);
  EXPECT_EQ(Text->GetParamDataSize(), 8);
  uint8_t Slot[8] = {};
  Text->CopyParamValue(Slot, 2);
  EXPECT_EQ(Slot[0] | (Slot[1] << 8), 601);  // own subtype is not Memo: the size
  EXPECT_EQ(Slot[4], 2);
  Text->SetDataSize(513);  // 512 characters stay a String
  EXPECT_EQ(Text->GetParamDataType(), kTypeString);
  EXPECT_EQ(Text->GetParamDataSize(), 513);
  TExpToken* Memo = Arena.NewToken();
  Memo->DataType = kTypeBlob;
  Memo->SubType = kSubTypeMemo;
  Memo->SetDataSize(100);
  Memo->CopyParamValue(Slot, 1);
  // For a Memo the length in the slot is the size less one, 100 giving 99, while the String above
  // wrote its full 601.
  EXPECT_EQ(Slot[0], 99);
}

}  // namespace
}  // namespace nimbra
