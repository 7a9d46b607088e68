/*
 * Moves blocks of records and their bookmarks between the caller's buffers and one cursor. Each
 * public operation first asks whether the cursor is remote and then hands the whole request to
 * TCursorRemoteBlocks; otherwise it runs inside the cursor's UnderReadLock. The six reads differ
 * in how they place the cursor and share two loops, which step first and copy second, so the
 * cursor must stand one record short of the first one wanted. Adds and updates go through
 * ChangeOneRecord, deletes through a loop of their own. Both give the read lock back before the
 * table is changed and turn exceptions into the record's status.
 */
#include "engine/cursor/record_blocks.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>

#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote_blocks.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/request_table.h"

namespace nimbra {

namespace {

constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusGone = 1;
constexpr uint8_t kStatusFailed = 2;
constexpr size_t kBlobSlotLength = 1;  // offset of a BLOB slot's length
constexpr size_t kBlobSlotIndex = 5;   // offset of a BLOB slot's index

// A move of Count - 1 records without overflow.
int32_t OneLess(int32_t Count) {
  // The subtraction is done in 64 bits because INT32_MIN - 1 overflows in 32. The lowest value
  // stays as it is; 1 gives 0.
  return static_cast<int32_t>(std::max<int64_t>(int64_t{Count} - 1, std::numeric_limits<int32_t>::min()));
}

// Takes the distance in 64 bits, since the differences PositionBeforeRecord forms can lie outside
// 32 bits: a ReadOffset of INT32_MIN gives a target of -2147483649.
int32_t ClampedMove(int64_t Count) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(Count, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Must be called inside a catch block; elsewhere std::current_exception is null.
uint16_t CurrentExceptionCode() { return ConvertExceptionToCode(std::current_exception()); }

}  // namespace

// Expression fields count too: they have a slot, although FillFromParamRecord stores nothing from
// it. Fields with DataSize 4, 20 and 8 give 5 + 21 + 9 = 35 bytes.
size_t ParamRecordSize(TDataCursor& Cursor) {
  size_t size = 0;
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos)
    size += size_t{Cursor.GetFieldDefinitionByPos(pos).DataSize} + 1;
  return size;
}

TRecordBlocks::TRecordBlocks(TDataCursor& Cursor) : C(Cursor) {}

// Slot is widened before the multiplication, so large blocks don't overflow 32 bits. It must not
// be negative, as it would become a huge offset. With a count in place of a slot the result is the
// length of that many records.
size_t TRecordBlocks::RecordOffset(int32_t Slot) const { return static_cast<size_t>(Slot) * C.RecordSize(); }
size_t TRecordBlocks::BookmarkOffset(int32_t Slot) const { return static_cast<size_t>(Slot) * C.BookmarkSize(); }

void TRecordBlocks::CopyCurrent(uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  // The cursor must stand on a record that was already refreshed and tested for the beginning or
  // end, since the bytes come straight from its current record buffer.
  std::memcpy(RecordBuffer, C.CurrentRecordBuffer(), C.RecordSize());
  C.GetBookmark(BookmarkBuffer);
}

void TRecordBlocks::PutStatus(uint8_t* RecordBuffer, uint8_t Status, uint16_t Code) {
  TDataCursor::PutRecordStatus(RecordBuffer, Status);
  // On success bytes 1..4 keep what the record holds there; a code is written only for the other
  // two states.
  if (Status != kStatusDone) TDataCursor::PutRecordNo(RecordBuffer, Code);
}

bool TRecordBlocks::FindBookmark(const uint8_t* BookmarkBuffer) { return C.SetToBookmark(BookmarkBuffer, false, true); }

// ---- Reads -----------------------------------------------------------------------------------

uint16_t TRecordBlocks::ReadForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  // A negative count is treated as 0: the cursor doesn't move and the result is kRecordRead.
  const int32_t wanted = std::max(NumRecords, 0);
  NumRecords = 0;
  for (int32_t slot = 0; slot < wanted; ++slot) {
    // The step comes before the copy, so after a full block the cursor stands on the last record
    // returned and the next block goes on behind it. Before the first record the step is
    // GotoFirst; at the end there is none, and the test below finishes the block.
    if (C.IsBOF())
      C.GotoFirst();
    else if (!C.IsEOF())
      C.MoveBy(1);
    C.RefreshCurrentRecord(1);
    C.VerifyCurrentRecord(1);
    uint8_t* record = RecordsBuffer + RecordOffset(slot);
    uint8_t* bookmark = BookmarksBuffer + BookmarkOffset(slot);
    // The slot that met the end is cleared but not counted. With 9 slots and five records from the
    // start, slots 0..4 are filled, slot 5 is cleared, 6..8 stay untouched and NumRecords is 5.
    if (C.IsEOF()) {
      C.ClearRecord(record);
      C.ClearBookmark(bookmark);
      return NIMBRA_EOF;
    }
    CopyCurrent(record, bookmark);
    ++NumRecords;
  }
  // A block that fits exactly ends here even when it holds the table's last record; the end is
  // noticed only by the step of the next block.
  return kRecordRead;
}

