// While one lives, this process and the children it forks flush nothing to
// the disk (nimbra::OSSetSyncToDisk): for tests that kill processes but
// never cut the power, where what a killed process wrote stays in the
// kernel's cache and every sync only waits for the disk. The test main
// holds one for the whole process (testkit/main.cpp); a case of the sync
// calls themselves turns the syncs on for its own time. They nest (a
// test's own beside its in-process server's): the syncs come back when
// the last one ends.
#pragma once

#include <atomic>

#include "engine/util/os_file.h"

namespace testkit {

class NoDiskSyncs {
 public:
  NoDiskSyncs() {
    if (Living().fetch_add(1) == 0) nimbra::OSSetSyncToDisk(false);
  }
  ~NoDiskSyncs() {
    if (Living().fetch_sub(1) == 1) nimbra::OSSetSyncToDisk(true);
  }
  NoDiskSyncs(const NoDiskSyncs&) = delete;
  NoDiskSyncs& operator=(const NoDiskSyncs&) = delete;

 private:
  static std::atomic<int>& Living() {
    static std::atomic<int> living{0};
    return living;
  }
};

}  // namespace testkit
