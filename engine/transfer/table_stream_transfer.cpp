/*
 * Writes a cursor's records into a byte vector and reads such bytes back into a table. Saving
 * describes the visible fields once and then writes each record's values in that order, with a
 * record header where the mode asks for one. Loading checks the description, finds a target field
 * for each described one, and then builds one record at a time in FRecord, which is appended or,
 * in mode 2, applied as a change. FOld holds the record a change started from, for the lacking
 * fields, the BLOBs and the error handler. Cursors that are remote leave at the two entry
 * functions and use none of this.
 */
#include "engine/transfer/table_stream_transfer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/append_batch.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/le_bytes.h"
#include "engine/transfer/transfer_progress.h"
#include "engine/util/field_type_codes.h"
#include "engine/transfer/table_transfer_remote.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

// ---- Save --------------------------------------------------------------------------------

class TStreamSave {
 public:
  TStreamSave(TDataCursor& Cursor, TStreamMode Mode, bool SendProgress)
      : C(Cursor), FMode(Mode), FWriter(FOut), FProgress(Cursor, SendProgress) {}

  // FFields and Fields are filled in the same pass and so have the same order. WriteFields depends
  // on it: a reader pairs values with descriptions by position alone.
  std::vector<uint8_t> Run() {
    std::vector<TStreamField> Fields;
    for (uint16_t i = 1; i <= C.FieldCount(); ++i) {
      const TFieldDefinition& F = C.GetFieldDefinition(i);
      if (F.Hidden) continue;
      FFields.push_back(&F);
      Fields.push_back({F.DataType, F.DataSize, F.DataDecimals, F.FieldName});
    }
    FWriter.WriteHeader(C.DataEngine().SignatureDigest(), Fields);
    if (FMode == TStreamMode::ChangedRecords) {
      SaveChangedRecords();
    } else {
      SaveAllRecords();
    }
    FProgress.Finish();
    // FOut is a member, so without std::move it would be copied. It is empty afterwards, so Run
    // serves once per object.
    return std::move(FOut);
  }

 private:
  void SaveAllRecords() {
    const int32_t Total = C.RecordCount();
    std::vector<uint8_t> Record(C.RecordSize(), 0);
    C.SetToBegin();
    int32_t Done = 0;
    while (C.GetNextRecord(Record.data()) == kRecordRead) {
      // WriteRecordHeader takes the number from the record's own bytes, so the physical number has
      // to be put there before it is called.
      TDataCursor::PutRecordNo(Record.data(), C.PhysicalRecordNumber());
      if (FMode == TStreamMode::WithRecordHeader) WriteRecordHeader(Record.data());
      WriteFields(Record.data());
      FProgress.Report(++Done, Total);
    }
  }

  // Physical order: every changed record, wherever the cursor's range and
  // filters stand.
  void SaveChangedRecords() {
    const int32_t Used = C.PhysicalRecordsUsed();
    std::vector<uint8_t> Record(C.RecordSize(), 0);
    for (int32_t Number = 1; Number <= Used; ++Number) {
      C.SetCurrentRecord(Number);
      // Works on a copy because WriteFields opens BLOBs through the record it is given; the
      // cursor's own buffer stays as it is.
      std::memcpy(Record.data(), C.GetCurrentRecordBuffer(), Record.size());
      if (TDataCursor::GetRecordStatus(Record.data()) != 0) {
        // The number goes out as the record carries it, not replaced by the physical one as in
        // SaveAllRecords. ApplyChange depends on this: it takes 0 as a record the target table
        // doesn't have yet.
        WriteRecordHeader(Record.data());
        WriteFields(Record.data());
      }
      FProgress.Report(Number, Used);
    }
  }

  void WriteRecordHeader(const uint8_t* Record) {
    FWriter.WriteRecordHeader({.RecordNumber = TDataCursor::GetRecordNo(Record),
                               .RecordID = TDataCursor::GetRecordID(Record),
                               .RecordHash = TDataCursor::GetRecordHash(Record),
                               .Status = TDataCursor::GetRecordStatus(Record)});
  }

  void WriteFields(uint8_t* Record) {
    for (const TFieldDefinition* Field : FFields) {
      const TFieldDefinition& F = *Field;
      // Zeroed again for each field, since WriteValue writes all DataSize bytes; bytes GetField
      // leaves alone would otherwise carry the value of the field before.
      FValue.assign(F.DataSize + 8u, 0);
      bool Blank = false;
      C.GetField(F.FieldNum, Record, FValue.data(), Blank);
      if (Blank) {
        FWriter.WriteNull();
      } else if (F.DataType == kTypeBlob) {
        WriteBlob(F.FieldNum, Record);
      } else {
        FWriter.WriteValue(FValue.data(), F.DataSize);
      }
    }
  }

