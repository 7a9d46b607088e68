/*
 * Connects the framework's dataset with an engine cursor: it opens and closes the cursor, fetches
 * records into the framework's buffers and moves field, blob and key values between the two.
 * Opening creates the cursor, derives the field definitions, binds the fields and only then fixes
 * the buffer layout, since the layout depends on the calculated fields. Each record buffer holds
 * the engine record, the calculated fields, a small info block and the bookmark, and the dataset's
 * state decides which buffer a field access uses. Default fields and definitions survive a close
 * and are taken again if the next open would make the same ones.
 */
#include "engine/components/nimbra_dataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/components/nimbra_blob_stream.h"
#include "engine/components/nimbra_record.h"
#include "engine/components/dataset_texts.h"
#include "engine/components/engine_instance.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/record_fields.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/rtl/cp1252.h"

namespace nimbra {

using namespace plat;
namespace texts = dataset_texts;

namespace {

// GetRecord turns these two codes into grBOF and grEOF, so reaching either end of the data is not
// treated as an error.
constexpr uint16_t kReadBOF = 8705;
constexpr uint16_t kReadEOF = 8706;

bool CalcReadState(TDataSetState State) {
  return State == dsBrowse || State == dsEdit || State == dsInsert || State == dsCalcFields || State == dsBlockRead;
}

bool WriteState(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey || State == dsCalcFields || State == dsFilter ||
         State == dsNewValue || State == dsInternalCalc;
}

}  // namespace

// --- TNIMBRABaseDataSet ----------------------------------------------------------

bool TNIMBRABaseDataSet::ReadEngineField(const uint8_t* Record, uint16_t Number, uint16_t EngineSize, TField* Field,
                                         void* Buffer) {
  // The choice between physical and logical access is made once, so the reader below uses the same
  // field numbering whichever branch calls it.
  const bool physical = UsePhysicalFields();
  bool blank = true;
  auto read = [&](uint8_t* Target) {
    if (physical)
      FHandle->GetPhysicalField(Number, Record, Target, blank);
    else
      FHandle->GetField(Number, Record, Target, blank);
  };
  // A null buffer asks only whether the field has a value, and a blob is likewise read without a
  // target. Otherwise the engine may write straight into the buffer when its value fits, such as 4
  // bytes into 4.
  if (!Buffer || Field->IsBlob() || EngineSize <= Field->DataSize()) {
    read(Field->IsBlob() ? nullptr : static_cast<uint8_t*>(Buffer));
    return !blank;
  }
  // A framework value narrower than the engine's: never write past it.
  std::vector<uint8_t> scratch(EngineSize, 0);
  read(scratch.data());
  std::memcpy(Buffer, scratch.data(), static_cast<size_t>(Field->DataSize()));
  return !blank;
}

void TNIMBRABaseDataSet::WriteEngineField(uint8_t* Record, uint16_t Number, uint16_t EngineSize, TField* Field,
                                          const void* Buffer) {
  const auto* value = static_cast<const uint8_t*>(Buffer);
  std::vector<uint8_t> padded;
  // The engine reads its full field size. With an engine field of 20 bytes and a framework value
  // of 8, the value is copied and 12 zeros follow, so nothing is read past the caller's buffer. A
  // null value is passed on as null.
  if (value && !Field->IsBlob() && EngineSize > Field->DataSize()) {
    padded.assign(EngineSize, 0);
    std::memcpy(padded.data(), value, static_cast<size_t>(Field->DataSize()));
    value = padded.data();
  }
  if (UsePhysicalFields())
    FHandle->PutPhysicalField(Number, Record, value, false);
  else
    FHandle->PutField(Number, Record, value, false, false);
}

// Returns the blob's length, or 0 when there is no cursor, field, buffer or content. Bytes grows
// when needed but is never shortened: a 10 byte blob read into a 50 byte string leaves it at 50,
// so a caller must go by the returned length.
int TNIMBRABaseDataSet::GetBlobFieldData(int FieldNo, std::string& Bytes) {
  std::byte* b;
  if (!FHandle || FieldNo <= 0 || !GetActiveRecordBuffer(b)) return 0;
  const auto number = static_cast<uint16_t>(FieldNo);
  const bool physical = UsePhysicalFields();
  auto* rec = reinterpret_cast<uint8_t*>(b);
  const bool open = FHandle->ValidBlobHandle(number, rec, physical);
  int32_t size = 0;
  if (open)
    FHandle->GetBlobSize(number, rec, size, physical);
  else
    FHandle->OpenBlob(number, rec, kBlobRead, physical, false, size);
  // Frees the blob on every way out, but only if this call opened it; a handle that was already
  // open belongs to someone else and stays. Errors are swallowed because the destructor may run
  // while another exception is on its way.
  struct TFree {
    TDataCursor* Cursor;
    uint16_t Number;
    uint8_t* Rec;
    bool Physical;
    bool Keep;
    ~TFree() {
      if (Keep) return;
      try {
        Cursor->FreeBlob(Number, Rec, Physical, false);
      } catch (...) {
      }
    }
  } free_blob{FHandle, number, rec, physical, open};
  if (size <= 0) return 0;
  if (Bytes.size() < static_cast<size_t>(size)) Bytes.resize(static_cast<size_t>(size));
  int32_t got = 0;
  FHandle->GetBlob(number, rec, 0, reinterpret_cast<uint8_t*>(Bytes.data()), size, got, physical);
  return size;
}

// Does nothing without a cursor, an engine field or an active record, so it can be called in any
// state of the dataset.
void TNIMBRABaseDataSet::CloseBlob(TField* Field) {
  std::byte* b;
  if (!FHandle || Field->FieldNo() < 1 || !GetActiveRecordBuffer(b)) return;
  FHandle->FreeBlob(static_cast<uint16_t>(Field->FieldNo()), reinterpret_cast<uint8_t*>(b), UsePhysicalFields(),
                    false);
}

std::unique_ptr<TStream> TNIMBRABaseDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TNIMBRABlobStream>(*Field, Mode);
}

