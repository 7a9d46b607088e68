/*
 * Hosts a database server in a child process and drives it with short text commands. The
 * constructor gives the child two functions: one builds the server and returns a line with its
 * ports, the other, Serve, answers a command with one line of text. The parent holds no server
 * object; it parses the ports line into its port fields and the statistics line back into a
 * struct. ToString writes that line in the child and ParseStatistics reads it in the parent, so
 * their labels must agree.
 */
#include "testkit/forked_server.h"

#include <sys/resource.h>

#include <memory>
#include <sstream>
#include <vector>

namespace testkit {
namespace {

// The server lives in the child only; the parent's copy stays empty.
std::unique_ptr<InProcessServer>& ChildServer() {
  // The static gives the startup function and Serve the same pointer without passing it between
  // them.
  static std::unique_ptr<InProcessServer> server;
  return server;
}

int64_t PeakResidentKiB() {
  rusage usage{};
  // RUSAGE_SELF measures the calling process, so this must run in the child. Linux gives ru_maxrss
  // in KiB already.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string StatisticsLine(InProcessServer& Server) {
  const nimbra::TListenerStatistics listener = Server.Server().MainListenerStatistics();
  ServerStatistics s;
  s.Sessions = Server.Server().GetServerSessionCount();
  s.EngineSessions = Server.Engine().DataSessionCount();
  s.ConnectionThreads = listener.Workers;
  s.ServingThreads = listener.Serving;
  s.BufferBytes = static_cast<int64_t>(listener.ParkedBufferBytes);
  s.RegisteredFiles = Server.Engine().RegisteredFileCount(false);
  s.PeakResidentKiB = PeakResidentKiB();
  return ToString(s);
}

// Each session with the log records of its handle.
std::string SessionsLine(InProcessServer& Server) {
  const std::vector<nimbra::TDataLogRecord> log = Server.Log();
  std::ostringstream out;
  nimbra::TServerSessionInfo info;
  // Session numbers start at 1, and the first one without a session ends the list.
  for (int32_t number = 1; Server.Server().GetServerSessionInfo(number, info); ++number) {
    out << "[session " << info.SessionID << " of '" << info.UserName << "'"
        << (info.UserAddress.empty() ? ", detached" : "") << ":";
    for (const nimbra::TDataLogRecord& record : log) {
      if (record.ClientSession == info.SessionID) out << " " << record.Text << ";";
    }
    out << "] ";
  }
  return out.str();
}

std::string Serve(const std::string& Command) {
  std::unique_ptr<InProcessServer>& server = ChildServer();
  if (Command == "statistics" && server) return StatisticsLine(*server);
  if (Command == "sessions" && server) return SessionsLine(*server);
  if (Command == "stop") {
    // The server's destructor runs before the answer goes out, so "stopped" means the engine is
    // already shut down.
    server.reset();
    return "stopped";
  }
  return "unknown command";
}

ServerStatistics ParseStatistics(const std::string& Line) {
  ServerStatistics s;
  std::istringstream in(Line);
  std::string name;
  int64_t value = 0;
  // The answer "unknown command" gives a name but no number, so the loop never runs and every
  // field keeps its -1.
  while (in >> name >> value) {
    if (name == "sessions") s.Sessions = static_cast<int>(value);
    if (name == "engine-sessions") s.EngineSessions = static_cast<int>(value);
    if (name == "threads") s.ConnectionThreads = static_cast<int>(value);
    if (name == "serving") s.ServingThreads = static_cast<int>(value);
    if (name == "buffer-bytes") s.BufferBytes = value;
    if (name == "registered-files") s.RegisteredFiles = static_cast<int>(value);
    if (name == "peak-rss-kib") s.PeakResidentKiB = value;
  }
  return s;
}

}  // namespace

std::string ToString(const ServerStatistics& S) {
  std::ostringstream out;
  // Each label must stay one word, because ParseStatistics splits the line at white space.
  out << "sessions " << S.Sessions << " engine-sessions " << S.EngineSessions << " threads " << S.ConnectionThreads
      << " serving " << S.ServingThreads << " buffer-bytes " << S.BufferBytes << " registered-files "
      << S.RegisteredFiles << " peak-rss-kib " << S.PeakResidentKiB;
  return out.str();
}

ForkedServer::ForkedServer(ForkedServerOptions Options)
    : child_(
          [&Options] {
            ChildServer() = std::make_unique<InProcessServer>(Options.Server);
            // Runs before the ports line is returned, so what it sets up exists when the parent
            // learns the ports.
            if (Options.Configure) Options.Configure(*ChildServer());
            return "ports " + std::to_string(ChildServer()->MainPort()) + " " +
                   std::to_string(ChildServer()->AdminPort());
          },
          Serve) {
  const std::string& ready = child_.Ready();
  std::istringstream in(ready);
  std::string word;
  int main = 0;
  int admin = 0;
  // "ports 40001 40002" sets both ports. Other text becomes the error and leaves main_port_ at 0,
  // which Started() reports as false.
  if (in >> word >> main >> admin && word == "ports" && main > 0) {
    main_port_ = static_cast<uint16_t>(main);
    admin_port_ = static_cast<uint16_t>(admin);
  } else {
    error_ = ready;
  }
}

ForkedServer::~ForkedServer() { Stop(); }

std::string ForkedServer::Sessions() {
  if (stopped_) return {};
  return child_.Call("sessions");
}

ServerStatistics ForkedServer::Statistics() {
  if (stopped_) return {};
  return ParseStatistics(child_.Call("statistics"));
}

void ForkedServer::Stop() {
  if (stopped_) return;
  // Set first, so that the destructor's call after an explicit Stop() returns at once.
  stopped_ = true;
  child_.Call("stop");
  child_.Stop();
}

}  // namespace testkit