  void WriteBlob(uint16_t FieldNum, uint8_t* Record) {
    int32_t Size = 0;
    C.OpenBlob(FieldNum, Record, kBlobRead, false, false, Size);
    try {
      // AppendBlob makes room in the stream and GetBlob reads straight into it. Nothing may be
      // written to the stream between the two calls, as a growing vector would move and leave
      // Target dangling. A BLOB of size 0 is still appended, so it stays distinct from NULL.
      uint8_t* Target = FWriter.AppendBlob(Size);
      int32_t Actual = 0;
      if (Size > 0) C.GetBlob(FieldNum, Record, 0, Target, Size, Actual, false);
    } catch (...) {
      // An error of the cleanup is dropped, so the caller sees the one that stopped the reading.
      IgnoringErrors([&] { C.FreeBlob(FieldNum, Record, false, false); });
      throw;
    }
    C.FreeBlob(FieldNum, Record, false, false);
  }

  TDataCursor& C;
  TStreamMode FMode;
  // The cursor's visible fields: hidden ones are not part of the stream.
  std::vector<const TFieldDefinition*> FFields;
  // Must stay above FWriter, which is constructed on it; members are built in the order of their
  // declaration.
  std::vector<uint8_t> FOut;
  TTableStreamWriter FWriter;
  TTransferProgress FProgress;
  std::vector<uint8_t> FValue;
};

// ---- Load --------------------------------------------------------------------------------

class TStreamLoad {
 public:
  TStreamLoad(TDataCursor& Cursor, const uint8_t* Source, size_t Size, const TStreamLoadOptions& Options)
      : C(Cursor), O(Options), FReader(Source, Size), FSize(Size), FProgress(Cursor, Options.SendProgress) {}

  void Run() {
    // A stream without a single byte, not even a header, counts as a load of no records and not as
    // an error.
    if (FSize < 1) {
      FProgress.Finish();
      return;
    }
    // A stream passes with either of two signatures, this engine's own or the default one.
    Check(FReader.ReadHeader({C.DataEngine().SignatureDigest(), DefaultStreamSignature()}));
    for (const TStreamField& F : FReader.Fields()) FTargets.push_back(&C.GetFieldDefinitionByName(F.Name));
    if (O.Mode == TStreamMode::ChangedRecords) FindFieldsTheStreamLacks();
    FRecord.assign(C.RecordSize(), 0);
    FOld.assign(C.RecordSize(), 0);
    // The setting belongs to the cursor and outlives this object, so both ways out of the load
    // switch it off again; left on, it would act on later appends through the cursor.
    C.SetSuppressRecordIDs(O.Mode == TStreamMode::WithRecordHeader);
    try {
      LoadRecords();
    } catch (...) {
      C.SetSuppressRecordIDs(false);
      if (O.Mode != TStreamMode::WithRecordHeader) IgnoringErrors([&] { C.ForceRefresh(); });
      throw;
    }
    // Mode 1 fills caches: their owner switches cached updates on before it
    // refreshes, since a refresh outside cached updates would overwrite the
    // kept source record numbers (bytes 1-4) of the records it reads.
    C.SetSuppressRecordIDs(false);
    if (O.Mode != TStreamMode::WithRecordHeader) C.ForceRefresh();
    FProgress.Finish();
  }

 private:
  [[noreturn]] void Fail(TStreamItem Item, const std::string& FieldName = {}) {
    C.DataEngine().RaiseError(NIMBRA_LOADSTREAMERROR, {.DatabaseName = C.ProperDataDirectoryName(),
                                                       .TableName = C.ProperTableName(),
                                                       .FieldName = FieldName,
                                                       .Message = StreamItemDetail(Item)});
  }
  void Check(TStreamItem Item, const std::string& FieldName = {}) {
    if (Item != TStreamItem::None) Fail(Item, FieldName);
  }

  // Appends are written in batches (a change set's changes one by one: each
  // asks the error callback on its own); the records before a failure stay.
  void LoadRecords() {
    if (O.Mode == TStreamMode::ChangedRecords) {
      while (!FReader.AtEnd()) LoadRecordAndReport();
      return;
    }
    TAppendBatch Batch(C);
    while (!FReader.AtEnd()) {
      Batch.BeforeAppend();
      LoadRecordAndReport();
      Batch.AfterAppend();
    }
    Batch.Finish();
  }

