// Where a lock mode places the data file's lock of record 1, its table lock
// and its lock of semaphore 1: the rows of the lock-range suites' tables.
#pragma once

#include "engine/storage/data_lock_ranges.h"

namespace nimbra::data_lock_ranges_test {

struct Expected {
  bool LargeFiles;
  TLockRegion Record1;
  TLockRegion Table;
  TLockRegion Semaphore1;
};

}  // namespace nimbra::data_lock_ranges_test
