/*
 * Runs named actors behind one interface, so that a script can step a forked child, a session on
 * the caller's thread and a session on a thread of its own alike. Adding an actor wraps its
 * handler, so that exceptions become text and prefixed commands first meet at a barrier in shared
 * memory, then returns the ready message. Call passes a command straight to its actor; Together
 * resets the barrier and sends prefixed commands from one helper thread each. The barrier has to
 * outlive the actors, as their wrapped handlers keep a bare pointer to it.
 */
#include "testkit/scenario.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "testkit/child_process.h"

namespace testkit {

// Lives in a shared anonymous mapping, so the children forked after the
// scenario was created meet the parent's threads on the same counters.
struct ScenarioBarrier {
  // An atomic that is not lock-free may rely on a lock private to its process, which would not
  // order a child's access against the parent's.
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> expected{0};
  std::atomic<int> arrived{0};
  // Moves on each time the barrier opens. Waiters watch this and not arrived, which goes back to 0
  // at once.
  std::atomic<int> generation{0};

  // True when every expected party arrived before the deadline.
  bool Wait(int timeout_ms) {
    // Read before this party counts itself: after that the last one may open the barrier at any
    // moment, and a generation read too late would leave this party waiting for the next round.
    const int gen = generation.load();
    // fetch_add gives the count before the call. With expected at 2, the first party gets 0 + 1
    // and waits; the second gets 1 + 1 and opens the barrier.
    if (arrived.fetch_add(1) + 1 == expected.load()) {
      // Cleared before the generation moves; otherwise a released party could arrive for another
      // round and have its count wiped.
      arrived.store(0);
      generation.fetch_add(1);
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (generation.load() == gen) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }
};

namespace {

// A command behind this prefix waits on the barrier first.
const std::string kTogether = "\x1f";

// Turns whatever body throws into a reply text. The thread actor relies on this: an exception
// leaving its loop would end the whole test process.
std::string Guarded(const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "exception: (unknown)";
  }
}

// The handler as actors run it: barrier commands wait first; a reply is
// one line.
Scenario::Handler WithBarrier(ScenarioBarrier* barrier, int timeout_ms, Scenario::Handler handler) {
  // The bare barrier pointer stays valid in a forked child, which inherits the mapping at the same
  // address.
  return [barrier, timeout_ms, handler = std::move(handler)](const std::string& command) -> std::string {
    std::string reply;
    if (command.rfind(kTogether, 0) == 0) {
      // A barrier that does not fill ends the command here; the handler is not run.
      if (!barrier->Wait(timeout_ms)) return std::string("barrier: ") + kDeadlineReply;
      reply = Guarded([&] { return handler(command.substr(kTogether.size())); });
    } else {
      reply = Guarded([&] { return handler(command); });
    }
    for (char& c : reply) {
      if (c == '\n') c = ' ';
    }
    return reply;
  };
}

}  // namespace

class ScenarioActor {
 public:
  virtual ~ScenarioActor() = default;
  virtual std::string Ready() = 0;
  virtual std::string Call(const std::string& command) = 0;
  virtual bool Kill() { return false; }
  // Whether it can wait on the barrier without blocking the caller.
  virtual bool Concurrent() const { return true; }
};

namespace {

class ProcessActor final : public ScenarioActor {
 public:
  ProcessActor(Scenario::Setup setup, Scenario::Handler handler, int timeout_ms)
      : child_(std::move(setup), std::move(handler)), timeout_ms_(timeout_ms) {}
  ~ProcessActor() override { child_.Stop(timeout_ms_); }
  std::string Ready() override { return child_.Ready(kDeadlineMs); }
  std::string Call(const std::string& command) override { return child_.Call(command, timeout_ms_); }
  bool Kill() override { return child_.Kill(kDeadlineMs); }

 private:
  ChildProcess child_;
  int timeout_ms_;
};

// Setup runs in the constructor and the handler inside Call, both on the calling thread, so no
// timeout cuts them short.
class SessionActor final : public ScenarioActor {
 public:
  SessionActor(const Scenario::Setup& setup, Scenario::Handler handler)
      : ready_(Guarded(setup)), handler_(std::move(handler)) {}
  std::string Ready() override { return ready_; }
  std::string Call(const std::string& command) override { return handler_(command); }
  bool Concurrent() const override { return false; }

 private:
  std::string ready_;
  Scenario::Handler handler_;
};

// Commands are numbered, so a reply that comes after its caller gave up is
// never taken for the reply of a later command.
class ThreadActor final : public ScenarioActor {
 public:
  ThreadActor(Scenario::Setup setup, Scenario::Handler handler, int timeout_ms)
      : setup_(std::move(setup)), handler_(std::move(handler)), timeout_ms_(timeout_ms) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~ThreadActor() override {
    {
      // Taking the mutex keeps the loop from testing stop_, missing the change and then sleeping
      // through the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    // Waits for a running handler to return. Commands still queued are dropped, as the loop looks
    // at stop_ first.
    thread_.join();
  }
  std::string Ready() override {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kDeadline, [&] { return ready_done_; })) return kDeadlineReply;
    return ready_;
  }
  std::string Call(const std::string& command) override {
    std::unique_lock lock(mutex_);
    const uint64_t id = ++last_sent_;
    commands_.emplace_back(id, command);
    changed_.notify_all();
    // A late reply stays in the map under its own number. If command 1 timed out, the call for
    // command 2 looks for key 2 only, but its timeout also covers what is left of handler 1.
    if (!changed_.wait_for(lock, Timeout(), [&] { return replies_.count(id) != 0; })) return kDeadlineReply;
    std::string reply = std::move(replies_[id]);
    replies_.erase(id);
    return reply;
  }

 private:
  std::chrono::milliseconds Timeout() const { return std::chrono::milliseconds(timeout_ms_); }

