/*
 * Forks a child that answers commands over two pipes, and gives its parent bounded calls to talk
 * to it, stop it or kill it. The child sends one line for its setup and then one per command, so
 * the setup line has to be taken off the pipe before a reply can be matched to a command; Call
 * does that through Ready. The pid and the parent's two pipe ends double as state: -1 means
 * collected or closed, and Kill and Stop test for it so that either can follow the other.
 */
#include "testkit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace testkit {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from `done`.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A newline ends a message on the pipe, so one inside the text would count as two replies and
// shift the later ones by one.
bool SendLine(int fd, std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return WriteAll(fd, text + "\n");
}

// Closes every descriptor above stderr except the two given.
void CloseInheritedDescriptors(int keep_a, int keep_b) {
  // Keeping 5 and 8 closes 3 to 4, 6 to 7 and everything from 9 up. The two tests skip an empty
  // range, which close_range refuses.
  int low = std::min(keep_a, keep_b), high = std::max(keep_a, keep_b);
  if (low > 3) close_range(3, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1)
    close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

// Blocking line read in the child; false at end of file.
bool ReceiveLine(int fd, std::string& pending, std::string& line) {
  for (;;) {
    const size_t newline = pending.find('\n');
    if (newline != std::string::npos) {
      line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return true;
    }
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

template <typename F>
std::string Guarded(F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "exception: (unknown)";
  }
}

[[noreturn]] void RunChild(int commands, int replies, const ChildProcess::Setup& setup,
                           const ChildProcess::Handler& handler) {
  CloseInheritedDescriptors(commands, replies);
  // Status 2 tells a reply that could not be sent from the 0 of a command pipe that came to its
  // end.
  if (!SendLine(replies, Guarded(setup))) _exit(2);
  std::string pending, command;
  while (ReceiveLine(commands, pending, command)) {
    if (!SendLine(replies, Guarded([&] { return handler(command); }))) _exit(2);
  }
  _exit(0);
}

}  // namespace

ChildProcess::ChildProcess(Setup setup, Handler handler) {
  int commands[2], replies[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return;
  if (pipe2(replies, O_CLOEXEC) != 0) {
    close(commands[0]);
    close(commands[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(commands[1]);
    close(replies[0]);
    RunChild(commands[0], replies[1], setup, handler);
  }
  // While the parent held its copy of replies[1], its reads would not see end of file after the
  // child died.
  close(commands[0]);
  close(replies[1]);
  if (pid_ < 0) {
    close(commands[1]);
    close(replies[0]);
    return;
  }
  to_child_ = commands[1];
  from_child_ = replies[0];
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::ReadLine(std::string& line, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    if (from_child_ < 0) {
      line = "exited";
      return false;
    }
    // Worked out anew on each pass, so a line that arrives in small pieces cannot stretch the
    // wait.
    const int left = static_cast<int>(deadline - NowMs());
    if (left <= 0) {
      line = kDeadlineReply;
      return false;
    }
    pollfd p{from_child_, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r <= 0) continue;  // EINTR or timeout: the loop checks the deadline
    char buffer[1024];
    ssize_t n = read(from_child_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The next pass finds -1 here and returns "exited".
      close(from_child_);
      from_child_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

const std::string& ChildProcess::Ready(int timeout_ms) {
  if (!ready_read_) {
    ready_read_ = true;
    if (pid_ < 0) {
      ready_ = "fork failed";
    } else if (!ReadLine(ready_, timeout_ms) && ready_ == kDeadlineReply) {
      Kill();
    }
  }
  return ready_;
}

bool ChildProcess::Send(const std::string& command) { return to_child_ >= 0 && SendLine(to_child_, command); }

std::string ChildProcess::Call(const std::string& command, int timeout_ms) {
  // If this runs into the deadline, Kill has closed the command pipe, so Send fails and the caller
  // gets "exited".
  Ready(timeout_ms);
  if (!Send(command)) return "exited";
  std::string reply;
  if (!ReadLine(reply, timeout_ms) && reply == kDeadlineReply) Kill();
  return reply;
}

bool ChildProcess::Reap(int timeout_ms, int* status) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    pid_t w = waitpid(pid_, status, WNOHANG);
    if (w == pid_) {
      // Once collected, the number may go to another process, so Kill must not find it here.
      pid_ = -1;
      return true;
    }
    if (w < 0 && errno != EINTR) {
      pid_ = -1;
      return true;  // not our child any more
    }
    if (NowMs() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ChildProcess::Kill(int timeout_ms) {
  if (to_child_ >= 0) close(std::exchange(to_child_, -1));
  if (from_child_ >= 0) close(std::exchange(from_child_, -1));
  if (pid_ < 0) return true;
  kill(pid_, SIGKILL);
  int status = 0;
  return Reap(timeout_ms, &status);
}

int ChildProcess::Stop(int timeout_ms) {
  // End of file on this pipe ends the child's command loop. The reply pipe stays open until the
  // child is collected, so that a reply it is still sending does not fail.
  if (to_child_ >= 0) close(std::exchange(to_child_, -1));
  if (pid_ < 0) {
    if (from_child_ >= 0) close(std::exchange(from_child_, -1));
    return -1;
  }
  int status = 0;
  if (!Reap(timeout_ms, &status)) {
    Kill(timeout_ms);
    return -1;
  }
  if (from_child_ >= 0) close(std::exchange(from_child_, -1));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testkit
