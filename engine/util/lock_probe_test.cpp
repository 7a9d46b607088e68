/*
 * Takes locks through one descriptor and probes them through another opened separately, since
 * locks conflict only between open file descriptions.
 */
#include "engine/util/lock_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// Does not wait: a conflicting lock makes the call return -1.
int Lock(int Fd, short Type, int64_t Offset, int64_t Length) {
  struct flock lock = {};
  lock.l_type = Type;
  lock.l_whence = SEEK_SET;
  lock.l_start = Offset;
  lock.l_len = Length;
  return ::fcntl(Fd, F_OFD_SETLK, &lock);
}

TEST(LockProbe, FindsEveryLockOfOtherDescriptionsInOffsetOrder) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/probe.dat";
  testkit::WriteFile(path, "x");
  const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_GE(probe, 0);
  // The locks are taken out of offset order so that the sorting shows, and they lie beyond the
  // file's single byte, which POSIX locks allow.
  ASSERT_EQ(Lock(holder, F_WRLCK, 0xFFFF0000, 0xFFFF), 0);
  ASSERT_EQ(Lock(holder, F_WRLCK, 10, 1), 0);
  ASSERT_EQ(Lock(holder, F_RDLCK, int64_t{1} << 62, 1), 0);
  ASSERT_EQ(Lock(holder, F_WRLCK, 3, 2), 0);

  const std::vector<THeldLock> held = HeldLocks(probe, 0, 0, 100);
  const std::vector<THeldLock> expected = {
      {3, 2, false}, {10, 1, false}, {0xFFFF0000, 0xFFFF, false}, {int64_t{1} << 62, 1, true}};
  EXPECT_EQ(held, expected);
  EXPECT_EQ(FirstHeldLock(probe, 11, 100), std::nullopt);
  // The answer is the whole lock, bytes 3 and 4, not just the byte asked about.
  EXPECT_EQ(FirstHeldLock(probe, 4, 1), (THeldLock{3, 2, false}));
  // The holder's own description does not see its locks as held.
  EXPECT_TRUE(HeldLocks(holder, 0, 0, 100).empty());

  bool truncated = false;
  EXPECT_EQ(HeldLocks(probe, 0, 0, 2, &truncated).size(), 2u);
  EXPECT_TRUE(truncated);
  ::close(holder);
  // Closing the description's only descriptor released its locks.
  EXPECT_TRUE(HeldLocks(probe, 0, 0, 100).empty());
  ::close(probe);
}

}  // namespace
}  // namespace nimbra
