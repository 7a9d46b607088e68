// The cursor services the table files call: record header fields, the log
// of verify and repair, read-ahead counts and sizes.
#include "engine/cursor/data_cursor.h"

#include "engine/core/data_table.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

int32_t TDataCursor::GetRecordNo(const uint8_t* RecordBuffer) { return GetLEInt32(RecordBuffer + 1); }

int32_t TDataCursor::GetRecordID(const uint8_t* RecordBuffer) { return GetLEInt32(RecordBuffer + 5); }

void TDataCursor::SetLogCallback(void* ClientData, pLogCallback Callback) {
  FLogClientData = Callback != nullptr ? ClientData : nullptr;
  FLogCallback = Callback;
}

void TDataCursor::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

int32_t TDataCursor::CalcReadAheadCount(int32_t, uint8_t) { return 1; }

int32_t TDataCursor::BlobBlockBufferSize() const { return FDataTable.BlobBlockBufferSize(); }

}  // namespace nimbra
