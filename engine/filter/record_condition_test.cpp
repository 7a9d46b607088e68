// TRecordCondition against the evaluator: for each condition of a table,
// over every record of a random table (NULLs in every column, the extremes
// of SMALLINT and LARGEINT, texts in both cases, blank and with high cp1252
// letters; in byte order and under a collating locale), the compiled
// verdict equals the evaluator's,
// and where the evaluator raises, the condition raises the same error; the
// conditions it does not compile are named.
#include "engine/filter/record_condition.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/storage/data_record.h"
#include "testkit/random_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// A verdict, or the error raised instead: its type and text.
template <class Decide>
std::string Outcome(Decide&& F) {
  // The error's type name is part of the string, so two exception classes with the same message
  // still count as different outcomes. An exception not derived from std::exception passes through
  // to the caller.
  try {
    return F() ? "TRUE" : "FALSE";
  } catch (const std::exception& error) {
    return std::string(typeid(error).name()) + ": " + error.what();
  }
}

// Fixture over one random table whose options, the seed 42 among them, are fixed apart from the
// locale. A text is prepared once and the same tree goes to the evaluator and to Compile, so a
// difference in verdict comes from compiling or deciding, not from parsing.
class RecordConditionTest : public ::testing::Test {
 protected:
  explicit RecordConditionTest(int32_t LocaleID = 0) {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    table_ = std::make_unique<testkit::RandomTable>(
        db_->Directory(), testkit::RandomTableOptions{.Seed = 42, .Rows = 1000, .LocaleID = LocaleID, .Copied = true});
  }
  // Table first, then database, the reverse of their construction, since the table was built on
  // the database's directory. The engine and the folder are members and are destroyed only after
  // this body.
  ~RecordConditionTest() override {
    table_.reset();
    db_.reset();
  }
  TDataCursor& c() { return table_->Cursor(); }
  // The condition as a filter prepares it.
  ExpTokenHolder Prepared(const std::string& Text, bool CaseInsensitive = false) {
    // The arena passed to the parser is the fixture's member, so it outlives the trees a test
    // holds.
    const TFilterCompileContext context{
        .TableName = "Artikel", .FieldClientData = &c(), .FieldCallback = VerifyFilterField};
    ExpTokenHolder parsed(CompileFilterExpression(Text, arena_, context));
    // The final false is the NoPartial option: partial matching stays on, which the conditions
    // with a trailing * rely on.
    return ExpTokenHolder(PrepareFilterExpression(parsed.get(), &c(), GetFilterFieldValue,
                                                  static_cast<LCID>(c().LocaleID()), CaseInsensitive, false));
  }
  // The table's live records as stored.
  std::vector<std::vector<uint8_t>> StoredRecords() {
    std::vector<std::vector<uint8_t>> records;
    // Physical record numbers start at 1, and PhysicalRecordsUsed is itself the last number to
    // read.
    for (int32_t n = 1; n <= c().PhysicalRecordsUsed(); ++n) {
      std::vector<uint8_t> record = testkit::ReadStoredRecord(c(), n);
      // The first stored byte tells a deleted slot from a live record; deleted slots are left out
      // because a filter is not asked about them.
      if (record[0] != kRecordDeleted) records.push_back(std::move(record));
    }
    return records;
  }
  // Each condition compiles and decides every record as the evaluator.
  template <size_t N>
  void ExpectDecidesAsTheEvaluator(const char* const (&Conditions)[N], bool CaseInsensitive = false) {
    std::vector<std::vector<uint8_t>> records = StoredRecords();
    // Guards against an empty success: with no records the loops below would find no difference.
    // The assertion leaves only this helper, so a test that calls it twice still makes its second
    // call.
    ASSERT_GT(records.size(), 500u);
    for (const char* text : Conditions) {
      SCOPED_TRACE(text);
      ExpTokenHolder tree = Prepared(text, CaseInsensitive);
      const std::optional<TRecordCondition> condition = TRecordCondition::Compile(c(), tree.get());
      // A condition that does not compile ends the list here, with its tree in the message,
      // because there is no verdict to compare.
      ASSERT_TRUE(condition.has_value()) << DumpExpTokenTree(tree.get());
      int differ = 0;
      for (std::vector<uint8_t>& record : records) {
        const std::string expected = Outcome([&] { return EvaluateFilterRecord(c(), tree.get(), record.data()); });
        const std::string got = Outcome([&] { return condition->Decide(record.data()); });
        // The counter rises only on a difference, since && skips it otherwise. With 10 differing
        // records the first three are reported and the other seven only counted, which keeps a
        // broken condition from flooding the log.
        if (got != expected && ++differ <= 3) ADD_FAILURE() << "evaluator " << expected << ", condition " << got;
      }
    }
  }

