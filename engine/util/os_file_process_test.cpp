// The file layer between processes: share modes, byte-range locks, mode
// markers and what a crash leaves behind, shown by forked children. Each
// child opens its own handles after the fork (an inherited descriptor would
// share the parent's locks), answers commands over a pipe, and every wait is
// bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"
#include "testkit/child_process.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::ChildProcess;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

std::string Outcome(bool ok) {
  if (ok) return "ok";
  const char* name = strerrorname_np(LastOSError());
  return name ? name : std::to_string(LastOSError());
}

// A child that works one file handle of its own by commands:
//   open PATH SHARE (SHARE: shared | exclusive | readonly), create PATH,
//   close, lock OFFSET LENGTH, unlock OFFSET LENGTH, marker N, delete PATH,
//   rename OLD NEW. Each answers "ok" or the errno name.
class FileAgent {
 public:
  // `setup` is the first command, run before the child reports ready.
  explicit FileAgent(const std::string& setup)
      : child_([this, setup] { return Run(setup); },
               [this](const std::string& command) { return Run(command); }) {}

  const std::string& Ready() { return child_.Ready(); }
  std::string Call(const std::string& command) { return child_.Call(command); }
  ChildProcess& process() { return child_; }

 private:
  std::string Run(const std::string& command) {
    std::istringstream in(command);
    std::string verb, a, b;
    in >> verb >> a >> b;
    if (verb == "open") {
      handle_ = OSFileOpen(a, b == "readonly", b == "exclusive", false, false);
      return Outcome(handle_ > 0);
    }
    if (verb == "create") {
      handle_ = OSFileCreate(a, false, false);
      return Outcome(handle_ > 0);
    }
    if (verb == "close") return Outcome(OSFileClose(handle_));
    if (verb == "lock") return Outcome(OSFileLock(handle_, std::stoll(a), std::stoll(b)));
    if (verb == "unlock") return Outcome(OSFileUnlock(handle_, std::stoll(a), std::stoll(b)));
    if (verb == "marker") return Outcome(OSFileClaimMarker(handle_, std::stoi(a)));
    if (verb == "delete") return Outcome(OSFileDelete(a));
    if (verb == "rename") return Outcome(OSFileRename(a, b));
    return "unknown command " + verb;
  }

  TOSFileHandle handle_ = kInvalidOSFileHandle;
  ChildProcess child_;
};

class OSFileProcesses : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(path_, "contents"); }
  TOSFileHandle Open(bool exclusive = false) {
    return OSFileOpen(path_, false, exclusive, false, false);
  }

  TempDir dir_;
  const std::string path_ = dir_.file("table.dat");
};

