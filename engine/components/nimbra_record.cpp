/*
 * Wraps a record buffer held by the engine so that event handlers can use it as a one-row dataset.
 * Bind stores the cursor and buffer pointers, then opens or refreshes; opening builds the field
 * list from the cursor and notes the key fields of its index. Field access then goes through
 * ActiveRecord to the engine's own memory, so a write is visible to the engine without a post.
 * GetRecord copies nothing and just keeps a position around the single record. ForCursor ties one
 * wrapper to each cursor's slot, which takes over its lifetime.
 */
#include "engine/components/nimbra_record.h"

#include <cstring>

#include "engine/components/nimbra_blob_stream.h"
#include "engine/storage/md5.h"
#include "platform/data/database_error.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

using namespace plat;

namespace {

constexpr const char kNoRecordCursor[] = "The record is not bound to a cursor";

// Set-key state counts as writable here, although Editing() covers edit and insert only.
bool WriteState(TDataSetState State) { return State == dsEdit || State == dsInsert || State == dsSetKey; }

// The slot stores an untyped pointer, so the cast must name exactly the type that ForCursor bound.
void FreeRecordObject(void* Object) { delete static_cast<TNIMBRARecord*>(Object); }

}  // namespace

// --- TNIMBRARecordDataSet -----------------------------------------------------------------

TNIMBRARecordDataSet::TNIMBRARecordDataSet(TComponent* Owner) : TNIMBRABaseDataSet(Owner) {}

// Closing has to happen here, while this class's InternalClose override can still be reached; from
// the base destructor the virtual call would no longer arrive at it.
TNIMBRARecordDataSet::~TNIMBRARecordDataSet() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // Closing only unbinds fields; nothing the engine holds is lost.
  }
}

// The members are set before Open or Refresh because opening reads them: InternalInitFieldDefs
// throws without FHandle and picks the field set by FPhysicalFields.
void TNIMBRARecordDataSet::Bind(const TBinding& Binding) {
  FHandle = Binding.Cursor;
  FPhysicalFields = Binding.PhysicalFields;
  FRecordNumber = Binding.RecordNumber;
  FRecordBuffer = Binding.RecordBuffer;
  FOldRecordBuffer = Binding.OldRecordBuffer;
  if (Active())
    Refresh();
  else
    Open();
}

// Posting would read the fields (its required check) from a buffer the
// engine may have freed by now; the values are in that buffer already and
// the engine checks them, so ending the state is all that is left to do.
void TNIMBRARecordDataSet::FinishEdit() {
  if (Editing()) Cancel();
}

uint16_t TNIMBRARecordDataSet::RecordSize() const {
  if (!FHandle) return 0;
  return FPhysicalFields ? FHandle->PhysicalRecordSize() : FHandle->RecordSize();
}

int32_t TNIMBRARecordDataSet::RecordID() {
  std::byte* b;
  return GetActiveRecordBuffer(b) ? TDataCursor::GetRecordID(reinterpret_cast<uint8_t*>(b)) : 0;
}

std::string TNIMBRARecordDataSet::RecordHash() {
  std::byte* b;
  if (!GetActiveRecordBuffer(b)) return {};
  return MD5DigestToStr(TDataCursor::GetRecordHash(reinterpret_cast<uint8_t*>(b)));
}

bool TNIMBRARecordDataSet::GetActiveRecordBuffer(std::byte*& Buffer) {
  // The old buffer is used only when the state asks for it and one was bound. Without one, an
  // old-value read falls back to the current record.
  const uint8_t* record = State() == dsOldValue && FOldRecordBuffer ? FOldRecordBuffer : FRecordBuffer;
  // The engine's old buffer is read-only for handlers: writes in the
  // old-value state are refused before they reach it.
  Buffer = reinterpret_cast<std::byte*>(const_cast<uint8_t*>(record));
  return Buffer != nullptr;
}

uint8_t* TNIMBRARecordDataSet::ActiveRecord() {
  std::byte* b = nullptr;
  GetActiveRecordBuffer(b);
  return reinterpret_cast<uint8_t*>(b);
}

// --- Opening and closing -----------------------------------------------------------------------

void TNIMBRARecordDataSet::InternalInitFieldDefs() {
  if (!FHandle) DatabaseError(kNoRecordCursor, this);
  ClearFieldDefs();
  const uint16_t count = FPhysicalFields ? FHandle->PhysicalFieldCount() : FHandle->FieldCount();
  // Positions start at 1 and hidden fields leave gaps: with three fields and the second hidden,
  // the definitions get FieldNo 1 and 3. Renumbering them would make the cursor read the wrong
  // field.
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field =
        FPhysicalFields ? FHandle->GetPhysicalFieldDefinitionByPos(pos) : FHandle->GetFieldDefinitionByPos(pos);
    if (field.Hidden) continue;
    TTranslatedField translated = TranslateFieldDefinition(field);
    translated.FieldNo = pos;  // the field routines address fields by position
    AddFieldDefinition(translated);
  }
}

void TNIMBRARecordDataSet::InternalOpen() {
  if (!FHandle) DatabaseError(kNoRecordCursor, this);
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Zero means before the record, so the first gmNext moves to 1 and finds it.
  FPosition = 0;
  FOpen = true;
}

void TNIMBRARecordDataSet::InternalClose() {
  // Fields are unbound before the default ones are destroyed, the reverse of the order in
  // InternalOpen.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFieldCount = 0;
  FKeySize = 0;
  FCaseInsIndex = false;
  FOpen = false;
}

