// Filter preparation, the tree rewrites and searches, the text form, and the
// differential check that prepared and unprepared trees agree on every row.
#include "engine/expr/filter_prepare.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/fake_record.h"
#include "engine/expr/testkit/golden_file.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::FakeRecord;
using exprtest::kAllOptions;

constexpr TParseOptions kFilterOptions = pmAllowExtPredicates;

// The two flags become the last arguments of PrepareFilterExpression; an entry with text alone
// runs case-sensitive with prefix matching on.
struct PrepareCase {
  std::string_view Text;
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

TEST(FilterPrepareTest, PreparedTreesMatchTheGoldenFile) {
  // Rewritten forms stand next to forms that must stay as they are: LIKE 'ab%' becomes a prefix
  // comparison, while 'a_%', '%ab' and '%' remain LIKE. Likewise 300 takes the type of Small,
  // whereas 40000 and 1.5 keep their own.
  const std::vector<PrepareCase> Cases = {
      {"Name = 'abc*'"},          {"Name = 'abc*'", false, true}, {"Name = '*'"},
      {"Name <> '*'"},            {"Name = 'abc'", true},         {"Name LIKE 'ab%'"},
      {"Name LIKE 'a_%'"},        {"Name LIKE '%ab'"},            {"Name LIKE '%'"},
      {"Name NOT LIKE 'ab%%'"},   {"Name LIKE 'ab\\%%' ESCAPE '\\'"},
      {"Name LIKE 'a\\%b%' ESCAPE '\\'"}, {"Name LIKE '\\%' ESCAPE '\\'"},
      {"UPPER(Name) = UPPER('x')"}, {"Small = 40000"},            {"Small = 1.5"},
      {"Small = 300"},            {"Small < 40000"},              {"NOT (1 = 2)"},
      {"Qty + 1 * 2 > Price"},    {"Qty IN (1, 2.5, 3)"},         {"Born BETWEEN '2024-01-01' AND Born"},
      {"Stamp = CAST('2024-01-01' AS DATE)"},
  };
  std::string Out;
  for (const PrepareCase& C : Cases) {
    // Declared before the holders, so that both trees are released before the arena inside the
    // harness goes away.
    ExprHarness H(true);
    ExpTokenHolder Tree(H.Parse(C.Text, kFilterOptions));
    H.Verify(Tree.get());
    ExpTokenHolder Prepared(PrepareFilterExpression(Tree.get(), nullptr, FakeRecord::EvaluateField,
                                                    0, C.CaseInsensitive, C.NoPartialCompare));
    // The flags are part of the heading because the same text occurs with different flags. All
    // cases share one golden file, so adding or moving an entry changes its contents.
    Out += "### " + std::string(C.Text) + (C.CaseInsensitive ? "  [case-insensitive]" : "") +
           (C.NoPartialCompare ? "  [no partial]" : "") + "\n" + DumpExpTokenTree(Prepared.get());
  }
  EXPECT_GOLDEN_FILE("prepared_trees.txt", Out);
}

TEST(FilterPrepareTest, FailedFoldingLeavesNothingAllocated) {
  ExprHarness H(true);
  // SQRT(-1) references no column and is therefore evaluated during preparation. By then the
  // copies of the AND node, the comparison and Qty exist, and their holders must release them when
  // the exception passes through.
  ExpTokenHolder Tree(H.Parse("Qty > SQRT(-1) AND Name = 'a*'", kFilterOptions));
  H.Verify(Tree.get());
  // Taken after verification, so the number covers the source tree alone.
  const size_t Live = H.Arena.LiveCount();
  EXPECT_THROW(PrepareFilterExpression(Tree.get(), nullptr, FakeRecord::EvaluateField, 0, false, false),
               plat::EInvalidOp);
  EXPECT_EQ(H.Arena.LiveCount(), Live);
}

TEST(FilterPrepareTest, HasOnlyTrailingWildcard) {
  struct Case {
    std::string_view Text;
    char Escape;
    bool Expected;
  };
  // In a\%b% the % at index 2 is escaped and only the last one is a wildcard. In ab%\% the final %
  // is itself escaped, so no wildcard ends the text.
  for (const Case& C : std::vector<Case>{
           {"abc*", 0, true}, {"abc**", 0, true}, {"*", 0, true}, {"***", 0, true},
           {"", 0, false}, {"a*b*", 0, false}, {"*abc", 0, false}, {"abc", 0, false},
           {"ab\\%%", '\\', true}, {"a\\%b%", '\\', true}, {"\\%", '\\', false},
           {"\\%a%", '\\', false}, {"ab%\\%", '\\', false}, {"a%b%", '\\', false}}) {
    // The wildcard follows from the text: % if it contains one, otherwise an asterisk, which also
    // serves the empty text.
    EXPECT_EQ(HasOnlyTrailingWildcard(C.Text, C.Text.find('%') != std::string_view::npos ? '%' : '*',
                                      C.Escape),
              C.Expected)
        << C.Text;
  }
}

TEST(TreeTextTest, TextForms) {
  struct Case {
    std::string_view Text;
    std::string_view Expected;
  };
  ExprHarness H;
  // The text form is for reading, not for parsing back: parentheses vanish, so the first two trees
  // print alike, and keywords such as ESCAPE, FROM and FOR give way to separators.
  for (const Case& C : std::vector<Case>{
           {"Qty + Small * Big", "Qty + Small * Big"},
           {"(Qty + Small) * Big", "Qty + Small * Big"},
           {"Qty IN (1, 2)", "Qty IN (1 , 2)"},
           {"Qty BETWEEN 1 AND 2", "Qty BETWEEN 1 AND 2"},
           {"EXTRACT(YEAR FROM Born)", "EXTRACT(YEAR,Born)"},
           {"TRIM(BOTH '-' FROM Name)", "TRIM(BOTH '-',Name)"},
           {"CAST(Qty AS VARCHAR(10))", "CAST(Qty,VARCHAR(10))"},
           {"NOT Active", "NOT Active"},
           {"-Qty", "-Qty"},
           {"Name LIKE 'a%' ESCAPE '!'", "Name LIKE 'a%' '!'"},
           {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"}}) {
    ExpTokenHolder Tree(H.Parse(C.Text, kAllOptions));
    H.Verify(Tree.get(), false);
    EXPECT_EQ(ExpTokenToText(Tree.get()), C.Expected) << C.Text;
  }
}

TEST(TreeRoutinesTest, RewritesAndSearches) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("Qty < Small AND NOT Active", kAllOptions));
  H.Verify(Tree.get(), false);
  // Kept as a pointer to the node, which stays valid while the node changes its place in the tree.
  TExpToken* Less = Tree->LeftExpToken;
  ReverseComparison(Less);
  EXPECT_EQ(ExpTokenToText(Tree.get()), "Small > Qty AND NOT Active");
  // Both nodes are operands of the same AND, the case in which the links must be looked up before
  // they are written. The parent of Less is therefore still the root.
  SwapExpTokens(Tree->LeftExpToken, Tree->RightExpToken);
  EXPECT_EQ(ExpTokenToText(Tree.get()), "NOT Active AND Small > Qty");
  EXPECT_EQ(Less->UpperExpToken, Tree.get());
  // Swapping nodes under different parents.
  SwapExpTokens(Less->LeftExpToken, Tree->LeftExpToken->LeftExpToken);
  EXPECT_EQ(ExpTokenToText(Tree.get()), "NOT Small AND Active > Qty");

  TExpToken* Root = nullptr;
  ExpTokenHolder A(H.Parse("Qty > 1", kAllOptions));
  // With an empty root the condition itself becomes the root and no AND node is made.
  AndExpTokens(Root, A.release());
  EXPECT_EQ(ExpTokenToText(Root), "Qty > 1");
  AndExpTokens(Root, H.Parse("Big < 2", kAllOptions));
  // Ownership is taken only after the last call, because each further condition replaces Root with
  // a new node.
  ExpTokenHolder Joined(Root);
  EXPECT_EQ(ExpTokenToText(Joined.get()), "Qty > 1 AND Big < 2");
  // The AND node is created with kTypeBoolean, whose code is 4.
  EXPECT_EQ(Joined->DataType, 4);

  struct SearchCase {
    std::string_view Text;
    bool Field, NonAggregateField, Constant, Not, TextSearch, Aggregate;
  };
  // SUM(Qty) has a field, but only below an aggregate. The minus in -(1 + 2) is a unary operator
  // without being a NOT. COUNT(*) is expected to report a field as well, again only inside the
  // aggregate.
  for (const SearchCase& C : std::vector<SearchCase>{
           {"Qty > 1", true, true, true, false, false, false},
           {"SUM(Qty) > 1", true, false, true, false, false, true},
           {"NOT (Qty > 1)", true, true, true, true, false, false},
           {"-(1 + 2)", false, false, true, false, false, false},
           {"TEXTSEARCH('a' IN Name) OR Qty IN (1, 2)", true, true, true, false, true, false},
           {"COUNT(*)", true, false, false, false, false, true}}) {
    ExpTokenHolder T(H.Parse(C.Text, kAllOptions));
    H.Verify(T.get(), false);
    EXPECT_EQ(ContainsField(T.get()), C.Field) << C.Text;
    EXPECT_EQ(ContainsNonAggregateField(T.get()), C.NonAggregateField) << C.Text;
    EXPECT_EQ(ContainsConstant(T.get()), C.Constant) << C.Text;
    EXPECT_EQ(ContainsNotOperator(T.get()), C.Not) << C.Text;
    EXPECT_EQ(ContainsTextSearch(T.get()), C.TextSearch) << C.Text;
    EXPECT_EQ(ContainsAggregate(T.get()), C.Aggregate) << C.Text;
    const TExpToken* Field = FindFieldExpToken(T.get());
    // FindFieldExpToken uses the same search as ContainsField, so the two have to agree on every
    // text.
    EXPECT_EQ(Field != nullptr, C.Field) << C.Text;
  }

  ExpTokenHolder Two(H.Parse("SUBSTRING(Name FROM 2 FOR 3)", kAllOptions));
  ExpTokenHolder Missing(H.Parse("SUBSTRING(Name FROM 2 FOR 3)", kAllOptions));
  EXPECT_TRUE(ExpTokenTreesEqual(Two.get(), Missing.get()));
  TExpToken* Third = Missing->GetArgumentExpToken(2);
  // The argument is detached before it is freed; otherwise the holder of Missing would release it
  // a second time.
  Missing->SetArgumentExpToken(2, nullptr);
  FreeExpTokenTree(Third);
  // A null argument against a present one must count as a difference.
  EXPECT_FALSE(ExpTokenTreesEqual(Two.get(), Missing.get()));
}

// ---- Differential ---------------------------------------------------------------

class Generator {
 public:
  explicit Generator(uint32_t Seed) : FRandom(Seed) {}