  void LoadRecordAndReport() {
    // Progress counts bytes read, because the loop only knows the end of the stream and not the
    // number of records in it.
    LoadRecord();
    FProgress.Report(static_cast<int64_t>(FReader.Position()), static_cast<int64_t>(FSize));
  }

  void LoadRecord() {
    TStreamRecordHeader Header;
    if (O.Mode != TStreamMode::AllRecords) Check(FReader.ReadRecordHeader(Header));
    C.InitRecord(FRecord.data());
    try {
      // The fields of a deleted record (status 1) are read but not stored. They have to be read,
      // since the next record begins right behind them.
      ReadFields(O.Mode == TStreamMode::ChangedRecords && Header.Status == 1);
      StoreRecord(Header);
    } catch (...) {
      // The BLOBs are cancelled while their handles are still open, then the handles are freed.
      // Each step ignores its own errors, so a failing first step doesn't keep the second from
      // running.
      IgnoringErrors([&] { C.CancelAllBlobs(FRecord.data()); });
      IgnoringErrors([&] { FreeRecordBlobs(); });
      throw;
    }
    FreeRecordBlobs();
  }

  // The handles the record's BLOB values were written through.
  void FreeRecordBlobs() {
    for (const TFieldDefinition* T : FTargets) {
      // A NULL value opens no BLOB and MoveBlobsOntoTheStoredValues may have freed one, so each
      // handle is tested first.
      if (T->DataType == kTypeBlob && C.ValidBlobHandle(T->FieldNum, FRecord.data(), false)) {
        C.FreeBlob(T->FieldNum, FRecord.data(), false, false);
      }
    }
  }

  void StoreRecord(const TStreamRecordHeader& Header) {
    switch (O.Mode) {
      case TStreamMode::AllRecords:
        C.AppendRecord(FRecord.data(), {.RefreshFilter = false});
        break;
      case TStreamMode::WithRecordHeader:
        TDataCursor::PutRecordNo(FRecord.data(), Header.RecordNumber);
        TDataCursor::PutRecordID(FRecord.data(), Header.RecordID);
        // Streams older than kStreamRecordHashFrom bring no usable hash, so it is calculated from
        // the record. That needs the field values in place, which is why ReadFields runs before
        // StoreRecord.
        TDataCursor::PutRecordHash(FRecord.data(), FReader.Version() >= kStreamRecordHashFrom
                                                        ? Header.RecordHash
                                                        : C.CalcRecordHash(FRecord.data()));
        C.AppendRecord(FRecord.data(), {.RefreshFilter = false, .SetRecordHash = false, .CopyRecordNo = true});
        break;
      case TStreamMode::ChangedRecords:
        ApplyChange(Header);
        break;
    }
  }

  void ReadFields(bool Skip) {
    for (size_t i = 0; i < FTargets.size(); ++i) ReadField(FReader.Fields()[i], *FTargets[i], Skip);
  }

  void ReadField(const TStreamField& S, const TFieldDefinition& T, bool Skip) {
    bool Present = false;
    Check(FReader.ReadNullFlag(Present), T.FieldName);
    if (!Present) {
      // Puts the NULL in explicitly, since InitRecord may have set a default that would otherwise
      // stand.
      if (!Skip) C.PutField(T.FieldNum, FRecord.data(), nullptr, true, false);
      return;
    }
    // Checked before the value is read, because BLOBs and other values are read by different calls
    // and the wrong one would take the wrong bytes.
    if ((S.DataType == kTypeBlob) != (T.DataType == kTypeBlob)) Fail(TStreamItem::DataValue, T.FieldName);
    if (T.DataType == kTypeBlob) {
      const uint8_t* Content = nullptr;
      int32_t Length = 0;
      Check(FReader.ReadBlob(Content, Length), T.FieldName);
      if (!Skip) WriteBlob(T.FieldNum, Content, Length);
      return;
    }
    const uint8_t* Value = nullptr;
    Check(FReader.ReadValue(S.DataSize, Value), T.FieldName);
    if (Skip) return;
    // The conversion works in place, so the buffer has to hold the value before and after it. A
    // 4-byte source for a 100-byte target gives 513 + 8 = 521 bytes, a 600-byte source 608.
    FValue.assign(std::max<size_t>({S.DataSize, T.DataSize, 513}) + 8u, 0);
    std::memcpy(FValue.data(), Value, S.DataSize);
    if ((S.DataType != T.DataType || S.DataSize != T.DataSize) && !Convert(S, T)) {
      Fail(TStreamItem::DataValue, T.FieldName);
    }
    C.PutField(T.FieldNum, FRecord.data(), FValue.data(), true, false);
  }

