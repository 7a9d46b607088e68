// TNIMBRADataSet: filters, searching (FindRecord, Locate, Lookup) and
// cached updates.
#include <cstring>

#include "engine/components/dataset_texts.h"
#include "engine/components/nimbra_dataset.h"
#include "engine/components/nimbra_record.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/filter/expression_filter.h"
#include "engine/transfer/cached_updates.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/rtl/cp1252.h"

namespace nimbra {

using namespace plat;
namespace texts = dataset_texts;

namespace {


}  // namespace

// --- Filters ---------------------------------------------------------------------------

int32_t TNIMBRADataSet::BuildExpressionFilter(const std::string& Text, TFilterOptions Options) {
  // Handle 0 stands for no filter, and ReplaceFilter neither drops nor activates it.
  if (Text.empty()) return 0;
  const std::string engine_text = Utf8ToCp1252(Text);
  TAddFilterOptions o;
  // FilterExpr points into engine_text, so that string has to stay alive until AddFilter returns.
  o.FilterExpr = engine_text.c_str();
  o.FreeTokens = true;
  o.CalculateCosts = true;
  o.CaseInsensitive = (Options & foCaseInsensitive) != 0;
  o.NoPartialMatch = (Options & foNoPartialCompare) != 0;
  return AddFilter(*FHandle, o);
}

int32_t TNIMBRADataSet::BuildFunctionFilter() {
  if (!OnFilterRecord()) return 0;
  TAddFilterOptions o;
  // The engine gives this pointer back as ClientData, and FilterCallback casts it to the dataset
  // again.
  o.ClientData = this;
  o.FilterCallBack = &TNIMBRADataSet::FilterCallback;
  o.UseExisting = true;
  o.CalculateCosts = true;
  return AddFilter(*FHandle, o);
}

void TNIMBRADataSet::ReplaceFilter(int32_t& Slot, int32_t NewHandle) {
  // Either the user's filter or the temporary one of FindRecord makes a new handle active at once.
  // With both off, the handle is stored in its slot but stays inactive.
  const bool active = Filtered() || FInternalFiltered;
  if (active) CursorPosChanged();
  // The old filter goes before its slot is overwritten, since the slot is where its handle is
  // kept. Callers build NewHandle beforehand, so an error while building leaves the old filter
  // standing.
  if (Slot != 0) FHandle->Filters().DropFilter(Slot);
  Slot = NewHandle;
  if (active && NewHandle != 0) FHandle->Filters().ActivateFilter(NewHandle);
}

void TNIMBRADataSet::ActivateFilters() {
  // The total starts at zero and adds the time of the expression filter and then that of the
  // function filter, each counted when its handle is not 0.
  FFilterExecutionTime = 0;
  ReplaceFilter(FExprFilter, BuildExpressionFilter(Filter(), FilterOptions()));
  if (FExprFilter != 0) FFilterExecutionTime += FHandle->Filters().FilterExecutionTime();
  ReplaceFilter(FFuncFilter, BuildFunctionFilter());
  if (FFuncFilter != 0) FFilterExecutionTime += FHandle->Filters().FilterExecutionTime();
}

void TNIMBRADataSet::DeactivateFilters() {
  // The handles stay in their slots, merely switched off. The next ActivateFilters builds new ones
  // and drops these through ReplaceFilter.
  CursorPosChanged();
  if (FExprFilter != 0) FHandle->Filters().DeactivateFilter(FExprFilter);
  if (FFuncFilter != 0) FHandle->Filters().DeactivateFilter(FFuncFilter);
}

bool TNIMBRADataSet::FilterCallback(void* ClientData, TDataCursor&, uint16_t, const uint8_t* RecordBuffer, int32_t) {
  auto& ds = *static_cast<TNIMBRADataSet*>(ClientData);
  // The previous buffer and state are put back at the end, so a callback that runs while another
  // filter or locate is using FFilterBuffer leaves its caller's values intact.
  std::byte* saved_buffer = ds.FFilterBuffer;
  const TDataSetState saved = ds.SetTempState(dsFilter);
  // The engine hands over its private copy of the record; the handler only
  // reads it (writes in dsFilter go to a locate's own buffer).
  ds.FFilterBuffer = reinterpret_cast<std::byte*>(const_cast<uint8_t*>(RecordBuffer));
  // A record counts as accepted unless the handler says otherwise. A handler that throws before
  // touching accept therefore lets the record through.
  bool accept = true;
  try {
    if (ds.OnFilterRecord()) ds.OnFilterRecord()(ds, accept);
  } catch (...) {
    try {
      HandleApplicationException(std::current_exception());
    } catch (...) {
      // The engine's scan is never unwound by a handler's error.
    }
  }
  ds.FFilterBuffer = saved_buffer;
  ds.RestoreState(saved);
  return accept;
}

void TNIMBRADataSet::SetFiltered(bool Value) {
  // A closed dataset has no cursor to filter, so the property is merely remembered.
  if (!Active()) return TDataSet::SetFiltered(Value);
  CheckBrowseMode();
  if (Value != Filtered()) {
    // The property changes before the filters are activated because ReplaceFilter asks Filtered()
    // whether to switch the new handle on.
    TDataSet::SetFiltered(Value);
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters();
  }
  First();
}

void TNIMBRADataSet::ChangeExpressionFilter(const std::string& Text, TFilterOptions Options) {
  const bool filtering = Active() && Filtered();
  if (filtering) {
    CheckBrowseMode();
    if (Text != Filter() || Options != FilterOptions()) {
      // The new filter is built before anything is replaced. If the expression raises an error,
      // the old filter, text and options all remain in force.
      const int32_t handle = BuildExpressionFilter(Text, Options);
      FFilterExecutionTime = 0;
      ReplaceFilter(FExprFilter, handle);
      if (handle != 0) FFilterExecutionTime = FHandle->Filters().FilterExecutionTime();
    }
  }
  TDataSet::SetFilterText(Text);
  TDataSet::SetFilterOptions(Options);
  if (filtering) First();
}

void TNIMBRADataSet::SetFilterText(const std::string& Value) { ChangeExpressionFilter(Value, FilterOptions()); }

void TNIMBRADataSet::SetFilterOptions(TFilterOptions Value) { ChangeExpressionFilter(Filter(), Value); }

void TNIMBRADataSet::SetOnFilterRecord(TFilterRecordEvent Handler) {
  if (!Active() || !Filtered()) return TDataSet::SetOnFilterRecord(std::move(Handler));
  CheckBrowseMode();
  // The handler has to be stored first, since BuildFunctionFilter reads OnFilterRecord() and
  // returns 0 when it is empty. Clearing the handler thus drops the function filter.
  TDataSet::SetOnFilterRecord(std::move(Handler));
  const int32_t handle = BuildFunctionFilter();
  FFilterExecutionTime = 0;
  ReplaceFilter(FFuncFilter, handle);
  if (handle != 0) FFilterExecutionTime = FHandle->Filters().FilterExecutionTime();
  First();
}

void TNIMBRADataSet::SetInternalFiltered(bool Value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (Value == FInternalFiltered) return;
  // Set before activation for the same reason as the property in SetFiltered: ReplaceFilter reads
  // it to decide whether the handles become active.
  FInternalFiltered = Value;
  if (Value)
    ActivateFilters();
  else
    DeactivateFilters();
}

TFilterOptimizeLevel TNIMBRADataSet::FilterOptimizeLevel() {
  CheckActive();
  if (!FHandle) return foNone;
  switch (FHandle->Filters().FilterOptimizeLevel()) {
    case olPartial:
      return foPartial;
    case olFull:
      return foFull;
    default:
      return foNone;
  }
}

int32_t TNIMBRADataSet::FilterRecordCount() {
  CheckActive();
  return FHandle ? FHandle->RecordCount() : 0;
}

// --- Searching ---------------------------------------------------------------------------

bool TNIMBRADataSet::ResyncFound() {
  try {
    Resync(true, true);
  } catch (const ENIMBRAEngineError& e) {
    // The missing current record is an ordinary "not found" here; other engine errors go on to the
    // caller.
    if (e.ErrorCode() != NIMBRA_NOCURRREC) throw;
    return false;
  }
  return true;
}

bool TNIMBRADataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  UpdateCursorPos();
  // With filtering off, the filters are switched on just for this search and off again on both the
  // normal and the throwing path. With filtering on, they are active already and stay untouched.
  const bool for_search = !Filtered();
  if (for_search) SetInternalFiltered(true);
  bool found = false;
  try {
    uint16_t code;
    if (GoForward) {
      // A restart places the cursor before the first row, so the next read yields the first match.
      // Without it the search goes on from the current row.
      if (Restart) InternalFirst();
      code = FHandle->GetNextRecord(nullptr);
    } else {
      if (Restart) InternalLast();
      code = FHandle->GetPriorRecord(nullptr);
    }
    // The resync happens while the search filter is still active; code 0 means that a record was
    // read.
    if (code == 0) found = ResyncFound();
  } catch (...) {
    if (for_search) SetInternalFiltered(false);
    throw;
  }
  if (for_search) SetInternalFiltered(false);
  if (found) DoAfterScroll();
  return found;
}

