// The packed form: golden bytes, the layout rules, and a fixed-seed mutation
// loop over every golden buffer.
#include "engine/expr/exp_pack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/testkit/fake_record.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/golden_file.h"
#include "testkit/allocation_watch.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::kAllOptions;

std::string AsString(const std::vector<uint8_t>& Bytes) {
  return std::string(Bytes.begin(), Bytes.end());
}

// Assembles the value from the highest byte down, so 70 00 00 00 comes out as 112 on a host of
// either byte order. Nothing checks the range: the caller must know that four bytes follow Pos.
int32_t ReadInt32(const std::vector<uint8_t>& Bytes, size_t Pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | Bytes[Pos + static_cast<size_t>(i)];
  return static_cast<int32_t>(v);
}

// Positions of every item length of a well-formed buffer, node by node.
std::vector<size_t> ItemPositions(const std::vector<uint8_t>& Bytes) {
  // Steps from one length to the next by 4 + N. In the "a + b" buffer the first item has N = 1, so
  // positions run 0, 5, 10, 15, 20, 24 and so on, 19 for each node and 57 in total. The lengths
  // are taken as they stand, so this is for freshly packed buffers, not for mutated ones.
  std::vector<size_t> Positions;
  size_t Pos = 0;
  while (Pos + 4 <= Bytes.size()) {
    Positions.push_back(Pos);
    Pos += 4 + static_cast<size_t>(ReadInt32(Bytes, Pos));
  }
  return Positions;
}

// Sixteen bytes to a row, led by the decimal position of the first one. The golden file stores
// this text, so a change in the format here changes every golden row.
std::string HexLines(const std::vector<uint8_t>& Bytes) {
  std::string Out;
  for (size_t i = 0; i < Bytes.size(); i += 16) {
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, "%06zu ", i);
    Out += Buf;
    for (size_t j = i; j < i + 16 && j < Bytes.size(); ++j) {
      std::snprintf(Buf, sizeof Buf, " %02X", Bytes[j]);
      Out += Buf;
    }
    Out += "\n";
  }
  return Out;
}

// OldPeer records that the kinds in Bytes were renumbered to node classes, and must be passed on
// as FromOldPeer when the buffer is unpacked.
struct PackedCase {
  std::string Name;
  std::vector<uint8_t> Bytes;
  bool OldPeer;
};

// The golden trees: parsed, verified or built by hand, packed.
std::vector<PackedCase> GoldenCases() {
  std::vector<PackedCase> Cases;
  // Takes over the tree: the holder releases it when the call ends, so a caller must not touch it
  // afterwards. Renumbering changes the nodes in place and therefore comes after any verifying and
  // right before packing.
  auto Add = [&](std::string Name, TExpToken* Tree, bool Old) {
    ExpTokenHolder Holder(Tree);
    if (Old) ExpTokenTypesToNodeClasses(Tree);
    std::vector<uint8_t> Bytes;
    PackExpTokenTree(Tree, Bytes);
    Cases.push_back({std::move(Name), std::move(Bytes), Old});
  };
  for (bool Old : {false, true}) {
    const std::string Suffix = Old ? " (old peer)" : "";
    // Each pass parses its trees afresh, because the old-peer pass overwrites the kinds in the
    // nodes it packs.
    ExprHarness H;
    Add("a + b" + Suffix, H.Parse("a + b", kAllOptions), Old);
    TExpToken* Call = H.Parse("SUBSTRING(Code FROM 2 FOR 3)", kAllOptions);
    H.Verify(Call, false, true);
    Add("verified SUBSTRING(Code FROM 2 FOR 3)" + Suffix, Call, Old);
    Add("'ab'" + Suffix, H.Parse("'ab'", kAllOptions), Old);
    Add("7" + Suffix, H.Parse("7", kAllOptions), Old);
    TExpToken* Cast = H.Parse("CAST(Price AS DECIMAL(10, 2))", kAllOptions);
    TExpToken* Precision = Cast->GetArgumentExpToken(1);
    // The slot only holds a pointer and setting it to nil releases nothing, so the subtree is
    // freed first and the slot cleared straight after, before anyone walks the tree again.
    FreeExpTokenTree(Precision);
    Cast->SetArgumentExpToken(1, nullptr);
    Add("CAST with a nil argument 1" + Suffix, Cast, Old);
    // IN lists of constants travel item by item, as the grammar built them.
    Add("Qty IN (3, 1, NULL, 2)" + Suffix, H.Parse("Qty IN (3, 1, NULL, 2)", kAllOptions), Old);
    TExpToken* Names = H.Parse("Name NOT IN ('b', 'A', 'a', 'b')", kAllOptions);
    H.Verify(Names, false, true);
    Add("verified Name NOT IN ('b', 'A', 'a', 'b')" + Suffix, Names, Old);
    TExpToken* Dates = H.Parse("Born IN ('2024-01-31', '2023-12-01')", kAllOptions);
    H.Verify(Dates, false, true);
    Add("verified Born IN ('2024-01-31', '2023-12-01')" + Suffix, Dates, Old);
    // The prepared tree goes to Add and is released there, while the parsed tree it was made from
    // stays with its own holder here.
    ExpTokenHolder Mixed(H.Parse("Qty IN (3, 1.5, 2)", kAllOptions));
    H.Verify(Mixed.get(), false, true);
    Add("prepared Qty IN (3, 1.5, 2)" + Suffix,
        PrepareFilterExpression(Mixed.get(), nullptr, nullptr, 0, false, false), Old);
  }
  return Cases;
}

