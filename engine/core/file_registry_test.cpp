// The file registry: one base file per path and process, seen through engine
// files, within one process and against forked children.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/base_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/physical_file.h"
#include "engine/util/os_services.h"
#include "platform/rtl/string_list.h"
#include "testkit/child_process.h"
#include "testkit/engine_error_code.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

using testkit::ChildProcess;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// The engine's file calls return a handle above zero on success and the negated error code on
// failure. These are the two failures the tests expect.
constexpr int32_t kRefused = -static_cast<int32_t>(NIMBRA_OSEACCES);
constexpr int32_t kMissing = -static_cast<int32_t>(NIMBRA_OSENOENT);

// The engine code an engine-file call raises, 0 when it succeeds.
std::unique_ptr<TEngineFile> OpenEngineFile(TDataEngine& engine, const std::string& name, bool exclusive = false,
                                            bool in_memory = false) {
  // The settings must be in place before OpenFile uses them. A failed open raises, so a file that
  // is returned is open.
  auto file = std::make_unique<TEngineFile>(engine);
  file->SetFileName(name);
  file->SetExclusive(exclusive);
  file->SetInMemory(in_memory);
  file->OpenFile();
  return file;
}

// A child process with an engine of its own, driven by commands:
//   open PATH shared|exclusive, close, lock OFFSET LENGTH,
//   unlock OFFSET LENGTH, delete PATH, rename OLD NEW, create PATH.
// Each answers "ok", "refused" (a false lock result) or "error CODE NAME".
class EngineAgent {
 public:
  // The setup command runs through the same Run as later commands; its answer is read with Ready.
  explicit EngineAgent(const std::string& setup)
      : child_([this, setup] { return Run(setup); }, [this](const std::string& c) { return Run(c); }) {}
  const std::string& Ready() { return child_.Ready(); }
  std::string Call(const std::string& command) { return child_.Call(command); }

 private:
  std::string Run(const std::string& command) {
    // The engine is made by the first command, so it is built in the child and shares no registry
    // with the parent's engine.
    if (!engine_) engine_ = std::make_unique<TDataEngine>();
    // Words that a command does not have stay empty. Arguments are split at white space, so a path
    // must not contain any.
    std::istringstream in(command);
    std::string verb, a, b;
    in >> verb >> a >> b;
    try {
      if (verb == "open" || verb == "create") {
        file_ = std::make_unique<TEngineFile>(*engine_);
        file_->SetFileName(a);
        // Only the word "exclusive" asks for exclusive use. Anything else, even nothing, means
        // shared.
        file_->SetExclusive(b == "exclusive");
        if (verb == "open") {
          file_->OpenFile();
        } else {
          file_->CreateFile();
        }
      } else if (verb == "close") {
        file_.reset();
      } else if (verb == "lock" || verb == "unlock") {
        // A false result answers "refused"; success falls through to the common "ok" at the end.
        if (!file_->LockRegion(std::stoll(a), std::stoll(b), verb == "lock")) return "refused";
      } else if (verb == "delete") {
        // Deleting and renaming use a file object of their own, so the one opened earlier stays
        // open.
        TEngineFile f(*engine_);
        f.SetFileName(a);
        f.DeleteFile();
      } else if (verb == "rename") {
        TEngineFile f(*engine_);
        f.SetFileName(a);
        f.RenameFile(b);
      }
    } catch (const ENIMBRAEngineError& e) {
      return "error " + std::to_string(e.ErrorCode()) + " " + e.ErrorTableName();
    }
    return "ok";
  }

  std::unique_ptr<TDataEngine> engine_;
  std::unique_ptr<TEngineFile> file_;
  // Declared last so that the engine and file pointers, which the commands use, are constructed
  // before the child and destroyed after it.
  ChildProcess child_;
};

