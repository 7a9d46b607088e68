// TNIMBRABaseDataSet and TNIMBRADataSet: the dataset framework's storage
// hooks filled with one engine cursor (Handle).
//
// The cursor exists exactly while the dataset is open: CreateHandle makes
// and opens it (the table and query components, and the test kit's
// CursorDataSet, override it), DestroyHandle closes and frees it (a query's
// result set is left to its statement).
//
// Record buffer (FRecBufSize bytes, zero-filled when allocated):
//   offset        size              content
//   0             FRecordSize       the engine record as the cursor reads it
//   FRecordSize   CalcFieldsSize()  calculated fields: presence byte + value
//   FRecInfoOfs   8                 record number (int32 LE) at +0,
//                                   bookmark flag (bfCurrent..bfInserted) at
//                                   +4, three zero bytes
//   FBookmarkOfs  BookmarkSize()    the cursor's bookmark of the record
// Offsets and sizes are 32-bit: a record near the engine's 65,534-byte limit
// with calculated fields and a 4,106-byte key passes 65,535.
//
// Key buffers (six, and six save copies): Modified (byte 0), FieldCount
// (int32 LE at 4), then an engine record of FRecordSize bytes at 8. Slots:
// 0 lookup key, 1 range start, 2 range end, 3/4 the range in effect, 5 the
// saved copy of the key being edited.
//
// Text: the framework's string getters and setters convert between the
// application's UTF-8 and the engine's cp1252 (StringEncoding); filter
// text and field names are converted here; a character cp1252 cannot hold
// becomes "?".
//
// Filters: the Filter text and OnFilterRecord become two engine filters on
// the cursor (handles FExprFilter, FFuncFilter). An exception thrown by
// OnFilterRecord goes to the application exception handler and the record
// is accepted as decided so far; it never unwinds through the cursor's scan.
//
// BLOBs: a BLOB written into the record being edited (SetBlobFieldData, a
// BLOB stream) stays open in the cursor, so that reads see the pending
// value, until the record is posted or cancelled (closing cancels); then
// every BLOB the record buffer holds open is freed. A failed post keeps them
// for the retry. The cursor has 256 BLOB handles for all its records.
//
// Cached updates run over the cursor's cached-updates cursor: while caching,
// Handle is that cursor and FCachedHandle the base cursor. Apply errors
// propagate (no cache-error callback is installed) and end caching.
//
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/field_translation.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_lock_hold.h"
#include "platform/data/dataset.h"
#include "platform/data/provider_support.h"

namespace plat {
class TStream;
}

namespace nimbra {

enum TFilterOptimizeLevel : uint8_t { foNone, foPartial, foFull };

using TProgressEvent = std::function<void(plat::TDataSet& Sender, uint16_t PercentDone)>;
using TSteppedProgressEvent =
    std::function<void(plat::TDataSet& Sender, const std::string& Step, uint16_t PercentDone)>;
using TLogEvent = std::function<void(plat::TDataSet& Sender, const std::string& LogMessage)>;
class TNIMBRARecord;
class TNIMBRADataSetUpdateObject;

// The change of a cached update that failed to apply.
enum TUpdateType : uint8_t { utInsert, utUpdate, utDelete };
// CurrentRecord: the failing record (the cursor's fields), in edit state
// unless it is a deletion; Action starts as uaFail (the error is raised),
// uaAbort aborts silently, uaRetry applies the record again as the handler
// left it, uaSkip and uaApplied go on with the next change.
using TCachedUpdateErrorEvent = std::function<void(plat::TDataSet& Sender, TNIMBRARecord& CurrentRecord,
                                                   const std::exception& E, TUpdateType UpdateType,
                                                   plat::TUpdateAction& Action)>;
using TDataLostEvent = std::function<void(plat::TDataSet& Sender, uint8_t Cause, const std::string& ContextInfo,
                                          bool& Continue, bool& StopAsking)>;

// The record-info block of a record buffer.
inline constexpr uint32_t kRecInfoSize = 8;
// A key buffer's header before its engine record.
inline constexpr uint32_t kKeyBufferHeaderSize = 8;
inline constexpr int kKeyBufferCount = 6;
// Import and export take at most this many fields.
inline constexpr size_t kMaxTransferFields = 1024;

// Import and export options in component terms (UTF-8 field names).
struct TDataSetTransferOptions {
  std::string FileName{};
  char Delimiter = ',';
  bool Headers = false;
  std::vector<std::string> Fields{};
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:nn:ss.zzz";
  char DecSeparator = '.';
};

class TNIMBRABaseDataSet : public plat::TDataSet {
 public:
  explicit TNIMBRABaseDataSet(plat::TComponent* Owner = nullptr) : TDataSet(Owner) {}
  TDataCursor* Handle() const { return FHandle; }
  plat::TStringEncoding StringEncoding() const override { return plat::TStringEncoding::Cp1252; }
  // Whether field numbers address the table's stored fields (a trigger's
  // record) rather than the cursor's.
  virtual bool UsePhysicalFields() const { return false; }
  // The record buffer field access works on in the current state (the BLOB
  // stream's buffer); false when there is none.
  bool ActiveRecordBuffer(std::byte*& Buffer) { return GetActiveRecordBuffer(Buffer); }