  std::string Condition() {
    // Values 0 to 4 pick a single predicate; 5 falls to the default and joins a comparison with a
    // LIKE.
    switch (Pick(6)) {
      case 0: return Like();
      case 1: return Comparison();
      case 2: return Column() + " IN (" + Constant() + ", " + Constant() + ", " + Constant() + ")";
      case 3: return Column() + (Pick(2) ? " NOT" : "") + " BETWEEN " + Constant() + " AND " + Constant();
      case 4: {
        // The same function is used on both sides, which is what makes the prepared comparison
        // ignore case.
        const char* Fn = Pick(2) ? "UPPER" : "LOWER";
        return std::string(Fn) + "(Name) " + Operator() + " " + Fn + "('" + Text(3) + "')";
      }
      default: return Comparison() + (Pick(2) ? " AND " : " OR ") + Like();
    }
  }
  std::string Like() {
    std::string Pattern;
    // Zero to four pieces, so an empty pattern is possible too.
    const int Length = Pick(5);
    for (int i = 0; i < Length; ++i) {
      static constexpr const char* kPieces[] = {"a", "b", "A", "%", "_", "\\%", "\\_", "%%", "\\\\"};
      Pattern += kPieces[Pick(9)];
    }
    // A closing % in at least half of the patterns makes the prefix rewrite come up often.
    if (Pick(2)) Pattern += "%";
    // The ESCAPE clause is present half of the time, so the same "\%" is tested both as a literal
    // % and as a backslash followed by a wildcard.
    return std::string(Pick(2) ? "Name" : "ShortName") + (Pick(3) == 0 ? " NOT LIKE '" : " LIKE '") +
           Pattern + "'" + (Pick(2) ? " ESCAPE '\\'" : "");
  }
  std::string Comparison() {
    // No "*": in a filter = 'ab*' is a prefix match by definition, unprepared it is not.
    if (Pick(3) == 0) return "Name " + Operator() + " '" + Text(3) + "'";
    return Column() + " " + Operator() + " " + Constant();
  }
  std::string Column() {
    static constexpr const char* kColumns[] = {"Small", "Units", "Qty", "Big", "Price", "Exact"};
    return kColumns[Pick(6)];
  }
  std::string Operator() {
    static constexpr const char* kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    return kOps[Pick(6)];
  }
  std::string Constant() {
    // Chosen around the limits of the columns: -32768 and 32767 are the ends of the range
    // generated for Small, 40000 lies beyond it, 1.5 loses its fraction in an integer, and 1e20
    // exceeds every 64-bit integer.
    static constexpr const char* kValues[] = {"0",      "1",       "-1",         "1.5",  "-0.5",
                                              "40000",  "-40000",  "70000",      "32767", "65536",
                                              "2.25",   "-32768",  "3000000000", "1e20", "12.5"};
    return kValues[Pick(15)];
  }
  std::string Text(int Max) {
    std::string Out;
    const int Length = Pick(Max + 1);
    // Only two letters in both cases, so equal texts and texts that differ only in case turn up
    // frequently.
    for (int i = 0; i < Length; ++i) Out += "abAB"[Pick(4)];
    return Out;
  }
  // N must be at least 1, and the literal counts passed in have to follow the length of the tables
  // they index.
  int Pick(int N) { return static_cast<int>(FRandom() % static_cast<uint32_t>(N)); }

