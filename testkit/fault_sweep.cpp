/*
 * Reruns one operation with the armed fault moved one transfer later each time, until a run gives
 * code 0. If run k is the first to do so, k - 1 runs met the fault, and that is the result.
 */
#include "testkit/fault_sweep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "testkit/engine_error_code.h"

namespace testkit {

int RunFaultSweep(const FaultSweep& Sweep) {
  constexpr int kMostWrites = 1000;
  for (int k = 1; k <= kMostWrites; ++k) {
    if (Sweep.Setup) Sweep.Setup();
    Sweep.Plan.ClearFaults();
    Sweep.Plan.FailFromNow(Sweep.Op, k, Sweep.Errno);
    // Both positions count from this moment: for write faults with k = 3, writes 3 and 4 fail.
    if (Sweep.FailWriteBack) Sweep.Plan.FailFromNow(FaultOp::Write, k + 1, Sweep.Errno);
    uint16_t code = 0;
    try {
      code = EngineErrorCode(Sweep.Operation);
    } catch (const std::exception& e) {
      // Cleared on this exit too, so the caller's later transfers do not meet a leftover fault.
      Sweep.Plan.ClearFaults();
      ADD_FAILURE() << "fault " << k << ": " << e.what();
      return k - 1;
    }
    Sweep.Plan.ClearFaults();
    if (code == 0) {
      if (Sweep.AfterSuccess) Sweep.AfterSuccess();
      return k - 1;
    }
    SCOPED_TRACE("transfer " + std::to_string(k) + " failed");
    if (Sweep.AfterFailure) Sweep.AfterFailure(k, code);
  }
  ADD_FAILURE() << "the operation met every fault up to transfer " << kMostWrites;
  return kMostWrites;
}

std::vector<int> SweepErrnos() {
  if (std::getenv("NIMBRA_CRASH_SOAK") != nullptr) return {ENOSPC, EIO};
  return {ENOSPC};
}

}  // namespace testkit
