// Provider support of the table and query components and the update
// objects: a delta of changes applied through each of them to a real table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/nimbra_update_object.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/provider_support.h"
#include "testkit/engine_error_code.h"

namespace nimbra {
namespace {

using plat::TDeltaRecord;
using plat::Variant;

// Each field holds a name, a type, an old value and a new value. An insert has new values only.
TDeltaRecord Insert(int Id, const std::string& Name) {
  return {plat::ukInsert, {{"Id", plat::ftInteger, {}, Variant(Id)}, {"Name", plat::ftString, {}, Variant(Name)}}};
}
// Id carries just its old value, which marks it as unchanged and locates the row; Name carries
// both.
TDeltaRecord Modify(int Id, const std::string& OldName, const std::string& NewName) {
  return {plat::ukModify,
          {{"Id", plat::ftInteger, Variant(Id), {}}, {"Name", plat::ftString, Variant(OldName), Variant(NewName)}}};
}
// A delete has old values only, since there is no new row.
TDeltaRecord Remove(int Id, const std::string& Name) {
  return {plat::ukDelete, {{"Id", plat::ftInteger, Variant(Id), {}}, {"Name", plat::ftString, Variant(Name), {}}}};
}

// Every test starts from a table Artikel with the rows 1=Eins, 2=Zwei and 3=Drei, built in the
// constructor.
class ProviderTest : public testkit::ComponentTest {
 protected:
  ProviderTest() {
    DefaultSession().SetKeepConnections(false);
    testkit::ArticleDatabase articles(dir_.path());
    articles.CreateArticles();
    auto table = Table();
    table->Open();
    for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{1, "Eins"}, {2, "Zwei"}, {3, "Drei"}}) {
      table->Append();
      table->FieldByName("Id").SetAsInteger(id);
      table->FieldByName("Name").SetAsString(name);
      table->Post();
    }
  }
  // Returns a closed table; callers open it when they need a cursor.
  std::unique_ptr<TNIMBRATable> Table() {
    auto table = std::make_unique<TNIMBRATable>();
    table->SetDatabaseName(dir_.path());
    table->SetTableName("Artikel");
    return table;
  }
  std::unique_ptr<TNIMBRAQuery> Query(const std::string& SQL) {
    auto query = std::make_unique<TNIMBRAQuery>();
    query->SetDatabaseName(dir_.path());
    query->SetSQL(SQL);
    return query;
  }
  // "Id=Name" of every row in key order.
  std::vector<std::string> Rows() {
    // Reads through a separate table component, so a test compares the stored rows and not the
    // state of the component under test.
    auto table = Table();
    table->Open();
    std::vector<std::string> rows;
    for (table->First(); !table->Eof(); table->Next()) {
      rows.push_back(table->FieldByName("Id").AsString() + "=" + table->FieldByName("Name").AsString());
    }
    return rows;
  }
  // A plain parameter name takes the new value of a field and the OLD_ prefix the old one. The
  // UPDATE also compares the old name, so a row whose name has changed in the meantime matches
  // nothing and affects 0 rows.
  static void FillUpdateSQL(TNIMBRAUpdateSQL& Update) {
    Update.InsertSQL().SetText("INSERT INTO Artikel (Id, Name) VALUES (:Id, :Name)");
    Update.ModifySQL().SetText("UPDATE Artikel SET Name = :Name WHERE Id = :OLD_Id AND Name = :OLD_Name");
    Update.DeleteSQL().SetText("DELETE FROM Artikel WHERE Id = :OLD_Id");
  }
};

const std::vector<std::string> kUnchanged = {"1=Eins", "2=Zwei", "3=Drei"};

// Each way a dataset applies a delta, on its own fresh component.
struct Target {
  const char* name;
  std::function<std::unique_ptr<TNIMBRADBDataSet>(ProviderTest&)> make;
};

