// The component layer under threads: activation from two threads at once,
// session numbers drawn from two threads, and two sessions working in one
// folder on two threads.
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
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/record_table.h"

namespace nimbra {
namespace {

class ComponentThreadsTest : public testkit::ComponentTest {};

TEST_F(ComponentThreadsTest, TwoThreadsActivatingTheEngineRunOnStartupOnce) {
  std::atomic<int> startups{0};
  GlobalEngineInstance().OnStartup = [&](TNIMBRAEngineInstance&) { ++startups; };
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      GlobalEngineInstance().SetActive(true);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(startups.load(), 1);
  EXPECT_TRUE(GlobalEngineInstance().Active());
}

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
  for (int32_t n : all) GlobalEngineInstance().FreeSessionNumber(n);
}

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
    TNIMBRADatabase setup;
    setup.SetDatabaseName("Aufbau");
    setup.SetDirectory(dir_.path());
    setup.Open();
    testkit::CreateRecordTable(*setup.Handle(),
                               {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  }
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
      try {
        TNIMBRADatabase database(sessions[static_cast<size_t>(t)].get());
        database.SetDatabaseName("Lager");
        database.SetDirectory(dir_.path());
        database.Open();
        auto cursor = testkit::OpenTableCursor(*database.Handle(), "Artikel", {.Exclusive = false});
        for (int i = 0; i < kRows; ++i) {
          testkit::Row row(*cursor);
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
  check.SetDatabaseName("Pruefung");
  check.SetDirectory(dir_.path());
  check.Open();
  auto cursor = testkit::OpenTableCursor(*check.Handle(), "Artikel", {.Exclusive = false});
  EXPECT_EQ(cursor->RecordCount(), 2 * kRows);
}

}  // namespace
}  // namespace nimbra
