/*
 * Puts a layer over the engine's disk file that asks a shared plan before each transfer, flush,
 * create, rename or delete, then passes the operation on, shortens it or fails it. The overrides
 * call FaultPlan::Next, which runs the watcher, records and counts the event and returns a
 * Decision; Then carries it out and kills afterwards when told to. Counts run across all files of
 * the plan, and faults and kills are matched against them by absolute number.
 */
#include "testkit/fault_file.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/storage/storage_engine.h"
#include "engine/storage/physical_file.h"
#include "engine/util/os_file.h"

namespace testkit {
namespace {

// Runs the event, then kills when a kill after it is due.
template <typename F>
auto Then(const FaultPlan::Decision& D, F Event) {
  // The event may itself be an injected failure; a kill after it still follows.
  auto result = Event();
  if (D.KillAfter) FaultPlan::KillNow();
  return result;
}

class FaultyPhysicalFile : public nimbra::TPhysicalFile {
 public:
  FaultyPhysicalFile(nimbra::TStorageEngine* Owner, std::shared_ptr<FaultPlan> Plan)
      : TPhysicalFile(Owner), plan_(std::move(Plan)) {}

  int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override {
    // Held across Next and the transfer, so the recorded position is the one the transfer starts
    // from. The watcher therefore runs with this section held and must not wait for another
    // thread's transfer on the same file object.
    std::lock_guard guard(FFileSection);
    const auto d = plan_->Next(FaultOp::Read, FFileName, Position(), NumBytes);
    return Then(d, [&] {
      if (!d.Inject) return TPhysicalFile::Read(FileHandle, Buffer, NumBytes);
      if (d.Errno != 0) return Failure(d.Errno);
      // A short count of 100 turns a 512-byte read into 100 bytes; one above 512 leaves it whole.
      return TPhysicalFile::Read(FileHandle, Buffer, std::min(d.ShortCount, NumBytes));
    });
  }

  int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override {
    std::lock_guard guard(FFileSection);
    // A write of zero bytes counts as a Truncate and does not use up a number of the Write count.
    const auto d = plan_->Next(NumBytes == 0 ? FaultOp::Truncate : FaultOp::Write, FFileName, Position(), NumBytes);
    return Then(d, [&] {
      if (!d.Inject) return TPhysicalFile::Write(FileHandle, Buffer, NumBytes);
      if (d.Errno != 0) return Failure(d.Errno);
      return TPhysicalFile::Write(FileHandle, Buffer, std::min(d.ShortCount, NumBytes));
    });
  }

  bool Flush(int32_t FileHandle) override {
    std::lock_guard guard(FFileSection);
    const auto d = plan_->Next(FaultOp::Flush, FFileName, 0, 0);
    return Then(d, [&] {
      if (!d.Inject) return TPhysicalFile::Flush(FileHandle);
      // A flush has no short form, so an injected fault returns false even with Errno 0.
      Failure(d.Errno);
      return false;
    });
  }

  int32_t CreateNew() override {
    const auto d = plan_->Next(FaultOp::Create, FFileName, 0, 0);
    return Then(d, [&] { return d.Inject ? Failure(d.Errno) : TPhysicalFile::CreateNew(); });
  }

  int32_t Rename(const std::string& NewName) override {
    const auto d = plan_->Next(FaultOp::Rename, FFileName, 0, 0);
    return Then(d, [&] { return d.Inject ? Failure(d.Errno) : TPhysicalFile::Rename(NewName); });
  }

  int32_t MoveHeld(const std::string& NewName) override {
    // Shares the Rename count, so a fault on the 2nd Rename may hit either method.
    const auto d = plan_->Next(FaultOp::Rename, FFileName, 0, 0);
    return Then(d, [&] { return d.Inject ? Failure(d.Errno) : TPhysicalFile::MoveHeld(NewName); });
  }

  int32_t Delete() override {
    const auto d = plan_->Next(FaultOp::Delete, FFileName, 0, 0);
    return Then(d, [&] { return d.Inject ? Failure(d.Errno) : TPhysicalFile::Delete(); });
  }

 protected:
  int ProbeReadOnly() override { return plan_->ReadOnlyMount() ? 1 : TPhysicalFile::ProbeReadOnly(); }

  nimbra::TOSFileHandle OpenOSHandle(bool ReadOnly) override {
    // Only a read-write open is refused; a read-only open still reaches the disk.
    if (!ReadOnly && plan_->RefuseWriteOpen()) {
      nimbra::SetLastOSError(EACCES);
      return nimbra::kInvalidOSFileHandle;
    }
    return TPhysicalFile::OpenOSHandle(ReadOnly);
  }

 private:
  int64_t Position() { return nimbra::OSFileSeek(PhysicalHandle(), 1, 0); }
  int32_t Failure(int Errno) {
    nimbra::SetLastOSError(Errno);
    FDataEngine->OSError();
    return -1;
  }

