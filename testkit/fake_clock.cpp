/*
 * Keeps one UTC instant and one millisecond tick behind a single mutex. Advance, SleepFor and
 * TickMs take the mutex and move both values through AdvanceLocked, while SetNowUtc replaces the
 * instant alone and leaves the tick where it was.
 */
#include "testkit/fake_clock.h"

namespace testkit {
namespace {

// 2026-01-15 12:00:00 UTC.
constexpr int64_t kDefaultStartUnixMs = 1768478400000;

}  // namespace

// install_ is the last member: the clock is complete before it is visible.
FakeClock::FakeClock() : utc_unix_ms_(kDefaultStartUnixMs), install_(*this) {}

FakeClock::~FakeClock() = default;

plat::TDateTime FakeClock::NowLocal() { return plat::UtcToLocal(NowUtc()); }

plat::TDateTime FakeClock::NowUtc() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plat::UnixMSecsToDateTime(utc_unix_ms_);
}

uint64_t FakeClock::TickMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The tick is read before the automatic step: with a step of 5, two reads from 1000000 give
  // 1000000 and 1000005.
  const uint64_t tick = tick_ms_;
  AdvanceLocked(auto_advance_ms_);
  return tick;
}

void FakeClock::SleepFor(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeps_.push_back(ms);
  // Zero and negative sleeps are recorded but move no time.
  if (ms > 0) AdvanceLocked(ms);
}

void FakeClock::SetNowUtc(plat::TDateTime utc) {
  const int64_t ms = plat::DateTimeToUnixMSecs(utc);
  std::lock_guard<std::mutex> lock(mutex_);
  utc_unix_ms_ = ms;
}

void FakeClock::SetNowLocal(plat::TDateTime local) { SetNowUtc(plat::LocalToUtc(local)); }

void FakeClock::Advance(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceLocked(ms);
}

void FakeClock::SetAutoAdvance(int64_t ms_per_tick_read) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_advance_ms_ = ms_per_tick_read > 0 ? ms_per_tick_read : 0;
}

std::vector<int64_t> FakeClock::Sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

void FakeClock::ClearSleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeps_.clear();
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would
// deadlock.
void FakeClock::AdvanceLocked(int64_t ms) {
  if (ms <= 0) return;  // the tick never goes backwards
  utc_unix_ms_ += ms;
  tick_ms_ += static_cast<uint64_t>(ms);
}

}  // namespace testkit
