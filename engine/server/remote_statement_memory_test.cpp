// One statement cannot drive the server's memory: nimbra-server with
// MaxStatementMemory 16 refuses a statement with an IN list of 300,000
// values (about 2 MB of text, hundreds of MB of parse tree without the
// bound) with "Statement too complex", its resident size grows by no more
// than the bound plus a margin, and the connection goes on serving.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/core/remote_connection.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_types.h"
#include "engine/sql/statement_testing.h"
#include "testkit/build_path.h"
#include "testkit/in_process_server.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

constexpr int kBoundMiB = 16;
// The copies of the text (frame, request, statement, log), the sanitizer's
// bookkeeping of the nodes and whatever else a request moves.
constexpr int kMarginMiB = 64;
// The thread sanitizer keeps about four bytes of shadow beside each byte the
// server touches: its resident sizes are about five times as large.
#if defined(__SANITIZE_THREAD__)
constexpr long kResidentFactor = 5;
#else
constexpr long kResidentFactor = 1;
#endif

// A size in KiB from /proc/<Pid>/status ("VmHWM", "VmRSS").
long StatusKiB(pid_t Pid, const std::string& Key) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(Key + ":", 0) == 0) return std::stol(line.substr(Key.size() + 1));
  }
  return -1;
}

std::string InListStatement(int Count) {
  std::string text = "SELECT A FROM T WHERE A IN (0";
  for (int i = 1; i < Count; ++i) text += "," + std::to_string(i);
  return text + ")";
}

TEST(RemoteStatementMemory, AStatementOverTheBoundIsRefusedAndTheServerStaysWithinIt) {
  testkit::TempDir dir;
  testkit::ServerProcess server(testkit::BuildPath("NIMBRA_SERVER_BINARY"),
                                {"--dir", dir.path(), "--port", "0", "--admin-port", "0", "--limit",
                                 "MaxStatementMemory=" + std::to_string(kBoundMiB)},
                                dir.file("stderr"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  TDataEngine engine;
  TDataSession session(engine);
  session.SetIsRemote(true);
  session.SetUserName("Admin");
  session.Remote().Settings().Port = server.MainPort;
  session.Remote().Settings().Password = testkit::kDefaultAdminPassword;
  session.Remote().Connect();
  session.Remote().Login();
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "", false, false, true);
  ASSERT_NE(memory, nullptr);
  TQueryStatement& statement = *new TQueryStatement(*memory);  // freed by the database
  Execute(statement, "CREATE TABLE T (A INTEGER)");
  Execute(statement, "INSERT INTO T VALUES (7)");

  const long before_kib = StatusKiB(server.Pid(), "VmHWM");
  ASSERT_GT(before_kib, 0);
  std::string error;
  try {
    statement.PrepareStatement(InListStatement(300000), 1, 1);
  } catch (const ENIMBRAEngineError& E) {
    error = E.what();
  }
  EXPECT_NE(error.find("Statement too complex"), std::string::npos) << error;
  const long grown_kib = StatusKiB(server.Pid(), "VmHWM") - before_kib;
  EXPECT_LE(grown_kib, kResidentFactor * (kBoundMiB + kMarginMiB) * 1024L);

  // The same connection goes on; an IN list within the bound runs.
  Execute(statement, "SELECT A FROM T WHERE A IN (1, 7, 9)");
  EXPECT_EQ(statement.StatementType(), kStatementSelect);
  session.CloseDataDirectory(memory, false);
  session.Remote().Logout();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace nimbra
