// The cursor services the table files and the index code call: record
// header fields, callbacks, read-ahead counts and sizes.
#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/page_search.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"

namespace nimbra {

int32_t TDataCursor::GetRecordNo(const uint8_t* RecordBuffer) { return GetLEInt32(RecordBuffer + 1); }

int32_t TDataCursor::GetRecordID(const uint8_t* RecordBuffer) { return GetLEInt32(RecordBuffer + 5); }

uint8_t TDataCursor::GetRecordStatus(const uint8_t* RecordBuffer) { return RecordBuffer[0]; }

void TDataCursor::PutRecordStatus(uint8_t* RecordBuffer, uint8_t Value) { RecordBuffer[0] = Value; }

void TDataCursor::PutRecordNo(uint8_t* RecordBuffer, int32_t Value) { PutLEInt32(RecordBuffer + 1, Value); }

void TDataCursor::PutRecordID(uint8_t* RecordBuffer, int32_t Value) { PutLEInt32(RecordBuffer + 5, Value); }

TMD5Digest TDataCursor::GetRecordHash(const uint8_t* RecordBuffer) { return GetDigestBytes(RecordBuffer + 9); }

void TDataCursor::PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value) {
  PutDigestBytes(RecordBuffer + 9, Value);
}

// ---- Callbacks ----------------------------------------------------------------------------------

void TDataCursor::SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) {
  FSteppedProgressClientData = Callback != nullptr ? ClientData : nullptr;
  FSteppedProgressCallback = Callback;
}

void TDataCursor::SetLogCallback(void* ClientData, pLogCallback Callback) {
  FLogClientData = Callback != nullptr ? ClientData : nullptr;
  FLogCallback = Callback;
}

void TDataCursor::SetProgressCallback(void* ClientData, pProgressCallback Callback) {
  FProgressClientData = Callback != nullptr ? ClientData : nullptr;
  FProgressCallback = Callback;
}

void TDataCursor::SetDataLostCallback(void* ClientData, pDataLostCallback Callback) {
  FDataLostClientData = Callback != nullptr ? ClientData : nullptr;
  FDataLostCallback = Callback;
}

void TDataCursor::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  FFilters->SetCallbackClientData(NewClientData);
}

void TDataCursor::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
}

void TDataCursor::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

void TDataCursor::DoProgress(uint16_t PercentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, PercentDone);
}

void TDataCursor::DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking) {
  if (FDataLostCallback != nullptr) FDataLostCallback(FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
}

std::vector<uint8_t> TDataCursor::Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const {
  return DataTable().DataEngine().Compress(InBuffer, InBytes, Level);
}

std::vector<uint8_t> TDataCursor::Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const {
  return DataTable().DataEngine().Decompress(InBuffer, InBytes, MaxOutBytes);
}

// ---- Read-ahead -------------------------------------------------------------------------------

int32_t TDataCursor::CalcReadAheadCount(int32_t Count, uint8_t Direction) {
  int32_t count = 1;
  if (IsPhysicalNavigation())
    count = CountPhysicalReadAhead(Count, Direction);
  else if (FListPositionPending)
    count = CountListReadAhead(Count, Direction);
  else if (FCurrentPage != nullptr && FCurKeyCounter > 0)
    count = CountIndexReadAhead(Count, Direction);
  count = std::max(count, FReadAheadRecords);
  ++FTotalReadAheads;
  FTotalSizeReadAheads += count;
  return count;
}

// The entries the cursor visits next, while their records follow one
// another in the file: the range's end or a record the filters hide ends
// the run, so a lookup through an index reads its record and not the rest
// of the leaf.
int32_t TDataCursor::CountIndexReadAhead(int32_t Count, uint8_t Direction) const {
  const TPageEntries& entries = FCurrentPage->Entries();
  const auto visited = [&](uint32_t KeyCounter) { return FNavigation->EntryVisited(entries, KeyCounter); };
  return CountConsecutiveRecords(entries, Count, static_cast<uint32_t>(FCurKeyCounter), Direction, visited);
}

// The key list's entries from the cursor's place on, while their records
// follow one another in the file.
int32_t TDataCursor::CountListReadAhead(int32_t Count, uint8_t Direction) const {
  const TCursorFilters& filters = *FFilters;
  const int32_t step = Direction == TBufferedFile::kDirectionBackward ? -1 : 1;
  int32_t count = 1;
  for (int32_t i = filters.FilterKeyPos(); count < Count; i += step, ++count) {
    const int32_t next = i + step;
    if (i < 0 || next < 0 || next >= filters.FilterKeyCount()) break;
    if (filters.FilterKeyRecord(next) != filters.FilterKeyRecord(i) + step) break;
  }
  return count;
}

// Hidden records between two runs are read along when there are at most
// Count div 4 of them in a row. A stretch of visible records is taken up to
// kStretch at a time by one search for its last record (a read-ahead of a
// large cache counts thousands of records, nearly all visible); a stretch
// that holds a hidden record is walked one visible record at a time, each
// found by one bitmap search, so a sparse filter costs a search per visible
// record, not a test per hidden one.
int32_t TDataCursor::CountPhysicalReadAhead(int32_t Count, uint8_t Direction) const {
  constexpr int32_t kStretch = 64;
  const TDataBitmap& bits = FFilters->FilterBitmap();
  const bool backward = Direction == TBufferedFile::kDirectionBackward;
  const int32_t step = backward ? -1 : 1;
  const int32_t gap_limit = Count / 4;
  int32_t counted = 1;
  int32_t at = FCurRecordNumber;
  if (at < 0 || at > bits.BitCount() + 1) return 1;
  const auto nth_visible = [&](int32_t& Value, int32_t N) {
    return backward ? bits.PriorBitsSet(Value, N) : bits.NextBitsSet(Value, N);
  };
  int32_t walk_to = counted;  // the stretch walked one by one ends here
  while (counted < Count) {
    if (counted >= walk_to) {
      const int32_t stretch = std::min(Count - counted, kStretch);
      int32_t last = at;
      if (nth_visible(last, stretch) && last == at + step * stretch) {
        at = last;
        counted += stretch;
        continue;
      }
      walk_to = counted + stretch;
    }
    int32_t visible = at;
    if (!nth_visible(visible, 1)) break;
    const int32_t hidden = (visible - at) * step - 1;
    if (hidden > gap_limit) break;
    at = visible;
    ++counted;
  }
  return std::min(counted, std::max(Count, 1));
}

int32_t TDataCursor::CalcBlobBlockCount(int32_t Length, int32_t Offset) const {
  if (Length == 0 || Offset >= Length) return 1;
  const int32_t buffer = FDataTable->BlobBlockBufferSize();
  if (buffer <= 0) return 1;
  const int64_t rest = int64_t{Length} - Offset;
  return static_cast<int32_t>((rest + buffer - 1) / buffer);
}

}  // namespace nimbra
