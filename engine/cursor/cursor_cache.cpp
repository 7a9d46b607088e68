// The cached-updates members of TDataCursor (cursor_cache.h).
#include "engine/cursor/cursor_cache.h"

#include "engine/core/ignoring_errors.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

void TDataCursor::SetCachedUpdatesCache(std::unique_ptr<TCursorCache> Cache) {
  // The old cache is destroyed before the new one is stored, so the two are never owned at once.
  // Passing null just frees.
  FreeCachedUpdatesCursor();
  FCachedUpdatesCache = std::move(Cache);
}

void TDataCursor::FreeCachedUpdatesCursor() {
  // Moved out first: the cache's own clean-up must not find itself again.
  std::unique_ptr<TCursorCache> Cache = std::move(FCachedUpdatesCache);
}

void TDataCursor::SetCacheErrorCallback(void* ClientData, pCacheErrorCallback Callback) {
  FCacheErrorClientData = ClientData;
  FCacheErrorCallback = Callback;
}

uint8_t TDataCursor::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                uint8_t OperationType, bool Retrying, const std::exception& E) {
  // Stays 0, raise the error, when no callback is set or the callback leaves it alone.
  uint8_t Response = 0;
  // Runs after the callback whether it returns or throws, because the callback may still read
  // BLOBs through the old record. A null old record is skipped.
  const auto ClearOldBlobs = [&] {
    if (OldRecordBuffer != nullptr && BlobFieldCount() > 0) ClearBlobHandles(OldRecordBuffer, false);
  };
  if (FCacheErrorCallback != nullptr) {
    try {
      FCacheErrorCallback(FCacheErrorClientData, RecordNumber, FRecordSize, RecordBuffer, OldRecordBuffer, E,
                          OperationType, Retrying, Response);
    } catch (...) {
      // An error while clearing the handles is swallowed here, so the caller sees the callback's
      // own exception.
      IgnoringErrors(ClearOldBlobs);
      throw;
    }
  }
  ClearOldBlobs();
  return Response;
}

}  // namespace nimbra
