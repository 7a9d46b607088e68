// Server sessions by direct calls: the connect/disconnect lifecycle with the
// display hooks it runs, the session lock and a full table, the eleven rights
// checks, and the engine-session callbacks for "Memory" and configured
// databases.
#include "engine/server/server_session.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/directory_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/server/configuration.h"
#include "testkit/engine_error_code.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Reports fixed client facts and records what the session does to it. The handle starts at -1 so
// that a connection never touched differs from one that Disconnect has reset to 0.
class FakeConnection : public TSessionConnection {
 public:
  void SetSessionHandle(int32_t Handle) override { SessionHandle = Handle; }
  std::string ClientAddress() const override { return "127.0.0.1"; }
  std::string ClientProcess() const override { return "PC4711"; }
  uint32_t ClientThread() const override { return 9; }
  bool ClientEncrypted() const override { return true; }
  void CloseConnection() override { ++Closed; }

  int32_t SessionHandle = -1;
  int Closed = 0;
};

// Stands in for the server with a real session table and configuration, the latter kept in a
// temporary folder. The hooks it overrides append a line to Hooks, so a test can compare both
// their order and their arguments.
class FakeHost : public TSessionHost {
 public:
  explicit FakeHost(TDataEngine& Engine) : FEngine(Engine), FConfig(Engine) {
    FConfig.SetConfigFileName(Dir.file("server.scf"));
    FConfig.ReadFromFile();
  }
  THandleObjects& Sessions() override { return Table; }
  TDataEngine& Engine() override { return FEngine; }
  TConfiguration& Configuration() override { return FConfig; }
  void* DisplayConnect(bool IsEncrypted, const std::string& Address) override {
    Hooks.push_back("connect " + Address + (IsEncrypted ? " encrypted" : ""));
    // The address of Hooks serves as recognizable user data: DisplayLogin adds "with data" only if
    // the session hands back this same pointer.
    return &Hooks;
  }
  void DisplayLogin(const std::string& UserName, void* UserData) override {
    Hooks.push_back("login " + UserName + (UserData == &Hooks ? " with data" : ""));
  }
  void DisplayLogout(void*& UserData) override {
    Hooks.push_back("logout");
    UserData = nullptr;
  }
  void DisplayDisconnect(void*, const std::string& LastAddress) override { Hooks.push_back("disconnect " + LastAddress); }

  testkit::TempDir Dir;
  // A capacity of 16 lets the full-table test reach the limit with few sessions.
  THandleObjects Table{16, true};
  std::vector<std::string> Hooks;

 private:
  TDataEngine& FEngine;
  TConfiguration FConfig;
};

// The engine is declared first because the database and the host are built on it; members are
// destroyed in reverse, so it also goes last.
class ServerSessionTest : public ::testing::Test {
 protected:
  TDataEngine Engine;
  testkit::TestDatabase Database{Engine, "Memory"};
  FakeHost Host{Engine};
};