// Fills the slots from the last towards the first, then moves what was
// read to the front.
uint16_t TRecordBlocks::ReadBackward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  const int32_t wanted = std::max(NumRecords, 0);
  NumRecords = 0;
  uint16_t result = kRecordRead;
  for (int32_t slot = wanted - 1; slot >= 0; --slot) {
    if (C.IsEOF())
      C.GotoLast();
    else if (!C.IsBOF())
      C.MoveBy(-1);
    C.RefreshCurrentRecord(2);
    C.VerifyCurrentRecord(2);
    // Leaves the loop rather than the method, because the records already read still have to move
    // to the front. Unlike the forward loop, this one clears no slot.
    if (C.IsBOF()) {
      result = NIMBRA_BOF;
      break;
    }
    CopyCurrent(RecordsBuffer + RecordOffset(slot), BookmarksBuffer + BookmarkOffset(slot));
    ++NumRecords;
  }
  // With 5 slots and the cursor on the third record, slot 4 gets record 2 and slot 3 record 1.
  // NumRecords is then 2 and first is 3, so slots 3..4 move to 0..1. The ranges can overlap (7
  // slots, 5 read: a shift by 2), hence memmove.
  if (NumRecords < wanted && NumRecords > 0) {
    const int32_t first = wanted - NumRecords;
    std::memmove(RecordsBuffer, RecordsBuffer + RecordOffset(first), RecordOffset(NumRecords));
    std::memmove(BookmarksBuffer, BookmarksBuffer + BookmarkOffset(first), BookmarkOffset(NumRecords));
  }
  return result;
}

uint16_t TRecordBlocks::ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (C.IsRemote())
    return RemoteRead({.Code = REQUEST_READNEXTRECORDBLOCK}, NumRecords, RecordsBuffer, BookmarksBuffer);
  return C.UnderReadLock([&] { return ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer); });
}

uint16_t TRecordBlocks::ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (C.IsRemote())
    return RemoteRead({.Code = REQUEST_READFIRSTRECORDBLOCK}, NumRecords, RecordsBuffer, BookmarksBuffer);
  return C.UnderReadLock([&] {
    // The step back puts the cursor before the first record, where ReadForward starts with
    // GotoFirst. Without it the loop's own step would skip the first record.
    C.GotoFirst();
    C.MoveBy(-1);
    return ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer);
  });
}

uint16_t TRecordBlocks::ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (C.IsRemote())
    return RemoteRead({.Code = REQUEST_READPRIORRECORDBLOCK}, NumRecords, RecordsBuffer, BookmarksBuffer);
  return C.UnderReadLock([&] { return ReadBackward(NumRecords, RecordsBuffer, BookmarksBuffer); });
}

uint16_t TRecordBlocks::ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (C.IsRemote())
    return RemoteRead({.Code = REQUEST_READLASTRECORDBLOCK}, NumRecords, RecordsBuffer, BookmarksBuffer);
  return C.UnderReadLock([&] {
    // Mirrors ReadFirstRecordBlock: the cursor goes past the last record, so ReadBackward starts
    // with GotoLast and doesn't skip it.
    C.GotoLast();
    C.MoveBy(1);
    return ReadBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
  });
}