  void Loop() {
    // Runs without the mutex, so Ready can give up at its deadline. Commands sent meanwhile stay
    // queued until the loop starts.
    std::string ready = Guarded(setup_);
    std::unique_lock lock(mutex_);
    ready_ = std::move(ready);
    ready_done_ = true;
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !commands_.empty(); });
      if (stop_) return;
      auto [id, command] = std::move(commands_.front());
      commands_.erase(commands_.begin());
      // Released while the handler runs: a waiting Call must get the mutex back before it can
      // return at its timeout.
      lock.unlock();
      std::string reply = handler_(command);
      lock.lock();
      replies_[id] = std::move(reply);
      changed_.notify_all();
    }
  }

  Scenario::Setup setup_;
  Scenario::Handler handler_;
  int timeout_ms_;
  std::mutex mutex_;
  // Serves the ready message, the queue and the replies alike, hence notify_all: notify_one could
  // wake a waiter whose condition has not changed.
  std::condition_variable changed_;
  bool stop_ = false;
  bool ready_done_ = false;
  std::string ready_;
  uint64_t last_sent_ = 0;
  std::vector<std::pair<uint64_t, std::string>> commands_;
  std::map<uint64_t, std::string> replies_;
  std::thread thread_;
};

}  // namespace

Scenario::Scenario(int timeout_ms) : timeout_ms_(timeout_ms) {
  // MAP_SHARED lets a child's writes reach the parent; in a private mapping each process would
  // count only its own arrivals.
  void* memory = mmap(nullptr, sizeof(ScenarioBarrier), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  barrier_ = new (memory) ScenarioBarrier();
}

Scenario::~Scenario() {
  // Threads and children first: they may still wait on the barrier.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) actors_.erase(*it);
  // Built by placement new in mapped memory, so it is destroyed by hand and unmapped, not deleted.
  barrier_->~ScenarioBarrier();
  munmap(barrier_, sizeof(ScenarioBarrier));
}

// The new actor is already built when an old one of the same name is ended here, so both exist for
// a moment. The name moves to the end of order_: A, B and then A again gives B, A. An actor stays
// registered whatever its ready message says.
std::string Scenario::Add(const std::string& name, std::unique_ptr<ScenarioActor> actor) {
  ScenarioActor* added = actor.get();
  actors_.erase(name);
  std::erase(order_, name);
  actors_[name] = std::move(actor);
  order_.push_back(name);
  return added->Ready();
}

std::string Scenario::AddProcess(const std::string& name, Setup setup, Handler handler) {
  return Add(name, std::make_unique<ProcessActor>(std::move(setup), WithBarrier(barrier_, timeout_ms_, std::move(handler)),
                                                  timeout_ms_));
}

std::string Scenario::AddSession(const std::string& name, Setup setup, Handler handler) {
  return Add(name, std::make_unique<SessionActor>(setup, WithBarrier(barrier_, timeout_ms_, std::move(handler))));
}

std::string Scenario::AddThread(const std::string& name, Setup setup, Handler handler) {
  return Add(name, std::make_unique<ThreadActor>(std::move(setup), WithBarrier(barrier_, timeout_ms_, std::move(handler)),
                                                 timeout_ms_));
}

ScenarioActor* Scenario::Find(const std::string& name) const {
  auto it = actors_.find(name);
  return it == actors_.end() ? nullptr : it->second.get();
}

std::string Scenario::Call(const std::string& actor, const std::string& command) {
  ScenarioActor* found = Find(actor);
  return found == nullptr ? "no actor " + actor : found->Call(command);
}

bool Scenario::Kill(const std::string& actor) {
  ScenarioActor* found = Find(actor);
  return found != nullptr && found->Kill();
}

// All names are checked before anything is sent, so on a refusal no command runs and the other
// replies stay empty. Naming a thread actor twice would stall it: its first command waits on the
// barrier while the second sits in its queue.
std::vector<std::string> Scenario::Together(const std::vector<std::pair<std::string, std::string>>& Calls) {
  std::vector<std::string> replies(Calls.size());
  std::vector<ScenarioActor*> actors;
  for (size_t i = 0; i < Calls.size(); ++i) {
    ScenarioActor* found = Find(Calls[i].first);
    if (found == nullptr || !found->Concurrent()) {
      replies[i] = "not concurrent: " + Calls[i].first;
      return replies;
    }
    actors.push_back(found);
  }
  // A round that timed out leaves its arrivals behind. With 1 left over and 2 expected, the next
  // round's first party would open the barrier alone.
  barrier_->arrived.store(0);
  barrier_->expected.store(static_cast<int>(Calls.size()));
  std::vector<std::thread> callers;
  for (size_t i = 0; i < Calls.size(); ++i) {
    // Call blocks, so each command needs its own thread. Each writes only its own element of the
    // presized vector, which needs no lock; i is copied because the loop goes on changing it.
    callers.emplace_back([&, i] { replies[i] = actors[i]->Call(kTogether + Calls[i].second); });
  }
  for (std::thread& caller : callers) caller.join();
  return replies;
}

// A mismatch does not stop the script, so later steps run from whatever state the failed one left.
// The word "kill" is taken here and does not reach a handler.
std::vector<std::string> Scenario::Run(const std::vector<Step>& steps) {
  std::vector<std::string> mismatches;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const std::string reply =
        step.command == "kill" ? (Kill(step.actor) ? "killed" : "not killed") : Call(step.actor, step.command);
    if (step.expect != "*" && reply != step.expect) {
      mismatches.push_back("step " + std::to_string(i + 1) + ": " + step.actor + " " + step.command + " -> " + reply +
                           " (expected " + step.expect + ")");
    }
  }
  return mismatches;
}

}  // namespace testkit
