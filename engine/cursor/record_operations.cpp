/*
 * Carries out the reads and changes of a cursor's records: reads copy the current record out under
 * the table's read lock, while append, modify and delete run as attempts that an error callback
 * may ask to repeat. An attempt fires its before trigger, takes the locks through TChange, opens a
 * savepoint, changes the stored record with its keys and BLOBs, flushes and commits. Only then
 * does it bring the cursor's current record, filter and position up to date and fire the after
 * trigger. The steps share the cursor's last, scratch and current records, the two key buffers and
 * FPlaced, the place of the last key change in the shown index, so one object runs one change at a
 * time.
 */
#include "engine/cursor/record_operations.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/core/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/btree_change.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/text_index_keys.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

constexpr uint8_t kRecordChanged = 3;  // status in cached-updates mode

// A record held in the data cache, given back on every path.
class THeldRecord {
 public:
  THeldRecord(TDataCursor& Cursor, TRecord* Record) : FCursor(Cursor), FRecord(Record) {}
  ~THeldRecord() { Release(); }
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  TRecord* operator->() const { return FRecord; }
  TRecord& operator*() const { return *FRecord; }
  uint8_t* Buffer() const { return FRecord->Buffer(); }
  // No longer given back here.
  TRecord* Take() {
    TRecord* record = FRecord;
    FRecord = nullptr;
    return record;
  }
  // Clearing the pointer makes a second call, such as the destructor's, do nothing. The attempts
  // give the record back or hand it on before they flush.
  void Release() {
    if (FRecord != nullptr) FCursor.PutRecord(FRecord);
    FRecord = nullptr;
  }

 private:
  TDataCursor& FCursor;
  TRecord* FRecord;
};

}  // namespace

// One attempt of a change: the locks it took, the index it came from and
// its savepoint. Whatever is still held when it ends is rolled back or
// released, also when the attempt raises.
class TRecordOperations::TChange {
 public:
  // Both values are noted before the change does anything: key work switches the cursor from index
  // to index, and Rollback puts the session's auto-increment value back.
  explicit TChange(TDataCursor& Cursor)
      : C(Cursor), FIndexPos(Cursor.IndexPos()), FSessionLastAutoInc(Cursor.DataSession().SessionLastAutoInc()) {}
  // The undo comes first so that it still runs under the locks. A THeldRecord declared after the
  // TChange is destroyed before it, so its record is back in the cache by the time of the
  // rollback.
  ~TChange() {
    if (FSavepoint) Rollback();
    Release();
  }
  TChange(const TChange&) = delete;
  TChange& operator=(const TChange&) = delete;

  bool TableInTransaction() const { return C.DataTable().InTransaction(); }
  // The index the cursor shows, restored when the change ends.
  uint8_t ShownIndex() const { return FIndexPos; }
  // No other writer changes the table's pages between the change and the
  // cursor's reposition: a place the change found still stands.
  bool SoleWriter() const { return C.Exclusive() || TableInTransaction(); }

  // A caller that holds the write lock already keeps it. Only a table in
  // the transaction holds its changes until the commit: a table outside a
  // restricted transaction is written now, under its write lock.
  void WriteLock() {
    // No table lock is taken on this path, so FWriteLocked stays false and Release leaves the
    // transaction's locks alone.
    if (TableInTransaction()) {
      C.CheckForChanges();
      return;
    }
    const TDataTableLocks* entry = C.DataTable().DataTableLocks();
    // Asked before WriteLockTable, since afterwards a lock of the caller's could not be told from
    // one taken here. With the lock already held FWriteLocked becomes false, and Release leaves it
    // to the caller.
    const bool held = entry != nullptr && entry->HasLockState(lsWriteLocked);
    C.WriteLockTable();
    FWriteLocked = !held;
  }
  // The number is noted only once the lock is granted: a refused lock raises with FLockedRecord
  // still 0, and Release has no record to unlock.
  void LockRecord(int32_t Number) {
    C.LockRecord(Number);
    FLockedRecord = Number;
  }
  void BeginSavepoint() {
    C.BeginTableOperation(!C.Exclusive() && !C.WritesHeld() && !TableInTransaction());
    C.Blobs().BeginWriteBack();
    FSavepoint = true;
  }
  // FSavepoint is cleared before the table operation ends, so an error raised from here on is not
  // followed by a rollback in the destructor; the locks are still released.
  void Commit(int32_t RecordNumber) {
    FSavepoint = false;
    C.EndTableOperation();
    C.Blobs().CommitWriteBack(RecordNumber);
  }
  // Locks given back and the index restored; errors of the release are
  // dropped (the change's outcome stands).
  void Release() {
    // Each step has its own Try, so one that fails does not keep the later ones from running. The
    // record number and the write lock flag are reset, which lets the attempts call this early and
    // the destructor call it again without unlocking twice.
    Try([&] {
      if (FLockedRecord != 0) C.UnlockRecord(FLockedRecord);
    });
    FLockedRecord = 0;
    Try([&] { C.ReadUnlockTable(); });
    if (FWriteLocked) Try([&] { C.WriteUnlockTable(); });
    FWriteLocked = false;
    Try([&] { C.InternalSetIndexPos(FIndexPos); });
  }

