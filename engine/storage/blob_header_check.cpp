/*
 * Tests a BLOB header's block numbers and block count, and corrects the header in memory when
 * asked to repair. The block count is settled before the free pointer, because the pointer's valid
 * range follows from NextEndingBlock.
 */
#include "engine/storage/blob_header_check.h"

#include <algorithm>

#include "engine/storage/error_codes.h"
#include "engine/storage/table_file_bounds.h"

namespace nimbra {

bool IsValidBlockNumber(const TBlobHeader& H, int32_t Number) {
  return Number == 0 || (H.NextEndingBlock > 1 && Number >= 1 && Number <= H.NextEndingBlock - 1);
}

uint16_t CheckBlobHeader(const TBlobHeader& H) {
  return IsValidBlockNumber(H, H.NextFreeBlock) ? 0 : NIMBRA_HEADERCORRUPT;
}

TBlobHeaderRepair RepairBlobHeader(TBlobHeader& H, int32_t BlobBlockSize, int64_t FileSize, bool VerifyOnly,
                                   const std::function<void(const std::string&)>& Log) {
  TBlobHeaderRepair result;
  // Logs a finding and returns true only if it is to be corrected, so the changes behind each &&
  // run in repair alone, while verify still logs the finding and clears Sound.
  const auto report = [&](const std::string& Text, bool Fixable) {
    result.Sound = false;
    const bool fix = !VerifyOnly && Fixable;
    Log(fix ? Text + ", error fixed" : Text);
    return fix;
  };
  constexpr int64_t kHeader = kBlobHeaderSize;
  // A block size the engine serves no blocks with measures nothing: cut by
  // it, a damaged 2^30 would take the whole block area.
  if (CheckBlobBlockSize(BlobBlockSize) != 0) {
    report("BLOB blocks not aligned on even block size boundaries", false);
    report("Physical BLOB block count not correct", false);
  } else {
    int64_t size = FileSize;
    const int64_t surplus = size > kHeader ? (size - kHeader) % BlobBlockSize : 0;
    if (surplus != 0 && report("BLOB blocks not aligned on even block size boundaries", true)) {
      result.CutBytes = surplus;
      size -= surplus;
    }
    // Only whole blocks count: 2148 bytes give (2148 - 512) / 512 = 3, so NextEndingBlock must be
    // 4. A file shorter than its header counts 0 blocks.
    const int64_t blocks = std::max<int64_t>(0, size - kHeader) / BlobBlockSize;
    if (H.NextEndingBlock != blocks + 1 && report("Physical BLOB block count not correct", true))
      H.NextEndingBlock = static_cast<int32_t>(blocks + 1);
  }
  if (!IsValidBlockNumber(H, H.NextFreeBlock) && report("Invalid free BLOB block pointer in header", true))
    H.NextFreeBlock = 0;
  if (!VerifyOnly) {
    H.VersionNum = 6;
    H.IsDirty = true;
  }
  return result;
}

}  // namespace nimbra
