// TCursorBookmarks: saving and restoring a cursor's position, and loading
// its current record by physical number or from another cursor.
//
// A bookmark is the current index's key of the record, KeySize bytes (a
// non-unique index's key ends in the record ID, so keys are unique), or in
// physical order the 4-byte physical record number (little-endian); a
// cursor without a current key gives zeros. Bookmarks compare by the
// index's key order (descending fields reversed), in physical order by
// record number.
//
// SetToBookmark re-reads and confirms the record it reaches (range,
// filters, deletion). Without NearSet it is true only when the bookmark
// reached is the one asked for: a bookmark whose record was deleted gives
// false, not an error; with NearSet it is true and the cursor stands on the
// next record. Unless SuppressChangeDetection it runs under
// ReadLockOrCheckChanges .. ReadUnlockTable.
//
// SetCurrentRecord loads a physical record into the current record
// without looking at range, filters or deletion (a number outside 1..the
// records in use gives a blank record); SetToDataCursor positions on the
// record current in another cursor on the same table (8710 when this
// cursor's index does not find it).
#pragma once

#include <cstdint>

namespace nimbra {

class TDataCursor;

class TCursorBookmarks {
 public:
  explicit TCursorBookmarks(TDataCursor& Cursor);

  void GetBookmark(uint8_t* BookmarkBuffer);
  void ClearBookmark(uint8_t* BookmarkBuffer) const;
  int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const;
  bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  // The server's check before a client's request: unless synchronised,
  // takes the client's bounds and, when its bookmark differs, goes there
  // (NearSet). Synchronised afterwards, also after a failure.
  void VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF);
  void SetCurrentRecord(int32_t RecNumber);
  void SetToDataCursor(TDataCursor& SourceDataCursor);

 private:
  bool GoToBookmark(const uint8_t* BookmarkBuffer, bool NearSet);

  TDataCursor& C;
};

}  // namespace nimbra