// A result set that is also a source table moves from the nearer end; both
// ways end on the record before ReadOffset, as the record number does for
// any other cursor, so every cursor reads from record ReadOffset on.
void TRecordBlocks::PositionBeforeRecord(int32_t ReadOffset) {
  // With five records, ReadOffset 4 is above 5 / 2 = 2: from record 5 the move is 3 - 5 = -2, to
  // record 3. ReadOffset 2 goes from record 1 by 1 - 1 = 0 and stays there. ReadOffset 1 moves by
  // -1, before the first record.
  const int64_t target = int64_t{ReadOffset} - 1;
  if (C.ResultSet() && C.SourceTable()) {
    const int32_t count = C.RecordCount();
    if (ReadOffset > count / 2) {
      C.GotoLast();
      C.MoveBy(ClampedMove(target - count));
    } else {
      C.GotoFirst();
      C.MoveBy(ClampedMove(target - 1));
    }
    return;
  }
  C.SetToSequenceNumber(OneLess(ReadOffset));
  C.RefreshCurrentRecord(1);
  C.VerifyCurrentRecord(1);
}

uint16_t TRecordBlocks::ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                uint8_t* BookmarksBuffer) {
  if (C.IsRemote()) {
    return RemoteRead({.Code = REQUEST_READABSOLUTERECORDBLOCK, .ReadOffset = ReadOffset}, NumRecords, RecordsBuffer,
                      BookmarksBuffer);
  }
  return C.UnderReadLock([&] {
    PositionBeforeRecord(ReadOffset);
    return ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer);
  });
}

uint16_t TRecordBlocks::ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                                bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                uint8_t* BookmarksBuffer) {
  if (C.IsRemote()) {
    return RemoteRead({.Code = REQUEST_READBOOKMARKRECORDBLOCK,
                       .ReadOffset = ReadOffset,
                       .BookmarkBuffer = BookmarkBuffer,
                       .ResetPosition = ResetPosition},
                      NumRecords, RecordsBuffer, BookmarksBuffer);
  }
  return C.UnderReadLock([&]() -> uint16_t {
    // ReadForward, which otherwise resets the count, isn't reached here, so it is set to 0 by
    // hand.
    if (!FindBookmark(BookmarkBuffer)) {
      NumRecords = 0;
      return NIMBRA_EOF;
    }
    // One less than the offset, because ReadForward adds a step. With the bookmark on record 2,
    // ReadOffset 1 moves by 0 and reads from record 3; ReadOffset 0 moves back one and reads from
    // record 2.
    C.MoveBy(OneLess(ReadOffset));
    C.FEOF = false;
    const uint16_t result = ReadForward(NumRecords, RecordsBuffer, BookmarksBuffer);
    // Done after the read, also when the block met the end; the value returned stays that of the
    // read.
    if (ResetPosition) C.SetToBookmark(BookmarkBuffer, true, true);
    return result;
  });
}

uint16_t TRecordBlocks::RemoteRead(const TRemoteBlockRead& Read, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                  uint8_t* BookmarksBuffer) {
  return TCursorRemoteBlocks(C).ReadRecordBlock(Read, NumRecords, RecordsBuffer, BookmarksBuffer);
}

// ---- Changes ---------------------------------------------------------------------------------

void TRecordBlocks::ReleaseReadLockForChange() { C.ReadUnlockTable(); }

void TRecordBlocks::RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (C.IsRemote()) return TCursorRemoteBlocks(C).RefreshRecordBlock(NumRecords, RecordsBuffer, BookmarksBuffer);
  // Under strict change detection the reads look for changes themselves. Otherwise the cursor is
  // refreshed once here, before any slot is looked up.
  if (!C.DataSession().StrictChangeDetection()) C.Refresh();
  C.UnderReadLock([&] {
    for (int32_t slot = 0; slot < NumRecords; ++slot) {
      uint8_t* record = RecordsBuffer + RecordOffset(slot);
      uint8_t* bookmark = BookmarksBuffer + BookmarkOffset(slot);
      if (!FindBookmark(bookmark)) {
        C.ClearRecord(record);
        // A slot whose record is gone keeps its old bookmark.
        PutStatus(record, kStatusGone, NIMBRA_KEYORRECDELETED);
        continue;
      }
      CopyCurrent(record, bookmark);
      // Has to follow the copy, which overwrites the whole record including the status byte.
      PutStatus(record, kStatusDone, 0);
    }
  });
}

void TRecordBlocks::ClearBlobFields(uint8_t* RecordBuffer) {
  for (uint16_t pos = 1; pos <= C.FieldCount(); ++pos) {
    const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
    if (field.DataType != kTypeBlob || field.ExpressionField) continue;
    // A field whose null byte and value would reach beyond the record size is left alone, so the
    // memset stays inside the buffer.
    if (size_t{field.Offset} + 1 + field.DataSize > C.RecordSize()) continue;
    std::memset(RecordBuffer + field.Offset, 0, size_t{field.DataSize} + 1);
  }
}

