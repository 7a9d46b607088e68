// The checks of a BLOB file's header against the file's size and the
// table's block size: the strict check of an open with header checks and
// the verify/repair walk that logs every finding. Repair corrects the
// header in memory; the cut of a partial block at the end (CutBytes) is the
// caller's, before the header is written. A block size outside 64..65,536
// (a damaged data header; 0 has no divisor) measures nothing: both block
// findings are logged in their verify form, nothing is corrected or cut,
// the free-pointer test still runs and the result is false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/blob_records.h"

namespace nimbra {

// 0 is always valid; otherwise the file must hold the block.
bool IsValidBlockNumber(const TBlobHeader& Header, int32_t Number);

// 0 or 8961 when NextFreeBlock is not a valid block number.
uint16_t CheckBlobHeader(const TBlobHeader& Header);

struct TBlobHeaderRepair {
  bool Sound = true;
  int64_t CutBytes = 0;
};

TBlobHeaderRepair RepairBlobHeader(TBlobHeader& Header, int32_t BlobBlockSize, int64_t FileSize, bool VerifyOnly,
                                   const std::function<void(const std::string&)>& Log);

}  // namespace nimbra
