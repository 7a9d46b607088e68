// Evaluation over the fake record: operators, NULL logic, predicates and the
// evaluator's errors and short cuts.
#include "engine/expr/exp_evaluate.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/fake_record.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::FakeRecord;
using exprtest::kAllOptions;

struct Case {
  std::string_view Text;
  // The type name comes before the value, so a result with the right number but the wrong type
  // fails too; a NULL result prints as plain NULL.
  std::string_view Expected;
};

// A row with a value in most columns; ShortName, Blob, Graphic and VarRaw
// stay NULL.
FakeRecord SampleRow() {
  FakeRecord R;
  // Several values sit on type limits: 32767 is the top of a signed 16-bit integer, -2147483648
  // the bottom of a 32-bit one, and 40000 does not fit a signed 16-bit one.
  for (auto [Column, Text] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"Name", "abby"}, {"LongName", "banana"}, {"Code", "ab"}, {"Born", "2020-01-01"},
           {"Memo", "memo text"}, {"Active", "True"}, {"Small", "32767"}, {"Qty", "3"},
           {"AutoId", "-2147483648"}, {"Price", "2.5"}, {"Amount", "10.25"}, {"Exact", "12.5"},
           {"Raw", "xy"}, {"StartTime", "13:05"}, {"Stamp", "2020-01-02 00:00"},
           {"Units", "40000"}, {"Big", "9000000000"}}) {
    EXPECT_TRUE(R.SetText(Column, Text)) << Column;
  }
  return R;
}

// Runs expressions through the whole path of parse, verify and evaluate. GoogleTest builds a new
// fixture for each test, so changes a test makes to Row or its read counter do not reach the next
// one.
class EvaluateTest : public testing::Test {
 protected:
  // Parses, verifies and evaluates Text over Row; the result as text.
  std::string Eval(std::string_view Text, const FakeRecord& Row, LCID Locale = 0) {
    ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
    // The evaluator needs a typed tree, so Verify has to come between Parse and
    // EvaluateExpression.
    H.Verify(Tree.get(), false);
    EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, Locale);
    return exprtest::NodeValueText(*Tree.get());
  }
  std::string Eval(std::string_view Text) { return Eval(Text, Row); }

  void CheckTable(const std::vector<Case>& Cases) {
    for (const Case& C : Cases) {
      EXPECT_EQ(Eval(C.Text), C.Expected) << C.Text;
      // The tree of Eval is gone by now, so a token still live was leaked by this very expression.
      EXPECT_EQ(H.Arena.LiveCount(), 0u) << C.Text;
    }
  }

  ExprHarness H;
  FakeRecord Row = SampleRow();
};

// Small + 1 shows the result type widening, since 32768 no longer fits 16 bits. MOD takes the sign
// of the left operand, as -7 MOD 2 gives -1. Exact / 4 is 3.125 and prints as 3.13 at two
// decimals. Times and timestamps count milliseconds: Stamp is day 737426, or 63713606400000, and
// taking off 13:05, which is 47100000, leaves 63713559300000.
TEST_F(EvaluateTest, Arithmetic) {
  CheckTable({
      {"Qty + 1", "INTEGER 4"},
      {"Small + 1", "INTEGER 32768"},
      {"2147483646 + 1", "INTEGER 2147483647"},
      {"-2147483647 - 1", "INTEGER -2147483648"},
      {"Big + Qty", "LARGEINT 9000000003"},
      {"Big * 1000000000", "LARGEINT 9000000000000000000"},
      {"7 / 2", "FLOAT 3.5"},
      {"7 MOD 2", "INTEGER 1"},
      {"-7 MOD 2", "INTEGER -1"},
      {"5 / 0", "NULL"},
      {"5 MOD 0", "NULL"},
      {"Price / 0", "NULL"},
      {"AutoId MOD -1", "INTEGER 0"},
      {"Big MOD 7", "LARGEINT 5"},
      {"Price * 2", "FLOAT 5"},
      {"Amount + Price", "FLOAT 12.75"},
      {"Exact + 1", "DECIMAL 13.50"},
      {"Exact - Exact", "DECIMAL 0.00"},
      {"Exact * 2", "DECIMAL 25.00"},
      {"Exact * Exact", "DECIMAL 156.25"},
      {"Exact / 4", "DECIMAL 3.13"},
      {"Exact * 2.0", "FLOAT 25"},
      {"Name + 'x'", "VARCHAR 'abbyx'"},
      {"'ab' + 'cd'", "VARCHAR 'abcd'"},
      {"Born + 1", "DATE 2020-01-02"},
      {"1 + Born", "DATE 2020-01-02"},
      {"Born - 1", "DATE 2019-12-31"},
      {"Born - Born", "INTEGER 0"},
      {"StartTime + 1000", "TIME 13:05:01"},
      {"StartTime - StartTime", "INTEGER 0"},
      {"Stamp + 1", "TIMESTAMP 2020-01-02 00:00"},
      {"Stamp + 1001", "TIMESTAMP 2020-01-02 00:00:01.1"},
      {"Stamp - Born", "FLOAT 86400000"},
      {"Stamp - StartTime", "FLOAT 63713559300000"},
      {"-Price", "FLOAT -2.5"},
      {"-Exact", "DECIMAL -12.50"},
      {"-Small", "SMALLINT -32767"},
      {"+Qty", "INTEGER 3"},
      {"NULL + 1", "NULL"},
      {"ShortName + 'x'", "VARCHAR 'x'"},
  });
}

