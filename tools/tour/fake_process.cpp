/*
 * Starts the fake marketplace program as a child and talks to it over loopback HTTP. The
 * constructor forks, runs the program and reads the port from the child's standard output; BaseUrl
 * builds the address for later exchanges from that port. Control scripts go out as a POST, and the
 * recording comes back as one JSON object per line, which plain text searches turn into
 * LoggedRequest values. pid_ tells whether there is still a child to end, so Stop can be called by
 * hand and again by the destructor.
 */
#include "tools/tour/fake_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/net/http_client.h"

namespace tour {
namespace {

constexpr int kStartMs = 20000;
constexpr int kStopMs = 5000;
constexpr int kHttpSeconds = 10;

// The value of "name":"..." in one JSON line (escapes kept as they are:
// the tour reads names and numbers only).
std::string JsonText(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  std::string value;
  for (size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
    // The backslash is dropped and the next character taken as it is: an escaped quote does not
    // end the value, and \n becomes the letter n.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return value;
}

int JsonNumber(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  // A missing name gives 0, and so does a number in quotes, since atoi stops at the quote.
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size());
}

// The first line the child writes, within the bound; "" when none came.
std::string ReadFirstLine(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 100 ms slices lets the loop look at the deadline again while the child is silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    // End of file ends the wait at once, so a child that dies early does not use up the whole
    // bound.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

plat::HttpResult Exchange(const std::string& url, const std::string& method, const std::string& body) {
  plat::HttpGlobalInit();
  plat::HttpClient client;
  plat::HttpRequest request;
  request.url = url;
  request.method = method;
  request.body = body;
  request.timeoutSec = kHttpSeconds;
  return client.Perform(request);
}

}  // namespace

std::string LoggedRequest::Summary() const {
  std::string text = method + " " + path;
  if (!operation.empty()) text += " " + operation + " '" + keywords + "' page " + std::to_string(pageNumber);
  if (!callName.empty()) text += " " + callName + (itemId.empty() ? "" : " " + itemId);
  if (!fault.empty()) text += " [" + fault + "]";
  return text;
}

std::vector<LoggedRequest> ParseRequestLog(const std::string& ndjson) {
  std::vector<LoggedRequest> requests;
  size_t start = 0;
  while (start < ndjson.size()) {
    size_t end = ndjson.find('\n', start);
    if (end == std::string::npos) end = ndjson.size();
    const std::string line = ndjson.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // The values are matched to LoggedRequest's fields by position, so both orders must change
    // together.
    requests.push_back({JsonText(line, "method"), JsonText(line, "path"), JsonText(line, "operation"),
                        JsonText(line, "keywords"), JsonNumber(line, "pageNumber"), JsonText(line, "callName"),
                        JsonText(line, "itemId"), JsonText(line, "fault")});
  }
  return requests;
}

FakeProcess::FakeProcess(const std::string& program) {
  int out[2];
  // Both ends close on exec; the copy that dup2 makes as the child's stdout does not inherit the
  // flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fake-marketplace: no pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fake-marketplace: fork failed");
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end has to be closed before this read, or a child that exits would never
  // give end of file.
  const std::string line = ReadFirstLine(out[0], kStartMs);
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    // A constructor that throws gets no destructor call, so the child is ended here.
    Stop();
    throw std::runtime_error("fake-marketplace (" + program + ") printed no port within " +
                             std::to_string(kStartMs / 1000) + " s");
  }
}

FakeProcess::~FakeProcess() { Stop(); }

std::string FakeProcess::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeProcess::Control(const std::string& script) {
  const plat::HttpResult result = Exchange(BaseUrl() + "/__control", "POST", script);
  if (result.status != 200) {
    throw std::runtime_error("the fake refused the control script \"" + script + "\" (status " +
                             std::to_string(result.status) + ")");
  }
}

std::vector<LoggedRequest> FakeProcess::Requests() {
  const plat::HttpResult result = Exchange(BaseUrl() + "/__requests", "GET", "");
  if (result.status != 200) throw std::runtime_error("the fake's recording could not be read");
  std::vector<LoggedRequest> requests = ParseRequestLog(result.body);
  return requests;
}

bool FakeProcess::Stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < kStopMs; waited += 10) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // True needs an exit with status 0; a child killed by the signal itself counts as false.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  // Cleared after the child is reaped, so a later Stop cannot signal a process that has been given
  // the same number.
  pid_ = -1;
  return false;
}

}  // namespace tour