  // The declaration order matters: members are destroyed in reverse, so the folder goes last,
  // after the table, database and engine that work in it.
  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<testkit::RandomTable> table_;
  ExpTokenArena arena_;
};

// The last two conditions are a pair about evaluation order: the right operand can raise, and AND
// and OR skip it for opposite values of the left one. Evaluating it too often or too rarely shows
// up as an error on one side only.
TEST_F(RecordConditionTest, DecidesEveryRecordAsTheEvaluator) {
  // The raising conditions need large values. A SMALLINT extreme of 32767 gives about 1.15e18
  // after four factors, which still fits 64 bits, and about 3.78e22 after five, past the limit of
  // about 9.22e18. A price of 7.5 becomes 7.5e300 and then 7.5e600, beyond a double's range of
  // about 1.8e308, while a price of 0 stays 0 and raises nothing.
  const char* compiled[] = {"Qty * 2 > 150",
                            "Qty + Cat < 30",
                            "Cat - Qty >= 0",
                            "2 * Qty <= Cat",
                            "Id * Id * Id > 1000",
                            "Small * 100 > 5",
                            "Serial * 3 > 0",
                            "Serial * Serial > 0",                        // raises: outside 64 bits
                            "Small * Small * Small * Small * Small > 0",  // raises: outside the result's type
                            "Serial - Serial = 0",
                            "Price * 2 > 15.5",
                            "Price + Qty <= 20",
                            "Price * 1e300 * 1e300 > 0",  // raises: infinite
                            "Price = 7.5",
                            "Qty = Price",
                            "Qty = NULL",
                            "Qty <> NULL",
                            "Qty >= NULL",
                            "Qty <= NULL",
                            "Qty < NULL",
                            "Qty > NULL",
                            "Qty = Cat",
                            "Qty >= Cat",
                            "Sold = TRUE",
                            "NOT Sold",
                            "Sold = 1",
                            "Sold <> FALSE",
                            "Qty BETWEEN 10 AND 20",
                            "Price NOT BETWEEN 2 AND 10.5",
                            "Cat BETWEEN Qty AND 50",
                            "Qty BETWEEN Small * 1000 AND 7",
                            "(Qty > 50 OR Cat < 3) AND NOT (Price < 5)",
                            "Qty > 50 AND Serial * 5 > 0",
                            "Qty > 50 OR Serial * 5 > 0"};
  ExpectDecidesAsTheEvaluator(compiled);
}

// Texts: = and <> take the NULL rule, the orderings compare the stored
// bytes ('' is a NULL text); a trailing * or a LIKE prefix compares a
// prefix; without regard to case, = and <> are prepared into a form of
// their own.
const char* const kTextConditions[] = {"Title = 'Lampe'",
                                       "Title <> 'Lampe'",
                                       "Title = 'lampe'",
                                       "Title < 'Lampe'",
                                       "Title >= 'lampe'",
                                       "Title > 'Tisch'",
                                       "Title <= ''",
                                       "Title > ''",
                                       "Title = ''",
                                       "Title <> ''",
                                       "Title = NULL",
                                       "Title <> NULL",
                                       "Title < NULL",
                                       "Title >= NULL",
                                       "Title = '\xC4hre'",
                                       "Title > '\xC4'",
                                       "Title = Seller",
                                       "Title <> Seller",
                                       "Title < Seller",
                                       "Seller >= Title",
                                       "Title BETWEEN 'L' AND 'T'",
                                       "Title NOT BETWEEN 'Lamp' AND 'Stuhl'",
                                       "Title = 'Lampe*'",
                                       "Title <> 'La*'",
                                       "Title = 'l*'",
                                       "Title LIKE 'La%'",
                                       "Title NOT LIKE 'T%'",
                                       "Qty > 5 AND Title = 'Tisch'",
                                       "Title = 'Lampe' OR Seller > 'M'",
                                       "NOT (Title < 'M')"};

