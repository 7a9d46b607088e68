// The flock probe of the sibling tool against a real holder: a forked
// process that keeps "Quendel.lock" locked until it is killed.
#include "app/data/sibling_tool_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Forks a holder of the lock and returns once it holds it.
pid_t StartHolder(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ::close(ready[1]);
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return byte == 'x' ? pid : -1;
}

TEST(SiblingToolProbeTest, TheToolRunsWhileItsLockIsHeld) {
  testkit::TempDir dir;
  testkit::ScopedUserDirs user(dir.path());
  const std::string path = FlockSiblingToolProbe::DefaultLockPath();
  EXPECT_EQ(path, dir.path() + "/run/Quendel.lock");
  FlockSiblingToolProbe probe;
  EXPECT_FALSE(probe.IsSiblingToolRunning());
  EXPECT_FALSE(std::filesystem::exists(path)) << "the probe never creates the file";
  const pid_t holder = StartHolder(path);
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(probe.IsSiblingToolRunning());
  EXPECT_TRUE(probe.IsSiblingToolRunning()) << "asking releases at once";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(probe.IsSiblingToolRunning());
}

TEST(SiblingToolProbeTest, ALockPathThatCannotBeOpenedCountsAsRunning) {
  testkit::TempDir dir;
  // A folder of that name can be opened read-only but a path through a
  // file cannot: ENOTDIR is not "absent".
  testkit::WriteFile(dir.file("datei"), "x");
  EXPECT_TRUE(FlockSiblingToolProbe(dir.file("datei") + "/Quendel.lock").IsSiblingToolRunning());
  EXPECT_FALSE(FlockSiblingToolProbe(dir.file("fehlt") + "/Quendel.lock").IsSiblingToolRunning());
}

}  // namespace
}  // namespace hammerlook
