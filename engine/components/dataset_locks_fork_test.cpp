// Datasets of two processes on one table: record locks under the
// pessimistic and the optimistic protocol, a process killed in the middle
// of an edit, and rows another process appended.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "testkit/child.h"
#include "testkit/scenario.h"
#include "testkit/temp_dir.h"

namespace {

using namespace nimbra;
using testkit::Scenario;

// One process's dataset over "Artikel", driven by one-line commands:
// "goto N", "edit", "set TEXT" (Name), "post", "cancel", "refresh",
// "name", "count", "append N".
class DataSetActor {
 public:
  DataSetActor(std::string Folder, TLockProtocol Protocol) : folder_(std::move(Folder)), protocol_(Protocol) {}

  std::string Setup() {
    engine_ = std::make_unique<TDataEngine>();
    db_ = std::make_unique<testkit::ArticleDatabase>(folder_, engine_.get());
    db_->Session().SetLockProtocol(protocol_);
    ds_ = std::make_unique<testkit::CursorDataSet>(db_->Directory(), testkit::CursorDataSetOptions{.TableName = "Artikel"});
    ds_->Open();
    return "ready";
  }

  std::string Handle(const std::string& Command) {
    try {
      return Run(Command);
    } catch (const ENIMBRAEngineError& e) {
      return "error " + std::to_string(e.ErrorCode());
    }
  }

 private:
  std::string Run(const std::string& Command) {
    const std::string word = Command.substr(0, Command.find(' '));
    const std::string rest = Command.size() > word.size() ? Command.substr(word.size() + 1) : "";
    if (word == "goto") return ds_->Locate("Id", plat::Variant(std::stoi(rest)), 0) ? "ok" : "missing";
    if (word == "edit") return ds_->Edit(), "ok";
    if (word == "set") return ds_->FieldByName("Name").SetAsString(rest), "ok";
    if (word == "post") return ds_->Post(), "ok";
    if (word == "cancel") return ds_->Cancel(), "ok";
    if (word == "refresh") return ds_->Refresh(), "ok";
    if (word == "name") return ds_->FieldByName("Name").AsString();
    if (word == "count") return std::to_string(ds_->RecordCount());
    if (word == "append") {
      ds_->Append();
      ds_->FieldByName("Id").SetAsInteger(std::stoi(rest));
      ds_->Post();
      return "ok";
    }
    return "unknown command";
  }

  std::string folder_;
  TLockProtocol protocol_;
  std::unique_ptr<TDataEngine> engine_;
  std::unique_ptr<testkit::ArticleDatabase> db_;
  std::unique_ptr<testkit::CursorDataSet> ds_;
};

class DataSetLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::ArticleDatabase db(dir_.path());
    db.CreateArticles();
    testkit::CursorDataSet ds(db.Directory(), {.TableName = "Artikel"});
    ds.Open();
    for (int id = 1; id <= 6; ++id) {
      ds.Append();
      ds.FieldByName("Id").SetAsInteger(id);
      ds.FieldByName("Name").SetAsString("Artikel " + std::to_string(id));
      ds.Post();
    }
  }

  void AddActor(Scenario& scenario, const std::string& Name, TLockProtocol Protocol) {
    auto actor = std::make_shared<DataSetActor>(dir_.path(), Protocol);
    ASSERT_EQ(scenario.AddProcess(
                  Name, [actor] { return actor->Setup(); },
                  [actor](const std::string& command) { return actor->Handle(command); }),
              "ready");
  }

  testkit::TempDir dir_;
};

TEST_F(DataSetLocks, PessimisticEditLocksTheRowUntilPosted) {
  Scenario scenario;
  AddActor(scenario, "A", lpPessimistic);
  AddActor(scenario, "B", lpPessimistic);
  EXPECT_EQ(scenario.Run({{"A", "goto 5", "ok"},
                          {"A", "edit", "ok"},
                          {"B", "goto 5", "ok"},
                          {"B", "edit", "error 10258"},
                          {"B", "goto 6", "ok"},
                          {"B", "edit", "ok"},
                          {"B", "cancel", "ok"},
                          {"B", "goto 5", "ok"},
                          {"A", "set Neu", "ok"},
                          {"A", "post", "ok"},
                          {"B", "edit", "error 8708"},
                          {"B", "refresh", "ok"},
                          {"B", "goto 5", "ok"},
                          {"B", "name", "Neu"},
                          {"B", "edit", "ok"},
                          {"B", "cancel", "ok"}}),
            std::vector<std::string>{});
}

TEST_F(DataSetLocks, OptimisticSecondPostFindsTheRowChanged) {
  Scenario scenario;
  AddActor(scenario, "A", lpOptimistic);
  AddActor(scenario, "B", lpOptimistic);
  EXPECT_EQ(scenario.Run({{"A", "goto 5", "ok"},
                          {"B", "goto 5", "ok"},
                          {"A", "edit", "ok"},
                          {"B", "edit", "ok"},
                          {"A", "set von A", "ok"},
                          {"B", "set von B", "ok"},
                          {"A", "post", "ok"},
                          {"B", "post", "error 8708"},
                          {"B", "cancel", "ok"},
                          {"B", "refresh", "ok"},
                          {"B", "goto 5", "ok"},
                          {"B", "name", "von A"}}),
            std::vector<std::string>{});
}

TEST_F(DataSetLocks, KilledEditorLeavesTheRowToOthers) {
  Scenario scenario;
  AddActor(scenario, "A", lpPessimistic);
  AddActor(scenario, "B", lpPessimistic);
  EXPECT_EQ(scenario.Run({{"A", "goto 5", "ok"}, {"A", "edit", "ok"}, {"A", "set halb", "ok"}}),
            std::vector<std::string>{});
  ASSERT_TRUE(scenario.Kill("A"));
  EXPECT_EQ(scenario.Run({{"B", "goto 5", "ok"}, {"B", "edit", "ok"}, {"B", "name", "Artikel 5"}, {"B", "cancel", "ok"}}),
            std::vector<std::string>{});
}

TEST_F(DataSetLocks, RefreshShowsRowsAnotherProcessAppended) {
  Scenario scenario;
  AddActor(scenario, "A", lpPessimistic);
  AddActor(scenario, "B", lpPessimistic);
  EXPECT_EQ(scenario.Run({{"B", "count", "6"},
                          {"A", "append 20", "ok"},
                          {"A", "append 21", "ok"},
                          {"B", "refresh", "ok"},
                          {"B", "count", "8"},
                          {"B", "goto 21", "ok"}}),
            std::vector<std::string>{});
}

TEST_F(DataSetLocks, ChildExitingWithEverythingOpenFreesTheTable) {
  const std::string folder = dir_.path();
  testkit::ChildResult child = testkit::RunInChild([folder] {
    auto engine = std::make_unique<TDataEngine>();
    auto db = std::make_unique<testkit::ArticleDatabase>(folder, engine.get());
    auto* ds = new testkit::CursorDataSet(db->Directory(), {.TableName = "Artikel"});
    ds->Open();
    ds->Edit();
    ds->FieldByName("Name").SetAsString("offen");
    // Leaves with the dataset editing, its database and session open.
    engine.release();
    db.release();
    return std::string("left open");
  });
  ASSERT_EQ(child.message, "left open");
  testkit::ArticleDatabase db(dir_.path());
  testkit::CursorDataSet exclusive(db.Directory(), {.TableName = "Artikel", .Exclusive = true});
  exclusive.Open();
  EXPECT_EQ(exclusive.FieldByName("Name").AsString(), "Artikel 1");
}

}  // namespace
