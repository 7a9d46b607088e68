/*
 * Supplies the process-wide clock: the system one, or a replacement installed for the lifetime of
 * a ScopedClockOverride. Wall time comes from the system clock, while ticks come from the steady
 * clock and so never run backwards.
 */
#include "platform/rtl/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {
namespace {

class SystemClock final : public Clock {
 public:
  TDateTime NowLocal() override { return UtcToLocal(NowUtc()); }

  TDateTime NowUtc() override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return UnixMSecsToDateTime(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }

  uint64_t TickMs() override {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
  }

  void SleepFor(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

std::atomic<Clock*> g_override{nullptr};

}  // namespace

Clock::~Clock() = default;

Clock& ProcessClock() {
  // The acquire load pairs with the override's release, so a thread that sees the replacement also
  // sees it fully set up.
  if (Clock* clock = g_override.load(std::memory_order_acquire)) return *clock;
  static SystemClock system_clock;
  return system_clock;
}

// Remembers the clock it replaces, so nested overrides must end in reverse order. The given clock
// is not owned and must outlive its use.
ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(g_override.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() {
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace plat
