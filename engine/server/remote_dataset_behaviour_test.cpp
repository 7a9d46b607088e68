// The dataset behaviour suite over the table component and over a live
// query ("SELECT * FROM <table>" with RequestLive) of a remote session: one
// server in this process serves each test's fixture folder as a configured
// database of its own, and the dataset opens that database by name through
// a session component of type stRemote. Files for import and export
// are plain names, which the server keeps inside the database folder.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/dataset_behaviour.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/configuration.h"
#include "platform/rtl/string_list.h"
#include "testkit/in_process_server.h"

namespace {

constexpr const char* kSessionName = "Behaviour";

// The server and the remote session the suite's datasets share.
class RemoteSide {
 public:
  RemoteSide() {
    session_.SetSessionName(kSessionName);
    session_.SetSessionType(nimbra::stRemote);
    session_.SetRemotePort(server_.MainPort());
    session_.SetRemoteUser("Admin");
    session_.SetRemotePassword(testkit::kDefaultAdminPassword);
    // A temporary database closes with its last dataset, so the server lets
    // go of a test's folder when the test ends.
    session_.SetKeepConnections(false);
  }

  // The configured database serving Folder, added on first use.
  std::string DatabaseFor(const std::string& Folder) {
    auto [entry, added] = databases_.try_emplace(Folder, "Artikel" + std::to_string(databases_.size() + 1));
    if (added) {
      bool directory_error = false;
      EXPECT_TRUE(server_.Config().AddDatabase(entry->second, entry->second, Folder, directory_error));
    }
    return entry->second;
  }

 private:
  testkit::InProcessServer server_;
  nimbra::TNIMBRASession session_;
  std::map<std::string, std::string> databases_;
};

std::unique_ptr<RemoteSide>& Side() {
  static std::unique_ptr<RemoteSide> side;
  if (!side) side = std::make_unique<RemoteSide>();
  return side;
}

// The server and the session end with each suite that used them: they go
// before the process's components do, and no server thread outlives its
// suite into another suite of the same process (one that forks a server
// from this process needs it single-threaded).
class RemoteSideEnd : public ::testing::EmptyTestEventListener {
 public:
  void OnTestSuiteEnd(const ::testing::TestSuite&) override { Side().reset(); }
};
const bool kRemoteSideEnds = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RemoteSideEnd);
  return true;
}();

std::unique_ptr<nimbra::TNIMBRADataSet> MakeRemoteTable(testkit::ArticleDatabase& Database, const std::string& Table) {
  auto table = std::make_unique<nimbra::TNIMBRATable>();
  table->SetSessionName(kSessionName);
  table->SetDatabaseName(Side()->DatabaseFor(Database.Folder()));
  table->SetTableName(Table);
  return table;
}

std::unique_ptr<nimbra::TNIMBRADataSet> MakeRemoteLiveQuery(testkit::ArticleDatabase& Database,
                                                            const std::string& Table) {
  auto query = std::make_unique<nimbra::TNIMBRAQuery>();
  query->SetSessionName(kSessionName);
  query->SetDatabaseName(Side()->DatabaseFor(Database.Folder()));
  query->SetRequestLive(true);
  query->SetSQL("SELECT * FROM \"" + Table + "\"");
  return query;
}

using testkit::DataSetBehaviour;

class RemoteDataSetSide : public ::testing::Test {
 protected:
  RemoteDataSetSide() { articles.CreateArticles(); }
  testkit::ArticleDatabase articles;
};

TEST_F(RemoteDataSetSide, TheSuitesTablesAreServedByTheServer) {
  std::unique_ptr<nimbra::TNIMBRADataSet> table = MakeRemoteTable(articles, "Artikel");
  table->Open();
  EXPECT_TRUE(table->Handle()->DataSession().IsRemote());
  EXPECT_EQ(table->FieldCount(), 9);  // "Intern" is hidden
}

// A named database component of a remote session opens the server's
// database its RemoteDatabase names; its DatabaseName is the name its
// datasets use.
TEST_F(RemoteDataSetSide, ANamedDatabaseOpensTheServersDatabaseByItsRemoteName) {
  nimbra::TNIMBRADatabase database;
  database.SetSessionName(kSessionName);
  database.SetDatabaseName("Lokal");
  database.SetRemoteDatabase(Side()->DatabaseFor(articles.Folder()));
  database.Open();
  EXPECT_EQ(database.Handle()->Name(), database.RemoteDatabase());
  nimbra::TNIMBRATable table;
  table.SetSessionName(kSessionName);
  table.SetDatabaseName("Lokal");
  table.SetTableName("Artikel");
  table.Open();
  EXPECT_TRUE(table.IsEmpty());
  table.Close();
  database.Close();
}

bool AnyStartsWith(const std::vector<std::string>& Lines, const std::string& Prefix) {
  return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(Prefix, 0) == 0; });
}

// The server relays a backup's and a restore's progress and log lines when
// the database component's events ask for them.
TEST_F(RemoteDataSetSide, BackupAndRestoreReportTheServersProgressAndLog) {
  nimbra::TNIMBRADatabase database;
  database.SetSessionName(kSessionName);
  database.SetDatabaseName("Gesichert");
  database.SetRemoteDatabase(Side()->DatabaseFor(articles.Folder()));
  database.Open();
  std::vector<std::string> events;
  database.OnBackupProgress = [&](nimbra::TNIMBRADatabase&, const std::string& Step, uint16_t Percent) {
    events.push_back("backup " + Step + " " + std::to_string(Percent));
  };
  database.OnBackupLog = [&](nimbra::TNIMBRADatabase&, const std::string& Line) { events.push_back("log " + Line); };
  plat::TStringList tables;
  tables.Add("Artikel");
  ASSERT_TRUE(database.Backup("sicherung.bak", "", 0, tables));
  EXPECT_TRUE(AnyStartsWith(events, "backup ")) << events.size();
  EXPECT_TRUE(AnyStartsWith(events, "log ")) << events.size();
  events.clear();
  database.OnRestoreProgress = [&](nimbra::TNIMBRADatabase&, const std::string& Step, uint16_t Percent) {
    events.push_back("restore " + Step + " " + std::to_string(Percent));
  };
  ASSERT_TRUE(database.Restore("sicherung.bak", tables));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("restore ", 0), 0u) << events.back();
  database.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Remote, DataSetBehaviour,
    ::testing::Values(
        testkit::DataSetKind{.Name = "RemoteTNIMBRATable", .Make = MakeRemoteTable, .PlainFileNames = true},
        testkit::DataSetKind{.Name = "RemoteLiveTNIMBRAQuery", .Make = MakeRemoteLiveQuery, .PlainFileNames = true}),
    testkit::DataSetKindName);

}  // namespace