namespace {

// Shared by AddFieldDefinition and DefinedAs so that both agree: a required ftAutoInc field is
// defined as not required, and the comparison has to expect just that.
bool RequiredAsDefined(const TTranslatedField& Field) { return Field.Required && Field.DataType != ftAutoInc; }

// Whether Def is the definition AddFieldDefinition makes for Field.
bool DefinedAs(const TFieldDef& Def, const TTranslatedField& Field) {
  // Properties that AddFieldDefinition does not set are checked against their defaults. A property
  // newly set there must be compared here too, or outdated definitions would pass as current.
  return Def.Name() == Field.Name && Def.DataType() == Field.DataType && Def.Size() == Field.Size &&
         Def.FieldNo() == Field.FieldNo && Def.Attributes() == (RequiredAsDefined(Field) ? faRequired : 0) &&
         Def.Precision() == 0 && !Def.InternalCalcField() && !Def.HasChildDefs();
}

}  // namespace

void TNIMBRABaseDataSet::AddFieldDefinition(const TTranslatedField& Field) {
  if (Field.DataType == ftUnknown) return;
  // Each BeginUpdate needs its EndUpdate, also when a setter throws, or the definitions would stay
  // in update mode.
  FieldDefs().BeginUpdate();
  try {
    TFieldDef* def = FieldDefs().AddFieldDef();
    def->SetName(Field.Name);
    def->SetDataType(Field.DataType);
    def->SetSize(Field.Size);
    def->SetRequired(RequiredAsDefined(Field));
    def->SetFieldNo(Field.FieldNo);
  } catch (...) {
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

// --- Construction and the cursor --------------------------------------------------

TNIMBRADataSet::TNIMBRADataSet(TComponent* Owner) : TNIMBRABaseDataSet(Owner) {}

TNIMBRADataSet::~TNIMBRADataSet() {
  // Comes first so that the close below destroys the default fields instead of setting them aside
  // for another open.
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // A failing close must not escape a destructor; the cursor goes below.
  }
  try {
    DestroyHandle();
  } catch (...) {
  }
  DiscardKeptFields();
}

void TNIMBRADataSet::DestroyHandle() {
  FLongReads = 0;
  // The hold refers to the cursor, so it has to go before the cursor is closed.
  FLongReadHold.reset();  // gives the lock back, quietly
  TDataCursor* cursor = FHandle;
  // Cleared before closing, so that a failing CloseCursor leaves no pointer to a deleted cursor.
  FHandle = nullptr;
  FHandleAtBeginning = false;
  // A cursor that is a result set is only let go of here, not closed or deleted. Any other is
  // owned from the next line on and freed even if closing throws.
  if (!cursor || cursor->ResultSet()) return;
  std::unique_ptr<TDataCursor> owned(cursor);
  owned->CloseCursor(true);
}

// Creates the cursor unless there already is one. An info query wants only the field definitions,
// so its cursor is dropped again whether reading them succeeds or throws.
void TNIMBRADataSet::OpenCursor(bool InfoQuery) {
  if (!FHandle) FHandle = CreateHandle();
  if (!FHandle) DatabaseError(texts::kErrorCreatingHandle, this);
  if (!InfoQuery) return TDataSet::OpenCursor(false);
  try {
    InternalInitFieldDefs();
  } catch (...) {
    DestroyHandle();
    throw;
  }
  DestroyHandle();
}

// Cached updates are left while the cursor still exists. After that the cursor is destroyed on
// both paths, so a failing close cannot leave it open.
void TNIMBRADataSet::CloseCursor() {
  LeaveCachedUpdates();
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    DestroyHandle();
    throw;
  }
  DestroyHandle();
}

void TNIMBRADataSet::DoBeforeClose() {
  TDataSet::DoBeforeClose();
  // The state is read after the inherited call because a handler run there may already have posted
  // or cancelled. What is still pending is given up.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
}