  // The whole BLOB of a field of the active record buffer (a BLOB already
  // open keeps its pending value and stays open).
  int GetBlobFieldData(int FieldNo, std::string& Bytes) override;
  // A stream over a BLOB field of the active record (nimbra_blob_stream.h).
  std::unique_ptr<plat::TStream> CreateBlobStream(plat::TField* Field, plat::TBlobStreamMode Mode) override;
  // The exception handler a BLOB stream's destructor reports to.
  void HandleBlobStreamException(std::exception_ptr Error) { InternalHandleException(Error); }
  // Counts the posts and cancels that gave their BLOB handles back: a BLOB
  // stream opened before the latest one finds its BLOB stored or dropped.
  uint64_t BlobHandleReleases() const { return FBlobHandleReleases; }

 protected:
  // The record buffer field access works on in the current state.
  virtual bool GetActiveRecordBuffer(std::byte*& Buffer) = 0;
  // Adds one framework field definition for a translated engine field
  // (none for ftUnknown; an auto-increment field is never required).
  virtual void AddFieldDefinition(const TTranslatedField& Field);
  // The cursor frees the field's BLOB handle in the active buffer.
  void CloseBlob(plat::TField* Field) override;

  // A field's engine value (EngineSize bytes) read into a framework value
  // buffer, which may be narrower (nothing is written past Field's
  // DataSize); false for NULL.
  bool ReadEngineField(const uint8_t* Record, uint16_t Number, uint16_t EngineSize, plat::TField* Field,
                       void* Buffer);
  // A framework value (nil: NULL) written as the field's engine value,
  // padded to EngineSize.
  void WriteEngineField(uint8_t* Record, uint16_t Number, uint16_t EngineSize, plat::TField* Field,
                        const void* Buffer);

  void NoteBlobHandleRelease() { ++FBlobHandleReleases; }

  TDataCursor* FHandle = nullptr;
  // FHandle was placed at its beginning when it was made: the next open
  // does not place it again (taken back by that open).
  bool FHandleAtBeginning = false;

 private:
  uint64_t FBlobHandleReleases = 0;
};

// Applies one change of a provider's delta: a handler that applies it sets
// UpdateAction to uaApplied (it starts as uaFail).
using TUpdateRecordEvent = std::function<void(plat::TDataSet& DataSet, const plat::TDeltaRecord& Delta,
                                              plat::TUpdateKind UpdateKind, plat::TUpdateAction& UpdateAction)>;

class TNIMBRADataSet : public TNIMBRABaseDataSet, public plat::IProviderSupport {
 public:
  explicit TNIMBRADataSet(plat::TComponent* Owner = nullptr);
  ~TNIMBRADataSet() override;

  // --- Forwards ----------------------------------------------------------------
  int32_t RecordID();
  void SetRecordID(int32_t Value);
  // 32 upper-case hexadecimal characters of the cursor's record hash.
  std::string RecordHash();
  uint32_t KeySize() const { return FKeySize; }
  // Exclusive and outside a transaction: the engine buffers first; then
  // always the operating system's.
  void FlushBuffers();
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t Value);
  int32_t LocalReadSize() const { return FLocalReadSize; }
  void SetLocalReadSize(int32_t Value);
  void SetBlockReadSize(int Value) override;
  // The cursor's table read lock held across the reads (a deferred
  // TReadLockHold, renewed at each record read).
  void BeginLongRead() override;
  void EndLongRead() override;
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool CopyOnAppend = false;

  // --- Counting and positions --------------------------------------------------
  int RecordCount() override;
  int RecNo() override;
  void SetRecNo(int Value) override;
  bool IsSequenced() override;