class FileRegistryTest : public ::testing::Test {
 protected:
  // Order matters: path_ is built from dir_, and the engine is destroyed before the directory that
  // holds its files.
  TempDir dir_;
  TDataEngine engine_;
  std::string path_ = dir_.file("orders.dat");
  void SetUp() override { WriteFile(path_, std::string(256, 'x')); }
};

TEST_F(FileRegistryTest, TwoEngineFilesShareOneBaseFileAndItsLocks) {
  auto a = OpenEngineFile(engine_, path_);
  auto b = OpenEngineFile(engine_, path_);
  ASSERT_EQ(a->BaseFile(), b->BaseFile());
  EXPECT_EQ(a->BaseFile()->UseCount(), 2u);
  // The base file is shared, but each engine file has a handle number of its own. The registry
  // counts base files, so two openings give 1.
  EXPECT_NE(a->Handle(), b->Handle());
  EXPECT_EQ(engine_.RegisteredFileCount(false), 1);

  EXPECT_TRUE(a->LockRegion(100, 10, true));
  // The held range is 100 to 109 and the wanted one 105 to 114. Unlocking needs the same offset
  // and length as the lock, so 100 with length 5 is refused.
  EXPECT_FALSE(b->LockRegion(105, 10, true));  // overlaps, same process
  EXPECT_FALSE(b->LockRegion(100, 10, true));
  EXPECT_FALSE(b->LockRegion(100, 5, false));  // not the exact range
  // The other engine file may release the range, because locks belong to the shared base file and
  // not to the file that asked for them.
  EXPECT_TRUE(b->LockRegion(100, 10, false));
  EXPECT_TRUE(b->LockRegion(100, 10, true));
}

TEST_F(FileRegistryTest, ChildIsRefusedWhileOneEngineFileHoldsARange) {
  auto a = OpenEngineFile(engine_, path_);
  auto b = OpenEngineFile(engine_, path_);
  ASSERT_TRUE(a->LockRegion(100, 10, true));
  EngineAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  // Bytes 105 and 106 lie inside the parent's 100 to 109. The child's registry knows nothing of
  // that lock, so the refusal has to come through the operating system.
  EXPECT_EQ(child.Call("lock 105 2"), "refused");
  ASSERT_TRUE(a->LockRegion(100, 10, false));
  EXPECT_EQ(child.Call("lock 105 2"), "ok");
  EXPECT_EQ(child.Call("unlock 105 2"), "ok");

  // Closing one engine file keeps the other's locks: one handle serves both.
  ASSERT_TRUE(b->LockRegion(200, 10, true));
  // Closing the first engine file lowers the use count from 2 to 1. The lock at 200 ends only when
  // the second is closed too.
  a.reset();
  EXPECT_EQ(b->BaseFile()->UseCount(), 1u);
  EXPECT_EQ(child.Call("lock 200 1"), "refused");
  b.reset();
  EXPECT_EQ(child.Call("lock 200 1"), "ok");
  EXPECT_EQ(engine_.RegisteredFileCount(false), 0);
}

TEST_F(FileRegistryTest, ExclusiveAndSharedExcludeEachOtherAcrossProcesses) {
  {
    // The inner block ends this child, and with it the exclusive use, before the parent opens the
    // file below.
    EngineAgent child("open " + path_ + " exclusive");
    ASSERT_EQ(child.Ready(), "ok");
    std::string name;
    EXPECT_EQ(EngineErrorCode([&] { OpenEngineFile(engine_, path_); }, &name), NIMBRA_OSEACCES);
    EXPECT_EQ(name, path_);
    // A refused open must not leave a registry entry behind, or later calls would find a file
    // nobody holds.
    EXPECT_EQ(engine_.RegisteredFileCount(false), 0);
  }
  auto shared = OpenEngineFile(engine_, path_);
  // Now the other way round: the parent's shared use refuses the child's exclusive open, and the
  // answer carries the code and the path.
  EngineAgent child("open " + path_ + " exclusive");
  EXPECT_EQ(child.Ready(), "error 11013 " + path_);
}

