// The nimbra-server program: started on a folder with ports the kernel
// picks, a raw client logs in; SIGTERM ends it cleanly without rewriting an
// unchanged configuration; after SIGKILL it starts again on the same folder;
// a port in use and bad options end it with their exit codes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/core/data_log_record.h"
#include "engine/storage/error_codes.h"
#include "engine/wire/request_table.h"
#include "engine/wire/tcp_socket.h"
#include "testkit/build_path.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

using testkit::ServerProcess;

// The extra arguments come last, so a test can follow the zero port with a real one.
std::vector<std::string> PortZero(const testkit::TempDir& Dir, std::vector<std::string> More = {}) {
  std::vector<std::string> args = {"--dir", Dir.path(), "--port", "0", "--admin-port", "0"};
  args.insert(args.end(), More.begin(), More.end());
  return args;
}

// Seconds and nanoseconds are joined into one number, so 5 s and 20 ns give 5000000020 and two
// writes within one second still differ. A file that cannot be read gives -1.
int64_t ModifiedNanoseconds(const std::string& Path) {
  struct stat info {};
  if (::stat(Path.c_str(), &info) != 0) return -1;
  return int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

// Runs the inspect tool on a configuration file and returns its standard output. If the command
// cannot be started the result is empty, and the searches for expected text then fail.
std::string RunInspect(const std::string& File) {
  const std::string command = testkit::BuildPath("NIMBRA_INSPECT_BINARY") + " config " + File;
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

TEST(ServerProgram, ServesALoginAndStopsCleanly) {
  testkit::TempDir dir;
  ServerProcess server(testkit::BuildPath("NIMBRA_SERVER_BINARY"),
                       PortZero(dir, {"--database", "Lager=lager", "--limit", "deadsessionlockgrace=7"}),
                       dir.file("stderr"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  // Port 0 was asked for, so the real number comes from what the program reported.
  EXPECT_NE(server.MainPort, 0);
  EXPECT_NE(server.AdminPort, 0);
  EXPECT_EQ(server.StdoutLines().front(), "main 127.0.0.1:" + std::to_string(server.MainPort));

  testkit::WireClient client(server.MainPort);
  ASSERT_EQ(client.Connect().Code, 0);
  ASSERT_EQ(client.Login("Admin", "QRwelko").Code, 0);
  client.Send(REQUEST_PING);
  // A ping gets no answer, so the test waits 100 ms and expects nothing to arrive.
  EXPECT_FALSE(client.Read(100).Received);
  client.Logout();
  EXPECT_TRUE(client.PeerClosed());
  // Read while the server is still running: the database and the limit from the command line must
  // be in the file before the shutdown.
  const std::string inspected = RunInspect(dir.file("tarvosk.scf"));
  EXPECT_NE(inspected.find("database \"Lager\""), std::string::npos);
  EXPECT_NE(inspected.find("DeadSessionLockGrace 7\n"), std::string::npos);

  // Taken before the stop and compared after it, to show that a clean end does not write the file
  // again.
  const int64_t written = ModifiedNanoseconds(dir.file("tarvosk.scf"));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(ModifiedNanoseconds(dir.file("tarvosk.scf")), written);
  const std::string log = server.Stderr();
  for (const char* text : {"Starting server on address 127.0.0.1", "Login", "Logout", "Stopping server"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

TEST(ServerProgram, ServesAdministrationOnItsEncryptedPort) {
  testkit::TempDir dir;
  ServerProcess server(testkit::BuildPath("NIMBRA_SERVER_BINARY"), PortZero(dir, {"--database", "Lager=lager"}),
                       dir.file("stderr"));
  ASSERT_TRUE(server.Start()) << server.Stderr();
  testkit::WireClient admin(server.AdminPort, {.Encrypted = true});
  ASSERT_EQ(admin.Connect().Code, 0);
  ASSERT_EQ(admin.Login("Admin", "QRwelko").Code, 0);
  // The strings go in a fixed order, with the new database's name first and its folder last.
  ASSERT_EQ(admin.Request(910, [&](TWireWriter& W) {
    W.PackString("Archiv");
    W.PackString("alt");
    W.PackString(dir.file("archiv"));
  }).Code, 0);
  testkit::WireReply names = admin.Request(900);
  ASSERT_EQ(names.Code, 0);
  // The count comes before the names. Archiv was added later than Lager but is listed first.
  ASSERT_EQ(names.Reader.UnpackInt<int32_t>(), 2);
  EXPECT_EQ(names.Reader.UnpackString(), "Archiv");
  EXPECT_EQ(names.Reader.UnpackString(), "Lager");
  // The server has not been stopped yet, so the added database must have been written at once.
  EXPECT_NE(RunInspect(dir.file("tarvosk.scf")).find("database \"Archiv\""), std::string::npos);

  testkit::WireReply count = admin.Request(1070);
  ASSERT_EQ(count.Code, 0);
  EXPECT_GE(count.Reader.UnpackInt<int32_t>(), 3);
  // Log entries are numbered from 1, so this asks for the oldest one counted above.
  testkit::WireReply first = admin.Request(1080, [](TWireWriter& W) { W.PackInt<int32_t>(1); });
  ASSERT_EQ(first.Code, 0);
  // The span only views the reply's bytes, so the reply has to stay alive until the record is
  // decoded.
  const std::span<const uint8_t> bytes = first.Reader.UnpackBytes();
  TDataLogRecord record;
  ASSERT_TRUE(DecodeDataLogRecord(bytes.data(), bytes.size(), record));
  // Searching backwards from position 0 can match only there, which makes this a test of the
  // beginning of the text.
  EXPECT_EQ(record.Text.rfind("Starting admin server on address 127.0.0.1", 0), 0u) << record.Text;

  // The same port refuses a client that does not encrypt, already while connecting and with its
  // own error code.
  testkit::WireClient plain(server.AdminPort);
  EXPECT_EQ(plain.Connect().Code, NIMBRA_REMOTEENCRYPTREQ);
  admin.Logout();
  EXPECT_TRUE(admin.PeerClosed());
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Stderr();
  for (const char* text : {"Admin connection accepted", "Admin login", "Admin logout"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

TEST(ServerProgram, StartsAgainAfterBeingKilled) {
  testkit::TempDir dir;
  {
    ServerProcess first(testkit::BuildPath("NIMBRA_SERVER_BINARY"), PortZero(dir, {"--database", "Lager=lager"}),
                        dir.file("stderr"));
    ASSERT_TRUE(first.Start()) << first.Stderr();
    testkit::WireClient client(first.MainPort);
    ASSERT_EQ(client.Connect().Code, 0);
    // The client is still connected here, so the server gets no chance to close the session or
    // shut down in order.
    first.Kill();
  }
  // No database option this time: the second start has to manage with what the first left in the
  // folder.
  ServerProcess second(testkit::BuildPath("NIMBRA_SERVER_BINARY"), PortZero(dir), dir.file("stderr"));
  ASSERT_TRUE(second.Start()) << second.Stderr();
  testkit::WireClient client(second.MainPort);
  EXPECT_EQ(client.Connect().Code, 0);
  EXPECT_EQ(client.Login("Admin", "QRwelko").Code, 0);
  EXPECT_EQ(second.Stop(), 0);
}

TEST(ServerProgram, APortInUseAndBadOptionsEndWithTheirCodes) {
  testkit::TempDir dir;
  // Holds the port until the test ends, so the server started next cannot listen on it.
  TTcpListener taken;
  ASSERT_TRUE(taken.Listen("127.0.0.1", 0));
  ServerProcess busy(testkit::BuildPath("NIMBRA_SERVER_BINARY"),
                     PortZero(dir, {"--port", std::to_string(taken.Port())}), dir.file("stderr"));
  EXPECT_FALSE(busy.Start());
  EXPECT_EQ(busy.WaitExit(), 1);
  EXPECT_NE(busy.Stderr().find("Internal error starting server ["), std::string::npos) << busy.Stderr();

  // In order: an unknown option, a database without a folder, a port above 65535, a port without a
  // value, an unknown limit, a limit value that is refused, a limit without a value, and a folder
  // that does not exist. These end with code 2, while the busy port above ends with 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--database", "Lager"}, {"--port", "70000"}, {"--port"},
        {"--limit", "Bogus=1"}, {"--limit", "MaxStatementMemory=70000"}, {"--limit", "MaxStatementMemory"},
        {"--dir", dir.file("missing")}}) {
    ServerProcess bad(testkit::BuildPath("NIMBRA_SERVER_BINARY"), args, dir.file("stderr"));
    EXPECT_FALSE(bad.Start()) << args.front();
    EXPECT_EQ(bad.WaitExit(), 2) << args.front();
  }
  ServerProcess help(testkit::BuildPath("NIMBRA_SERVER_BINARY"), {"--help"}, dir.file("stderr"));
  // Start fails although the exit code is 0, because the program prints its usage and ends without
  // serving.
  EXPECT_FALSE(help.Start());
  EXPECT_EQ(help.WaitExit(), 0);
  EXPECT_NE(help.StdoutLines().front().find("usage: nimbra-server"), std::string::npos);
}

}  // namespace
}  // namespace nimbra
