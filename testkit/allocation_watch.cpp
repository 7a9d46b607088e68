#include "testkit/allocation_watch.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
// Declared by the sanitizer runtime; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
#endif

namespace testkit {
namespace {

// The hooks cannot be removed once installed, so they record only while a
// measurement runs.
std::atomic<bool> g_measuring{false};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_count{0};

[[maybe_unused]] void RecordAllocation(const volatile void*, size_t size) {
  if (!g_measuring.load(std::memory_order_relaxed)) return;
  g_count.fetch_add(1, std::memory_order_relaxed);
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

[[maybe_unused]] void IgnoreFree(const volatile void*) {}

bool InstallHooks() {
#if defined(__SANITIZE_ADDRESS__)
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(RecordAllocation, IgnoreFree) != 0;
  return installed;
#else
  return false;
#endif
}

// Runs fn with the hooks recording.
void Measure(const std::function<void()>& fn) {
  InstallHooks();
  g_largest = 0;
  g_count = 0;
  g_measuring = true;
  try {
    fn();
  } catch (...) {
    g_measuring = false;
    throw;
  }
  g_measuring = false;
}

}  // namespace

bool AllocationSizesObservable() { return InstallHooks(); }

size_t LargestAllocationDuring(const std::function<void()>& fn) {
  Measure(fn);
  return g_largest;
}

size_t AllocationsDuring(const std::function<void()>& fn) {
  Measure(fn);
  return g_count;
}

}  // namespace testkit
