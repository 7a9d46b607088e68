// The engine component's row-trigger and error events: what the handlers
// see through the record object, what their changes and exceptions do, and
// that nothing is made while no handler is assigned.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/engine_events.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_engine.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_record.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/global_components.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/components/engine_instance.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "engine/storage/engine_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"

namespace nimbra {
namespace {

// Runs the events against one article table, "Watcher". The tests assign handlers through events_
// and then change rows through table_, which makes the engine call them.
class RecordEventsTest : public testkit::ComponentTest {
 protected:
  RecordEventsTest() {
    testkit::CreateArticleTables(dir_.path(), {&table_}, "Watcher");
  }
  // When Post raises, the table is left in its insert state with the refused row, so a test that
  // expects a failure calls Cancel before the next Add.
  void Add(int Id, const std::string& Name) {
    table_.Append();
    table_.FieldByName("Id").SetAsInteger(Id);
    table_.FieldByName("Name").SetAsString(Name);
    table_.Post();
  }
  // Moves the table's position to the end as a side effect; call First before reading fields
  // afterwards.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (table_.First(); !table_.Eof(); table_.Next()) names.push_back(table_.FieldByName("Name").AsString());
    return names;
  }

  TNIMBRAEngine engine_;
  // Bound to engine_ during construction, so it must stay declared after engine_.
  TEngineEvents& events_ = engine_.Events();
  TNIMBRATable table_;
};

TEST_F(RecordEventsTest, ABeforeInsertHandlersChangeIsStoredAndTheAfterHandlerSeesTheRow) {
  std::vector<std::string> calls;
  // The handler runs before the row is stored. Its record dataset holds just this row and is
  // already in edit state, so a field can be assigned without calling Edit. "Größe" is logged
  // first and then becomes "Größe (geprüft)".
  events_.BeforeInsertTrigger.Set([&](TNIMBRAEngineInstance& Sender, TNIMBRASession&, TNIMBRADatabase&,
                                      const std::string& TableName, TNIMBRARecord& Record) {
    EXPECT_EQ(&Sender, &engine_.Instance());
    EXPECT_EQ(Record.RecordDataSet().State(), plat::dsEdit);
    EXPECT_EQ(Record.RecordDataSet().RecordCount(), 1);
    calls.push_back("before " + TableName + " " + Record.FieldByName("Name").AsString());
    Record.FieldByName("Name").SetAsString(Record.FieldByName("Name").AsString() + " (geprüft)");
  });
  // By now the row is stored and the record dataset is in browse state. The assignment in this
  // handler raises nothing and has no effect, neither on the record nor on the table, as the
  // checks of Names show.
  events_.AfterInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                     const std::string&, TNIMBRARecord& Record) {
    EXPECT_EQ(Record.RecordDataSet().State(), plat::dsBrowse);
    EXPECT_GT(Record.RecNo(), 0);  // the engine's record number
    calls.push_back("after " + Record.FieldByName("Name").AsString());
    Record.FieldByName("Name").SetAsString("ignored in browse state");
    EXPECT_EQ(Record.FieldByName("Name").AsString(), "Größe (geprüft)");
  });
  table_.Open();
  Add(1, "Größe");
  EXPECT_EQ(calls, (std::vector<std::string>{"before Watcher Größe", "after Größe (geprüft)"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Größe (geprüft)"}));
}

TEST_F(RecordEventsTest, UpdateAndDeleteHandlersSeeTheOldValuesAndTheBlobs) {
  table_.Open();
  table_.Append();
  table_.FieldByName("Id").SetAsInteger(1);
  table_.FieldByName("Name").SetAsString("alt");
  table_.FieldByName("Notiz").SetAsString("Notiz über Größe");
  table_.Post();
  std::vector<std::string> seen;
  events_.BeforeUpdateTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                      const std::string&, TNIMBRARecord& Record) {
    TNIMBRARecordDataSet& ds = Record.RecordDataSet();
    // Within this scope the fields give the values from before the edit; without it Name would
    // read "neu". The former state comes back when the scope ends.
    plat::TDataSet::TempStateScope old_values(ds, plat::dsOldValue);
    seen.push_back(Record.FieldByName("Name").AsString());
  });
  // The delete follows the update, so the handler sees the name "neu". The memo was not touched by
  // the update and must still be readable while its row is being deleted.
  events_.BeforeDeleteTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                      const std::string&, TNIMBRARecord& Record) {
    seen.push_back(Record.FieldByName("Name").AsString() + ": " + Record.FieldByName("Notiz").AsString());
  });
  table_.Edit();
  table_.FieldByName("Name").SetAsString("neu");
  table_.Post();
  table_.Delete();
  EXPECT_EQ(seen, (std::vector<std::string>{"alt", "neu: Notiz über Größe"}));
}