class ProviderCasesTest : public ProviderTest {
 protected:
  std::vector<Target> Targets() {
    // The lambdas capture the fixture, so the targets must not outlive it. Each call of make
    // builds a new component, which keeps state from leaking between the blocks of a test.
    return {
        {"table", [this](ProviderTest&) -> std::unique_ptr<TNIMBRADBDataSet> {
           auto table = Table();
           table->Open();
           return table;
         }},
        {"query", [this](ProviderTest&) -> std::unique_ptr<TNIMBRADBDataSet> {
           auto query = Query("SELECT Id, Name FROM Artikel ORDER BY Id");
           query->Open();
           return query;
         }},
        {"update object", [this](ProviderTest&) -> std::unique_ptr<TNIMBRADBDataSet> {
           // This table stays closed: its changes run as SQL statements and need no cursor.
           auto table = Table();
           auto* update = new TNIMBRAUpdateSQL(table.get());  // owned by the table
           FillUpdateSQL(*update);
           table->SetUpdateObject(update);
           return table;
         }},
    };
  }
};

// Covers an insert, a modify and a delete in one delta, for each target.
TEST_F(ProviderCasesTest, DeltaAppliesThroughEachTarget) {
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.name);
    {
      // The inner scope destroys the dataset before the rows are read back.
      auto dataset = target.make(*this);
      plat::TDeltaResolver(*dataset).Apply({Insert(4, "Vier"), Modify(2, "Zwei", "Zwo"), Remove(3, "Drei")});
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1=Eins", "2=Zwo", "4=Vier"}));
    {  // back to the start for the next target
      auto dataset = target.make(*this);
      plat::TDeltaResolver(*dataset).Apply({Remove(4, "Vier"), Modify(2, "Zwo", "Zwei"), Insert(3, "Drei")});
    }
    // An assertion instead of an expectation, because the remaining targets would start from wrong
    // rows and fail for no reason of their own.
    ASSERT_EQ(Rows(), kUnchanged);
  }
}

TEST_F(ProviderCasesTest, ConflictRaisesTheEngineErrorAndRollsBackTheWholeDelta) {
  // The expected code comes from provoking the same violation directly, so no number is written
  // into the test.
  const uint16_t key_violation = testkit::EngineErrorCode(
      [&] { Query("INSERT INTO Artikel (Id, Name) VALUES (1, 'Doppelt')")->ExecSQL(); });
  // Errors that do not come from the engine carry code 0, so a 0 here would make the comparison
  // below meaningless.
  ASSERT_NE(key_violation, 0);
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.name);
    auto dataset = target.make(*this);
    try {
      // The first two changes are valid and only the third repeats key 1, so the unchanged rows
      // below prove that the earlier work is undone too.
      plat::TDeltaResolver(*dataset).Apply({Insert(5, "Fünf"), Modify(2, "Zwei", "Zwo"), Insert(1, "Doppelt")});
      ADD_FAILURE() << "no error";
    } catch (const plat::EUpdateError& error) {
      EXPECT_EQ(error.ErrorCode, key_violation);
      try {
        // The engine's own exception travels inside the update error. An original of another type
        // would escape this handler and fail the test.
        std::rethrow_exception(error.OriginalException);
      } catch (const ENIMBRAEngineError& engine) {
        EXPECT_EQ(error.Message, engine.Message);
      }
    }
    // No transaction may stay open after the failure, or the next target would start inside it.
    EXPECT_FALSE(dataset->PSInTransaction());
    EXPECT_EQ(Rows(), kUnchanged);
  }
}

