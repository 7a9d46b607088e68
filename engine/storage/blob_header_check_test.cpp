/*
 * Runs the header checks on headers built in memory, with the file size passed as a plain number,
 * so no file is needed. The repair tests compare the logged lines, gathered by the Repair helper,
 * and then the header's fields.
 */
#include "engine/storage/blob_header_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbra {
namespace {

using testing::ElementsAre;

std::vector<std::string> Repair(TBlobHeader& H, int32_t BlockSize, int64_t FileSize, bool VerifyOnly,
                                TBlobHeaderRepair* Result = nullptr) {
  std::vector<std::string> lines;
  const TBlobHeaderRepair r =
      RepairBlobHeader(H, BlockSize, FileSize, VerifyOnly, [&](const std::string& L) { lines.push_back(L); });
  if (Result != nullptr) *Result = r;
  return lines;
}

TEST(BlobHeaderCheck, BlockNumbers) {
  TBlobHeader empty;
  empty.NextEndingBlock = 1;
  EXPECT_TRUE(IsValidBlockNumber(empty, 0));
  EXPECT_FALSE(IsValidBlockNumber(empty, 1));
  TBlobHeader four;
  // NextEndingBlock 5 means blocks 1 to 4 exist, so 5 is the first number refused.
  four.NextEndingBlock = 5;
  EXPECT_TRUE(IsValidBlockNumber(four, 4));
  EXPECT_FALSE(IsValidBlockNumber(four, 5));
  EXPECT_FALSE(IsValidBlockNumber(four, -1));
  four.NextFreeBlock = 5;
  EXPECT_EQ(CheckBlobHeader(four), 8961);
  four.NextFreeBlock = 2;
  EXPECT_EQ(CheckBlobHeader(four), 0);
}

TEST(BlobHeaderCheck, AlignmentRepairCutsThePartialBlock) {
  TBlobHeader h;
  h.NextEndingBlock = 1;
  // 2148 bytes: the header, three blocks and 100 bytes of a fourth.
  const int64_t size = 512 + 3 * 512 + 100;
  EXPECT_THAT(Repair(h, 512, size, true), ElementsAre("BLOB blocks not aligned on even block size boundaries",
                                                      "Physical BLOB block count not correct"));
  // Verify reports the wrong count but leaves it at 1, so the repair below meets the same
  // findings.
  EXPECT_EQ(h.NextEndingBlock, 1);
  TBlobHeaderRepair r;
  EXPECT_THAT(Repair(h, 512, size, false, &r),
              ElementsAre("BLOB blocks not aligned on even block size boundaries, error fixed",
                          "Physical BLOB block count not correct, error fixed"));
  EXPECT_EQ(r.CutBytes, 100);
  EXPECT_FALSE(r.Sound);
  EXPECT_EQ(h.NextEndingBlock, 4);
  // Without the 100 bytes the size fits the corrected count of 4, so nothing is logged.
  EXPECT_TRUE(Repair(h, 512, size - 100, true).empty());
}

TEST(BlobHeaderCheck, FreePointerAndBlockSizeZero) {
  TBlobHeader h;
  h.NextEndingBlock = 4;
  h.NextFreeBlock = 9;
  EXPECT_THAT(Repair(h, 512, 512 + 3 * 512, false), ElementsAre("Invalid free BLOB block pointer in header, error fixed"));
  EXPECT_EQ(h.NextFreeBlock, 0);

  // A block size of 0 allows no division, so both block findings are logged unmeasured. The free
  // pointer 9 is still tested against NextEndingBlock, and verify leaves it in place.
  TBlobHeader zero;
  zero.NextEndingBlock = 4;
  zero.NextFreeBlock = 9;
  TBlobHeaderRepair r;
  EXPECT_THAT(Repair(zero, 0, 512 + 3 * 512, true, &r),
              ElementsAre("BLOB blocks not aligned on even block size boundaries",
                          "Physical BLOB block count not correct", "Invalid free BLOB block pointer in header"));
  EXPECT_FALSE(r.Sound);
  EXPECT_EQ(zero.NextFreeBlock, 9);
  EXPECT_FALSE(zero.IsDirty);
}

}  // namespace
}  // namespace nimbra