// Ties at the fourth decimal go to the even digit: 0.0003 / 2 is 0.00015 and becomes 0.0002,
// 0.0001 / 2 is 0.00005 and becomes 0.0000, and 0.0005 * 0.5 is 0.00025 and becomes 0.0002.
TEST_F(EvaluateTest, CurrencyRoundsHalfToEvenAndTextSizesAdd) {
  CheckTable({
      {"CAST('0.0003' AS DECIMAL(10,4)) / 2", "DECIMAL 0.0002"},
      {"CAST('0.0001' AS DECIMAL(10,4)) / 2", "DECIMAL 0.0000"},
      {"CAST('0.0005' AS DECIMAL(10,4)) * CAST('0.5' AS DECIMAL(10,4))", "DECIMAL 0.0002"},
      {"1 / CAST('3' AS DECIMAL(10,4))", "DECIMAL 0.3333"},
  });
  ExpTokenHolder Tree(H.Parse("'ab' + 'cd'", kAllOptions));
  H.Verify(Tree.get(), false);
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  // Each operand counts its terminating zero, and the sum keeps one of them: 3 + 3 - 1 is 5.
  EXPECT_EQ(Tree->DataSize(), 5);
  EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), "VARCHAR 'abcd'");
}

TEST_F(EvaluateTest, Comparisons) {
  CheckTable({
      {"Qty = 3", "BOOLEAN True"},
      {"Qty <> 3", "BOOLEAN False"},
      {"Qty < Big", "BOOLEAN True"},
      {"Units > Small", "BOOLEAN True"},
      {"Price = 2.5", "BOOLEAN True"},
      {"Exact = 12.5", "BOOLEAN True"},
      {"Exact > 12", "BOOLEAN True"},
      {"Exact >= Price", "BOOLEAN True"},
      {"Name = 'abby'", "BOOLEAN True"},
      {"Name < 'abc'", "BOOLEAN True"},
      {"Memo = 'memo text'", "BOOLEAN True"},
      {"Born = '2020-01-01'", "BOOLEAN True"},
      {"Stamp > Born", "BOOLEAN True"},
      {"Born = CAST('2020-01-01 00:00' AS TIMESTAMP)", "BOOLEAN True"},
      {"StartTime < '14:00'", "BOOLEAN True"},
      {"Active = 1", "BOOLEAN True"},
      {"Active = 0", "BOOLEAN False"},
      {"Raw = Raw", "BOOLEAN True"},
  });
}

TEST_F(EvaluateTest, NullTruthTable) {
  FakeRecord Nulls;  // every column NULL
  // Qty and Name alone get values, so a pair of columns can put the NULL on the left, on the
  // right, on both sides or on neither.
  Nulls.SetText("Qty", "5");
  Nulls.SetText("Name", "b");
  // A bool is enough, as every case in this table gives a Boolean and not NULL, whatever its
  // operands are.
  struct NullCase {
    std::string_view Text;
    bool Expected;
  };
  const std::vector<NullCase> Cases = {
      // Numbers: both, left, right, neither NULL.
      {"Small = Units", true}, {"Small <> Units", false}, {"Small < Units", false},
      {"Small > Units", false}, {"Small <= Units", true}, {"Small >= Units", true},
      {"Small = Qty", false}, {"Small <> Qty", true}, {"Small < Qty", false},
      {"Small >= Qty", false}, {"Qty = Small", false}, {"Qty <> Small", true},
      {"Qty <= Small", false}, {"Qty = 5", true}, {"Qty > 4", true},
      // Text: = and <> by the NULL rules, ordering by the texts as they stand.
      {"ShortName = LongName", true}, {"ShortName <> Name", true}, {"ShortName < Name", true},
      {"Name > ShortName", true}, {"ShortName >= LongName", true}, {"ShortName > LongName", false},
      // Against the NULL constant.
      {"Qty IS NULL", false}, {"Qty IS NOT NULL", true}, {"Small IS NULL", true},
      {"Name IS NOT NULL", true},
      // Boolean operators follow the value word.
      {"NOT Active", true}, {"Active OR Qty = 5", true}, {"Active AND Qty = 5", false},
      {"IF(Active THEN FALSE ELSE TRUE)", true},
      // Predicates.
      {"ShortName LIKE '%'", false}, {"ShortName NOT LIKE 'a%'", true},
      {"Name LIKE ShortName", false}, {"Small IN (1, NULL)", true}, {"Small IN (1, 2)", false},
      {"Qty IN (1, NULL)", false}, {"Qty NOT IN (1, 2)", true},
      {"Qty BETWEEN Small AND 9", false}, {"Qty BETWEEN 1 AND Small", false},
      {"Small BETWEEN Units AND Units", true},
  };
  for (const NullCase& C : Cases) {
    EXPECT_EQ(Eval(C.Text, Nulls), C.Expected ? "BOOLEAN True" : "BOOLEAN False") << C.Text;
  }
  // Arithmetic carries the NULL through, so its result has no Boolean form and is checked apart
  // from the table.
  EXPECT_EQ(Eval("Small + 1", Nulls), "NULL");
  EXPECT_EQ(Eval("-Small", Nulls), "NULL");
}

