#include "testkit/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace testkit {
namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Started {
  pid_t pid = -1;
  int from_child = -1;
  std::string failure;
};

// Forks a child that waits for `barrier` (when >= 0) to reach end of file,
// runs body, sends its text and exits.
Started StartChild(const std::function<std::string()>& body, int barrier_read, int barrier_write) {
  Started started;
  int fds[2];
  if (pipe(fds) != 0) {
    started.failure = "pipe failed";
    return started;
  }
  started.pid = fork();
  if (started.pid < 0) {
    close(fds[0]);
    close(fds[1]);
    started.failure = "fork failed";
    return started;
  }
  if (started.pid == 0) {
    close(fds[0]);
    if (barrier_read >= 0) {
      close(barrier_write);
      char byte;
      while (read(barrier_read, &byte, 1) < 0 && errno == EINTR) {
      }
    }
    int code = 0;
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
      code = 1;
    } catch (...) {
      text = "exception: (unknown)";
      code = 1;
    }
    WriteAll(fds[1], text);
    close(fds[1]);
    _exit(code);
  }
  close(fds[1]);
  started.from_child = fds[0];
  return started;
}

// Reads the child's text and reaps it; a child not done by the deadline is
// killed and reported as timed out.
ChildResult Collect(const Started& started, int64_t deadline) {
  ChildResult result;
  if (started.pid < 0) {
    result.message = started.failure;
    return result;
  }
  char buffer[4096];
  for (;;) {
    int left = static_cast<int>(deadline - NowMs());
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{started.from_child, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(started.from_child, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: the child has finished writing
    result.message.append(buffer, static_cast<size_t>(n));
  }
  close(started.from_child);

  // The child has closed its end; give it until the deadline to exit.
  const pid_t pid = started.pid;
  if (result.timed_out) kill(pid, SIGKILL);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return result;
    if (w == 0 && NowMs() >= deadline && !result.timed_out) {
      result.timed_out = true;
      kill(pid, SIGKILL);
    }
    if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status) && !result.timed_out) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

ChildResult RunInChild(const std::function<std::string()>& body, int timeout_ms) {
  const Started started = StartChild(body, -1, -1);
  return Collect(started, NowMs() + timeout_ms);
}

std::vector<ChildResult> RunTogether(int count, const std::function<std::string(int index)>& body,
                                     int timeout_ms) {
  int barrier[2];
  if (pipe(barrier) != 0) return std::vector<ChildResult>(static_cast<size_t>(count), ChildResult{});
  std::vector<Started> children;
  for (int i = 0; i < count; ++i) {
    children.push_back(StartChild([&body, i] { return body(i); }, barrier[0], barrier[1]));
  }
  // Every child is waiting: closing the last write end lets them all go.
  close(barrier[0]);
  close(barrier[1]);
  const int64_t deadline = NowMs() + timeout_ms;
  std::vector<ChildResult> results;
  for (const Started& child : children) results.push_back(Collect(child, deadline));
  return results;
}

ChildRun::ChildRun(const std::function<std::string()>& body) {
  const Started started = StartChild(body, -1, -1);
  pid_ = started.pid;
  from_child_ = started.from_child;
  failure_ = started.failure;
}

ChildRun::~ChildRun() { Wait(); }

const ChildResult& ChildRun::Wait(int timeout_ms) {
  if (collected_) return result_;
  collected_ = true;
  result_ = Collect({.pid = pid_, .from_child = from_child_, .failure = failure_}, NowMs() + timeout_ms);
  return result_;
}

namespace {

// One byte over a pipe, or false at the deadline or the writer's end.
bool ReadByte(int fd, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    const int left = static_cast<int>(deadline - NowMs());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace

Gate::Gate() {
  if (pipe(arrived_) != 0 || pipe(go_) != 0) arrived_[0] = -1;
}

Gate::~Gate() {
  for (int fd : {arrived_[0], arrived_[1], go_[0], go_[1]})
    if (fd >= 0) close(fd);
}

// Each side closes the ends it does not use, so that the other side's end
// (or death) reads as end of file rather than a wait for the deadline.
void Gate::Arrive() {
  close(std::exchange(go_[1], -1));
  close(std::exchange(arrived_[0], -1));
  WriteAll(arrived_[1], "a");
  ReadByte(go_[0], kDeadlineMs);
}

bool Gate::WaitForArrival(int timeout_ms) {
  if (arrived_[1] >= 0) close(std::exchange(arrived_[1], -1));
  return arrived_[0] >= 0 && ReadByte(arrived_[0], timeout_ms);
}

void Gate::Open() { WriteAll(go_[1], "g"); }

}  // namespace testkit
