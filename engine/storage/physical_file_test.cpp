// Disk files: the size a seek to the end finds, for an exclusive file (kept
// from its own writes) and a shared one (asked of the OS each time).
#include "engine/storage/physical_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/storage/storage_engine.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

class PhysicalFileTest : public ::testing::Test {
 protected:
  int32_t Create(bool Exclusive) {
    std::filesystem::remove(dir_.file("t.dat"));
    file_.SetFileName(dir_.file("t.dat"));
    file_.SetExclusive(Exclusive);
    return file_.CreateNew();
  }
  void WriteAt(int32_t Handle, int64_t Position, const std::string& Bytes) {
    file_.Seek(Handle, Position, 0);
    ASSERT_EQ(file_.Write(Handle, Bytes.data(), static_cast<int32_t>(Bytes.size())),
              static_cast<int32_t>(Bytes.size()));
  }
  int64_t OnDisk() const { return static_cast<int64_t>(std::filesystem::file_size(dir_.file("t.dat"))); }

  testkit::TempDir dir_;
  TStorageEngine engine_;
  TPhysicalFile file_{&engine_};
};

// Each step's size, from the end seek and FileSize, against the disk's.
TEST_F(PhysicalFileTest, AnExclusiveFileKnowsItsSizeThroughWritesAndTruncations) {
  const int32_t handle = Create(true);
  ASSERT_GT(handle, 0);
  struct Step {
    int64_t Position;
    std::string Bytes;  // empty: truncate at Position
    int64_t Size;
  };
  const Step steps[] = {{0, "header", 6}, {100, "block", 105}, {2, "xy", 105}, {50, "", 50},
                        {50, "", 50},     {0, "", 0},          {10, "z", 11}};
  for (const Step& s : steps) {
    if (s.Bytes.empty()) {
      file_.Seek(handle, s.Position, 0);
      EXPECT_EQ(file_.Write(handle, nullptr, 0), 0);
    } else {
      WriteAt(handle, s.Position, s.Bytes);
    }
    EXPECT_EQ(file_.Seek(handle, 0, 2), s.Size) << "after " << s.Position;
    EXPECT_EQ(file_.Seek(handle, -1, 2), s.Size - 1);
    EXPECT_EQ(file_.FileSize(), s.Size);
    EXPECT_EQ(OnDisk(), s.Size);
  }
  file_.Close(handle);
}

// Another writer may change a shared file at any time: its size comes from
// the OS each time. An exclusive file forgets its size when closed.
TEST_F(PhysicalFileTest, ASharedOrReopenedFileAsksTheOS) {
  for (const bool exclusive : {false, true}) {
    const int32_t handle = Create(exclusive);
    ASSERT_GT(handle, 0);
    WriteAt(handle, 0, "0123456789");
    EXPECT_EQ(file_.FileSize(), 10);
    if (exclusive) {
      file_.Close(handle);
      std::filesystem::resize_file(dir_.file("t.dat"), 40);
      const int32_t again = file_.Open();
      EXPECT_EQ(file_.FileSize(), 40);
      file_.Close(again);
    } else {
      std::filesystem::resize_file(dir_.file("t.dat"), 40);
      EXPECT_EQ(file_.FileSize(), 40);
      file_.Close(handle);
    }
  }
}

}  // namespace
}  // namespace nimbra
