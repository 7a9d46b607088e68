// The component layer under threads: activation from two threads at once,
// session numbers drawn from two threads, two sessions working in one
// folder on two threads, row triggers fired from two threads, a codec
// handler set and cleared while another thread compresses, and the engine
// stopped while another thread closes an engine session with a wrapper.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_record.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/record_table.h"

namespace nimbra {
namespace {

// Where timing matters, the workers spin on an atomic flag until the test sets it, so they enter
// the contested call together instead of one after the other. Results are read after join, which
// makes the workers' writes visible to the test thread.
class ComponentThreadsTest : public testkit::ComponentTest {};

TEST_F(ComponentThreadsTest, TwoThreadsActivatingTheEngineRunOnStartupOnce) {
  std::atomic<int> startups{0};
  // Atomic because a wrong double start would run the handler on both threads at once.
  GlobalEngineInstance().OnStartup = [&](TNIMBRAEngineInstance&) { ++startups; };
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      GlobalEngineInstance().SetActive(true);
    });
  }
  // Set only after both threads exist; otherwise the first could finish activating before the
  // second was created.
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(startups.load(), 1);
  EXPECT_TRUE(GlobalEngineInstance().Active());
}

// Each thread appends to its own vector, so the allocator is the only thing contended. With 200
// draws each, the merged set must hold 400 numbers; a single duplicate would make it 399.
TEST_F(ComponentThreadsTest, SessionNumbersFromTwoThreadsStayUnique) {
  constexpr int kPerThread = 200;
  std::vector<int32_t> numbers[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) numbers[t].push_back(GlobalEngineInstance().AllocSessionNumber());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<int32_t> all(numbers[0].begin(), numbers[0].end());
  all.insert(numbers[1].begin(), numbers[1].end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
  // Hands the numbers back so that the instance does not keep them reserved after the test.
  for (int32_t n : all) GlobalEngineInstance().FreeSessionNumber(n);
}

// Neither thread opens the default session itself. Opening a named session starts it on the way,
// so both threads reach that start at the same moment and one of them must find it done.
TEST_F(ComponentThreadsTest, TwoSessionsStartedAtOnceStartTheDefaultSessionOnce) {
  std::atomic<int> default_startups{0};
  GlobalSession().OnStartup = [&](TNIMBRASession&) { ++default_startups; };
  std::vector<std::unique_ptr<TNIMBRASession>> sessions;
  for (const char* name : {"Eins", "Zwei"}) {
    sessions.push_back(std::make_unique<TNIMBRASession>());
    sessions.back()->SetSessionName(name);
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& session : sessions) {
    // The raw pointer is captured by value because the loop variable refers to a different element
    // on the next pass; the vector keeps the sessions alive until after the joins.
    threads.emplace_back([&go, s = session.get()] {
      while (!go.load()) std::this_thread::yield();
      s->Open();
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(default_startups.load(), 1);
  EXPECT_TRUE(sessions[0]->Active() && sessions[1]->Active());
}

TEST_F(ComponentThreadsTest, TwoSessionsAppendAndScanOneFolderAtOnce) {
  {
    // The block ends the creating component before the workers open the table in shared mode.
    TNIMBRADatabase setup;
    setup.SetDatabaseName("Aufbau");
    setup.SetDirectory(dir_.path());
    setup.Open();
    testkit::CreateRecordTable(*setup.Handle(),
                               {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  }
  // Opened up front, as are the two sessions below, so that the threads compete over the folder
  // and its table and not over starting sessions.
  GlobalSession().Open();
  constexpr int kRows = 50;
  std::vector<std::unique_ptr<TNIMBRASession>> sessions;
  for (const char* name : {"Eins", "Zwei"}) {
    sessions.push_back(std::make_unique<TNIMBRASession>());
    sessions.back()->SetSessionName(name);
    sessions.back()->Open();
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // An exception leaving a thread function would terminate the whole process, so it is counted
      // here and checked after the joins.
      try {
        TNIMBRADatabase database(sessions[static_cast<size_t>(t)].get());
        database.SetDatabaseName("Lager");
        database.SetDirectory(dir_.path());
        database.Open();
        auto cursor = testkit::OpenTableCursor(*database.Handle(), "Artikel", {.Exclusive = false});
        for (int i = 0; i < kRows; ++i) {
          testkit::Row row(*cursor);
          // Gives each thread its own range: thread 0 writes 0 to 49 and thread 1 writes 50 to 99.
          row.Set("Id", t * kRows + i);
          cursor->AppendRecord(row.data());
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  TNIMBRADatabase check;
  // A third database on the default session counts the rows, so the 100 expected rows are seen
  // from outside both writers.
  check.SetDatabaseName("Pruefung");
  check.SetDirectory(dir_.path());
  check.Open();
  auto cursor = testkit::OpenTableCursor(*check.Handle(), "Artikel", {.Exclusive = false});
  EXPECT_EQ(cursor->RecordCount(), 2 * kRows);
}

TEST_F(ComponentThreadsTest, TwoSessionsFireRowTriggersAtOnce) {
  TNIMBRAEngineInstance& instance = GlobalEngineInstance();
  std::atomic<int> fired{0};
  // Installed before either thread starts. The handler runs on the inserting thread and touches
  // only the record it is given and the atomic counter, so it needs no lock of its own.
  instance.Events.BeforeInsertTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                              const std::string&, TNIMBRARecord& Record) {
    ++fired;
    Record.FieldByName("Menge").SetAsInteger(Record.FieldByName("Id").AsInteger() * 2);
  });
  testkit::ArticleDatabase first(dir_.path());
  first.CreateArticles();
  // Opens the same folder a second time; the table is created once, through the first object.
  testkit::ArticleDatabase second(dir_.path());
  constexpr int kRows = 40;
  // Takes the first Id and a string of its own for the error text, so the two calls share no local
  // data. The starts 1 and 1001 give the ranges 1 to 40 and 1001 to 1040, which do not overlap.
  const auto append = [](TDataDirectory& Database, int FirstId, std::string& Error) {
    try {
      testkit::CursorDataSet ds(Database, {.TableName = "Artikel"});
      ds.Open();
      for (int id = FirstId; id < FirstId + kRows; ++id) {
        ds.Append();
        ds.FieldByName("Id").SetAsInteger(id);
        ds.Post();
      }
    } catch (const std::exception& e) {
      Error = e.what();
    }
  };
  std::string error_a, error_b;
  std::thread a([&] { append(first.Directory(), 1, error_a); });
  std::thread b([&] { append(second.Directory(), 1001, error_b); });
  a.join();
  b.join();
  EXPECT_EQ(error_a, "");
  EXPECT_EQ(error_b, "");
  EXPECT_EQ(fired.load(), 2 * kRows);
  testkit::CursorDataSet ds(first.Directory(), {.TableName = "Artikel"});
  ds.Open();
  int rows = 0;
  // Checks the trigger's work row by row: Id 1001 must carry Menge 2002. A record mixed up between
  // the threads would break the pairing even if the trigger count were right.
  for (ds.First(); !ds.Eof(); ds.Next(), ++rows)
    EXPECT_EQ(ds.FieldByName("Menge").AsInteger(), ds.FieldByName("Id").AsInteger() * 2);
  EXPECT_EQ(rows, 2 * kRows);
}

// Stopping the engine stops the session components under the instance's
// session list lock and closes their engine sessions; closing an engine
// session that an event wrapper is bound to frees the wrapper, which leaves
// that list. Both at once must neither deadlock nor leave a wrapper behind.
TEST_F(ComponentThreadsTest, StoppingTheEngineWhileAnotherThreadClosesAWrappedEngineSession) {
  TNIMBRAEngineInstance& instance = GlobalEngineInstance();
  TDataEngine& engine = instance.Handle();
  TNIMBRASession session;
  session.SetSessionName("Eins");
  // Taken before any wrapper exists, as the number each round has to return to; a wrapper left in
  // the list would raise it.
  const int components = instance.SessionCount();
  for (int round = 0; round < 10; ++round) {
    // The previous round deactivated the instance and closed this session, so each round has to
    // open it again.
    session.Open();
    TDataSession* engine_session = engine.StartDataSession();
    auto* wrapper = new TNIMBRASession(nullptr);  // freed with the engine session
    // The test keeps no ownership and must not delete it: once bound, its life ends with the
    // engine session, whichever thread closes that.
    wrapper->BindHandle(*engine_session);
    std::atomic<bool> go{false};
    std::thread closing([&] {
      while (!go.load()) std::this_thread::yield();
      engine.CloseDataSession(engine_session);
    });
    std::thread stopping([&] {
      while (!go.load()) std::this_thread::yield();
      instance.SetActive(false);
    });
    go = true;
    closing.join();
    stopping.join();
    EXPECT_FALSE(session.Active());
    // Both the component's engine session and the wrapped one have to be gone.
    EXPECT_EQ(engine.DataSessionCount(), 0);
    EXPECT_EQ(instance.SessionCount(), components);
  }
}

// The handler may change between any two calls, so either codec's output is acceptable, but each
// result must come whole from one of them.
TEST_F(ComponentThreadsTest, CompressingWhileAnotherThreadSetsAndClearsOnCompress) {
  TNIMBRAEngineInstance& instance = GlobalEngineInstance();
  TDataEngine& engine = instance.Handle();
  const std::string text(4000, 'k');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::atomic<bool> done{false};
  std::string error;
  std::thread compressing([&] {
    for (int i = 0; i < 300 && error.empty(); ++i) {
      const std::vector<uint8_t> out = engine.Compress(bytes, text.size(), 6);
      const std::string packed(out.begin(), out.end());
      // The prefix tells which codec ran. A zlib stream cannot start with "O" (0x4F), since the
      // low four bits of its first byte are 8 and here they are 15.
      if (packed.rfind("OWN", 0) == 0) {
        if (packed.substr(3) != text) error = "the own codec's output is wrong";
        continue;
      }
      const std::vector<uint8_t> back = engine.Decompress(out.data(), out.size(), text.size());
      if (std::string(back.begin(), back.end()) != text) error = "zlib's output does not read back";
    }
    // Ends the other thread's loop, also when an error cut the rounds short.
    done = true;
  });
  std::thread toggling([&] {
    while (!done.load()) {
      instance.Events.SetOnCompress([](TNIMBRAEngineInstance&, const uint8_t* In, size_t InBytes, int,
                                       std::vector<uint8_t>& Out) {
        Out.assign({'O', 'W', 'N'});
        Out.insert(Out.end(), In, In + InBytes);
      });
      // Each pass ends with the handler cleared, so none is left on the instance when the loop
      // stops.
      instance.Events.SetOnCompress(nullptr);
    }
  });
  compressing.join();
  toggling.join();
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace nimbra
