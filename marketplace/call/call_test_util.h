// Test helpers for the call path: the Finding client's start-up, bounded
// waits, an event log, and a stub transport.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "marketplace/call/ebay_curl_layer.h"
#include "marketplace/call/ebay_finding.h"
#include "platform/ui/manual_dispatcher.h"

namespace market::testing {

// What the Finding tests need of the client's start-up: the transport layer
// and the Finding classes.
inline void StartFindingClient() {
  RegisterWinInetHTTPLayer();
  finding::registerAll();
}

// Drains the dispatcher until done() holds; false after `limit`.
inline bool DrainUntil(plat::ManualDispatcher& dispatcher, const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (dispatcher.pending() > 0) {
      dispatcher.drainAll();
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until done() holds, without draining; false after `limit`.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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
      c.cv.wait_for(lock, std::chrono::seconds(20), [&] { return !c.block || c.released || *pAbort; });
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

inline std::string MinimalFindingReply(std::string_view op = "findItemsAdvanced") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + std::string(op) +
         "Response xmlns=\"http://www.ebay.com/marketplace/search/v1/services\"><ack>Success</ack>"
         "<version>1.13.0</version></" + std::string(op) + "Response>";
}

}  // namespace market::testing