TEST(ExpPackTest, APlusBLaysOutRootThenChildren) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("a + b", kAllOptions));
  std::vector<uint8_t> Bytes;
  // Three nodes of 111 bytes make 333; the literals "+", "a" and "b" and the field names "a" and
  // "b" add 5. The root takes 112 bytes, so the left child starts at 112, and that child takes
  // 113, so the right one starts at 225 (E1 hex).
  ASSERT_EQ(PackExpTokenTree(Tree.get(), Bytes), 338);
  ASSERT_EQ(Bytes.size(), 338u);
  EXPECT_EQ(Tree->LeftPackOffset, 112);
  EXPECT_EQ(Tree->RightPackOffset, 225);
  EXPECT_EQ(Tree->ArgumentsPackOffset, 0);
  EXPECT_GOLDEN_BYTES(AsString(Bytes),
      // root "+": literal, type 2, operator 17, level 0, no name, number 0, size 0, no value
      "01000000 2B 01000000 02 01000000 11 01000000 00 00000000 02000000 0000 04000000 00000000"
      " 00000000 01000000 00 04000000 00000000 01000000 00 01000000 00 01000000 00 01000000 00"
      " 01000000 00 04000000 70000000 04000000 E1000000 04000000 00000000 04000000 00000000"
      // a at 112: etFIELD 5, name "a"
      " 01000000 61 01000000 05 01000000 00 01000000 00 01000000 61 02000000 0000 04000000"
      " 00000000 00000000 01000000 00 04000000 00000000 01000000 00 01000000 00 01000000 00"
      " 01000000 00 01000000 00 04000000 00000000 04000000 00000000 04000000 00000000 04000000"
      " 00000000"
      // b at 225
      " 01000000 62 01000000 05 01000000 00 01000000 00 01000000 62 02000000 0000 04000000"
      " 00000000 00000000 01000000 00 04000000 00000000 01000000 00 01000000 00 01000000 00"
      " 01000000 00 01000000 00 04000000 00000000 04000000 00000000 04000000 00000000 04000000"
      " 00000000");
  TExpToken* Back = nullptr;
  EXPECT_EQ(UnpackExpTokenTree(Bytes, H.Arena, Back), 338);
  ExpTokenHolder BackHolder(Back);
  EXPECT_TRUE(ExpTokenTreesEqual(Tree.get(), Back));
  // Parent links are not part of the packed form, so an unpacked child has none until something
  // sets it.
  EXPECT_EQ(Back->LeftExpToken->UpperExpToken, nullptr);
}

TEST(ExpPackTest, ConstantsAndEmptyNodes) {
  ExprHarness H;
  ExpTokenHolder Empty(H.Arena.NewToken());
  // A new node already owns a value buffer, but the packed size follows its data size, which is
  // still 0. Only the fixed part of 111 bytes remains.
  EXPECT_EQ(Empty->GetTotalPackSize(), 111);
  std::vector<uint8_t> Bytes;
  EXPECT_EQ(PackExpTokenTree(Empty.get(), Bytes), 111);
  ExpTokenHolder Seven(H.Parse("7", kAllOptions));
  // 116 bytes: the fixed 111, one for the literal "7" and four for the value, which travels
  // little-endian as 07 00 00 00. The same vector is reused, so this also relies on packing
  // resizing it from 111.
  PackExpTokenTree(Seven.get(), Bytes);
  EXPECT_GOLDEN_BYTES(AsString(Bytes),
      "01000000 37 01000000 06 01000000 00 01000000 00 00000000 02000000 0000 04000000 04000000"
      " 04000000 07000000 01000000 00 04000000 00000000 01000000 00 01000000 00 01000000 06"
      " 01000000 00 01000000 00 04000000 00000000 04000000 00000000 04000000 00000000 04000000"
      " 00000000");
  std::vector<uint8_t> Unchanged = {1, 2, 3};
  EXPECT_EQ(PackExpTokenTree(nullptr, Unchanged), 0);
  EXPECT_EQ(Unchanged.size(), 3u);
  // Starts as a bogus non-nil pointer, so the check below passes only if a refusal really writes
  // nil to Root. It is never dereferenced.
  TExpToken* Root = reinterpret_cast<TExpToken*>(1);
  EXPECT_EQ(UnpackExpTokenTree({}, H.Arena, Root), 0);
  EXPECT_EQ(Root, nullptr);
}

