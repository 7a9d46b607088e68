// The type-rule matrix: every operator over every pair of data type and
// subtype (WideChar and unknown included), regenerated from the rules and
// compared with testdata/type_rules.txt, so a reviewer can diff the rules
// against the documented type tables line by line.
#include "engine/expr/verifier_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/exp_types.h"
#include "engine/expr/testkit/golden_file.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

// Name views a string literal, so the entries own no memory and stay readable as long as the
// program runs.
struct NamedType {
  std::string_view Name;
  TTypeRef Type;
};

// The order of the entries is the order of the lines in the golden text, so moving one reshuffles
// each section. With 22 entries the matrix has 3 x 22 = 66 unary lines, 13 x 22 x 22 = 6292 binary
// lines and 484 lines each for arguments and casts.
const std::vector<NamedType>& AllTypes() {
  static const std::vector<NamedType> kTypes = {
      {"unknown", {0, 0}},
      {"String", {kTypeString, 0}},
      {"FixedChar", {kTypeString, kSubTypeFixedChar}},
      {"WideChar", {kTypeString, kSubTypeWideChar}},
      {"GUID", {kTypeString, kSubTypeGuid}},
      {"Date", {kTypeDate, 0}},
      {"BLOB", {kTypeBlob, 0}},
      {"Memo", {kTypeBlob, kSubTypeMemo}},
      {"Graphic", {kTypeBlob, kSubTypeGraphic}},
      {"Boolean", {kTypeBoolean, 0}},
      {"SmallInt", {kTypeSmallInt, 0}},
      {"Integer", {kTypeInteger, 0}},
      {"AutoInc", {kTypeInteger, kSubTypeAutoInc}},
      {"Float", {kTypeFloat, 0}},
      {"Currency", {kTypeFloat, kSubTypeMoney}},
      {"BCD", {kTypeBCD, 0}},
      {"Bytes", {kTypeBytes, 0}},
      {"Time", {kTypeTime, 0}},
      {"Timestamp", {kTypeTimeStamp, 0}},
      {"Word", {kTypeWord, 0}},
      {"VarBytes", {kTypeVarBytes, 0}},
      {"LargeInt", {kTypeLargeInt, 0}},
  };
  return kTypes;
}

// Both codes must match an entry. A result pair without an entry, such as Date with the Money
// subtype, prints as its two numbers with a slash, so an odd result still shows up in the diff.
// The pair 0 and 0 prints as "unknown".
std::string TypeName(uint8_t DataType, uint8_t SubType) {
  for (const NamedType& T : AllTypes()) {
    if (T.Type.DataType == DataType && T.Type.SubType == SubType) return std::string(T.Name);
  }
  return std::to_string(DataType) + "/" + std::to_string(SubType);
}

// A failure wins over Result, which the callers work out beforehand. The result functions
// therefore get called for operand pairs the rules reject too, and have to cope with them.
std::string Verdict(const std::optional<TRuleFailure>& Failure, std::string_view Result) {
  if (!Failure) return std::string(Result);
  return std::string(Failure->Operand == 0 ? "left" : "right") + " fails: " +
         DataTypesToText(Failure->Expected);
}

TEST(VerifierRulesTest, TypeRuleMatrixMatchesTheGoldenFile) {
  // Unknown types are let through in the whole matrix; the strict mode is checked by
  // EdgeCasesOfTheRules.
  constexpr bool kAllowUnknown = true;
  std::string Out =
      "# Type rules with unknown types allowed. Each line: operator, left, right ->\n"
      "# result type (binary operators) or the operand that fails and the types expected.\n";
  static constexpr std::pair<std::string_view, uint8_t> kUnary[] = {
      {"NOT", eoNOT}, {"-", eoMINUS}, {"+", eoPLUS}};
  for (const auto& [Name, Op] : kUnary) {
    for (const NamedType& T : AllTypes()) {
      const auto Failure = UnaryOperandRule(Op, T.Type, kAllowUnknown);
      Out += "unary " + std::string(Name) + " " + std::string(T.Name) + " -> " +
             Verdict(Failure, TypeName(UnaryResultType(Op, T.Type), UnaryResultSubType(Op, T.Type))) +
             "\n";
    }
  }
  static constexpr std::pair<std::string_view, uint8_t> kBinary[] = {
      {"=", eoEQ}, {"<>", eoNE}, {"<", eoLT}, {">", eoGT}, {"<=", eoLE}, {">=", eoGE},
      {"AND", eoAND}, {"OR", eoOR}, {"+", eoADD}, {"-", eoSUB}, {"*", eoMUL}, {"/", eoDIV},
      {"MOD", eoMOD}};
  for (const auto& [Name, Op] : kBinary) {
    for (const NamedType& L : AllTypes()) {
      for (const NamedType& R : AllTypes()) {
        const auto Failure = BinaryOperandRule(Op, L.Type, R.Type, kAllowUnknown);
        const std::string Result =
            TypeName(BinaryResultType(Op, L.Type, R.Type), BinaryResultSubType(Op, L.Type, R.Type));
        Out += std::string(Name) + " " + std::string(L.Name) + " " + std::string(R.Name) +
               " -> " + Verdict(Failure, Result) + "\n";
      }
    }
  }
  for (const NamedType& L : AllTypes()) {
    for (const NamedType& R : AllTypes()) {
      // ArgumentRule only accepts or rejects and yields no result type, so a pass prints as "ok".
      Out += "CheckArgumentTypes " + std::string(L.Name) + " " + std::string(R.Name) + " -> " +
             Verdict(ArgumentRule(L.Type, R.Type, kAllowUnknown), "ok") + "\n";
    }
  }
  // The target is the outer loop, so the lines come grouped by target type although each one names
  // the source first.
  for (const NamedType& Target : AllTypes()) {
    for (const NamedType& Source : AllTypes()) {
      const auto Failure = CastRule(Source.Type, Target.Type, kAllowUnknown);
      std::string Text = "ok";
      if (Failure) {
        // Verdict would say left and right; a cast needs its own words for the same operand
        // numbers, 0 for the source and 1 for the target.
        Text = std::string(Failure->Operand == 0 ? "source" : "target") +
               " fails: " + DataTypesToText(Failure->Expected);
      }
      Out += "CheckCastTypes " + std::string(Source.Name) + " AS " + std::string(Target.Name) +
             " -> " + Text + "\n";
    }
  }
  EXPECT_GOLDEN_FILE("type_rules.txt", Out);
}