  // --- Fields ---------------------------------------------------------------------
  bool GetFieldData(plat::TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  void SetFieldData(plat::TField* Field, const void* Buffer) override;
  void SetStateFieldValue(plat::TDataSetState State, plat::TField* Field, const plat::Variant& Value) override;
  void SetBlobFieldData(plat::TField* Field, const std::string& Bytes) override;
  bool IsIndexField(const plat::TField* Field) const override;

  // --- Editing and bookmarks ---------------------------------------------------------
  void Post() override;
  void Cancel() override;
  bool BookmarkValid(const plat::TBookmark& Bookmark) override;
  int CompareBookmarks(const plat::TBookmark& A, const plat::TBookmark& B) override;

  // --- Searching and filters ----------------------------------------------------------
  bool Locate(const std::string& KeyFields, const plat::Variant& KeyValues, plat::TLocateOptions Options) override;
  plat::Variant Lookup(const std::string& KeyFields, const plat::Variant& KeyValues,
                       const std::string& ResultFields) override;
  bool FindRecord(bool Restart, bool GoForward) override;
  void SetFiltered(bool Value) override;
  void SetFilterText(const std::string& Value) override;
  void SetFilterOptions(plat::TFilterOptions Value) override;
  void SetOnFilterRecord(plat::TFilterRecordEvent Handler) override;
  TFilterOptimizeLevel FilterOptimizeLevel();
  virtual int32_t FilterRecordCount();
  double FilterExecutionTime() const { return FFilterExecutionTime; }

  // --- Cached updates ----------------------------------------------------------------
  bool CachingUpdates() const { return FCachingUpdates; }
  void BeginCachedUpdates();
  void ApplyCachedUpdates();
  void CancelCachedUpdates();

  // --- Import, export, streams (the table and query implement them) ----------------
  virtual void ImportTable(const TDataSetTransferOptions& Options) = 0;
  virtual void ExportTable(const TDataSetTransferOptions& Options) = 0;
  virtual void LoadFromStream(plat::TStream& Stream) = 0;
  virtual void SaveToStream(plat::TStream& Stream) = 0;

  // --- Events ------------------------------------------------------------------------
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TDataLostEvent OnDataLost;
  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  // Asked for each cached change that fails while ApplyCachedUpdates runs.
  TCachedUpdateErrorEvent OnCachedUpdateError;

  // The update object that applies a provider's changes by its own SQL; an
  // object linked to another dataset leaves that one first.
  TNIMBRADataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TNIMBRADataSetUpdateObject* Value);
  TUpdateRecordEvent OnUpdateRecord;

  // Provider support: an engine error becomes an update error with its code.
  bool PSIsSQLSupported() override { return true; }
  void PSReset() override;
  bool PSUpdateRecord(plat::TUpdateKind UpdateKind, const plat::TDeltaRecord& Delta) override;
  plat::EUpdateError PSGetUpdateException(std::exception_ptr E, const plat::EUpdateError* Prev) override;

  // Record buffer geometry (for tests and the components above).
  uint32_t RecordSize() const { return FRecordSize; }
  uint32_t RecInfoOfs() const { return FRecInfoOfs; }
  uint32_t BookmarkOfs() const { return FBookmarkOfs; }
  uint32_t RecBufSize() const { return FRecBufSize; }

