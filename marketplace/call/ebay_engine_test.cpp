// The call engine: events, busy guard, abort, threads and lifetimes, over a
// stub transport so that timing is in the test's hands.
#include <gtest/gtest.h>

#include <set>
#include <system_error>

#include "marketplace/call/call_test_util.h"
#include "marketplace/debug_hook.h"

namespace market {
namespace {

using testing::DrainUntil;
using testing::EventLog;
using testing::StubLayer;
using testing::WaitFor;

// Drives the call engine through a TeBayFinding component whose transport is a stub, so a test
// decides when a call may finish. The stub's control block is shared by all components and
// outlives a test, which is why SetUp resets it under its mutex. A test calls Block before Start
// to hold the worker inside the transport, then ends the call with Release, Abort or destruction.
// Completions wait in the manual dispatcher until the test drains it, so the gap between a
// finished worker and its event can be held open and examined.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartFindingClient();
    StubLayer::Register();
    auto& c = StubLayer::control();
    std::lock_guard lock(c.mutex);
    c.block = false;
    c.released = false;
    c.reply = testing::MinimalFindingReply();
    c.calls = 0;
  }
  void Block(bool on) {
    auto& c = StubLayer::control();
    std::lock_guard lock(c.mutex);
    c.block = on;
    // A Release left over from an earlier call would otherwise still be in force for the next one.
    c.released = false;
  }
  void Release() {
    auto& c = StubLayer::control();
    std::lock_guard lock(c.mutex);
    c.released = true;
    c.cv.notify_all();
  }
  std::unique_ptr<TeBayFinding> Make() {
    auto f = std::make_unique<TeBayFinding>(dispatcher_);
    // SetUp must have registered this name already, because an unknown layer name raises an
    // exception.
    f->HTTP()->SetLayerClassName(StubLayer::kName);
    f->Session()->SetAppID("app");
    f->Session()->SetFindingUrl("http://127.0.0.1:1/x");
    f->findItemsAdvanced().Request()->keywords()->SetValue("k");
    return f;
  }
  plat::ManualDispatcher dispatcher_;
};

TEST_F(Engine, OneEventPerStartWithBusyFalseInside) {
  auto f = Make();
  EventLog log;
  log.Attach(*f);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f->Start());
    // Waiting for this round's event also means the component is idle again; a Start while busy
    // would raise.
    ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return log.total() == i + 1; }));
  }
  // Runs whatever is still queued, so that a second completion for the same Start would show up in
  // the counts.
  dispatcher_.drainAll();
  EXPECT_EQ(log.successes, 3);
  EXPECT_EQ(log.errors, 0);
  EXPECT_FALSE(log.busyInside);
  EXPECT_EQ(TeBay::BusyCount(), 0);
}

TEST_F(Engine, GuardedAccessWhileBusy) {
  auto f = Make();
  // The held call keeps the component busy for the whole list, so no accessor can slip through
  // after an early finish.
  Block(true);
  ASSERT_TRUE(f->Start());
  EXPECT_TRUE(f->Busy());
  const std::vector<std::function<void()>> guarded = {
      [&] { f->Error(); },
      [&] { f->Session(); },
      [&] { f->HTTP(); },
      [&] { f->Request(); },
      [&] { f->findItemsAdvanced().Request(); },
      [&] { f->getVersion().Response(); },
      [&] { f->SetOnSuccess(nullptr); },
      [&] { f->Clear(); },
      [&] { f->SetEventMode(TeBay_EventMode::emInCurrentThread); },
      [&] { f->Start(); },
      [&] { f->XMLRequest(); },
  };
  for (const auto& access : guarded) {
    try {
      access();
      ADD_FAILURE() << "no busy error";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.what(), "TeBay is Busy");
    }
  }
  // The views themselves, Busy and the versions still answer.
  f->findItemsAdvanced();
  // Major 4 and minor 43 of the engine, followed by the API version "1.13.0" of the component.
  EXPECT_EQ(f->Version(), "4.43.1.13.0");
  Release();
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return !f->Busy(); }));
}

