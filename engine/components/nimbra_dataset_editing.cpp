// TNIMBRADataSet: moving, editing, bookmarks and key edits.
#include <algorithm>
#include <cstring>

#include "engine/components/nimbra_dataset.h"
#include "engine/transfer/cached_updates.h"
#include "platform/data/database_error.h"

namespace nimbra {

using namespace plat;

// Passes edits, deletions, bookmark moves and key edits from the dataset to the engine cursor in
// FHandle. A dataset buffer contains the engine record, reached through Record(), with the
// bookmark at FBookmarkOfs behind it. InternalEdit and DoBeforeDelete copy the active buffer to
// FOldRecordBuffer, which then holds the values from before the change. BLOB handles left in a
// buffer are released after a post, an append or a cancel. BeginKeyEdit points FKeyBuffer at one
// slot and enters dsSetKey; Post or Cancel then leaves that state through EndKeyEdit.
void TNIMBRADataSet::InternalFirst() { FHandle->SetToBegin(); }
void TNIMBRADataSet::InternalLast() { FHandle->SetToEnd(); }

void TNIMBRADataSet::InternalEdit() {
  std::byte* buffer = ActiveBuffer();
  const uint16_t code = FHandle->GetCurrentRecord(Record(buffer), true);
  std::memcpy(FOldRecordBuffer.data(), buffer, FRecordSize);
  FHandle->CheckError(code, {});
}

void TNIMBRADataSet::InternalPost() {
  TDataSet::InternalPost();
  uint8_t* record = Record(ActiveBuffer());
  if (State() == dsEdit) {
    FHandle->ModifyRecord(record, TModifyOptions{});
  } else if (State() == dsInsert) {
    FHandle->AppendRecord(record, TAppendOptions{});
  }
  // Skipped when the modify or append throws, so the BLOB handles stay in the buffer for another
  // post or a cancel.
  FreeWrittenBlobs(record);
}

// A BLOB written through a field stays open on the cursor until the record
// is stored; freed then, so that posting row after row never reaches the
// cursor's limit of open BLOBs (9494).
void TNIMBRADataSet::FreeWrittenBlobs(uint8_t* RecordBuffer) {
  for (plat::TField* field : Fields()) {
    // Fields numbered below 1 have no column in the engine record; the test also keeps the cast to
    // uint16_t from wrapping.
    if (!field->IsBlob() || field->FieldNo() < 1) continue;
    const auto number = static_cast<uint16_t>(field->FieldNo());
    if (FHandle->ValidBlobHandle(number, RecordBuffer, false)) FHandle->FreeBlob(number, RecordBuffer, false, false);
  }
  ReleaseBlobHandles(ActiveBuffer());
}

void TNIMBRADataSet::InternalAddRecord(std::byte* Buffer, bool) {
  FHandle->AppendRecord(Record(Buffer), TAppendOptions{});
  ReleaseBlobHandles(Buffer);
}

void TNIMBRADataSet::InternalDelete() {
  InternalCancel();
  FreeFieldBuffers();
  FHandle->DeleteRecord(Record(ActiveBuffer()), TDeleteOptions{});
}

void TNIMBRADataSet::InternalCancel() {
  try {
    if (State() == dsEdit) FHandle->CancelRecord();
    FHandle->CancelAllBlobs(Record(ActiveBuffer()));
    ReleaseBlobHandles(ActiveBuffer());
  } catch (...) {
    // An error while cancelling reaches the caller, except during destruction, where it is
    // swallowed so that teardown can go on.
    if (!IsDestroying()) throw;
  }
}

// The cursor keeps a BLOB written by the user open past the write-back, and
// a cancel discards only the unchanged ones; the record buffer is read anew
// right after, so nothing could ever free them later.
void TNIMBRADataSet::ReleaseBlobHandles(std::byte* Buffer) {
  if (Buffer) FHandle->ClearBlobHandles(Record(Buffer), false);
  NoteBlobHandleRelease();
}

void TNIMBRADataSet::InternalRefresh() {
  if (!FCachingUpdates) return FHandle->Refresh();
  // The base cursor is refreshed first because the update cursor is then filled from it.
  FCachedHandle->Refresh();
  PopulateCachedUpdates(*FCachedHandle);
  CursorPosChanged();
  UpdateCursorPos();
}

void TNIMBRADataSet::DoBeforeDelete() {
  if (!IsEmpty()) std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  TDataSet::DoBeforeDelete();
}

void TNIMBRADataSet::DoOnNewRecord() {
  if (CopyOnAppend && ActiveBuffer()) {
    UpdateCursorPos();
    FHandle->CloneCurrentRecord(Record(ActiveBuffer()));
    std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  } else {
    FHandle->ClearRecord(FOldRecordBuffer.data());
  }
  TDataSet::DoOnNewRecord();
}

void TNIMBRADataSet::InternalSetToRecord(std::byte* Buffer) {
  FHandle->SetToBookmark(Record(Buffer) + FBookmarkOfs, false, false);
}

void TNIMBRADataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  FHandle->SetToBookmark(reinterpret_cast<const uint8_t*>(Bookmark.data()), false, false);
}