// With a budget of errors the resolver goes past a failing change: the
// engine undoes that change alone, each error carries the code of the one
// before it, and the rest commits; one failure too many rolls back all.
TEST_F(ProviderCasesTest, FailuresWithinTheBudgetAreReportedAndTheRestCommits) {
  const uint16_t key_violation = testkit::EngineErrorCode(
      [&] { Query("INSERT INTO Artikel (Id, Name) VALUES (1, 'Doppelt')")->ExecSQL(); });
  // The changes at index 0 and 2 repeat existing keys and fail; those at 1 and 3 are valid.
  const std::vector<TDeltaRecord> delta = {Insert(1, "Doppelt"), Insert(4, "Vier"), Insert(2, "Doppelt"),
                                           Modify(3, "Drei", "Drai")};
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.name);
    {
      auto dataset = target.make(*this);
      // With a budget of one error the failure at index 0 is tolerated and the one at index 2 is
      // too many. Both are reported, and the valid insert of row 4 is rolled back with them.
      const plat::TResolveResult over = plat::TDeltaResolver(*dataset).ApplyUpdates(delta, {.MaxErrors = 1});
      EXPECT_TRUE(over.Aborted);
      EXPECT_EQ(over.Failures.size(), 2u);
      EXPECT_FALSE(dataset->PSInTransaction());
    }
    EXPECT_EQ(Rows(), kUnchanged);
    {
      auto dataset = target.make(*this);
      // A budget of -1 sets no limit, so both failures are reported and the run still reaches
      // index 3.
      const plat::TResolveResult within = plat::TDeltaResolver(*dataset).ApplyUpdates(delta, {.MaxErrors = -1});
      EXPECT_FALSE(within.Aborted);
      ASSERT_EQ(within.Failures.size(), 2u);
      EXPECT_EQ(within.Failures[0].Index, 0u);
      EXPECT_EQ(within.Failures[0].Error.ErrorCode, key_violation);
      // The first failure has no predecessor and shows 0; the second, at index 2, shows the code
      // of the first.
      EXPECT_EQ(within.Failures[0].Error.PreviousError, 0);
      EXPECT_EQ(within.Failures[1].Index, 2u);
      EXPECT_EQ(within.Failures[1].Error.ErrorCode, key_violation);
      EXPECT_EQ(within.Failures[1].Error.PreviousError, key_violation);
      EXPECT_FALSE(dataset->PSInTransaction());
    }
    // Only the changes at index 1 and 3 took effect: row 4 was added and row 3 renamed.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1=Eins", "2=Zwei", "3=Drai", "4=Vier"}));
    {  // back to the start for the next target
      auto dataset = target.make(*this);
      plat::TDeltaResolver(*dataset).Apply({Remove(4, "Vier"), Modify(3, "Drai", "Drei")});
    }
    ASSERT_EQ(Rows(), kUnchanged);
  }
}

TEST_F(ProviderCasesTest, MissingRowIsNotFound) {
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.name);
    auto dataset = target.make(*this);
    // The targets fail in different places, so the expected message depends on whether an update
    // object is linked.
    const bool update_object = dataset->UpdateObject() != nullptr;
    try {
      // The insert is valid and the row 9 does not exist, so the insert has to be undone as well.
      plat::TDeltaResolver(*dataset).Apply({Insert(6, "Sechs"), Modify(9, "Neun", "Zwo")});
      ADD_FAILURE() << "no error";
    } catch (const plat::EUpdateError& error) {
      // With an update object the UPDATE affects 0 rows and PSUpdateRecord raises the not-found
      // text; the other targets report a changed record. Neither is an engine error, hence code 0.
      EXPECT_EQ(error.Message, update_object ? plat::db_texts::kRecordNotFound : plat::db_texts::kRecordChanged);
      EXPECT_EQ(error.ErrorCode, 0);
    }
    EXPECT_EQ(Rows(), kUnchanged);
  }
}

// Runs once without and once with an update object, since the handler has to come before both ways
// of applying a change.
TEST_F(ProviderTest, OnUpdateRecordThatAppliesSkipsTheDefaultPath) {
  for (const bool with_update_object : {false, true}) {
    SCOPED_TRACE(with_update_object);
    auto table = Table();
    // Declared after the table and so destroyed before it; the table's link is cleared by
    // notification at that point.
    TNIMBRAUpdateSQL update;
    FillUpdateSQL(update);
    if (with_update_object) table->SetUpdateObject(&update);
    table->Open();
    std::vector<plat::TUpdateKind> asked;
    table->OnUpdateRecord = [&](plat::TDataSet& DataSet, const TDeltaRecord& Delta, plat::TUpdateKind Kind,
                                plat::TUpdateAction& Action) {
      EXPECT_EQ(&DataSet, table.get());
      // The handler sees the action as PSUpdateRecord sets it before the call.
      EXPECT_EQ(Action, plat::uaFail);
      EXPECT_EQ(Delta.UpdateKind, Kind);
      asked.push_back(Kind);
      if (Kind == plat::ukDelete) Action = plat::uaApplied;  // "deleted" by the handler: nothing happens
      if (Kind == plat::ukInsert) Action = plat::uaSkip;     // not applied: the default path runs
    };
    plat::TDeltaResolver(*table).Apply({Remove(3, "Drei"), Insert(4, "Vier")});
    // One call for each change, in the order of the delta, even for the change the handler claims
    // to have applied.
    EXPECT_EQ(asked, (std::vector<plat::TUpdateKind>{plat::ukDelete, plat::ukInsert}));
    table->Close();
    // Row 3 is still there because nothing but the handler dealt with its delete, while row 4 came
    // in through the default path or the update object.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1=Eins", "2=Zwei", "3=Drei", "4=Vier"}));
    // Removes row 4, so the second round starts from the same three rows.
    Query("DELETE FROM Artikel WHERE Id = 4")->ExecSQL();
  }
}

