// The server hooks: each invoker reaches its callback with the client data
// and its arguments only in server mode; out values start empty in every
// mode; ServerStop waits for a server object; ServerProcedure's marking of
// the session; and a hook changed while another thread calls it.
#include "engine/core/server_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"

namespace nimbra {
namespace {

// Mode and server object are plain switches here, so each condition can be tested alone. The
// defaults are server mode without a server object, in which ServerStop stays silent.
class TestHooks : public TServerHooks {
 public:
  bool IsServer() const override { return Server; }
  bool HasServerObject() const override { return ServerObject; }
  bool Server = true;
  bool ServerObject = false;
};

// Keeps the calls in order of arrival, so one comparison checks which callbacks ran, with what
// arguments and in what sequence.
struct Recorder {
  std::vector<std::string> Calls;
};

// The cast is valid only for hooks that were installed with a Recorder as their client data.
Recorder& Rec(void* ClientData) { return *static_cast<Recorder*>(ClientData); }

// The lambdas capture nothing, which is what lets them convert to plain function pointers; all
// they know arrives through the client data. The Recorder must therefore stay alive as long as the
// hooks may be called.
void InstallAll(TServerHooks& Hooks, Recorder* Data) {
  Hooks.SetServerStartCallback(Data, [](void* C) { Rec(C).Calls.push_back("start"); });
  Hooks.SetServerStopCallback(Data, [](void* C) { Rec(C).Calls.push_back("stop"); });
  Hooks.SetServerLogEventCallback(Data, [](void* C, const TDataLogRecord& R) {
    Rec(C).Calls.push_back("log " + R.Text);
  });
  Hooks.SetServerLogCountCallback(Data, [](void* C, int32_t& Count) {
    Rec(C).Calls.push_back("count");
    Count = 7;
  });
  Hooks.SetServerLogRecordCallback(Data, [](void* C, int32_t Number, TDataLogRecord& R) {
    Rec(C).Calls.push_back("record " + std::to_string(Number));
    // Only Category is written, so the Text that comes back shows whether the invoker emptied the
    // record first.
    R.Category = 4;
  });
  Hooks.SetServerConnectCallback(Data, [](void* C, bool Encrypted, std::string_view Address, plat::TObject*& User) {
    Rec(C).Calls.push_back("connect " + std::to_string(Encrypted) + " " + std::string(Address));
    // The recorder's address serves merely as a non-nil value. The callbacks compare or replace
    // this pointer but never follow it, since no real object of that type is behind it.
    User = reinterpret_cast<plat::TObject*>(C);
  });
  Hooks.SetServerReconnectCallback(Data, [](void* C, bool, std::string_view Address, plat::TObject* User) {
    Rec(C).Calls.push_back("reconnect " + std::string(Address) + (User != nullptr ? " user" : ""));
  });
  Hooks.SetServerLoginCallback(Data, [](void* C, std::string_view Name, plat::TObject*) {
    Rec(C).Calls.push_back("login " + std::string(Name));
  });
  Hooks.SetServerLogoutCallback(Data, [](void* C, plat::TObject*& User) {
    Rec(C).Calls.push_back("logout");
    User = nullptr;
  });
  Hooks.SetServerDisconnectCallback(Data, [](void* C, plat::TObject*, std::string_view Address) {
    Rec(C).Calls.push_back("disconnect " + std::string(Address));
  });
  Hooks.SetServerScheduledEventCallback(Data, [](void* C, std::string_view Name, bool& Completed) {
    Rec(C).Calls.push_back("event " + std::string(Name));
    Completed = true;
  });
  Hooks.SetServerProcedureCallback(Data, [](void* C, TDataSession*, std::string_view Name, std::string_view In,
                                            int32_t& OutCount, std::string& Out) {
    Rec(C).Calls.push_back("procedure " + std::string(Name) + " " + std::string(In));
    OutCount = 1;
    Out = "reply";
  });
}

// Runs every invoker once; returns what the out values came back as.
std::vector<std::string> InvokeAll(TServerHooks& Hooks) {
  std::vector<std::string> outs;
  TDataLogRecord log;
  log.Text = "hello";
  Hooks.ServerStart();
  Hooks.ServerStop();
  Hooks.LogServerEvent(log);
  outs.push_back("count=" + std::to_string(Hooks.GetServerLogCount()));
  TDataLogRecord read;
  // Leftovers that must not survive the call: Category becomes 4 with the callback and 0 without
  // it, and Text is empty either way.
  read.Category = 9;
  read.Text = "stale";
  Hooks.GetServerLogRecord(3, read);
  outs.push_back("category=" + std::to_string(read.Category) + " text=" + read.Text);
  plat::TObject* user = Hooks.ServerConnect(true, "10.0.0.1");
  outs.push_back(std::string("user=") + (user != nullptr ? "set" : "nil"));
  // The pointer obtained from ServerConnect is carried through the later calls as a server would
  // do it; once ServerLogout has run, ServerDisconnect receives whatever that callback left in it.
  Hooks.ServerReconnect(false, "10.0.0.2", user);
  Hooks.ServerLogin("Admin", user);
  Hooks.ServerLogout(user);
  outs.push_back(std::string("after logout=") + (user != nullptr ? "set" : "nil"));
  Hooks.ServerDisconnect(user, "10.0.0.2");
  bool completed = false;
  Hooks.ServerScheduledEvent("Nightly", completed);
  outs.push_back("completed=" + std::to_string(completed));
  // Starting at 5 and "stale" shows the reset: without a callback these come back as 0 and an
  // empty text.
  int32_t out_count = 5;
  std::string out = "stale";
  Hooks.ServerProcedure(nullptr, "Sum", "in", out_count, out);
  outs.push_back("out=" + std::to_string(out_count) + " '" + out + "'");
  return outs;
}

TEST(ServerHooks, InServerModeEveryInvokerReachesItsCallback) {
  TestHooks hooks;
  Recorder rec;
  InstallAll(hooks, &rec);
  const auto outs = InvokeAll(hooks);
  // "stop" is absent although its callback is installed and was invoked, because ServerObject is
  // still false.
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"start", "log hello", "count", "record 3", "connect 1 10.0.0.1",
                                                 "reconnect 10.0.0.2 user", "login Admin", "logout",
                                                 "disconnect 10.0.0.2", "event Nightly", "procedure Sum in"}));
  EXPECT_EQ(outs, (std::vector<std::string>{"count=7", "category=4 text=", "user=set", "after logout=nil",
                                            "completed=1", "out=1 'reply'"}));
}