  FakeRecord Row() {
    FakeRecord R;
    const auto Maybe = [&](std::string_view Column, const std::string& Value) {
      // One time in five the column is left unset, so predicates also meet rows without a value.
      if (Pick(5) != 0) R.SetText(Column, Value);
    };
    Maybe("Name", Text(4));
    // A trailing literal % gives escaped patterns something to match.
    Maybe("ShortName", Text(2) + (Pick(3) == 0 ? "%" : ""));
    Maybe("Small", std::to_string(Pick(65536) - 32768));
    Maybe("Units", std::to_string(Pick(65536)));
    Maybe("Qty", std::to_string(Pick(100001) - 50000));
    // Widened before multiplying, since 999 * 10000000 does not fit in 32 bits. Values run from
    // -5000000000 to 4990000000 in steps of ten million and include the constant 3000000000.
    Maybe("Big", std::to_string(static_cast<int64_t>(Pick(1000)) * 10000000 - 5000000000));
    Maybe("Price", std::to_string(Pick(200) - 100) + ".5");
    // The fraction is written without padding: 5 gives ".5" and 25 gives ".25", so 1.5 and 2.25
    // can be hit exactly.
    Maybe("Exact", std::to_string(Pick(200) - 100) + "." + std::to_string(Pick(100)));
    return R;
  }

