// A fault sweep: one operation run again and again from the same state,
// its K-th write (or read, with Op) failing, for K = 1, 2, ... until it
// completes without meeting the fault (it makes fewer than K of them):
//
//   const int writes = testkit::RunFaultSweep({
//       .Plan = *plan, .Errno = ENOSPC,
//       .Setup = [&] { ... a fresh copy of the table ... },
//       .Operation = [&] { cursor->AppendRecord(row.data()); },
//       .AfterFailure = [&](int K, uint16_t Code) { ... the table equals the model ... }});
//
// Setup runs before the fault is armed (its own reads and writes do not
// count); the fault is cleared again once Operation returns or raises, so
// AfterFailure and the next Setup run without it. With FailWriteBack the
// write after the K-th fails too: the rollback's write-back of what the
// failed operation had written. An operation that raises anything but an
// engine error ends the sweep with a test failure.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "testkit/fault_file.h"

namespace testkit {

struct FaultSweep {
  FaultPlan& Plan;
  FaultOp Op = FaultOp::Write;  // the kind of transfer that fails
  int Errno = 0;
  bool FailWriteBack = false;
  std::function<void()> Setup{};
  std::function<void()> Operation{};
  std::function<void(int K, uint16_t Code)> AfterFailure{};
  // Called once, after the run that met no fault.
  std::function<void()> AfterSuccess{};
};

// The number of writes (reads) the operation makes (the runs that met the
// fault).
int RunFaultSweep(const FaultSweep& Sweep);

// The errnos a sweep's failing write gives: ENOSPC, and with
// NIMBRA_CRASH_SOAK set (the soak label) EIO too. The engine passes every
// failed write on the same way, whatever its errno.
std::vector<int> SweepErrnos();

}  // namespace testkit
