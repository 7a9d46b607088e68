// TLoginFailures: the failed logins of each client address, and how long
// the reply to the next failure from it waits. A client that guesses
// passwords gets its refusals more and more slowly; a right password is
// never delayed (the delay belongs to refusals only).
//
// The n-th failure of an address waits FirstDelayMs * 2^(n-1), at most
// MaxDelayMs. An address's failures are forgotten kLoginFailureMemoryMs
// after its last one. At most kMaxLoginFailureAddresses addresses are kept;
// a new one beyond that first drops the forgotten ones, then the one whose
// last failure is oldest.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nimbra {

inline constexpr uint64_t kLoginFailureMemoryMs = 15 * 60 * 1000;
inline constexpr size_t kMaxLoginFailureAddresses = 4096;

struct TLoginDelays {
  uint16_t FirstDelayMs = 0;  // 0: no delay
  uint16_t MaxDelayMs = 0;
};

// What a failure costs: its number among the address's remembered
// failures and the wait before its reply.
struct TLoginBackOff {
  uint32_t Failures = 0;
  int DelayMs = 0;
};

class TLoginFailures {
 public:
  // Counts a failed login from Address at NowMs (a steady tick).
  TLoginBackOff Fail(const std::string& Address, const TLoginDelays& Delays, uint64_t NowMs);
  size_t AddressCount() const;

 private:
  struct TRecord {
    uint32_t Failures = 0;
    uint64_t LastMs = 0;
  };
  void MakeRoom(uint64_t NowMs);

  mutable std::mutex FLock;  // guards FRecords
  std::unordered_map<std::string, TRecord> FRecords;
};

// The wait of a failure numbered Failures (from 1).
int LoginFailureDelayMs(uint32_t Failures, const TLoginDelays& Delays);

}  // namespace nimbra
