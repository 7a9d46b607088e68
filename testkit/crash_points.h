// Crash points of one operation: a forked child runs the operation on a
// fresh engine with the fault file installed and kills itself (SIGKILL)
// before or after its N-th event of one kind; the parent then looks at what
// the kill left. N runs 1, 1 + Stride, 1 + 2 Stride, ... until a child
// completes the operation without meeting its kill.
//
//   void RenameArtikel(nimbra::TDataEngine& Engine, const std::function<void()>& Arm,
//                      const std::vector<std::string>& Arguments) {
//     testkit::TestDatabase db(Engine, Arguments[0]);   // opening counts no event
//     auto cursor = ...;
//     Arm();                                             // events count from here
//     cursor->RenameTable("Neu");
//   }
//
//   testkit::RunCrashPoints({
//       .Event = testkit::FaultEvent::Rename,
//       .Setup = [&] { ... the folder as the operation starts from ... },
//       .Operation = RenameArtikel,
//       .Arguments = {folder},
//       .AfterKill = [&](int Nth) { ... open the folder in this process and check ... },
//       .AfterSuccess = [&] { ... the completed operation's result ... }});
//
// Contract:
//   - Setup runs in the parent before every child, so each child starts from
//     the same files.
//   - Operation runs in the child, a copy of the test program made when its
//     main began (testkit::RunForked): a plain function that learns what it
//     needs from Arguments. The engine it gets is initialized (lock file
//     "nimbra.lck") and makes fault files. Events count only after Arm,
//     which the Operation must call once its preparations are done.
//   - A child that raises reports "exception: ..." and fails the test; a
//     child that runs out of time (TimeoutMs) fails it too.
//   - The sweep fails when the operation is still killed at event MaxEvents.
//   - Returns the number of kills (the runs AfterKill saw).
// The parent process never installs the fault file: AfterKill and
// AfterSuccess see the real disk.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"

namespace testkit {

using CrashOperation = void (*)(nimbra::TDataEngine& Engine, const std::function<void()>& Arm,
                                const std::vector<std::string>& Arguments);

struct CrashPoints {
  FaultEvent Event = FaultEvent::Any;
  KillWhen When = KillWhen::Before;
  int Stride = 1;
  int MaxEvents = 2000;
  int TimeoutMs = 60000;
  std::function<void()> Setup{};
  CrashOperation Operation = nullptr;
  std::vector<std::string> Arguments{};
  std::function<void(int Nth)> AfterKill{};
  std::function<void()> AfterSuccess{};
};

namespace crash_points {

// The child of RunCrashPoints. Args: the operation's address, the event,
// its number, before or after, then the operation's own arguments.
inline std::string RunKilledAt(const std::vector<std::string>& Args) {
  CrashOperation operation = nullptr;
  std::memcpy(&operation, Args[0].data(), sizeof operation);
  nimbra::TDataEngine engine;
  engine.Initialize("nimbra.lck");
  auto plan = InstallFaultFiles(engine);
  bool armed = false;
  auto arm = [&] {
    if (armed) return;
    armed = true;
    plan->ClearRecords();
    plan->KillAt(Args, 1);
  };
  operation(engine, arm, std::vector<std::string>(Args.begin() + 4, Args.end()));
  return std::string(armed ? "completed" : "completed unarmed");
}

}  // namespace crash_points

// Empties folder To and copies every file of From into it, except the
// database's lock file "nimbra.lck": the start state of a crash point's
// child, again (a Setup).
inline void CopyFolderOver(const std::string& From, const std::string& To) {
  for (const auto& entry : std::filesystem::directory_iterator(To)) std::filesystem::remove(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(From)) {
    if (entry.path().filename() != "nimbra.lck") {
      std::filesystem::copy_file(entry.path(), To + "/" + entry.path().filename().string());
    }
  }
}

inline int RunCrashPoints(const CrashPoints& Points) {
  int kills = 0;
  for (int nth = 1; nth <= Points.MaxEvents; nth += Points.Stride) {
    SCOPED_TRACE(std::string(Points.When == KillWhen::Before ? "killed before event " : "killed after event ") +
                 std::to_string(nth));
    if (Points.Setup) Points.Setup();
    std::vector<std::string> args = KillArguments(
        Points.Event, nth, Points.When,
        {std::string(reinterpret_cast<const char*>(&Points.Operation), sizeof Points.Operation)});
    args.insert(args.end(), Points.Arguments.begin(), Points.Arguments.end());
    const ChildResult child = RunForked(crash_points::RunKilledAt, args, Points.TimeoutMs);
    if (child.timed_out) {
      ADD_FAILURE() << "the operation did not end in time";
      return kills;
    }
    if (child.exited) {
      EXPECT_EQ(child.message, "completed");
      if (child.exit_code == 0 && Points.AfterSuccess) Points.AfterSuccess();
      return kills;
    }
    ++kills;
    if (Points.AfterKill) Points.AfterKill(nth);
    if (::testing::Test::HasFatalFailure()) return kills;
  }
  ADD_FAILURE() << "the operation was still killed at event " << Points.MaxEvents;
  return kills;
}

}  // namespace testkit