namespace {

void AssignLocateValue(TField& Field, const Variant& Value) {
  // Null is handled before the typed setters, so a null or empty value clears the field and the
  // locate looks for null.
  if (Value.IsNullOrEmpty()) return Field.Clear();
  if (Field.DataType() == ftLargeint) return Field.SetAsLargeInt(Value.AsInt64());
  if (dynamic_cast<TStringField*>(&Field)) return Field.SetAsString(Value.AsString());
  Field.SetValue(Value);
}

}  // namespace

std::vector<TField*> TNIMBRADataSet::LocateFields(const std::string& KeyFields, const Variant& KeyValues) {
  std::vector<TField*> fields = GetFieldList(KeyFields);
  if (fields.empty()) DatabaseError(texts::kNoLocateFields, this);
  if (fields.size() > kMaxKeyFields) DatabaseError(texts::kTooManyLocateFields, this);
  for (TField* f : fields)
    if (f->IsBlob()) DatabaseErrorFmt(texts::kBlobLocateField, {f->FieldName()}, this);
  // Extra values are tolerated and ignored, while missing ones are an error: two fields with an
  // array of one value raise, with three values they pass.
  if (KeyValues.IsArray() && KeyValues.AsArray().size() < fields.size())
    DatabaseError(texts::kTooFewLocateValues, this);
  return fields;
}