  // Turns a conversion error into false, so that ReadField can raise the load error with the
  // field's name. Other exceptions pass through.
  bool Convert(const TStreamField& S, const TFieldDefinition& T) {
    try {
      return ConvertFieldData(S.DataType, S.DataSize, S.DataDecimals, T.DataType, T.DataSize, T.DataDecimals,
                              FValue.data());
    } catch (const plat::EConvertError&) {
      return false;
    }
  }

  void WriteBlob(uint16_t FieldNum, const uint8_t* Content, int32_t Length) {
    int32_t Size = 0;
    C.OpenBlob(FieldNum, FRecord.data(), kBlobReadWrite, false, false, Size);
    // Empties the BLOB first: 4 new bytes over 10 stored ones would otherwise leave the last 6
    // behind. The handle stays open for the append or modify that follows; FreeRecordBlobs closes
    // it.
    C.TruncateBlob(FieldNum, FRecord.data(), 0, false);
    if (Length > 0) C.PutBlob(FieldNum, FRecord.data(), 0, Content, Length, false);
  }

  // ---- Mode 2: a changed record applied to the table ----
  void ApplyChange(const TStreamRecordHeader& Header) {
    // A record added and deleted again before it reached this table: there is nothing to delete.
    if (Header.RecordNumber == 0 && Header.Status == 1) return;
    TDataCursor::PutRecordID(FRecord.data(), Header.RecordID);
    TDataCursor::PutRecordHash(FRecord.data(), Header.RecordHash);
    // Number 0 gives 0, an insert. Number 12 with status 1 gives 2, a delete, and with any other
    // status 1, an update.
    const uint8_t Operation = Header.RecordNumber == 0 ? 0 : Header.Status == 1 ? 2 : 1;
    const std::vector<uint8_t> Kept = FRecord;
    for (bool Retrying = false;; Retrying = true) {
      try {
        ApplyOnce(Header, Operation, Kept);
        return;
      } catch (const std::exception& E) {
        // The handler gets pointers to the live buffers. What it changes in FRecord goes into the
        // next attempt, as a retry doesn't restore the record from Kept.
        TStreamChangeError Change{Header.RecordNumber, FRecord.data(), FOld.data(), Operation, Retrying, &E};
        const uint8_t Response = O.ChangeHandler ? O.ChangeHandler(O.ChangeClientData, Change) : 0;
        if (Response == 0) throw;
        if (Response == 1) throw plat::EAbort();
        // Any answer but 0, 1 and 2 gives up this change only; the load goes on with the next
        // record.
        if (Response != 2) return;
      }
    }
  }

  void ApplyOnce(const TStreamRecordHeader& Header, uint8_t Operation, const std::vector<uint8_t>& Kept) {
    if (Operation == 0) {
      // An insert has no earlier record, so the handler is shown the record as it came from the
      // stream.
      FOld = Kept;
      C.AppendRecord(FRecord.data(), {.RefreshFilter = false, .SetRecordHash = false});
      return;
    }
    C.SetCurrentRecord(Header.RecordNumber);
    if (Operation == 2) {
      // The stored record is copied before the delete, so the handler can still show it if the
      // delete fails.
      std::memcpy(FOld.data(), C.GetCurrentRecordBuffer(), FOld.size());
      C.DeleteRecord(FRecord.data(), {.RefreshFilter = false});
      return;
    }
    // The lock's check compares the kept hash (8708 when another session
    // changed the record); the record as found becomes the old record, also
    // for the error handling when the check fails.
    const std::vector<uint8_t> Wanted = FRecord;
    try {
      C.GetCurrentRecord(FRecord.data(), true);
    } catch (...) {
      IgnoringErrors([&] { C.GetCurrentRecord(FOld.data(), false); });
      FRecord = Wanted;
      throw;
    }
    // The order matters from here: both helpers take stored bytes from FOld and write them into
    // FRecord, so FOld must hold the record as found and FRecord the wanted values before they
    // run, and the modify comes last.
    FOld = FRecord;
    FRecord = Wanted;
    KeepFieldsTheStreamLacks();
    MoveBlobsOntoTheStoredValues();
    C.ModifyRecord(FRecord.data(), {.UnlockIt = true, .RefreshFilter = false});
  }

  // The stored fields no stream field is written to: the hidden ones (a
  // stream holds visible fields only) and those a cursor's field mapping
  // does not show. A change keeps their values from the record as found
  // (FOld), else it would reset them.
  void FindFieldsTheStreamLacks() {
    std::set<uint16_t> Carried;
    for (const TFieldDefinition* T : FTargets) {
      // Fields are matched by their offset in the record, which holds for the cursor's fields and
      // the physical ones alike. An expression field is left out, as writing to it carries no
      // stored field.
      if (!T->ExpressionField) Carried.insert(T->Offset);
    }
    for (uint16_t i = 1; i <= C.PhysicalFieldCount(); ++i) {
      const TFieldDefinition& F = C.GetPhysicalFieldDefinitionByPos(i);
      if (Carried.count(F.Offset) == 0) FLacking.push_back(&F);
    }
  }