// Exceptions derived from std::exception leave the engine as its own error 11314 with the
// handler's message; anything else goes through untouched.
TEST_F(RecordEventsTest, HandlerExceptionsAreConvertedOrPassedAsTheyAre) {
  table_.Open();
  struct TCase {
    std::function<void()> Throw;
    uint16_t Code;  // 0: passes unchanged
  };
  const std::vector<TCase> cases = {
      {[] { throw plat::EDatabaseError("Größe nicht erlaubt"); }, 11314},
      {[] { throw std::runtime_error("Größe nicht erlaubt"); }, 11314},
      {[] { throw plat::EAbort("Größe nicht erlaubt"); }, 11314},
  };
  int id = 0;
  for (const TCase& c : cases) {
    // The handler holds a reference to the loop's case, so it is valid for this round alone; the
    // next Set replaces it before another row is added.
    events_.BeforeInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                        const std::string&, TNIMBRARecord&) { c.Throw(); });
    try {
      Add(++id, "x");
      ADD_FAILURE() << "inserted";
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      // The literal is split after DF because the following "e" is a hex digit and would otherwise
      // be read as part of the escape.
      EXPECT_EQ(e.ErrorMessage(), "Gr\xF6\xDF" "e nicht erlaubt");  // the engine's cp1252
      EXPECT_NE(std::string(e.what()).find("Watcher"), std::string::npos) << e.what();
    }
    // The refused row is still pending in the table; without this the next Append would start from
    // an unfinished insert.
    table_.Cancel();
  }
  // An int is no std::exception, so there is no message to convert, and the caller catches the
  // very value that was thrown.
  events_.BeforeInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                      const std::string&, TNIMBRARecord&) { throw 42; });
  EXPECT_THROW(Add(9, "x"), int);
  table_.Cancel();
  // Cleared so that the next insert gets past the before handler and reaches the after handler.
  events_.BeforeInsertTrigger.Set(nullptr);
  // An engine error raised by a handler keeps its code.
  events_.AfterInsertTrigger.Set([&](TNIMBRAEngineInstance& Sender, TNIMBRASession&, TNIMBRADatabase&,
                                     const std::string&, TNIMBRARecord&) { Sender.Handle().RaiseError(10022); });
  try {
    Add(10, "y");
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    // Not 11314: wrapping an engine error would hide its code from callers that react to it.
    EXPECT_EQ(e.ErrorCode(), 10022);
  }
}

TEST_F(RecordEventsTest, NoHandlerMakesNoWrapper) {
  // Counted before the table opens, so neither opening it nor the insert, update and delete may
  // add a session to the component layer.
  const int sessions = engine_.Instance().SessionCount();
  table_.Open();
  Add(1, "a");
  table_.Edit();
  table_.FieldByName("Name").SetAsString("b");
  table_.Post();
  table_.Delete();
  EXPECT_EQ(engine_.Instance().SessionCount(), sessions);
  // The cursor's slot for the record wrapper stays empty; the lifetime test below finds it filled
  // once a handler has run.
  EXPECT_EQ(table_.Handle()->CallbackRecordObject().Get(), nullptr);
}

TEST_F(RecordEventsTest, TheErrorEventAnswersFailAbortOrRetry) {
  table_.Open();
  Add(1, "eins");
  // The key 1 is already taken, so each call fails in the engine at its first attempt.
  const auto duplicate = [&] { Add(1, "zwei"); };
  // Without a handler the failure reaches the caller.
  EXPECT_THROW(duplicate(), ENIMBRAEngineError);
  table_.Cancel();

  TDataAction answer = daAbort;
  int calls = 0;
  // The action arrives as daFail, so a handler that does nothing lets the error through. answer is
  // captured by reference, which lets the test switch from abort to retry without assigning a new
  // handler.
  events_.OnInsertError.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                const std::string& TableName, TNIMBRARecord& Record, const std::exception& E,
                                TDataAction& Action) {
    ++calls;
    EXPECT_EQ(TableName, "Watcher");
    EXPECT_NE(dynamic_cast<const ENIMBRAEngineError*>(&E), nullptr);
    EXPECT_EQ(Action, daFail);
    // A retry stores the record as the handler leaves it. With the key still 1 the attempt would
    // fail again and call the handler again; with 2 it succeeds.
    if (answer == daRetry) Record.FieldByName("Id").SetAsInteger(2);
    Action = answer;
  });
  // daAbort replaces the engine's error with EAbort.
  EXPECT_THROW(duplicate(), plat::EAbort);
  table_.Cancel();
  answer = daRetry;
  duplicate();  // the handler's new key is applied
  // One call for the aborted insert and one for the retried one; the first failure came before the
  // handler was assigned.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"eins", "zwei"}));
  // The handler changed the record during the error event; once the retry is through, the record
  // dataset must have left its edit state.
  EXPECT_FALSE(TNIMBRARecord::ForCursor(*table_.Handle()).RecordDataSet().Editing());
}

TEST_F(RecordEventsTest, AFailedInsertEndsTheEditStateABeforeTriggerLeft) {
  table_.Open();
  Add(1, "eins");
  // An empty handler is enough: having one assigned puts the record dataset into edit state before
  // each insert.
  events_.BeforeInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                      const std::string&, TNIMBRARecord&) {});
  EXPECT_THROW(Add(1, "doppelt"), ENIMBRAEngineError);
  table_.Cancel();
  // The failed insert gets no further than the duplicate key, so the edit state has to be ended on
  // the error path. The insert of row 2 then shows that the same record object works for the next
  // trigger.
  EXPECT_FALSE(TNIMBRARecord::ForCursor(*table_.Handle()).RecordDataSet().Editing());
  Add(2, "zwei");
  EXPECT_EQ(Names(), (std::vector<std::string>{"eins", "zwei"}));
}

