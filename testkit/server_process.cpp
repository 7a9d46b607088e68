/*
 * Runs a child program and reads its standard output through a pipe. Start forks and collects
 * lines until "ready"; ReadLine cuts them out of pending_, which keeps bytes already read but not
 * yet handed out. pid_ is above zero only while there is a child to reap: WaitExit and Kill reap
 * it and set pid_ back to -1, and Stop combines the two.
 */
#include "testkit/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 once the deadline has passed, because poll takes a negative timeout as "wait
// without limit".
int RemainingMs(Clock::time_point Deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Splits at the last colon, so a host that contains colons still works: "main [::1]:8080" gives
// 8080. A line with no colon gives 0.
uint16_t PortOf(const std::string& Line) {
  const size_t colon = Line.find_last_of(':');
  return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(Line.substr(colon + 1)));
}

}  // namespace

ServerProcess::ServerProcess(std::string Binary, std::vector<std::string> Args, std::string StderrFile)
    : binary_(std::move(Binary)), args_(std::move(Args)), stderr_file_(std::move(StderrFile)) {}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) Kill();
  if (stdout_ >= 0) ::close(stdout_);
}

bool ServerProcess::Start(int TimeoutMs) {
  int pipe_ends[2];
  // Both ends close on exec, but the copy dup2 makes on standard output does not. The parent has
  // to close its write end after the fork, or read would never report end of file when the child
  // ends.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  argv.push_back(binary_.data());
  for (std::string& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  // If execv fails, _exit(127) ends the child without running exit handlers or flushing stdio
  // buffers inherited from the parent. Start then sees the end of the output and returns false.
  if (pid_ == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    const int err = ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::execv(binary_.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  stdout_ = pipe_ends[0];
  if (pid_ < 0) return false;
  // One deadline covers all the start lines; ReadLine gets only what is left of it, so a slow
  // trickle of lines cannot stretch the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::string line;
  while (ReadLine(line, RemainingMs(deadline))) {
    lines_.push_back(line);
    if (line.rfind("main ", 0) == 0) MainPort = PortOf(line);
    if (line.rfind("admin ", 0) == 0) AdminPort = PortOf(line);
    if (line == "ready") return true;
  }
  return false;
}

bool ServerProcess::ReadLine(std::string& Line, int TimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    // Looks in the buffer before polling, since one read can bring several lines: after "main
    // h:1\nready\n" the second call returns "ready" without touching the pipe.
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      Line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    pollfd entry{stdout_, POLLIN, 0};
    if (::poll(&entry, 1, RemainingMs(deadline)) <= 0) return false;
    char buffer[512];
    const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
    // 0 is end of file. An unfinished last line stays in pending_ and is not returned.
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

int ServerProcess::WaitExit(int TimeoutMs) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Death by a signal is reported the way shells do it: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ServerProcess::Stop(int TimeoutMs) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int status = WaitExit(TimeoutMs);
  // Real statuses are 0 or more, so a negative one means the child was not reaped in time. The
  // caller still gets -1 after the kill.
  if (status < 0) Kill();
  return status;
}

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // This wait may block, as SIGKILL cannot be caught or ignored; without it the child would remain
  // a zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string ServerProcess::Stderr() const {
  std::ifstream in(stderr_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testkit