 private:
  void Rollback() {
    FSavepoint = false;
    Try([&] { C.RollbackTableOperation(); });
    Try([&] { C.Blobs().RollbackWriteBack(); });
    C.DataSession().SetSessionLastAutoInc(FSessionLastAutoInc);
  }
  template <typename Step>
  static void Try(Step Do) {
    try {
      Do();
    } catch (...) {
      // The attempt's own error, or its success, is what the caller sees.
    }
  }

  TDataCursor& C;
  uint8_t FIndexPos;
  int32_t FSessionLastAutoInc;
  bool FWriteLocked = false;
  // 0 means none; record numbers start at 1.
  int32_t FLockedRecord = 0;
  bool FSavepoint = false;
};

// kMaxKeySize is the starting size; SameKeyFields also uses both buffers for field values and may
// make them longer.
TRecordOperations::TRecordOperations(TDataCursor& Cursor)
    : C(Cursor), FKey(kMaxKeySize, 0), FOtherKey(kMaxKeySize, 0) {}

bool TRecordOperations::HasBlobFields() const { return C.FDataTable->BlobFieldCount() > 0; }

// ---- Triggers and the error callback ----------------------------------------------------

void TRecordOperations::Trigger(int32_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                                const uint8_t* OldRecordBuffer) {
  // The same switch also turns off the error callback in WithRetry. A before trigger gets the
  // caller's own buffer, which the append and modify attempts copy only afterwards, so what it
  // writes there is what gets stored.
  if (C.FSuppressTriggers) return;
  C.DataEngine().Trigger(TriggerType, &C.DataSession(), &C.FDataDirectory, &C, RecordNumber, RecordBuffer,
                         OldRecordBuffer);
}

// By the time the callback is asked, the failed attempt has unwound: its savepoint is rolled back
// and its locks are released. Retry runs the whole attempt again, before trigger included, with no
// limit but the callback's answer; abort replaces the error with EAbort, and other answers pass
// the original on. RecordNumber is a function because the number is wanted as it stands at the
// error, not at the start.
void TRecordOperations::WithRetry(int32_t ErrorType, uint8_t* RecordBuffer,
                                  const std::function<int32_t()>& RecordNumber, const std::function<void()>& Attempt) {
  for (;;) {
    try {
      Attempt();
      return;
    } catch (const std::exception& error) {
      if (C.FSuppressTriggers) throw;
      int32_t response = kErrorResponseFail;
      C.DataEngine().Error(ErrorType, &C.DataSession(), &C.FDataDirectory, &C, RecordNumber(), RecordBuffer, error,
                           response);
      if (response == kErrorResponseRetry) continue;
      if (response == kErrorResponseAbort) throw plat::EAbort("Operation aborted");
      throw;
    }
  }
}

// ---- Reads -----------------------------------------------------------------------------------

void TRecordOperations::CopyOut(uint8_t* RecordBuffer) const {
  if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, C.CurrentRecordBuffer(), C.FRecordSize);
}

// Both flags set mean there are no records, so that case has to be tested before either flag
// alone. At BOF alone the caller's buffer is left as it was, while the empty and EOF cases clear
// it.
uint16_t TRecordOperations::ReadResult(uint8_t* RecordBuffer) {
  if (C.FBOF && C.FEOF) {
    if (RecordBuffer != nullptr) C.ClearRecord(RecordBuffer);
    return NIMBRA_NOCURRREC;
  }
  if (C.FBOF) return NIMBRA_BOF;
  if (C.FEOF) {
    if (RecordBuffer != nullptr) C.ClearRecord(RecordBuffer);
    return NIMBRA_EOF;
  }
  CopyOut(RecordBuffer);
  return kRecordRead;
}

// Compares the hash that came with the caller's buffer when it was read with the one of the
// current record. Editing fields in the buffer does not disturb this, since the hash is not
// computed anew here; a change stored by someone else does, as ModifyAttempt writes a new hash.
bool TRecordOperations::HashMatches(const uint8_t* RecordBuffer) const {
  return TDataCursor::GetRecordHash(RecordBuffer) == C.FCurrentRecord->Hash() &&
         C.FCurrentRecord->Status() != kRecordDeleted;
}

