// The cursor's life: construction in its database, open and close, names,
// guards.
#include "engine/cursor/data_cursor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/btree_change.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/index_builder.h"
#include "engine/cursor/index_inspector.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_bookmarks.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/field_expressions.h"
#include "engine/cursor/key_search.h"
#include "engine/cursor/record_operations.h"
#include "engine/cursor/record_values.h"
#include "engine/cursor/text_index_keys.h"
#include "engine/storage/data_record.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

// Ties a cursor to its database and the shared table. Construction builds the parts and registers
// the cursor. OpenCursor binds the table, loads its settings and buffers, then chooses an index
// and a position. CloseCursor undoes all of that and is the common way out: Reset, the destructor
// and a failed open go through it. FIsOpen decides whether it does anything, FOwnsTableUse whether
// the table is given back.
constexpr size_t kMaxTableNameLength = 60;

}  // namespace

TDataCursor::TDataCursor(TDataDirectory& Owner, bool NoRemoteCall)
    : FDataDirectory(Owner),
      FBeginBuffer(kMaxKeySize, 0),
      FEndBuffer(kMaxKeySize, 0),
      FFilters(std::make_unique<TCursorFilters>(*this)),
      FSearch(std::make_unique<TBTreeSearch>(*this)),
      FChange(std::make_unique<TBTreeChange>(*this)),
      FNavigation(std::make_unique<TCursorNavigation>(*this)),
      FKeySearch(std::make_unique<TKeySearch>(*this)),
      FIndexBuilder(std::make_unique<TIndexBuilder>(*this)),
      FIndexInspector(std::make_unique<TIndexInspector>(*this)),
      FRecordValues(std::make_unique<TRecordValues>(*this)),
      FRecordOperations(std::make_unique<TRecordOperations>(*this)),
      FFieldExpressions(std::make_unique<TFieldExpressions>(*this)),
      FBookmarks(std::make_unique<TCursorBookmarks>(*this)),
      FLocks(std::make_unique<TCursorLocks>(*this)),
      FBlobs(std::make_unique<TCursorBlobs>(*this)),
      FTextIndexKeys(std::make_unique<TTextIndexKeys>(*this)),
      FRemote(std::make_unique<TCursorRemote>(*this)) {
  // The server call comes before the registration: if it raises, no destructor runs, and the
  // database would otherwise keep a pointer to a cursor that never existed.
  if (IsRemote() && !NoRemoteCall) FRemote->CreateCursor();
  FDataDirectory.AddDataCursor(this);
}

TDataCursor::~TDataCursor() {
  FCallbackRecordObject.Free();
  FDataDirectory.RemoveDataCursor(this);
  try {
    Reset();
  } catch (...) {
    // A destructor reports nothing; the table's own close follows.
  }
}

void TDataCursor::Reset() {
  // Closing comes first because CloseCursor still sends a request through the server's cursor,
  // which FreeCursor then gives up.
  CloseCursor(true);
  if (IsRemote()) FRemote->FreeCursor();
}

int32_t TDataCursor::RemoteCursorID() const { return IsRemote() ? FRemote->RemoteID() : 0; }

bool TDataCursor::CallFilterCallback(const TCallbackMessage& Message) {
  // The callback gets a bare pointer without a length, so a record of any other size is answered
  // as not matching instead of being read.
  if (Message.Record.size() != RecordSize()) return false;
  return FFilters->CallFilterCallback(Message.Record.data(), Message.RecordNumber);
}

TDataSession& TDataCursor::DataSession() const { return FDataDirectory.DataSession(); }
TDataEngine& TDataCursor::DataEngine() const { return FDataDirectory.DataEngine(); }
std::string TDataCursor::ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }
bool TDataCursor::IsRemote() const { return DataSession().IsRemote(); }
bool TDataCursor::Connected() const { return DataSession().Connected(); }
uint16_t TDataCursor::ProgressPercent() const { return DataSession().ProgressPercent(); }

void TDataCursor::SetTableName(const std::string& Value) {
  CheckNotOpen();
  // Compares the bare name kept with the value as given: a path to the same table passes this
  // test, and the extraction below arrives at the same name again.
  if (Value == FTableName) return;
  std::string name = ExtractTableName(Value, DataEngine().DataExtension());
  if (name.size() > kMaxTableNameLength) name.resize(kMaxTableNameLength);
  FTableName = std::move(name);
}

// ---- Errors and guards -----------------------------------------------------------------------

void TDataCursor::RaiseCursorError(uint16_t Code) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