TEST_F(OSFileProcesses, OverlappingLocksConflictAndDisjointOnesDoNot) {
  TOSFileHandle h = Open();
  ASSERT_TRUE(OSFileLock(h, 100, 10));
  FileAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  struct Case {
    const char* command;
    const char* outcome;
  } cases[] = {
      {"lock 105 1", "EAGAIN"},    {"lock 90 11", "EAGAIN"}, {"lock 109 100", "EAGAIN"},
      {"lock 0 1000", "EAGAIN"},   {"lock 90 10", "ok"},     {"lock 110 5", "ok"},
      {"lock 4294967294 1", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(child.Call(c.command), c.outcome) << c.command;
  // And the other way round: the child's locks refuse the parent.
  EXPECT_FALSE(OSFileLock(h, 4294967294, 1));
  EXPECT_EQ(Outcome(false), "EAGAIN");
  EXPECT_TRUE(OSFileLock(h, 4294967295, 1));
  EXPECT_TRUE(OSFileClose(h));
}

// A ReadOnly open still gets a writable descriptor where the OS allows it,
// so its locks and its exclusive open exclude everyone else.
TEST_F(OSFileProcesses, ReadOnlyHandlesLockExclusively) {
  TOSFileHandle h = OSFileOpen(path_, true, false, false, false);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(OSFileLock(h, 0, 10));
  FileAgent child("open " + path_ + " readonly");
  ASSERT_EQ(child.Ready(), "ok");
  EXPECT_EQ(child.Call("lock 5 1"), "EAGAIN");
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(child.Call("lock 5 1"), "ok");
  h = OSFileOpen(path_, true, true, false, false);
  EXPECT_LT(h, 0);  // the child's read-only open is an open like any other
  EXPECT_EQ(child.Call("close"), "ok");
  h = OSFileOpen(path_, true, true, false, false);
  ASSERT_GT(h, 0);
  EXPECT_EQ(child.Call("open " + path_ + " readonly"), "EBUSY");
  EXPECT_TRUE(OSFileClose(h));
}

TEST_F(OSFileProcesses, OneHandleRefusesAnOverlappingOrNestedRelock) {
  TOSFileHandle h = Open();
  ASSERT_TRUE(OSFileLock(h, 100, 10));
  const struct {
    int64_t offset, length;
  } refused[] = {{100, 10}, {102, 2}, {95, 10}, {109, 1}, {0, 200}};
  for (const auto& r : refused) {
    EXPECT_FALSE(OSFileLock(h, r.offset, r.length)) << r.offset << "+" << r.length;
    EXPECT_EQ(Outcome(false), "EAGAIN");
  }
  // The refused attempts did not merge or widen anything the kernel holds.
  EXPECT_TRUE(OSFileUnlock(h, 100, 10));
  FileAgent child("open " + path_ + " shared");
  EXPECT_EQ(child.Call("lock 0 200"), "ok");
  EXPECT_TRUE(OSFileClose(h));
}

TEST_F(OSFileProcesses, TwoHandlesOfOneProcessExcludeEachOther) {
  TOSFileHandle a = Open();
  TOSFileHandle b = Open();
  ASSERT_TRUE(OSFileLock(a, 0, 10));
  EXPECT_FALSE(OSFileLock(b, 5, 10));
  EXPECT_EQ(Outcome(false), "EAGAIN");
  EXPECT_FALSE(OSFileUnlock(b, 0, 10));  // b never held it
  EXPECT_EQ(Outcome(false), "ENOLCK");
  EXPECT_LT(Open(true), 0);
  EXPECT_EQ(Outcome(false), "EBUSY");
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(OSFileLock(b, 5, 10));
  EXPECT_TRUE(OSFileClose(b));
  TOSFileHandle exclusive = Open(true);
  EXPECT_GT(exclusive, 0);
  EXPECT_LT(Open(false), 0);
  EXPECT_EQ(Outcome(false), "EBUSY");
  EXPECT_TRUE(OSFileClose(exclusive));
}

TEST_F(OSFileProcesses, UnlockNeedsTheExactRangeAndOtherwiseKeepsEverything) {
  TOSFileHandle h = Open();
  ASSERT_TRUE(OSFileLock(h, 0, 100));
  FileAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  const struct { int64_t offset, length; } inexact[] = {{0, 50}, {10, 90}, {0, 101}, {50, 1}};
  for (const auto& r : inexact) {
    EXPECT_FALSE(OSFileUnlock(h, r.offset, r.length)) << r.offset << "+" << r.length;
    EXPECT_EQ(Outcome(false), "ENOLCK");
  }
  EXPECT_EQ(child.Call("lock 0 1"), "EAGAIN");
  EXPECT_EQ(child.Call("lock 60 1"), "EAGAIN");
  EXPECT_TRUE(OSFileUnlock(h, 0, 100));
  EXPECT_EQ(child.Call("lock 0 100"), "ok");
  EXPECT_TRUE(OSFileClose(h));
}

// A run of one-byte locks goes back in one request, exactly as byte by byte:
// a run with a gap, a wider lock inside it or a byte never held releases
// nothing.
TEST_F(OSFileProcesses, ARunOfByteLocksIsReleasedWholeOrNotAtAll) {
  TOSFileHandle h = Open();
  for (int64_t byte = 100; byte < 110; ++byte) ASSERT_TRUE(OSFileLock(h, byte, 1));
  ASSERT_TRUE(OSFileLock(h, 110, 2));
  FileAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  const struct { int64_t first, count; } refused[] = {{99, 3}, {105, 7}, {108, 4}, {110, 1}, {200, 1}};
  for (const auto& r : refused) {
    EXPECT_FALSE(OSFileUnlockBytes(h, r.first, r.count)) << r.first << "+" << r.count;
    EXPECT_EQ(Outcome(false), "ENOLCK");
  }
  EXPECT_EQ(child.Call("lock 100 1"), "EAGAIN");
  EXPECT_EQ(child.Call("lock 109 1"), "EAGAIN");
  const int64_t requests = OSFileLockRequests();
  EXPECT_TRUE(OSFileUnlockBytes(h, 102, 8));
  EXPECT_EQ(OSFileLockRequests() - requests, 1);
  EXPECT_EQ(child.Call("lock 102 8"), "ok");
  EXPECT_EQ(child.Call("lock 101 1"), "EAGAIN");  // outside the run: still held
  EXPECT_EQ(child.Call("lock 110 1"), "EAGAIN");
  EXPECT_FALSE(OSFileUnlock(h, 105, 1));           // gone from the handle's table too
  EXPECT_TRUE(OSFileUnlockBytes(h, 100, 2));
  EXPECT_EQ(child.Call("lock 100 2"), "ok");
  EXPECT_TRUE(OSFileClose(h));
}

// A run of one-byte locks taken in one request is held as byte by byte: each
// byte refused elsewhere and released on its own; a byte of it already held,
// here or elsewhere, takes none.
TEST_F(OSFileProcesses, ARunOfByteLocksIsTakenWholeOrNotAtAll) {
  TOSFileHandle h = Open();
  ASSERT_TRUE(OSFileLock(h, 205, 1));
  FileAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  ASSERT_EQ(child.Call("lock 300 1"), "ok");
  const struct { int64_t first, count; } refused[] = {{200, 10}, {205, 1}, {295, 10}};
  for (const auto& r : refused) {
    EXPECT_FALSE(OSFileLockBytes(h, r.first, r.count)) << r.first << "+" << r.count;
    EXPECT_EQ(Outcome(false), "EAGAIN");
  }
  EXPECT_EQ(child.Call("lock 200 5"), "ok");  // nothing of a refused run is held
  EXPECT_EQ(child.Call("lock 295 5"), "ok");
  const int64_t requests = OSFileLockRequests();
  ASSERT_TRUE(OSFileLockBytes(h, 100, 10));
  EXPECT_EQ(OSFileLockRequests() - requests, 1);
  EXPECT_EQ(child.Call("lock 100 1"), "EAGAIN");
  EXPECT_EQ(child.Call("lock 109 1"), "EAGAIN");
  EXPECT_FALSE(OSFileUnlock(h, 100, 10));  // ten locks, not one
  EXPECT_TRUE(OSFileUnlock(h, 104, 1));
  EXPECT_EQ(child.Call("lock 104 1"), "ok");
  EXPECT_TRUE(OSFileUnlockBytes(h, 100, 4));
  EXPECT_TRUE(OSFileUnlockBytes(h, 105, 5));
  EXPECT_EQ(child.Call("lock 100 4"), "ok");
  EXPECT_EQ(child.Call("lock 105 5"), "ok");
  EXPECT_TRUE(OSFileClose(h));
}

TEST_F(OSFileProcesses, ClosingAnotherDescriptorOfTheFileKeepsTheLocks) {
  TOSFileHandle h = Open();
  ASSERT_TRUE(OSFileLock(h, 0, 10));
  TOSFileHandle second = Open();
  ASSERT_GT(second, 0);
  EXPECT_TRUE(OSFileClose(second));
  const int plain = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  close(plain);  // classic POSIX locks would vanish here
  FileAgent child("open " + path_ + " shared");
  EXPECT_EQ(child.Call("lock 5 1"), "EAGAIN");
  EXPECT_LT(Open(true), 0);  // and the share lock stays too
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(child.Call("lock 5 1"), "ok");
}

TEST_F(OSFileProcesses, ExclusiveAndSharedOpensRefuseEachOtherAcrossProcesses) {
  struct Case {
    bool parent_exclusive;
    const char* child_share;
  } cases[] = {{true, "shared"}, {true, "exclusive"}, {true, "readonly"}, {false, "exclusive"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent_exclusive ? "exclusive" : "shared") + " vs " + c.child_share);
    TOSFileHandle h = Open(c.parent_exclusive);
    ASSERT_GT(h, 0);
    FileAgent child("open " + path_ + " " + c.child_share);
    EXPECT_EQ(child.Ready(), "EBUSY");
    EXPECT_TRUE(OSFileClose(h));
    EXPECT_EQ(child.Call(std::string("open ") + path_ + " " + c.child_share), "ok");
    // Now the child holds it, and the parent is refused in turn.
    EXPECT_LT(Open(c.parent_exclusive), 0);
    EXPECT_EQ(OSErrorToEngineError(LastOSError()), 11013);
    EXPECT_EQ(child.Call("close"), "ok");
    TOSFileHandle again = Open(c.parent_exclusive);
    EXPECT_GT(again, 0);
    EXPECT_TRUE(OSFileClose(again));
  }
  // Two shared opens coexist.
  TOSFileHandle shared = Open();
  FileAgent child("open " + path_ + " shared");
  EXPECT_EQ(child.Ready(), "ok");
  EXPECT_TRUE(OSFileClose(shared));
}

TEST_F(OSFileProcesses, DeleteRenameAndCreateOverAFileOpenElsewhereFail) {
  FileAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  EXPECT_FALSE(OSFileDelete(path_));
  EXPECT_EQ(OSErrorToEngineError(LastOSError()), 11013);
  EXPECT_FALSE(OSFileRename(path_, dir_.file("moved.dat")));
  EXPECT_EQ(OSErrorToEngineError(LastOSError()), 11013);
  EXPECT_LT(OSFileCreate(path_, false, false), 0);
  EXPECT_EQ(OSErrorToEngineError(LastOSError()), 11013);
  EXPECT_EQ(ReadFile(path_), "contents");
  EXPECT_FALSE(OSFileExists(dir_.file("moved.dat")));

  EXPECT_EQ(child.Call("close"), "ok");
  TOSFileHandle created = OSFileCreate(path_, false, false);
  ASSERT_GT(created, 0);
  EXPECT_EQ(OSFileWrite(created, "new", 3), 3);
  EXPECT_TRUE(OSFileClose(created));
  EXPECT_TRUE(OSFileRename(path_, dir_.file("moved.dat")));
  EXPECT_EQ(ReadFile(dir_.file("moved.dat")), "new");
  EXPECT_TRUE(OSFileDelete(dir_.file("moved.dat")));
  EXPECT_FALSE(OSFileExists(dir_.file("moved.dat")));
  // The child sees the same from its side.
  WriteFile(path_, "contents");
  TOSFileHandle h = Open();
  EXPECT_EQ(child.Call("delete " + path_), "EBUSY");
  EXPECT_EQ(child.Call("rename " + path_ + " " + dir_.file("x.dat")), "EBUSY");
  EXPECT_EQ(child.Call("create " + path_), "EBUSY");
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(child.Call("delete " + path_), "ok");
}

TEST_F(OSFileProcesses, AKilledHolderLeavesNothingBehind) {
  FileAgent child("open " + path_ + " exclusive");
  ASSERT_EQ(child.Ready(), "ok");
  EXPECT_EQ(child.Call("marker 2"), "ok");
  EXPECT_EQ(child.Call("lock 4294967294 1"), "ok");
  EXPECT_LT(Open(true), 0);
  ASSERT_TRUE(child.process().Kill());  // SIGKILL, then waitpid
  TOSFileHandle h = Open(true);
  ASSERT_GT(h, 0) << Outcome(false);
  EXPECT_TRUE(OSFileLock(h, 4294967294, 1));
  EXPECT_TRUE(OSFileClaimMarker(h, kNormalModeMarker));
  EXPECT_TRUE(OSFileClose(h));
}

TEST_F(OSFileProcesses, DifferentModeMarkersRefuseEachOtherAndEqualOnesCoexist) {
  TOSFileHandle h = Open();
  ASSERT_TRUE(OSFileClaimMarker(h, kNormalModeMarker));
  EXPECT_TRUE(OSFileClaimMarker(h, kNormalModeMarker));  // claiming again is harmless
  FileAgent same("open " + path_ + " shared");
  EXPECT_EQ(same.Call("marker 1"), "ok");
  FileAgent other("open " + path_ + " shared");
  EXPECT_EQ(other.Call("marker 2"), "EBUSY");
  EXPECT_EQ(other.Call("marker 3"), "EINVAL");
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(other.Call("marker 2"), "EBUSY");  // the first child still holds 1
  EXPECT_EQ(same.Call("close"), "ok");
  EXPECT_EQ(other.Call("marker 2"), "ok");
  TOSFileHandle again = Open();
  EXPECT_FALSE(OSFileClaimMarker(again, kNormalModeMarker));
  EXPECT_EQ(Outcome(false), "EBUSY");
  EXPECT_TRUE(OSFileClose(again));
}

TEST_F(OSFileProcesses, LocksAtTheLimitsAreSeenByOtherProcesses) {
  TOSFileHandle h = Open();
  const char* ranges[] = {"4294967294 1", "9223372035854774783 1", "1000000 10",
                          "9223372036854775807 1"};
  for (const char* r : ranges) {
    std::istringstream in(r);
    int64_t offset = 0, length = 0;
    in >> offset >> length;
    ASSERT_TRUE(OSFileLock(h, offset, length)) << r;
  }
  FileAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  for (const char* r : ranges) EXPECT_EQ(child.Call(std::string("lock ") + r), "EAGAIN") << r;
  EXPECT_EQ(child.Call("lock 9223372036854775807 2"), "EINVAL");
  EXPECT_EQ(child.Call("lock 0 0"), "EINVAL");
  EXPECT_EQ(child.Call("lock 0 -5"), "EINVAL");
  EXPECT_EQ(child.Call("lock 4611686018427387904 1"), "EINVAL");  // the share byte
  EXPECT_EQ(child.Call("lock 4611686018427387910 100"), "EINVAL");
  EXPECT_TRUE(OSFileClose(h));
}

}  // namespace
}  // namespace nimbra
