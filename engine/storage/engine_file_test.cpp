// Engine files over memory and disk base files: strings, short reads,
// positions, missing files and the read-only modes.
#include "engine/storage/engine_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_engine.h"
#include "testkit/fault_file.h"
#include "testkit/engine_error_code.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

// Runs its tests on a memory file (parameter true) and on a disk file (false).
class EngineFileTest : public ::testing::TestWithParam<bool> {
 protected:
  bool in_memory() const { return GetParam(); }
  std::string Name(const std::string& name) const { return in_memory() ? "Memory/" + name : dir_.file(name); }
  // Returns the one shared file_, so a test that needs a second file makes its own TEngineFile.
  TEngineFile& Created(const std::string& name) {
    file_.SetInMemory(in_memory());
    file_.SetFileName(Name(name));
    file_.CreateFile();
    return file_;
  }

  // Members are destroyed in reverse order: file_ closes its handle while engine_ still exists,
  // and the directory goes last.
  testkit::TempDir dir_;
  TStorageEngine engine_;
  TEngineFile file_{engine_};
};

TEST_P(EngineFileTest, StringsKeepAtMost255Characters) {
  TEngineFile& f = Created("s.dat");
  std::string text(300, 'a');
  // A repeating alphabet instead of one letter lets the comparison notice shifted text, not just a
  // wrong length.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  f.WriteString(text);
  f.WriteString("");
  // A length byte and 255 characters for the long string, a lone length byte for the empty one:
  // 257 bytes.
  EXPECT_EQ(f.GetSize(), 1 + 255 + 1);
  f.Seek(0, 0);
  uint8_t length = 0;
  f.Read(&length, 1, false);
  EXPECT_EQ(length, 255);
  f.Seek(0, 0);
  std::string back;
  EXPECT_EQ(f.ReadString(back, false), 255);
  EXPECT_EQ(back, text.substr(0, 255));
  EXPECT_EQ(f.ReadString(back, false), 0);
  EXPECT_EQ(back, "");
  // The position is now 257, the end of the file; IgnoreLessBytes does not cover the length byte.
  EXPECT_EQ(EngineErrorCode([&] { f.ReadString(back, true); }), NIMBRA_READERR);  // no length byte
}

TEST_P(EngineFileTest, ShortReadsRaiseUnlessIgnored) {
  TEngineFile& f = Created("r.dat");
  f.Write(std::string(100, 'x').data(), 100);
  f.Seek(0, 0);
  char buffer[512];
  std::string name;
  EXPECT_EQ(EngineErrorCode([&] { f.Read(buffer, 512, false); }, &name), NIMBRA_READERR);
  EXPECT_EQ(name, Name("r.dat"));
  // The short read has moved the position, so the next read needs it set back.
  f.Seek(0, 0);
  EXPECT_EQ(f.Read(buffer, 512, true), 100);

  // At 95 a length byte of 'x' (120) has only 4 characters behind it.
  std::string back;
  f.Seek(95, 0);
  EXPECT_EQ(EngineErrorCode([&] { f.ReadString(back, false); }), NIMBRA_READERR);
  f.Seek(95, 0);
  EXPECT_EQ(f.ReadString(back, true), 4);
  EXPECT_EQ(back, "xxxx");
}

TEST_P(EngineFileTest, GetSizeKeepsThePosition) {
  TEngineFile& f = Created("p.dat");
  f.Write(std::string(50, 'x').data(), 50);
  f.Seek(20, 0);
  EXPECT_EQ(f.GetSize(), 50);
  EXPECT_EQ(f.GetPos(), 20);
  f.Write(nullptr, 0);  // cuts at the position
  EXPECT_EQ(f.GetSize(), 20);
}

TEST_P(EngineFileTest, MissingFileRaises11010AndStaysClosed) {
  TEngineFile f(engine_);
  f.SetInMemory(in_memory());
  f.SetFileName(Name("missing.dat"));
  std::string name;
  EXPECT_EQ(EngineErrorCode([&] { f.OpenFile(); }, &name), NIMBRA_OSENOENT);
  EXPECT_EQ(name, Name("missing.dat"));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.BaseFile(), nullptr);
  char c;
  EXPECT_EQ(EngineErrorCode([&] { f.Read(&c, 1, false); }), NIMBRA_READERR);
  EXPECT_EQ(EngineErrorCode([&] { f.Write(&c, 1); }), NIMBRA_WRITEERR);
  EXPECT_EQ(f.Seek(5, 0), 0);
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_FALSE(f.LockRegion(0, 1, true));
}

TEST_P(EngineFileTest, RenameAndDeleteFollowTheName) {
  TEngineFile& f = Created("a.dat");
  f.CloseFile();
  f.RenameFile(Name("b.dat"));
  EXPECT_EQ(f.FileName(), Name("b.dat"));
  EXPECT_TRUE(f.Exists());
  f.DeleteFile();
  EXPECT_FALSE(f.Exists());
  // DeleteFile does not check existence itself; the code comes back from the engine as a negative
  // result and is raised by Check.
  EXPECT_EQ(EngineErrorCode([&] { f.DeleteFile(); }), NIMBRA_OSENOENT);
}

// Bool() supplies false and true; the lambda gives the test names a Disk or Memory suffix.
INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, EngineFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// Read-only modes of disk files. The tests may run as root, which opens any
// file for writing, so refusals come from the fault injector.
TEST(EngineFileReadOnly, ModesFromPermissionsRefusalsAndMounts) {
  // The mode and the two flags after it set the scene; read_only and marked are the values
  // expected after OpenFile.
  struct Case {
    const char* what;
    mode_t mode;
    bool refuse_write_open;
    bool read_only_mount;
    bool read_only;
    bool marked;
  };
  // Missing write bits or a read-only mount mark the file read-only; a refused write open leaves
  // it read-only but unmarked.
  const Case cases[] = {
      {"writable", 0644, false, false, false, false},
      {"no write bits", 0444, false, false, true, true},
      {"write open refused", 0644, true, false, true, false},
      {"read-only mount", 0644, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory, engine and fault plan per case keep one case's settings from reaching the
    // next.
    testkit::TempDir dir;
    TStorageEngine engine;
    auto plan = testkit::InstallFaultFiles(engine);
    plan->SetRefuseWriteOpen(c.refuse_write_open);
    plan->SetReadOnlyMount(c.read_only_mount);
    const std::string path = dir.file("t.dat");
    testkit::WriteFile(path, "data");
    // Set after the content is written, because mode 0444 would refuse that write to a user other
    // than root.
    chmod(path.c_str(), c.mode);
    TEngineFile f(engine);
    f.SetFileName(path);
    // SetReadOnly is not called, so a true ReadOnly() below was set by the open itself.
    f.OpenFile();
    EXPECT_EQ(f.ReadOnly(), c.read_only);
    EXPECT_EQ(f.MarkedReadOnly(), c.marked);
    if (c.read_only) {
      EXPECT_EQ(EngineErrorCode([&] { f.Write("x", 1); }), NIMBRA_WRITEERR);
    }
  }
}

}  // namespace
}  // namespace nimbra
