// Verified goldens: trees after VerifyExpression against the fake table,
// dumped into testdata/verified_trees.txt; plus the behaviours a dump does
// not show (parent links, attached tables, flags of the walk).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/golden_file.h"
#include "engine/expr/testkit/tree_checks.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::kAllOptions;

// Cases fill these members by position, so a text alone takes both flags as true and {"Active",
// false} turns off just the Boolean rewrite. A member inserted before the flags would shift the
// meaning of such entries. The texts are views of string literals, which live as long as the
// program.
struct VerifyCase {
  std::string_view Text;
  bool TransformBooleans = true;
  bool AllowUnknownTypes = true;
};

// The list is built on the first call and then shared. Its order is the order of the sections in
// the golden text, so moving, adding or removing a case changes the expected file as well.
const std::vector<VerifyCase>& VerifyCases() {
  static const std::vector<VerifyCase> kCases = {
      // Operators.
      {"Name + ShortName"}, {"Name || Memo"}, {"Born + 1"}, {"1 + Born"}, {"Born - 1"},
      {"Born - Born"}, {"StartTime - StartTime"}, {"Stamp - Born"}, {"Amount + 1"},
      {"Amount * Price"}, {"'a' + 'b'"}, {"Code + Id"}, {"5 / 2"}, {"5 MOD 2"},
      {"Big MOD Small"}, {"Exact * 2"}, {"Exact * 2.0"}, {"Exact + Exact"}, {"Qty * Units"},
      {"Big + Qty"}, {"-Price"}, {"+Amount"}, {"NOT Active"}, {"Qty = TRUE"},
      {"Active = 1"}, {"Raw = VarRaw"}, {"Memo = 'a'"}, {"Name < 'b'"}, {"NULL + 1"},
      {"Name IS NULL"}, {"Qty IS NOT NULL"}, {"Born = '2024-02-28'"},
      {"Stamp > '2024-02-28 13:45:10'"}, {"'12:30' < StartTime"},
      {"Born BETWEEN '2024-01-01' AND '2024-12-31'"}, {"Stamp IN ('2024-02-28 00:00')"},
      {"IF(Active THEN Born ELSE '2024-02-29')"}, {"EXTRACT(HOUR FROM '12:30:00')"},
      {"EXTRACT(YEAR FROM '2024-02-28')"}, {"EXTRACT(DAY FROM '2024-02-28 12:30')"},
      // Boolean conditions made explicit, but only where a condition stands.
      {"Active"}, {"Qty"}, {"Active AND Price > 1"}, {"NOT Qty OR Active"}, {"ABS(Qty)"},
      {"ABS(Qty) > 1"}, {"TRUE"}, {"Active", false},
      // Extended predicates.
      {"Name LIKE 'a%'"}, {"Memo NOT LIKE 'a!%' ESCAPE '!'"}, {"Qty IN (1, 2, Big)"},
      {"Qty BETWEEN 1 AND 5"}, {"Name NOT BETWEEN 'a' AND 'm'"},
      {"Qty IN (SELECT x FROM t)"},
      // Aggregates.
      {"SUM(Qty)"}, {"SUM(Small)"}, {"SUM(Units)"}, {"SUM(Big)"}, {"SUM(Price)"},
      {"SUM(Exact)"}, {"RUNSUM(Amount)"}, {"SUM(NULL)"}, {"AVG(Qty)"}, {"AVG(Born)"},
      {"COUNT(*)"}, {"COUNT(Name)"}, {"MIN(AutoId)"}, {"MAX(Name)"}, {"MAX(NULL)"},
      {"STDDEV(Price)"}, {"LIST(Name)"}, {"LIST(Memo, ', ')"},
      // String functions.
      {"UPPER(Name)"}, {"UPPER(Memo)"}, {"LOWER(Code)"}, {"SUBSTRING(Name FROM 2)"},
      {"SUBSTRING(Memo FROM 2 FOR Small)"}, {"REPLACE('a' WITH 'b' IN LongName)"},
      {"POS('a' IN Name)"}, {"OCCURS('a' IN Memo)"}, {"TRIM(BOTH ' ' FROM Name)"},
      {"LTRIM(Code)"}, {"RTRIM(Memo)"}, {"LENGTH(Name)"}, {"LEFT(Name, 3)"},
      {"RIGHT(Memo FOR 2)"}, {"REPEAT(Name FOR 3)"}, {"REPEAT(Name FOR Qty)"},
      {"REPEAT(Name FOR -2)"}, {"REPEAT(LongName FOR 2147483647)"},
      {"CONCAT(Name WITH ShortName)"}, {"CONCAT(Name WITH Memo)"},
      // CAST.
      {"CAST(Qty AS VARCHAR(10))"}, {"CAST(NULL AS INTEGER)"}, {"CAST(Name AS DATE)"},
      {"CAST(Price AS DECIMAL(10, 2))"}, {"CAST(Name AS GUID)"}, {"CAST(Name AS BYTES(4))"},
      {"CAST(Qty AS BOOLEAN)"}, {"CAST(Qty AS WIDECHAR(256))"}, {"CAST(Memo AS BLOB)"},
      {"CAST(Raw AS VARBYTES(8))"},
      // Dates and numbers.
      {"EXTRACT(YEAR FROM Born)"}, {"EXTRACT(HOUR FROM StartTime)"},
      {"YEARSFROMMSECS(Big)"}, {"DAYSFROMMSECS(Price)"}, {"ABS(Amount)"},
      {"ROUND(Price, 2)"}, {"TRUNCATE(Exact)"}, {"MOD(Qty, 3)"}, {"MOD(Big, Small)"},
      {"ACOS(Price)"}, {"ASIN(Qty)"}, {"ATAN(Price)"}, {"COS(Price)"}, {"COT(Price)"},
      {"DEGREES(Price)"}, {"EXP(Price)"}, {"LOG(Price)"}, {"LOG10(Price)"},
      {"RADIANS(Price)"}, {"SIN(Price)"}, {"SQRT(Price)"}, {"TAN(Price)"},
      {"ATAN2(Price, 1)"}, {"POWER(Qty TO 2)"}, {"CEILING(Price)"}, {"FLOOR(Exact)"},
      {"PI"}, {"RAND"}, {"RAND(5)"}, {"SIGN(Price)"},
      // Alternatives.
      {"IF(Active THEN Name ELSE LongName)"}, {"IF(Qty, 1, 2.5)"},
      {"IFNULL(Qty THEN 0 ELSE Qty)"}, {"NULLIF(Qty, 0)"}, {"COALESCE(ShortName, LongName)"},
      {"COALESCE(LongName, ShortName)"}, {"COALESCE(NULL, Price, Qty)"},
      {"COALESCE(Exact, Price)"}, {"IF(Active THEN Active ELSE FALSE)"},
      {"CASE WHEN Qty > 1 THEN Name ELSE LongName END"}, {"CASE Qty WHEN 1 THEN 'a' END"},
      {"CASE WHEN Active THEN 1 END"},
      // Text search, tables, custom functions, current values.
      {"TEXTSEARCH('w' IN Name)"}, {"TEXTOCCURS('w' IN Memo)"}, {"LASTAUTOINC('Orders')"},
      {"IDENT_CURRENT('Orders') + 1"}, {"TWICE(Qty)"}, {"ADD2(Small, Price)"},
      {"ISBIG(Qty)"}, {"NOW0()"}, {"HASH(Name)"}, {"CURRENT_DATE"}, {"CURRENT_TIME"},
      {"CURRENT_TIMESTAMP"}, {"CURRENT_GUID"},
  };
  return kCases;
}