TEST_F(Engine, AbortOnIdleReturnsAtOnceAndAfterSuccessFiresNothing) {
  auto f = Make();
  EventLog log;
  log.Attach(*f);
  f->Abort();  // idle: nothing happens
  EXPECT_EQ(log.total(), 0);
  // A success whose completion waits in the queue, then an abort request.
  ASSERT_TRUE(f->Start());
  // A queued closure means the worker has already stored its success. Abort then takes that
  // outcome itself, and the closure run by drainAll finds nothing left to deliver.
  ASSERT_TRUE(WaitFor([&] { return dispatcher_.pending() > 0; }));
  f->Abort();
  EXPECT_FALSE(f->Busy());
  dispatcher_.drainAll();
  EXPECT_EQ(log.total(), 0);
  // The next call works normally.
  ASSERT_TRUE(f->Start());
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return log.total() == 1; }));
  EXPECT_EQ(log.successes, 1);
}

TEST_F(Engine, AbortOfABlockedCallDeliversOperationAborted) {
  for (auto mode : {TeBay_EventMode::emInMainThread, TeBay_EventMode::emInCurrentThread}) {
    auto f = Make();
    f->SetEventMode(mode);
    EventLog log;
    log.Attach(*f);
    Block(true);
    ASSERT_TRUE(f->Start());
    // Makes sure the worker is inside the transport, so the abort has to wake a blocked call and
    // not one that has yet to begin.
    ASSERT_TRUE(WaitFor([&] { return StubLayer::control().calls > 0; }));
    f->Abort();
    // Checked before any drain: Abort returns only after OnError has run, in both event modes.
    EXPECT_EQ(log.errors, 1);
    EXPECT_FALSE(f->Busy());
    EXPECT_EQ(f->Error(), (TKIVOError{5, "1", "Operation Aborted"}));
    dispatcher_.drainAll();
    EXPECT_EQ(log.total(), 1);
    // Without the reset, the second mode's wait would be satisfied by the first mode's call.
    StubLayer::control().calls = 0;
  }
}

TEST_F(Engine, IdentifiersVersionsAndCustomErrors) {
  auto f = Make();
  const std::string dashed = TeBay::getUUID(false);
  const std::string plain = TeBay::getUniqueID();
  // 32 hex digits plus four dashes give 36 characters; the plain form drops the dashes.
  EXPECT_EQ(dashed.size(), 36u);
  EXPECT_EQ(plain.size(), 32u);
  EXPECT_EQ(dashed.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(plain.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(TeBay::getUniqueID(), plain);
  EXPECT_EQ(f->Version(), "4.43.1.13.0");
  EXPECT_EQ(f->APIVersion(), "1.13.0");
  // Blank text counts as no text, so the message has no " : " part and the code falls back to "0".
  f->SetCustomError("  ");
  EXPECT_EQ(f->Error(), (TKIVOError{6, "0", "Custom Error"}));
  f->SetCustomError("Kein Ergebnis", "42");
  EXPECT_EQ(f->Error(), (TKIVOError{6, "42", "Custom Error : Kein Ergebnis"}));
  // An unknown layer name is refused and the old one stays.
  try {
    f->HTTP()->SetLayerClassName("TNoSuchLayer");
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid HTTPLayer Class...");
  }
  EXPECT_EQ(f->HTTP()->LayerClassName(), StubLayer::kName);
  EXPECT_EQ(TeBayHTTP().LayerClassName(), "TeBayWinInetHTTPLayer");
}

// Simulates a system that is out of threads by throwing the error std::thread itself raises in
// that case.
class NoThreads : public TeBayFinding {
 public:
  using TeBayFinding::TeBayFinding;

 protected:
  std::thread CreateWorker(std::function<void()>) override {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

TEST_F(Engine, StartWithoutAThreadReturnsFalseWithoutEvent) {
  NoThreads f(dispatcher_);
  EventLog log;
  log.Attach(f);
  f.HTTP()->SetLayerClassName(StubLayer::kName);
  // The thread error must not escape Start, and Busy and the global count have to be taken back,
  // as no completion will come to do it.
  EXPECT_FALSE(f.Start());
  EXPECT_FALSE(f.Busy());
  EXPECT_EQ(TeBay::BusyCount(), 0);
  dispatcher_.drainAll();
  EXPECT_EQ(log.total(), 0);
}

TEST_F(Engine, HandlerExceptionsGoToTheDebugHook) {
  auto f = Make();
  std::vector<std::string> lines;
  std::mutex m;
  auto old = SetDebugHook([&](std::string_view l) {
    // The hook may be called from a worker thread, hence the lock around the shared list.
    std::lock_guard lock(m);
    lines.emplace_back(l);
  });
  int ran = 0;
  f->SetOnSuccess([&](TeBay&) {
    ++ran;
    throw plat::Exception("handler broke");
  });
  ASSERT_TRUE(f->Start());
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return ran == 1; }));
  // Restored before the checks, since the hook refers to locals of this test and must not outlive
  // them.
  SetDebugHook(old);
  EXPECT_FALSE(f->Busy());
  std::lock_guard lock(m);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("handler broke"), std::string::npos);
}

