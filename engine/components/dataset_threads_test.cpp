// Datasets of two sessions on two threads appending to and scanning one
// table at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "testkit/temp_dir.h"

namespace {

// Appends Count rows from FirstId on and scans the table after each ten;
// answers "" or what went wrong.
std::string AppendAndScan(nimbra::TDataDirectory& Database, int FirstId, int Count) {
  try {
    testkit::CursorDataSet ds(Database, {.TableName = "Artikel"});
    ds.Open();
    for (int id = FirstId; id < FirstId + Count; ++id) {
      ds.Append();
      ds.FieldByName("Id").SetAsInteger(id);
      ds.FieldByName("Name").SetAsString("Faden " + std::to_string(FirstId));
      ds.Post();
      if (id % 10 != 0) continue;
      int seen = 0;
      for (ds.First(); !ds.Eof(); ds.Next()) ++seen;
      if (seen < id - FirstId + 1) return "scan saw " + std::to_string(seen) + " rows";
    }
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(DataSetThreads, TwoSessionsAppendAndScanOneTableAtOnce) {
  testkit::TempDir dir;
  testkit::ArticleDatabase first(dir.path());
  first.CreateArticles();
  testkit::ArticleDatabase second(dir.path());
  std::string error_a, error_b;
  std::thread a([&] { error_a = AppendAndScan(first.Directory(), 1, 60); });
  std::thread b([&] { error_b = AppendAndScan(second.Directory(), 1001, 60); });
  a.join();
  b.join();
  EXPECT_EQ(error_a, "");
  EXPECT_EQ(error_b, "");
  testkit::CursorDataSet ds(first.Directory(), {.TableName = "Artikel"});
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 120);
}

}  // namespace