TEST(ExpPackTest, GoldenBuffersMatchTheGoldenFile) {
  std::string Out;
  for (const PackedCase& C : GoldenCases()) {
    Out += "### " + C.Name + " (" + std::to_string(C.Bytes.size()) + " bytes)\n" + HexLines(C.Bytes);
    ExpTokenArena Arena;
    TExpToken* Root = nullptr;
    // The returned position must equal the buffer size, so a reader that stops early or skips a
    // node fails here even if the dump looks right. The dump shows token kinds for the old-peer
    // cases too, since unpacking turns the classes back.
    EXPECT_EQ(UnpackExpTokenTree(C.Bytes, Arena, Root, C.OldPeer),
              static_cast<int32_t>(C.Bytes.size()))
        << C.Name;
    Out += DumpExpTokenTree(Root);
    FreeExpTokenTree(Root);
  }
  EXPECT_GOLDEN_FILE("packed_trees.txt", Out);
}

TEST(ExpPackTest, NilArgumentsKeepTheirPlace) {
  ExprHarness H;
  ExpTokenHolder Cast(H.Parse("CAST(Price AS DECIMAL(10, 2))", kAllOptions));
  TExpToken* Precision = Cast->GetArgumentExpToken(1);
  FreeExpTokenTree(Precision);
  Cast->SetArgumentExpToken(1, nullptr);
  std::vector<uint8_t> Bytes;
  PackExpTokenTree(Cast.get(), Bytes);
  TExpToken* Back = nullptr;
  ASSERT_NE(UnpackExpTokenTree(Bytes, H.Arena, Back), 0);
  ExpTokenHolder BackHolder(Back);
  // The arguments are Price, 10 and 2. With the middle one removed there must still be three; if
  // nil entries were skipped in packing, the scale "2" would slide into slot 1 and be read as the
  // precision.
  ASSERT_EQ(Back->ArgumentCount(), 3);
  EXPECT_EQ(Back->GetArgumentExpToken(1), nullptr);
  EXPECT_EQ(Back->GetArgumentExpToken(2)->TokenLiteral, "2");
}

TEST(ExpPackTest, AbsentChildrenAlwaysPackZero) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("a = b", kAllOptions));
  std::vector<uint8_t> Bytes;
  PackExpTokenTree(Tree.get(), Bytes);
  EXPECT_NE(Tree->RightPackOffset, 0);
  // The node loses its right child (say a rewrite moved it elsewhere).
  TExpToken* Right = Tree->RightExpToken;
  // Packs the same nodes a second time on purpose. The first pack left a non-zero offset in
  // RightPackOffset, and one that merely skipped absent children would send that stale position
  // along.
  Tree->RightExpToken = nullptr;
  FreeExpTokenTree(Right);
  PackExpTokenTree(Tree.get(), Bytes);
  EXPECT_EQ(Tree->RightPackOffset, 0);
  // Indexes count from 0, so 15 and 16 are items 16 and 17 of the root, its two child offsets.
  // Adding 4 skips the length and reaches the value; the left child sits at 112 because the
  // literal "=" adds one byte to 111.
  const size_t LeftOffsetItem = ItemPositions(Bytes)[15];
  const size_t RightOffsetItem = ItemPositions(Bytes)[16];
  EXPECT_EQ(ReadInt32(Bytes, LeftOffsetItem + 4), 112);
  EXPECT_EQ(ReadInt32(Bytes, RightOffsetItem + 4), 0);
}

