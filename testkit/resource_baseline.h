// ResourceBaseline: the process's open descriptors and threads, read from
// /proc when constructed, so that a test can show they return to their idle
// values after connections come and go.
#pragma once

#include "testkit/deadline.h"

namespace testkit {

int OpenDescriptorCount();
int ThreadCount();

class ResourceBaseline {
 public:
  ResourceBaseline();
  int Descriptors() const { return descriptors_; }
  int Threads() const { return threads_; }
  // True once both counts are at most their baseline values again, within
  // TimeoutMs (by default the tests' deadline).
  bool Restored(int TimeoutMs = kDeadlineMs) const;

 private:
  int descriptors_;
  int threads_;
};

}  // namespace testkit
