/*
 * Checks the resolver, the delta record and the interface's default answers. RecordingTarget plays
 * the storage: some of its fields decide how a statement ends, the others record what was asked of
 * it, in order. The helpers build changes to records with a key Nr and a text Titel, and the tests
 * compare the resulting statements, parameters and transaction steps with literal expectations.
 */
#include "platform/data/provider_support.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/data/db_texts.h"

namespace plat {
namespace {

// A storage that records what the resolver asks of it.
class RecordingTarget : public IProviderSupport {
 public:
  std::string table = "Artikel";
  std::string keys = "Nr";
  // With 0, an update or delete counts as a lost record.
  int rows = 1;
  std::set<size_t> failing;  // the statements (0-based, in the order tried) that raise
  size_t tried = 0;
  std::vector<std::string> statements;
  std::vector<std::string> params;  // "name=value" per statement, joined by ","
  std::vector<std::string> transactions;
  bool in_transaction = false;
  bool apply_itself = false;

  std::string PSGetTableName() override { return table; }
  std::string PSGetKeyFields() override { return keys; }
  bool PSInTransaction() override { return in_transaction; }
  void PSStartTransaction() override {
    transactions.push_back("start");
    in_transaction = true;
  }
  void PSEndTransaction(bool commit) override {
    transactions.push_back(commit ? "commit" : "rollback");
    in_transaction = false;
  }
  bool PSUpdateRecord(TUpdateKind, const TDeltaRecord&) override { return apply_itself; }
  int PSExecuteStatement(const std::string& sql, const TParams* list) override {
    // The counter moves on before the throw, so a raising statement is counted in tried but
    // missing from statements and params.
    if (failing.count(tried++) != 0) throw EDatabaseError("Schlüsselverletzung");
    statements.push_back(sql);
    std::string text;
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
      text += (i ? "," : "") + list->Items(i)->Name() + "=" + list->Items(i)->AsString();
    }
    params.push_back(text);
    return rows;
  }
};

// The old values stay unassigned; an insert is built from the new ones.
TDeltaRecord Insert(int nr, const char* titel) {
  return {ukInsert, {{"Nr", ftInteger, {}, Variant(nr)}, {"Titel", ftString, {}, Variant(std::string(titel))}}};
}
// Nr has no new value, so it counts as unchanged: it identifies the row but is not in SET.
TDeltaRecord Modify(int nr, const char* old_titel, const char* new_titel) {
  return {ukModify,
          {{"Nr", ftInteger, Variant(nr), {}},
           {"Titel", ftString, Variant(std::string(old_titel)), Variant(std::string(new_titel))}}};
}
// Titel's old value is Null, which becomes IS NULL when no key fields are given.
TDeltaRecord Remove(int nr) {
  return {ukDelete, {{"Nr", ftInteger, Variant(nr), {}}, {"Titel", ftString, Variant::Null(), {}}}};
}

// The parameters are compared in order too: in the update, Titel from SET comes before OLD_Nr from
// WHERE.
TEST(DeltaResolverTest, EachKindBecomesItsStatementInOneTransaction) {
  RecordingTarget target;
  TDeltaResolver(target).Apply({Insert(1, "Uhr"), Modify(2, "Alt", "Neu"), Remove(3)});
  EXPECT_EQ(target.statements, (std::vector<std::string>{
                                   "INSERT INTO \"Artikel\" (\"Nr\", \"Titel\") VALUES (:Nr, :Titel)",
                                   "UPDATE \"Artikel\" SET \"Titel\" = :Titel WHERE \"Nr\" = :OLD_Nr",
                                   "DELETE FROM \"Artikel\" WHERE \"Nr\" = :OLD_Nr",
                               }));
  EXPECT_EQ(target.params, (std::vector<std::string>{"Nr=1,Titel=Uhr", "Titel=Neu,OLD_Nr=2", "OLD_Nr=3"}));
  EXPECT_EQ(target.transactions, (std::vector<std::string>{"start", "commit"}));
}

TEST(DeltaResolverTest, WithoutKeyFieldsEveryOldValueIdentifiesTheRecord) {
  RecordingTarget target;
  target.keys.clear();
  TDeltaResolver(target).Apply({Remove(3)});
  EXPECT_EQ(target.statements.at(0), "DELETE FROM \"Artikel\" WHERE \"Nr\" = :OLD_Nr AND \"Titel\" IS NULL");
}

// Statement 1 is the delete, so the update has already run when it raises. With rows 0 the update
// itself fails, without a throw from the storage. In the last case the target is already in a
// transaction, so neither start nor rollback is recorded.
TEST(DeltaResolverTest, FailuresRollBackAndRaiseTheUpdateError) {
  struct Case {
    const char* name;
    std::set<size_t> failing;
    int rows;
    bool in_transaction;
    const char* message;
    std::vector<std::string> transactions;
  };
  const Case cases[] = {
      {"statement raises", {1}, 1, false, "Schlüsselverletzung", {"start", "rollback"}},
      {"no row changed", {}, 0, false, db_texts::kRecordChanged, {"start", "rollback"}},
      {"caller's transaction stays open", {1}, 1, true, "Schlüsselverletzung", {}},
  };
  for (const Case& c : cases) {
    RecordingTarget target;
    target.failing = c.failing;
    target.rows = c.rows;
    target.in_transaction = c.in_transaction;
    try {
      TDeltaResolver(target).Apply({Modify(2, "Alt", "Neu"), Remove(3)});
      ADD_FAILURE() << c.name;
    } catch (const EUpdateError& error) {
      EXPECT_EQ(error.Message, c.message) << c.name;
      // The causes are not update errors themselves, so the wrapping error has code 0.
      EXPECT_EQ(error.ErrorCode, 0) << c.name;
      EXPECT_TRUE(error.OriginalException) << c.name;
    }
    EXPECT_EQ(target.transactions, c.transactions) << c.name;
  }
}

// The four changes make statements 0 to 3. With budget 1 and statements 0, 2 and 3 set to fail,
// the first failure is tolerated, statement 1 runs, and the failure of 2 makes 2 > 1. Statement 3
// is then not reached, so tried ends at 3 and the failure list at {0, 2}.
TEST(DeltaResolverTest, FailuresWithinTheBudgetAreReportedAndTheRestCommits) {
  struct Case {
    const char* name;
    int max_errors;
    std::set<size_t> failing;
    std::vector<size_t> failures;  // delta places reported
    bool aborted;
    size_t tried;
    std::vector<std::string> transactions;
  };
  const Case cases[] = {
      {"no failure", 0, {}, {}, false, 4, {"start", "commit"}},
      {"first failure stops at budget 0", 0, {1}, {1}, true, 2, {"start", "rollback"}},
      {"one failure within budget 1", 1, {1}, {1}, false, 4, {"start", "commit"}},
      {"second failure exceeds budget 1", 1, {0, 2, 3}, {0, 2}, true, 3, {"start", "rollback"}},
      {"no limit", -1, {0, 2, 3}, {0, 2, 3}, false, 4, {"start", "commit"}},
      {"every change fails, no limit", -1, {0, 1, 2, 3}, {0, 1, 2, 3}, false, 4, {"start", "commit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    target.failing = c.failing;
    const TResolveResult result = TDeltaResolver(target).ApplyUpdates(
        {Insert(1, "Uhr"), Modify(2, "Alt", "Neu"), Remove(3), Remove(4)}, {.MaxErrors = c.max_errors});
    // Delta places equal statement numbers here, as each of the four changes makes one statement.
    std::vector<size_t> failures;
    for (const TUpdateFailure& failure : result.Failures) {
      failures.push_back(failure.Index);
      EXPECT_EQ(failure.Error.Message, "Schlüsselverletzung");
    }
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(result.Aborted, c.aborted);
    EXPECT_EQ(target.tried, c.tried);
    EXPECT_EQ(target.transactions, c.transactions);
  }
}

// The abort shows in the result, but the target sees no rollback and its transaction stays open.
TEST(DeltaResolverTest, ACallersTransactionIsLeftToTheCallerWhenTheBudgetIsExceeded) {
  RecordingTarget target;
  target.in_transaction = true;
  target.failing = {0};
  const TResolveResult result = TDeltaResolver(target).ApplyUpdates({Remove(3), Remove(4)}, {.MaxErrors = 0});
  EXPECT_TRUE(result.Aborted);
  EXPECT_TRUE(target.transactions.empty());
  EXPECT_TRUE(target.in_transaction);
}

// PSUpdateRecord answering true ends the change before any SQL is generated.
TEST(DeltaResolverTest, TheDatasetMayApplyAChangeItself) {
  RecordingTarget target;
  target.apply_itself = true;
  TDeltaResolver(target).Apply({Insert(1, "Uhr")});
  EXPECT_TRUE(target.statements.empty());
}

// The refusals are raised while the SQL is generated, inside ApplyOne, so they arrive as update
// errors just like a failed statement.
TEST(DeltaResolverTest, ChangesWithoutATableOrValuesAreRefused) {
  RecordingTarget target;
  target.table.clear();
  EXPECT_THROW(TDeltaResolver(target).Apply({Remove(1)}), EUpdateError);
  RecordingTarget empty_insert;
  // A Null new value is left out of an insert, which leaves no column to name.
  EXPECT_THROW(TDeltaResolver(empty_insert).Apply({TDeltaRecord{ukInsert, {{"Nr", ftInteger, {}, Variant::Null()}}}}),
               EUpdateError);
  RecordingTarget unchanged;
  // A modification without new values makes no statement and is not an error.
  TDeltaResolver(unchanged).Apply({TDeltaRecord{ukModify, {{"Nr", ftInteger, Variant(1), {}}}}});
  EXPECT_TRUE(unchanged.statements.empty());
}

// "titel" matches Titel regardless of case. OLD_Preis names no field and "OLD_" has nothing after
// the prefix, so both stay unbound.
TEST(DeltaRecordTest, ParametersTakeNewOldAndUnchangedValues) {
  const TDeltaRecord delta = Modify(7, "Alt", "Neu");
  TParams params;
  params.CreateParam(ftUnknown, "titel");
  params.CreateParam(ftUnknown, "OLD_Titel");
  params.CreateParam(ftUnknown, "Nr");  // unchanged: its old value
  params.CreateParam(ftUnknown, "OLD_Preis");
  params.CreateParam(ftUnknown, "OLD_");
  delta.AssignParams(params);
  EXPECT_EQ(params.Items(0)->AsString(), "Neu");
  EXPECT_EQ(params.Items(1)->AsString(), "Alt");
  EXPECT_EQ(params.Items(2)->AsInteger(), 7);
  EXPECT_EQ(params.Items(2)->DataType(), ftInteger);
  EXPECT_FALSE(params.Items(3)->Bound());
  EXPECT_FALSE(params.Items(4)->Bound());
}

TEST(ProviderSupportTest, FrameworkAnswers) {
  IProviderSupport plain;
  EXPECT_EQ(plain.PSGetQuoteChar(), "\"");
  EXPECT_FALSE(plain.PSIsSQLBased());
  EXPECT_THROW(plain.PSExecuteStatement("SELECT 1", nullptr), EDatabaseError);
  const EUpdateError first = plain.PSGetUpdateException(std::make_exception_ptr(EDatabaseError("a")), nullptr);
  EXPECT_EQ(first.Message, "a");
  // first is an EUpdateError already and passes through unwrapped.
  const EUpdateError again = plain.PSGetUpdateException(std::make_exception_ptr(first), nullptr);
  EXPECT_EQ(again.Message, "a");
  // For a standard exception the text comes from what().
  EXPECT_EQ(plain.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("b")), &first).Message, "b");
}

}  // namespace
}  // namespace plat