TEST(VerifierRulesTest, TextsOfTheExpectedTypes) {
  EXPECT_EQ(DataTypesToText(typesets::DateOrStamp), "NULL, Date, or Timestamp expression");
  EXPECT_EQ(DataTypesToText(typesets::Bool), "NULL, Boolean expression");
  // NULL leads the data type texts even when the set is empty, and then stands without a comma.
  EXPECT_EQ(DataTypesToText(typesets::Nothing), "NULL expression");
  EXPECT_EQ(DataTypesToText(typesets::StrOrMemo),
            "NULL, FixedChar, GUID, String, Memo, or BLOB expression");
  EXPECT_EQ(DataTypesToText(typesets::DateTimeKinds), "NULL, Date, Time, or Timestamp expression");
  EXPECT_EQ(TokenTypesToText(std::bitset<16>().set(etFIELD)), "column name");
  // Several kinds: "or" before the last item, not inside it.
  EXPECT_EQ(TokenTypesToText(std::bitset<16>().set(etFIELD).set(etCONST)),
            "column name, or constant value");
  std::string List;
  AppendListItem(List, "a");
  AppendListItem(List, "b");
  EXPECT_EQ(List, "a, b");
}

TEST(VerifierRulesTest, EdgeCasesOfTheRules) {
  // The rules return the failure, so EXPECT_FALSE means the operands are accepted and EXPECT_TRUE
  // that they are rejected.
  const TTypeRef Date{kTypeDate, 0}, Stamp{kTypeTimeStamp, 0}, Int{kTypeInteger, 0};
  const TTypeRef Float{kTypeFloat, 0}, Money{kTypeFloat, kSubTypeMoney}, Bcd{kTypeBCD, 0};
  const TTypeRef Str{kTypeString, 0}, Fixed{kTypeString, kSubTypeFixedChar};
  const TTypeRef Wide{kTypeString, kSubTypeWideChar}, Bool{kTypeBoolean, 0}, Unknown{0, 0};
  EXPECT_FALSE(BinaryOperandRule(eoADD, Date, Int, false));
  EXPECT_EQ(BinaryResultType(eoADD, Int, Date), kTypeDate);
  EXPECT_TRUE(BinaryOperandRule(eoSUB, Date, Float, false));
  // Subtraction is not symmetric: Timestamp minus Date gives a Float, while Date minus Timestamp
  // is rejected below.
  EXPECT_EQ(BinaryResultType(eoSUB, Stamp, Date), kTypeFloat);
  EXPECT_TRUE(BinaryOperandRule(eoSUB, Date, Stamp, false));
  // Dividing two integers gives a Float, but MOD keeps them Integer.
  EXPECT_EQ(BinaryResultType(eoDIV, Int, Int), kTypeFloat);
  EXPECT_EQ(BinaryResultType(eoMOD, Int, Int), kTypeInteger);
  // BCD wins over Integer and gives way to Float.
  EXPECT_EQ(BinaryResultType(eoMUL, Bcd, Int), kTypeBCD);
  EXPECT_EQ(BinaryResultType(eoMUL, Bcd, Float), kTypeFloat);
  // Money survives an addition with a plain Integer, whereas two FixedChar operands give a plain
  // String.
  EXPECT_EQ(BinaryResultSubType(eoADD, Money, Int), kSubTypeMoney);
  EXPECT_EQ(BinaryResultSubType(eoADD, Fixed, Fixed), 0);
  // A Boolean may be tested for equality with an integer but not ordered against it.
  EXPECT_FALSE(BinaryOperandRule(eoEQ, Int, Bool, false));
  EXPECT_TRUE(BinaryOperandRule(eoGT, Int, Bool, false));
  // WideChar fails even a comparison with a String, yet the last check below accepts it as a cast
  // target.
  EXPECT_TRUE(BinaryOperandRule(eoEQ, Wide, Str, false));
  EXPECT_FALSE(BinaryOperandRule(eoADD, Unknown, Int, true));
  EXPECT_TRUE(BinaryOperandRule(eoADD, Unknown, Int, false));
  EXPECT_FALSE(CastRule(Str, {kTypeString, kSubTypeWideChar}, false));
}

}  // namespace
}  // namespace nimbra
