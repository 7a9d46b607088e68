// TBlockRuns: clean blocks of a table file kept beside its block cache
// (TBufferedFile) in aligned runs of RunBlocks blocks each: run k holds
// blocks k x RunBlocks + 1 .. (k + 1) x RunBlocks (fewer at the file's end)
// as one piece of memory, so that a read finds a block's bytes by offset in
// its run: no buffer object, slot or chain link per block, and one
// most-recently-used link per run.
//
// A run holds the file's bytes of its blocks (decoded by the file's kind,
// e.g. deciphered records), never a change. A changed block lives in a
// cached buffer: the cache marks a run's block as buffered whenever it lends
// a buffer of it (or inserts a run over a cached buffer), and a look at a
// marked block asks the cache first. A written block's run takes the
// written content and loses the mark; the cache drops all runs when it cuts
// the file or drops its buffers (another process's change). So an unmarked
// block of a run always equals the file.
//
// Budget: at most Limit blocks (but always the last run inserted); the
// least recently used runs make room. A removed run's memory serves the
// next run inserted while held and spare runs together fit the limit. A hit on a run among the most recent
// sixteenth of the limit leaves the chain as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/buffer_slots.h"

namespace nimbra {

class TBlockRuns {
 public:
  TBlockRuns() = default;
  ~TBlockRuns() { Clear(); }
  TBlockRuns(const TBlockRuns&) = delete;
  TBlockRuns& operator=(const TBlockRuns&) = delete;

  // The blocks a run holds and each one's size; a change drops every run.
  void Shape(int32_t RunBlocks, int32_t BlockSize);
  int32_t RunBlocks() const { return FRunBlocks; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t RunOf(int32_t Number) const { return (Number - 1) / FRunBlocks; }
  int32_t FirstOf(int32_t Run) const { return Run * FRunBlocks + 1; }

  // Number's bytes (BlockSize of them), nullptr when no run holds it;
  // Buffered (when given) tells whether the block is marked as buffered.
  const uint8_t* Find(int32_t Number, bool* Buffered = nullptr) {
    int32_t at = 0;
    TRun* run = Locate(Number, at);
    if (run == nullptr) return nullptr;
    if (Buffered != nullptr) *Buffered = (run->Buffered[at / 64] >> (at % 64) & 1) != 0;
    if (FFrontLinks - run->LinkedAt >= NearFrontLinks()) MoveToFront(run);
    return run->Bytes.get() + static_cast<size_t>(at) * static_cast<size_t>(FBlockSize);
  }
  // The cache holds a buffer of Number that may come to differ from the
  // run; nothing when no run holds Number.
  void MarkBuffered(int32_t Number) {
    int32_t at = 0;
    if (TRun* run = Locate(Number, at)) run->Buffered[at / 64] |= uint64_t{1} << (at % 64);
  }
  // Number's buffer left the cache clean: its run equals the file again.
  void Unmark(int32_t Number) {
    int32_t at = 0;
    if (TRun* run = Locate(Number, at)) run->Buffered[at / 64] &= ~(uint64_t{1} << (at % 64));
  }
  // Number was written with the content Bytes (BlockSize of them): its run
  // takes them and the mark goes.
  void Update(int32_t Number, const uint8_t* Bytes);
  // Run's first Count blocks (at most RunBlocks) from Bytes, none of them
  // marked; a run already held takes them instead of what it held.
  void Insert(int32_t Run, const uint8_t* Bytes, int32_t Count);
  // Drops the runs that hold any block of First .. Last.
  void Drop(int32_t First, int32_t Last);
  void Clear();
  // At most Blocks blocks from now on; the runs beyond go at once.
  void SetLimit(int64_t Blocks);

  int64_t BlockCount() const { return FBlocks; }
  int64_t Limit() const { return FLimit; }
  int32_t RunCount() const { return FRunCount; }

 private:
  struct TRun {
    int32_t Number = 0;
    int32_t Count = 0;
    TRun* Prev = nullptr;
    TRun* Next = nullptr;
    uint64_t LinkedAt = 0;
    std::unique_ptr<uint8_t[]> Bytes;
    std::unique_ptr<uint64_t[]> Buffered;  // one bit per block
  };

  // The run found last answers a walk's next block of it without the
  // slot table's three lookups.
  TRun* Locate(int32_t Number, int32_t& At) const {
    if (Number < 1) return nullptr;
    const int32_t held = RunOf(Number);
    TRun* run = FLastFound != nullptr && FLastFound->Number == held ? FLastFound : FSlots.Find(held + 1);
    if (run == nullptr) return nullptr;
    FLastFound = run;
    At = (Number - 1) % FRunBlocks;
    return At < run->Count ? run : nullptr;
  }
  size_t MarkWords() const { return (static_cast<size_t>(FRunBlocks) + 63) / 64; }

  uint64_t NearFrontLinks() const;
  void MoveToFront(TRun* Run);
  void LinkFront(TRun* Run);
  void Unlink(TRun* Run);
  void Remove(TRun* Run);
  // Removes the least recently used runs until Room more blocks fit.
  void MakeRoom(int64_t Room);
  void TrimSpares();

  int32_t FRunBlocks = 1;
  int32_t FBlockSize = 0;
  int64_t FLimit = 0;
  int64_t FBlocks = 0;
  int32_t FRunCount = 0;
  uint64_t FFrontLinks = 0;
  TRun* FFirst = nullptr;
  TRun* FLast = nullptr;
  TSlots<TRun> FSlots;  // by run number + 1
  // A held run (nil once removed).
  mutable TRun* FLastFound = nullptr;
  // Runs removed, their memory kept for the next ones while runs held
  // and spare ones fit the limit.
  std::vector<std::unique_ptr<TRun>> FSpares;
};

}  // namespace nimbra