// With LockIt this starts an edit. Under the pessimistic protocol the record lock outlives the
// call, until ModifyRecord or CancelRecord gives it back; under the optimistic one nothing is
// locked and ModifyAttempt compares hashes later. Before the first or after the last record
// nothing is locked and the result code tells why.
uint16_t TRecordOperations::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  return C.UnderReadLock([&]() -> uint16_t {
    const bool current = !C.FBOF && !C.FEOF && C.FCurRecordNumber > 0;
    if (current && C.FCurrentRecord->Number() != C.FCurRecordNumber) C.RefreshCurrentRecord(0);
    if (LockIt && current) {
      // The copy's number tells CancelRecord which record to unlock, and its hash is what an
      // optimistic modify is checked against.
      C.FLastRecord->Copy(*C.FCurrentRecord);
      const bool pessimistic = C.DataSession().LockProtocol() == lpPessimistic;
      // The lock's change detection may move the cursor: the record locked
      // is the one unlocked.
      const int32_t number = C.FCurRecordNumber;
      // The lock comes before the comparison, so the record cannot change between the check and
      // the edit. If B read record 1 and A then modified it, B gets the lock, the hashes differ,
      // and B's lock is given back before NIMBRA_KEYORRECDELETED is raised. On a shared table a
      // null buffer cannot be compared and raises too.
      if (pessimistic) C.LockRecord(number);
      if (!C.FExclusive && (RecordBuffer == nullptr || !HashMatches(RecordBuffer))) {
        if (pessimistic) C.UnlockRecord(number);
        C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
      }
    }
    return ReadResult(RecordBuffer);
  });
}

uint16_t TRecordOperations::GetNextRecord(uint8_t* RecordBuffer) {
  return C.UnderReadLock([&] {
    if (C.FBOF)
      C.GotoFirst();
    else
      C.MoveBy(1);
    // The 1 stands for a forward move, against 2 in GetPriorRecord and 0 where the cursor stays.
    // FEOF is tested only after both calls, so an end reached while stepping over a deleted record
    // is reported as well.
    C.RefreshCurrentRecord(1);
    C.VerifyCurrentRecord(1);
    if (C.FEOF) {
      if (RecordBuffer != nullptr) C.ClearRecord(RecordBuffer);
      return NIMBRA_EOF;
    }
    CopyOut(RecordBuffer);
    return kRecordRead;
  });
}

uint16_t TRecordOperations::GetPriorRecord(uint8_t* RecordBuffer) {
  return C.UnderReadLock([&] {
    // From behind the last record the step back is to the last record itself; MoveBy(-1) is for a
    // cursor that stands on one.
    if (C.FEOF)
      C.GotoLast();
    else
      C.MoveBy(-1);
    C.RefreshCurrentRecord(2);
    C.VerifyCurrentRecord(2);
    if (C.FBOF) {
      if (RecordBuffer != nullptr) C.ClearRecord(RecordBuffer);
      return NIMBRA_BOF;
    }
    CopyOut(RecordBuffer);
    return kRecordRead;
  });
}

// BLOBs become new BLOBs of the copy; an auto-increment field stays NULL,
// so the copy takes a new value when it is appended.
uint16_t TRecordOperations::CloneCurrentRecord(uint8_t* RecordBuffer) {
  return C.UnderReadLock([&]() -> uint16_t {
    C.RefreshCurrentRecord(0);
    C.VerifyCurrentRecord(0);
    if (C.FBOF && C.FEOF) return NIMBRA_NOCURRREC;
    // A null buffer only asks whether there is a record to clone.
    if (RecordBuffer == nullptr) return kRecordRead;
    C.ClearRecord(RecordBuffer);
    uint8_t* source = C.FCurrentRecord->Buffer();
    std::vector<uint8_t> value;
    for (uint16_t pos = 1; pos <= C.FieldCount(); ++pos) {
      const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
      bool blank = true;
      C.GetField(pos, source, nullptr, blank);
      // Such fields keep what ClearRecord gave them. An expression field is worked out from the
      // others when the copy becomes the current record.
      if (blank || field.ExpressionField) continue;
      if (field.DataType == kTypeInteger && field.SubType == kSubTypeAutoInc) continue;
      if (field.DataType != kTypeBlob) {
        // At least 8 bytes, whatever the field's size: a field of 2 bytes gets 8, one of 30 gets
        // 30.
        value.assign(std::max<size_t>(field.DataSize, 8), 0);
        C.GetField(pos, source, value.data(), blank);
        C.PutField(pos, RecordBuffer, value.data(), false, false);
        continue;
      }
      int32_t size = 0;
      C.OpenBlob(pos, source, kBlobRead, false, true, size);
      try {
        value.assign(static_cast<size_t>(size), 0);
        int32_t got = 0;
        C.GetBlob(pos, source, 0, value.data(), size, got, false);
        int32_t new_size = 0;
        C.OpenBlob(pos, RecordBuffer, kBlobReadWrite, false, false, new_size);
        C.PutBlob(pos, RecordBuffer, 0, value.data(), got, false);
      } catch (...) {
        // The source BLOB was opened here and is freed on the failing path as on the normal one.
        C.FreeBlob(pos, source, false, true);
        throw;
      }
      C.FreeBlob(pos, source, false, true);
    }
    return kRecordRead;
  });
}

// ---- Keys ------------------------------------------------------------------------------------

