/*
 * Finds out by briefly taking the lock itself: getting it proves that nobody else holds it.
 */
#include "app/data/sibling_tool_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ui/instance_path.h"

namespace hammerlook {

std::string FlockSiblingToolProbe::DefaultLockPath() { return plat::InstanceFilePath("Quendel", ".lock"); }

bool FlockSiblingToolProbe::IsSiblingToolRunning() {
  const int fd = ::open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  int locked;
  // A signal can interrupt flock with EINTR, which says nothing about a holder, so the call is
  // repeated.
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) ::flock(fd, LOCK_UN);
  ::close(fd);
  return locked != 0;
}

}  // namespace hammerlook
