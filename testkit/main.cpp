#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testkit/child.h"
#include "testkit/no_disk_syncs.h"

namespace {

// Every test binary runs with a temporary folder of its own ($TMPDIR),
// removed when the binary ends: what a test leaves there (a session's
// private directory defaults to it, an in-memory database's tables and a
// killed child's result tables land in it) never piles up in /tmp.
class OwnTempFolder {
 public:
  OwnTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nimbra-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    FPath = pattern;
    setenv("TMPDIR", FPath.c_str(), 1);
  }
  ~OwnTempFolder() {
    // A forked child that returns through main leaves the folder to its parent.
    if (FPath.empty() || getpid() != FOwner) return;
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  OwnTempFolder(const OwnTempFolder&) = delete;
  OwnTempFolder& operator=(const OwnTempFolder&) = delete;

 private:
  std::string FPath;
  pid_t FOwner = getpid();
};

}  // namespace

int main(int argc, char** argv) {
  OwnTempFolder temp_folder;
  // No test cuts the power: what a test's process (or a child it forks)
  // wrote stays in the kernel's cache whatever becomes of the process, so a
  // sync to the disk would only wait for the disk. The engine still makes
  // every sync call (counted, and seen by the fault files); the programs
  // the tests start keep their syncs.
  testkit::NoDiskSyncs no_disk_syncs;
#ifdef TESTKIT_FORK_SERVER
  // Before anything grows the heap: the server is the small image the
  // tests' forked children are copied from (testkit::RunForked).
  testkit::StartForkServer();
#endif
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  testkit::StopForkServer();
  return result;
}
