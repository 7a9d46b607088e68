// Crash points of one operation: a forked child runs the operation on a
// fresh engine with the fault file installed and kills itself (SIGKILL)
// before or after its N-th event of one kind; the parent then looks at what
// the kill left. N runs 1, 1 + Stride, 1 + 2 Stride, ... until a child
// completes the operation without meeting its kill.
//
//   testkit::RunCrashPoints({
//       .Event = testkit::FaultEvent::Rename,
//       .Setup = [&] { ... the folder as the operation starts from ... },
//       .Operation = [&](nimbra::TDataEngine& Engine, const std::function<void()>& Arm) {
//         testkit::TestDatabase db(Engine, folder);   // opening counts no event
//         auto cursor = ...;
//         Arm();                                      // events count from here
//         cursor->RenameTable("Neu");
//       },
//       .AfterKill = [&](int Nth) { ... open the folder in this process and check ... },
//       .AfterSuccess = [&] { ... the completed operation's result ... }});
//
// Contract:
//   - Setup runs in the parent before every child, so each child starts from
//     the same files.
//   - Operation runs in the child; the engine it gets is initialized (lock
//     file "nimbra.lck") and makes fault files. Events count only after Arm,
//     which the Operation must call once its preparations are done.
//   - A child that raises reports "exception: ..." and fails the test; a
//     child that runs out of time (TimeoutMs) fails it too.
//   - The sweep fails when the operation is still killed at event MaxEvents.
//   - Returns the number of kills (the runs AfterKill saw).
// The parent process never installs the fault file: AfterKill and
// AfterSuccess see the real disk.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/data_engine.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"

namespace testkit {

struct CrashPoints {
  FaultEvent Event = FaultEvent::Any;
  KillWhen When = KillWhen::Before;
  int Stride = 1;
  int MaxEvents = 2000;
  int TimeoutMs = 60000;
  std::function<void()> Setup{};
  std::function<void(nimbra::TDataEngine& Engine, const std::function<void()>& Arm)> Operation{};
  std::function<void(int Nth)> AfterKill{};
  std::function<void()> AfterSuccess{};
};

inline int RunCrashPoints(const CrashPoints& Points) {
  int kills = 0;
  for (int nth = 1; nth <= Points.MaxEvents; nth += Points.Stride) {
    SCOPED_TRACE(std::string(Points.When == KillWhen::Before ? "killed before event " : "killed after event ") +
                 std::to_string(nth));
    if (Points.Setup) Points.Setup();
    const ChildResult child = RunInChild(
        [&] {
          nimbra::TDataEngine engine;
          engine.Initialize("nimbra.lck");
          auto plan = InstallFaultFiles(engine);
          bool armed = false;
          auto arm = [&] {
            if (armed) return;
            armed = true;
            plan->ClearRecords();
            plan->KillAt(Points.Event, nth, Points.When);
          };
          Points.Operation(engine, [&] { arm(); });
          return std::string(armed ? "completed" : "completed unarmed");
        },
        Points.TimeoutMs);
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
