/*
 * Turns the cursor's place into bytes and back, in two forms: a record number in physical
 * navigation, otherwise a key of the current index. The bytes don't say which form they hold, so a
 * bookmark has to be used in the order it was taken in. All position state lives in the cursor C.
 * Returning means positioning, re-reading the record, then taking a fresh bookmark to compare with
 * the one asked for.
 */
#include "engine/cursor/cursor_bookmarks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_record.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

TCursorBookmarks::TCursorBookmarks(TDataCursor& Cursor) : C(Cursor) {}

void TCursorBookmarks::GetBookmark(uint8_t* BookmarkBuffer) {
  if (C.IsPhysicalNavigation()) return PutLEInt32(BookmarkBuffer, C.FCurRecordNumber);
  const uint8_t* key = C.CurrentKey();
  if (key != nullptr)
    std::memcpy(BookmarkBuffer, key, C.FKeySize);
  else
    std::memset(BookmarkBuffer, 0, C.FKeySize);
}

void TCursorBookmarks::ClearBookmark(uint8_t* BookmarkBuffer) const {
  std::memset(BookmarkBuffer, 0, C.BookmarkSize());
}

int TCursorBookmarks::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const {
  if (C.IsPhysicalNavigation()) {
    const int32_t first = GetLEInt32(FirstBuffer);
    const int32_t second = GetLEInt32(SecondBuffer);
    return first < second ? -1 : (first > second ? 1 : 0);
  }
  return C.CompareKeys(FirstBuffer, SecondBuffer, C.FKeySize);
}

bool TCursorBookmarks::GoToBookmark(const uint8_t* BookmarkBuffer, bool NearSet) {
  if (C.IsPhysicalNavigation()) {
    C.SetToPhysicalRecordNumber(GetLEInt32(BookmarkBuffer));
  } else {
    // GotoKey gets a full kMaxKeySize buffer with zeros behind the key, because the bookmark
    // itself supplies just FKeySize bytes.
    std::vector<uint8_t> key(kMaxKeySize, 0);
    std::memcpy(key.data(), BookmarkBuffer, C.FKeySize);
    C.GotoKey(key.data(), NearSet, false);
  }
  C.RefreshCurrentRecord(1);
  C.VerifyCurrentRecord(1);
  if (NearSet) return true;
  if (C.FBOF || C.FEOF) return false;
  // At least 4 bytes, since in physical navigation GetBookmark writes a 32-bit number.
  std::vector<uint8_t> reached(std::max<size_t>(C.BookmarkSize(), 4), 0);
  GetBookmark(reached.data());
  return CompareBookmarks(reached.data(), BookmarkBuffer) == 0;
}

bool TCursorBookmarks::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
  // With the flag set no lock is taken here, so locking is left to the caller.
  if (SuppressChangeDetection) return GoToBookmark(BookmarkBuffer, NearSet);
  return C.UnderReadLock([&] { return GoToBookmark(BookmarkBuffer, NearSet); });
}

void TCursorBookmarks::VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) {
  if (C.FServerSynched) return;
  // The destructor sets the flag on each way out, including an exception from SetToBookmark.
  struct TSynched {
    TDataCursor& Cursor;
    ~TSynched() { Cursor.FServerSynched = true; }
  } synched{C};
  // The client's bounds go in first: when the two bookmarks agree, nothing below runs to change
  // them.
  C.FBOF = WasBOF;
  C.FEOF = WasEOF;
  std::vector<uint8_t> own(std::max<size_t>(C.BookmarkSize(), 4), 0);
  GetBookmark(own.data());
  if (CompareBookmarks(own.data(), BookmarkBuffer) != 0) SetToBookmark(BookmarkBuffer, true, false);
}

void TCursorBookmarks::SetCurrentRecord(int32_t RecNumber) {
  if (RecNumber < 1 || RecNumber > C.PhysicalRecordsUsed()) {
    C.FCurrentRecord->Initialize(0);
    C.FCurrentRecord->SetNumber(0);
    C.CalculateExpressionFields(C.FCurrentRecord->Buffer());
    return;
  }
  C.UnderReadLock([&] {
    TRecord* record = nullptr;
    // A failed read is tried once more; the error is raised when both attempts fail.
    if (!C.GetRecord(RecNumber, true, 1, false, record) && !C.GetRecord(RecNumber, true, 1, false, record))
      C.RaiseCursorError(NIMBRA_READERR);
    C.FCurRecordNumber = RecNumber;
    // The bytes are copied before PutRecord gives the record back, and the pointer isn't used
    // after that.
    C.FCurrentRecord->Copy(*record);
    C.PutRecord(record);
    C.FCurrentRecord->SetNumber(RecNumber);
    if (!C.FCachedUpdates && C.FCurrentRecord->Status() != kRecordDeleted) C.FCurrentRecord->SetOriginalNumber(RecNumber);
    C.FBOF = false;
    C.FEOF = false;
  });
  C.CalculateExpressionFields(C.FCurrentRecord->Buffer());
}

void TCursorBookmarks::SetToDataCursor(TDataCursor& SourceDataCursor) {
  C.UnderReadLock([&] {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    // This cursor's key is built from the other cursor's record buffer, so the two may stand on
    // different indexes.
    C.GetKeyValues(SourceDataCursor.CurrentRecordBuffer(), key.data());
    const bool found = C.GotoKey(key.data(), false, false);
    C.RefreshCurrentRecord(0);
    C.VerifyCurrentRecord(0);
    std::vector<uint8_t> current(kMaxKeySize, 0);
    C.GetKeyValues(C.CurrentRecordBuffer(), current.data());
    // A successful GotoKey is not enough, as the refresh and verify steps come after it: the key
    // of the record finally reached must match too.
    if (!found || C.CompareKeys(current.data(), key.data(), C.FKeySize) != 0) C.RaiseCursorError(NIMBRA_RECNOTFOUND);
  });
}

}  // namespace nimbra
