// TBufferSlots: a block cache's buffers by block number, found with three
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

class TBufferSlots {
 public:
  TBuffer* Find(int32_t Number) const {
    if (Number < 1) return nullptr;
    const size_t group = GroupOf(Number);
    if (group >= FGroups.size() || FGroups[group] == nullptr) return nullptr;
    const TRun* run = FGroups[group]->Runs[RunOf(Number)].get();
    return run == nullptr ? nullptr : run->Slots[SlotOf(Number)];
  }
  // Buffer (not nil) takes Number's slot.
  void Set(int32_t Number, TBuffer* Buffer);
  void Clear(int32_t Number);
  void ClearAll();
  // Runs allocated now (tests).
  int32_t RunCount() const { return FRunCount; }

 private:
  static constexpr uint32_t kSlotBits = 6;
  static constexpr uint32_t kRunBits = 10;
  struct TRun {
    std::array<TBuffer*, size_t{1} << kSlotBits> Slots{};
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

}  // namespace nimbra