const std::vector<uint8_t>& TRecordOperations::KeyedIndexes() {
  // The list is a member that the next call refills, so a loop over it must not call this again.
  // Both ends count: with an IndexCount of 2, positions 0, 1 and 2 are looked at, and those
  // without a definition or with a key size of 0 are left out.
  FKeyedIndexes.clear();
  for (uint8_t pos = 0; pos <= C.IndexCount(); ++pos) {
    const TIndexDefinition* definition = C.GetIndexDefinition(pos);
    if (definition != nullptr && definition->KeySize != 0) FKeyedIndexes.push_back(pos);
  }
  return FKeyedIndexes;
}

// Looks up the new keys before a modify touches the stored record or an index. InsertKeys works
// the other way, finding a duplicate while it inserts and leaving the undo to the savepoint.
void TRecordOperations::CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord) {
  for (uint8_t pos : KeyedIndexes()) {
    if (!C.GetIndexKeyUnique(pos)) continue;
    // Equal key fields build the record's own key: nothing to look up.
    if (OldRecord != nullptr && SameKeyFields(pos, OldRecord, NewRecord)) continue;
    // The key functions and FKeySize go by the index the cursor is set to, so the switch has to
    // come first. TChange puts the shown index back at the end.
    C.InternalSetIndexPos(pos);
    C.GetKeyValues(NewRecord, FKey.data());
    if (OldRecord != nullptr) {
      C.GetKeyValues(OldRecord, FOtherKey.data());
      // Fields that differ can still build equal keys. Such a key is the record's own entry, which
      // KeyExists would find and report as a duplicate.
      if (C.CompareKeys(FKey.data(), FOtherKey.data(), C.FKeySize) == 0) continue;
    }
    if (C.KeyExists(FKey.data())) C.RaiseDuplicateKey();
  }
}

// Only the shown index decides where the cursor stands, so places in other indexes are dropped.
// FPlaced stays empty if that index had no key change.
void TRecordOperations::NotePlace(uint8_t Pos, uint8_t Shown) {
  if (Pos == Shown) FPlaced = C.FChange->InsertedPlace();
}

// Without CheckUnique a unique index takes the key by the plain insert too. With it the test and
// the insert are one call, and keys already put into earlier indexes are taken back by the
// caller's savepoint when a later one raises.
void TRecordOperations::InsertKeys(const uint8_t* Record, int32_t Number, bool CheckUnique, uint8_t Shown) {
  for (uint8_t pos : KeyedIndexes()) {
    C.InternalSetIndexPos(pos);
    C.GetKeyValues(Record, FKey.data());
    if (!CheckUnique || !C.GetIndexKeyUnique(pos))
      C.InsertKey(FKey.data(), Number);
    else if (!C.InsertUniqueKey(FKey.data(), Number))
      C.RaiseDuplicateKey();
    NotePlace(pos, Shown);
  }
}

// A key is built from its fields' values (and a non-unique key from the
// RecordID): where those are equal in both records the key is too, and the
// index is not switched to (loading its settings) to build and compare it.
bool TRecordOperations::SameKeyFields(uint8_t Pos, const uint8_t* OldRecord, const uint8_t* NewRecord) {
  // True promises equal keys; false only means that the caller must build and compare them. Every
  // doubtful case, a field that cannot be read included, may therefore answer false at the cost of
  // some time.
  const TIndexDefinition* definition = C.GetIndexDefinition(Pos);
  if (definition == nullptr || Pos == kTextIndexPos) return false;
  if (!definition->KeyUnique && TDataCursor::GetRecordID(OldRecord) != TDataCursor::GetRecordID(NewRecord)) return false;
  const uint16_t size = C.FDataTable->RecordSize();
  for (size_t i = 0; i < std::min<size_t>(definition->KeyFieldCount, kMaxKeyFields); ++i) {
    const TFieldDefinition& field = C.GetPhysicalFieldDefinition(definition->KeyFields[i]);
    if (ReadsInPlace(field, size)) {
      // The null flags and the stored bytes, where they lie.
      const uint8_t* old_field = OldRecord + field.Offset;
      const uint8_t* new_field = NewRecord + field.Offset;
      // Flags count as zero or nonzero, so 1 and 2 are the same state. The value starts one byte
      // after the flag. Two null fields with different leftover bytes answer false, and the built
      // keys then decide.
      if ((old_field[0] == 0) != (new_field[0] == 0) || std::memcmp(old_field + 1, new_field + 1, field.DataSize) != 0)
        return false;
      continue;
    }
    const size_t length = std::max<size_t>(field.DataSize, 8);
    // The key buffers serve as value buffers here, so callers build their keys only after this has
    // returned. The zero fill makes bytes that a short value leaves unwritten compare equal.
    for (std::vector<uint8_t>* value : {&FKey, &FOtherKey}) {
      if (value->size() < length) value->resize(length);
      std::fill_n(value->data(), length, uint8_t{0});
    }
    bool old_blank = true;
    bool new_blank = true;
    if (GetRecordField(field, OldRecord, size, FOtherKey.data(), old_blank) != 0 ||
        GetRecordField(field, NewRecord, size, FKey.data(), new_blank) != 0 || old_blank != new_blank ||
        std::memcmp(FOtherKey.data(), FKey.data(), length) != 0) {
      return false;
    }
  }
  return true;
}

