// TSlots: a block cache's objects by number (TBufferSlots: its buffers by
// block number; the block runs by run number + 1), found with three
// array accesses instead of a hash-table search. The numbers are grouped
// in runs of 64 slots, and the runs in groups of 1,024; a run (a group) is
// allocated when its first buffer arrives and freed with its last, so the
// table grows with the buffers it holds, not with the file: at most one
// pointer per 65,536 block numbers beyond that (256 KB for the highest
// number).
//
// The slots own nothing: the cache keeps its buffers and tells the slots
// of each one it adds or removes. Numbers below 1 are never held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbra {

class TBuffer;

template <typename T>
class TSlots {
 public:
  T* Find(int32_t Number) const {
    if (Number < 1) return nullptr;
    const size_t group = GroupOf(Number);
    if (group >= FGroups.size() || FGroups[group] == nullptr) return nullptr;
    const TRun* run = FGroups[group]->Runs[RunOf(Number)].get();
    return run == nullptr ? nullptr : run->Slots[SlotOf(Number)];
  }
  // Buffer (not nil) takes Number's slot.
  void Set(int32_t Number, T* Buffer) {
    if (Number < 1 || Buffer == nullptr) return;
    const size_t group_index = GroupOf(Number);
    if (group_index >= FGroups.size()) FGroups.resize(group_index + 1);
    std::unique_ptr<TGroup>& group = FGroups[group_index];
    if (group == nullptr) group = std::make_unique<TGroup>();
    std::unique_ptr<TRun>& run = group->Runs[RunOf(Number)];
    if (run == nullptr) {
      run = std::make_unique<TRun>();
      ++group->Used;
      ++FRunCount;
    }
    T*& slot = run->Slots[SlotOf(Number)];
    if (slot == nullptr) ++run->Used;
    slot = Buffer;
  }
  void Clear(int32_t Number) {
    if (Number < 1) return;
    const size_t group_index = GroupOf(Number);
    if (group_index >= FGroups.size() || FGroups[group_index] == nullptr) return;
    std::unique_ptr<TGroup>& group = FGroups[group_index];
    std::unique_ptr<TRun>& run = group->Runs[RunOf(Number)];
    if (run == nullptr) return;
    T*& slot = run->Slots[SlotOf(Number)];
    if (slot == nullptr) return;
    slot = nullptr;
    if (--run->Used > 0) return;
    run.reset();
    --FRunCount;
    if (--group->Used > 0) return;
    group.reset();
    // The table ends with its last group in use.
    while (!FGroups.empty() && FGroups.back() == nullptr) FGroups.pop_back();
  }
  // The first group stays for the buffers to come (a query's result table,
  // emptied before every run, fills the same few slots again); its runs go,
  // found by the count it keeps, and every other group goes whole.
  void ClearAll() {
    if (FGroups.size() > 1) FGroups.resize(1);
    if (!FGroups.empty() && FGroups.front() != nullptr) {
      TGroup& first = *FGroups.front();
      for (auto run = first.Runs.begin(); first.Used > 0 && run != first.Runs.end(); ++run) {
        if (*run == nullptr) continue;
        run->reset();
        --first.Used;
      }
    }
    FRunCount = 0;
  }
  // Runs allocated now (tests).
  int32_t RunCount() const { return FRunCount; }

 private:
  static constexpr uint32_t kSlotBits = 6;
  static constexpr uint32_t kRunBits = 10;
  struct TRun {
    std::array<T*, size_t{1} << kSlotBits> Slots{};
    int32_t Used = 0;
  };
  struct TGroup {
    std::array<std::unique_ptr<TRun>, size_t{1} << kRunBits> Runs;
    int32_t Used = 0;
  };
  static size_t GroupOf(int32_t Number) { return static_cast<uint32_t>(Number) >> (kSlotBits + kRunBits); }
  static size_t RunOf(int32_t Number) {
    return (static_cast<uint32_t>(Number) >> kSlotBits) & ((uint32_t{1} << kRunBits) - 1);
  }
  static size_t SlotOf(int32_t Number) { return static_cast<uint32_t>(Number) & ((uint32_t{1} << kSlotBits) - 1); }

  std::vector<std::unique_ptr<TGroup>> FGroups;
  int32_t FRunCount = 0;
};

using TBufferSlots = TSlots<TBuffer>;

}  // namespace nimbra
