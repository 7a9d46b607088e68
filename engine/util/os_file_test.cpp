// Single-process behaviour of the file layer: names, I/O, errors, listing.
// Behaviour between processes is in os_file_process_test.cpp.
#include "engine/util/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/util/os_error_map.h"
#include "testkit/child.h"
#include "testkit/deadline.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

std::string ErrorName() {
  const char* name = strerrorname_np(LastOSError());
  return name ? name : std::to_string(LastOSError());
}

bool RunningAsRoot() { return geteuid() == 0; }

// GetFileList into a list that held something before.
std::vector<std::string> FileList(const std::string& mask, bool with_extensions) {
  plat::TStringList list;
  list.Add("stale");
  GetFileList(list, mask, with_extensions);
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

// Opens shared read-write; fails the test when it cannot.
TOSFileHandle OpenShared(const std::string& path) {
  TOSFileHandle h = OSFileOpen(path, false, false, false, false);
  EXPECT_GT(h, 0) << path << ": " << ErrorName();
  return h;
}

// The syncs reach the disk while one lives, although the test main turns
// them off: for the cases of the sync calls themselves.
class SyncsToDisk {
 public:
  SyncsToDisk() { OSSetSyncToDisk(true); }
  ~SyncsToDisk() { OSSetSyncToDisk(false); }
  SyncsToDisk(const SyncsToDisk&) = delete;
  SyncsToDisk& operator=(const SyncsToDisk&) = delete;
};

TEST(OSFile, WritesReadsSeeksAndTruncatesAtThePointer) {
  TempDir dir;
  SyncsToDisk syncs;
  const std::string path = dir.file("data.dat");
  TOSFileHandle h = OSFileCreate(path, false, false);
  ASSERT_GT(h, 0) << ErrorName();
  EXPECT_EQ(OSFileWrite(h, "hello world", 11), 11);
  EXPECT_EQ(OSFileSeek(h, 1, 0), 11);
  EXPECT_EQ(OSFileSeek(h, 2, 0), 11);  // seek to end = size
  EXPECT_EQ(OSFileSeek(h, 0, 6), 6);
  char buffer[16] = {};
  EXPECT_EQ(OSFileRead(h, buffer, 16), 5);  // short at the end of the file
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(OSFileRead(h, buffer, 16), 0);
  EXPECT_EQ(OSFileSeek(h, 1, -6), 5);
  EXPECT_TRUE(OSFileTruncate(h));
  EXPECT_EQ(OSFileSeek(h, 2, 0), 5);
  EXPECT_EQ(OSFileSeek(h, 0, 10), 10);  // past the end: a write there extends
  EXPECT_EQ(OSFileWrite(h, "!", 1), 1);
  EXPECT_TRUE(OSFileFlush(h));
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(ReadFile(path), std::string("hello\0\0\0\0\0!", 11));
}

TEST(OSFile, CreateEmptiesAnExistingFileUnderItsExistingSpelling) {
  TempDir dir;
  WriteFile(dir.file("Orders.DAT"), "old contents");
  TOSFileHandle h = OSFileCreate(dir.file("orders.dat"), false, false);
  ASSERT_GT(h, 0) << ErrorName();
  EXPECT_EQ(OSFileSeek(h, 2, 0), 0);
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_EQ(FileList(dir.path() + "/*", true), std::vector<std::string>{"Orders.DAT"});
}

// A durable file's create and delete each sync its directory, so that the
// name survives a crash; a temporary file (deleted after use, never read
// after a restart) costs no sync, but is still created and deleted.
TEST(OSFile, OnlyADurableFileSyncsItsDirectoryOnCreateAndDelete) {
  TempDir dir;
  SyncsToDisk to_disk;
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary" : "durable");
    const std::string path = dir.file("result.dat");
    const int64_t syncs = OSDirectorySyncs();
    TOSFileHandle h = OSFileCreate(path, temporary, false);
    ASSERT_GT(h, 0) << ErrorName();
    EXPECT_EQ(OSDirectorySyncs() - syncs, temporary ? 0 : 1) << "after the create";
    EXPECT_TRUE(OSFileClose(h));
    EXPECT_TRUE(OSFileDelete(path, temporary)) << ErrorName();
    EXPECT_EQ(OSDirectorySyncs() - syncs, temporary ? 0 : 2) << "after the delete";
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// With the syncs to disk off (tests that kill processes), a flush still
// checks its handle and a durable create still counts its directory sync.
TEST(OSFile, WithoutSyncsToDiskAFlushStillChecksItsHandleAndSyncsStillCount) {
  TempDir dir;
  testkit::NoDiskSyncs no_syncs;
  const int64_t syncs = OSDirectorySyncs();
  TOSFileHandle h = OSFileCreate(dir.file("result.dat"), false, false);
  ASSERT_GT(h, 0) << ErrorName();
  EXPECT_EQ(OSDirectorySyncs() - syncs, 1);
  EXPECT_TRUE(OSFileFlush(h));
  EXPECT_TRUE(OSFileClose(h));
  EXPECT_FALSE(OSFileFlush(h));
}

// One read of the folder lists the names starting with a prefix, case
// ignored (cp1252 letters too); a missing folder lists none.
TEST(OSFile, FolderNamesStartingWithAPrefixComeFromOneReadOfTheFolder) {
  TempDir dir;
  for (const char* name : {"Orders.dat", "ORDERS.idx.aside", "orders2.dat", "Order.dat", "\xC4rger.dat"}) {
    WriteFile(dir.file(name), "x");
  }
  const int64_t scans = OSFolderScans();
  std::vector<std::string> names = OSFolderNamesStartingWith(dir.path() + "/", "orders");
  EXPECT_EQ(OSFolderScans() - scans, 1);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ORDERS.idx.aside", "Orders.dat", "orders2.dat"}));
  EXPECT_EQ(OSFolderNamesStartingWith(dir.path() + "/", "\xE4RGER"), std::vector<std::string>{"\xC4rger.dat"});
  EXPECT_TRUE(OSFolderNamesStartingWith(dir.path() + "/missing/", "orders").empty());
}

// Within an active exact-names scope a missing name is not looked up in the
// folder in another case; an inactive scope, or none, keeps the look.
TEST(OSFile, AnExactNamesScopeSkipsTheCaseInsensitiveLook) {
  TempDir dir;
  WriteFile(dir.file("orders.dat"), "x");
  const std::string other_case = dir.file("ORDERS.DAT");
  for (const bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    const TExactFileNames exact_names(active);
    const int64_t scans = OSFolderScans();
    EXPECT_EQ(OSFileExists(other_case), !active);
    EXPECT_EQ(OSFolderScans() - scans, active ? 0 : 1);
    EXPECT_TRUE(OSFileExists(dir.file("orders.dat")));
  }
  EXPECT_TRUE(OSFileExists(other_case)) << "after the scopes";
}

TEST(OSFile, NamesResolveExactlyFirstThenCaseInsensitively) {
  TempDir dir;
  WriteFile(dir.file("orders.DAT"), "b");
  WriteFile(dir.file("Orders.dat"), "a");
  WriteFile(dir.file("\xC4RGER.DAT"), "c");  // cp1252 bytes, as the engine names files
  struct Case {
    const char* asked;
    const char* resolved;
  } cases[] = {
      {"orders.DAT", "orders.DAT"},      // the exact name wins
      {"ORDERS.DAT", "Orders.dat"},      // of several matches the byte-smallest
      {"\xE4rger.dat", "\xC4RGER.DAT"},  // cp1252 letters fold too
      {"missing.dat", "missing.dat"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveFileName(dir.file(c.asked)), dir.file(c.resolved)) << c.asked;
  }
  // Names without a directory resolve in the current one.
  EXPECT_EQ(ResolveFileName("no-such-file-here"), "no-such-file-here");
  EXPECT_TRUE(OSFileExists(dir.file("ORDERS.dat")));
  EXPECT_TRUE(OSFileRename(dir.file("ORDERS.dat"), dir.file("orders.IDX")));
  EXPECT_EQ(ReadFile(dir.file("orders.IDX")), "a");
  // A rename that only changes the case of the file's own name is allowed.
  EXPECT_TRUE(OSFileRename(dir.file("orders.idx"), dir.file("ORDERS.IDX")));
  EXPECT_EQ(ReadFile(dir.file("ORDERS.IDX")), "a");
  EXPECT_TRUE(OSFileDelete(dir.file("orders.idx")));
  EXPECT_FALSE(OSFileExists(dir.file("ORDERS.IDX")));
}

// A finished draft is published under its final name, never over one.
TEST(OSFile, MoveNewPublishesOnlyWhereNoFileIs) {
  TempDir dir;
  WriteFile(dir.file("draft.tmp"), "done");
  WriteFile(dir.file("Taken.lck"), "old");
  for (const char* name : {"Taken.lck", "taken.lck"}) {
    EXPECT_FALSE(OSFileMoveNew(dir.file("draft.tmp"), dir.file(name))) << name;
    EXPECT_EQ(LastOSError(), EEXIST) << name;
  }
  EXPECT_EQ(ReadFile(dir.file("Taken.lck")), "old");
  EXPECT_EQ(ReadFile(dir.file("draft.tmp")), "done");
  // Published even while the final name's file would be open elsewhere.
  EXPECT_TRUE(OSFileMoveNew(dir.file("draft.tmp"), dir.file("final.lck")));
  EXPECT_EQ(ReadFile(dir.file("final.lck")), "done");
  EXPECT_FALSE(OSFileExists(dir.file("draft.tmp")));
  EXPECT_FALSE(OSFileMoveNew(dir.file("missing.tmp"), dir.file("other.lck")));
  EXPECT_EQ(LastOSError(), ENOENT);
}

// A finished file replaces an older one of that name in one step, never
// while either is open.
TEST(OSFile, ReplaceSwapsInTheNewFileUnlessOneIsOpen) {
  TempDir dir;
  WriteFile(dir.file("new.part"), "new");
  WriteFile(dir.file("Backup.nbk"), "old");
  const TOSFileHandle reader = OSFileOpen(dir.file("Backup.nbk"), true, false, false, false);
  ASSERT_NE(reader, kInvalidOSFileHandle);
  EXPECT_FALSE(OSFileReplace(dir.file("new.part"), dir.file("Backup.nbk")));
  EXPECT_EQ(LastOSError(), EBUSY);
  EXPECT_EQ(ReadFile(dir.file("Backup.nbk")), "old");
  OSFileClose(reader);
  EXPECT_TRUE(OSFileReplace(dir.file("new.part"), dir.file("backup.NBK")));
  EXPECT_EQ(ReadFile(dir.file("Backup.nbk")), "new");
  EXPECT_FALSE(OSFileExists(dir.file("new.part")));
  EXPECT_TRUE(OSFileReplace(dir.file("Backup.nbk"), dir.file("fresh.nbk")));
  EXPECT_EQ(ReadFile(dir.file("fresh.nbk")), "new");
}

// Each condition the kernel does not report itself gets its own errno.
TEST(OSFile, EveryFailureLeavesItsError) {
  TempDir dir;
  const std::string path = dir.file("t.dat");
  WriteFile(path, "0123456789");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  WriteFile(dir.file("ro.dat"), "x");
  ASSERT_EQ(chmod(dir.file("ro.dat").c_str(), 0444), 0);
  WriteFile(dir.file("Other.dat"), "y");

  TOSFileHandle a = OpenShared(path);
  TOSFileHandle b = OpenShared(path);
  TOSFileHandle reader = OSFileOpen(path, true, false, false, false);
  ASSERT_GT(reader, 0);
  ASSERT_TRUE(OSFileLock(a, 0, 10));
  char byte = 0;

  struct Case {
    const char* what;
    std::function<bool()> fails;
    const char* error;
  };
  // The engine code each error reaches the caller as.
  const std::map<std::string, int> engine_code = {
      {"EBUSY", 11013},  {"EAGAIN", 11047}, {"ENOLCK", 11047}, {"EINVAL", 11047},
      {"EACCES", 11013}, {"EBADF", 11014},  {"EEXIST", 11013}, {"ENOENT", 11010},
  };
  const Case cases[] = {
      {"exclusive open of an open file",
       [&] { return OSFileOpen(path, false, true, false, false) < 0; }, "EBUSY"},
      {"create over an open file", [&] { return OSFileCreate(path, false, false) < 0; }, "EBUSY"},
      {"delete of an open file", [&] { return !OSFileDelete(path); }, "EBUSY"},
      {"rename of an open file", [&] { return !OSFileRename(path, dir.file("n.dat")); }, "EBUSY"},
      {"lock conflict", [&] { return !OSFileLock(b, 5, 1); }, "EAGAIN"},
      {"unlock of a range not held", [&] { return !OSFileUnlock(a, 0, 5); }, "ENOLCK"},
      {"lock length 0", [&] { return !OSFileLock(a, 100, 0); }, "EINVAL"},
      {"seek below 0", [&] { return OSFileSeek(a, 0, -1) == -1; }, "EINVAL"},
      {"seek origin 3", [&] { return OSFileSeek(a, 3, 0) == -1; }, "EINVAL"},
      {"name with NUL",
       [&] { return OSFileOpen(path + std::string("\0x", 2), false, false, false, false) < 0; },
       "EINVAL"},
      {"negative count", [&] { return OSFileRead(a, &byte, -1) == -1; }, "EINVAL"},
      {"null buffer", [&] { return OSFileWrite(a, nullptr, 1) == -1; }, "EINVAL"},
      {"write through a read-only handle", [&] { return OSFileWrite(reader, "x", 1) == -1; },
       "EACCES"},
      {"truncate through a read-only handle", [&] { return !OSFileTruncate(reader); }, "EACCES"},
      {"directory opened as a file",
       [&] { return OSFileOpen(dir.file("sub"), true, false, false, false) < 0; }, "EACCES"},
      {"FIFO opened as a file (and no hang)",
       [&] { return OSFileOpen(dir.file("fifo"), false, false, false, false) < 0; }, "EACCES"},
      {"delete of a directory", [&] { return !OSFileDelete(dir.file("sub")); }, "EACCES"},
      {"delete of a read-only file", [&] { return !OSFileDelete(dir.file("ro.dat")); }, "EACCES"},
      {"create over a read-only file",
       [&] { return OSFileCreate(dir.file("ro.dat"), false, false) < 0; }, "EACCES"},
      {"handle 0", [&] { return OSFileRead(0, &byte, 1) == -1; }, "EBADF"},
      {"negative handle", [&] { return !OSFileLock(-3, 0, 1); }, "EBADF"},
      {"never issued handle", [&] { return !OSFileClose(1000000); }, "EBADF"},
      {"rename onto an existing name in another case",
       [&] { return !OSFileRename(dir.file("ro.dat"), dir.file("OTHER.DAT")); }, "EEXIST"},
      {"read-only test of a missing file",
       [&] { return OSFileIsReadOnly(dir.file("missing")) == -1; }, "ENOENT"},
      {"open of a missing file",
       [&] { return OSFileOpen(dir.file("missing"), false, false, false, false) < 0; }, "ENOENT"},
      {"empty name", [&] { return OSFileOpen("", false, false, false, false) < 0; }, "ENOENT"},
  };
  for (const Case& c : cases) {
    SetLastOSError(0);
    EXPECT_TRUE(c.fails()) << c.what;
    EXPECT_EQ(ErrorName(), c.error) << c.what;
    EXPECT_EQ(OSErrorToEngineError(LastOSError()), engine_code.at(c.error)) << c.what;
  }
  EXPECT_EQ(ReadFile(path), "0123456789");
  EXPECT_TRUE(OSFileClose(a));
  EXPECT_TRUE(OSFileClose(b));
  EXPECT_TRUE(OSFileClose(reader));
  EXPECT_FALSE(OSFileClose(a));  // closed handles are unknown
  EXPECT_EQ(ErrorName(), "EBADF");
  EXPECT_EQ(ReadFile(dir.file("ro.dat")), "x");
}

TEST(OSFile, ClosedHandleNumbersAreReused) {
  TempDir dir;
  WriteFile(dir.file("a"), "");
  TOSFileHandle first = OpenShared(dir.file("a"));
  TOSFileHandle second = OpenShared(dir.file("a"));
  ASSERT_TRUE(OSFileClose(first));
  TOSFileHandle third = OpenShared(dir.file("a"));
  EXPECT_EQ(third, first);
  EXPECT_TRUE(OSFileClose(second));
  EXPECT_TRUE(OSFileClose(third));
}

TEST(OSFile, ReadOnlyAttributeIsTheMissingWriteBit) {
  TempDir dir;
  WriteFile(dir.file("f"), "x");
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t mode;
    int expected;
  } cases[] = {
      {"f", 0644, 0}, {"f", 0444, 1}, {"f", 0200, 0},
      {"f", 0000, 1}, {"d", 0755, 0}, {"d", 0555, 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(dir.file(c.name).c_str(), c.mode), 0);
    EXPECT_EQ(OSFileIsReadOnly(dir.file(c.name)), c.expected) << c.name << " " << c.mode;
  }
  chmod(dir.file("d").c_str(), 0755);
  // A read-only file still opens read-only, and reads.
  ASSERT_EQ(chmod(dir.file("f").c_str(), 0444), 0);
  TOSFileHandle h = OSFileOpen(dir.file("f"), true, false, false, false);
  ASSERT_GT(h, 0) << ErrorName();
  char byte = 0;
  EXPECT_EQ(OSFileRead(h, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  EXPECT_TRUE(OSFileClose(h));
}

// Root may open every file, so as root the check runs in a child that has
// given up its rights (user and group "nobody") and works in a folder of its own.
TEST(OSFile, PermissionDeniedByTheKernelIsEacces) {
  const testkit::ChildResult result = testkit::RunInChild([]() -> std::string {
    if (RunningAsRoot() && (setgid(65534) != 0 || setuid(65534) != 0)) return "cannot drop root rights";
    char pattern[] = "/tmp/nimbra-eacces-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "mkdtemp failed";
    const std::string dir = pattern;
    const std::string secret = dir + "/secret";
    WriteFile(secret, "x");
    std::string failures;
    if (chmod(secret.c_str(), 0000) != 0) failures += "chmod failed; ";
    if (OSFileOpen(secret, true, false, false, false) >= 0 || ErrorName() != "EACCES") {
      failures += "open: " + ErrorName() + "; ";
    }
    if (OSFileCreate(secret, false, false) >= 0 || ErrorName() != "EACCES") {
      failures += "create: " + ErrorName() + "; ";
    }
    unlink(secret.c_str());
    rmdir(dir.c_str());
    return failures;
  });
  ASSERT_TRUE(result.exited) << result.message;
  EXPECT_EQ(result.exit_code, 0) << result.message;
  EXPECT_EQ(result.message, "");
}

// A file the kernel will not open for writing, even for root: a copy of an
// executable while it runs (ETXTBSY). A read-write open is refused as on
// Windows, so that the caller knowingly re-opens read-only; a ReadOnly open
// still works, and delete and rename still see that it is open.
TEST(OSFile, ReadWriteOpenOfAnUnwritableFileIsRefused) {
  TempDir dir;
  const std::string program = dir.file("busy");
  WriteFile(program, ReadFile("/bin/sleep"));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program.c_str(), "busy", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the program runs, that is until writing is refused (a loaded
  // machine may take seconds to start it; the deadline only ends a hang).
  bool busy = false;
  for (const testkit::Deadline deadline; !busy && !deadline.Passed();) {
    const int fd = open(program.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      usleep(10000);
    } else {
      busy = errno == ETXTBSY;
      if (!busy) break;
    }
  }
  if (busy) {
    SetLastOSError(0);
    EXPECT_LT(OSFileOpen(program, false, false, false, false), 0);
    EXPECT_EQ(ErrorName(), "EACCES");
    EXPECT_EQ(OSErrorToEngineError(LastOSError()), 11013);
    TOSFileHandle reader = OSFileOpen(program, true, false, false, false);
    EXPECT_GT(reader, 0) << ErrorName();
    char byte = 0;
    EXPECT_EQ(OSFileRead(reader, &byte, 1), 1);
    EXPECT_EQ(OSFileWrite(reader, "x", 1), -1);
    // Delete and rename probe the file through a read-only descriptor too,
    // and still see that it is open.
    EXPECT_FALSE(OSFileDelete(program));
    EXPECT_EQ(ErrorName(), "EBUSY");
    EXPECT_FALSE(OSFileRename(program, dir.file("moved")));
    EXPECT_EQ(ErrorName(), "EBUSY");
    EXPECT_TRUE(OSFileExists(program));
    EXPECT_TRUE(OSFileClose(reader));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(busy) << testkit::DeadlinePassed("the running copy never refused writing");
}

TEST(OSFile, ExistenceAndAgeOfOldFilesAndDirectories) {
  testkit::ScopedTimeZone zone("Europe/Berlin");
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  // DOS date-time: year-1980 << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | sec / 2.
  auto dos = [](uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
    return static_cast<int32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2);
  };
  struct Case {
    const char* name;
    time_t mtime;  // UTC
    int32_t age;   // local time in Berlin, or -1
  } cases[] = {
      {"summer", 1593597607, dos(2020, 7, 1, 12, 0, 7)},   // 10:00:07 UTC, CEST
      {"winter", 1579082400, dos(2020, 1, 15, 11, 0, 0)},  // 10:00 UTC, CET
      {"epoch", 0, -1},         // 1970, as archives stamp files: exists, but DOS cannot hold it
      {"far", 4354819200, -1},  // 2108
  };
  for (const Case& c : cases) {
    WriteFile(dir.file(c.name), "x");
    const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(c.name).c_str(), times, 0), 0);
    EXPECT_EQ(OSFileAge(dir.file(c.name)), c.age) << c.name;
    EXPECT_TRUE(OSFileExists(dir.file(c.name))) << c.name;
  }
  EXPECT_FALSE(OSFileExists(dir.file("d")));
  EXPECT_EQ(OSFileAge(dir.file("d")), -1);
  EXPECT_FALSE(OSFileExists(dir.file("missing")));
  EXPECT_FALSE(OSFileExists(""));
}

TEST(OSFile, FileListMatchesSortsAndSkipsHiddenDotAndDirectories) {
  TempDir dir;
  for (const char* name :
       {"orders.dat", "readme", "B.DAT", "a.dat", ".dot.dat", "notes.txt", "x.dat.bak"}) {
    WriteFile(dir.file(name), "");
  }
  ASSERT_EQ(mkdir(dir.file("sub.dat").c_str(), 0755), 0);
  // Folders matched by a wildcard in the folder part, and one whose name
  // holds a wildcard character.
  for (const char* folder : {"q?", "qX", "qY"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
  for (const char* file : {"q?/in.dat", "qX/x.dat", "qY/y.txt", "qX/.dot.dat"}) WriteFile(dir.file(file), "");
  TOSFileHandle hidden = OSFileCreate(dir.file("hidden.dat"), false, true);
  ASSERT_GT(hidden, 0);
  ASSERT_TRUE(OSFileClose(hidden));
  const bool xattrs =
      getxattr(dir.file("hidden.dat").c_str(), "user.nimbra.hidden", nullptr, 0) >= 0;

  struct Case {
    std::string mask;
    bool with_extensions;
    std::vector<std::string> expected;
  } cases[] = {
      {dir.path() + "/*.dat", false, {"a", "B", "orders"}},
      {dir.path() + "/*.DAT", true, {"a.dat", "B.DAT", "orders.dat"}},
      {dir.path() + "/*.*", false, {"a", "B", "notes", "orders", "readme", "x.dat"}},
      {dir.path() + "/*",
       true,
       {"a.dat", "B.DAT", "notes.txt", "orders.dat", "readme", "x.dat.bak"}},
      {dir.path() + "/?.dat", true, {"a.dat", "B.DAT"}},
      {dir.path() + "/readme", false, {"readme"}},
      {dir.path() + "/", false, {}},
      {dir.path() + "/missing/*.dat", false, {}},
      {dir.path() + "/q?/*.dat", false, {"in"}},
      {dir.path() + "/Q*/*.dat", false, {"in", "x"}},
      {dir.path() + "/*/*", true, {"in.dat", "x.dat", "y.txt"}},
      {dir.path() + "/z*/*.dat", false, {}},
      {"", false, {}},
  };
  if (!xattrs) GTEST_SKIP() << "no extended attributes on " << dir.path();
  for (const Case& c : cases) {
    EXPECT_EQ(FileList(c.mask, c.with_extensions), c.expected) << c.mask;
  }
}

TEST(OSFile, LockRangesAtTheLimitsAndTheReservedBytes) {
  TempDir dir;
  WriteFile(dir.file("t"), "");
  TOSFileHandle h = OpenShared(dir.file("t"));
  struct Case {
    int64_t offset, length;
    bool ok;
  } cases[] = {
      {0xFFFFFFFE, 1, true},
      {0x7FFFFFFFC46531FF, 1, true},  // the lowest large-file-mode semaphore
      {1000000, 10, true},            // beyond the end of the file
      {kInt64Max, 1, true},
      {kInt64Max, 2, false},
      {kInt64Max - 1, 3, false},
      {0, 0, false},
      {0, -1, false},
      {-1, 2, false},
      {kShareLockOffset, 1, false},
      {kShareLockOffset + 15, 1, false},
      {kShareLockOffset - 1, 2, false},
      {kShareLockOffset - 1, 1, true},
      {kShareLockOffset + 16, 1, true},
  };
  for (const Case& c : cases) {
    SetLastOSError(0);
    EXPECT_EQ(OSFileLock(h, c.offset, c.length), c.ok) << c.offset << "+" << c.length;
    if (!c.ok) {
      EXPECT_EQ(ErrorName(), "EINVAL") << c.offset << "+" << c.length;
    }
  }
  EXPECT_FALSE(OSFileUnlock(h, kInt64Max, 2));
  EXPECT_EQ(ErrorName(), "EINVAL");
  EXPECT_TRUE(OSFileUnlock(h, kInt64Max, 1));
  EXPECT_TRUE(OSFileClose(h));
}

TEST(OSFile, ShortWriteIsAFailure) {
  TempDir dir;
  const std::string path = dir.file("big");
  auto result = testkit::RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    TOSFileHandle h = OSFileCreate(path, false, false);
    if (h < 0) return std::string("create failed");
    std::string data(150, 'x');
    const int32_t written = OSFileWrite(h, data.data(), 150);
    const int64_t position = OSFileSeek(h, 1, 0);
    return std::to_string(written) + " " + strerrorname_np(LastOSError()) + " " +
           std::to_string(position);
  });
  EXPECT_EQ(result.message, "-1 EFBIG 0");
}

}  // namespace
}  // namespace nimbra