// The result tells ModifyAttempt whether the flush has index changes. With a single index on Id,
// an edit of Titel alone finds the key fields equal, switches no index, leaves FPlaced empty and
// returns false.
bool TRecordOperations::ReplaceKeys(const uint8_t* OldRecord, const uint8_t* NewRecord, int32_t Number,
                                    uint8_t Shown) {
  bool changed = false;
  for (uint8_t pos : KeyedIndexes()) {
    if (SameKeyFields(pos, OldRecord, NewRecord)) continue;
    C.InternalSetIndexPos(pos);
    C.GetKeyValues(OldRecord, FOtherKey.data());
    C.GetKeyValues(NewRecord, FKey.data());
    if (C.CompareKeys(FKey.data(), FOtherKey.data(), C.FKeySize) == 0) continue;
    C.ReplaceKey(FOtherKey.data(), FKey.data(), Number);
    NotePlace(pos, Shown);
    changed = true;
  }
  return changed;
}

void TRecordOperations::DeleteKeys(const uint8_t* Record, uint8_t Shown) {
  for (uint8_t pos : KeyedIndexes()) {
    C.InternalSetIndexPos(pos);
    C.GetKeyValues(Record, FKey.data());
    C.DeleteKey(FKey.data());
    // Taken right after this index's delete, before the next index's: it is where the key was, and
    // so where the following record is found.
    if (pos == Shown) FPlaced = C.FChange->RemovedPlace();
  }
}

// ---- Records -------------------------------------------------------------------------------

// Under the write lock a fetch meets no other writer's change; one that
// does is tried once more from the refreshed cache.
TRecord* TRecordOperations::FetchRecord(int32_t Number) {
  // With 3 physical records, 0 and 4 are refused. The record returned is held in the cache, so
  // callers wrap it in a THeldRecord.
  if (Number < 1 || Number > C.PhysicalRecordsUsed()) C.RaiseCursorError(NIMBRA_NOCURRREC);
  TRecord* record = nullptr;
  if (!C.GetRecord(Number, false, 0, false, record) && !C.GetRecord(Number, false, 0, false, record))
    C.RaiseCursorError(NIMBRA_READERR);
  return record;
}

// The cursor stands on its current record (the changed one, or after a
// delete the one that follows), not before or after the table's records.
void TRecordOperations::StandOnCurrent(const TKeyPlace& Known) {
  C.FBOF = false;
  C.FEOF = false;
  C.RepositionCurrentRecord(Known);
}

// The copy's number and FCurRecordNumber are set together, because a difference between the two is
// what makes the other methods read the current record again.
void TRecordOperations::TakeCurrent(const TRecord& Stored, int32_t Number) {
  C.FCurrentRecord->Copy(Stored);
  C.FCurrentRecord->SetNumber(Number);
  if (!C.FCachedUpdates && C.FCurrentRecord->Status() != kRecordDeleted) C.FCurrentRecord->SetOriginalNumber(Number);
  C.FCurRecordNumber = Number;
  C.CalculateExpressionFields(C.FCurrentRecord->Buffer());
}

// ---- Append ----------------------------------------------------------------------------------

void TRecordOperations::AppendRecord(uint8_t* RecordBuffer, const TAppendOptions& Options) {
  C.CheckNotReadOnly();
  // The callback is told record number -1, as a new record has none until it is stored.
  WithRetry(kErrorTypeInsert, RecordBuffer, [] { return -1; }, [&] { AppendAttempt(RecordBuffer, Options); });
}