// Threaded lifetimes (also run under ThreadSanitizer).
TEST_F(Engine, RepeatedStartAbortDestroyCycles) {
  // The two conditions mix all four cases: 0 is blocked and aborted, 1 runs freely and is aborted,
  // 2 is destroyed while blocked, 5 is destroyed while running freely or just finished.
  for (int i = 0; i < 30; ++i) {
    auto f = Make();
    EventLog log;
    log.Attach(*f);
    Block(i % 2 == 0);
    ASSERT_TRUE(f->Start());
    if (i % 3 != 2) f->Abort();
    f.reset();  // destroyed with or without a running call: nothing fires afterwards
    dispatcher_.drainAll();
    // One event at most, the OnError that Abort delivers; destruction adds none.
    EXPECT_LE(log.total(), 1);
    EXPECT_EQ(TeBay::BusyCount(), 0);
  }
}

TEST_F(Engine, TwoComponentsCountBusy) {
  auto a = Make();
  auto b = Make();
  EventLog la, lb;
  la.Attach(*a);
  lb.Attach(*b);
  Block(true);
  ASSERT_TRUE(a->Start());
  ASSERT_TRUE(b->Start());
  EXPECT_EQ(TeBay::BusyCount(), 2);
  // One Release frees both workers, because the flag stays set and all waiters are notified.
  Release();
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return la.total() == 1 && lb.total() == 1; }));
  EXPECT_EQ(TeBay::BusyCount(), 0);
}

TEST_F(Engine, ChainedStartsFromTheHandler) {
  for (auto mode : {TeBay_EventMode::emInMainThread, TeBay_EventMode::emInCurrentThread}) {
    auto f = Make();
    f->SetEventMode(mode);
    std::atomic<int> done{0};
    // Calls one to four each start the next and the fifth stops, giving five in all. In
    // emInCurrentThread mode the handler runs on the worker, so Start has to replace a thread that
    // is still executing; the counter is atomic for the same reason.
    f->SetOnSuccess([&](TeBay& s) {
      if (++done < 5) {
        EXPECT_TRUE(s.Start());
      }
    });
    ASSERT_TRUE(f->Start());
    ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return done == 5 && !f->Busy(); }));
    f.reset();
    EXPECT_EQ(done, 5);
  }
}

TEST_F(Engine, DestroyWhileRunningFiresNothing) {
  for (auto mode : {TeBay_EventMode::emInMainThread, TeBay_EventMode::emInCurrentThread}) {
    auto f = Make();
    f->SetEventMode(mode);
    EventLog log;
    log.Attach(*f);
    Block(true);
    ASSERT_TRUE(f->Start());
    ASSERT_TRUE(WaitFor([&] { return StubLayer::control().calls > 0; }));
    // Destroyed with the call still blocked: the destructor aborts and joins. Unlike an explicit
    // Abort, not even OnError fires, yet the busy count must return to zero.
    f.reset();
    dispatcher_.drainAll();
    EXPECT_EQ(log.total(), 0);
    EXPECT_EQ(TeBay::BusyCount(), 0);
    StubLayer::control().calls = 0;
  }
}