void TNIMBRADataSet::InternalOpen() {
  // The mark is valid for one open only, so it is taken and cleared in one step. It spares the
  // move to the beginning at the end of this method.
  const bool placed = std::exchange(FHandleAtBeginning, false);
  FRecordSize = FHandle->RecordSize();
  SetBookmarkSize(FHandle->BookmarkSize());
  FCanModify = !FHandle->ReadOnly();
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  CacheFieldPlaces();
  if (!DefaultFields())
    DiscardKeptFields();
  else if (!TakeBackKeptFields())
    CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();
  // Has to follow BindFields, which settles the size of the calculated area, and come before the
  // old-record buffer, which is sized from the result.
  ComputeBufferLayout();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  AllocateKeyBuffers();
  FHandle->SetReadAheadRecords(FLocalReadSize);
  FHandle->SetRecordsToRead(FRemoteReadSize);
  CursorOpened();
  if (Filtered()) ActivateFilters();
  // An activated filter may exclude the record the cursor stands on, so then the move is made even
  // if the cursor was already at the beginning.
  if (!placed || Filtered()) FHandle->SetToBegin();
}

// Resets what belongs to the open cursor but leaves the cursor itself; CloseCursor destroys that
// afterwards.
void TNIMBRADataSet::InternalClose() {
  FExprFilter = 0;
  FFuncFilter = 0;
  ClearKeyBuffers();
  FOldRecordBuffer.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  FCanModify = false;
  FCaseInsIndex = false;
}

// --- Default fields kept from one open to the next -------------------------------

namespace {

// Whether a text field has the fixed width Def gives it.
bool FixedAsMade(const TField& Field, const TFieldDef& Def) {
  const auto* text = dynamic_cast<const TStringField*>(&Field);
  // A field that is no string field has no fixed width to compare and passes.
  return text == nullptr || text->FixedChar() == ((Def.Attributes() & faFixed) != 0 || Def.DataType() == ftFixedChar);
}

// Whether Field is the field TFieldDef::CreateField makes from Def.
bool MadeFrom(const TField& Field, const TFieldDef& Def) {
  const bool text = Def.DataType() == ftString || Def.DataType() == ftFixedChar || Def.DataType() == ftWideString ||
                    Def.DataType() == ftGuid;
  return Field.FieldName() == Def.Name() && Field.DataType() == Def.DataType() && Field.Size() == Def.Size() &&
         Field.Required() == Def.Required() && Field.ReadOnly() == ((Def.Attributes() & faReadonly) != 0) &&
         Field.FieldKind() == (Def.InternalCalcField() ? fkInternalCalc : fkData) && (!text || FixedAsMade(Field, Def));
}

// Whether Fields are the fields CreateFields makes from Defs: one for each
// definition with a type that is not hidden, in order.
bool MadeFrom(const std::vector<TField*>& Fields, const TFieldDefs& Defs) {
  size_t next = 0;
  for (int i = 0; i < Defs.Count(); ++i) {
    const TFieldDef& def = *Defs.Items(i);
    // Definitions that CreateFields makes no field for are skipped here as well, otherwise the two
    // lists would run out of step.
    if (def.DataType() == ftUnknown || (def.Attributes() & faHiddenCol)) continue;
    if (next == Fields.size() || !MadeFrom(*Fields[next], def)) return false;
    ++next;
  }
  // Kept fields left over count as a mismatch, and an empty list never matches, so a first open
  // goes on to create its fields.
  return next > 0 && next == Fields.size();
}

}  // namespace

void TNIMBRADataSet::ReleaseDefaultFields() {
  DiscardKeptFields();
  // Fields are kept only while the dataset is closed or opening. In other states, and during
  // destruction, they are destroyed at once.
  if (IsDestroying() || (State() != dsInactive && State() != dsOpening)) return DestroyFields();
  // Taken from the end, as DestroyFields frees them.
  while (Fields().Count() > 0) {
    TField* field = Fields()[Fields().Count() - 1];
    // Detaching removes the field from Fields(), which is what ends this loop.
    field->SetDataSet(nullptr);
    FKeptFields.push_back(field);
  }
  // Taking from the end turned Id, Name, Price into Price, Name, Id. Reversing restores the order
  // in which MadeFrom compares them and TakeBackKeptFields attaches them.
  std::reverse(FKeptFields.begin(), FKeptFields.end());
}

// All or nothing: one differing field discards the whole set, and the caller then creates new
// fields.
bool TNIMBRADataSet::TakeBackKeptFields() {
  if (!MadeFrom(FKeptFields, FieldDefs())) {
    DiscardKeptFields();
    return false;
  }
  for (TField* field : FKeptFields) field->SetDataSet(this);
  FKeptFields.clear();
  return true;
}

void TNIMBRADataSet::DiscardKeptFields() {
  for (TField* field : FKeptFields) delete field;
  FKeptFields.clear();
}

// A dataset opened again on the fields it had (a query executed anew) keeps
// its definitions: rebuilding them would make the same ones.
void TNIMBRADataSet::InternalInitFieldDefs() {
  const std::vector<TFieldDefinition>& fields = FHandle->FieldDefinitions();
  // The smaller of both counts keeps the loops inside the list even if the cursor reports more
  // fields than it has definitions.
  const size_t count = std::min<size_t>(FHandle->FieldCount(), fields.size());
  if (KeepsFieldDefs() && FieldDefsDefine(fields, count)) return;
  ClearFieldDefs();
  for (size_t i = 0; i < count; ++i) {
    if (fields[i].Hidden) continue;
    AddFieldDefinition(TranslateFieldDefinition(fields[i]));
  }
}

