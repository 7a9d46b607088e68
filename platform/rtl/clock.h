// The process clock: wall-clock "now" in local time and in UTC, a monotonic
// millisecond tick, and sleeping.
//
// Everything in the system that reads the time or sleeps (retry loops,
// timers, time stamps) goes through ProcessClock(), so tests can replace it
// with a fake (testkit/fake_clock.h) and never wait on the wall clock.
//
// A replacement is installed with ScopedClockOverride before the threads that
// use it start, and removed after they are joined; the clock in use is read
// through an atomic pointer, so readers need no lock.
#pragma once

#include <cstdint>

#include "platform/rtl/datetime.h"

namespace plat {

class Clock {
 public:
  virtual ~Clock();
  virtual TDateTime NowLocal() = 0;
  virtual TDateTime NowUtc() = 0;
  // Milliseconds since an arbitrary fixed start; never goes backwards.
  virtual uint64_t TickMs() = 0;
  // Blocks the calling thread for ms milliseconds; ms <= 0 returns at once.
  virtual void SleepFor(int64_t ms) = 0;
};

// The clock in use: the system clock unless an override is installed.
Clock& ProcessClock();

// Installs a clock for the lifetime of the scope and restores the previous
// one afterwards. The clock must outlive the scope.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

// Shorthands for ProcessClock().
inline TDateTime Now() { return ProcessClock().NowLocal(); }
inline TDateTime NowUtc() { return ProcessClock().NowUtc(); }
inline uint64_t TickMs() { return ProcessClock().TickMs(); }
inline void SleepFor(int64_t ms) { ProcessClock().SleepFor(ms); }

}  // namespace plat
