#include "engine/server/login_failures.h"

#include <algorithm>

namespace nimbra {

int LoginFailureDelayMs(uint32_t Failures, const TLoginDelays& Delays) {
  if (Failures == 0 || Delays.FirstDelayMs == 0) return 0;
  const uint32_t doublings = std::min<uint32_t>(Failures - 1, 16);
  const uint64_t delay = uint64_t{Delays.FirstDelayMs} << doublings;
  return static_cast<int>(std::min<uint64_t>(delay, std::max(Delays.FirstDelayMs, Delays.MaxDelayMs)));
}

TLoginBackOff TLoginFailures::Fail(const std::string& Address, const TLoginDelays& Delays, uint64_t NowMs) {
  std::lock_guard lock(FLock);
  auto found = FRecords.find(Address);
  if (found == FRecords.end()) {
    if (FRecords.size() >= kMaxLoginFailureAddresses) MakeRoom(NowMs);
    found = FRecords.emplace(Address, TRecord{}).first;
  } else if (NowMs - found->second.LastMs >= kLoginFailureMemoryMs) {
    found->second.Failures = 0;
  }
  TRecord& record = found->second;
  if (record.Failures < UINT32_MAX) ++record.Failures;
  record.LastMs = NowMs;
  return {.Failures = record.Failures, .DelayMs = LoginFailureDelayMs(record.Failures, Delays)};
}

size_t TLoginFailures::AddressCount() const {
  std::lock_guard lock(FLock);
  return FRecords.size();
}

// Runs only when the table is full: one pass over it.
void TLoginFailures::MakeRoom(uint64_t NowMs) {
  std::erase_if(FRecords, [NowMs](const auto& Entry) { return NowMs - Entry.second.LastMs >= kLoginFailureMemoryMs; });
  if (FRecords.size() < kMaxLoginFailureAddresses) return;
  const auto oldest = std::min_element(FRecords.begin(), FRecords.end(), [](const auto& A, const auto& B) {
    return A.second.LastMs < B.second.LastMs;
  });
  FRecords.erase(oldest);
}

}  // namespace nimbra