void TDataCursor::CheckExclusive() const {
  if (!FExclusive) RaiseCursorError(NIMBRA_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseCursorError(NIMBRA_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
  if (FIsOpen) RaiseCursorError(NIMBRA_TABLEOPEN);
}

// A table cursor's structure change commits a running transaction first; a
// pure result set changes nothing the transaction holds.
void TDataCursor::CheckTransaction() const {
  // Only a result set that is not also a source table skips the commit.
  if (!FResultSet || FSourceTable) FDataDirectory.CheckTransaction();
}

void TDataCursor::CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const {
  if (ErrorCode == 0) return;
  DataEngine().RaiseError(ErrorCode, {.DatabaseName = ProperDataDirectoryName(),
                                      .TableName = ProperTableName(),
                                      .Message = ErrorMsg});
}

// ---- Opening and closing ---------------------------------------------------------------------

void TDataCursor::OpenCursor(bool NoRemoteCall, bool InitializeOnly) {
  if (FIsOpen) return;
  FFieldDefinitions.clear();
  FIndexPos = kOpeningIndexPos;
  if (!InitializeOnly) {
    FDataTable = FDataDirectory.OpenDataTable(FTableName, FErrorTableName, FExclusive, FTemporary, FResultSet,
                                              FSourceTable, FSystemOpen, OpenChecks());
    // Set only once the database has handed the table out. With InitializeOnly it stays false, so
    // closing does not give back a use this cursor never took.
    FOwnsTableUse = true;
  }
  // Must be set before the try block: CloseCursor returns at once on a closed cursor, so a failure
  // below would otherwise leave the table bound.
  FIsOpen = true;
  bool rebuilding = false;
  std::string index_file;
  bool index_in_memory = false;
  try {
    if (IsRemote()) {
      if (NoRemoteCall) return OpenRemote(kOpeningIndexPos);
      return FRemote->OpenCursor();
    }
    OpenLocal();
    if (FDataTable->MissingIndex()) {
      // The file's name and kind are noted now because the cleanup below closes the cursor, after
      // which FDataTable is nil. The flag falls after a successful rebuild, so a later failure in
      // this open does not delete a complete index.
      rebuilding = true;
      index_file = FDataTable->IndexFile().FileName();
      index_in_memory = FDataTable->IndexFile().InMemory();
      RebuildMissingIndex();
      rebuilding = false;
    }
    if (!FRepairing) {
      // The order matters: the range and filters are worked out for the chosen index, and
      // SetToBegin then looks for the first record visible through them.
      InternalSetIndexPos(FSourceTable ? kNoIndexPos : 0);
      RefreshRangeAndFilters();
      SetToBegin();
    }
  } catch (...) {
    // Saved first, since CloseCursor resets FOwnsTableUse.
    const bool owned = FOwnsTableUse;
    try {
      CloseCursor(true);
    } catch (...) {
      // The open's error is the one to report.
    }
    // A half-built primary index must not be trusted by the next open: the
    // re-created file goes, unless someone else holds it.
    if (rebuilding && owned) {
      try {
        TEngineFile file(DataEngine());
        file.SetFileName(index_file);
        file.SetInMemory(index_in_memory);
        if (file.Exists()) file.DeleteFile();
      } catch (...) {
        // Held elsewhere: that holder rebuilt it.
      }
    }
    // Rethrows the open's own error; those caught by the inner handlers are finished with by now.
    throw;
  }
}

// RebuildUnreadableIndex counts only together with repairing or altering; an ordinary open checks
// the headers whatever that flag says.
TTableOpenChecks TDataCursor::OpenChecks() const {
  if (!FRepairing && !FAlteringStructure) return TTableOpenChecks::Headers;
  return FRebuildUnreadableIndex ? TTableOpenChecks::RebuildUnreadableIndex : TTableOpenChecks::None;
}

void TDataCursor::TakeTableSettings() {
  TDataTable& table = *FDataTable;
  // A read-only wish of the caller survives a writable table; the table can add the restriction
  // but not lift it.
  FReadOnly = FReadOnly || table.ReadOnly();
  FMarkedReadOnly = table.MarkedReadOnly();
  if (FMarkedReadOnly) FReadOnly = true;
  FLocaleID = table.LocaleID();
  FCharMap = DataEngine().GetLocaleCharMap(static_cast<LCID>(FLocaleID));
  FFieldCount = table.FieldCount();
  FRecordSize = table.RecordSize();
}

// Also runs on an open cursor through ReloadTableSettings, so it sets every buffer and position
// field anew instead of relying on a fresh cursor.
void TDataCursor::OpenLocal() {
  TDataTable& table = *FDataTable;
  TakeTableSettings();
  // Sets the baseline for change detection: later stamps that differ from these make the cursor
  // refresh.
  SynchLastUpdateStamps();
  InitFieldDefinitions();
  FCurrentRecord = table.CreateRecord();
  FLastRecord = table.CreateRecord();
  FScratchRecord = table.CreateRecord();
  FHashRecord = table.CreateRecord();
  FCurrentPage = table.CreatePage(FIndexPos);
  // Zero version and stamp mark the new page as a copy of nothing, so it is not taken for a cached
  // leaf.
  FCurrentPageVersion = 0;
  FCurrentPageStamp = 0;
  FCurKeyCounter = 1;
  FSequenceNumber = 1;
  FCurRecordNumber = 0;
  FListPositionPending = false;
  FKeySearch->ClearRange();
  FFilters->Clear();
  FBOF = false;
  FEOF = false;
}

void TDataCursor::OpenRemote(uint8_t IndexPos) {
  TakeTableSettings();
  InitFieldDefinitions();
  FKeySearch->ClearRange();
  FFilters->Clear();
  // During OpenCursor the position passed is kOpeningIndexPos, so no index is selected here; a
  // real position selects that index's key settings.
  if (IndexPos != kOpeningIndexPos) InternalSetIndexPos(IndexPos);
}

void TDataCursor::RebuildMissingIndex() {
  RebuildPrimaryIndex();
  // The range's numbers span the whole new index: with 600 records, 1 to 600.
  FBeginSequenceNumber = 1;
  FEndSequenceNumber = TotalRecordCount();
}

// Zeroes only what the previous key left behind. After a 40-byte key, a 12-byte key copies bytes 0
// to 11, clears 12 to 39 and records 12; a nil key clears all 40. This holds only while every
// write to the buffers keeps the byte count right.
void TDataCursor::PutRangeKey(bool End, const uint8_t* Key, size_t Bytes) {
  std::vector<uint8_t>& buffer = End ? FEndBuffer : FBeginBuffer;
  size_t& written = End ? FEndKeyBytes : FBeginKeyBytes;
  Bytes = Key == nullptr ? 0 : std::min(Bytes, buffer.size());
  if (Bytes > 0) std::memcpy(buffer.data(), Key, Bytes);
  if (written > Bytes) std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(Bytes),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(written), uint8_t{0});
  written = Bytes;
  // What navigation concluded about records lying inside the range rested on the old bounds.
  if (FNavigation != nullptr) FNavigation->ForgetProofs();
}

void TDataCursor::ClearPosition() {
  FCurrentRecord.reset();
  FLastRecord.reset();
  FScratchRecord.reset();
  FHashRecord.reset();
  FCurrentPage.reset();
  FCurrentPageVersion = 0;
  FCurrentPageStamp = 0;
  FCurKeyCounter = 0;
  FSequenceNumber = 0;
  FCurRecordNumber = 0;
  FListPositionPending = false;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FBOF = false;
  FEOF = false;
}

void TDataCursor::CloseCursor(bool FreeIfTemporary) {
  if (!FIsOpen) return;
  FreeCachedUpdatesCursor();
  if (IsRemote()) FRemote->CloseCursor();
  FCacheErrorCallback = nullptr;
  FCacheErrorClientData = nullptr;
  // Runs while the table is still bound and the record buffers still exist; both go further down.
  FBlobs->FreeAllBlobs(true, true);
  FFieldExpressions->Clear();
  FFilters->Clear();
  FRangeInEffect = false;
  PutRangeKey(false, nullptr, 0);
  PutRangeKey(true, nullptr, 0);
  ClearPosition();
  // Shared by the normal and the failing path, so the table is given back once and the cursor ends
  // closed either way.
  auto finish = [&] {
    if (FDataTable != nullptr && FOwnsTableUse)
      FDataDirectory.CloseDataTable(FDataTable, FreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
    FDataTable = nullptr;
    FOwnsTableUse = false;
    FLocaleID = 0;
    FCharMap = nullptr;
    FreeFieldDefinitions();
    FIndexPos = kNoIndexPos;
    ClearIndexSettings();
    FTextParamsRead = false;
    FTextParamsDirty = false;
    FSteppedProgressCallback = nullptr;
    FSteppedProgressClientData = nullptr;
    FLogCallback = nullptr;
    FLogClientData = nullptr;
    FProgressCallback = nullptr;
    FProgressClientData = nullptr;
    FDataLostCallback = nullptr;
    FDataLostClientData = nullptr;
    FIsOpen = false;
  };
  try {
    // Needs the bound table, hence before finish. If the write raises, the caller gets the error,
    // but from a cursor that is already closed.
    if (FDataTable != nullptr && !IsRemote()) WriteTextIndexParams();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace nimbra