// Skips hidden and unknown fields as the rebuilding does. For Id, a hidden field and Name, the two
// definitions Id and Name match; a third definition left over makes the result false.
bool TNIMBRADataSet::FieldDefsDefine(const std::vector<TFieldDefinition>& Fields, size_t Count) {
  int next = 0;
  for (size_t i = 0; i < Count; ++i) {
    if (Fields[i].Hidden) continue;
    const TTranslatedField field = TranslateFieldShape(Fields[i]);
    if (field.DataType == ftUnknown) continue;
    if (next == FieldDefs().Count() || !DefinedAs(*FieldDefs().Items(next), field)) return false;
    ++next;
  }
  return next == FieldDefs().Count();
}

void TNIMBRADataSet::SetDisplayLabels() {
  if (!FAutoDisplayLabels || !FHandle) return;
  for (TField* f : Fields()) {
    if (f->FieldNo() <= 0 || f->FieldKind() == fkCalculated) continue;
    const std::string& description = FHandle->GetFieldDefinition(static_cast<uint16_t>(f->FieldNo())).Description;
    // A field without a description keeps the label it has.
    if (!description.empty()) f->SetDisplayLabel(Cp1252ToUtf8(description));
  }
}

namespace {

// Whether Utf8 is the UTF-8 form of Cp1252, without converting it when it
// is ASCII (the same bytes in both).
bool SameAsConverted(const std::string& Utf8, const std::string& Cp1252) {
  // The test for ASCII saves building a converted string in the usual case. Only a byte of 0x80 or
  // above makes the conversion necessary.
  const bool ascii =
      std::all_of(Cp1252.begin(), Cp1252.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
  return ascii ? Utf8 == Cp1252 : Utf8 == Cp1252ToUtf8(Cp1252);
}

}  // namespace

// A dataset opened again on the fields it had mostly finds their origins
// unchanged.
void TNIMBRADataSet::SetFieldOrigins() {
  if (!FHandle) return;
  for (TField* f : Fields()) {
    if (f->FieldNo() <= 0 || f->FieldKind() == fkCalculated) continue;
    const std::string& origin = FHandle->GetFieldDefinition(static_cast<uint16_t>(f->FieldNo())).FieldOrigin;
    if (!SameAsConverted(f->Origin(), origin)) f->SetOrigin(Cp1252ToUtf8(origin));
  }
}

void TNIMBRADataSet::SetAutoDisplayLabels(bool Value) {
  FAutoDisplayLabels = Value;
  // Switching the property off does not take back labels already set, since SetDisplayLabels
  // returns at once then.
  if (Active()) SetDisplayLabels();
}

// --- Index and buffer layout ----------------------------------------------------------

void TNIMBRADataSet::GetIndexInfo() {
  // Everything is cleared first, so a result set or a missing index ends with no index fields.
  // IsIndexField is then false for each field, and CheckFieldWritable drops its index test.
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  FKeySize = 0;
  FIndexFieldMap.fill(0);
  if (!FHandle || FHandle->ResultSet()) return;
  const TIndexDefinition* def = FHandle->GetIndexDefinition(FHandle->IndexPos());
  if (!def) return;
  FCaseInsIndex = def->KeyCaseInsensitive;
  FIndexFieldCount = def->KeyFieldCount;
  FIndexFieldMap = def->KeyFields;
  FKeySize = def->KeySize;
}

void TNIMBRADataSet::ComputeBufferLayout() {
  FRecordSize = FHandle->RecordSize();
  SetBookmarkSize(FHandle->BookmarkSize());
  // With a record of 100 bytes and 20 bytes of calculated fields, the info block starts at 120 and
  // the bookmark at 120 plus kRecInfoSize. The offsets build on each other, so the order of these
  // lines matters.
  FRecInfoOfs = FRecordSize + static_cast<uint32_t>(CalcFieldsSize());
  FBookmarkOfs = FRecInfoOfs + kRecInfoSize;
  FRecBufSize = FBookmarkOfs + static_cast<uint32_t>(BookmarkSize());
}

void TNIMBRADataSet::CacheFieldPlaces() {
  // One entry more than there are fields, so that field numbers, which start at 1, can be used as
  // the index directly.
  FFieldPlaces.assign(FHandle->FieldCount() + 1u, {});
  const auto record_size = static_cast<uint16_t>(FHandle->RecordSize());
  for (uint16_t i = 1; i <= FHandle->FieldCount(); ++i) {
    const TFieldDefinition& field = FHandle->GetFieldDefinition(i);
    FFieldPlaces[i] = {field.DataSize, field.Offset, ReadsInPlace(field, record_size)};
  }
  // Remembers which cursor the offsets belong to; ReadFieldInPlace refuses them for any other.
  FPlacesCursor = FHandle;
}

uint16_t TNIMBRADataSet::EngineDataSize(uint16_t FieldNo) {
  if (FieldNo < FFieldPlaces.size()) return FFieldPlaces[FieldNo].DataSize;
  return FHandle->GetFieldDefinition(FieldNo).DataSize;
}

// Returns false when the field cannot be read this way, and the caller must go through the cursor.
// The blank state is a separate answer in Present, which is set only when the result is true.
bool TNIMBRADataSet::ReadFieldInPlace(const uint8_t* Record, uint16_t FieldNo, const TField* Field, void* Buffer,
                                      bool& Present) const {
  if (FieldNo >= FFieldPlaces.size() || FPlacesCursor != FHandle || Field->IsBlob()) return false;
  const TFieldPlace& place = FFieldPlaces[FieldNo];
  if (!place.InPlace) return false;
  // A framework value narrower than the engine's: never write past it.
  if (Buffer) {
    const size_t size = std::min<size_t>(place.DataSize, static_cast<size_t>(Field->DataSize()));
    std::memcpy(Buffer, Record + place.Offset + 1, size);
  }
  // A field starts with its presence byte and the value follows: at offset 24, byte 24 tells
  // whether there is a value and the value begins at byte 25.
  Present = Record[place.Offset] != 0;
  return true;
}

// Every key buffer starts as a header of zeros and a cleared record.
void TNIMBRADataSet::AllocateKeyBuffers() {
  try {
    // The record part starts behind the header, so both clearing here and GetActiveRecordBuffer
    // add the header size.
    std::vector<uint8_t> cleared(FRecordSize + kKeyBufferHeaderSize, 0);
    FHandle->ClearRecord(cleared.data() + kKeyBufferHeaderSize);
    for (auto* set : {&FKeyBuffers, &FSaveKeyBuffers})
      for (std::vector<uint8_t>& b : *set) b = cleared;
  } catch (...) {
    ClearKeyBuffers();
    throw;
  }
  // Points into the vector's memory, so it must be set again whenever that buffer is resized or
  // replaced.
  FKeyBuffer = FKeyBuffers[0].data();
}

void TNIMBRADataSet::ClearKeyBuffers() {
  for (auto& b : FKeyBuffers) b.clear();
  for (auto& b : FSaveKeyBuffers) b.clear();
  FKeyBuffer = nullptr;
}

// The bookmark size can change with the index, so the buffers are freed, the layout is computed
// anew and the buffers are allocated again. Positioning the cursor on the active record comes
// first, while the old buffers still hold its bookmark.
void TNIMBRADataSet::SwitchToIndex(const std::string& IndexName) {
  UpdateCursorPos();
  FHandle->SetIndexName(Utf8ToCp1252(IndexName));
  FKeySize = 0;
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  SetBufListSize(0);
  ComputeBufferLayout();
  try {
    GrowBufferList(BufferCount() + 1);
  } catch (...) {
    // Without buffers the dataset cannot go on, so it is closed before the error is passed on.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
  // The new buffers hold nothing yet: show the record the cursor kept.
  if (Active()) Resync(false, false);
}

bool TNIMBRADataSet::IsIndexField(const TField* Field) const {
  if (Field->FieldNo() <= 0) return false;
  // Calculated fields were ruled out above. The second bound keeps the loop within the map,
  // whatever count the index reports.
  for (uint32_t i = 0; i < FIndexFieldCount && i < kMaxKeyFields; ++i)
    if (FIndexFieldMap[i] == Field->FieldNo()) return true;
  return false;
}

// --- Record buffers --------------------------------------------------------------------

std::byte* TNIMBRADataSet::AllocRecordBuffer() { return new std::byte[FRecBufSize](); }

void TNIMBRADataSet::FreeRecordBuffer(std::byte*& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TNIMBRADataSet::InternalInitRecord(std::byte* Buffer) { FHandle->InitRecord(Record(Buffer)); }

void TNIMBRADataSet::InitRecord(std::byte* Buffer) {
  TDataSet::InitRecord(Buffer);
  uint8_t* info = Record(Buffer) + FRecInfoOfs;
  // The info block holds the record number in its first four bytes, low byte first, and the
  // bookmark flag in the fifth. A new record has number 0 and bfInserted, so GetCurrentRecord does
  // not look for it in the table.
  PutLEInt32(info, 0);
  info[4] = bfInserted;
}

void TNIMBRADataSet::ClearCalcFields(std::byte* Buffer) {
  // Clears just the range between the record and the info block, so number, flag and bookmark
  // stay.
  std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

TGetResult TNIMBRADataSet::GetRecord(std::byte* Buffer, TGetMode Mode, bool DoCheck) {
  if (!FHandle) return grError;
  uint16_t code = 0;
  std::exception_ptr error;
  try {
    uint8_t* rec = Record(Buffer);
    // Each fetch renews the hold, if a long read is in progress.
    if (FLongReadHold) FLongReadHold->Renew();
    code = Mode == gmCurrent ? FHandle->GetCurrentRecord(rec, false)
           : Mode == gmNext  ? FHandle->GetNextRecord(rec)
                             : FHandle->GetPriorRecord(rec);
  } catch (...) {
    // The engine may report an outcome by code or by exception. Both end up as a code here, so the
    // ends of the data are recognised either way, while the original exception is kept for
    // rethrowing.
    error = std::current_exception();
    code = ConvertExceptionToCode(error);
  }
  uint8_t* info = Record(Buffer) + FRecInfoOfs;
  if (code == 0) {
    PutLEInt32(info, FHandle->RecordNumber());
    info[4] = bfCurrent;
    // Calculated fields and bookmark are filled only after a successful read, as they derive from
    // the record just fetched.
    GetCalcFields(Buffer);
    FHandle->GetBookmark(Record(Buffer) + FBookmarkOfs);
    return grOK;
  }
  if (code == kReadBOF || code == kReadEOF || code == NIMBRA_NOCURRREC) PutLEInt32(info, FHandle->RecordNumber());
  if (code == kReadBOF) return grBOF;
  if (code == kReadEOF) return grEOF;
  // With DoCheck the caller gets the original exception, or one raised from the code; without it a
  // failure shows only as grError.
  if (DoCheck) {
    if (error) std::rethrow_exception(error);
    FHandle->CheckError(code, {});
  }
  return grError;
}

bool TNIMBRADataSet::GetCurrentRecord(std::byte* Buffer) {
  // A record not yet in the table, or one whose flag is no longer bfCurrent, has nothing to be
  // read again.
  if (!FHandle || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  // The cursor may stand on another of the buffered records, so it is moved to the active one
  // before reading.
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(Record(Buffer), false) == 0;
}

TBookmarkFlag TNIMBRADataSet::GetBookmarkFlag(std::byte* Buffer) {
  return static_cast<TBookmarkFlag>(Record(Buffer)[FRecInfoOfs + 4]);
}

void TNIMBRADataSet::SetBookmarkFlag(std::byte* Buffer, TBookmarkFlag Flag) { Record(Buffer)[FRecInfoOfs + 4] = Flag; }

void TNIMBRADataSet::GetBookmarkData(std::byte* Buffer, TBookmark& Bookmark) {
  Bookmark.assign(reinterpret_cast<const char*>(Buffer + FBookmarkOfs), static_cast<size_t>(BookmarkSize()));
}

void TNIMBRADataSet::SetBookmarkData(std::byte* Buffer, const TBookmark& Bookmark) {
  // A bookmark may be shorter or longer than the place for it; the smaller size keeps the copy
  // within both.
  const size_t n = std::min(Bookmark.size(), static_cast<size_t>(BookmarkSize()));
  std::memcpy(Buffer + FBookmarkOfs, Bookmark.data(), n);
}

// --- Counting and record numbers --------------------------------------------------------

int TNIMBRADataSet::RecordCount() {
  CheckActive();
  if (!FHandle) return 0;
  // With FilterRecordCounts off, a filtered or linked dataset reports the total instead of the
  // filtered count. IsSequenced depends on the same setting, so the two need to change together.
  if (!GlobalEngineInstance().FilterRecordCounts() && (FHandle->FiltersInEffect() || FHandle->SourceTable()))
    return FHandle->TotalRecordCount();
  return FHandle->RecordCount();
}

bool TNIMBRADataSet::IsSequenced() {
  if (!GlobalEngineInstance().FilterRecordCounts()) return FHandle != nullptr;
  return FHandle && !FHandle->FiltersInEffect() && !FHandle->SourceTable();
}

int TNIMBRADataSet::RecNo() {
  std::byte* buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer || (State() != dsCalcFields && IsEmpty())) return 0;
  // The number is the one GetRecord stored with the buffer, so the cursor need not move. A newly
  // inserted record gives 0.
  return GetLEInt32(Record(buffer) + FRecInfoOfs);
}

void TNIMBRADataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  // Going to the current number is no move, so no scroll events are raised for it.
  if (Value == RecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(Value);
  Resync(false, true);
  DoAfterScroll();
}

// --- Field data ----------------------------------------------------------------------------

bool TNIMBRADataSet::GetActiveRecordBuffer(std::byte*& Buffer) {
  // Each state has its own source of values. A state without one leaves the null set here, and the
  // caller gets false and must not touch the buffer.
  Buffer = nullptr;
  switch (State()) {
    case dsSetKey:
      // The key buffer starts with its header; skipping it lets field access work as on an
      // ordinary record.
      if (FKeyBuffer) Buffer = reinterpret_cast<std::byte*>(FKeyBuffer + kKeyBufferHeaderSize);
      break;
    case dsCalcFields:
      Buffer = FLookupBuffer ? FLookupBuffer : CalcBuffer();
      break;
    case dsFilter:
      Buffer = FFilterBuffer;
      break;
    case dsOldValue:
      if (!FOldRecordBuffer.empty()) Buffer = reinterpret_cast<std::byte*>(FOldRecordBuffer.data());
      break;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      Buffer = ActiveBuffer();
      break;
    case dsCurValue:
    case dsInternalCalc:
    case dsOpening:
      break;
    default:
      if (!IsEmpty()) Buffer = ActiveBuffer();
      break;
  }
  return Buffer != nullptr;
}

bool TNIMBRADataSet::GetFieldData(int FieldNo, void* Buffer) {
  std::byte* b;
  if (!FHandle || !GetActiveRecordBuffer(b) || FieldNo <= 0) return false;
  bool blank = true;
  // This overload knows only the field number, so it cannot tell how large the caller's buffer is;
  // the caller must provide the engine's full field size.
  FHandle->GetField(static_cast<uint16_t>(FieldNo), Record(b), static_cast<uint8_t*>(Buffer), blank);
  return !blank;
}

bool TNIMBRADataSet::GetFieldData(TField* Field, void* Buffer) {
  std::byte* b;
  if (!FHandle || !GetActiveRecordBuffer(b)) return false;
  if (Field->FieldNo() > 0) {
    const auto number = static_cast<uint16_t>(Field->FieldNo());
    bool present;
    // Tries the direct copy first and falls back to the cursor where the place is not known or not
    // readable directly.
    if (ReadFieldInPlace(Record(b), number, Field, Buffer, present)) return present;
    return ReadEngineField(Record(b), number, EngineDataSize(number), Field, Buffer);
  }
  // Key buffers end with the engine record, so reading a calculated field in dsSetKey would run
  // past them. Such states report the field as blank.
  if (!CalcReadState(State())) return false;
  // A calculated field is stored like an engine field: with a record of 100 bytes and Offset 9,
  // byte 109 is the presence byte and the value starts at 110.
  const std::byte* p = b + FRecordSize + Field->Offset();
  if (p[0] == std::byte{0}) return false;
  if (Buffer) std::memcpy(Buffer, p + 1, static_cast<size_t>(Field->DataSize()));
  return true;
}

void TNIMBRADataSet::CheckFieldWritable(TField* Field, TDataSetState State) {
  if (!WriteState(State)) DatabaseError(texts::kNotEditing, this);
  // A key can be built only from fields of the active index. Without index information, other
  // fields pass this test too.
  if (State == dsSetKey && (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !IsIndexField(Field))))
    DatabaseErrorFmt(texts::kFieldNotInIndex, {Field->DisplayName()}, this);
  // Calculated fields are done here, so they can be written in dsCalcFields, where the next line
  // refuses engine fields.
  if (Field->FieldNo() < 1) return;
  if (State == dsCalcFields) DatabaseError(texts::kNotEditing, this);
  if (Field->ReadOnly() && State != dsSetKey && State != dsFilter)
    DatabaseErrorFmt(texts::kFieldCannotBeModified, {Field->DisplayName()}, this);
}

void TNIMBRADataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  CheckFieldWritable(Field, state);
  // Clearing a blob means truncating its content, not just marking the field blank. Key and filter
  // buffers are excepted and take the ordinary path.
  if (!Buffer && Field->IsBlob() && state != dsSetKey && state != dsFilter) return SetBlobFieldData(Field, {});
  std::byte* b;
  if (!GetActiveRecordBuffer(b)) DatabaseError(texts::kNotEditing, this);
  if (Field->FieldNo() < 1) {
    // Only full record buffers have a calculated area.
    if (state == dsSetKey || state == dsFilter || state == dsOldValue) DatabaseError(texts::kNotEditing, this);
    std::byte* p = b + FRecordSize + Field->Offset();
    p[0] = Buffer ? std::byte{1} : std::byte{0};
    if (Buffer)
      std::memcpy(p + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    else
      std::memset(p + 1, 0, static_cast<size_t>(Field->DataSize()));
  } else {
    // Runs before the write, so a validation that throws leaves the record as it was.
    if (state != dsFilter) Field->Validate(Buffer);
    if (Field->FieldKind() != fkInternalCalc) {
      const auto number = static_cast<uint16_t>(Field->FieldNo());
      WriteEngineField(Record(b), number, EngineDataSize(number), Field, Buffer);
    }
  }
  NotifyFieldChange(Field);
}

void TNIMBRADataSet::NotifyFieldChange(TField* Field) {
  const TDataSetState state = State();
  // Values set in these states are worked out or compared internally and are not edits, so no one
  // is told.
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue) return;
  DataEvent(deFieldChange, Field);
  if (Field->FieldKind() != fkData || Field->FieldNo() < 1 || !FHandle->HasExpressionFields()) return;
  for (TField* f : Fields()) {
    if (f == Field || f->FieldNo() < 1 || f->FieldKind() != fkData) continue;
    // Expression fields may depend on the field just written, so each of them is reported as
    // changed as well.
    if (FHandle->GetFieldDefinition(static_cast<uint16_t>(f->FieldNo())).ExpressionField) DataEvent(deFieldChange, f);
  }
}

void TNIMBRADataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  if (State == dsOldValue) DatabaseErrorFmt(texts::kFieldCannotBeModified, {Field->DisplayName()}, this);
  TDataSet::SetStateFieldValue(State, Field, Value);
}

// Replaces the whole content. The blob is opened for writing if it is not yet valid in this
// record, and it stays open afterwards.
void TNIMBRADataSet::SetBlobFieldData(TField* Field, const std::string& Bytes) {
  if (State() != dsEdit && State() != dsInsert) DatabaseError(texts::kNotEditing, this);
  if (Field->ReadOnly()) DatabaseErrorFmt(texts::kFieldCannotBeModified, {Field->DisplayName()}, this);
  if (!Field->IsBlob() || Field->FieldNo() < 1) DatabaseErrorFmt(db_texts::kNotBlobField, {Field->DisplayName()}, this);
  const auto number = static_cast<uint16_t>(Field->FieldNo());
  uint8_t* rec = Record(ActiveBuffer());
  if (!FHandle->ValidBlobHandle(number, rec, false)) {
    int32_t size = 0;
    FHandle->OpenBlob(number, rec, kBlobReadWrite, false, false, size);
  }
  // Cutting to zero first leaves no old tail: writing 10 bytes over 50 gives 10. For empty content
  // this already completes the work.
  FHandle->TruncateBlob(number, rec, 0, false);
  if (!Bytes.empty())
    FHandle->PutBlob(number, rec, 0, reinterpret_cast<const uint8_t*>(Bytes.data()),
                     static_cast<int32_t>(Bytes.size()), false);
  if (auto* blob = dynamic_cast<TBlobField*>(Field)) blob->SetModified(true);
  DataEvent(deFieldChange, Field);
}

// --- Forwards ------------------------------------------------------------------------------

int32_t TNIMBRADataSet::RecordID() {
  // During calculation this goes straight to the calculation buffer, whereas GetActiveRecordBuffer
  // would prefer a lookup buffer. Without a record the result is 0.
  std::byte* b = State() == dsCalcFields ? CalcBuffer() : nullptr;
  if (!b && !GetActiveRecordBuffer(b)) return 0;
  return TDataCursor::GetRecordID(Record(b));
}

void TNIMBRADataSet::SetRecordID(int32_t Value) {
  std::byte* b;
  if (!GetActiveRecordBuffer(b)) DatabaseError(texts::kNotEditing, this);
  // Changes only the buffer of the current state; nothing is written to the table here.
  TDataCursor::PutRecordID(Record(b), Value);
}

std::string TNIMBRADataSet::RecordHash() {
  std::byte* b = State() == dsCalcFields ? CalcBuffer() : nullptr;
  if (!b && !GetActiveRecordBuffer(b)) return {};
  return MD5DigestToStr(TDataCursor::GetRecordHash(Record(b)));
}

void TNIMBRADataSet::FlushBuffers() {
  CheckActive();
  // The engine's own buffers are written out only for an exclusively opened table outside a
  // transaction, while the operating system's are flushed in either case.
  if (FHandle->Exclusive() && !FHandle->InTransaction()) FHandle->FlushBuffers(true, false, false, false, false);
  FHandle->FlushOSBuffers();
}

void TNIMBRADataSet::SetRemoteReadSize(int32_t Value) {
  // Zero and negative sizes are ignored. A valid size is stored even without a cursor, and
  // InternalOpen hands it to the next one.
  if (Value <= 0 || Value == FRemoteReadSize) return;
  FRemoteReadSize = Value;
  if (FHandle) FHandle->SetRecordsToRead(Value);
}

namespace {

// The cursor's records-to-read raised to at least Count while it lives.
class TScreenfulRead {
 public:
  TScreenfulRead(TDataCursor* Cursor, int Count) : FCursor(Cursor) {
    if (FCursor == nullptr) return;
    FSaved = FCursor->RecordsToRead();
    // Raises, never lowers: a saved size of 1 with 20 buffers becomes 20, while a saved 50 stays
    // 50.
    FCursor->SetRecordsToRead(std::max(FSaved, Count));
  }
  ~TScreenfulRead() {
    // Restoring in the destructor brings the old size back also when the fetch throws.
    if (FCursor != nullptr) FCursor->SetRecordsToRead(FSaved);
  }
  TScreenfulRead(const TScreenfulRead&) = delete;
  TScreenfulRead& operator=(const TScreenfulRead&) = delete;

