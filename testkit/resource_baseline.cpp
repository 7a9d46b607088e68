/*
 * Counts the entries of two /proc directories and polls until the counts have fallen back to what
 * the constructor recorded. The descriptor that the listing itself opens is in the baseline as
 * well as in later counts, so it cancels out.
 */
#include "testkit/resource_baseline.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace testkit {
namespace {

int EntriesOf(const char* Folder) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(Folder, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

int OpenDescriptorCount() { return EntriesOf("/proc/self/fd"); }
int ThreadCount() { return EntriesOf("/proc/self/task"); }

ResourceBaseline::ResourceBaseline() : descriptors_(OpenDescriptorCount()), threads_(ThreadCount()) {}

bool ResourceBaseline::Restored(int TimeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    // Checked before the clock, so a timeout of 0 still gets one look.
    if (OpenDescriptorCount() <= descriptors_ && ThreadCount() <= threads_) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testkit