void TRecordOperations::AppendAttempt(uint8_t* RecordBuffer, const TAppendOptions& Options) {
  TRecord& last = *C.FLastRecord;
  // An insert has no former values: the triggers and the filter refresh get this empty record as
  // the old one. A retry starts by emptying it again.
  last.Initialize(0);
  Trigger(kTriggerBeforeInsert, -1, RecordBuffer, last.Buffer());
  TChange change(C);
  change.WriteLock();
  FPlaced = {};
  // Asked under the write lock, so that no other writer is given the same free number before the
  // record is allocated. The record lock that follows is what another user's table lock refuses.
  const int32_t number = C.FDataTable->GetNextFreeRecordNumber();
  last.SetNumber(number);
  change.LockRecord(number);

  // All filling in is done on the scratch copy. The caller's buffer gets only its record number,
  // and only after the commit, so a retry starts from the caller's values.
  TRecord& scratch = *C.FScratchRecord;
  scratch.CopyBuffer(RecordBuffer);
  scratch.SetNumber(number);
  uint8_t* record = scratch.Buffer();
  if (!Options.CopyRecordNo) TDataCursor::PutRecordNo(record, 0);
  if (!Options.SkipAutoInc && C.FHasAutoIncFields) C.SetAutoIncFields(record, false);
  // Comes after the auto-increment fields are set, so the check sees the values they were given;
  // the hash follows in turn.
  if (C.FHasValidityChecks) C.CheckRecordValidity(record);
  C.SetRecordID(record, false);
  if (Options.SetRecordHash) TDataCursor::PutRecordHash(record, C.CalcRecordHash(record));
  if (C.FCachedUpdates) TDataCursor::PutRecordStatus(record, kRecordChanged);

  change.BeginSavepoint();
  TRecord* allocated = nullptr;
  if (!C.AllocateRecord(allocated) && !C.AllocateRecord(allocated)) C.RaiseCursorError(NIMBRA_READERR);
  // Declared after the TChange, so that on an error the slot goes back to the cache before the
  // rollback runs.
  THeldRecord slot(C, allocated);
  if (HasBlobFields()) C.Blobs().CopyBlobBlocks(slot.Buffer(), record, true);
  slot->CopyBuffer(record);
  C.IncRecordCount();
  if (C.FHasAutoIncFields) C.SetAutoIncFields(slot.Buffer(), true);
  C.SetRecordID(slot.Buffer(), true);
  // A duplicate key raises on the way: the savepoint undoes the record.
  if (Options.CollectKeys == nullptr) InsertKeys(slot.Buffer(), number, !Options.SkipKeyChecks, change.ShownIndex());
  // Text index keys are added at once even when CollectKeys puts off the other indexes' keys.
  C.FTextIndexKeys->AddTextIndexKeys(slot.Buffer(), number);
  bool blobs_written = false;
  if (HasBlobFields()) {
    TCursorBlobs& blobs = C.Blobs();
    blobs.UpdateBlobBlocks(slot.Buffer(), true);
    blobs.UpdateBlobSignatures(slot.Buffer());
    blobs_written = blobs.SaveModifiedBlobs();
    blobs.UpdateBlobBlocks(slot.Buffer(), false);
  }
  // Taken after the last BLOB step, so the cursor's copy has the block data as stored, and before
  // the release, after which the slot may not be touched.
  scratch.Copy(*slot);
  slot.Release();
  C.FlushBuffers(false, true, true, true, blobs_written);
  change.Commit(number);
  // Only a stored record's keys are collected: an attempt that fails
  // before leaves none behind for its retry.
  if (Options.CollectKeys != nullptr) Options.CollectKeys->AddRecord(scratch.Buffer(), number);

  TakeCurrent(scratch, number);
  TDataCursor::PutRecordNo(RecordBuffer, number);
  // On a shared table outside a transaction another writer may move keys as soon as the locks are
  // gone, so the place found is dropped and the cursor is positioned without it.
  const TKeyPlace placed = change.SoleWriter() ? FPlaced : TKeyPlace{};
  // Besides the locks this restores the shown index, which the filter refresh and the
  // repositioning need.
  change.Release();
  if (Options.RefreshFilter) {
    C.RefreshRangeAndFilterUpdate(number, C.FCurrentRecord->Buffer(), last.Buffer());
    StandOnCurrent(placed);
  }
  Trigger(kTriggerAfterInsert, number, C.FCurrentRecord->Buffer(), last.Buffer());
  last.Initialize(0);
}

// ---- Modify ----------------------------------------------------------------------------------

void TRecordOperations::ModifyRecord(uint8_t* RecordBuffer, const TModifyOptions& Options) {
  C.CheckNotReadOnly();
  const bool clear_copies = !C.FSuppressTriggers && HasBlobFields();
  try {
    WithRetry(kErrorTypeUpdate, RecordBuffer, [&] { return C.FLastRecord->Number(); },
              [&] { ModifyAttempt(RecordBuffer, Options); });
  } catch (...) {
    if (clear_copies) C.Blobs().ClearBlobHandles(C.FLastRecord->Buffer(), false);
    throw;
  }
  if (clear_copies) C.Blobs().ClearBlobHandles(C.FLastRecord->Buffer(), false);
  // Reached only on success. After a failure the last record keeps its number and hash, so the
  // caller can try the modify again, or cancel and have the record unlocked.
  C.FLastRecord->Initialize(0);
}