 private:
  std::mt19937 FRandom;
};

TEST(FilterPrepareDifferentialTest, PreparedAndUnpreparedAgree) {
  ExprHarness H(true);
  // The fixed seed starts the same random sequence on each run.
  Generator G(20240501);
  std::vector<FakeRecord> Rows;
  for (int i = 0; i < 40; ++i) Rows.push_back(G.Row());
  int Compared = 0;
  for (int n = 0; n < 600; ++n) {
    const std::string Text = G.Condition();
    ExpTokenHolder Tree;
    try {
      Tree.reset(H.Parse(Text, kFilterOptions));
      H.Verify(Tree.get());
    } catch (const std::exception&) {
      continue;  // a condition the verifier refuses
    }
    for (LCID Locale : {LCID{0}, LCID{0x0407}}) {
      // Prepared again for each locale, because folding evaluates constants under the locale
      // passed in and the rows must be evaluated under the same one.
      ExpTokenHolder Prepared(
          PrepareFilterExpression(Tree.get(), nullptr, FakeRecord::EvaluateField, Locale, false, false));
      for (size_t r = 0; r < Rows.size(); ++r) {
        EvaluateExpression(Tree.get(), &Rows[r], nullptr, FakeRecord::EvaluateField, Locale);
        EvaluateExpression(Prepared.get(), &Rows[r], nullptr, FakeRecord::EvaluateField, Locale);
        // Each tree holds its last result in its root node. Only the first byte is read, as true
        // or false.
        const bool A = Tree->Value()[0] != 0, B = Prepared->Value()[0] != 0;
        ++Compared;
        if (A != B) {
          ADD_FAILURE() << "row " << r << " locale " << Locale << ": " << Text << "\nunprepared "
                        << A << ":\n" << DumpExpTokenTree(Tree.get()) << "prepared " << B << ":\n"
                        << DumpExpTokenTree(Prepared.get());
          // Stops at the first disagreement, with both trees already dumped.
          return;
        }
      }
    }
  }
  // Keeps the test from passing when nearly everything is refused. An accepted condition adds 40
  // rows times 2 locales, 80 comparisons, so at least 126 of the 600 must get through.
  EXPECT_GT(Compared, 10000);
  // All trees lived inside the loop, so by now every node must be back in the arena.
  EXPECT_EQ(H.Arena.LiveCount(), 0u);
}

}  // namespace
}  // namespace nimbra
