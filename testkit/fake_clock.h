// A fake process clock for tests. Constructing a FakeClock installs it as
// the process clock (plat::ProcessClock); destroying it puts the previous
// clock back. Create it before starting the threads that use it and destroy
// it after joining them.
//
// The fake keeps one UTC instant; NowLocal is that instant in the process
// time zone (pair it with ScopedTimeZone for fixed results). The tick and the
// instant move together, and only when the test says so: Advance, or a
// SleepFor, which returns at once after moving time by the requested amount
// and recording it, so a test can check exactly which sleeps happened.
// SetAutoAdvance makes every TickMs read move time too, for code that polls
// the tick without sleeping. All members are thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtl/clock.h"

namespace testkit {

class FakeClock final : public plat::Clock {
 public:
  // Starts at 2026-01-15 12:00:00.000 UTC with the tick at 1,000,000.
  FakeClock();
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  plat::TDateTime NowLocal() override;
  plat::TDateTime NowUtc() override;
  uint64_t TickMs() override;
  void SleepFor(int64_t ms) override;

  void SetNowUtc(plat::TDateTime utc);
  void SetNowLocal(plat::TDateTime local);
  void Advance(int64_t ms);
  void SetAutoAdvance(int64_t ms_per_tick_read);

  // Every SleepFor argument so far, in call order (negative ones as given).
  std::vector<int64_t> Sleeps() const;
  void ClearSleeps();

 private:
  void AdvanceLocked(int64_t ms);

  mutable std::mutex mutex_;
  int64_t utc_unix_ms_;
  uint64_t tick_ms_ = 1000000;
  int64_t auto_advance_ms_ = 0;
  std::vector<int64_t> sleeps_;
  plat::ScopedClockOverride install_;
};

}  // namespace testkit