TEST_F(FileRegistryTest, DeleteRenameAndCreateOverAFileOpenElsewhereAreRefused) {
  EngineAgent child("open " + path_ + " shared");
  ASSERT_EQ(child.Ready(), "ok");
  const std::string other = dir_.file("other.dat");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"delete", [&] { TEngineFile f(engine_); f.SetFileName(path_); f.DeleteFile(); }},
      {"rename", [&] { TEngineFile f(engine_); f.SetFileName(path_); f.RenameFile(other); }},
      {"create", [&] { TEngineFile f(engine_); f.SetFileName(path_); f.CreateFile(); }},
  };
  // Each refusal must also come before any harm: the 256 bytes are still there, even after the
  // create, and nothing stays registered.
  for (const Case& c : cases) {
    EXPECT_EQ(EngineErrorCode(c.call), NIMBRA_OSEACCES) << c.what;
    EXPECT_EQ(ReadFile(path_), std::string(256, 'x')) << c.what;
    EXPECT_EQ(engine_.RegisteredFileCount(false), 0) << c.what;
  }
  EXPECT_FALSE(engine_.FileExists(other, false, false));
}

TEST_F(FileRegistryTest, InProcessConflictsGiveMinus11013) {
  // The same conflicts must give the same codes for files on disk and in memory.
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    const std::string name = memory ? "Mem.dat" : path_;
    TBaseFile* file = nullptr;
    bool marked = false, read_only = false;
    // The disk file exists from SetUp and is opened, while the memory file has to be created
    // first. Both are held shared from here on.
    const int32_t h1 = memory ? engine_.CreateFile(name, true, file, false, false)
                              : engine_.OpenFile(name, false, file, marked, read_only, false, false, false);
    ASSERT_GT(h1, 0);
    TBaseFile* other = nullptr;
    // An exclusive open, a create, a delete and a rename are each refused while one shared handle
    // is held.
    EXPECT_EQ(engine_.OpenFile(name, memory, other, marked, read_only, true, false, false), kRefused);
    EXPECT_EQ(engine_.CreateFile(name, memory, other, false, false), kRefused);
    EXPECT_EQ(engine_.DeleteFile(name, memory), kRefused);
    EXPECT_EQ(engine_.RenameFile(name, memory, name + ".new"), kRefused);
    // Renaming onto a registered name is refused even for an unknown source.
    EXPECT_EQ(engine_.RenameFile(dir_.file("nowhere.dat"), memory, name), kRefused);
    ASSERT_EQ(engine_.CloseFile(file, memory, h1), 0);
    // The handle is already released, so closing it a second time reports it as missing.
    EXPECT_EQ(engine_.CloseFile(file, memory, h1), kMissing);

    // The reverse case: an exclusive holder refuses even a shared open. The memory file can be
    // opened again here because closing it did not remove it.
    const int32_t ex = engine_.OpenFile(name, memory, file, marked, read_only, true, false, false);
    ASSERT_GT(ex, 0);
    EXPECT_EQ(engine_.OpenFile(name, memory, other, marked, read_only, false, false, false), kRefused);
    ASSERT_EQ(engine_.CloseFile(file, memory, ex), 0);
  }
}

TEST_F(FileRegistryTest, ASharedOpenLearnsTheModeOfTheSharedHandle) {
  chmod(path_.c_str(), 0444);
  TBaseFile* file = nullptr;
  bool marked = false, read_only = false;
  const int32_t h1 = engine_.OpenFile(path_, false, file, marked, read_only, false, false, false);
  ASSERT_GT(h1, 0);
  EXPECT_TRUE(read_only);
  EXPECT_TRUE(marked);
  // The file can be written again, but the shared handle was opened read-only. The flag is cleared
  // first, so a true afterwards must come from the second open.
  chmod(path_.c_str(), 0644);
  read_only = false;
  const int32_t h2 = engine_.OpenFile(path_, false, file, marked, read_only, false, false, false);
  EXPECT_TRUE(read_only);  // the one handle is read-only
  engine_.CloseFile(file, false, h2);
  engine_.CloseFile(file, false, h1);
}