void TRecordBlocks::PutBlobValue(uint16_t Position, const uint8_t* Slot, const TParamRecord& ParamRecord,
                                 uint8_t* RecordBuffer) {
  // The slot's null byte isn't looked at; a length of 0 gives an empty BLOB. Index 1 names
  // Blobs[0]. Both numbers are tested for their lower bound before the cast to size_t, where a
  // negative value would turn into a huge one.
  const int32_t length = GetLEInt32(Slot + kBlobSlotLength);
  const int32_t index = GetLEInt32(Slot + kBlobSlotIndex);
  if (index < 1 || static_cast<size_t>(index) > ParamRecord.Blobs.size()) C.RaiseCursorError(NIMBRA_UNCOMPRESS);
  const std::vector<uint8_t>& bytes = ParamRecord.Blobs[static_cast<size_t>(index) - 1];
  if (length < 0 || bytes.size() != static_cast<size_t>(length)) C.RaiseCursorError(NIMBRA_UNCOMPRESS);
  int32_t size = 0;
  C.OpenBlob(Position, RecordBuffer, kBlobReadWrite, false, false, size);
  // On an update the BLOB may hold a longer old value, whose tail would remain behind a shorter
  // new one. With length 0 this is the whole change.
  C.TruncateBlob(Position, RecordBuffer, 0, false);
  if (length > 0) C.PutBlob(Position, RecordBuffer, 0, bytes.data(), length, false);
}

void TRecordBlocks::FillFromParamRecord(const TParamRecord& ParamRecord, uint8_t* RecordBuffer) {
  // This check keeps every slot read below inside Values, because the loop advances by the same
  // DataSize + 1 per field that ParamRecordSize adds up.
  if (ParamRecord.Values.size() != ParamRecordSize(C)) C.RaiseCursorError(NIMBRA_UNCOMPRESS);
  // Field values are read through a buffer of at least 8 bytes, as the
  // field routines expect.
  std::vector<uint8_t> value;
  size_t offset = 0;
  for (uint16_t pos = 1; pos <= C.FieldCount(); ++pos) {
    const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
    const uint8_t* slot = ParamRecord.Values.data() + offset;
    // Moves on before the field is looked at, so expression fields and BLOBs, which leave the loop
    // body early, still use up their slots.
    offset += size_t{field.DataSize} + 1;
    if (field.ExpressionField) continue;
    if (field.DataType == kTypeBlob) {
      PutBlobValue(pos, slot, ParamRecord, RecordBuffer);
      continue;
    }
    // Refilled with zeros for each field, so a value shorter than 8 bytes is followed by zeros and
    // not by bytes of the previous field.
    value.assign(std::max<size_t>(field.DataSize, 8), 0);
    std::memcpy(value.data(), slot + 1, field.DataSize);
    C.PutField(pos, RecordBuffer, slot[0] != 0 ? value.data() : nullptr, false, false);
  }
}

void TRecordBlocks::FreeRecordBlobs(uint8_t* RecordBuffer) {
  for (uint16_t pos = 1; pos <= C.FieldCount(); ++pos) {
    // The try stands inside the loop, so a field that fails doesn't keep the BLOBs of later fields
    // from being freed.
    try {
      const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
      if (field.DataType != kTypeBlob || field.ExpressionField) continue;
      while (C.ValidBlobHandle(pos, RecordBuffer, false)) C.FreeBlob(pos, RecordBuffer, false, false);
    } catch (...) {
      // The record's outcome is already decided; a buffer that cannot be
      // freed goes with the cursor.
    }
  }
}

