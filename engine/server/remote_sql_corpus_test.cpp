// The SQL corpus through a remote session: a server in this process, each
// script of engine/sql/testdata/corpus run as `nimbra-sql --remote --stable
// --echo` runs it (the tool's run, here in this process: a program start
// under the sanitizers cost more than most scripts) in a database of its
// own (a fresh folder the administration port adds), its output and exit
// status compared with the script's .out file, which the local run prints
// too; and how the program ends when the server refuses its login.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/remote_administration.h"
#include "testkit/build_path.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"
#include "testkit/scoped_env.h"
#include "tools/nimbra-sql/script_runner.h"

namespace nimbra {
namespace {

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Standard output and error of Command, then "(exit N)", as the corpus
// files hold them.
std::string RunCommand(const std::string& Command) {
  std::string output;
  FILE* pipe = ::popen((Command + " 2>&1; echo \"(exit $?)\"").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::array<char, 4096> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  ::pclose(pipe);
  return output;
}

// The tool's run ends at the tests' deadline at the latest.
std::string ToolDeadline() { return "timeout " + std::to_string(testkit::kDeadlineMs / 1000); }

// Where a server answers otherwise than a local session by design: it takes
// no path on its own machine from a client and names none in its errors
// (file and table names stay inside the database's folder), and a result
// is saved into a database it knows by name, not into a folder. Per script,
// each local line and the server's line in its place.
struct ServerDifference {
  const char* Script;
  const char* Local;
  const char* Remote;
};
constexpr ServerDifference kServerDifferences[] = {
    {"maintenance",
     "ERROR 11010: NIMBRA Engine Error # 11010 Table or backup file 'kein/ordner/lager.txt' does not exist",
     "ERROR 11288: NIMBRA Engine Error # 11288 The user 'Admin' is not authorized to perform this operation with "
     "the database 'DIR' on the database server at '127.0.0.1'"},
    {"maintenance", "ERROR 11010: NIMBRA Engine Error # 11010 Table or backup file 'DIR/Bestand.dat' does not exist",
     "ERROR 11010: NIMBRA Engine Error # 11010 Table or backup file 'Bestand' does not exist"},
    {"saved_results",
     "ERROR 11010: NIMBRA Engine Error # 11010 Table or backup file 'fehlt/Sortiert.dat.partial' does not exist",
     "ERROR 11294: NIMBRA Engine Error # 11294 The database 'fehlt' does not exist on the database server at "
     "'127.0.0.1'"},
};

// The local output with the server's lines in place of the local ones.
std::string ExpectedRemotely(const std::string& Script, std::string Expected) {
  for (const ServerDifference& d : kServerDifferences) {
    if (Script != d.Script) continue;
    const size_t at = Expected.find(d.Local);
    if (at != std::string::npos) Expected.replace(at, std::string(d.Local).size(), d.Remote);
  }
  return Expected;
}

// The first line where the two texts differ, for the failure message.
std::string FirstDifference(const std::string& Actual, const std::string& Expected) {
  std::istringstream a(Actual), e(Expected);
  std::string la, le;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_e = static_cast<bool>(std::getline(e, le));
    if (!more_a && !more_e) return "(equal)";
    if (!more_a || !more_e || la != le) {
      return "line " + std::to_string(line) + "\n  remote: " + (more_a ? la : "<end>") +
             "\n  local:  " + (more_e ? le : "<end>");
    }
  }
}

TEST(RemoteSqlCorpus, EveryScriptPrintsItsLocalOutput) {
  // Set before the server's threads start: they read the environment too.
  const testkit::ScopedEnv password("NIMBRA_REMOTE_PASSWORD", testkit::kDefaultAdminPassword);
  testkit::InProcessServer server;
  std::vector<std::string> scripts = sqltool::CorpusScripts(testkit::BuildPath("NIMBRA_SQL_CORPUS"));
  ASSERT_FALSE(scripts.empty());
#if defined(__SANITIZE_THREAD__)
  // Every script takes the same way through the server's threads (one
  // connection, one session); under the thread sanitizer, where each costs
  // seconds of instrumented client and server, every fourth walks it, and
  // the other builds compare every script's output.
  std::vector<std::string> every_fourth;
  for (size_t i = 0; i < scripts.size(); i += 4) every_fourth.push_back(scripts[i]);
  scripts = every_fourth;
#endif
  const std::filesystem::path root(server.Dir().path());
  {
    testkit::AdminSession admin_session(server.AdminPort(), true);
    TRemoteAdministration admin(admin_session.session);
    for (const std::string& script : scripts) {
      const std::string database = "corpus_" + std::filesystem::path(script).stem().string();
      std::filesystem::create_directories(root / database);
      admin.AddRemoteDatabase(database, "", (root / database).string());
    }
  }
  for (const std::string& script : scripts) {
    const std::string name = std::filesystem::path(script).stem().string();
    SCOPED_TRACE(name);
    const std::string output =
        sqltool::RunToolTranscript({"--remote", "127.0.0.1:" + std::to_string(server.MainPort()), "--user", "Admin",
                                    "--database", "corpus_" + name, "--stable", "--echo", "db", script});
    std::filesystem::path expected_path = script;
    expected_path.replace_extension(".out");
    const std::string expected = ExpectedRemotely(name, ReadFile(expected_path));
    EXPECT_EQ(output, expected) << FirstDifference(output, expected);
  }
}

// The tool cannot ask for other credentials: a wrong password ends the run
// with the engine's text for a refused login, and no password at all is a
// usage error.
TEST(RemoteSqlTool, ARefusedLoginEndsWithTheEnginesText) {
  testkit::InProcessServer server;
  const std::string tool = std::string("'") + testkit::BuildPath("NIMBRA_SQL_TOOL") +
                           "' --remote 127.0.0.1:" + std::to_string(server.MainPort()) +
                           " --user Admin -c 'SELECT 1' db";
  const std::string refused = RunCommand("NIMBRA_REMOTE_PASSWORD=wrong " + ToolDeadline() + " " + tool);
  EXPECT_EQ(refused,
            "nimbra-sql: NIMBRA Engine Error # 11287 A connection to the database server at '127.0.0.1' cannot be "
            "established, the login information provided is invalid\n(exit 2)\n");
  EXPECT_TRUE(server.Logged("Invalid login"));
  const std::string without = RunCommand("NIMBRA_REMOTE_PASSWORD= " + ToolDeadline() + " " + tool);
  EXPECT_EQ(without.rfind("nimbra-sql: --remote needs the password in NIMBRA_REMOTE_PASSWORD\n", 0), 0u) << without;
  EXPECT_NE(without.find("(exit 2)"), std::string::npos) << without;
}

}  // namespace
}  // namespace nimbra
