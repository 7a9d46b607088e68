// The functions of the expression language over the fake record.
#include <gtest/gtest.h>

#include <string>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/core/get_engine.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/node_value.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/fake_record.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace nimbra::exp_functions_test {
namespace {

using exprtest::ExprHarness;
using exprtest::FakeRecord;
using exprtest::kAllOptions;

struct Case {
  std::string_view Text;
  std::string_view Expected;
};

// Each test gets a new fixture, so a column set in one does not reach the next. Columns the
// constructor leaves out, such as ShortName, LongName and Units, are the null inputs of the tables
// below.
class FunctionsTest : public testing::Test {
 protected:
  FunctionsTest() {
    // Several values sit on an edge. AutoId and Small are the lowest 32-bit and 16-bit integers,
    // and Big is one of each unit in milliseconds: 86400000 + 3600000 + 60000 + 1000 + 1 =
    // 90061001.
    for (auto [Column, Text] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"Name", "banana"}, {"Code", "  x  "}, {"Born", "2021-01-01"}, {"Qty", "3"},
             {"AutoId", "-2147483648"}, {"Price", "-2.5"}, {"Exact", "-12.345"},
             {"StartTime", "13:05:07.040"}, {"Stamp", "2024-03-10 18:30:15.250"},
             {"Small", "-32768"}, {"Big", "90061001"}}) {
      EXPECT_TRUE(Row.SetText(Column, Text)) << Column;
    }
  }
  // The result lands in the root node, so it is rendered to a string before Tree goes out of
  // scope. If a step throws, the holder gives the tokens back during unwinding, which the
  // LiveCount checks rely on.
  std::string Eval(std::string_view Text) {
    ExpTokenHolder Tree(H.Parse(Text, kAllOptions));
    H.Verify(Tree.get(), false);
    EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
    return exprtest::NodeValueText(*Tree.get());
  }
  void CheckTable(const std::vector<Case>& Cases) {
    for (const Case& C : Cases) EXPECT_EQ(Eval(C.Text), C.Expected) << C.Text;
  }
  ExprHarness H;
  FakeRecord Row;
};