  std::shared_ptr<FaultPlan> plan_;
};

}  // namespace

void FaultPlan::Fail(FaultOp Op, int Nth, int Errno, int32_t ShortCount) {
  std::lock_guard guard(mutex_);
  // Nth counts from the plan's beginning: after 5 writes, a fault for write 3 can no longer match.
  faults_.push_back({Op, Nth, Errno, ShortCount});
}

void FaultPlan::FailNext(FaultOp Op, int Errno, int32_t ShortCount) {
  std::lock_guard guard(mutex_);
  faults_.push_back({Op, counts_[static_cast<int>(Op)] + 1, Errno, ShortCount});
}

void FaultPlan::FailFromNow(FaultOp Op, int K, int Errno, int32_t ShortCount) {
  std::lock_guard guard(mutex_);
  // Turned into an absolute number: after 5 writes, K = 2 stores 7.
  faults_.push_back({Op, counts_[static_cast<int>(Op)] + K, Errno, ShortCount});
}

void FaultPlan::ClearFaults() {
  std::lock_guard guard(mutex_);
  // The counts stay, so numbers given to Fail later still count from the plan's beginning.
  faults_.clear();
  kills_.clear();
}

void FaultPlan::KillAt(FaultEvent Event, int Nth, KillWhen When) {
  std::lock_guard guard(mutex_);
  // The cast works because FaultEvent lists the kinds in the same order as FaultOp; Any has no
  // slot in counts_ and uses the total instead.
  const int so_far = Event == FaultEvent::Any ? events_ : counts_[static_cast<int>(Event)];
  kills_.push_back({Event, so_far + Nth, When});
}

void FaultPlan::KillAt(const std::vector<std::string>& Arguments, size_t First) {
  // A missing argument or one that is not a number throws here rather than leaving the child
  // without its kill.
  KillAt(static_cast<FaultEvent>(std::stoi(Arguments.at(First))), std::stoi(Arguments.at(First + 1)),
         static_cast<KillWhen>(std::stoi(Arguments.at(First + 2))));
}

std::vector<std::string> KillArguments(FaultEvent Event, int Nth, KillWhen When, std::vector<std::string> Before) {
  // The order must match what KillAt reads back: event, number, when.
  for (int number : {static_cast<int>(Event), Nth, static_cast<int>(When)}) Before.push_back(std::to_string(number));
  return Before;
}

int FaultPlan::EventCount() const {
  std::lock_guard guard(mutex_);
  return events_;
}

// SIGKILL cannot be caught, so no destructor or exit handler runs.
void FaultPlan::KillNow() { kill(getpid(), SIGKILL); }

int FaultPlan::Count(FaultOp Op) const {
  std::lock_guard guard(mutex_);
  return counts_[static_cast<int>(Op)];
}

void FaultPlan::SetRefuseWriteOpen(bool Value) {
  std::lock_guard guard(mutex_);
  refuse_write_open_ = Value;
}

void FaultPlan::SetReadOnlyMount(bool Value) {
  std::lock_guard guard(mutex_);
  read_only_mount_ = Value;
}

bool FaultPlan::RefuseWriteOpen() const {
  std::lock_guard guard(mutex_);
  return refuse_write_open_;
}

bool FaultPlan::ReadOnlyMount() const {
  std::lock_guard guard(mutex_);
  return read_only_mount_;
}

std::vector<IORecord> FaultPlan::Records() const {
  std::lock_guard guard(mutex_);
  return records_;
}

std::vector<IORecord> FaultPlan::Records(FaultOp Op) const {
  std::lock_guard guard(mutex_);
  std::vector<IORecord> result;
  for (const auto& r : records_) {
    if (r.Op == Op) result.push_back(r);
  }
  return result;
}

void FaultPlan::ClearRecords() {
  std::lock_guard guard(mutex_);
  records_.clear();
}

void FaultPlan::SetWatcher(Watcher Value) {
  std::lock_guard guard(mutex_);
  watcher_ = std::move(Value);
}

FaultPlan::Decision FaultPlan::Next(FaultOp Op, const std::string& FileName, int64_t Offset, int64_t Length) {
  Watcher watcher;
  {
    std::lock_guard guard(mutex_);
    // Copied under the lock and called outside it, so the watcher may call the plan's own methods
    // without deadlock. It runs before the event is counted or recorded.
    watcher = watcher_;
  }
  if (watcher) watcher(Op, FileName);
  std::lock_guard guard(mutex_);
  // Holds the length asked for, so a shortened or failed transfer appears with its full length.
  records_.push_back({Op, FileName, Offset, Length});
  const int nth = ++counts_[static_cast<int>(Op)];
  const int any = ++events_;
  Decision decision;
  for (const auto& k : kills_) {
    const bool hit = k.Event == FaultEvent::Any ? k.Nth == any
                                                : (static_cast<int>(k.Event) == static_cast<int>(Op) && k.Nth == nth);
    if (!hit) continue;
    if (k.When == KillWhen::Before) KillNow();
    // The loop goes on, so a kill before the same event still wins over this one.
    decision.KillAfter = true;
  }
  for (const auto& f : faults_) {
    // The first fault added for this number wins. Met faults stay in the list but cannot match
    // again, because the count only rises.
    if (f.Op == Op && f.Nth == nth) {
      decision.Inject = true;
      decision.Errno = f.Errno;
      decision.ShortCount = f.ShortCount;
      break;
    }
  }
  return decision;
}

std::shared_ptr<FaultPlan> InstallFaultFiles(nimbra::TStorageEngine& Engine) {
  auto plan = std::make_shared<FaultPlan>();
  // The factory and each file hold the plan by shared pointer, so it lives on even if the test
  // drops its own.
  Engine.SetPhysicalFileFactory([plan](nimbra::TStorageEngine* Owner) -> std::unique_ptr<nimbra::TPhysicalFile> {
    return std::make_unique<FaultyPhysicalFile>(Owner, plan);
  });
  return plan;
}

}  // namespace testkit
