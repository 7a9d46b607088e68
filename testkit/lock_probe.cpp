#include "testkit/lock_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testkit {

std::optional<HeldRange> FirstHeldLock(const std::string& Path, int64_t Offset, int64_t Length) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "lock probe cannot open " << Path;
    return std::nullopt;
  }
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = Offset;
  query.l_len = Length;
  query.l_pid = 0;
  std::optional<HeldRange> held;
  if (::fcntl(fd, F_OFD_GETLK, &query) != 0)
    ADD_FAILURE() << "lock probe query failed on " << Path;
  else if (query.l_type != F_UNLCK)
    held = HeldRange{query.l_start, query.l_len};
  ::close(fd);
  return held;
}

}  // namespace testkit