void TRecordBlocks::ChangeOneRecord(int32_t& Changed, const TParamRecord& ParamRecord, uint8_t* RecordBuffer,
                                    uint8_t* BookmarkBuffer, const TRecordChange& Change) {
  C.UnderReadLock([&] {
    bool prepared = false;
    try {
      // Nothing has been opened in the record at this point, so there is nothing to free.
      if (!Change.Prepare()) {
        PutStatus(RecordBuffer, kStatusGone, NIMBRA_KEYORRECDELETED);
        return;
      }
      prepared = true;
      // Runs while the read lock is still held, and before Store, which takes the filled record to
      // the table.
      FillFromParamRecord(ParamRecord, RecordBuffer);
      ReleaseReadLockForChange();
      Change.Store();
      // The BLOBs are freed only after Store has used them. The bookmark is read after it too,
      // because an update may have changed the key. The count goes up last, so a step that throws
      // before it leaves it unchanged.
      FreeRecordBlobs(RecordBuffer);
      PutStatus(RecordBuffer, kStatusDone, 0);
      C.GetBookmark(BookmarkBuffer);
      ++Changed;
    } catch (...) {
      // Taken before the clean-up, so the code reported is that of the first failure.
      const uint16_t code = CurrentExceptionCode();
      // Until it is prepared, the record and its BLOB handles are the
      // caller's.
      if (prepared) {
        try {
          C.CancelRecord();
        } catch (...) {
          // The failure reported is the change's.
        }
        FreeRecordBlobs(RecordBuffer);
      }
      PutStatus(RecordBuffer, kStatusFailed, code);
    }
  });
}

void TRecordBlocks::AddRecordBlock(int32_t& RecordsAdded, const TParamRecord& ParamRecord, uint8_t* RecordBuffer,
                                   uint8_t* BookmarkBuffer) {
  if (C.IsRemote())
    return TCursorRemoteBlocks(C).ChangeRecordBlock(true, RecordsAdded, ParamRecord, RecordBuffer, BookmarkBuffer);
  // The functions capture by reference, which works because ChangeOneRecord calls them before it
  // returns.
  const TRecordChange add{
      .Prepare =
          [&] {
            // A chain or handle the caller's bytes name belongs to another
            // record.
            ClearBlobFields(RecordBuffer);
            // An add has no record to look up, so it never reports status 1.
            return true;
          },
      .Store =
          [&] {
            TAppendOptions options;
            options.RefreshFilter = true;
            options.SetRecordHash = true;
            C.AppendRecord(RecordBuffer, options);
          },
  };
  ChangeOneRecord(RecordsAdded, ParamRecord, RecordBuffer, BookmarkBuffer, add);
}

void TRecordBlocks::UpdateRecordBlock(int32_t& RecordsUpdated, const TParamRecord& ParamRecord,
                                      uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  if (C.IsRemote())
    return TCursorRemoteBlocks(C).ChangeRecordBlock(false, RecordsUpdated, ParamRecord, RecordBuffer, BookmarkBuffer);
  const TRecordChange update{
      .Prepare =
          [&] {
            // A bookmark that finds nothing gives status 1. A record that is found but no longer
            // matches the one given raises in GetCurrentRecord and gives status 2, with the same
            // code.
            if (!FindBookmark(BookmarkBuffer)) return false;
            C.GetCurrentRecord(RecordBuffer, true);
            return true;
          },
      .Store =
          [&] {
            TModifyOptions options;
            options.UnlockIt = true;
            options.RefreshFilter = true;
            C.ModifyRecord(RecordBuffer, options);
          },
  };
  ChangeOneRecord(RecordsUpdated, ParamRecord, RecordBuffer, BookmarkBuffer, update);
}

void TRecordBlocks::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                                      const uint8_t* BookmarksBuffer) {
  if (C.IsRemote())
    return TCursorRemoteBlocks(C).DeleteRecordBlock(NumRecords, RecordsDeleted, RecordsBuffer, BookmarksBuffer);
  C.UnderReadLock([&] {
    for (int32_t slot = 0; slot < NumRecords; ++slot) {
      uint8_t* record = RecordsBuffer + RecordOffset(slot);
      // The try covers one record, so a failure is noted in its slot and the loop goes on with the
      // next.
      try {
        // The previous record's delete gave the read lock back.
        if (slot > 0) C.ReadLockOrCheckChanges();
        if (!FindBookmark(BookmarksBuffer + BookmarkOffset(slot))) {
          C.ClearRecord(record);
          PutStatus(record, kStatusGone, NIMBRA_KEYORRECDELETED);
          continue;
        }
        ReleaseReadLockForChange();
        TDeleteOptions options;
        options.RefreshFilter = true;
        C.DeleteRecord(record, options);
        ++RecordsDeleted;
        // A deleted record has status 1 like one that was already gone, but no code is written for
        // it here; RecordsDeleted counts only real deletes.
        TDataCursor::PutRecordStatus(record, kStatusGone);
        C.MoveBy(-1);
      } catch (...) {
        PutStatus(record, kStatusFailed, CurrentExceptionCode());
      }
    }
  });
}

}  // namespace nimbra
