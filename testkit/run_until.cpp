/*
 * Alternates between a predicate and the dispatcher's pending work, all on the calling thread. A
 * pass that ran something tests the predicate again at once; only an idle pass looks at the clock
 * and sleeps 1 ms.
 */
#include "testkit/run_until.h"

#include <gtest/gtest.h>

#include <thread>

namespace testkit {

bool RunUntil(plat::ManualDispatcher& dispatcher, const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (dispatcher.runPending() > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "RunUntil: the condition did not hold before its deadline of " << timeout.count() << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testkit