TEST(ExpPackTest, RenumberingForOldPeersRoundTrips) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("UPPER(a) LIKE 'x' AND b IN (1, 2) OR NOT -c = 1", kAllOptions));
  ExpTokenHolder Copy(CopyExpTokenTree(Tree.get(), H.Arena));
  ExpTokenTypesToNodeClasses(Copy.get());
  EXPECT_EQ(Copy->TokenType, etBINARY);
  // The root is the OR, its left child the AND, and the left child of that the LIKE. LIKE is of
  // kind etEXTBINARY, which is 4 as a token kind but 12 as a node class, so this shows that
  // renumbering reaches nested nodes.
  EXPECT_EQ(static_cast<int>(Copy->LeftExpToken->LeftExpToken->TokenType), 12);
  NodeClassesToExpTokenTypes(Copy.get());
  EXPECT_TRUE(ExpTokenTreesEqual(Tree.get(), Copy.get()));
  // Going to a class and back must return every kind from etNULL (0) to etFUNC (8), so no two
  // kinds may share a class.
  for (int t = 0; t <= 8; ++t) {
    EXPECT_EQ(NodeClassToExpTokenType(ExpTokenTypeToNodeClass(static_cast<uint8_t>(t))), t);
  }
  EXPECT_EQ(ExpTokenTypeToNodeClass(etCOMPARE), 3);
  ExpTokenTypesToNodeClasses(nullptr);
}

// A received tree, prepared and evaluated unprepared and prepared against
// a record: errors are fine, touching memory outside a buffer is not.
void EvaluateReceivedTree(TExpToken* Root) {
  // Built once and shared by all calls. Every column first gets "1", which reads as text or as a
  // number, and then Name and Born are overwritten, so the loop has to come first.
  static const exprtest::FakeRecord Row = [] {
    exprtest::FakeRecord R;
    for (const auto& C : exprtest::FakeTable::Columns()) R.SetText(C.Name, "1");
    R.SetText("Name", "ab%");
    R.SetText("Born", "2024-02-29");
    return R;
  }();
  try {
    EvaluateExpression(Root, &Row, nullptr, exprtest::FakeRecord::EvaluateField, 0);
  } catch (const std::exception&) {
  }
  // A separate try block, so that an error from the unprepared evaluation does not skip preparing.
  // The holder lives inside it and releases the prepared tree even when evaluation throws, which
  // the live count checked by the caller depends on.
  try {
    ExpTokenHolder Prepared(PrepareFilterExpression(Root, nullptr, exprtest::FakeRecord::EvaluateField,
                                                    0x0407, true, false));
    EvaluateExpression(Prepared.get(), &Row, nullptr, exprtest::FakeRecord::EvaluateField, 0x0407);
  } catch (const std::exception&) {
  }
}

// Counts nodes reachable through children and arguments; a nil argument adds nothing, matching the
// arena, which keeps no node for it. For "a + b" the result is 3.
size_t CountNodes(const TExpToken* T) {
  if (T == nullptr) return 0;
  size_t N = 1 + CountNodes(T->LeftExpToken) + CountNodes(T->RightExpToken);
  for (int32_t i = 0; i < T->ArgumentCount(); ++i) N += CountNodes(T->GetArgumentExpToken(i));
  return N;
}
size_t LiveBefore(const TExpToken* Root) { return CountNodes(Root); }

