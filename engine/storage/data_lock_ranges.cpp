/*
 * Computes lock ranges from the engine's lock map by arithmetic alone; nothing is locked here. The
 * table range spans the bytes of records 1 to RecordLockRange.
 */
#include "engine/storage/data_lock_ranges.h"

#include "engine/storage/storage_engine.h"

namespace nimbra {

TLockRegion RecordLockRegion(const TStorageEngine& Engine, int32_t RecordNumber) {
  return {Engine.RecordLockByte() - RecordNumber, 1};
}

TLockRegion TableLockRegion(const TStorageEngine& Engine) {
  return {Engine.RecordLockByte() - Engine.RecordLockRange(), Engine.RecordLockRange()};
}

TLockRegion SemaphoreLockRegion(const TStorageEngine& Engine, int32_t SemaphoreNumber) {
  return {Engine.SemaphoreLockByte() - SemaphoreNumber, 1};
}

}  // namespace nimbra
