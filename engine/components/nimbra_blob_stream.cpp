/*
 * Gives stream access to one BLOB field of the dataset's active record, passing reads and writes
 * on to the data cursor. The constructor opens the BLOB, or takes over one that the field has
 * already modified; the destructor marks the field as modified, frees a BLOB that holds no pending
 * change and reports the change to the dataset. If there is no cursor, field number or active
 * record, the stream stays closed and its calls do nothing. The stream keeps references to the
 * field and dataset, so both must outlive it.
 */
#include "engine/components/nimbra_blob_stream.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "engine/components/dataset_texts.h"
#include "engine/components/nimbra_dataset.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"

namespace nimbra {

using namespace plat;
namespace texts = dataset_texts;

namespace {

// The cursor takes offsets and lengths as int32_t, while the stream counts in 64 bits. Each
// position must be held to this limit before it is narrowed.
constexpr std::int64_t kMaxCursorPosition = std::numeric_limits<int32_t>::max();
constexpr const char kPositionOutOfRange[] = "BLOB position %s is out of range for field '%s'";

bool EditState(TDataSetState State) { return State == dsEdit || State == dsInsert || State == dsSetKey; }

bool OldOrFilterState(TDataSetState State) { return State == dsFilter || State == dsOldValue; }

bool PendingModification(const TField& Field) {
  const auto* blob = dynamic_cast<const TBlobField*>(&Field);
  return blob != nullptr && blob->Modified();
}

}  // namespace

TNIMBRABlobStream::TNIMBRABlobStream(TField& Field, TBlobStreamMode Mode) : FField(Field) {
  FDataSet = dynamic_cast<TNIMBRABaseDataSet*>(Field.DataSet());
  if (FDataSet == nullptr) DatabaseErrorFmt(db_texts::kUnsupportedFieldType, {Field.FieldName()});
  // Negative field numbers become 0, which the next check treats as having no stored field.
  FFieldNo = static_cast<uint16_t>(std::max(Field.FieldNo(), 0));
  std::byte* buffer = nullptr;
  if (FDataSet->Handle() == nullptr || FFieldNo == 0 || !FDataSet->ActiveRecordBuffer(buffer)) return;
  FBuffer = reinterpret_cast<uint8_t*>(buffer);
  Open(Mode);
}

bool TNIMBRABlobStream::Physical() const { return FDataSet->UsePhysicalFields(); }

bool TNIMBRABlobStream::ReusesOpenBlob() const {
  // A modified field already has its BLOB open with unsaved content, and opening it again is
  // skipped. In the filter and old-value states the BLOB is opened regardless of that mark.
  return !OldOrFilterState(FDataSet->State()) && PendingModification(FField);
}

// Whether the BLOB opens for writing; raises where writing is refused.
bool TNIMBRABlobStream::MayWrite() {
  if (FField.ReadOnly()) DatabaseErrorFmt(texts::kFieldCannotBeModified, {FField.DisplayName()}, FDataSet);
  if (EditState(FDataSet->State())) return true;
  if (dynamic_cast<TNIMBRADataSet*>(FDataSet) != nullptr) DatabaseError(texts::kNotEditing, FDataSet);
  // Datasets that are not a TNIMBRADataSet get a read-only BLOB outside the edit states and no
  // error. Write then returns 0.
  return false;
}

void TNIMBRABlobStream::Open(TBlobStreamMode Mode) {
  TDataCursor& cursor = *FDataSet->Handle();
  bool writing = Mode != bmRead;
  if (!ReusesOpenBlob()) {
    if (writing) writing = MayWrite();
    int32_t size = 0;
    cursor.OpenBlob(FFieldNo, Record(), writing ? kBlobReadWrite : kBlobRead, Physical(), false, size);
  }
  FOpened = true;
  // Remembers the dataset's release count. If it has changed by the time the stream is destroyed,
  // the handle opened here is gone and the destructor must not touch it.
  FOpenedAtRelease = FDataSet->BlobHandleReleases();
  FWritable = writing;
  // bmWrite starts from an empty BLOB, whereas the other modes keep the content. If writing was
  // not granted, nothing is cut.
  if (writing && Mode == bmWrite) cursor.TruncateBlob(FFieldNo, Record(), 0, Physical());
}

TNIMBRABlobStream::~TNIMBRABlobStream() {
  // After a post or cancel the BLOB is stored or dropped and its handle
  // freed; marking the field then would hand the next edit a freed handle.
  if (!FOpened || FDataSet->BlobHandleReleases() != FOpenedAtRelease) return;
  try {
    // The field must be marked before FreeUnmodifiedBlob, which looks at that mark; in the other
    // order it would free the BLOB just written. The change event comes last, when the field's
    // state is settled.
    if (FModified) {
      if (auto* blob = dynamic_cast<TBlobField*>(&FField)) blob->SetModified(true);
    }
    FreeUnmodifiedBlob();
    if (FModified) FDataSet->DataEvent(deFieldChange, &FField);
  } catch (...) {
    // A destructor must not let an exception out, as that would end the program, so the dataset is
    // given it instead.
    FDataSet->HandleBlobStreamException(std::current_exception());
  }
}

void TNIMBRABlobStream::FreeUnmodifiedBlob() {
  if (OldOrFilterState(FDataSet->State()) || !PendingModification(FField))
    FDataSet->Handle()->FreeBlob(FFieldNo, Record(), Physical(), false);
}

void TNIMBRABlobStream::CheckPosition(std::int64_t Position) const {
  if (Position >= 0 && Position <= kMaxCursorPosition) return;
  DatabaseErrorFmt(kPositionOutOfRange, {std::to_string(Position), FField.DisplayName()}, FDataSet);
}

std::size_t TNIMBRABlobStream::Read(void* Buffer, std::size_t Count) {
  // Reading at a position outside the range yields 0 bytes, while writing there raises an error.
  if (!FOpened || FPosition < 0 || FPosition > kMaxCursorPosition) return 0;
  // Count is limited first so that it fits a signed type, then to the room left below the limit.
  // At position 2147483640 at most 7 bytes are requested.
  const auto count = static_cast<int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(Count, kMaxCursorPosition)),
                             kMaxCursorPosition - FPosition));
  int32_t got = 0;
  FDataSet->Handle()->GetBlob(FFieldNo, Record(), static_cast<int32_t>(FPosition), static_cast<uint8_t*>(Buffer),
                              count, got, Physical());
  // Advances by the bytes received, which may be fewer than requested at the end of the BLOB.
  FPosition += got;
  return static_cast<std::size_t>(std::max(got, 0));
}

