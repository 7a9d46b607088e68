// A fault-injecting disk file for engine tests, installed through the one
// factory the registry uses to make disk base files:
//
//   auto plan = testkit::InstallFaultFiles(engine);
//   plan->Fail(testkit::FaultOp::Write, 2, ENOSPC);   // the 2nd write fails
//   ... plan->Records() lists every read, write and flush with its offset
//
// It fails or shortens the k-th read, write or flush (counted from 1 across
// all disk files of the engine), can refuse the read-write open or report
// the file as lying on a read-only mount, and records every transfer and
// every create, rename and delete. It can also end its own process with
// SIGKILL just before or just after the k-th event of one kind or of any
// kind (crash tests run the victim in a child process):
//
//   plan->KillAt(testkit::FaultEvent::Any, 7, testkit::KillWhen::After);
//
// A watcher sees every event just before it happens, so that a test can
// hold the operation at that point while something else (another process)
// acts on the files:
//
//   plan->SetWatcher([&](testkit::FaultOp Op, const std::string& FileName) { ... });
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nimbra {
class TStorageEngine;
}

namespace testkit {

enum class FaultOp { Read, Write, Flush, Truncate, Create, Rename, Delete };
inline constexpr int kFaultOpCount = 7;

// The events a kill counts: one kind, or every kind at once.
enum class FaultEvent { Read, Write, Flush, Truncate, Create, Rename, Delete, Any };
enum class KillWhen { Before, After };

// The arguments of a forked child, `Before` followed by a kill point as
// three more: the event, its number, before or after (FaultPlan::KillAt
// reads them back).
std::vector<std::string> KillArguments(FaultEvent Event, int Nth, KillWhen When, std::vector<std::string> Before = {});

struct IORecord {
  FaultOp Op;
  std::string FileName;
  int64_t Offset;
  int64_t Length;
  friend bool operator==(const IORecord&, const IORecord&) = default;
};

class FaultPlan {
 public:
  // The Nth Op fails with Errno; with Errno 0 it transfers only ShortCount
  // bytes and reports that count.
  void Fail(FaultOp Op, int Nth, int Errno, int32_t ShortCount = 0);
  // The next Op from now fails so.
  void FailNext(FaultOp Op, int Errno, int32_t ShortCount = 0);
  // The Kth Op from now (K = 1: the next) fails so.
  void FailFromNow(FaultOp Op, int K, int Errno, int32_t ShortCount = 0);
  // SIGKILL to this process before or after the Nth event of that kind
  // from now (Nth = 1: the next; Any: of all kinds together).
  void KillAt(FaultEvent Event, int Nth, KillWhen When);
  // KillAt with the kill point KillArguments made, at Arguments[First] and
  // the two after it (in a forked child: testkit::RunForked).
  void KillAt(const std::vector<std::string>& Arguments, size_t First);
  // Events of every kind so far.
  int EventCount() const;
  // Drops every fault and kill not yet met.
  void ClearFaults();
  // How many Ops the plan has seen so far.
  int Count(FaultOp Op) const;
  void SetRefuseWriteOpen(bool Value);
  void SetReadOnlyMount(bool Value);
  // Called before every event from now on (outside the plan's lock, on the
  // thread of the event); an empty function removes the watcher.
  using Watcher = std::function<void(FaultOp Op, const std::string& FileName)>;
  void SetWatcher(Watcher Value);

  std::vector<IORecord> Records() const;
  // Only the records of one kind.
  std::vector<IORecord> Records(FaultOp Op) const;
  void ClearRecords();

  // Used by the file: the fault for this call, if any; records it.
  struct Decision {
    bool Inject = false;
    int Errno = 0;
    int32_t ShortCount = 0;
    bool KillAfter = false;
  };
  // Kills here when a kill before this event is due.
  Decision Next(FaultOp Op, const std::string& FileName, int64_t Offset, int64_t Length);
  // Called after the event when Decision.KillAfter: kills.
  static void KillNow();
  bool RefuseWriteOpen() const;
  bool ReadOnlyMount() const;

 private:
  struct Fault {
    FaultOp Op;
    int Nth;
    int Errno;
    int32_t ShortCount;
  };
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  struct Kill {
    FaultEvent Event;
    int Nth;
    KillWhen When;
  };
  std::vector<Kill> kills_;
  std::vector<IORecord> records_;
  int counts_[kFaultOpCount] = {};
  int events_ = 0;
  bool refuse_write_open_ = false;
  bool read_only_mount_ = false;
  Watcher watcher_;
};

// Makes the engine create fault-injecting disk files from now on.
std::shared_ptr<FaultPlan> InstallFaultFiles(nimbra::TStorageEngine& Engine);

}  // namespace testkit