void TRecordOperations::ModifyAttempt(uint8_t* RecordBuffer, const TModifyOptions& Options) {
  TRecord& last = *C.FLastRecord;
  const int32_t number = C.FCurRecordNumber;
  Trigger(kTriggerBeforeUpdate, number, RecordBuffer, last.Buffer());
  TChange change(C);
  change.WriteLock();
  FPlaced = {};
  if (C.FBOF && C.FEOF) C.RaiseCursorError(NIMBRA_NOCURRREC);
  // Read again after WriteLock, whose change detection may have moved the cursor since the trigger
  // was given its number.
  const int32_t current = C.FCurRecordNumber;
  const bool optimistic = C.DataSession().LockProtocol() == lpOptimistic;
  if (C.FCurrentRecord->Number() != current) C.RefreshCurrentRecord(0);
  // A pessimistic edit already holds the record lock from GetCurrentRecord. An optimistic one
  // finds out here: if A and B both began editing record 2 and A stored first, the hash in B's
  // last record is the old one and B's modify raises.
  if (optimistic && !C.FExclusive) {
    if (last.Hash() != C.FCurrentRecord->Hash() || C.FCurrentRecord->Status() == kRecordDeleted)
      C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
    change.LockRecord(current);
  }

  TRecord& scratch = *C.FScratchRecord;
  scratch.CopyBuffer(RecordBuffer);
  scratch.SetNumber(current);
  uint8_t* record = scratch.Buffer();
  if (C.FHasValidityChecks) C.CheckRecordValidity(record);
  // The RecordID comes from the current record, so a modify keeps it whatever the caller's buffer
  // holds.
  if (!C.FSuppressRecordIDs) TDataCursor::PutRecordID(record, TDataCursor::GetRecordID(C.CurrentRecordBuffer()));

  change.BeginSavepoint();
  THeldRecord stored(C, FetchRecord(current));
  if (stored->Status() == kRecordDeleted) C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
  stored->SetIsDirty(true);
  // Saved before the slot is overwritten: the old keys, the BLOB comparison and the filter refresh
  // all need the record as it was stored.
  FOldRecord.assign(stored.Buffer(), stored.Buffer() + C.FDataTable->RecordSize());
  if (HasBlobFields()) {
    // This number is only there for EmptyNulledBlobs; the PutRecordNo further down replaces it.
    TDataCursor::PutRecordNo(record, current);
    C.Blobs().EmptyNulledBlobs(record, FOldRecord.data());
  }
  if (C.FCachedUpdates) {
    TDataCursor::PutRecordStatus(record, kRecordChanged);
    // A cached update keeps the hash of the record before the change, while a direct one gets a
    // new hash, by which other users notice that their copy is out of date. The status is the
    // record's first byte.
    TDataCursor::PutRecordHash(record, TDataCursor::GetRecordHash(FOldRecord.data()));
  } else {
    TDataCursor::PutRecordStatus(record, FOldRecord[0]);
    TDataCursor::PutRecordHash(record, C.CalcRecordHash(record));
  }
  // A live record's link bytes stay 0 on disk; a cached update keeps the
  // number of the record it came from.
  TDataCursor::PutRecordNo(record, C.FCachedUpdates ? TDataCursor::GetRecordNo(FOldRecord.data()) : 0);
  if (!Options.SkipKeyChecks) CheckUniqueKeys(record, FOldRecord.data());
  stored->CopyBuffer(record);
  C.SetRecordID(stored.Buffer(), true);
  bool index_changed = ReplaceKeys(FOldRecord.data(), stored.Buffer(), current, change.ShownIndex());
  // The call stands left of the ||: the other way round, a changed key in an ordinary index would
  // skip the text index update.
  index_changed = C.FTextIndexKeys->UpdateTextIndexKeys(stored.Buffer(), FOldRecord.data(), current) || index_changed;
  bool blobs_written = false;
  if (HasBlobFields()) {
    TCursorBlobs& blobs = C.Blobs();
    blobs.UpdateBlobSignatures(stored.Buffer());
    blobs_written = blobs.SaveModifiedBlobs();
    blobs.UpdateBlobBlocks(stored.Buffer(), false);
  }
  scratch.Copy(*stored);
  stored.Release();
  C.FlushBuffers(false, true, true, index_changed, blobs_written);
  change.Commit(current);

  TakeCurrent(scratch, current);
  // Three cases follow for the cursor's place. Where others may write, none is passed on; where
  // the shown index's key changed, FPlaced is used; where it did not, as in an edit of Titel under
  // the Id index, FPlaced.Page is 0 and the kept place serves.
  const bool sole_writer = change.SoleWriter();
  change.Release();
  if (Options.RefreshFilter) {
    // The filter-key list drops the key of the record as it was stored, not
    // of the one the caller last read (nothing need have been read with a
    // lock before a modify).
    C.RefreshRangeAndFilterUpdate(current, C.FCurrentRecord->Buffer(), FOldRecord.data());
    // A key of the shown index that stayed leaves the cursor's place as it
    // was (its root unchanged tells).
    StandOnCurrent(!sole_writer ? TKeyPlace{} : FPlaced.Page != 0 ? FPlaced : C.KeptPlace());
  }
  Trigger(kTriggerAfterUpdate, current, C.FCurrentRecord->Buffer(), last.Buffer());
  // This is the lock taken by the edit, not by the TChange, so Release did not return it. The
  // check is needed since a modify may come without an edit before it. When the attempt raises,
  // this line is not reached and the edit's lock stays.
  if (Options.UnlockIt && !optimistic && !C.FExclusive && C.FDataTable->CheckForRecordLock(current))
    C.UnlockRecord(current);
}