std::size_t TNIMBRABlobStream::Write(const void* Buffer, std::size_t Count) {
  if (!FOpened || !FWritable) return 0;
  CheckPosition(FPosition);
  // Comparing with the remaining room avoids an overflow in position plus Count. The call then
  // always raises, naming 2147483648 as the position.
  if (Count > static_cast<std::size_t>(kMaxCursorPosition - FPosition)) CheckPosition(kMaxCursorPosition + 1);
  FDataSet->Handle()->PutBlob(FFieldNo, Record(), static_cast<int32_t>(FPosition),
                              static_cast<const uint8_t*>(Buffer), static_cast<int32_t>(Count), Physical());
  FPosition += static_cast<std::int64_t>(Count);
  FModified = true;
  return Count;
}

// Any position is accepted here, even a negative one; the later read, write or truncate deals with
// it. From the end, a size of 10 and an offset of -4 give 6.
std::int64_t TNIMBRABlobStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd: FPosition = Size() + Offset; break;
  }
  return FPosition;
}

std::int64_t TNIMBRABlobStream::Size() {
  if (!FOpened) return 0;
  int32_t size = 0;
  FDataSet->Handle()->GetBlobSize(FFieldNo, Record(), size, Physical());
  return size;
}

void TNIMBRABlobStream::SetSize(std::int64_t NewSize) {
  if (!FOpened || !FWritable) return;
  CheckPosition(NewSize);
  const std::int64_t old_size = Size();
  // An unchanged size returns early, so the stream does not count as modified and no change event
  // follows.
  if (NewSize == old_size) return;
  TDataCursor& cursor = *FDataSet->Handle();
  // To grow, zero bytes are put at the new end; to shrink, the tail is cut off. FPosition stays
  // where it is in both cases, even if it then lies beyond the end.
  if (NewSize > old_size)
    cursor.PutBlob(FFieldNo, Record(), static_cast<int32_t>(NewSize), nullptr, 0, Physical());
  else
    cursor.TruncateBlob(FFieldNo, Record(), static_cast<int32_t>(NewSize), Physical());
  FModified = true;
}

// Cuts the BLOB at the current position, so the caller seeks first. The stream counts as modified
// even if nothing lay behind that position.
void TNIMBRABlobStream::Truncate() {
  if (!FOpened || !FWritable) return;
  CheckPosition(FPosition);
  FDataSet->Handle()->TruncateBlob(FFieldNo, Record(), static_cast<int32_t>(FPosition), Physical());
  FModified = true;
}

}  // namespace nimbra