// An empty text result is NULL, while functions that count or locate return 0 for a null input.
// OCCURS counts matches that do not overlap, so 'aa' is found twice in 'aaaa', and REPLACE does
// not search its own output. A start of 0 in SUBSTRING acts like 1 here.
TEST_F(FunctionsTest, Text) {
  CheckTable({
      {"UPPER(Name)", "VARCHAR 'BANANA'"},
      {"LOWER('AbC')", "VARCHAR 'abc'"},
      {"UPPER(ShortName)", "NULL"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "VARCHAR 'ab'"},
      {"SUBSTRING('abcdef' FROM 3)", "VARCHAR 'cdef'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING(ShortName FROM 1)", "NULL"},
      {"REPLACE('a' WITH 'bb' IN Name)", "VARCHAR 'bbbnbbnbb'"},
      {"REPLACE('a' WITH 'a' IN Name)", "VARCHAR 'banana'"},
      {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
      {"POSITION('an' IN Name)", "INTEGER 2"},
      {"POSITION('x' IN ShortName)", "INTEGER 0"},
      {"POSITION('' IN Name)", "INTEGER 0"},
      {"OCCURS('an' IN Name)", "INTEGER 2"},
      {"OCCURS('aa' IN 'aaaa')", "INTEGER 2"},
      {"TRIM(BOTH '-' FROM '--a--')", "VARCHAR 'a'"},
      {"TRIM(LEADING '-' FROM '--a--')", "VARCHAR 'a--'"},
      {"TRIM(TRAILING '-' FROM '--a--')", "VARCHAR '--a'"},
      {"TRIM(BOTH '-' FROM '---')", "NULL"},
      {"LTRIM(Code)", "VARCHAR 'x  '"},
      {"RTRIM(Code)", "VARCHAR '  x'"},
      {"ALLTRIM(Code)", "VARCHAR 'x'"},
      {"LENGTH(Name)", "INTEGER 6"},
      {"LENGTH(ShortName)", "INTEGER 0"},
      {"LEFT('abc' FOR 10)", "VARCHAR 'abc'"},
      {"LEFT('abc' FOR 2)", "VARCHAR 'ab'"},
      {"LEFT('abc' FOR 0)", "NULL"},
      {"RIGHT('abc' FOR 10)", "VARCHAR 'abc'"},
      {"RIGHT('abc' FOR 2)", "VARCHAR 'bc'"},
      {"REPEAT('ab' FOR 3)", "VARCHAR 'ababab'"},
      {"REPEAT('ab' FOR -1)", "NULL"},
      {"REPEAT(ShortName FOR 3)", "NULL"},
      {"CONCAT(Name WITH '!')", "VARCHAR 'banana!'"},
      {"CONCAT(ShortName WITH '!')", "VARCHAR '!'"},
  });
}

// Weekdays run from Monday as 1 to Sunday as 7. 2021-01-01 is a Friday, and by ISO numbering it
// still belongs to week 53 of 2020. Day 70 of Stamp is 31 + 29 + 10 in a leap year. A part the
// value lacks, such as the hour of a date, is 0 and not NULL.
TEST_F(FunctionsTest, DatesAndTimes) {
  CheckTable({
      {"EXTRACT(YEAR FROM Born)", "INTEGER 2021"},
      {"EXTRACT(WEEK FROM Born)", "INTEGER 53"},
      {"EXTRACT(DAYOFWEEK FROM Born)", "INTEGER 5"},
      {"EXTRACT(DAYOFWEEK FROM Stamp)", "INTEGER 7"},
      {"EXTRACT(DAYOFYEAR FROM Stamp)", "INTEGER 70"},
      {"EXTRACT(MONTH FROM Stamp)", "INTEGER 3"},
      {"EXTRACT(DAY FROM Stamp)", "INTEGER 10"},
      {"EXTRACT(HOUR FROM Born)", "INTEGER 0"},
      {"EXTRACT(HOUR FROM Stamp)", "INTEGER 18"},
      {"EXTRACT(MINUTE FROM StartTime)", "INTEGER 5"},
      {"EXTRACT(SECOND FROM StartTime)", "INTEGER 7"},
      {"EXTRACT(MSECOND FROM Stamp)", "INTEGER 250"},
      {"EXTRACT(YEAR FROM StartTime)", "INTEGER 0"},
      {"EXTRACT(YEAR FROM Stamp + Units)", "NULL"},
      {"DAYSFROMMSECS(Big)", "INTEGER 1"},
      {"HOURSFROMMSECS(Big)", "INTEGER 1"},
      {"MINSFROMMSECS(Big)", "INTEGER 1"},
      {"SECSFROMMSECS(Big)", "INTEGER 1"},
      {"MSECSFROMMSECS(Big)", "INTEGER 1"},
      {"YEARSFROMMSECS(Units)", "NULL"},
  });
}

// Arguments outside a function's domain give NULL here, as in MOD(7, 0) and LOG(0); NumericErrors
// holds the cases that throw instead. ROUND takes halves away from zero, and CEILING and FLOOR
// return LARGEINT, so 3e9 fits although it is beyond 32 bits.
TEST_F(FunctionsTest, Numbers) {
  CheckTable({
      {"ABS(Price)", "FLOAT 2.5"},
      {"ABS(Exact)", "DECIMAL 12.35"},
      {"ABS(-3)", "INTEGER 3"},
      {"ABS(Units)", "NULL"},
      {"ROUND(2.5, 0)", "FLOAT 3"},
      {"ROUND(-2.5, 0)", "FLOAT -3"},
      {"ROUND(Qty)", "INTEGER 3"},
      {"TRUNC(2.567, 2)", "FLOAT 2.56"},
      {"TRUNCATE(Exact)", "DECIMAL -12.00"},
      {"MOD(7, 3)", "INTEGER 1"},
      {"MOD(7, 0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"ASIN(1) * 2 = PI", "BOOLEAN True"},
      {"ACOS(Units)", "NULL"},
      {"ATAN2(1, 1) * 4 = PI", "BOOLEAN True"},
      {"ATAN2(Units, 1)", "NULL"},
      {"CEILING(3e9)", "LARGEINT 3000000000"},
      {"CEILING(Price)", "LARGEINT -2"},
      {"FLOOR(Price)", "LARGEINT -3"},
      {"COS(0)", "FLOAT 1"},
      {"COT(0)", "NULL"},
      {"DEGREES(PI)", "FLOAT 180"},
      {"RADIANS(180) = PI", "BOOLEAN True"},
      {"EXP(0)", "FLOAT 1"},
      {"EXP(1e6)", "NULL"},
      {"LOG(0)", "NULL"},
      {"LOG10(1000)", "FLOAT 3"},
      {"LOG(Units)", "NULL"},
      {"POWER(2 TO 10)", "FLOAT 1024"},
      {"SIGN(Price)", "INTEGER -1"},
      {"SIGN(0)", "INTEGER 0"},
      {"SQRT(16)", "FLOAT 4"},
      {"SIN(Units)", "NULL"},
      {"RAND(0)", "FLOAT 0"},
      {"RAND(-4)", "FLOAT 0"},
  });
  // RAND has no fixed result, so ranges are tested over 20 draws. Comparing strings works because
  // the size check admits one character after the six of "FLOAT "; "FLOAT 2.5" would sort inside
  // the range but has size 9.
  for (int i = 0; i < 20; ++i) {
    const std::string R6 = Eval("RAND(6)");
    EXPECT_TRUE(R6 >= "FLOAT 0" && R6 <= "FLOAT 5" && R6.size() == 7) << R6;
    EXPECT_EQ(Eval("RAND < 1 AND RAND >= 0"), "BOOLEAN True");
  }
}

TEST_F(FunctionsTest, NumericErrors) {
  EXPECT_THROW(Eval("SQRT(-1)"), plat::EInvalidOp);
  EXPECT_THROW(Eval("POWER(-8 TO 0.5)"), plat::EInvalidOp);
  EXPECT_THROW(Eval("POWER(10 TO 400)"), plat::EOverflow);
  EXPECT_THROW(Eval("CEILING(1e30)"), plat::EInvalidOp);
  // The lowest value of a signed type has no positive counterpart: 32768 does not fit in 16 bits.
  // The 64-bit minimum is reached by subtraction, as its digits without the sign would exceed the
  // 64-bit maximum.
  for (std::string_view Text : {"ABS(AutoId)", "ABS(Small)", "ABS(-9223372036854775807 - 1)"}) {
    try {
      Eval(Text);
      ADD_FAILURE() << Text;
    } catch (const plat::EOverflow& E) {
      EXPECT_STREQ(E.what(), "Integer overflow") << Text;
    }
  }
  try {
    // Six characters times 2000000000 is 12000000000, too long for a 32-bit length, and must end
    // in an engine error.
    Eval("REPEAT(Name FOR 2000000000)");
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11016);
  }
  EXPECT_EQ(H.Arena.LiveCount(), 0u);
}

// An unset condition such as Active takes the ELSE branch, and a CASE with neither a match nor an
// ELSE gives NULL. Text that is no number casts to NULL, while a cast to a shorter VARCHAR cuts
// the text. Over the single record, SUM and LIST return its own value.
TEST_F(FunctionsTest, Alternatives) {
  CheckTable({
      {"IF(Qty > 1 THEN 'big' ELSE 'small')", "VARCHAR 'big'"},
      {"IF(Active THEN 1 ELSE 2)", "INTEGER 2"},
      {"IFNULL(ShortName THEN 'none' ELSE ShortName)", "VARCHAR 'none'"},
      {"IFNULL(Qty THEN 0 ELSE Qty)", "INTEGER 3"},
      {"COALESCE(ShortName, Name)", "VARCHAR 'banana'"},
      {"COALESCE(ShortName, LongName)", "NULL"},
      {"COALESCE(Units, Qty)", "INTEGER 3"},
      {"NULLIF(1, 1)", "NULL"},
      {"NULLIF(NULL, 1)", "NULL"},
      {"NULLIF(Qty, 1)", "INTEGER 3"},
      {"CASE WHEN FALSE THEN 1 END", "NULL"},
      {"CASE Qty WHEN 1 THEN 'one' WHEN 3 THEN 'three' ELSE 'many' END", "VARCHAR 'three'"},
      {"CASE WHEN Qty > 5 THEN 'a' ELSE 'b' END", "VARCHAR 'b'"},
      {"CAST(Qty AS VARCHAR(10))", "VARCHAR '3'"},
      {"CAST('12' AS INTEGER) + 1", "INTEGER 13"},
      {"CAST('x' AS INTEGER)", "NULL"},
      {"CAST(Price AS DECIMAL(10,2))", "DECIMAL -2.50"},
      {"CAST(12345 AS VARCHAR(3))", "VARCHAR '123'"},
      {"SUM(Qty)", "INTEGER 3"},
      {"LIST(Name, ';')", "VARCHAR 'banana'"},
  });
  EXPECT_THROW(Eval("CAST(40000 AS SMALLINT)"), plat::EConvertError);
  // A 600-character result kept whole.
  const std::string Long = Eval("IF(TRUE THEN REPEAT('ab' FOR 300) ELSE '')");
  EXPECT_EQ(Long.size(), std::string("VARCHAR ''").size() + 600) << Long;
}

TEST_F(FunctionsTest, CurrentValuesFollowTheClock) {
  struct FixedClock : plat::Clock {
    plat::TDateTime NowLocal() override { return plat::EncodeDate(2024, 5, 1) + 0.5; }
    plat::TDateTime NowUtc() override { return NowLocal(); }
    uint64_t TickMs() override { return 0; }
    void SleepFor(int64_t) override {}
  } Clock;
  // Declared after Clock, so it is destroyed first and the override ends while the clock object
  // still exists. The cast of StartTime depends on it too, as the date it adds is the current one.
  plat::ScopedClockOverride Scope(Clock);
  CheckTable({
      {"CURRENT_DATE", "DATE 2024-05-01"},
      {"CURRENT_TIME", "TIME 12:00"},
      {"CURRENT_TIMESTAMP", "TIMESTAMP 2024-05-01 12:00"},
      {"CAST(StartTime AS TIMESTAMP)", "TIMESTAMP 2024-05-01 13:05:07.40"},
  });
  const std::string Guid = Eval("CURRENT_GUID");
  // The 38 characters are 32 hex digits, 4 hyphens and 2 braces. They start at index 9, after
  // VARCHAR and the quote, so the closing brace is at 9 + 37 = 46. ASSERT stops here because
  // substr throws when its start lies past the end.
  ASSERT_EQ(Guid.size(), std::string("VARCHAR ''").size() + 38) << Guid;
  EXPECT_EQ(Guid.substr(9, 1), "{");
  EXPECT_EQ(Guid.substr(46, 1), "}");
}

TEST_F(FunctionsTest, TextSearchAndTablesThroughTheirCursor) {
  exprtest::FakeCursor Cursor("Watcher");
  Cursor.LastAutoInc = 41;
  // Eval does not fit here, since the data source has to be attached to the field argument between
  // verification and evaluation. Running the same tree twice shows that the source is looked up
  // again.
  ExpTokenHolder Tree(H.Parse("TEXTSEARCH('nan' IN Name)", kAllOptions));
  H.Verify(Tree.get(), false);
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), "BOOLEAN False");  // no data source
  Tree->GetArgumentExpToken(1)->DataSource = &Cursor;
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), "BOOLEAN True");

  Tree.reset(H.Parse("TEXTOCCURS('an' IN Memo)", kAllOptions));
  H.Verify(Tree.get(), false);
  Row.SetText("Memo", "banana");  // a BLOB: no terminator, the match at its very end counts
  exprtest::FakeSourceTable Source;
  Source.Cursor = std::make_unique<exprtest::FakeCursor>("Watcher");
  Tree->GetArgumentExpToken(1)->DataSource = &Source;
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), "INTEGER 2");

  // Replacing the tree also drops its pointer to Source, which is declared after Tree and so is
  // destroyed before it.
  Tree.reset(H.Parse("LASTAUTOINC('Orders')", kAllOptions));
  H.Verify(Tree.get(), false);
  ASSERT_NE(Tree->DataSource, nullptr);
  auto* Table = static_cast<exprtest::FakeSourceTable*>(Tree->DataSource->AsSourceTable());
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), "INTEGER 0");  // not opened
  // Once the table has a cursor, the same tree reports that cursor's counter, so the earlier 0 is
  // not kept.
  Table->Cursor = std::make_unique<exprtest::FakeCursor>("Orders");
  Table->Cursor->LastAutoInc = 41;
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), "INTEGER 41");
}

