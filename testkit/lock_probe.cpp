/*
 * Opens the file anew for each query, hands the descriptor to the engine's own lock probe and
 * turns the answer into a HeldRange.
 */
#include "testkit/lock_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/util/lock_probe.h"

namespace testkit {

std::optional<HeldRange> FirstHeldLock(const std::string& Path, int64_t Offset, int64_t Length) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "lock probe cannot open " << Path;
    return std::nullopt;
  }
  // Kept apart from the result, since an empty result alone would read as "no lock held".
  bool failed = false;
  const std::optional<nimbra::THeldLock> held = nimbra::FirstHeldLock(fd, Offset, Length, &failed);
  if (failed) ADD_FAILURE() << "lock probe query failed on " << Path;
  ::close(fd);
  if (!held) return std::nullopt;
  return HeldRange{held->Offset, held->Length};
}

}  // namespace testkit
