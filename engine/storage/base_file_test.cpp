// Memory files: handles, positions, sizes, the block store and the lock list.
#include "engine/storage/base_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/storage_engine.h"

namespace nimbra {
namespace {

// Google Test builds a new fixture for each test, so handle numbers start again at 1 and the file
// starts empty. engine_ is declared before file_ and so outlives the file that was given its
// address.
class MemoryFileTest : public ::testing::Test {
 protected:
  TStorageEngine engine_;
  TMemoryFile file_{&engine_};
};

TEST_F(MemoryFileTest, HandlesAreNumberedOnceAndNeverReused) {
  EXPECT_EQ(file_.Open(), 1);
  EXPECT_EQ(file_.Open(), 2);
  EXPECT_EQ(file_.UseCount(), 2u);
  file_.Close(1);
  file_.Close(2);
  file_.Close(7);  // unknown: ignored
  EXPECT_EQ(file_.UseCount(), 0u);
  // The use count fell back to 0 but the numbering went on, so a stale 1 or 2 cannot reach a newer
  // opener's position.
  EXPECT_EQ(file_.Open(), 3);
}

TEST_F(MemoryFileTest, ReadSeekAndTruncateAtTheEnd) {
  const int32_t h = file_.CreateNew();
  std::vector<uint8_t> bytes(100);
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(file_.Write(h, bytes.data(), 100), 100);

  std::vector<uint8_t> out(50, 0xEE);
  file_.Seek(h, 80, 0);
  // 100 - 80 = 20 bytes are left, so the request for 50 is cut to 20.
  EXPECT_EQ(file_.Read(h, out.data(), 50), 20);
  EXPECT_EQ(out[0], 80);
  EXPECT_EQ(out[19], 99);
  file_.Seek(h, 120, 0);
  EXPECT_EQ(file_.Read(h, out.data(), 50), 0);
  file_.Seek(h, -5, 0);
  EXPECT_EQ(file_.Read(h, out.data(), 50), 0);  // negative position

  // From the end, 100 - 30 = 70. The zero-byte write then cuts the file there, and the next seek,
  // 70 + 5 = 75, shows that a position may lie past the end.
  EXPECT_EQ(file_.Seek(h, -30, 2), 70);
  EXPECT_EQ(file_.Write(h, nullptr, 0), 0);
  EXPECT_EQ(file_.FileSize(), 70);
  EXPECT_EQ(file_.Seek(h, 5, 1), 75);
  EXPECT_EQ(file_.Seek(h, 1, 9), 75);  // unknown origin leaves it
  EXPECT_EQ(file_.Seek(99, 0, 0), 0);  // unknown handle
}

TEST_F(MemoryFileTest, WritePastTheEndAllocatesZeroFilledBlocks) {
  const int32_t h = file_.CreateNew();
  // Offset 65536 is the first byte of the second block, so one byte there makes the size 65537 and
  // rounds the buffer up to two blocks.
  file_.Seek(h, 65536, 0);
  const uint8_t one = 0x5A;
  ASSERT_EQ(file_.Write(h, &one, 1), 1);
  EXPECT_EQ(file_.FileSize(), 65537);
  EXPECT_EQ(file_.FileBufferSize(), 2 * 65536);
  // The 0xEE filler proves that the zeros counted below came from the file and not from a fresh
  // vector.
  std::vector<uint8_t> all(65537, 0xEE);
  file_.Seek(h, 0, 0);
  ASSERT_EQ(file_.Read(h, all.data(), 65537), 65537);
  EXPECT_EQ(all[65536], 0x5A);
  EXPECT_EQ(std::count(all.begin(), all.end() - 1, 0), 65536);
}

// Memory is kept after a truncation; bytes re-exposed by a later extension
// read back as zeros, never as the old content.
TEST_F(MemoryFileTest, ExtendingAfterTruncationExposesNoOldBytes) {
  const int32_t h = file_.CreateNew();
  const std::vector<uint8_t> bytes(100, 0xAB);
  file_.Write(h, bytes.data(), 100);
  file_.Seek(h, 10, 0);
  file_.Write(h, nullptr, 0);
  file_.Seek(h, 90, 0);
  const uint8_t one = 1;
  file_.Write(h, &one, 1);  // gap 10..89
  // The size is 91 by now, so this zero-byte write lengthens the file instead of cutting it.
  file_.Seek(h, 95, 0);
  file_.Write(h, nullptr, 0);  // extension 91..94
  std::vector<uint8_t> out(95);
  file_.Seek(h, 0, 0);
  ASSERT_EQ(file_.Read(h, out.data(), 95), 95);
  EXPECT_EQ(out[9], 0xAB);
  for (int i = 10; i < 95; ++i) EXPECT_EQ(out[i], i == 90 ? 1 : 0) << i;
}

TEST_F(MemoryFileTest, WritesAtBadPositionsWriteNothing) {
  const int32_t h = file_.CreateNew();
  const uint8_t one = 1;
  file_.Seek(h, -1, 0);
  EXPECT_EQ(file_.Write(h, &one, 1), 0);
  EXPECT_EQ(file_.Write(99, &one, 1), 0);
  EXPECT_EQ(file_.FileSize(), 0);
}

TEST_F(MemoryFileTest, SeparateHandlesKeepSeparatePositions) {
  const int32_t a = file_.CreateNew();
  const int32_t b = file_.Open();
  file_.Write(a, "abcdef", 6);
  char c = 0;
  ASSERT_EQ(file_.Read(b, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  // A seek by 0 from the current position reports it without moving it: the write took a to 6
  // while b started reading at 0.
  EXPECT_EQ(file_.Seek(a, 0, 1), 6);
}

TEST_F(MemoryFileTest, LockListRefusesOverlapsAndUnlocksByOffset) {
  struct Step {
    bool lock;
    int64_t offset;
    int64_t length;
    bool expected;
  };
  // The steps share one lock list, so each result depends on those before it. Locking 110 succeeds
  // because 100..109 ends just short of it, and the last unlock succeeds with length 99 because
  // only the offset is matched.
  const Step steps[] = {
      {true, 100, 10, true},   // 100..109
      {true, 105, 16, false},  // 105..120 overlaps
      {true, 90, 11, false},   // 90..100 touches 100
      {true, 100, 10, false},  // same range again
      {true, 110, 11, true},   // 110..120
      {true, 0, 0, false},     // empty range
      {true, -1, 5, false},    // negative offset
      {false, 101, 10, false}, // no lock starts at 101
      {false, 100, 1, true},   // any length
      {false, 100, 10, false}, // gone
      {true, 100, 10, true},   // free again
      {false, 110, 99, true},
  };
  for (const Step& s : steps) {
    const bool got = s.lock ? file_.Lock(s.offset, s.length) : file_.Unlock(s.offset, s.length);
    EXPECT_EQ(got, s.expected) << (s.lock ? "lock " : "unlock ") << s.offset << " " << s.length;
  }
}

}  // namespace
}  // namespace nimbra