TEST_F(Engine, SessionChangesWhileAWorkerReadsIt) {
  // Declared before the component so that it outlives the worker reading it.
  TeBaySession shared;
  shared.SetAppID("app");
  shared.SetFindingUrl("http://127.0.0.1:1/x");
  auto f = Make();
  f->SetSession(&shared);
  std::atomic<int> done{0};
  f->SetOnSuccess([&](TeBay& s) {
    if (++done < 20) s.Start();
  });
  ASSERT_TRUE(f->Start());
  const testkit::Deadline deadline;
  for (int i = 0; done < 20 && !deadline.Passed(); ++i) {
    // The setter is used while a call may be running: the busy guard belongs to the component, not
    // to the session it points at.
    shared.SetGlobalID(i % 2 ? "EBAY-DE" : "EBAY-AT");
    dispatcher_.runPending();
  }
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return done == 20 && !f->Busy(); }));
  // A session that goes away falls back to the default.
  {
    TeBaySession gone;
    // SetSession is guarded and would raise if the last call were still running.
    ASSERT_FALSE(f->Busy());
    f->SetSession(&gone);
    EXPECT_EQ(f->Session(), &gone);
  }
  EXPECT_EQ(f->Session()->Name(), "DefaultSession");
}

TEST_F(Engine, SettingsThatGoAwayDuringACallAbortIt) {
  for (bool session : {false, true}) {
    SCOPED_TRACE(session ? "session" : "HTTP settings");
    auto f = Make();
    EventLog log;
    log.Attach(*f);
    auto http = std::make_unique<TeBayHTTP>();
    // A new settings object starts with the libcurl layer, so the stub has to be chosen again.
    http->SetLayerClassName(StubLayer::kName);
    auto own = std::make_unique<TeBaySession>();
    own->SetAppID("app");
    own->SetFindingUrl("http://127.0.0.1:1/x");
    f->SetHTTP(http.get());
    f->SetSession(own.get());
    Block(true);
    StubLayer::control().calls = 0;
    ASSERT_TRUE(f->Start());
    ASSERT_TRUE(WaitFor([&] { return StubLayer::control().calls > 0; }));
    if (session) {
      own.reset();
    } else {
      http.reset();
    }
    // No drain comes first: destroying the settings object aborts the call and delivers OnError
    // before the destructor returns.
    EXPECT_EQ(log.errors, 1);
    EXPECT_EQ(f->Error(), (TKIVOError{5, "1", "Operation Aborted"}));
    EXPECT_EQ(session ? f->Session()->Name() : f->HTTP()->Name(), session ? "DefaultSession" : "DefaultHTTP");
    f.reset();  // the other one still knows nothing of a destroyed component
  }
}

TEST_F(Engine, AbortDoesNotWaitForASynchronousCallElsewhere) {
  auto f = Make();
  // Leaves the state of a finished worker behind, which Abort must not mistake for a completion
  // still to come from the synchronous call below.
  ASSERT_TRUE(f->Start());  // an earlier asynchronous call
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return !f->Busy(); }));
  Block(true);
  StubLayer::control().calls = 0;
  std::thread caller([&] { EXPECT_FALSE(f->Call()); });
  ASSERT_TRUE(WaitFor([&] { return StubLayer::control().calls > 0; }));
  f->Abort();  // only sets the flag; the call ends by itself
  // Joined before Error is read, as that accessor raises while the call is running.
  caller.join();
  EXPECT_FALSE(f->Busy());
  EXPECT_EQ(f->Error(), (TKIVOError{5, "1", "Operation Aborted"}));
}

}  // namespace
}  // namespace market