// The trigger works on the table's row and not on the query's: it sees the nine stored fields,
// including those the query does not select, and not the computed Doppelt.
TEST_F(RecordEventsTest, ATriggerSeesTheStoredFieldsBehindAQueryWithComputedColumns) {
  TNIMBRAQuery query;
  query.SetDatabaseName(dir_.path());
  query.SetRequestLive(true);
  query.SQL().SetText("SELECT Id, Name, Id * 2 AS Doppelt FROM Watcher");
  std::vector<std::string> fields;
  events_.BeforeInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                      const std::string&, TNIMBRARecord& Record) {
    plat::TStringList names;
    Record.GetFieldNames(names);
    for (int i = 0; i < names.Count(); ++i) fields.push_back(names.Strings(i));
    // Menge is not part of the query, so the 7 read back through table_ can have come from this
    // handler alone.
    Record.FieldByName("Menge").SetAsInteger(7);
  });
  query.Open();
  query.Append();
  query.FieldByName("Id").SetAsInteger(5);
  query.FieldByName("Name").SetAsString("über die Abfrage");
  query.Post();
  query.Close();
  EXPECT_EQ(fields, (std::vector<std::string>{"Id", "Name", "Code", "Preis", "Stand", "Aktiv", "Notiz", "Bild",
                                              "Menge"}));
  table_.Open();
  EXPECT_EQ(table_.FieldByName("Menge").AsInteger(), 7);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// The wrappers a trigger makes (session, database, record) live in the
// engine objects' slots; each is freed exactly once whichever of engine,
// session, database and cursor goes first (run under ASan).
TEST(RecordWrapperLifetime, EveryOrderOfFreeingFreesEachWrapperOnce) {
  // Listed from owner to owned: an engine holds sessions, a session databases, a database cursors.
  // Freeing one also frees those after it.
  enum TStep { kEngine, kSession, kDatabase, kCursor };
  std::vector<TStep> order = {kEngine, kSession, kDatabase, kCursor};
  // next_permutation ends when it wraps round to the sorted order, so it has to start there to
  // visit the 24 orders.
  std::sort(order.begin(), order.end());
  int orders = 0;
  do {
    // Gives each order a new start, without wrappers or handlers from the round before. That
    // handler refers to the round's own fired, which is gone by now.
    testkit::ResetComponentLayer();
    testkit::TempDir dir;
    TNIMBRAEngineInstance& instance = GlobalEngineInstance();
    instance.SetActive(true);
    int fired = 0;
    // Needed for the test to have a subject: wrappers are made when a handler is called, and the
    // one insert below does that.
    instance.Events.AfterInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                               const std::string&, TNIMBRARecord& Record) {
      ++fired;
      EXPECT_EQ(Record.FieldByName("Id").AsInteger(), 1);
    });
    TDataEngine& engine = instance.Handle();
    TDataSession* session = engine.StartDataSession();
    TDataDirectory* database = session->OpenDataDirectory("Lager", dir.path(), false, true, false);
    testkit::CreateRecordTable(*database, {.Name = "T", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
    // The unique_ptr gives up the cursor, because in some orders it is freed by its database,
    // session or engine and not by this test.
    TDataCursor* cursor = testkit::OpenTableCursor(*database, "T", {.Exclusive = false}).release();
    testkit::Row row(*cursor);
    row.Set("Id", 1);
    cursor->AppendRecord(row.data());
    // If the handler did not run, or left no wrapper on the cursor, the steps below would pass
    // without proving anything.
    ASSERT_EQ(fired, 1);
    ASSERT_NE(cursor->CallbackRecordObject().Get(), nullptr);
    // Records what has been freed, directly or through an owner. With the order database, cursor,
    // session, engine, the first step takes the cursor along, so the second does nothing. Without
    // the flags the test itself would free an object twice.
    bool session_gone = false, database_gone = false, cursor_gone = false;
    for (TStep step : order) {
      switch (step) {
        // Needs no flag, since none of the other steps frees the engine. This step is in each
        // order, so the engine is stopped before the round's folder is removed.
        case kEngine:
          instance.SetActive(false);
          session_gone = database_gone = cursor_gone = true;
          break;
        case kSession:
          if (!session_gone) engine.CloseDataSession(session);
          session_gone = database_gone = cursor_gone = true;
          break;
        case kDatabase:
          if (!database_gone) session->CloseDataDirectory(database, true);
          database_gone = cursor_gone = true;
          break;
        case kCursor:
          if (!cursor_gone) delete cursor;
          cursor_gone = true;
          break;
      }
    }
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  // 4! = 24, so no order was left out.
  EXPECT_EQ(orders, 24);
  // Drops the last round's engine and handler so that later tests do not meet them.
  testkit::ResetComponentLayer();
}

}  // namespace
}  // namespace nimbra