 private:
  TDataCursor* FCursor;
  int32_t FSaved = 1;
};

}  // namespace

int TNIMBRADataSet::GetNextRecords() {
  TScreenfulRead screenful(FHandle, BufferCount());
  return TDataSet::GetNextRecords();
}

int TNIMBRADataSet::GetPriorRecords() {
  TScreenfulRead screenful(FHandle, BufferCount());
  return TDataSet::GetPriorRecords();
}

void TNIMBRADataSet::SetLocalReadSize(int32_t Value) {
  if (Value <= 0 || Value == FLocalReadSize) return;
  FLocalReadSize = Value;
  if (FHandle) FHandle->SetReadAheadRecords(Value);
}

void TNIMBRADataSet::SetBlockReadSize(int Value) {
  TDataSet::SetBlockReadSize(Value);
  // A size of 0 ends block reading in the inherited call but is ignored by SetRemoteReadSize, so
  // the last remote read size stays in force.
  SetRemoteReadSize(Value);
}

// Deferred: a short read (a grid of a few rows whose records are cached)
// takes no lock for it.
void TNIMBRADataSet::BeginLongRead() {
  // Calls may nest, and only the outermost creates the hold. The counter rises without a cursor
  // too, so that each EndLongRead finds its match.
  if (FLongReads++ > 0 || !FHandle) return;
  FLongReadHold = std::make_unique<TReadLockHold>(std::vector<TDataCursor*>{FHandle},
                                                  TReadLockHoldOptions{.Deferred = true});
}

void TNIMBRADataSet::EndLongRead() {
  // An EndLongRead without a matching begin is ignored; this can happen after DestroyHandle has
  // set the counter back to 0.
  if (FLongReads == 0 || --FLongReads > 0) return;
  // Moved out of the member first, so the dataset no longer refers to the hold even if releasing
  // it throws.
  std::unique_ptr<TReadLockHold> hold = std::move(FLongReadHold);
  if (hold) hold->Release();
}

}  // namespace nimbra
