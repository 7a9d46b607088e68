#include "testkit/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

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

// In a child: runs body, sends its text (or the exception's) to `to_parent`
// and leaves with _exit.
[[noreturn]] void RunBodyAndExit(const std::function<std::string()>& body, int to_parent) {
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
  WriteAll(to_parent, text);
  close(to_parent);
  _exit(code);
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
    RunBodyAndExit(body, fds[1]);
  }
  close(fds[1]);
  started.from_child = fds[0];
  return started;
}

// True once `fd` is readable (data, its writer's end or an error), false
// when the deadline passes first.
bool WaitReadable(int fd, int64_t deadline) {
  for (;;) {
    const int left = static_cast<int>(deadline - NowMs());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, left);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads the child's text until the child closes its end (or the deadline
// passes: timed_out), then closes `from_child`.
void ReadMessage(int from_child, int64_t deadline, ChildResult& result) {
  char buffer[4096];
  for (;;) {
    if (!WaitReadable(from_child, deadline)) {
      result.timed_out = true;
      break;
    }
    ssize_t n = read(from_child, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: the child has finished writing
    result.message.append(buffer, static_cast<size_t>(n));
  }
  close(from_child);
}

// How the child ended, from its wait status.
void TakeStatus(int status, ChildResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status) && !result.timed_out) {
    result.signal = WTERMSIG(status);
  }
}

// Reads the child's text and reaps it; a child not done by the deadline is
// killed and reported as timed out.
ChildResult Collect(const Started& started, int64_t deadline) {
  ChildResult result;
  if (started.pid < 0) {
    result.message = started.failure;
    return result;
  }
  ReadMessage(started.from_child, deadline, result);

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
  TakeStatus(status, result);
  return result;
}

}  // namespace

ChildResult RunInChild(const std::function<std::string()>& body, int timeout_ms) {
  const Started started = StartChild(body, -1, -1);
  return Collect(started, NowMs() + timeout_ms);
}

// ---- The fork server ---------------------------------------------------------------------------
//
// A request is one frame on the server's socket: its length (4 bytes) and
// four strings (each its length and bytes): the body's address, the working
// folder, the environment and the arguments (the last two each a list of
// strings coded the same way). The write end of the pipe for the child's
// text comes with the frame's first byte (SCM_RIGHTS). The server answers
// the child's process id (4 bytes; -1 when the fork failed) and, once the
// child has ended, its wait status (4 bytes). One request at a time.
namespace {

struct ForkServer {
  pid_t pid = -1;
  int socket = -1;
  pid_t owner = -1;  // the process that started it (its children fork their own)
  std::mutex mutex;
};

ForkServer& TheForkServer() {
  static ForkServer server;
  return server;
}

void PutString(std::string& out, std::string_view text) {
  const auto size = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

bool TakeString(std::string_view& in, std::string& out) {
  uint32_t size = 0;
  if (in.size() < sizeof size) return false;
  std::memcpy(&size, in.data(), sizeof size);
  in.remove_prefix(sizeof size);
  if (in.size() < size) return false;
  out.assign(in.substr(0, size));
  in.remove_prefix(size);
  return true;
}

std::string EncodeList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) PutString(out, item);
  return out;
}

bool DecodeList(std::string_view in, std::vector<std::string>& items) {
  std::string item;
  while (!in.empty()) {
    if (!TakeString(in, item)) return false;
    items.push_back(item);
  }
  return true;
}

struct Request {
  ForkedBody body = nullptr;
  std::string folder;
  std::vector<std::string> environment;
  std::vector<std::string> args;
};

std::string EncodeRequest(ForkedBody body, const std::vector<std::string>& args) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::error_code ignored;
  std::string frame;
  PutString(frame, std::string_view(reinterpret_cast<const char*>(&body), sizeof body));
  PutString(frame, std::filesystem::current_path(ignored).string());
  PutString(frame, EncodeList(environment));
  PutString(frame, EncodeList(args));
  return frame;
}

bool DecodeRequest(std::string_view frame, Request& request) {
  std::string address, environment, args;
  if (!TakeString(frame, address) || address.size() != sizeof request.body || !TakeString(frame, request.folder) ||
      !TakeString(frame, environment) || !TakeString(frame, args) || !frame.empty())
    return false;
  std::memcpy(&request.body, address.data(), sizeof request.body);
  return DecodeList(environment, request.environment) && DecodeList(args, request.args);
}

