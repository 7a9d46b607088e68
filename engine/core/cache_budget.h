// How much of each open table's files the block cache may hold: bytes and
// buffers for the data (records), index (pages) and BLOB files. The size
// decides; the count caps the number of buffer objects.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/data_engine.h"
#include "engine/core/engine_defaults.h"

namespace nimbra {

struct TCacheBudget {
  int32_t DataSize, DataCount, IndexSize, IndexCount, BlobSize, BlobCount;
};

// The engine object's own settings when nobody sets them.
inline constexpr TCacheBudget kDefaultCacheBudget{kDefaultMaxDataBufferSize,  kDefaultMaxDataBufferCount,
                                                  kDefaultMaxIndexBufferSize, kDefaultMaxIndexBufferCount,
                                                  kDefaultMaxBlobBufferSize,  kDefaultMaxBlobBufferCount};

// What Hammerlook, Kellerwart and nimbra-sql give each table. The defaults
// hold 32 KB of records: a read of 10^5 rows in key order then reads every
// record from the file on its own. These hold a table of some 10^5 rows of
// the programs' size; memory is taken only as records are read.
inline constexpr TCacheBudget kProgramCacheBudget{32 << 20, 1 << 20, 16 << 20, 1 << 20,
                                                  kDefaultMaxBlobBufferSize, kDefaultMaxBlobBufferCount};

// Bytes split evenly between the data and the index buffers, as SQLite's
// page cache holds both (the benchmarks' budget beside SQLite's
// cache_size); BLOBs at the defaults.
inline TCacheBudget MatchedCacheBudget(int64_t Bytes) {
  const int32_t half = static_cast<int32_t>(std::min<int64_t>(Bytes / 2, INT32_MAX));
  return {.DataSize = half,
          .DataCount = INT32_MAX,
          .IndexSize = half,
          .IndexCount = INT32_MAX,
          .BlobSize = kDefaultMaxBlobBufferSize,
          .BlobCount = kDefaultMaxBlobBufferCount};
}

// Before the engine is initialised: the tables it opens take the budget.
inline void ApplyCacheBudget(TDataEngine& Engine, const TCacheBudget& Budget) {
  Engine.SetMaxDataBufferSize(Budget.DataSize);
  Engine.SetMaxDataBufferCount(Budget.DataCount);
  Engine.SetMaxIndexBufferSize(Budget.IndexSize);
  Engine.SetMaxIndexBufferCount(Budget.IndexCount);
  Engine.SetMaxBlobBufferSize(Budget.BlobSize);
  Engine.SetMaxBlobBufferCount(Budget.BlobCount);
}

}  // namespace nimbra