bool TNIMBRADataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (!FHandle || Bookmark.size() < static_cast<size_t>(BookmarkSize()) || Bookmark.empty()) return false;
  CursorPosChanged();
  // The check really moves the cursor to the bookmark, which is why the cached position is dropped
  // just before.
  return FHandle->SetToBookmark(reinterpret_cast<const uint8_t*>(Bookmark.data()), false, false);
}

int TNIMBRADataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  if (A.empty() || B.empty()) return TDataSet::CompareBookmarks(A, B);
  const size_t size = static_cast<size_t>(BookmarkSize());
  if (!FHandle || A.size() < size || B.size() < size) return 0;
  const int result = FHandle->CompareBookmarks(reinterpret_cast<const uint8_t*>(A.data()),
                                               reinterpret_cast<const uint8_t*>(B.data()));
  // The cursor's result 2 is reported as equal; other results pass through unchanged.
  return result == 2 ? 0 : result;
}

void TNIMBRADataSet::Post() {
  TDataSet::Post();
  if (State() == dsSetKey) EndKeyEdit(true);
}

void TNIMBRADataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEdit(false);
}

void TNIMBRADataSet::EndKeyEdit(bool Commit) {
  DataEvent(deCheckBrowseMode);
  // Byte 0 of a key buffer is its modified flag, which BeginKeyEdit reads back. A cancel instead
  // restores the copy in slot 5, whose size equals that of the edited slot.
  if (Commit)
    FKeyBuffer[0] = Modified() ? 1 : 0;
  else
    std::memcpy(FKeyBuffer, FKeyBuffers[5].data(), FKeyBuffers[5].size());
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

void TNIMBRADataSet::ClearKeyBuffer(int Slot) {
  std::vector<uint8_t>& b = FKeyBuffers[static_cast<size_t>(Slot)];
  std::fill(b.begin(), b.end(), 0);
  if (FHandle && b.size() >= kKeyBufferHeaderSize + FRecordSize) FHandle->ClearRecord(b.data() + kKeyBufferHeaderSize);
}

void TNIMBRADataSet::BeginKeyEdit(int Slot, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = KeyBuffer(Slot);
  // The copy must precede ClearKeyBuffer, or a cancel would restore an emptied key.
  FKeyBuffers[5] = FKeyBuffers[static_cast<size_t>(Slot)];
  if (Clear) ClearKeyBuffer(Slot);
  SetState(dsSetKey);
  // The flag comes from the buffer itself, so a key that was just cleared starts as unmodified.
  SetModified(FKeyBuffer[0] != 0);
  DataEvent(deDataSetChange);
}

}  // namespace nimbra
