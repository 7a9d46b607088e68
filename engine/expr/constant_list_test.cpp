// IN lists of constants held on their node: every answer, packed byte and
// text is the one the same list held as argument nodes gives.
#include "engine/expr/constant_list.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/fake_record.h"
#include "engine/util/locale_compare.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::FakeRecord;
using exprtest::kAllOptions;

// Windows locale id of German (Germany). It runs beside locale 0, so the lists with umlauts are
// answered under two collations.
constexpr LCID kGerman = 1031;

// One IN predicate with the values its column takes in turn. Column must name the column Text
// tests, as SetProbe writes each probe there.
struct InCase {
  std::string_view Text;
  std::string_view Column;
  std::vector<std::string_view> Probes;  // "NULL": the column is NULL
};

// The cases two tests share. The views point at string literals, which outlive every test, so the
// static vector never holds a dangling view.
const std::vector<InCase>& InCases() {
  static const std::vector<InCase> Cases = {
      {"Qty IN (3, 1, 2, 2, 1000000, 0)", "Qty", {"1", "2", "3", "4", "0", "-7", "1000000", "NULL"}},
      {"Qty NOT IN (3, NULL, 5)", "Qty", {"3", "4", "5", "NULL"}},
      {"Qty IN (NULL, NULL)", "Qty", {"1", "NULL"}},
      {"Qty NOT IN (NULL)", "Qty", {"1", "NULL"}},
      {"Qty IN (1.5, 2, 3)", "Qty", {"1", "2", "3", "NULL"}},
      {"Price IN (2.5, 1, 3.75, 2.5)", "Price", {"2.5", "1", "1.0000001", "3.75", "-2.5", "NULL"}},
      {"Small IN (2, 32767, 0)", "Small", {"2", "-32768", "32767", "0", "3"}},
      {"Big IN (9000000000, 1, 9000000001)", "Big", {"9000000000", "9000000002", "1", "NULL"}},
      {"Name IN ('abby', 'Abby', 'ABBY', 'zed', '')", "Name", {"abby", "ABBY", "aBBY", "zed", "Zed", "NULL"}},
      {"Name NOT IN ('b', 'a', 'b', 'x')", "Name", {"a", "B", "c", "x", "NULL"}},
      {"Name IN ('\xe4pfel', 'Apfel', 'apfel', '\xc4pfel')", "Name", {"\xe4pfel", "\xc4PFEL", "apfel", "APFEL"}},
      {"Code IN ('ab', 'cd')", "Code", {"ab", "AB", "cd", "x"}},
      {"Born IN ('2024-01-31', '2023-12-01', '2024-01-31')", "Born", {"2024-01-31", "2024-01-30", "2023-12-01", "NULL"}},
      {"Stamp IN ('2020-01-02 00:00', '2021-05-05 10:00')", "Stamp", {"2020-01-02 00:00", "2021-05-05 10:00", "2021-05-05 10:01", "NULL"}},
      {"StartTime IN ('13:05', '08:00')", "StartTime", {"13:05", "08:00", "09:00", "NULL"}},
      // Kinds the list does not order: compared item by item.
      {"Active IN (TRUE)", "Active", {"True", "False", "NULL"}},
      {"Exact IN (12.5, 3)", "Exact", {"12.5", "3", "4", "NULL"}},
  };
  return Cases;
}

// The compact tree and the same tree with its list expanded into arguments.
struct BothForms {
  // The constants sit in a list on the IN node, whose only argument is the tested value.
  ExpTokenHolder Compact;
  // Every constant is an argument node behind the tested value.
  ExpTokenHolder General;
};

// The copy is taken after Verify, so both trees start from the same verified types and differ only
// in how the list is held. Callers declare H before B: the holders are then destroyed while the
// harness and its arena still exist.
void ParseBoth(ExprHarness& H, std::string_view Text, BothForms& B) {
  B.Compact.reset(H.Parse(Text, kAllOptions));
  H.Verify(B.Compact.get(), false);
  B.General.reset(CopyExpTokenTree(B.Compact.get(), H.Arena));
  ExpandConstantList(*B.General.get());
}