  void KeepFieldsTheStreamLacks() {
    for (const TFieldDefinition* F : FLacking) CopyStoredField(*F, FOld.data(), FRecord.data());
  }

  // The field's bytes as stored (its flag byte and DataSize bytes; a
  // BLOB's whole reference, which the field accessors read only in part).
  void CopyStoredField(const TFieldDefinition& F, const uint8_t* From, uint8_t* To) {
    // A field at offset 10 with 4 data bytes takes bytes 10 to 14 and needs a record of at least
    // 15; beyond that the copy would leave the buffer.
    if (size_t{F.Offset} + F.DataSize + 1u > FRecord.size()) Fail(TStreamItem::DataValue, F.FieldName);
    std::memcpy(To + F.Offset, From + F.Offset, F.DataSize + 1u);
  }

  // A changed BLOB value was written into a new BLOB of the stream's
  // record; it moves onto the stored BLOB of the record as found, so the
  // change replaces that value (and the full-text keys of its words)
  // instead of adding a second chain beside it. A NULL value opened no
  // BLOB: the stored one is emptied, which drops its words' keys too.
  void MoveBlobsOntoTheStoredValues() {
    for (const TFieldDefinition* T : FTargets) {
      if (T->DataType != kTypeBlob) continue;
      const bool Open = C.ValidBlobHandle(T->FieldNum, FRecord.data(), false);
      // With no new value and no stored BLOB, a reference of 0 or less behind the flag byte, there
      // is nothing to move or empty.
      if (!Open && GetLEInt32(FOld.data() + T->Offset + 1) <= 0) continue;
      int32_t Size = 0;
      if (Open) C.GetBlobSize(T->FieldNum, FRecord.data(), Size, false);
      // The new value is held here while its handle is freed and the stored reference is copied
      // over the one in FRecord. Only then does WriteBlob open the stored BLOB; done earlier, the
      // copy would overwrite the reference the value is read through.
      FBlobValue.assign(static_cast<size_t>(Size), 0);
      int32_t Read = 0;
      if (Size > 0) C.GetBlob(T->FieldNum, FRecord.data(), 0, FBlobValue.data(), Size, Read, false);
      if (Open) C.FreeBlob(T->FieldNum, FRecord.data(), false, false);
      CopyStoredField(*T, FOld.data(), FRecord.data());
      WriteBlob(T->FieldNum, FBlobValue.data(), Size);
    }
  }

  TDataCursor& C;
  // A reference to the caller's options, so the object must not outlive them; LoadFromStream uses
  // it as a temporary within the call.
  const TStreamLoadOptions& O;
  TTableStreamReader FReader;
  size_t FSize;
  TTransferProgress FProgress;
  // One target for each stream field, in the stream's order; ReadFields pairs the two lists by
  // index. The pointers aren't owned.
  std::vector<TFieldDefinition*> FTargets;
  std::vector<const TFieldDefinition*> FLacking;
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FOld;
  std::vector<uint8_t> FValue;
  std::vector<uint8_t> FBlobValue;
};

}  // namespace

std::vector<uint8_t> SaveToStream(TDataCursor& Cursor, TStreamMode Mode, bool SendProgress) {
  if (Cursor.IsRemote()) return RemoteSaveToStream(Cursor, Mode, SendProgress);
  return TStreamSave(Cursor, Mode, SendProgress).Run();
}

void LoadFromStream(TDataCursor& Cursor, const uint8_t* Source, size_t SourceSize,
                    const TStreamLoadOptions& Options) {
  if (Cursor.IsRemote()) return RemoteLoadFromStream(Cursor, Source, SourceSize, Options);
  TStreamLoad(Cursor, Source, SourceSize, Options).Run();
}

uint8_t ReportChangeToCursor(void* ClientData, TStreamChangeError& Change) {
  // The cast checks nothing, so ClientData has to be the TDataCursor itself. The returned value is
  // the response ApplyChange acts on. Error is dereferenced and must be set, as ApplyChange does.
  return static_cast<TDataCursor*>(ClientData)->CacheError(Change.RecordNumber, Change.RecordBuffer,
                                                          Change.OldRecordBuffer, Change.OperationType,
                                                          Change.Retrying, *Change.Error);
}

}  // namespace nimbra