// The caller owns the transaction here, not the resolver.
TEST_F(ProviderTest, ProviderTransactionRollsBackAsAWhole) {
  auto table = Table();
  table->Open();
  EXPECT_FALSE(table->PSInTransaction());
  table->PSStartTransaction();
  EXPECT_TRUE(table->PSInTransaction());
  // DBFlags is a bit set, so the flag number has to be shifted into a mask first.
  EXPECT_TRUE(table->DBFlags() & (1u << kDBFlagProvider));
  plat::TDeltaResolver(*table).Apply({Insert(4, "Vier"), Remove(1, "Eins")});  // inside the caller's transaction
  // The resolver finds a running transaction and leaves it open after applying its delta.
  EXPECT_TRUE(table->PSInTransaction());
  // False asks for a rollback, which undoes both changes of the delta and clears the provider
  // flag.
  table->PSEndTransaction(false);
  EXPECT_FALSE(table->PSInTransaction());
  EXPECT_FALSE(table->DBFlags() & (1u << kDBFlagProvider));
  table->Close();
  EXPECT_EQ(Rows(), kUnchanged);
}

TEST_F(ProviderTest, UpdateObjectLinksOneDataSetAtATime) {
  auto first = Table();
  auto second = Table();
  auto update = std::make_unique<TNIMBRAUpdateSQL>();
  first->SetUpdateObject(update.get());
  EXPECT_EQ(update->DataSet(), first.get());
  // Linking to the second dataset has to cut the first one's link as well, without a call on the
  // first.
  second->SetUpdateObject(update.get());
  EXPECT_EQ(first->UpdateObject(), nullptr);
  EXPECT_EQ(update->DataSet(), second.get());
  second->SetUpdateObject(nullptr);
  EXPECT_EQ(update->DataSet(), nullptr);
  second->SetUpdateObject(update.get());
  // The update object goes first here, and the dataset must not keep a pointer to it.
  update.reset();
  EXPECT_EQ(second->UpdateObject(), nullptr);
  TNIMBRAUpdateSQL survivor;
  second->SetUpdateObject(&survivor);
  // Now the dataset goes first, and the surviving update object must lose its back pointer.
  second.reset();
  EXPECT_EQ(survivor.DataSet(), nullptr);
  EXPECT_EQ(survivor.GetSQL(plat::ukModify), "");
}

TEST_F(ProviderTest, TableAnswersKeyOrderAndRange) {
  auto table = Table();
  table->Open();
  EXPECT_EQ(table->PSGetTableName(), "Artikel");
  EXPECT_EQ(table->PSGetQuoteChar(), "\"");
  EXPECT_FALSE(table->PSIsSQLBased());
  EXPECT_TRUE(table->PSIsSQLSupported());
  // The dataset has no key of its own, so the answer comes from the unique index on Id.
  EXPECT_EQ(table->PSGetKeyFields(), "Id");
  EXPECT_EQ(table->PSGetDefaultOrder()->Fields(), "Id");
  // The index in use takes precedence over the primary index in the default order.
  table->SetIndexName("ByName");
  EXPECT_EQ(table->PSGetDefaultOrder()->Fields(), "Name");
  // Kinds of 0 asks for all indexes, here the one on Id and ByName; the next check narrows them to
  // the primary one.
  EXPECT_EQ(table->PSGetIndexDefs(0)->Count(), 2);
  EXPECT_EQ(table->PSGetIndexDefs(plat::IndexOption(plat::ixPrimary))->Items(0)->Fields(), "Id");
  // Back to the order by Id, because the unnamed range value below is matched to the first field
  // of the index in use.
  table->SetIndexName("");

  plat::TParams range;
  // One value of 2 sets both ends of the range on Id, which leaves the single row Zwei.
  range.CreateParam(plat::ftInteger, "")->SetAsInteger(2);
  table->PSSetParams(range);
  EXPECT_TRUE(table->Ranged());
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "Zwei");
  // An empty list cancels the range, and all three rows are back.
  table->PSSetParams(plat::TParams());
  EXPECT_FALSE(table->Ranged());
  EXPECT_EQ(table->RecordCount(), 3);

  table->Close();
  // An empty command text must not wipe the table name.
  table->PSSetCommandText("");
  EXPECT_EQ(table->TableName(), "Artikel");
  table->PSSetCommandText("Anderes");
  EXPECT_EQ(table->TableName(), "Anderes");
  // The key lookup stops at the missing table and answers with an empty list instead of raising an
  // error.
  EXPECT_EQ(table->PSGetKeyFields(), "");  // no such table
}