// Covers the four combinations of attached or not and named or not, which between them reach each
// branch of Disconnect.
TEST_F(ServerSessionTest, LifecycleRunsTheHooksOfEachState) {
  struct Case {
    const char* Name;
    bool Attach;
    const char* User;
    std::vector<std::string> Hooks;
  } cases[] = {
      {"connected, no login", true, "", {"connect 127.0.0.1 encrypted", "logout"}},
      {"connected, logged in", true, "Bob", {"connect 127.0.0.1 encrypted", "login Bob with data", "disconnect 127.0.0.1"}},
      {"never connected, no login", false, "", {"logout"}},
      {"logged in, detached", false, "Bob", {"login Bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Hooks.clear();
    FakeConnection connection;
    // Declared after the connection, so the session is destroyed while the connection it was given
    // still exists.
    TServerSession session(Host, false);
    EXPECT_TRUE(session.IncludeInScans());
    // A GUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(session.UserUniqueID().size(), 38u);
    if (c.Attach) {
      session.Connect(connection);
      // Connect does not run this hook itself, so the test calls it the way a server would, once
      // the address is known.
      session.DisplayConnect();
      EXPECT_EQ(connection.SessionHandle, session.Handle());
      EXPECT_EQ(session.UserProcess(), "PC4711");
      EXPECT_TRUE(session.IsEncrypted());
    }
    session.SetUserName(c.User);
    if (!session.UserName().empty()) session.DisplayLogin();
    // For "logged in, detached" the name is set but nothing is connected, so no hook is added and
    // the list ends at "login Bob".
    session.Disconnect();
    EXPECT_EQ(Host.Hooks, c.Hooks);
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(connection.Closed, c.Attach ? 1 : 0);
    // An attached connection ends at 0, written by Disconnect; the unattached one still has its
    // initial -1.
    EXPECT_EQ(connection.SessionHandle, c.Attach ? 0 : -1);
    EXPECT_EQ(session.UserAddress(), "");
    // Only UserAddress is cleared; the last address outlives the connection.
    EXPECT_EQ(session.LastAddress(), c.Attach ? "127.0.0.1" : "");
    EXPECT_FALSE(session.IsEncrypted());
  }
}

TEST_F(ServerSessionTest, ALockHeldElsewhereGives10243AndAFullTableRefusesANewSession) {
  TAdminSession held(Host, true);
  EXPECT_FALSE(held.IncludeInScans());
  uint16_t code = 0;
  // The attempt comes from a second thread because this one already holds the lock through the
  // constructor's AcquireLock. Joining before the comparison makes the write to code visible here.
  std::thread other([&] { code = testkit::EngineErrorCode([&] { held.Lock(2, 1); }); });
  other.join();
  EXPECT_EQ(code, kSessionLockFailed);
  held.Unlock();
  // After Unlock another thread gets the lock, and it releases it itself before it ends.
  std::thread again([&] {
    EXPECT_TRUE(held.TryLock(2, 1));
    held.Unlock();
  });
  again.join();

  std::vector<std::unique_ptr<TAdminSession>> sessions;
  // Fifteen more sessions join the one already held and fill all 16 places.
  for (int i = 1; i < 16; ++i) sessions.push_back(std::make_unique<TAdminSession>(Host, false));
  try {
    TAdminSession one_too_many(Host, false);
    ADD_FAILURE() << "a 17th session was added";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (16) exceeded");
  }
  // The refused session left no trace: a freed handle is taken again.
  const int32_t freed = sessions[4]->Handle();
  sessions[4].reset();
  // One place is free now, and the new session must get exactly the handle just given up. The
  // temporary is destroyed at the end of the statement.
  EXPECT_EQ(std::make_unique<TAdminSession>(Host, false)->Handle(), freed);
}

TEST_F(ServerSessionTest, EachRightsCheckNamesTheUserAndTheDatabase) {
  using TCheck = void (TServerSession::*)(const TDataDirectory&) const;
  // The order must follow the numbers of the rights, because an index into this array is compared
  // with the right that was taken away: CheckRead at 0, CheckRestore at 10.
  const TCheck checks[] = {&TServerSession::CheckRead,   &TServerSession::CheckInsert, &TServerSession::CheckUpdate,
                           &TServerSession::CheckDelete, &TServerSession::CheckCreate, &TServerSession::CheckAlter,
                           &TServerSession::CheckDrop,   &TServerSession::CheckRename, &TServerSession::CheckMaintain,
                           &TServerSession::CheckBackup, &TServerSession::CheckRestore};
  TServerSession session(Host, false);
  session.SetUserName("Bob");
  TDataDirectory& directory = Database.Directory();
  for (int right = 0; right <= drRestore; ++right) {
    SCOPED_TRACE(right);
    // Grants everything but one right, so of the eleven checks in the inner loop exactly the one
    // with the same index has to raise. Over the whole test that makes 121 calls and 11 errors.
    directory.SetServerRights(static_cast<int32_t>(kAllDatabaseRights & ~RightBit(static_cast<uint8_t>(right))));
    for (int other = 0; other <= drRestore; ++other) {
      try {
        (session.*checks[other])(directory);
        // Reached only when the check did not raise, so here the right must be a different one
        // from the missing right.
        EXPECT_NE(other, right);
      } catch (const ENIMBRAEngineError& e) {
        EXPECT_EQ(other, right);
        EXPECT_EQ(e.ErrorCode(), NIMBRA_REMOTENOTAUTH);
        EXPECT_EQ(e.ErrorUserName(), "Bob");
        EXPECT_EQ(e.ErrorDatabaseName(), directory.Name());
      }
    }
    // The engine passes the right as a number; the callback must reach the same refusal as the
    // named check.
    const uint16_t code = testkit::EngineErrorCode(
        [&] { TServerSession::CheckRightsCallback(&session, &directory, static_cast<uint8_t>(right)); });
    EXPECT_EQ(code, NIMBRA_REMOTENOTAUTH);
  }
  // 11 is one past drRestore, so the callback returns before it looks at the database's rights.
  EXPECT_EQ(testkit::EngineErrorCode([&] { TServerSession::CheckRightsCallback(&session, &directory, 11); }), 0);
}

TEST_F(ServerSessionTest, PathAndRightsCallbacksResolveMemoryAndConfiguredDatabases) {
  bool directory_error = false;
  ASSERT_TRUE(Host.Configuration().AddDatabase("Lager", "", Host.Dir.file("lager"), directory_error));
  ASSERT_TRUE(Host.Configuration().AddUser("Bob", {}));
  ASSERT_TRUE(Host.Configuration().AddDatabaseUser("Lager", "Bob", RightBit(drRead) | RightBit(drInsert)));
  FakeConnection connection;
  TServerSession session(Host, false);
  // Needed for the "Memory" cases below, whose path is the process name taken from the connection.
  session.Connect(connection);
  session.SetUserName("Bob");

  std::string path;
  for (const char* memory : {"Memory", "MEMORY", "memory"}) {
    TServerSession::GetPathCallback(&session, memory, path);
    EXPECT_EQ(path, "PC4711");
    int32_t rights = 0;
    TServerSession::GetRightsCallback(&session, memory, rights);
    EXPECT_EQ(static_cast<TRightsSet>(rights), kAllDatabaseRights);
  }
  // The database was added as "Lager"; finding it as "lager" shows that the lookup ignores case.
  TServerSession::GetPathCallback(&session, "lager", path);
  EXPECT_EQ(path, Host.Dir.file("lager"));
  int32_t rights = 0;
  TServerSession::GetRightsCallback(&session, "Lager", rights);
  EXPECT_EQ(static_cast<TRightsSet>(rights), RightBit(drRead) | RightBit(drInsert));
  EXPECT_EQ(testkit::EngineErrorCode([&] { TServerSession::GetPathCallback(&session, "Nope", path); }),
            NIMBRA_REMOTENODB);
  // Eve was never added to the configuration. She gets the same code as for a database that does
  // not exist, so the error does not reveal that "Lager" is there.
  session.SetUserName("Eve");
  EXPECT_EQ(testkit::EngineErrorCode([&] { TServerSession::GetPathCallback(&session, "Lager", path); }),
            NIMBRA_REMOTENODB);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// Overrides just enough to create instances; the session stores and compares the address of a
// statement and calls nothing on it.
class FakeStatement : public TDirectoryStatement {
 public:
  void Reset() override {}
  void CheckCallbacks(void*) override {}
};

TEST_F(ServerSessionTest, StatementHandlesMapToTheirStatementsUntilRemoved) {
  TServerSession session(Host, false);
  // Declared after the session, so they are destroyed before it, while slots still point to them.
  // That works because a slot neither owns nor reads its statement.
  FakeStatement first, second;
  const int32_t a = session.AddQueryStatement(&first);
  const int32_t b = session.AddQueryStatement(&second);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(session.FindQueryStatement(b), &second);
  session.RemoveQueryStatement(&first);
  EXPECT_EQ(session.FindQueryStatement(a), nullptr);
  // Handle 2 is still in use and 1 was freed, so the same statement gets 1 again and not 3.
  EXPECT_EQ(session.AddQueryStatement(&first), 1) << "the lowest free handle again";
  EXPECT_EQ(session.FindQueryStatement(99), nullptr);
}

}  // namespace
}  // namespace nimbra