// Mutations of every golden buffer: whatever comes back is a well-formed
// tree that survives a second round, and evaluates and prepares without a
// sanitizer finding or a leak; a refusal leaves the arena empty.
TEST(ExpPackTest, MutatedBuffersNeverCrashOrLeak) {
  // The seed is fixed, so a failing round comes back on the next run. Adding a golden case or
  // another Random() call shifts all the draws after it.
  std::mt19937 Random(20240229);
  int Accepted = 0;
  int Refused = 0;
  for (const PackedCase& C : GoldenCases()) {
    const std::vector<size_t> Items = ItemPositions(C.Bytes);
    auto Check = [&](const std::vector<uint8_t>& Bytes) {
      // Each mutated buffer is read under both numberings, whichever one it was packed with.
      for (bool Old : {false, true}) {
        ExpTokenArena Arena;
        TExpToken* Root = nullptr;
        if (UnpackExpTokenTree(Bytes, Arena, Root, Old) == 0) {
          ASSERT_EQ(Root, nullptr);
          ASSERT_EQ(Arena.LiveCount(), 0u);
          ++Refused;
          continue;
        }
        ++Accepted;
        ASSERT_TRUE(CheckExpTokenTree(Root));
        EvaluateReceivedTree(Root);
        // The arena must hold exactly the nodes Root reaches. A node left behind by evaluating or
        // preparing, or one the unpacker made but never linked, makes the live count larger.
        ASSERT_EQ(Arena.LiveCount(), LiveBefore(Root));
        std::vector<uint8_t> Again;
        // The tree holds token kinds by now even if it came in as node classes, so the second
        // unpacking leaves FromOldPeer at false.
        PackExpTokenTree(Root, Again);
        TExpToken* Second = nullptr;
        ASSERT_NE(UnpackExpTokenTree(Again, Arena, Second), 0);
        ASSERT_TRUE(ExpTokenTreesEqual(Root, Second));
        FreeExpTokenTree(Root);
        FreeExpTokenTree(Second);
        ASSERT_EQ(Arena.LiveCount(), 0u);
      }
    };
    for (int Round = 0; Round < 1500; ++Round) {
      std::vector<uint8_t> Bytes = C.Bytes;
      // Positions come from the unmutated buffer, and Bytes is a fresh copy of it in each round,
      // so Item is a true length position in the cases that use it.
      const size_t Item = Items[Random() % Items.size()];
      switch (Random() % 7) {
        case 0:
          Bytes[Random() % Bytes.size()] ^= static_cast<uint8_t>(1u << (Random() % 8));
          break;
        case 1:
          Bytes[Random() % Bytes.size()] = static_cast<uint8_t>(Random());
          break;
        case 2:
          // The remainder is below the current size, so this always cuts off at least one byte and
          // may leave the buffer empty.
          Bytes.resize(Random() % Bytes.size());
          break;
        case 3:
        case 4: {
          // As a signed length the first value is -1 and the third is the largest positive one;
          // 0x00100000 is 1 MiB. 1, 2 and 4 are real field widths and so hit items whose width is
          // nearly right.
          static constexpr uint32_t kLengths[] = {0xFFFFFFFFu, 0, 0x7FFFFFFFu, 0x00100000u, 1, 2, 4};
          const uint32_t Length = kLengths[Random() % 7];
          for (int i = 0; i < 4; ++i) Bytes[Item + static_cast<size_t>(i)] = static_cast<uint8_t>(Length >> (8 * i));
          break;
        }
        case 5:
          // Offsets and counts zeroed (or any 4-byte item's value).
          if (ReadInt32(Bytes, Item) == 4) {
            for (int i = 4; i < 8; ++i) Bytes[Item + static_cast<size_t>(i)] = 0;
          }
          break;
        default:
          for (int n = 0; n < 3; ++n) Bytes[Random() % Bytes.size()] = static_cast<uint8_t>(Random());
          break;
      }
      Check(Bytes);
      // A failed ASSERT inside Check returns only from the lambda, so the loop has to stop by
      // itself.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // Without both outcomes the loop would prove nothing about one of the two paths.
  EXPECT_GT(Accepted, 0);
  EXPECT_GT(Refused, 0);
}

// A lying length or count costs no memory: the unpacker checks it against the
// bytes present before it sizes anything, so a few hundred bytes never make
// it allocate more than a few kilobytes.
TEST(ExpPackTest, HugeLengthsAndCountsAllocateNothingBeyondTheBytes) {
  if (!testkit::AllocationSizesObservable()) {
    GTEST_SKIP() << "allocation sizes are observed only under the address sanitizer";
  }
  // Leaves ample room for the 1,024-byte value buffer of a node, yet lies well below 0x00100000,
  // the smallest size planted here.
  constexpr size_t kLargestAllowed = 64 * 1024;
  for (const PackedCase& C : GoldenCases()) {
    for (const size_t Item : ItemPositions(C.Bytes)) {
      // The item's length, and for 4-byte items (sizes, counts, offsets) its value.
      std::vector<size_t> Fields = {Item};
      if (ReadInt32(C.Bytes, Item) == 4) Fields.push_back(Item + 4);
      for (const size_t Field : Fields) {
        // 0x40000000 times an element size of 4 or 8 wraps to 0 in 32 bits, which would slip past
        // a check that multiplies first; 0xFFFFFFF0 reads as -16.
        for (const uint32_t Huge : {0x7FFFFFFFu, 0x40000000u, 0x00100000u, 0xFFFFFFF0u}) {
          std::vector<uint8_t> Bytes = C.Bytes;
          for (int i = 0; i < 4; ++i) {
            Bytes[Field + static_cast<size_t>(i)] = static_cast<uint8_t>(Huge >> (8 * i));
          }
          ExpTokenArena Arena;
          TExpToken* Root = nullptr;
          const size_t Largest = testkit::LargestAllocationDuring(
              [&] { UnpackExpTokenTree(Bytes, Arena, Root, C.OldPeer); });
          // Some planted values still give a tree, for which this is the release; after a refusal
          // Root is nil. Either way the arena must end up empty.
          FreeExpTokenTree(Root);
          EXPECT_LE(Largest, kLargestAllowed)
              << C.Name << ": byte " << Field << " set to " << Huge;
          EXPECT_EQ(Arena.LiveCount(), 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace nimbra