// Evaluation writes into the tree's root, so the text is read before the next call overwrites it.
// It names the type as well as the value, as in "BOOLEAN True", and a wrong result type therefore
// fails the comparison too.
std::string Evaluate(TExpToken* Tree, const FakeRecord& Row, LCID Locale) {
  EvaluateExpression(Tree, &Row, nullptr, FakeRecord::EvaluateField, Locale);
  return exprtest::NodeValueText(*Tree);
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the test
// counts as failed, but its loop goes on with the next step.
void SetProbe(FakeRecord& Row, std::string_view Column, std::string_view Probe) {
  if (Probe == "NULL") {
    Row.SetNull(Column);
  } else {
    ASSERT_TRUE(Row.SetText(Column, Probe)) << Column << " " << Probe;
  }
}

TEST(ConstantListTest, HeldAndArgumentListsAnswerAlikeParsedAndPrepared) {
  ASSERT_TRUE(IsValidLocaleID(kGerman));
  for (const InCase& C : InCases()) {
    ExprHarness H;
    BothForms B;
    ParseBoth(H, C.Text, B);
    // These checks make sure the two forms really differ; otherwise the answers below would
    // compare one form with itself. For "Code IN ('ab', 'cd')" the list counts 2 items and the
    // expanded node has 3 arguments, the column first.
    ASSERT_NE(B.Compact->ConstantList(), nullptr) << C.Text;
    ASSERT_EQ(B.Compact->ArgumentCount(), 1) << C.Text;
    ASSERT_EQ(B.General->ConstantList(), nullptr) << C.Text;
    EXPECT_EQ(B.General->ArgumentCount(), B.Compact->ConstantList()->Count() + 1) << C.Text;
    FakeRecord Row;
    // Preparation takes the locale and is repeated for each one, while B.Compact is the same tree
    // in both rounds. Whatever its list keeps from the first locale must not change an answer
    // under the second.
    for (const LCID Locale : {LCID{0}, kGerman}) {
      ExpTokenHolder PreparedCompact(
          PrepareFilterExpression(B.Compact.get(), &Row, FakeRecord::EvaluateField, Locale, false, true));
      ExpTokenHolder PreparedGeneral(
          PrepareFilterExpression(B.General.get(), &Row, FakeRecord::EvaluateField, Locale, false, true));
      // Preparing must keep the held list, or the last expectation in the loop would only test the
      // argument form again.
      EXPECT_NE(PreparedCompact->ConstantList(), nullptr) << C.Text;
      for (const std::string_view Probe : C.Probes) {
        SetProbe(Row, C.Column, Probe);
        // The unprepared argument form sets the expected answer; the three other trees are
        // measured against it for the same row and locale.
        const std::string Expected = Evaluate(B.General.get(), Row, Locale);
        const std::string Where = std::string(C.Text) + " with " + std::string(Probe) + " under " +
                                  std::to_string(Locale);
        EXPECT_EQ(Evaluate(B.Compact.get(), Row, Locale), Expected) << Where;
        EXPECT_EQ(Evaluate(PreparedGeneral.get(), Row, Locale), Expected) << Where;
        EXPECT_EQ(Evaluate(PreparedCompact.get(), Row, Locale), Expected) << Where;
      }
    }
  }
}

// The answers themselves, where NULL and case rules could go astray.
TEST(ConstantListTest, NullAndCaseRulesOfTheComparison) {
  // NULL equals NULL here and nothing else, and the answer itself is never NULL. With Qty 2, "Qty
  // NOT IN (NULL, 1)" finds neither item equal and gives True, where standard SQL would give
  // unknown.
  const struct {
    std::string_view Text, Column, Probe, Expected;
  } Cases[] = {
      {"Qty IN (NULL, 1)", "Qty", "NULL", "BOOLEAN True"},
      {"Qty IN (2, 1)", "Qty", "NULL", "BOOLEAN False"},
      {"Qty NOT IN (NULL, 1)", "Qty", "2", "BOOLEAN True"},
      {"Qty NOT IN (2, 1)", "Qty", "NULL", "BOOLEAN True"},
      {"Name IN ('Abby', 'abbY')", "Name", "abby", "BOOLEAN False"},
      {"Name IN ('Abby', 'abby')", "Name", "abby", "BOOLEAN True"},
      {"Price IN (1, 2)", "Price", "2", "BOOLEAN True"},
  };
  for (const auto& C : Cases) {
    ExprHarness H;
    BothForms B;
    ParseBoth(H, C.Text, B);
    FakeRecord Row;
    SetProbe(Row, C.Column, C.Probe);
    EXPECT_EQ(Evaluate(B.Compact.get(), Row, 0), C.Expected) << C.Text << " with " << C.Probe;
  }
}

TEST(ConstantListTest, PackedBytesTextAndCopiesAreTheArgumentForms) {
  for (const InCase& C : InCases()) {
    ExprHarness H;
    BothForms B;
    ParseBoth(H, C.Text, B);
    // The text must not show which way the list is held, and the packed bytes compared below must
    // not either.
    EXPECT_EQ(ExpTokenToText(B.Compact.get()), ExpTokenToText(B.General.get())) << C.Text;
    EXPECT_TRUE(CheckExpTokenTree(B.Compact.get())) << C.Text;
    std::vector<uint8_t> CompactBytes, GeneralBytes;
    PackExpTokenTree(B.Compact.get(), CompactBytes);
    PackExpTokenTree(B.General.get(), GeneralBytes);
    EXPECT_EQ(CompactBytes, GeneralBytes) << C.Text;
    TExpToken* Back = nullptr;
    // The return value has to match the full packed size, so unpacking accounts for each byte that
    // packing wrote.
    ASSERT_EQ(UnpackExpTokenTree(CompactBytes, H.Arena, Back), static_cast<int32_t>(CompactBytes.size()));
    ExpTokenHolder BackHolder(Back);
    // Called both ways round, so equality cannot depend on which form is passed first.
    EXPECT_TRUE(ExpTokenTreesEqual(B.Compact.get(), Back)) << C.Text;
    EXPECT_TRUE(ExpTokenTreesEqual(Back, B.Compact.get())) << C.Text;
    ExpTokenHolder Copy(CopyExpTokenTree(B.Compact.get(), H.Arena));
    ASSERT_NE(Copy->ConstantList(), nullptr);
    EXPECT_TRUE(ExpTokenTreesEqual(Copy.get(), B.Compact.get())) << C.Text;
    // Compacts the unpacked tree in place; it must still equal the tree it was packed from.
    ASSERT_TRUE(CompactInList(*Back)) << C.Text;
    EXPECT_TRUE(ExpTokenTreesEqual(Back, B.Compact.get())) << C.Text;
  }
}

TEST(ConstantListTest, ListsWithColumnsParametersOrCalculationsKeepTheirArguments) {
  // One harness parses all six texts, so its parameter list adds up over the loop. Only the last
  // two texts contain a "?", which gives the 2 checked at the end.
  ExprHarness H;
  for (const std::string_view Text :
       {"Qty IN (1, Small, 3)", "Qty IN (Small, 1)", "Qty IN (1, 2 + 3)", "Qty IN (1, -2)", "Qty IN (1, ?)",
        "Qty IN (1, (?))"}) {
    ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
    EXPECT_EQ(Tree->ConstantList(), nullptr) << Text;
    EXPECT_EQ(Tree->ArgumentCount(), 1 + InListItemCount(*Tree.get())) << Text;
    EXPECT_TRUE(CheckExpTokenTree(Tree.get())) << Text;
  }
  // The parameters are the argument nodes the statement fills in.
  ASSERT_EQ(H.Statement.Parameters.size(), 2u);
}

// A list's memory grows by its items' bytes, not by a node per item, while
// it is parsed as when it is held.
TEST(ConstantListTest, AnItemHoldsFarLessThanANode) {
  constexpr int32_t kItems = 10000;
  std::string Text = "Qty IN (";
  // The items are the multiples of 7 from 0 to 9999 * 7 = 69993, all distinct.
  for (int32_t i = 0; i < kItems; ++i) Text += (i > 0 ? ", " : "") + std::to_string(i * 7);
  Text += ")";
  ExprHarness H;
  // The peak is reset before the baseline is read, so the peak measured later belongs to this
  // parse and not to the harness's setup.
  H.Arena.ResetPeakBytes();
  const size_t Before = H.Arena.Bytes();
  ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
  H.Verify(Tree.get(), false);
  const size_t PerItem = (H.Arena.Bytes() - Before) / kItems;
  EXPECT_LT(PerItem, 100u);
  // The peak also covers what parsing needs for a while, hence the wider limit than for the
  // finished tree.
  EXPECT_LT((H.Arena.PeakBytes() - Before) / kItems, 200u);
  FakeRecord Row;
  // 69993 is the last and greatest item, and 69994 lies just past it: a search that is off by one
  // at the end of the list fails one of the two.
  ASSERT_TRUE(Row.SetText("Qty", "69993"));
  EXPECT_EQ(Evaluate(Tree.get(), Row, 0), "BOOLEAN True");
  ASSERT_TRUE(Row.SetText("Qty", "69994"));
  EXPECT_EQ(Evaluate(Tree.get(), Row, 0), "BOOLEAN False");
  // The search order is counted too.
  EXPECT_LT((H.Arena.Bytes() - Before) / kItems, 100u);
}

}  // namespace
}  // namespace nimbra