TEST_F(FileRegistryTest, EverySpellingAndLinkOfOneFileReachesOneBaseFile) {
  WriteFile(dir_.file("Mixed.DAT"), "m");
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  WriteFile(dir_.file("real/t.dat"), "t");
  ASSERT_EQ(symlink(dir_.file("real").c_str(), dir_.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("real/t.dat").c_str(), dir_.file("t-link.dat").c_str()), 0);
  // The first group differs in case and leading blanks. The second goes through a linked
  // directory, a link to the file itself and a ".." step.
  const std::vector<std::vector<std::string>> groups = {
      {dir_.file("Mixed.DAT"), dir_.file("mixed.dat"), dir_.file("MIXED.dat"), "  " + dir_.file("Mixed.DAT")},
      {dir_.file("real/t.dat"), dir_.file("link/t.dat"), dir_.file("link/T.DAT"), dir_.file("t-link.dat"),
       dir_.file("real/../real/t.dat")},
  };
  for (const auto& names : groups) {
    // The files of a group stay open together, so the use count equals the number of names, 4 and
    // then 5. They close at the end of the round, which keeps the next group's registry count at
    // 1.
    std::vector<std::unique_ptr<TEngineFile>> files;
    for (const auto& name : names) files.push_back(OpenEngineFile(engine_, name));
    for (const auto& f : files) EXPECT_EQ(f->BaseFile(), files[0]->BaseFile()) << f->FileName();
    EXPECT_EQ(files[0]->BaseFile()->UseCount(), names.size());
    EXPECT_EQ(engine_.RegisteredFileCount(false), 1);
  }
}

TEST_F(FileRegistryTest, FailedOpensAndCreatesLeaveNothingRegistered) {
  TBaseFile* file = nullptr;
  bool marked = false, read_only = false;
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
  EXPECT_EQ(engine_.OpenFile(dir_.file("missing.dat"), false, file, marked, read_only, false, false, false),
            kMissing);
  // A directory counts as refused, not as missing. A create below a directory that does not exist
  // counts as missing.
  EXPECT_EQ(engine_.OpenFile(dir_.file("folder"), false, file, marked, read_only, false, false, false), kRefused);
  EXPECT_EQ(engine_.CreateFile(dir_.file("no/such/dir.dat"), false, file, false, false), kMissing);
  EXPECT_EQ(engine_.OpenFile("Memory.dat", true, file, marked, read_only, false, false, false), kMissing);
  // None of the failed calls may have set the pointer.
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(engine_.RegisteredFileCount(false), 0);
  EXPECT_EQ(engine_.RegisteredFileCount(true), 0);

  TEngineFile missing(engine_);
  missing.SetFileName(dir_.file("missing.dat"));
  std::string name;
  EXPECT_EQ(EngineErrorCode([&] { missing.OpenFile(); }, &name), NIMBRA_OSENOENT);
  EXPECT_EQ(name, dir_.file("missing.dat"));
  EXPECT_FALSE(missing.IsOpen());
  missing.CloseFile();  // releases nothing
}