TEST_F(ProviderTest, QueryAnswersFromItsSQLText) {
  auto query = Query("SELECT Id, Name FROM Artikel WHERE Id >= :Von ORDER BY Name DESC");
  // The query is still closed here: the table name is read from the text.
  EXPECT_EQ(query->PSGetTableName(), "Artikel");
  query->ParamByName("Von").SetAsInteger(2);
  // The list is a copy taken at this call, so the value has to be set on the query before it.
  const plat::TParams* params = query->PSGetParams();
  ASSERT_EQ(params->Count(), 1);
  EXPECT_EQ(params->Items(0)->Name(), "Von");
  EXPECT_EQ(params->Items(0)->AsInteger(), 2);
  query->Open();
  // The order comes from the ORDER BY clause, including its direction.
  const auto order = query->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name");
  EXPECT_TRUE(HasOption(order->Options(), plat::ixDescending));

  plat::TParams other;
  other.CreateParam(plat::ftInteger, "Von")->SetAsInteger(3);
  // New values close the query, so the old result cannot be taken for the new one.
  query->PSSetParams(other);
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->ParamByName("Von").AsInteger(), 3);
  query->Open();
  // Id >= 3 leaves only the row Drei.
  EXPECT_EQ(query->RecordCount(), 1);
  query->Close();

  // Replacing the command text also replaces the statement, so the same component can go from a
  // SELECT to a DELETE.
  query->PSSetCommandText("DELETE FROM Artikel WHERE Id = 3");
  query->PSExecute();
  EXPECT_EQ(query->RowsAffected(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1=Eins", "2=Zwei"}));
}

TEST_F(ProviderTest, StatementsRunWithAndWithoutAResultDataSet) {
  auto table = Table();
  plat::TParams params;
  params.CreateParam(plat::ftInteger, "Id")->SetAsInteger(2);
  // The table has never been opened; the provider hold alone is enough to run the statement.
  EXPECT_EQ(table->PSExecuteStatement("UPDATE Artikel SET Name = 'Zwo' WHERE Id = :Id", &params), 1);
  std::unique_ptr<plat::TDataSet> result;
  // The SELECT leaves its query open, and the caller receives it as a dataset it owns.
  table->PSExecuteStatement("SELECT Name FROM Artikel WHERE Id = :Id", &params, result);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->Active());
  EXPECT_EQ(result->FieldByName("Name").AsString(), "Zwo");
  result.reset();
  // Both calls have released their provider hold, so a table that was never opened has no flag
  // left.
  EXPECT_EQ(table->DBFlags(), 0);
}

TEST_F(ProviderTest, UpdateErrorOfOtherExceptionsIsTheFrameworks) {
  auto table = Table();
  const plat::EUpdateError first =
      table->PSGetUpdateException(std::make_exception_ptr(plat::EDatabaseError("kaputt")), nullptr);
  // An exception from outside the engine keeps its message but has code 0.
  EXPECT_EQ(first.Message, "kaputt");
  EXPECT_EQ(first.ErrorCode, 0);
  try {
    Query("INSERT INTO Artikel (Id, Name) VALUES (1, 'Doppelt')")->ExecSQL();
  } catch (...) {
    const plat::EUpdateError engine = table->PSGetUpdateException(std::current_exception(), &first);
    EXPECT_NE(engine.ErrorCode, 0);
    // A previous error was passed, but its own code is 0, so the field cannot tell it from having
    // none.
    EXPECT_EQ(engine.PreviousError, 0);
    const plat::EUpdateError next = table->PSGetUpdateException(std::current_exception(), &engine);
    // The code of one engine error becomes the previous code of the next, which is how a chain of
    // failures is linked.
    EXPECT_EQ(next.PreviousError, engine.ErrorCode);
  }
}

}  // namespace
}  // namespace nimbra
