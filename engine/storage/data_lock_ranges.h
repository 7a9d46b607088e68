// The byte ranges of a data file on which record, table and semaphore
// locks are taken, from the engine's lock map: far beyond any table data,
// counting down from the map's top byte.
//   record n      1 byte at RecordLockByte - n
//   table         RecordLockRange bytes from RecordLockByte - RecordLockRange
//                 (covers every record byte)
//   semaphore n   1 byte at SemaphoreLockByte - n
#pragma once

#include <cstdint>

namespace nimbra {

class TStorageEngine;

struct TLockRegion {
  int64_t Offset = 0;
  int64_t Length = 0;

  friend bool operator==(const TLockRegion&, const TLockRegion&) = default;
};

TLockRegion RecordLockRegion(const TStorageEngine& Engine, int32_t RecordNumber);
TLockRegion TableLockRegion(const TStorageEngine& Engine);
TLockRegion SemaphoreLockRegion(const TStorageEngine& Engine, int32_t SemaphoreNumber);

}  // namespace nimbra
