/*
 * Passes debug lines to one replaceable hook; an atomic flag lets DebugOutput return without
 * locking while none is set.
 */
#include "marketplace/debug_hook.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace market {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}
DebugHook& Hook() {
  static DebugHook* hook = new DebugHook;  // never destroyed: threads may log at exit
  return *hook;
}
std::atomic<bool> hookSet{false};

}  // namespace

DebugHook SetDebugHook(DebugHook hook) {
  std::lock_guard lock(HookMutex());
  hookSet = static_cast<bool>(hook);
  std::swap(Hook(), hook);
  return hook;
}

void DebugOutput(std::string_view line) {
  if (!hookSet.load(std::memory_order_relaxed)) return;
  DebugHook hook;
  {
    // Copied under the lock but called outside it, so a hook may itself call SetDebugHook or
    // DebugOutput without deadlock.
    std::lock_guard lock(HookMutex());
    hook = Hook();
  }
  if (hook) hook(line);
}

}  // namespace market
