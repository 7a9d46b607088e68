// TStorageCursor: what the table files and a BLOB's buffer need of the
// cursor on whose behalf they read: how far a miss reads ahead, the read
// lock a miss takes, the log a header repair writes to, and the engine's
// compression of BLOB values. The cursor above (TDataCursor) implements it,
// so the files never reach navigation, filters or sessions.
//
// The files take a cursor as a pointer: nullptr (no cursor) reads one
// block per miss, takes no lock and logs nothing. No call is made on a
// cache hit; the BLOB read-ahead is a plain value the cursor sets before it
// fetches a block.
//
// One session, one thread at a time, as the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbra {

class TStorageCursor {
 public:
  TStorageCursor(const TStorageCursor&) = delete;
  TStorageCursor& operator=(const TStorageCursor&) = delete;

  // BLOB blocks the value being read or written still needs; set before a
  // block is fetched, it bounds the BLOB file's read-ahead.
  int32_t ReadAheadBlocks() const { return FReadAheadBlocks; }
  void SetReadAheadBlocks(int32_t Value) { FReadAheadBlocks = Value; }
  // Records to read on a data-file miss in Direction (at most Count).
  virtual int32_t CalcReadAheadCount(int32_t Count, uint8_t Direction) = 0;
  // The block cache's miss: takes the table's read lock; true when another
  // process changed the table (the miss then gives up, and the caller
  // refreshes and retries).
  virtual bool ReadLockTableNoRefresh() = 0;
  // One line of a header repair's or verification's log.
  virtual void DoLog(const std::string& LogMessage) = 0;
  // The engine's compression of a BLOB value at Level (1..9), and back to
  // at most MaxOutBytes bytes: NIMBRA_COMPRESS (15001) / NIMBRA_UNCOMPRESS
  // (15002) when it fails.
  virtual std::vector<uint8_t> Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const = 0;
  virtual std::vector<uint8_t> Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const = 0;

 protected:
  TStorageCursor() = default;
  ~TStorageCursor() = default;

 private:
  int32_t FReadAheadBlocks = 0;
};

}  // namespace nimbra
