// While one lives, this process and the children it forks flush nothing to
// the disk (nimbra::OSSetSyncToDisk): for tests that kill processes but
// never cut the power, where what a killed process wrote stays in the
// kernel's cache and every sync only waits for the disk. A test that
// depends on a sync reaching the disk does not use it.
#pragma once

#include "engine/util/os_file.h"

namespace testkit {

class NoDiskSyncs {
 public:
  NoDiskSyncs() { nimbra::OSSetSyncToDisk(false); }
  ~NoDiskSyncs() { nimbra::OSSetSyncToDisk(true); }
  NoDiskSyncs(const NoDiskSyncs&) = delete;
  NoDiskSyncs& operator=(const NoDiskSyncs&) = delete;
};

}  // namespace testkit