// A socket message of one part (the frame's length) with room for one
// descriptor.
struct LengthMessage {
  uint32_t size = 0;
  iovec part{&size, sizeof size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  LengthMessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  LengthMessage(const LengthMessage&) = delete;
  LengthMessage& operator=(const LengthMessage&) = delete;
};

bool SendFrame(int socket, const std::string& frame, int fd) {
  LengthMessage length;
  length.size = static_cast<uint32_t>(frame.size());
  cmsghdr* header = CMSG_FIRSTHDR(&length.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  ssize_t n;
  while ((n = sendmsg(socket, &length.message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof length.size)) return false;
  size_t done = 0;
  while (done < frame.size()) {
    n = send(socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadExactly(int fd, void* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, static_cast<char*>(into) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The next frame and the descriptor that came with it; false at the end of
// the socket (the test process has ended).
bool ReceiveFrame(int socket, std::string& frame, int& fd) {
  LengthMessage length;
  ssize_t n;
  while ((n = recvmsg(socket, &length.message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  fd = -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&length.message);
  if (header != nullptr && header->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  if (n < static_cast<ssize_t>(sizeof length.size) &&
      !ReadExactly(socket, reinterpret_cast<char*>(&length.size) + n, sizeof length.size - static_cast<size_t>(n)))
    return false;
  frame.resize(length.size);
  return ReadExactly(socket, frame.data(), length.size);
}

void SendInt(int socket, int32_t value) {
  while (send(socket, &value, sizeof value, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The next 4-byte answer of the server, or false at the deadline or its end.
bool ReadInt(int socket, int32_t& value, int64_t deadline) {
  return WaitReadable(socket, deadline) && ReadExactly(socket, &value, sizeof value);
}

// In the child the server forked: the test process's folder and
// environment, then the body.
[[noreturn]] void RunRequest(const std::string& frame, int to_parent) {
  Request request;
  if (!DecodeRequest(frame, request)) {
    WriteAll(to_parent, "exception: the fork server got a request it cannot read");
    _exit(1);
  }
  if (chdir(request.folder.c_str()) != 0) {
    WriteAll(to_parent, "exception: the child cannot enter " + request.folder);
    _exit(1);
  }
  clearenv();
  for (const std::string& entry : request.environment) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  RunBodyAndExit([&] { return request.body(request.args); }, to_parent);
}

[[noreturn]] void Serve(int socket) {
  for (;;) {
    std::string frame;
    int to_parent = -1;
    if (!ReceiveFrame(socket, frame, to_parent)) _exit(0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(socket);
      RunRequest(frame, to_parent);
    }
    if (to_parent >= 0) close(to_parent);
    SendInt(socket, pid);
    if (pid < 0) continue;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SendInt(socket, status);
  }
}

ChildResult Failed(const std::string& message) {
  ChildResult result;
  result.message = message;
  return result;
}

}  // namespace

void StartForkServer() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    Serve(ends[1]);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return;
  }
  TheForkServer().pid = pid;
  TheForkServer().socket = ends[0];
  TheForkServer().owner = parent;
}

void StopForkServer() {
  ForkServer& server = TheForkServer();
  if (server.socket < 0 || server.owner != getpid()) return;
  // The end of the socket ends the server, whoever else holds a copy of it.
  shutdown(server.socket, SHUT_RDWR);
  close(std::exchange(server.socket, -1));
  while (waitpid(server.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ChildResult RunForked(ForkedBody body, const std::vector<std::string>& args, int timeout_ms) {
  ForkServer& server = TheForkServer();
  if (server.socket < 0 || server.owner != getpid()) return RunInChild([&] { return body(args); }, timeout_ms);
  const std::lock_guard<std::mutex> lock(server.mutex);
  const int64_t deadline = NowMs() + timeout_ms;
  int message[2];
  if (pipe2(message, O_CLOEXEC) != 0) return Failed("pipe failed");
  const bool sent = SendFrame(server.socket, EncodeRequest(body, args), message[1]);
  close(message[1]);
  int32_t pid = -1;
  if (!sent || !ReadInt(server.socket, pid, deadline) || pid < 0) {
    close(message[0]);
    return Failed(pid < 0 ? "fork failed" : "the fork server did not answer");
  }
  ChildResult result;
  ReadMessage(message[0], deadline, result);
  int32_t status = 0;
  if (!result.timed_out && !ReadInt(server.socket, status, deadline)) result.timed_out = true;
  if (result.timed_out) {
    kill(pid, SIGKILL);
    if (!ReadInt(server.socket, status, NowMs() + kDeadlineMs)) return result;
  }
  TakeStatus(status, result);
  return result;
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
    if (!WaitReadable(fd, deadline)) return false;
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