TEST_F(FileRegistryTest, MemoryFilesLiveInTheRegistry) {
  const std::string text = "kept";
  {
    // Both files close at the end of this block. The plain one stays in the registry with its
    // contents, while the temporary one disappears.
    TEngineFile plain(engine_), temp(engine_);
    plain.SetInMemory(true);
    plain.SetFileName("Memory/plain.dat");
    plain.CreateFile();
    plain.Write(text.data(), 4);
    temp.SetInMemory(true);
    temp.SetTemporary(true);
    temp.SetFileName("Memory/temp.dat");
    temp.CreateFile();
    EXPECT_EQ(engine_.RegisteredFileCount(true), 2);
  }
  // Memory names are matched without regard to case or surrounding blanks.
  EXPECT_TRUE(engine_.FileExists(" memory/PLAIN.dat ", true, false));
  EXPECT_FALSE(engine_.FileExists("Memory/temp.dat", true, false));
  auto again = OpenEngineFile(engine_, "MEMORY/plain.dat", false, true);
  std::string back(4, '\0');
  again->Read(back.data(), 4, false);
  EXPECT_EQ(back, text);

  plat::TStringList names;
  // With both flags false the name comes without folder and extension; with both true it comes in
  // full. Each call replaces the list, so the last pattern, which matches nothing, leaves it
  // empty.
  engine_.GetFileNames(true, "Memory/*.dat", false, false, names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "plain");
  engine_.GetFileNames(true, "*", true, true, names);
  EXPECT_EQ(names.Strings(0), "Memory/plain.dat");
  engine_.GetFileNames(true, "*.idx", true, true, names);
  EXPECT_EQ(names.Count(), 0);

  // The file has to be closed first, because renaming an open one is refused.
  again.reset();
  engine_.RenameFile("memory/plain.dat", true, "Memory/renamed.dat");
  EXPECT_TRUE(engine_.FileExists("Memory/renamed.dat", true, false));
  EXPECT_EQ(engine_.DeleteFile("Memory/renamed.dat", true), 0);
  EXPECT_EQ(engine_.DeleteFile("Memory/renamed.dat", true), kMissing);
  engine_.Reset();
  EXPECT_EQ(engine_.RegisteredFileCount(true), 0);
}

TEST_F(FileRegistryTest, TempFileNamesCountUpFromTheThreadPrefix) {
  // The name starts with at most the first five digits of the thread id, followed by a counter
  // from 0.
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  const std::string first = engine_.GetTempFileName(dir_.path(), ".dat", false, false);
  EXPECT_EQ(first, dir_.path() + "/" + prefix + "0.dat");
  // Asking for a name does not reserve it. Creating the file takes number 0, so the next call
  // gives 1. The trailing slash there must not be doubled.
  WriteFile(first, "");
  EXPECT_EQ(engine_.GetTempFileName(dir_.path() + "/", ".dat", false, false), dir_.path() + "/" + prefix + "1.dat");
}

// Threads open, read, lock, copy and close one path at once.
TEST_F(FileRegistryTest, ThreadsShareOnePathSafely) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        try {
          auto file = OpenEngineFile(engine_, path_);
          char buffer[16];
          file->LockFile();
          // Each thread reads its own 16 bytes; the last one starts at 48, well within the 256
          // bytes of the file.
          file->Seek(16 * t, 0);
          file->Read(buffer, 16, false);
          file->UnlockFile();
          // Each thread locks one byte of its own, 1000 to 1003, so the threads do not block each
          // other. The offsets lie past the end of the file, which a range lock allows.
          if (file->LockRegion(1000 + t, 1, true)) file->LockRegion(1000 + t, 1, false);
          // Rounds 0, 10, 20 and 30 make a copy. The thread number in its name keeps the threads
          // from deleting each other's files.
          if (r % 10 == 0) {
            const std::string copy = dir_.file("copy" + std::to_string(t) + ".dat");
            file->CopyToFile(copy, 0, nullptr, nullptr, 0);
            engine_.DeleteFile(copy, false);
          }
          EXPECT_EQ(file->GetSize(), 256);
        } catch (const std::exception&) {
          // An exception that left the thread function would end the whole program, so it is
          // counted and checked after the joins.
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // After 160 openings and closings the use counts must be back at zero; one missed release would
  // leave the path registered.
  EXPECT_EQ(engine_.RegisteredFileCount(false), 0);
}

}  // namespace
}  // namespace nimbra
