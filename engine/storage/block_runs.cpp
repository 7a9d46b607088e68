/*
 * Keeps runs in a slot table for lookup and in a doubly linked list for age, newest first. Insert
 * evicts from the old end, then reuses a spare run's memory or allocates. Runs leave through
 * Remove, which keeps the table, list, counts and last found run in step. Shape must set a
 * positive block size first, since Insert does nothing without one.
 */
#include "engine/storage/block_runs.h"

#include <algorithm>
#include <cstring>

namespace nimbra {

void TBlockRuns::Shape(int32_t RunBlocks, int32_t BlockSize) {
  RunBlocks = std::max(RunBlocks, 1);
  if (RunBlocks == FRunBlocks && BlockSize == FBlockSize) return;
  Clear();
  // Clear may have turned removed runs into spares, and their buffers are sized for the old shape,
  // so they must go before the new sizes are set.
  FSpares.clear();
  FRunBlocks = RunBlocks;
  FBlockSize = BlockSize;
}

uint64_t TBlockRuns::NearFrontLinks() const {
  // Counted in runs: a limit of 32 blocks with one block per run gives 2. Below 16 runs it is 0,
  // and each hit moves its run to the front.
  return static_cast<uint64_t>(std::max<int64_t>(FLimit / FRunBlocks, 0)) / 16;
}

void TBlockRuns::LinkFront(TRun* Run) {
  Run->Prev = nullptr;
  Run->Next = FFirst;
  if (FFirst != nullptr) FFirst->Prev = Run;
  FFirst = Run;
  if (FLast == nullptr) FLast = Run;
  Run->LinkedAt = ++FFrontLinks;
}

void TBlockRuns::Unlink(TRun* Run) {
  (Run->Prev != nullptr ? Run->Prev->Next : FFirst) = Run->Next;
  (Run->Next != nullptr ? Run->Next->Prev : FLast) = Run->Prev;
  Run->Prev = nullptr;
  Run->Next = nullptr;
}

void TBlockRuns::MoveToFront(TRun* Run) {
  if (FFirst == Run) {
    Run->LinkedAt = ++FFrontLinks;
    return;
  }
  Unlink(Run);
  LinkFront(Run);
}

void TBlockRuns::Remove(TRun* Run) {
  if (Run == FLastFound) FLastFound = nullptr;
  Unlink(Run);
  FSlots.Clear(Run->Number + 1);
  FBlocks -= Run->Count;
  --FRunCount;
  // The list and table hold bare pointers, so ownership is taken back here: the run becomes a
  // spare or is freed on return. With limit 100, runs of 3, 94 blocks left and no spares, 94 + 3
  // fits and it is kept.
  std::unique_ptr<TRun> removed(Run);
  if (FBlocks + static_cast<int64_t>(FSpares.size() + 1) * FRunBlocks <= FLimit) FSpares.push_back(std::move(removed));
}

void TBlockRuns::TrimSpares() {
  const int64_t room = std::max<int64_t>(FLimit - FBlocks, 0) / FRunBlocks;
  if (static_cast<int64_t>(FSpares.size()) > room) FSpares.resize(static_cast<size_t>(room));
}

void TBlockRuns::MakeRoom(int64_t Room) {
  while (FLast != nullptr && FBlocks + Room > FLimit) Remove(FLast);
}

void TBlockRuns::Insert(int32_t Run, const uint8_t* Bytes, int32_t Count) {
  if (Run < 0 || Count < 1 || FBlockSize <= 0) return;
  Count = std::min(Count, FRunBlocks);
  TRun* run = FSlots.Find(Run + 1);
  if (run != nullptr) {
    FBlocks += Count - run->Count;
    run->Count = Count;
    MoveToFront(run);
  } else {
    // Evicting before the spares are looked at lets a run just removed hand over its memory, and
    // the new run, not yet linked, cannot be evicted itself.
    MakeRoom(Count);
    std::unique_ptr<TRun> fresh;
    if (!FSpares.empty()) {
      fresh = std::move(FSpares.back());
      FSpares.pop_back();
    } else {
      fresh = std::make_unique<TRun>();
      // Only the run's first Count blocks are ever read: the bytes are
      // written below, not cleared first.
      fresh->Bytes =
          std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FRunBlocks) * static_cast<size_t>(FBlockSize));
      fresh->Buffered = std::make_unique<uint64_t[]>(MarkWords());
    }
    run = fresh.release();
    run->Number = Run;
    run->Count = Count;
    FSlots.Set(Run + 1, run);
    FBlocks += Count;
    ++FRunCount;
    LinkFront(run);
  }
  std::memcpy(run->Bytes.get(), Bytes, static_cast<size_t>(Count) * static_cast<size_t>(FBlockSize));
  // A spare or replaced run still carries its old marks, so they are cleared with the new content.
  std::fill_n(run->Buffered.get(), MarkWords(), uint64_t{0});
}

void TBlockRuns::Update(int32_t Number, const uint8_t* Bytes) {
  int32_t at = 0;
  TRun* run = Locate(Number, at);
  if (run == nullptr) return;
  std::memcpy(run->Bytes.get() + static_cast<size_t>(at) * static_cast<size_t>(FBlockSize), Bytes,
              static_cast<size_t>(FBlockSize));
  // With 70 blocks a run, block 65 has index 64, which is bit 0 of the second word.
  run->Buffered[at / 64] &= ~(uint64_t{1} << (at % 64));
}

void TBlockRuns::Drop(int32_t First, int32_t Last) {
  if (FRunCount == 0 || Last < First) return;
  // Runs go whole: with 3 blocks each, 9 to 13 covers runs 2 to 4, so blocks 7 to 15 are dropped.
  for (int32_t run = RunOf(std::max(First, 1)); run <= RunOf(std::max(Last, 1)); ++run) {
    if (TRun* held = FSlots.Find(run + 1)) Remove(held);
  }
}

void TBlockRuns::Clear() {
  while (FLast != nullptr) Remove(FLast);
  FSlots.ClearAll();
}

void TBlockRuns::SetLimit(int64_t Blocks) {
  FLimit = std::max<int64_t>(Blocks, 0);
  // MakeRoom lowers FBlocks and may add spares, so the spares are trimmed after it.
  MakeRoom(0);
  TrimSpares();
}

}  // namespace nimbra