TEST(ExpressionVerifierTest, VerifiedTreesMatchTheGoldenFile) {
  exprtest::RegisterTestFunctions();
  std::string Out;
  for (const VerifyCase& C : VerifyCases()) {
    // A harness for each case keeps subqueries and live nodes from carrying over, so the checks
    // below speak about this text alone.
    ExprHarness H;
    // The heading is written before anything can throw, so a failing case still has its section,
    // with the error line in place of the tree.
    Out += "### " + EscapeDumpText(C.Text);
    if (!C.TransformBooleans) Out += "  [no transform]";
    Out += "\n";
    try {
      // The holder lives inside the try block, so the tree is freed both on normal exit and while
      // an exception unwinds, in either case before the arena count is checked below.
      ExpTokenHolder Tree(H.Parse(C.Text, kAllOptions));
      H.Verify(Tree.get(), C.TransformBooleans, C.AllowUnknownTypes);
      Out += DumpExpTokenTree(Tree.get());
      EXPECT_TRUE(CheckExpTokenTree(Tree.get())) << C.Text << "\n" << DumpExpTokenTree(Tree.get());
      // Trees whose query holds subqueries, as with Qty IN (SELECT x FROM t), skip the packed
      // round trip but are still dumped and checked.
      if (H.Query.SubQueries.empty()) {
        EXPECT_TRUE(exprtest::SurvivesPackedForm(Tree.get())) << C.Text;
      }
    } catch (const ENIMBRAEngineError& E) {
      // ADD_FAILURE does not end the test, so the loop goes on and one run reports each case that
      // raises an engine error. Any other exception type leaves the loop, and the golden
      // comparison is then not reached.
      ADD_FAILURE() << C.Text << ": " << E.ErrorMessage();
      Out += std::string("error: ") + E.what() + "\n";
    }
    // Zero also covers the nodes that verification added, such as TRUE constants, because they
    // come from the same arena as the parsed ones.
    EXPECT_EQ(H.Arena.LiveCount(), 0u) << C.Text;
  }
  EXPECT_GOLDEN_FILE("verified_trees.txt", Out);
}