void TRecordOperations::CancelRecord() {
  // The number comes from the edit's copy, since the cursor may have moved on since. It is 0 when
  // no edit is open, and an optimistic edit has no lock to return.
  const int32_t number = C.FLastRecord->Number();
  if (C.DataSession().LockProtocol() == lpPessimistic && number > 0 && !C.FExclusive &&
      C.FDataTable->CheckForRecordLock(number))
    C.UnlockRecord(number);
  C.FLastRecord->Initialize(0);
}

// ---- Delete ----------------------------------------------------------------------------------

void TRecordOperations::DeleteRecord(uint8_t* RecordBuffer, const TDeleteOptions& Options) {
  C.CheckNotReadOnly();
  const bool clear_copies = !C.FSuppressTriggers && HasBlobFields();
  try {
    WithRetry(kErrorTypeDelete, RecordBuffer, [&] { return C.FLastRecord->Number(); },
              [&] { DeleteAttempt(RecordBuffer, Options); });
  } catch (...) {
    if (clear_copies) C.Blobs().ClearBlobHandles(C.FLastRecord->Buffer(), false);
    throw;
  }
  if (clear_copies) C.Blobs().ClearBlobHandles(C.FLastRecord->Buffer(), false);
  C.FLastRecord->Initialize(0);
}

void TRecordOperations::DeleteAttempt(uint8_t* RecordBuffer, const TDeleteOptions& Options) {
  TRecord& last = *C.FLastRecord;
  if (!C.FBOF || !C.FEOF) {
    if (C.FCurrentRecord->Number() != C.FCurRecordNumber) C.RefreshCurrentRecord(0);
  }
  // A delete needs no edit before it, so the copy of the old record is made here, for the
  // triggers, the filter refresh and the BLOB handle cleanup.
  last.Copy(*C.FCurrentRecord);
  last.SetNumber(C.FCurRecordNumber);
  Trigger(kTriggerBeforeDelete, C.FCurRecordNumber, C.FCurrentRecord->Buffer(), last.Buffer());
  TChange change(C);
  change.WriteLock();
  if (C.FBOF && C.FEOF) {
    C.ClearRecord(RecordBuffer);
    C.RaiseCursorError(NIMBRA_NOCURRREC);
  }
  const int32_t current = C.FCurRecordNumber;
  // Locked under either protocol, unlike in a modify, and given back by the TChange. The hash
  // check waits for the lock, so the record compared is the one that gets deleted.
  change.LockRecord(current);
  if (!C.FExclusive && !HashMatches(RecordBuffer)) C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
  FPlaced = {};

  change.BeginSavepoint();
  THeldRecord stored(C, FetchRecord(current));
  if (stored->Status() == kRecordDeleted) C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
  stored->SetIsDirty(true);
  // Goes first, while the stored record still has all the values its keys were built from.
  DeleteKeys(stored.Buffer(), change.ShownIndex());
  C.DecRecordCount();
  bool blobs_written = false;
  if (HasBlobFields()) {
    TCursorBlobs& blobs = C.Blobs();
    blobs.DeleteAllBlobs(stored.Buffer());
    C.FTextIndexKeys->DeleteTextIndexKeys(stored.Buffer());
    blobs.UpdateBlobSignatures(stored.Buffer());
    blobs_written = blobs.SaveModifiedBlobs();
    blobs.UpdateBlobBlocks(stored.Buffer(), false);
  } else {
    C.FTextIndexKeys->DeleteTextIndexKeys(stored.Buffer());
  }
  TRecord& scratch = *C.FScratchRecord;
  // With cached updates the record stays in its slot, marked as deleted; otherwise the slot itself
  // is freed. The scratch copy has the deleted status either way, so HashMatches fails against it.
  if (C.FCachedUpdates) {
    stored->SetStatus(kRecordDeleted);
    scratch.Copy(*stored);
    stored.Release();
  } else {
    scratch.Copy(*stored);
    TDataCursor::PutRecordStatus(scratch.Buffer(), kRecordDeleted);
    // Take hands the record over. Without it the THeldRecord would give back a record that has
    // already been deallocated. The copy above must be made first for the same reason.
    C.DeallocateRecord(stored.Take());
  }
  C.FlushBuffers(false, true, true, true, blobs_written);
  change.Commit(current);

  // The current record is the deleted one only until StandOnCurrent moves the cursor to the record
  // that follows.
  C.FCurrentRecord->Copy(scratch);
  C.FCurrentRecord->SetNumber(current);
  const TKeyPlace placed = change.SoleWriter() ? FPlaced : TKeyPlace{};
  change.Release();
  if (Options.RefreshFilter) {
    C.RefreshRangeAndFilterDelete(current, last.Buffer());
    StandOnCurrent(placed);
  }
  // The after trigger gets an empty record as the new one and the deleted values as the old. The
  // scratch record can be emptied now that the current record has its copy.
  scratch.Initialize(0);
  scratch.SetNumber(last.Number());
  Trigger(kTriggerAfterDelete, current, scratch.Buffer(), last.Buffer());
}

}  // namespace nimbra