TEST_F(RecordConditionTest, DecidesTextsAsTheEvaluator) {
  ExpectDecidesAsTheEvaluator(kTextConditions);
  // The flag changes the prepared tree, so the same texts exercise other nodes. No expected rows
  // are written down; the evaluator's verdict is the only reference.
  ExpectDecidesAsTheEvaluator(kTextConditions, true);
}

class RecordConditionGermanTest : public RecordConditionTest {
 protected:
  // 1031 is the decimal form of 0x0407, German (Germany). The subclass exists because gtest
  // creates fixtures through a default constructor and cannot pass the locale itself.
  RecordConditionGermanTest() : RecordConditionTest(1031) {}
};

// The list is repeated because orderings depend on the locale: by bytes \xC4 comes after all ASCII
// letters, whereas German collation places it next to A.
TEST_F(RecordConditionGermanTest, DecidesTextsAsTheEvaluator) {
  ExpectDecidesAsTheEvaluator(kTextConditions);
  ExpectDecidesAsTheEvaluator(kTextConditions, true);
}

// Dates and timestamps are ordered together in milliseconds (a date from
// its midnight), times with times.
TEST_F(RecordConditionTest, DecidesDatesAndTimesAsTheEvaluator) {
  // The time of day decides within one date: 13:45:10 is 49,510,000 ms after midnight, so a date
  // of 2024-02-28 lies below that timestamp, but equals '2024-02-28 00:00'.
  const char* compiled[] = {"Born > '2024-01-01'",
                            "Born = '2024-02-28'",
                            "Born <> '2024-02-28'",
                            "Born <= NULL",
                            "Born > NULL",
                            "Start < '10:00'",
                            "Start >= '08:00:00'",
                            "Start = Start",
                            "Ends < '2024-02-28 13:45:10'",
                            "Ends = '2024-02-28 00:00'",
                            "Ends >= '2024-03-01'",
                            "Ends = Born",
                            "Born < Ends",
                            "Ends <> NULL",
                            "Ends BETWEEN Born AND '2024-03-01 08:00'",
                            "Born NOT BETWEEN '2024-01-01' AND Ends",
                            "Ends > '2024-02-28' AND Qty > 10"};
  ExpectDecidesAsTheEvaluator(compiled);
}

// Several texts differ from a compiled form by one construct, such as / for * or '%e' for 'La%'.
// In the AND condition the left side alone would compile, yet one operand that does not makes
// Compile refuse the whole tree. A form that Compile learns later has to move from here to a list
// checked against the evaluator.
TEST_F(RecordConditionTest, LeavesOtherConditionsToTheEvaluator) {
  const char* others[] = {"Amount > 5",          "Qty IN (1, 2, 3)",
                          "Qty / 2 > 3",         "UPPER(Title) = 'X'",
                          "-Qty < 5",            "Qty + NULL = NULL",
                          "Born + 1 > Ends",     "Ends - Born > 2",
                          "Title + 'x' = 'y'",   "Qty > 5 AND Title LIKE '%e'",
                          "Title LIKE 'L_mpe'"};
  for (const char* text : others) {
    SCOPED_TRACE(text);
    ExpTokenHolder tree = Prepared(text);
    // Preparing has to succeed first, so what is tested is the refusal by Compile, not a rejected
    // text.
    EXPECT_FALSE(TRecordCondition::Compile(c(), tree.get()).has_value());
  }
}

}  // namespace
}  // namespace nimbra