bool TNIMBRADataSet::LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = LocateFields(KeyFields, KeyValues);
  std::array<uint16_t, kMaxKeyFields> numbers{};
  for (size_t i = 0; i < fields.size(); ++i) {
    // The cursor's Locate takes physical field numbers, which need not match the dataset's own, so
    // they are looked up by name in the engine's code page.
    TFieldDefinition* def = FHandle->GetPhysicalFieldDefinitionForFieldName(Utf8ToCp1252(fields[i]->FieldName()));
    if (!def) DatabaseErrorFmt(db_texts::kFieldNotFound, {fields[i]->FieldName()}, this);
    numbers[i] = def->FieldNum;
  }
  std::byte* temp = TempBuffer();
  uint8_t* rec = Record(temp);
  // In dsFilter, field writes go to FFilterBuffer. This lets the ordinary field setters build the
  // search record in the temporary buffer without touching the active row.
  TempStateScope scope(*this, dsFilter);
  std::byte* saved_buffer = FFilterBuffer;
  FFilterBuffer = temp;
  // Declared after scope and therefore destroyed before it: the filter buffer is put back first,
  // then the state, also when an assignment throws.
  struct TRestore {
    std::byte*& Slot;
    std::byte* Saved;
    ~TRestore() { Slot = Saved; }
  } restore{FFilterBuffer, saved_buffer};
  FHandle->ClearRecord(rec);
  for (size_t i = 0; i < fields.size(); ++i) {
    // A single value that is no array fills the first field; any further fields keep the null that
    // ClearRecord gave them.
    if (KeyValues.IsArray())
      AssignLocateValue(*fields[i], KeyValues.AsArray()[i]);
    else if (i == 0)
      AssignLocateValue(*fields[i], KeyValues);
  }
  uint16_t partial = 0;
  TField* last = fields.back();
  // The partial length counts engine bytes, not UTF-8 bytes. "Mü" takes three bytes in UTF-8 but
  // two in cp1252, so 2 is passed. It applies to the last field and needs a string field;
  // otherwise it stays 0.
  if ((Options & loPartialKey) && dynamic_cast<TStringField*>(last))
    partial = static_cast<uint16_t>(std::min<size_t>(Utf8ToCp1252(last->AsString()).size(), 0xFFFF));
  // The record buffer serves twice, as the search values and as the place for the found row, which
  // Lookup then reads from the same temporary buffer.
  return FHandle->Locate(static_cast<uint16_t>(fields.size()), numbers, rec, (Options & loCaseInsensitive) != 0,
                         partial, rec);
}

bool TNIMBRADataSet::Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = LocateRecord(KeyFields, KeyValues, Options);
  // LocateRecord has moved the cursor but not the dataset's row buffers; the resync brings them in
  // line. A row that is gone by then counts as not found.
  if (found) found = ResyncFound();
  if (found) DoAfterScroll();
  return found;
}