TEST(ServerHooks, ClientModeCallsNothingButStillEmptiesTheOutValues) {
  TestHooks hooks;
  hooks.Server = false;
  // With the server object present, client mode is the only thing left that can hold back
  // ServerStop.
  hooks.ServerObject = true;
  Recorder rec;
  InstallAll(hooks, &rec);
  const auto outs = InvokeAll(hooks);
  EXPECT_TRUE(rec.Calls.empty());
  EXPECT_EQ(outs, (std::vector<std::string>{"count=0", "category=0 text=", "user=nil", "after logout=nil",
                                            "completed=0", "out=0 ''"}));
}

TEST(ServerHooks, NoCallbackAndARemovedCallbackDoNothing) {
  TestHooks hooks;
  // No hook has been set yet, so in server mode this gives the same values as client mode does.
  EXPECT_EQ(InvokeAll(hooks), (std::vector<std::string>{"count=0", "category=0 text=", "user=nil",
                                                        "after logout=nil", "completed=0", "out=0 ''"}));
  Recorder rec;
  InstallAll(hooks, &rec);
  // The client data is still given; the nil callback alone is what removes the hook.
  hooks.SetServerStartCallback(&rec, nullptr);
  hooks.ServerStart();
  EXPECT_TRUE(rec.Calls.empty());
}

TEST(ServerHooks, ServerStopNeedsTheServerObject) {
  TestHooks hooks;
  Recorder rec;
  InstallAll(hooks, &rec);
  hooks.ServerStop();
  EXPECT_TRUE(rec.Calls.empty());
  hooks.ServerObject = true;
  hooks.ServerStop();
  EXPECT_EQ(rec.Calls, std::vector<std::string>{"stop"});
}

TEST(ServerHooks, ServerProcedureLeavesTheSessionOutsideTheEngineInEveryCase) {
  TDataEngine engine;
  // Without server mode the invoker would find no hook, and the callback that inspects the session
  // would never run.
  engine.SetIsServer(true);
  TDataSession* session = engine.StartDataSession();
  // Starts as false, so it can become true only if the callback ran and saw the mark.
  struct Seen {
    bool Inside = false;
  } seen;
  engine.SetServerProcedureCallback(&seen, [](void* C, TDataSession* S, std::string_view, std::string_view In,
                                              int32_t&, std::string&) {
    static_cast<Seen*>(C)->Inside = S->InsideEngine();
    if (In == "fail") throw std::runtime_error("procedure failed");
  });
  int32_t count = 0;
  std::string out;
  session->SetInsideEngine(true);  // marked before the call: cleared all the same
  engine.ServerProcedure(session, "P", "ok", count, out);
  EXPECT_TRUE(seen.Inside);
  EXPECT_FALSE(session->InsideEngine());
  // The exception must reach the caller unchanged, and the mark must be gone by the time it
  // arrives.
  EXPECT_THROW(engine.ServerProcedure(session, "P", "fail", count, out), std::runtime_error);
  EXPECT_FALSE(session->InsideEngine());
}

// Readers always see a whole pair: the callback installed with its own
// client data, never one with the other's data.
TEST(ServerHooks, AHookChangedWhileAnotherThreadCallsItIsSeenWhole) {
  TestHooks hooks;
  // Static, because lambdas without captures cannot use the addresses of ordinary locals. Each
  // address identifies the callback it belongs to; the values play no part.
  static const int kA = 1, kB = 2;
  static std::atomic<int> mismatches{0};
  // Run on the reader thread, a and b each count a mismatch when called with any client data but
  // their own, as would happen if a slot were read halfway through a change.
  auto a = [](void* C, int32_t& Count) {
    if (C != &kA) ++mismatches;
    Count = 1;
  };
  auto b = [](void* C, int32_t& Count) {
    if (C != &kB) ++mismatches;
    Count = 2;
  };
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) hooks.GetServerLogCount();
  });
  for (int i = 0; i < 20000; ++i) {
    // The cast only fits the address to the void pointer parameter; the callbacks compare it and
    // never write through it. Each round also passes through the removed state, so the reader
    // meets empty hooks between the two pairs.
    hooks.SetServerLogCountCallback(const_cast<int*>(&kA), a);
    hooks.SetServerLogCountCallback(const_cast<int*>(&kB), b);
    hooks.SetServerLogCountCallback(nullptr, nullptr);
  }
  // The reader must have ended before the hooks are destroyed and the total is read; destroying a
  // thread that is still joinable would end the program.
  stop = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace nimbra