// LIKE minds case here, as 'AB%' does not match abby. With ESCAPE '!' the percent sign stands for
// itself, so 'ab!%' matches only the text ab%.
TEST_F(EvaluateTest, Predicates) {
  CheckTable({
      {"Name LIKE 'ab%'", "BOOLEAN True"},
      {"Name LIKE 'a_b%'", "BOOLEAN True"},
      {"Name LIKE 'AB%'", "BOOLEAN False"},
      {"Name NOT LIKE '%y'", "BOOLEAN False"},
      {"Memo LIKE '%text'", "BOOLEAN True"},
      {"Name LIKE 'ab!%' ESCAPE '!'", "BOOLEAN False"},
      {"Qty IN (1, 2, 3)", "BOOLEAN True"},
      {"Qty IN (Big, Small)", "BOOLEAN False"},
      {"Qty NOT IN (1, 2)", "BOOLEAN True"},
      {"Qty BETWEEN 1 AND 3", "BOOLEAN True"},
      {"Qty NOT BETWEEN 1 AND 2", "BOOLEAN True"},
      {"Name BETWEEN 'a' AND 'b'", "BOOLEAN True"},
  });
}

TEST_F(EvaluateTest, ShortCutsSkipOperandsTheResultDoesNotNeed) {
  struct CountCase {
    std::string_view Text;
    int32_t Reads;
  };
  // Qty IN (Small, 3, Big, Units) reads Qty and Small, then matches the constant 3 and leaves Big
  // and Units alone, which makes 2. Without a match the count is 3: the tested value is read once,
  // not once per member.
  for (const CountCase& C : std::vector<CountCase>{{"Qty = 0 AND Name = 'x'", 1},
                                                   {"Qty = 3 AND Name = 'x'", 2},
                                                   {"Qty = 3 OR Name = 'x'", 1},
                                                   {"Qty = 0 OR Name = 'x'", 2},
                                                   {"Qty IN (Small, 3, Big, Units)", 2},
                                                   {"Qty IN (Small, Big)", 3}}) {
    // The counter adds up over evaluations, so it starts again for each case.
    Row.FieldReads = 0;
    Eval(C.Text);
    EXPECT_EQ(Row.FieldReads, C.Reads) << C.Text;
  }
}

TEST_F(EvaluateTest, ErrorsLeaveTheEvaluator) {
  ExpTokenHolder Tree(H.Parse("Qty > 1", kAllOptions));
  H.Verify(Tree.get(), false);
  try {
    EvaluateExpression(Tree.get(), &Row, nullptr, nullptr, 0);
    FAIL() << "no error";
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_STREQ(E.what(),
                 "NIMBRA Engine Error # 11949 SQL parsing error - Internal error: Column \"Qty\" "
                 "specified illegally at line 0, column 0");
  }
  // 2.5 * 1e308 is already past the largest double, about 1.8e308.
  EXPECT_THROW(Eval("Price * 1e308 * 10"), plat::EOverflow);
  // An integer result outside its type is an error, never a wrapped value
  // that would be stored as if it were right.
  for (const std::string_view Text :
       {"2147483647 + 1", "-2147483647 - 2", "65536 * 65536", "Qty * 2147483647", "Big * Big",
        "Big * 1000000000 * 2", "-AutoId", "ABS(AutoId)", "-Units", "Born + 2147483647",
        "Born - 2147483647 - 2147483647"}) {
    // -AutoId and ABS(AutoId) both need 2147483648, one more than a 32-bit integer holds; 65536 *
    // 65536 is 2 to the 32nd, which would wrap to 0.
    try {
      Eval(Text);
      // ADD_FAILURE lets the loop go on to the other texts, where FAIL would leave the test.
      ADD_FAILURE() << Text << ": no error";
    } catch (const plat::EOverflow& E) {
      EXPECT_STREQ(E.what(), "Integer overflow") << Text;
    }
  }
  FakeRecord Big = SampleRow();
  Big.SetText("Exact", "900000000000000");
  EXPECT_THROW(Eval("Exact * 100", Big), plat::EOverflow);
  Tree.reset(nullptr);
  // The count also covers the trees of the evaluations above that threw, so an error must free its
  // tree on the way out.
  EXPECT_EQ(H.Arena.LiveCount(), 0u);
}

}  // namespace
}  // namespace nimbra