Variant TNIMBRADataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues, const std::string& ResultFields) {
  // No resync and no scroll events follow, so the rows shown by the dataset stay as they are.
  if (!LocateRecord(KeyFields, KeyValues, 0)) return Variant::Null();
  std::byte* temp = TempBuffer();
  TempStateScope scope(*this, dsCalcFields);
  // Calculated fields are filled in before FLookupBuffer is set, so that FieldValues finds their
  // results in the same buffer.
  if (HasCalcFields()) CalculateFields(temp);
  FLookupBuffer = temp;
  struct TRestore {
    std::byte*& Slot;
    ~TRestore() { Slot = nullptr; }
  } restore{FLookupBuffer};
  return FieldValues(ResultFields);
}

// --- Cached updates ------------------------------------------------------------------------

void TNIMBRADataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  // While updates are cached, FCachedHandle keeps the base cursor and FHandle is the update
  // cursor. Leaving the mode means moving this pointer back.
  FCachedHandle = FHandle;
  try {
    FHandle = &GetCachedUpdatesCursor(*FCachedHandle);
    FCachingUpdates = true;
    // The filter handles belong to the base cursor, so they are put aside before work on the other
    // cursor begins.
    SuspendFilters();
    BindToHandle();
    CursorPosChanged();
    UpdateCursorPos();
    Resync(false, false);
  } catch (...) {
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    throw;
  }
}

void TNIMBRADataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  // Read once, so that the callback is removed exactly when it was installed, even if a handler
  // changes OnCachedUpdateError in between.
  const bool relay = static_cast<bool>(OnCachedUpdateError);
  const auto finish = [&] {
    if (relay) FCachedHandle->SetCacheErrorCallback(nullptr, nullptr);
    CancelCachedUpdates();
  };
  if (relay) FCachedHandle->SetCacheErrorCallback(this, &TNIMBRADataSet::CacheErrorCallback);
  try {
    ApplyCachedUpdatesToCursor(*FHandle, *FCachedHandle);
  } catch (...) {
    // Cached mode ends on failure as well: the base cursor is back in FHandle before the error
    // reaches the caller.
    finish();
    throw;
  }
  finish();
}

void TNIMBRADataSet::CacheErrorCallback(void* ClientData, int32_t RecordNumber, uint16_t, uint8_t* RecordBuffer,
                                        uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType,
                                        bool, uint8_t& Response) {
  Response = static_cast<TNIMBRADataSet*>(ClientData)->RelayCacheError(RecordNumber, RecordBuffer, OldRecordBuffer,
                                                                        E, OperationType);
}

// The engine's answer to a failed change: 0 raise, 1 abort, 2 retry, 3 go on.
uint8_t TNIMBRADataSet::RelayCacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                        const std::exception& E, uint8_t OperationType) {
  const TCachedUpdateErrorEvent handler = OnCachedUpdateError;
  if (!handler) return 0;
  // Created at the first error and reused for later ones, each time bound to new buffers.
  if (!FCacheErrorRecord) FCacheErrorRecord = std::make_unique<TNIMBRARecord>();
  TNIMBRARecordDataSet& record = FCacheErrorRecord->RecordDataSet();
  record.Bind({.Cursor = FCachedHandle, .RecordNumber = RecordNumber, .PhysicalFields = false,
               .RecordBuffer = RecordBuffer, .OldRecordBuffer = OldRecordBuffer});
  // The buffers live only during this call: no edit state outlives it (the
  // handler's changes are in the engine's buffer already).
  struct TEndEdit {
    TNIMBRARecordDataSet& Record;
    ~TEndEdit() { Record.FinishEdit(); }
  } end_edit{record};
  if (OperationType != 2) record.Edit();  // a deletion has nothing to change
  // A handler that leaves the action alone yields 0, so the error is raised.
  TUpdateAction action = uaFail;
  const auto type = OperationType == 0 ? utInsert : OperationType == 2 ? utDelete : utUpdate;
  handler(*this, *FCacheErrorRecord, E, type, action);
  switch (action) {
    case uaAbort: return 1;
    case uaRetry: return 2;
    case uaSkip:
    case uaApplied: return 3;
    default: return 0;
  }
}

void TNIMBRADataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  // A pending edit belongs to the update cursor, so it is cancelled while FHandle still points
  // there.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  ClearFilters();
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  BindToHandle();
  RestoreFilters();
  // Rereads the base cursor so that rows changed while applying show up in the resync below.
  FHandle->Refresh();
  CursorPosChanged();
  UpdateCursorPos();
  Resync(false, false);
}