 protected:
  // --- Cursor binding -------------------------------------------------------------
  // Creates and opens the cursor; nullptr here.
  virtual TDataCursor* CreateHandle() { return nullptr; }
  // Closes and frees the cursor unless it is a result set.
  virtual void DestroyHandle();
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }
  // After the internal open (the table applies its index and master link).
  virtual void CursorOpened() {}
  virtual void SetDisplayLabels();
  virtual void SetFieldOrigins();
  virtual void SuspendFilters();
  virtual void ClearFilters();
  virtual void RestoreFilters();
  void GetIndexInfo();
  // Switches the cursor to an index ("" the primary) and recomputes the
  // buffer layout; a failed buffer re-allocation leaves the dataset
  // inactive with its cursor closed.
  void SwitchToIndex(const std::string& IndexName);
  // Allocates the window's buffers again (SwitchToIndex's step; a test
  // dataset may fail it).
  virtual void GrowBufferList(int Count) { SetBufListSize(Count); }

  // --- Framework hooks -------------------------------------------------------------
  bool GetActiveRecordBuffer(std::byte*& Buffer) override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void DoBeforeClose() override;
  // The default fields outlive the close, out of the field list, for the
  // next open (TakeBackKeptFields).
  void ReleaseDefaultFields() override;
  void InternalOpen() override;
  void InternalClose() override;
  // A remote cursor reads at least a screenful (the buffer count) per
  // request while the buffers fill, then its RemoteReadSize again.
  int GetNextRecords() override;
  int GetPriorRecords() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  // Whether field definitions that still define the cursor's fields stay
  // from one open to the next (not where more than they is kept with them).
  virtual bool KeepsFieldDefs() const { return true; }
  std::byte* AllocRecordBuffer() override;
  void FreeRecordBuffer(std::byte*& Buffer) override;
  void InternalInitRecord(std::byte* Buffer) override;
  void InitRecord(std::byte* Buffer) override;
  void ClearCalcFields(std::byte* Buffer) override;
  plat::TGetResult GetRecord(std::byte* Buffer, plat::TGetMode Mode, bool DoCheck) override;
  bool GetCurrentRecord(std::byte* Buffer) override;
  int GetRecordSize() const override { return static_cast<int>(FRecordSize); }
  bool GetCanModify() override { return FCanModify; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(std::byte* Buffer, bool Append) override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void DoBeforeDelete() override;
  void DoOnNewRecord() override;
  void InternalSetToRecord(std::byte* Buffer) override;
  void InternalGotoBookmark(const plat::TBookmark& Bookmark) override;
  plat::TBookmarkFlag GetBookmarkFlag(std::byte* Buffer) override;
  void SetBookmarkFlag(std::byte* Buffer, plat::TBookmarkFlag Flag) override;
  void GetBookmarkData(std::byte* Buffer, plat::TBookmark& Bookmark) override;
  void SetBookmarkData(std::byte* Buffer, const plat::TBookmark& Bookmark) override;
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

  // --- Shared routines of the import, export and stream virtuals --------------------
  void ImportFromFile(TDataCursor& Cursor, const TDataSetTransferOptions& Options);
  void ExportToFile(TDataCursor& Cursor, const TDataSetTransferOptions& Options);
  void LoadCursorFromStream(TDataCursor& Cursor, plat::TStream& Stream);
  void SaveCursorToStream(TDataCursor& Cursor, plat::TStream& Stream);

  // --- Key buffers (key and range editing of the table component) -------------------
  uint8_t* KeyBuffer(int Slot) { return FKeyBuffers[static_cast<size_t>(Slot)].data(); }
  // Commits (Modified := the framework's flag) or discards (slot 5 back) a
  // key edit and returns to browse mode.
  void EndKeyEdit(bool Commit);
  // Makes Slot the edited key buffer (a copy to slot 5; zero-filled with
  // the cursor's empty record when Clear) and enters dsSetKey.
  void BeginKeyEdit(int Slot, bool Clear);
  // Zero-fills a key buffer with the cursor's empty record.
  void ClearKeyBuffer(int Slot);
  // The buffer the key editing writes to (slot 0 when none is edited).
  void SelectKeyBuffer(int Slot) { FKeyBuffer = KeyBuffer(Slot); }
  uint8_t* EditedKeyBuffer() const { return FKeyBuffer; }
  // The cursor's current record shown exactly and centred; false when the
  // cursor stands on no record.
  bool ResyncToCursor() { return ResyncFound(); }

  std::byte* FFilterBuffer = nullptr;
  // Lookup's record while its result fields are read (dsCalcFields).
  std::byte* FLookupBuffer = nullptr;

 private:
  // Between BeginLongRead and the last EndLongRead (FLongReads deep).
  std::unique_ptr<TReadLockHold> FLongReadHold;
  int32_t FLongReads = 0;
  // The BLOB handles a post left open on the stored record.
  void FreeWrittenBlobs(uint8_t* RecordBuffer);
  // The two filters.
  int32_t BuildExpressionFilter(const std::string& Text, plat::TFilterOptions Options);
  int32_t BuildFunctionFilter();
  void ChangeExpressionFilter(const std::string& Text, plat::TFilterOptions Options);
  std::vector<plat::TField*> LocateFields(const std::string& KeyFields, const plat::Variant& KeyValues);
  // Window, old-record and key buffers sized for the cursor now in Handle.
  void RelayoutBuffers();
  // After Handle changed between the base and the cached-updates cursor
  // (which leaves hidden fields out and numbers its fields anew): the
  // fields bound by name to the cursor's numbers, its value sizes and key.
  void BindToHandle();
  void ReplaceFilter(int32_t& Slot, int32_t NewHandle);
  void ActivateFilters();
  void DeactivateFilters();
  void SetInternalFiltered(bool Value);
  static bool FilterCallback(void* ClientData, TDataCursor& Cursor, uint16_t RecordSize, const uint8_t* RecordBuffer,
                             int32_t RecordNum);
  bool LocateRecord(const std::string& KeyFields, const plat::Variant& KeyValues, plat::TLocateOptions Options);
  bool ResyncFound();
  // Whether the field definitions are, in order, those AddFieldDefinition
  // makes for the first Count of Fields.
  bool FieldDefsDefine(const std::vector<TFieldDefinition>& Fields, size_t Count);
  void ComputeBufferLayout();
  // The default fields kept by the last close return to the field list
  // when they are the fields CreateFields would make from the field
  // definitions now (the same names, types, sizes, flags and order); else
  // they are freed and false is returned.
  bool TakeBackKeptFields();
  void DiscardKeptFields();
  // The engine's value size and place of each field of the cursor, by
  // field number, found once per open or change of cursor.
  void CacheFieldPlaces();
  uint16_t EngineDataSize(uint16_t FieldNo);
  // A field's value read straight from the record at its cached place; false
  // when the field has none there (BLOB, implicit, damaged definition) or
  // the places belong to another cursor: the cursor's own read decides then.
  bool ReadFieldInPlace(const uint8_t* Record, uint16_t FieldNo, const plat::TField* Field, void* Buffer,
                        bool& Present) const;
  // The key buffers of an open dataset, sized to its record and cleared;
  // at close they are emptied but keep their memory for the next open (a
  // query opened per lookup allocates none again).
  void AllocateKeyBuffers();
  void ClearKeyBuffers();
  void LeaveCachedUpdates();
  // Frees the BLOBs still open in a record buffer whose record was just
  // posted or cancelled (a written value is stored or discarded by then).
  void ReleaseBlobHandles(std::byte* Buffer);
  static void CacheErrorCallback(void* ClientData, int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                                 uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType,
                                 bool Retrying, uint8_t& Response);
  uint8_t RelayCacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                          const std::exception& E, uint8_t OperationType);
  uint8_t* Record(std::byte* Buffer) const { return reinterpret_cast<uint8_t*>(Buffer); }
  void CheckFieldWritable(plat::TField* Field, plat::TDataSetState State);
  void NotifyFieldChange(plat::TField* Field);
  std::vector<std::optional<TFieldDefinition>> SelectImportFields(TDataCursor& Cursor,
                                                                  const TDataSetTransferOptions& Options);
  void AfterTransfer(bool Resync);

  // Filter state.
  bool FInternalFiltered = false;
  int32_t FExprFilter = 0;
  int32_t FFuncFilter = 0;
  double FFilterExecutionTime = 0;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::string FSaveFilterText;
  plat::TFilterOptions FSaveFilterOptions = 0;
  int32_t FSaveExprFilter = 0;
  int32_t FSaveFuncFilter = 0;
  double FSaveFilterExecutionTime = 0;
  plat::TFilterRecordEvent FSaveOnFilterRecord;
  // The current index.
  std::array<uint16_t, kMaxKeyFields> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  bool FCanModify = false;
  uint32_t FKeySize = 0;
  uint32_t FIndexFieldCount = 0;
  // Buffers.
  std::vector<uint8_t> FOldRecordBuffer;
  std::array<std::vector<uint8_t>, kKeyBufferCount> FKeyBuffers;
  std::array<std::vector<uint8_t>, kKeyBufferCount> FSaveKeyBuffers;
  uint8_t* FKeyBuffer = nullptr;
  uint32_t FRecordSize = 0;
  uint32_t FBookmarkOfs = 0;
  uint32_t FRecInfoOfs = 0;
  uint32_t FRecBufSize = 0;
  // Where an engine field's value lies in the cursor's records.
  struct TFieldPlace {
    uint16_t DataSize = 0;
    uint16_t Offset = 0;
    bool InPlace = false;  // read as plain bytes (ReadsInPlace)
  };
  std::vector<TFieldPlace> FFieldPlaces;
  const TDataCursor* FPlacesCursor = nullptr;
  // The default fields between a close and the next open, in field order.
  std::vector<plat::TField*> FKeptFields;
  bool FAutoDisplayLabels = false;
  int32_t FRemoteReadSize = 1;
  int32_t FLocalReadSize = 1;
  // Cached updates.
  bool FCachingUpdates = false;
  TDataCursor* FCachedHandle = nullptr;
  std::unique_ptr<TNIMBRARecord> FCacheErrorRecord;
  TNIMBRADataSetUpdateObject* FUpdateObject = nullptr;
};

}  // namespace nimbra
