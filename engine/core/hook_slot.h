// THookSlot: one host callback of the engine object with its client data.
//
// The host may install, change or remove a hook while other threads run
// engine operations that call it. The pair is published and read as one
// copy under the slot's own lock, so a reader never sees the callback of one
// installation with the client data of another; the callback then runs on
// the copy, outside the lock. The host keeps the client data alive until it
// has removed the hook and no operation that read the old pair still runs
// (the engine instance removes its hooks only while the engine is stopped or
// from the same thread that calls them).
#pragma once

#include <mutex>

namespace nimbra {

template <typename Callback>
struct THook {
  void* ClientData = nullptr;
  Callback Function = nullptr;
  explicit operator bool() const { return Function != nullptr; }
};

template <typename Callback>
class THookSlot {
 public:
  void Set(void* ClientData, Callback Function) {
    std::lock_guard<std::mutex> lock(FLock);
    FHook = {ClientData, Function};
  }
  THook<Callback> Get() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHook;
  }

 private:
  mutable std::mutex FLock;
  THook<Callback> FHook;
};

}  // namespace nimbra
