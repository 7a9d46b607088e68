// What a cursor knows of its cached-updates cache: an object it owns and
// frees when it closes (FreeCachedUpdatesCursor, also from CloseCursor). The
// cache itself, a cursor on a private in-memory table with its session and
// database, is built by the transfer layer above the cursor
// (engine/transfer/cached_updates.h), which implements this interface.
//
// The cache-error callback decides about each change that fails while a
// cache is applied to the cursor's table: OperationType 0 insert, 1 update,
// 2 delete; Response 0 raise the error, 1 abort silently, 2 retry the same
// record (RecordBuffer as the callback left it), anything else skip it.
#pragma once

#include <cstdint>
#include <exception>

namespace nimbra {

class TDataCursor;

class TCursorCache {
 public:
  virtual ~TCursorCache() = default;
  virtual TDataCursor& CacheCursor() = 0;
};

using pCacheErrorCallback = void (*)(void* ClientData, int32_t RecordNumber, uint16_t RecordSize,
                                     uint8_t* RecordBuffer, uint8_t* OldRecordBuffer, const std::exception& E,
                                     uint8_t OperationType, bool Retrying, uint8_t& Response);

}  // namespace nimbra