TEST(AggregateOperatorByNameTest, NamesIgnoringCase) {
  EXPECT_EQ(AggregateOperatorByName("sum"), eoSUM);
  EXPECT_EQ(AggregateOperatorByName("RunSum"), eoRUNSUM);
  EXPECT_EQ(AggregateOperatorByName("STDDEV"), eoSTDDEV);
  EXPECT_EQ(AggregateOperatorByName("list"), eoLIST);
  EXPECT_EQ(AggregateOperatorByName("COUNT"), eoCOUNT);
  EXPECT_EQ(AggregateOperatorByName("MEDIAN"), eoNOTDEFINED);
}

}  // namespace
}  // namespace nimbra::exp_functions_test

namespace nimbra::exp_functions_test {
namespace {

// What the custom-function hook received on its last call.
struct HookCall {
  int Calls = 0;
  std::string Name;
  std::vector<TFunctionParam> Params;
  std::vector<std::string> LongValues;
  std::vector<uint8_t> Record;
  // Throw and Empty go the other way: a test sets them before the call to choose how the hook
  // fails.
  bool Throw = false;
  bool Empty = false;
};
// A global because TestHook is a plain function registered with a null context and has nowhere
// else to leave its findings.
HookCall LastCall;

// Copies what it is given, so the tests can look at it after the call, then answers with
// ResultSize zero bytes whose first is 7. Read as text that is the single character '\a', which
// the HASH tests expect.
void TestHook(void*, std::string_view FunctionName, uint8_t InParamCount, const TFunctionParam* InParams,
              const uint8_t* InRecordBuffer, const std::vector<std::string>& InLongValues, uint8_t,
              uint8_t, uint32_t ResultSize, std::optional<std::vector<uint8_t>>& ResultBuffer) {
  ++LastCall.Calls;
  LastCall.Name = FunctionName;
  LastCall.Params.assign(InParams, InParams + InParamCount);
  LastCall.LongValues = InLongValues;
  const TFunctionParam& Last = LastCall.Params.back();
  // The last slot ends at its offset plus one flag byte plus the value size. Params.back() above
  // needs at least one parameter.
  LastCall.Record.assign(InRecordBuffer, InRecordBuffer + Last.Offset + Last.DataSize + 1);
  if (LastCall.Throw) throw 42;  // any class, not only exceptions
  if (LastCall.Empty) return;
  ResultBuffer.emplace(ResultSize, 0);
  (*ResultBuffer)[0] = 7;
}

class CustomFunctionTest : public FunctionsTest {
 protected:
  CustomFunctionTest() {
    LastCall = HookCall{};
    GetEngine().SetCustomFunctionCallback(nullptr, TestHook);
  }
  ~CustomFunctionTest() override {
    // The callback sits in the engine, not in the fixture, and would stay installed for later
    // tests.
    GetEngine().SetCustomFunctionCallback(nullptr, nullptr);
  }
};

TEST_F(CustomFunctionTest, ParametersReachTheHook) {
  ExpTokenHolder Tree(H.Parse("ADD2(Qty, 5)", kAllOptions));
  H.Verify(Tree.get(), false);
  exprtest::FakeCursor Watcher("Watcher");
  // With a source attached, the parameter is named from the source, the field and its position
  // counted from 1, Watcher_Qty_1; the constant has neither and becomes Param_2.
  Tree->GetArgumentExpToken(0)->DataSource = &Watcher;
  EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
  EXPECT_EQ(LastCall.Name, "ADD2");
  ASSERT_EQ(LastCall.Params.size(), 2u);
  EXPECT_EQ(LastCall.Params[0].FieldName, "Watcher_Qty_1");
  EXPECT_EQ(LastCall.Params[1].FieldName, "Param_2");
  EXPECT_EQ(LastCall.Params[0].DataType, 6);
  // The first slot takes one flag byte and four value bytes, so the second starts at 5.
  EXPECT_EQ(LastCall.Params[1].Offset, 5);
  // Null flag, then the value.
  EXPECT_EQ(LastCall.Record[0], 1);
  // A flag of 1 means a value is present; its lowest byte comes first, so 3 appears directly at
  // index 1.
  EXPECT_EQ(LastCall.Record[1], 3);
  EXPECT_EQ(LastCall.Record[5], 1);
  EXPECT_EQ(LastCall.Record[6], 5);

  // A 600-character text travels as a Memo: its slot holds length and the
  // index of its bytes in the list of long values.
  EXPECT_EQ(Eval("HASH(REPEAT('ab' FOR 300))"), "VARCHAR '\a'");
  ASSERT_EQ(LastCall.Params.size(), 1u);
  EXPECT_EQ(LastCall.Params[0].DataType, 3);
  EXPECT_EQ(LastCall.Params[0].SubType, 22);
  EXPECT_EQ(LastCall.Params[0].FieldName, "Param_1");
  EXPECT_EQ(LastCall.Record[0], 1);
  // The index follows the flag and four length bytes. The first long value has index 1, so the
  // count does not start at 0.
  EXPECT_EQ(LastCall.Record[5], 1);
  ASSERT_EQ(LastCall.LongValues.size(), 1u);
  // Evaluating REPEAT alone does not call the hook, so LastCall still describes the HASH call.
  // Index 9 skips VARCHAR and the opening quote.
  EXPECT_EQ(LastCall.LongValues[0], Eval("REPEAT('ab' FOR 300)").substr(9, 600));

  // A text of spaces only arrives flagged NULL.
  EXPECT_EQ(Eval("HASH('   ')"), "VARCHAR '\a'");
  EXPECT_EQ(LastCall.Record[0], 0);
}

TEST_F(CustomFunctionTest, FailingOrMissingHookGivesNull) {
  LastCall.Throw = true;
  EXPECT_EQ(Eval("TWICE(Qty)"), "NULL");
  LastCall.Throw = false;
  LastCall.Empty = true;
  EXPECT_EQ(Eval("TWICE(Qty)"), "NULL");
  GetEngine().SetCustomFunctionCallback(nullptr, nullptr);
  // Without a hook the expression still parses and verifies, and only its value becomes NULL.
  EXPECT_EQ(Eval("TWICE(Qty)"), "NULL");
  EXPECT_EQ(H.Arena.LiveCount(), 0u);
}

// A query whose result cursor holds Records rows after the filter is built.
class CountingQuery : public exprtest::FakeQuery {
 public:
  using FakeQuery::FakeQuery;
  ExprCursor* ResultTable() override { return &Result; }
  exprtest::FakeCursor Result{"result"};
};

TEST_F(FunctionsTest, SubSelectInAsksTheResultCursor) {
  ExpTokenHolder Tree(H.Parse("Qty IN (SELECT x FROM t)", kAllOptions));
  H.Verify(Tree.get(), false);
  CountingQuery Query(&H.Parser);
  Tree->GetArgumentExpToken(1)->SourceObject = &Query;
  // No rows in the filtered result give False and two give True. Reusing one tree shows that the
  // first answer is not kept, and the filter is built once for each evaluation.
  for (int32_t Records : {0, 2}) {
    Query.Result.Records = Records;
    EvaluateExpression(Tree.get(), &Row, nullptr, FakeRecord::EvaluateField, 0);
    EXPECT_EQ(exprtest::NodeValueText(*Tree.get()), Records ? "BOOLEAN True" : "BOOLEAN False");
  }
  EXPECT_EQ(Query.SubSelectFilterCalls, 2);
}

}  // namespace
}  // namespace nimbra::exp_functions_test