void TNIMBRARecordDataSet::GetIndexInfo() {
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FKeySize = 0;
  FCaseInsIndex = false;
  // A result set or a cursor without a table leaves the cleared values standing, so IsIndexField
  // then answers false for every field.
  if (FHandle->ResultSet() || !FHandle->HasDataTable()) return;
  const uint8_t position = FHandle->IsPhysicalNavigation() ? 0 : FHandle->IndexPos();
  const TIndexDefinition* def = FHandle->GetIndexDefinition(position);
  if (!def) return;
  FCaseInsIndex = def->KeyCaseInsensitive;
  FIndexFieldCount = def->KeyFieldCount;
  FIndexFieldMap = def->KeyFields;
  FKeySize = def->KeySize;
}

bool TNIMBRARecordDataSet::IsIndexField(const TField* Field) const {
  if (Field->FieldNo() <= 0) return false;
  // The second bound keeps the loop inside the fixed-size map even if the index reports more key
  // fields than it holds.
  for (uint32_t i = 0; i < FIndexFieldCount && i < kMaxKeyFields; ++i)
    if (FIndexFieldMap[i] == Field->FieldNo()) return true;
  return false;
}

// --- The one record ------------------------------------------------------------------------------

std::byte* TNIMBRARecordDataSet::AllocRecordBuffer() { return reinterpret_cast<std::byte*>(FRecordBuffer); }

// After opening, the position is 0: gmNext gives 1 and grOK, another gives 2 and grEOF, and
// gmPrior then returns to 1 and grOK, a further one to 0 and grBOF. The buffer argument is ignored
// because AllocRecordBuffer hands out the engine's buffer itself.
TGetResult TNIMBRARecordDataSet::GetRecord(std::byte*, TGetMode Mode, bool) {
  if (!FHandle) DatabaseError(kNoRecordCursor, this);
  switch (Mode) {
    case gmCurrent:
      if (FPosition == 1) return grOK;
      return FPosition > 1 ? grEOF : grBOF;
    case gmNext:
      ++FPosition;
      return FPosition < 2 ? grOK : grEOF;
    case gmPrior:
      --FPosition;
      return FPosition < 1 ? grBOF : grOK;
  }
  return grError;
}

// --- Field data ------------------------------------------------------------------------------------

uint16_t TNIMBRARecordDataSet::EngineDataSize(uint16_t FieldNo) const {
  return FHandle->FieldDefinitionOf(FieldNo, FPhysicalFields).DataSize;
}

bool TNIMBRARecordDataSet::GetFieldData(int FieldNo, void* Buffer) {
  uint8_t* record = ActiveRecord();
  // Unbound records and fields without an engine position read as having no value instead of
  // raising an error.
  if (!FHandle || !record || FieldNo <= 0) return false;
  bool blank = true;
  if (FPhysicalFields)
    FHandle->GetPhysicalField(static_cast<uint16_t>(FieldNo), record, static_cast<uint8_t*>(Buffer), blank);
  else
    FHandle->GetField(static_cast<uint16_t>(FieldNo), record, static_cast<uint8_t*>(Buffer), blank);
  return !blank;
}

bool TNIMBRARecordDataSet::GetFieldData(TField* Field, void* Buffer) {
  uint8_t* record = ActiveRecord();
  if (!FHandle || !record || Field->FieldNo() <= 0) return false;
  const auto number = static_cast<uint16_t>(Field->FieldNo());
  return ReadEngineField(record, number, EngineDataSize(number), Field, Buffer);
}

void TNIMBRARecordDataSet::SetFieldData(TField* Field, const void* Buffer) {
  if (!WriteState(State())) return;
  // A field with no engine position has nothing to store, but the change event below is still sent
  // for it.
  if (Field->FieldNo() > 0) {
    const auto number = static_cast<uint16_t>(Field->FieldNo());
    WriteEngineField(ActiveRecord(), number, EngineDataSize(number), Field, Buffer);
  }
  DataEvent(deFieldChange, Field);
}

void TNIMBRARecordDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  // This refusal is what allows GetActiveRecordBuffer to cast away const from the old buffer.
  if (State == dsOldValue) return;
  TNIMBRABaseDataSet::SetStateFieldValue(State, Field, Value);
}

void TNIMBRARecordDataSet::SetBlobFieldData(TField* Field, const std::string& Bytes) {
  if (!WriteState(State())) return;
  TNIMBRABlobStream stream(*Field, bmWrite);
  if (!Bytes.empty()) stream.WriteBuffer(Bytes.data(), Bytes.size());
}

// --- TNIMBRARecord ----------------------------------------------------------------------------------

TNIMBRARecord::TNIMBRARecord() : FRecordDataSet(std::make_unique<TNIMBRARecordDataSet>()) {}

TNIMBRARecord::~TNIMBRARecord() = default;

TNIMBRARecord& TNIMBRARecord::ForCursor(TDataCursor& Cursor) {
  // The slot is checked first, so later calls for the same cursor return the same object and
  // references to it stay valid while the slot keeps it.
  if (void* record = Cursor.CallbackRecordObject().Get()) return *static_cast<TNIMBRARecord*>(record);
  auto record = std::make_unique<TNIMBRARecord>();
  // The local pointer keeps ownership until Bind has returned, so the record is not leaked if Bind
  // throws. After release the slot's free function is the one that deletes it.
  Cursor.CallbackRecordObject().Bind(record.get(), &FreeRecordObject);
  return *record.release();
}

void TNIMBRARecord::GetFieldNames(TStrings& List) const {
  List.Clear();
  for (TField* field : FRecordDataSet->Fields()) List.Add(field->FieldName());
}

}  // namespace nimbra
