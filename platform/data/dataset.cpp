/*
 * Implements the state machine and record window shared by datasets, leaving storage to virtual
 * Internal... methods and GetRecord. A ring of record buffers holds a stretch of consecutive
 * records plus one spare for the next read; active_record_ is the row the user is on,
 * current_record_ the row the underlying cursor is on. Navigation and editing first settle pending
 * edits, then move the cursor, refill the window and send a DataEvent to the attached sources.
 * User handlers can close the dataset or change its state, so the state is checked again after
 * many of them.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstdio>

#include "platform/data/data_link.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"
#include "platform/data/name_list.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace plat {
namespace {

// The function-local static is built on first use, so a handler can be installed even during
// static initialization elsewhere.
TApplicationExceptionHandler& ExceptionHandler() {
  static TApplicationExceptionHandler handler;
  return handler;
}

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

// Field types a persistent field may show of a definition's type.
int TypeFamily(TFieldType t) {
  switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      return 1;
    case ftInteger:
    case ftAutoInc:
      return 2;
    case ftMemo:
    case ftFmtMemo:
      return 3;
    default:
      // Other types form a family of their own, offset by 100 to stay clear of the shared numbers
      // 1 to 3, so they match only themselves.
      return 100 + t;
  }
}

using TempState = TDataSet::TempStateScope;

}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) { ExceptionHandler() = std::move(handler); }

// Without an installed handler, EAbort and exceptions not derived from std::exception are
// swallowed silently, while others have their message printed to stderr.
void HandleApplicationException(std::exception_ptr error) {
  if (ExceptionHandler()) {
    ExceptionHandler()(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
  }
}

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      field_defs_(std::make_unique<TFieldDefs>(this)),
      index_defs_(std::make_unique<TIndexDefs>(this)),
      fields_(this) {}

TDataSet::~TDataSet() {
  // Must come first: with the flag set, RemoveDataSource skips resizing the buffers, which would
  // call virtual methods of a derived part that is already gone.
  Destroying();
  // Derived datasets close themselves in their own destructors; what is
  // left here is the framework's own part.
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  while (fields_.Count() > 0) delete fields_[fields_.Count() - 1];
}

// --- Opening and closing -------------------------------------------------------

void TDataSet::Open() { SetActive(true); }
void TDataSet::Close() { SetActive(false); }

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    // The BeforeOpen handler may have opened the dataset itself.
    if (Active()) return;
    try {
      // Links hear of the dataset only once it is open (dsBrowse).
      state_ = dsOpening;
      OpenCursor(false);
    } catch (...) {
      // The state is reset directly, without an event, since the links were not told of the
      // attempt to open. CloseCursor then undoes whatever part of the opening had succeeded.
      state_ = dsInactive;
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (Active() && !IsEmpty()) Fire(AfterScroll);
    return;
  }
  // Closing from inside a single-record step (calculated fields, a filter)
  // or a field's OnValidate or OnChange would free the buffer being worked
  // on and the default field whose value is being written.
  if (temp_depth_ > 0 || field_handler_depth_ > 0) DatabaseError(db_texts::kDataSetOpen, this);
  // During destruction neither Cancel nor user events run.
  if (!IsDestroying()) {
    if (state_ == dsEdit || state_ == dsInsert) Cancel();
    DoBeforeClose();
    if (!Active()) return;
  }
  // Links are told first, while the record buffers they may be looking at still exist; only then
  // does CloseCursor free them.
  SetState(dsInactive);
  CloseCursor();
  if (!IsDestroying()) Fire(AfterClose);
}

void TDataSet::OpenCursor(bool info_query) {
  if (info_query) {
    InternalInitFieldDefs();
    return;
  }
  DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Has to be read before InternalOpen, which may create fields. If there were none, those created
  // belong to this opening and CloseCursor releases them again.
  default_fields_ = fields_.Count() == 0;
  InternalOpen();
  // UpdateBufferCount does nothing until this is set, so the flag has to precede the call that
  // allocates the window and reads the first records.
  internal_open_complete_ = true;
  UpdateBufferCount();
  // Filling the window cleared bof_, yet the dataset stands on its first record.
  bof_ = true;
}

void TDataSet::CloseCursor() {
  block_read_size_ = 0;
  internal_open_complete_ = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  buffer_count_ = 0;
  // CloseCursor also cleans up after a failed opening, when there may be no cursor to close.
  if (IsCursorOpen()) InternalClose();
  BindFields(false);
  if (default_fields_) ReleaseDefaultFields();
  default_fields_ = false;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(db_texts::kDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive && state_ != dsOpening) DatabaseError(db_texts::kDataSetOpen, this);
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen())
    InternalInitFieldDefs();
  else
    OpenCursor(true);
  field_defs_->SetUpdated(true);
}

// --- Fields ------------------------------------------------------------------

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TFieldDef* def = field_defs_->Items(i);
    if (def->DataType() == ftUnknown || (def->Attributes() & faHiddenCol)) continue;
    // Fields that already exist under the name are kept, so persistent fields win over generated
    // ones.
    if (!fields_.FindField(def->Name())) def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  while (fields_.Count() > 0) delete fields_[fields_.Count() - 1];
}

// Lays out the calculated fields one after another, with one extra byte per field. Two fields of 4
// and 8 bytes get offsets 0 and 5 and a total size of 14. Other fields are tied to the number of
// the definition with their name, and a missing definition or one of another type family raises an
// error. Unbinding resets these totals as well.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  has_calc_fields_ = false;
  for (TField* f : fields_) {
    if (!binding) {
      f->Bind(0, 0);
      continue;
    }
    if (f->FieldKind() != fkData) has_calc_fields_ = true;
    if (f->FieldKind() == fkCalculated) {
      f->Bind(-1, calc_fields_size_);
      calc_fields_size_ += f->DataSize() + 1;
      continue;
    }
    auto* def = static_cast<TFieldDef*>(field_defs_->FindByName(f->FieldName()));
    if (!def) DatabaseErrorFmt(db_texts::kFieldNotFound, {f->FieldName()}, this);
    if (TypeFamily(def->DataType()) != TypeFamily(f->DataType()))
      DatabaseErrorFmt(db_texts::kFieldTypeMismatch, {f->FieldName()}, this);
    f->Bind(def->FieldNo(), 0);
  }
}

void TDataSet::InitFieldDefsFromFields() {
  // Existing definitions take precedence; they are derived from the fields only when there are
  // none.
  if (field_defs_->Count() > 0) return;
  field_defs_->BeginUpdate();
  try {
    for (TField* f : fields_) {
      if (f->FieldKind() == fkCalculated) continue;
      TFieldDef* def = field_defs_->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
      def->SetInternalCalcField(f->FieldKind() == fkInternalCalc);
    }
  } catch (...) {
    field_defs_->EndUpdate();
    throw;
  }
  field_defs_->EndUpdate();
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitNames(names)) list.push_back(&FieldByName(name));
  return list;
}

// One name gives the bare value, several give an array in the order of the names.
Variant TDataSet::FieldValues(const std::string& names) const {
  std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  for (TField* f : list) values.push_back(f->Value());
  return Variant(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const Variant& value) {
  std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list[0]->SetValue(value);
  const std::vector<Variant>& values = value.AsArray();
  // The shorter of the two lists decides: surplus fields keep their values and surplus values are
  // dropped.
  for (size_t i = 0; i < list.size() && i < values.size(); ++i) list[i]->SetValue(values[i]);
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_) {
    // An auto-increment field may be empty here, because its number is normally assigned on
    // storing.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->DataType() != ftAutoInc && f->IsNull())
      DatabaseErrorFmt(db_texts::kFieldRequired, {f->DisplayName()}, this);
  }
}

void TDataSet::CheckCanModifyOrFail() {
  if (!GetCanModify()) DatabaseError(db_texts::kDataSetReadOnly, this);
}

void TDataSet::FreeFieldBuffers() {
  for (TField* f : fields_)
    if (auto* blob = f->IsBlob() ? dynamic_cast<TBlobField*>(f) : nullptr) blob->SetModified(false);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  if (field->FieldKind() == fkCalculated) return Variant::Null();
  // The temporary state selects which version of the record the field reads, and is undone when
  // the scope ends, even by an exception.
  TempState temp(*this, state);
  return field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  TempState temp(*this, state);
  field->SetValue(value);
}

// --- States, events and buffers ------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // A new state starts without changes, so entering dsEdit does not yet count as a modification.
  modified_ = false;
  DataEvent(deUpdateState);
}

// Bypasses SetState, so no event is sent. While the depth is above zero, DataEvent keeps quiet
// towards the sources and closing is refused. Each call needs a matching RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState saved = state_;
  state_ = value;
  ++temp_depth_;
  return saved;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  --temp_depth_;
}

// Handles the dataset's own reaction first and then passes the event to the sources. A changed
// field marks the record modified and recalculates the calculated fields, except in a temporary
// state. That exception also stops assignments made in OnCalcFields from starting another
// calculation.
void TDataSet::DataEvent(TDataEvent event, const void* info, int scroll) {
  switch (event) {
    case deFieldChange: {
      auto* field = static_cast<TField*>(const_cast<void*>(info));
      if (temp_depth_ == 0 && field && field->FieldKind() != fkCalculated) modified_ = true;
      if (field) field->Change();
      if (temp_depth_ == 0 && state_ != dsSetKey && HasCalcFields() && !buffers_.empty())
        GetCalcFields(ActiveBuffer());
      break;
    }
    case dePropertyChange:
      field_defs_->SetUpdated(false);
      break;
    default:
      break;
  }
  if (temp_depth_ > 0 || state_ == dsBlockRead) return;
  if (disable_count_ > 0) {
    // Remembered so that EnableControls can make up for the suppressed events with one change
    // event.
    silenced_ = true;
    return;
  }
  // Handlers may attach or detach sources, so the loop runs over a copy and skips those no longer
  // in the real list.
  std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* s : sources)
    if (std::find(data_sources_.begin(), data_sources_.end(), s) != data_sources_.end())
      s->DataEvent(event, info, scroll);
}

void TDataSet::SetBlockReadSize(int value) {
  if (value < 0) value = 0;
  if (value > 0) {
    CheckActive();
    // A pending edit is posted or cancelled before the events go quiet.
    if (state_ != dsBrowse && state_ != dsBlockRead) CheckBrowseMode();
    block_read_size_ = value;
    SetState(dsBlockRead);
    return;
  }
  block_read_size_ = 0;
  if (state_ == dsBlockRead) {
    // The state has to change before Resync, since DataEvent reports nothing to the sources during
    // dsBlockRead.
    SetState(dsBrowse);
    Resync(false, false);
  }
}

void TDataSet::DisableControls() {
  // Calls nest; only the outermost one records the state and the record shown.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    silenced_ = false;
    disable_bookmark_ = state_ == dsBrowse ? Bookmark() : TBookmark();
    disable_active_record_ = active_record_;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  // Back on the record the controls showed: show it in the same window row.
  if (state_ == dsBrowse && !disable_bookmark_.empty() && active_record_ != disable_active_record_ &&
      Bookmark() == disable_bookmark_ && disable_active_record_ < buffer_count_) {
    // Disabled once more so that the events of Resync are held back and merged into the single one
    // below.
    disable_count_ = 1;
    // Needs the old active_record_ to place the cursor, so it comes before the assignment. Resync
    // then takes the new value as the number of records to load above the current one.
    UpdateCursorPos();
    active_record_ = disable_active_record_;
    try {
      Resync(false, false);
    } catch (...) {
      disable_count_ = 0;
      throw;
    }
    disable_count_ = 0;
  }
  disable_bookmark_.clear();
  if (disable_state_ != state_) DataEvent(deUpdateState);
  if (silenced_ && disable_state_ != dsInactive && state_ != dsInactive) DataEvent(deDataSetChange);
  silenced_ = false;
}

std::byte* TDataSet::ActiveBuffer() const {
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<size_t>(active_record_)];
}

void TDataSet::GetCalcFields(std::byte* buffer) {
  if (!HasCalcFields()) return;
  TempState temp(*this, dsCalcFields);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(std::byte* buffer) {
  // The previous buffer is restored afterwards, also on an exception, so nested calculations
  // return to the right record.
  std::byte* saved = calc_buffer_;
  calc_buffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    Fire(OnCalcFields);
  } catch (...) {
    calc_buffer_ = saved;
    throw;
  }
  calc_buffer_ = saved;
}

void TDataSet::InitRecord(std::byte* buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::SetBufListSize(int value) {
  size_t n = static_cast<size_t>(value);
  if (n < buffers_.size()) {
    while (buffers_.size() > n) {
      std::byte* b = buffers_.back();
      buffers_.pop_back();
      FreeRecordBuffer(b);
    }
    return;
  }
  size_t old = buffers_.size();
  try {
    while (buffers_.size() < n) {
      // The slot is added before the allocation, so a buffer has a place as soon as it exists. If
      // an allocation fails, the list shrinks back to its old size.
      buffers_.push_back(nullptr);
      buffers_.back() = AllocRecordBuffer();
    }
  } catch (...) {
    if (buffers_.back() == nullptr) buffers_.pop_back();
    while (buffers_.size() > old) {
      std::byte* b = buffers_.back();
      buffers_.pop_back();
      FreeRecordBuffer(b);
    }
    throw;
  }
}

// Shifts the window of each active link along with the buffers, so that it keeps showing the same
// records.
void TDataSet::AdjustFirstRecord(int delta) {
  if (delta == 0) return;
  for (TDataSource* s : data_sources_)
    for (TDataLink* l : s->DataLinks())
      if (l->Active()) l->first_record_ += delta;
}

// When shrinking, the part that the links show is kept. From 8 rows to 2, with the active row at 5
// and the lowest link start at 4, delta is 4: rows 4 and 5 move to 0 and 1, and the active row
// becomes 1.
void TDataSet::SetBufferCount(int value) {
  if (value == buffer_count_) return;
  if (buffer_count_ > value && record_count_ > 0) {
    int delta = active_record_;
    for (TDataSource* s : data_sources_)
      for (TDataLink* l : s->DataLinks())
        if (l->Active() && l->first_record_ < delta) delta = l->first_record_;
    for (int i = 0; i < value; ++i) MoveBuffer(i + delta, i);
    active_record_ -= delta;
    if (current_record_ != -1) current_record_ -= delta;
    if (record_count_ > value) record_count_ = value;
    AdjustFirstRecord(-delta);
  }
  // One buffer more than the window holds: the next record is read into the spare.
  SetBufListSize(value + 1);
  buffer_count_ = value;
  GetNextRecords();
  // If the end of the data is reached before the window is full, it is filled from above, and the
  // links move down by as many rows as were put in front.
  if (record_count_ < buffer_count_) AdjustFirstRecord(GetPriorRecords());
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() || !internal_open_complete_) return;
  // Even without links the active record needs a buffer.
  int max = 1;
  for (TDataSource* s : data_sources_)
    for (TDataLink* l : s->DataLinks()) max = std::max(max, l->BufferCount());
  SetBufferCount(max);
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), source), data_sources_.end());
  if (!IsDestroying()) UpdateBufferCount();
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

// Rotates pointers without copying record contents. With buffers a b c d, moving 0 to 2 gives b c
// a d, and moving 3 to 0 gives d a b c. No buffer is lost or doubled.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  std::byte* b = buffers_[static_cast<size_t>(from)];
  if (from < to)
    std::copy(buffers_.begin() + from + 1, buffers_.begin() + to + 1, buffers_.begin() + from);
  else
    std::copy_backward(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
  buffers_[static_cast<size_t>(to)] = b;
}

// Puts the underlying cursor on the record of the given row, and skips the work if it is already
// there. A new row has no stored record, so its flag can send the cursor to the start or the end
// instead.
void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  std::byte* b = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// Reads the record after the last row into the spare buffer. If the window is full, the top row
// rotates out and becomes the new spare; active_record_ keeps its number and so then stands for
// the following record.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    if (state_ == dsInsert && current_record_ == active_record_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) != grOK) {
    // A failed read may have moved the cursor, so its link to a row is given up.
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0)
    ActivateBuffers();
  else if (record_count_ < buffer_count_)
    ++record_count_;
  else
    MoveBuffer(0, record_count_);
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) {
      ++record_count_;
      // The new row in front pushed the active record down by one. In a full window the bottom row
      // drops out instead and the index stays.
      ++active_record_;
    }
  }
  current_record_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++n;
  return n;
}

// Rebuilds the window around the cursor. If exact, the current record must still exist, otherwise
// an error is raised. If not, the next and then the prior record stand in for it, as after a
// deletion; when none is found, the dataset counts as empty. With center and 8 rows, (8 - 1) / 2 =
// 3 records are loaded above it; without center, the active row keeps its place if enough records
// precede it.
void TDataSet::Resync(bool exact, bool center) {
  std::byte* spare = buffers_[static_cast<size_t>(record_count_)];
  if (exact) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(db_texts::kRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  int count = center ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Near the end of the data too few records follow, so the remaining rows are filled from
    // above.
    GetPriorRecords();
  } catch (...) {
    // The window may be half filled, so the links must still be told to look again.
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

// --- Navigation ----------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  // The BeforeScroll handler may have closed the dataset.
  CheckActive();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  // Loading the first record cleared bof_, so it is set again here.
  bof_ = true;
  DataEvent(deDataSetChange);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  CheckActive();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // Each record put in front also raises active_record_, so it stays on the last record.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  Fire(AfterScroll);
}

// Returns the steps really taken, negative when going back. The scroll passed to the links counts
// only how far the window slid: with 3 rows full and the last one active, MoveBy(2) with enough
// records gives scroll -2 and result 2.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  Fire(BeforeScroll);
  CheckActive();
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  bof_ = false;
  eof_ = false;
  int scroll = 0;
  try {
    while (distance > 0) {
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
      } else {
        // Has to be read before GetNextRecord, which may fill the last free row and raise
        // record_count_.
        int shift = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        scroll -= shift;
        // In a full window the active row already holds the new record, and the condition is
        // false.
        if (active_record_ < record_count_ - 1) ++active_record_;
      }
      --distance;
      ++result;
    }
    while (distance < 0) {
      if (active_record_ > 0) {
        --active_record_;
      } else {
        int shift = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        scroll += shift;
        if (active_record_ > 0) --active_record_;
      }
      ++distance;
      --result;
    }
  } catch (...) {
    DataEvent(deDataSetScroll, nullptr, scroll);
    throw;
  }
  DataEvent(deDataSetScroll, nullptr, scroll);
  Fire(AfterScroll);
  return result;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(false, false);
}

// The base class has no notion of position or size; -1 means unknown.
int TDataSet::RecordCount() { return -1; }
int TDataSet::RecNo() { return -1; }
void TDataSet::SetRecNo(int) {}

// --- Editing ---------------------------------------------------------------------

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // With no record to edit, editing starts a new one.
  if (record_count_ == 0) return Insert();
  CheckBrowseMode();
  CheckCanModifyOrFail();
  Fire(BeforeEdit);
  CheckActive();
  // InternalEdit works on the cursor's record, which may differ from the active row after
  // buffering.
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModifyOrFail();
  Fire(BeforeInsert);
  CheckActive();
  Fire(BeforeScroll);
  CheckActive();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // Runs in dsInsert, so the handler can fill in default values.
    DoOnNewRecord();
  } catch (...) {
    if (Active()) RecoverToBrowse();
    throw;
  }
  if (!Active()) return;
  // Defaults set by the handler do not count as changes, so CheckBrowseMode cancels a new record
  // that was otherwise left untouched.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::RecoverToBrowse() {
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(false, false);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move, as it marks the place where the new record goes in.
  TBookmark old = Bookmark();
  // The spare rotates into the active row and pushes the rows from there on down by one. In a full
  // window the last row thereby becomes the spare.
  MoveBuffer(record_count_, active_record_);
  std::byte* buffer = ActiveBuffer();
  try {
    InitRecord(buffer);
    if (record_count_ == 0)
      SetBookmarkFlag(buffer, bfBOF);
    else
      SetBookmarkData(buffer, old);
  } catch (...) {
    MoveBuffer(active_record_, record_count_);
    throw;
  }
  if (record_count_ < buffer_count_) ++record_count_;
  try {
    InternalInsert();
  } catch (...) {
    RecoverToBrowse();
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  std::byte* buffer = buffers_[0];
  try {
    InitRecord(buffer);
    // The flag sends the cursor to the end of the data, so the records loaded above the new row
    // are the last ones.
    SetBookmarkFlag(buffer, bfEOF);
    record_count_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalLast();
  } catch (...) {
    RecoverToBrowse();
    throw;
  }
  EndInsertAppend();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }
void TDataSet::DoBeforeDelete() { Fire(BeforeDelete); }

void TDataSet::Post() {
  // Lets the controls write their pending input into the fields first. Outside the edit states
  // this raises an error.
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  CheckActive();
  // Checked after BeforePost, so that the handler can still supply missing values.
  CheckRequiredFields();
  // If storing fails, the exception leaves before the state changes, and the record stays in
  // editing with its values.
  InternalPost();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(false, false);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  if (state_ != dsEdit && state_ != dsInsert) return;
  // Noted before the state changes: only giving up a new record moves to another one and so counts
  // as scrolling.
  bool scroll = state_ == dsInsert;
  if (scroll) Fire(BeforeScroll);
  if (state_ != dsEdit && state_ != dsInsert) return;
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(false, false);
  Fire(AfterCancel);
  if (scroll) Fire(AfterScroll);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not stored yet, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) return Cancel();
  if (record_count_ == 0) DatabaseError(db_texts::kDataSetEmpty, this);
  DataEvent(deCheckBrowseMode);
  DoBeforeDelete();
  CheckActive();
  Fire(BeforeScroll);
  CheckActive();
  UpdateCursorPos();
  if (state_ == dsEdit) InternalCancel();
  InternalDelete();
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The deleted record can no longer be read, so the following one takes its row, or the preceding
  // one at the end.
  Resync(false, false);
  Fire(AfterDelete);
  Fire(AfterScroll);
}

// Brings the dataset out of editing before it moves. UpdateRecord comes before the test of
// modified_, because input still held in a control may only then reach a field. Changed records
// are posted, unchanged ones cancelled.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (state_ == dsEdit || state_ == dsInsert) {
    UpdateRecord();
    if (modified_)
      Post();
    else
      Cancel();
  } else if (state_ == dsSetKey) {
    Post();
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_)) DatabaseError(db_texts::kNotEditing, this);
  DataEvent(deUpdateRecord);
}

void TDataSet::RecordAdd(const std::vector<Variant>& values, bool append) {
  if (append)
    Append();
  else
    Insert();
  try {
    // Values go to the fields by position. An empty Variant skips its field, which keeps the
    // default from OnNewRecord; surplus values are ignored.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields_.Count()); ++i)
      if (!values[i].IsEmpty()) fields_[static_cast<int>(i)]->SetValue(values[i]);
    Post();
  } catch (...) {
    // The half-filled record is dropped before the error goes on.
    if (state_ == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) { RecordAdd(values, false); }
void TDataSet::AppendRecord(const std::vector<Variant>& values) { RecordAdd(values, true); }

// --- Bookmarks -------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // A new, unsaved row has no bookmark of its own.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::Bookmark() {
  TBookmark bm;
  if (BookmarkAvailable()) GetBookmarkData(ActiveBuffer(), bm);
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) DatabaseError(db_texts::kRecordNotFound, this);
  Fire(BeforeScroll);
  CheckActive();
  try {
    InternalGotoBookmark(bookmark);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  // The target must exist, and it is shown in the middle of the window.
  Resync(true, true);
  Fire(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty() && Active(); }

// An empty bookmark sorts after a filled one. Two filled ones compare as equal here, since the
// base class does not know their contents.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return 0;
}

// --- Searching and filtering -------------------------------------------------------

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) { return Variant::Null(); }

bool TDataSet::FindRecord(bool, bool) { return false; }

// These setters only store the value; nothing is re-read here.
void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterText(const std::string& value) { filter_text_ = value; }
void TDataSet::SetFilterOptions(TFilterOptions value) { filter_options_ = value; }
void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) { on_filter_record_ = std::move(handler); }

// --- BLOBs ---------------------------------------------------------------------------

int TDataSet::GetBlobFieldData(int, std::string& bytes) {
  bytes.clear();
  return 0;
}

// The base class cannot store BLOBs, so any write raises an error, whereas reading returns empty
// data.
void TDataSet::SetBlobFieldData(TField* field, const std::string&) {
  DatabaseErrorFmt(db_texts::kUnsupportedFieldType, {field->FieldName()}, this);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt(db_texts::kUnsupportedFieldType, {field->FieldName()}, this);
}

}  // namespace plat
