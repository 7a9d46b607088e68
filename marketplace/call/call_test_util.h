// Test helpers for the call path: the Finding client's start-up, bounded
// waits, an event log, and a stub transport.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marketplace/call/ebay_curl_layer.h"
#include "marketplace/call/ebay_finding.h"
#include "platform/ui/manual_dispatcher.h"
#include "testkit/deadline.h"
#include "testkit/temp_dir.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace market::testing {

// What the Finding tests need of the client's start-up: the transport layer
// and the Finding classes.
inline void StartFindingClient() {
  RegisterWinInetHTTPLayer();
  finding::registerAll();
}

// Drains the dispatcher until done() holds; false at the tests' deadline.
inline bool DrainUntil(plat::ManualDispatcher& dispatcher, const std::function<bool()>& done) {
  const testkit::Deadline deadline;
  while (!done()) {
    if (dispatcher.pending() > 0) {
      dispatcher.drainAll();
      continue;
    }
    if (deadline.Passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until done() holds, without draining; false at the tests' deadline.
inline bool WaitFor(const std::function<bool()>& done) { return testkit::WaitUntil(done); }

// Counts the events of a component and records what they saw.
struct EventLog {
  std::atomic<int> successes{0};
  std::atomic<int> errors{0};
  std::atomic<bool> busyInside{false};
  TKIVOError lastError;
  int total() const { return successes + errors; }
  void Attach(TeBay& f) {
    f.SetOnSuccess([this](TeBay& s) {
      busyInside = busyInside || s.Busy();
      ++successes;
    });
    f.SetOnError([this](TeBay& s) {
      busyInside = busyInside || s.Busy();
      lastError = s.Error();
      ++errors;
    });
  }
};

// A transport that answers with a canned reply; in blocking mode it waits
// (bounded) until the call is aborted or released.
class StubLayer : public TeBayHTTPLayer {
 public:
  static constexpr std::string_view kName = "StubLayer";
  struct Control {
    std::mutex mutex;
    std::condition_variable cv;
    bool block = false;
    bool released = false;
    std::string reply;
    std::atomic<int> calls{0};
  };
  static Control& control() {
    static Control c;
    return c;
  }
  static void Register() {
    RegisterHTTPLayerClass(kName, [] { return std::make_unique<StubLayer>(); });
  }

  std::string ClassName() const override { return std::string(kName); }
  bool Call(const std::string&, const std::string&, bool, uint16_t, uint16_t, TKIVOError& err,
            const std::atomic<bool>* pAbort) override {
    Control& c = control();
    ++c.calls;
    std::string reply;
    {
      std::unique_lock lock(c.mutex);
      c.cv.wait_for(lock, testkit::kDeadline, [&] { return !c.block || c.released || *pAbort; });
      reply = c.reply;
    }
    if (*pAbort) return false;
    FResponseStream.Clear();
    FResponseStream.WriteBuffer(reply.data(), reply.size());
    FResponseStream.SetPosition(0);
    SetError(err, kErrNone);
    return true;
  }
  void Abort() override {
    std::lock_guard lock(control().mutex);
    control().cv.notify_all();
  }
};

// The golden file's bytes (a path below sourceDir); with UPDATE_GOLDEN=1 in
// the environment the file is written from `actual` first (review the diff
// before committing).
inline std::string Golden(const std::string& sourceDir, const std::string& name, const std::string& actual) {
  const std::string path = sourceDir + "/" + name;
  if (const char* update = std::getenv("UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    testkit::WriteFile(path, actual);
  }
  return testkit::ReadFile(path);
}

// The recorded header lines as "Name: value", without those named.
inline std::vector<std::string> HeaderLinesWithout(const std::vector<fake::HttpHeader>& headers,
                                                   std::initializer_list<std::string_view> skip) {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    bool skipped = false;
    for (auto s : skip) skipped |= h.name == s;
    if (!skipped) out.push_back(h.name + ": " + h.value);
  }
  return out;
}

// The body with every occurrence of the boundary replaced by "BOUNDARY".
inline std::string MaskBoundary(std::string body, const std::string& boundary) {
  for (size_t at; !boundary.empty() && (at = body.find(boundary)) != std::string::npos;) {
    body.replace(at, boundary.size(), "BOUNDARY");
  }
  return body;
}

// A port on 127.0.0.1 that refuses every connection: a socket bound without
// listen(), so no other program can take it meanwhile.
inline int RefusedPort() {
  static int fd = -1;
  static int port = 0;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  return port;
}

// Starts the component's prepared call, aborts it from the test thread once
// the fake has seen the request, and checks that OnError has run when Abort
// returns, with row 1, and that no further attempt follows. Prints the abort
// latency; it fails only at the tests' deadline, which no working abort
// reaches (the transfer itself would outlast it).
inline void ExpectAbortEndsTheTransfer(TeBay& component, fake::FakeMarketplace& market,
                                       plat::ManualDispatcher& dispatcher, const EventLog& log, const char* name) {
  market.ClearRecording();
  const int before = log.errors;
  ASSERT_TRUE(component.Start());
  ASSERT_TRUE(WaitFor([&] { return market.RequestCount() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  component.Abort();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("abort latency (%s): %lld ms\n", name, static_cast<long long>(ms));
  EXPECT_LT(ms, testkit::kDeadlineMs) << testkit::DeadlinePassed("abort did not end the transfer");
  EXPECT_EQ(log.errors, before + 1);
  EXPECT_FALSE(component.Busy());
  EXPECT_EQ(component.Error(), (TKIVOError{5, "1", "Operation Aborted"}));
  dispatcher.drainAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(market.RequestCount(), 1u);
  EXPECT_EQ(log.errors, before + 1);
}

// One row of the error table as a test expects it: a code of "0x" checks
// only the prefix, a text ending in "*" only what comes before the "*".
inline void ExpectRecord(const TKIVOError& e, uint16_t etype, const std::string& ecode, const std::string& estr) {
  EXPECT_EQ(e.EType, etype);
  if (ecode == "0x") {
    EXPECT_EQ(e.ECode.substr(0, 2), "0x") << e.ECode;
  } else {
    EXPECT_EQ(e.ECode, ecode);
  }
  if (!estr.empty() && estr.back() == '*') {
    EXPECT_EQ(e.EStr.substr(0, estr.size() - 1), estr.substr(0, estr.size() - 1)) << e.EStr;
  } else {
    EXPECT_EQ(e.EStr, estr);
  }
}

// The standalone fake-marketplace program, started with --port 0; port() is
// 0 when it did not print its port in time. Stopped with SIGTERM and a
// bounded wait (then SIGKILL) when destroyed.
class StandaloneFake {
 public:
  explicit StandaloneFake(const std::string& program, const char* seed = "7") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execl(program.c_str(), program.c_str(), "--port", "0", "--seed", seed, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const testkit::Deadline deadline;
    while (line.find('\n') == std::string::npos && !deadline.Passed()) {
      if (poll(&p, 1, 100) > 0) {
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
      }
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~StandaloneFake() { Stop(); }
  StandaloneFake(const StandaloneFake&) = delete;
  StandaloneFake& operator=(const StandaloneFake&) = delete;

  int port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // True when the program ended by itself with exit code 0 after SIGTERM.
  bool Stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    testkit::WaitUntil([&] { return reaped = waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::string MinimalFindingReply(std::string_view op = "findItemsAdvanced") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + std::string(op) +
         "Response xmlns=\"http://www.ebay.com/marketplace/search/v1/services\"><ack>Success</ack>"
         "<version>1.13.0</version></" + std::string(op) + "Response>";
}

}  // namespace market::testing
