#include "engine/storage/buffer_slots.h"

namespace nimbra {

void TBufferSlots::Set(int32_t Number, TBuffer* Buffer) {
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
  TBuffer*& slot = run->Slots[SlotOf(Number)];
  if (slot == nullptr) ++run->Used;
  slot = Buffer;
}

void TBufferSlots::Clear(int32_t Number) {
  if (Number < 1) return;
  const size_t group_index = GroupOf(Number);
  if (group_index >= FGroups.size() || FGroups[group_index] == nullptr) return;
  std::unique_ptr<TGroup>& group = FGroups[group_index];
  std::unique_ptr<TRun>& run = group->Runs[RunOf(Number)];
  if (run == nullptr) return;
  TBuffer*& slot = run->Slots[SlotOf(Number)];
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
void TBufferSlots::ClearAll() {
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

}  // namespace nimbra
