// The waits between the tries of a lock held elsewhere, and the stop that
// cuts them short.
//
// The engine tries a lock that another process or handle holds (a
// database's lock file, its transaction lock, a table's or a record's lock)
// again and again with a sleep between the tries: by default 32,768 tries
// of 3 ms, about 98 s. A thread that can be told to stop (the thread that
// serves a server connection) names its stop flag for as long as it may
// wait, with a TLockWaitStop; once the flag is set, a retry loop on that
// thread gives up at its next wait as though its tries had run out, so its
// caller raises the lock's own error and the thread can end. A thread
// without a TLockWaitStop waits out every try.
#pragma once

#include <atomic>
#include <cstdint>

namespace nimbra {

// Names Stop as the calling thread's stop flag for the scope's lifetime
// (the one named before comes back afterwards). Stop must outlive the
// scope; any thread may set it.
class TLockWaitStop {
 public:
  explicit TLockWaitStop(const std::atomic<bool>& Stop);
  ~TLockWaitStop();
  TLockWaitStop(const TLockWaitStop&) = delete;
  TLockWaitStop& operator=(const TLockWaitStop&) = delete;

 private:
  const std::atomic<bool>* FPrevious;
};

// Sleeps WaitTime ms through the process clock before a lock's next try.
// False, without sleeping, when the calling thread's stop flag is set
// before or after the sleep: the caller then gives up the lock.
bool WaitForNextLockTry(int64_t WaitTime);

}  // namespace nimbra