// Every node's parent link names the node that holds it.
void ExpectParentsLinked(const TExpToken* T) {
  // Check and the enclosing function call each other, which walks the whole tree downwards. A null
  // child ends a branch, as with the missing operand of a unary operator or a leaf. The link of
  // the starting node is not looked at; the caller has to test it.
  auto Check = [T](const TExpToken* Child) {
    if (Child == nullptr) return;
    EXPECT_EQ(Child->UpperExpToken, T) << Child->TokenLiteral;
    ExpectParentsLinked(Child);
  };
  Check(T->LeftExpToken);
  Check(T->RightExpToken);
  for (int32_t i = 0; i < T->ArgumentCount(); ++i) Check(T->GetArgumentExpToken(i));
}

TEST(ExpressionVerifierTest, ParentLinksFollowRewrites) {
  ExprHarness H;
  // The holder is declared after the harness and so destroyed first, while the arena that owns its
  // nodes still exists. When a bare condition such as Active is rewritten into a comparison, the
  // links on both sides of the new node must be right.
  ExpTokenHolder Tree(H.Parse("NOT ISBIG(Qty + 1) AND (Active OR TEXTSEARCH('a' IN Name))",
                              kAllOptions));
  exprtest::RegisterTestFunctions();
  H.Verify(Tree.get());
  // The recursive helper compares children with their parent only, so the root's empty link needs
  // its own check.
  EXPECT_EQ(Tree->UpperExpToken, nullptr);
  ExpectParentsLinked(Tree.get());
}

TEST(ExpressionVerifierTest, LastAutoIncAttachesOneSourceTable) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("LASTAUTOINC('Orders') + IDENT_CURRENT('Items')", kAllOptions));
  H.Verify(Tree.get());
  // This has to be an ASSERT, since the lines below index entries 0 and 1 and would read past the
  // end of a shorter list.
  ASSERT_EQ(H.Query.ExtraTables.size(), 2u);
  EXPECT_EQ(H.Query.ExtraTables[0]->TableName(), "Orders");
  EXPECT_EQ(Tree->LeftExpToken->DataSource, H.Query.ExtraTables[0].get());
  EXPECT_EQ(H.Query.ExtraTables[1]->TableName(), "Items");
  // Verifying again attaches nothing new; a filter has no query to attach to.
  H.Verify(Tree.get());
  // Two tables remain after the second pass; attaching again for each function would give four.
  EXPECT_EQ(H.Query.ExtraTables.size(), 2u);
  ExprHarness Filter(true);
  ExpTokenHolder F(Filter.Parse("LASTAUTOINC('Orders') > 1", kAllOptions));
  Filter.Verify(F.get());
  EXPECT_EQ(F->LeftExpToken->DataSource, nullptr);
}

TEST(ExpressionVerifierTest, WithoutCallbackColumnsStayUntyped) {
  ExprHarness H;
  // The callback is cleared before Verify, because columns are resolved during the walk.
  H.Verifier.SetFieldCallback(nullptr, nullptr);
  ExpTokenHolder Tree(H.Parse("Anything = 1", kAllOptions));
  // The second flag allows unknown types, so the comparison with 1 accepts a column whose type is
  // still 0.
  H.Verify(Tree.get(), true, true);
  EXPECT_EQ(Tree->LeftExpToken->DataType, 0);
  EXPECT_EQ(Tree->LeftExpToken->TokenType, etFIELD);
}

TEST(ExpressionVerifierTest, NullifScratchArgumentIsReplacedNotAdded) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("NULLIF(Qty, 0)", kAllOptions));
  // The Boolean rewrite is off so that no comparison or TRUE constant enters the node count below.
  H.Verify(Tree.get(), false);
  H.Verify(Tree.get(), false);
  EXPECT_EQ(Tree->ArgumentCount(), 3);
  // Parsing gives three nodes: the function, Qty and 0. The first pass adds the scratch argument
  // as the fourth. Appending another on the second pass would give four arguments and five nodes,
  // while replacing it without freeing the old one would keep three arguments but leave five nodes
  // live, so both numbers are checked.
  EXPECT_EQ(H.Arena.LiveCount(), 4u);
}

}  // namespace
}  // namespace nimbra