void TNIMBRADataSet::LeaveCachedUpdates() {
  if (!FCachingUpdates) return;
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  TDataSet::SetFiltered(FSaveFiltered);
  TDataSet::SetFilterText(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  // SuspendFilters leaves the handler installed, so normally there is nothing to bring back. A
  // saved one exists only if ClearFilters had put it aside and RestoreFilters had not yet run.
  if (FSaveOnFilterRecord) TDataSet::SetOnFilterRecord(std::move(FSaveOnFilterRecord));
  FSaveOnFilterRecord = nullptr;
}

void TNIMBRADataSet::BindToHandle() {
  for (TField* f : Fields()) {
    if (f->FieldNo() < 1) continue;
    const std::string name = Utf8ToCp1252(f->FieldName());
    // Field numbers can differ between the two cursors, so fields are rebound by name. A field
    // that the new cursor lacks keeps its old binding.
    if (FHandle->FieldExists(name)) f->Bind(FHandle->GetFieldDefinitionByName(name).FieldNum, f->Offset());
  }
  CacheFieldPlaces();
  GetIndexInfo();
  RelayoutBuffers();
}

void TNIMBRADataSet::RelayoutBuffers() {
  // Equal record and bookmark sizes mean that the existing buffers still fit and can stay.
  if (FHandle->RecordSize() == FRecordSize && FHandle->BookmarkSize() == BookmarkSize()) return;
  // The row buffers are given up before the layout changes and allocated again at the end, so none
  // of them survives with the old size.
  SetBufListSize(0);
  ComputeBufferLayout();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  for (auto* set : {&FKeyBuffers, &FSaveKeyBuffers})
    for (auto& b : *set) b.resize(FRecordSize + kKeyBufferHeaderSize, 0);
  // Resizing may move the vectors' storage, so the raw pointer has to be taken again; it returns
  // to slot 0.
  FKeyBuffer = FKeyBuffers[0].data();
  SetBufListSize(BufferCount() + 1);
}

void TNIMBRADataSet::SuspendFilters() {
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilter = FExprFilter;
  FSaveFuncFilter = FFuncFilter;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  // The handles are set to 0 without being dropped: they live on in the base cursor and become
  // usable again when RestoreFilters puts them back.
  FExprFilter = 0;
  FFuncFilter = 0;
  FInternalFiltered = false;
  TDataSet::SetFiltered(false);
  TDataSet::SetFilterText({});
  TDataSet::SetFilterOptions(0);
  for (int i = 0; i < kKeyBufferCount; ++i) {
    FSaveKeyBuffers[static_cast<size_t>(i)] = FKeyBuffers[static_cast<size_t>(i)];
    std::fill(FKeyBuffers[static_cast<size_t>(i)].begin(), FKeyBuffers[static_cast<size_t>(i)].end(), 0);
  }
}

void TNIMBRADataSet::ClearFilters() {
  TDataSet::SetFiltered(false);
  FInternalFiltered = false;
  // The handler is saved here, not in SuspendFilters, so one assigned during cached mode carries
  // over to the base cursor.
  FSaveOnFilterRecord = OnFilterRecord();
  TDataSet::SetOnFilterRecord(nullptr);
  TDataSet::SetFilterText({});
  TDataSet::SetFilterOptions(0);
  if (FHandle) FHandle->ResetRange();
}

void TNIMBRADataSet::RestoreFilters() {
  TDataSet::SetFiltered(FSaveFiltered);
  FInternalFiltered = FSaveInternalFiltered;
  TDataSet::SetFilterText(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  TDataSet::SetOnFilterRecord(std::move(FSaveOnFilterRecord));
  FSaveOnFilterRecord = nullptr;
  FExprFilter = FSaveExprFilter;
  FFuncFilter = FSaveFuncFilter;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  for (int i = 0; i < kKeyBufferCount; ++i) {
    std::vector<uint8_t>& key = FKeyBuffers[static_cast<size_t>(i)];
    const std::vector<uint8_t>& saved = FSaveKeyBuffers[static_cast<size_t>(i)];
    // Slots 3 and 4 start empty instead of being restored, as does any slot whose saved size no
    // longer matches the current layout.
    if (i == 3 || i == 4 || saved.size() != key.size())
      std::fill(key.begin(), key.end(), 0);
    else
      key = saved;
  }
}

}  // namespace nimbra
