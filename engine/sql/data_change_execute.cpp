// Execution of INSERT, UPDATE and DELETE: values evaluated and stored into
// the target's record buffer, rows appended, modified and deleted through
// the target's cursor inside the implicit transaction, with progress and
// abort, and the statement's own changes kept from its cursors' change
// detection.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ignoring_errors.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/sql/data_query.h"
#include "engine/sql/implicit_transaction.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

// Smallest buffer a converted value is written into.
constexpr size_t kConvertBufferSize = 513;

// An INSERT's target cursor is only appended to (a SELECT it inserts reads
// through cursors of its own): its place, range and filters need not follow
// each new row.
constexpr TAppendOptions kInsertAppend{.RefreshFilter = false};

// Progress of a row loop in steps of the session's percent.
class ChangeProgress {
 public:
  ChangeProgress(TQueryStatement& Statement, int64_t Total) : FStatement(Statement), FTotal(Total) {}
  // True when the caller asked to abort.
  bool Step() {
    ++FDone;
    if (FTotal <= 0) return false;
    const auto Percent = static_cast<uint16_t>(std::min<int64_t>(100, FDone * 100 / FTotal));
    if (Percent < FReported + FStatement.ProgressPercent()) return false;
    FReported = Percent;
    return FStatement.ReportProgress(Percent);
  }
  void Finish() {
    if (FReported < 100) FStatement.ReportProgress(100);
  }

 private:
  TQueryStatement& FStatement;
  int64_t FTotal;
  int64_t FDone = 0;
  uint16_t FReported = 0;
};

// The statement's cursors on its target table ignore its own changes while
// it runs.
class TargetChangeDetection {
 public:
  explicit TargetChangeDetection(TDataQuery& Query) : FQuery(Query) { FQuery.SetTargetChangeDetection(true); }
  ~TargetChangeDetection() { FQuery.SetTargetChangeDetection(false); }
  TargetChangeDetection(const TargetChangeDetection&) = delete;
  TargetChangeDetection& operator=(const TargetChangeDetection&) = delete;

 private:
  TDataQuery& FQuery;
};

// The rows an UPDATE or DELETE changes: each target row whose combined rows
// (through the joins) include one that satisfies the scan conditions, taken
// once, with that combination current; Change runs on it and the walk goes
// on at the next target row. False when the caller aborted.
bool ForEachChangedRow(TDataQuery& Query, const std::function<void()>& Change) {
  TSourceTable& Target = *Query.MasterSourceTable();
  ChangeProgress Progress(Query.QueryStatement(), Target.Cursor().RecordCount());
  bool Aborted = false;
  int32_t TargetRecord = -1;
  bool Have = Query.FirstJoinedRow();
  while (Have && !Aborted) {
    if (const int32_t Record = TDataCursor::GetRecordNo(Target.CurRecordBuffer()); Record != TargetRecord) {
      TargetRecord = Record;
      Aborted = Progress.Step();
    }
    if (!Query.ScanConditionsSatisfied() || !Query.TempScanConditionsSatisfied()) {
      Have = Query.NextJoinedRow();
      continue;
    }
    Change();
    Have = Query.RefreshJoinedRow();
  }
  if (!Aborted) Progress.Finish();
  return !Aborted;
}

// A BLOB field of Record read whole into Field: a memo as text with its
// terminating zero, NULL as NULL.
void ReadBlobValue(TDataCursor& Cursor, const TFieldDefinition& Definition, uint8_t* Record, TExpToken& Field) {
  std::vector<uint8_t> Slot(Definition.DataSize + 1u, 0);
  bool Blank = true;
  Cursor.GetPhysicalField(Definition.FieldNum, Record, Slot.data(), Blank);
  const bool Memo = Definition.SubType == kSubTypeMemo;
  int32_t Size = 0;
  if (!Blank) {
    CheckValueSize(Cursor.StoredBlobLength(Definition.FieldNum, Record, true) + (Memo ? 1 : 0));
    Cursor.OpenBlob(Definition.FieldNum, Record, kBlobRead, true, false, Size);
    try {
      CheckValueSize(int64_t{std::max(Size, 0)} + (Memo ? 1 : 0));
    } catch (...) {
      IgnoringErrors([&] { Cursor.FreeBlob(Definition.FieldNum, Record, true, false); });
      throw;
    }
  }
  Field.IsNull = Blank;
  // The size first: a size of 0 releases the buffer, which then must hold
  // the terminator.
  Field.SetDataSize(std::max(Size, 0) + (Memo ? 1 : 0));
  Field.SetValueBufferSize(std::max(Size, 0) + 1);
  int32_t Read = 0;
  if (Size > 0) Cursor.GetBlob(Definition.FieldNum, Record, 0, Field.Value(), Size, Read, true);
  if (!Blank) Cursor.FreeBlob(Definition.FieldNum, Record, true, false);
  Field.Value()[std::max(Read, 0)] = 0;
}

// The INSERT SELECT's current result row: the evaluator's client data.
struct TResultRow {
  TDataCursor& Result;
  uint8_t* Record;
};

// A column of the INSERT SELECT's result row; a BLOB column gives its
// content, not its field slot.
void GetResultFieldValue(void* ClientData, const void*, TExpToken* Field) {
  const TResultRow& Row = *static_cast<const TResultRow*>(ClientData);
  const TFieldDefinition& Definition = Row.Result.GetPhysicalFieldDefinitionByNumber(Field->FieldNumber);
  if (Definition.DataType == kTypeBlob) return ReadBlobValue(Row.Result, Definition, Row.Record, *Field);
  Field->SetDataSize(Definition.DataSize);
  std::memset(Field->Value(), 0, Definition.DataSize);
  bool Blank = true;
  Row.Result.GetPhysicalField(Field->FieldNumber, Row.Record, Field->Value(), Blank);
  Field->IsNull = Blank;
}

// The bytes of a value that a BLOB column stores: a string up to its
// terminator (a fixed-width column's value is padded with zeros), a memo
// without its terminator, any other BLOB whole.
int32_t BlobValueBytes(const TExpToken& Value) {
  if (Value.DataType == kTypeString) return static_cast<int32_t>(NodeText(Value).size());
  if (Value.DataType == kTypeBlob && Value.SubType == kSubTypeMemo) return std::max(Value.DataSize() - 1, 0);
  return std::max(Value.DataSize(), 0);
}

}  // namespace

void TDataQuery::SetTargetChangeDetection(bool Ignore) {
  TDataCursor& Target = MasterSourceTable()->Cursor();
  for (const auto& Table : FSourceTables) {
    TDataCursor& Cursor = Table->Cursor();
    const bool Same = &Cursor.DataDirectory() == &Target.DataDirectory() &&
                      SameTextIgnoreCase(Cursor.TableName(), Target.TableName());
    if (Same) Cursor.SetNoCursorChangeDetection(Ignore);
  }
}

// A BLOB is read whole (ReadBlobValue).
void TDataQuery::GetChangeFieldValue(void* ClientData, const void* RecordData, TExpToken* Field) {
  auto* Table = Field->DataSource == nullptr ? nullptr : static_cast<TSourceTable*>(Field->DataSource->AsSourceTable());
  if (Table == nullptr) Table = static_cast<TDataQuery*>(ClientData)->MasterSourceTable();
  TDataCursor& Cursor = Table->Cursor();
  const TFieldDefinition& Definition = Cursor.GetPhysicalFieldDefinitionByNumber(Field->FieldNumber);
  if (Definition.DataType != kTypeBlob) return TDataQuery::GetSourceFieldValue(ClientData, RecordData, Field);
  ReadBlobValue(Cursor, Definition, Table->CurRecordBuffer(), *Field);
}

bool TDataQuery::ExecuteDataChange() {
  ResetExecution();
  if (FQueryStatement->ParametersCount() > 0) {
    if (FQueryType != kStatementDelete) VerifyUpdateValues(true);
    ReverifyConditions();
  }
  if (FQueryType == kStatementInsert && FSubQueries.empty()) {
    // INSERT VALUES reads no source table, but a value LASTAUTOINC() takes
    // from a table another process appended to must be that table's now.
    RefreshExtraTables();
    ExecuteInsertValues();
    return true;
  }
  RefreshSourceTables();
  RefreshExtraTables();
  if (FQueryType == kStatementInsert) return ExecuteInsertSelect();
  if (FHasWhereExpression) WriteWherePlanHeader();
  ApplyWhereAndOrderJoins(true);
  return FQueryType == kStatementUpdate ? ExecuteUpdate() : ExecuteDelete();
}

// Value (evaluated) into Column of Record. UPDATE empties a BLOB it writes
// (also to NULL); INSERT leaves a NULL BLOB NULL.
void TDataQuery::StoreUpdateValue(uint8_t* Record, size_t Index, TExpToken& Value) {
  const TUpdateField& Column = *FUpdateFields[Index];
  TDataCursor& Target = Column.FSourceTable->Cursor();
  const bool Update = FQueryType == kStatementUpdate;
  const uint16_t Number = Column.FFieldNum;
  if (Column.FDataType == kTypeBlob) {
    if (Value.IsNull && !Update) return Target.PutPhysicalField(Number, Record, nullptr, true);
    // An engine buffer: it goes with the record's write-back, so a long
    // statement does not run out of BLOB handles.
    int32_t Size = 0;
    Target.OpenBlob(Number, Record, kBlobReadWrite, true, true, Size);
    if (Update) Target.TruncateBlob(Number, Record, 0, true);
    if (Value.IsNull) return;
    const int32_t Bytes = BlobValueBytes(Value);
    if (Bytes > 0) Target.PutBlob(Number, Record, 0, Value.Value(), Bytes, true);
    return;
  }
  if (Value.IsNull) return Target.PutPhysicalField(Number, Record, nullptr, false);
  const size_t ValueBytes = static_cast<size_t>(std::max(Value.DataSize(), 0));
  uint8_t* Buffer =
      PlaceStoreValue(Value, std::max({kConvertBufferSize, ValueBytes + 1, size_t{Column.FDataSize} + 1}));
  if (Column.FDataType != Value.DataType) {
    // The conversion writes in place; what it leaves is cleared next time.
    FStoreValueUsed = FStoreValue.size();
    bool Converted = false;
    try {
      Converted = ConvertFieldData(Value.DataType, Value.DataSize(), Value.DataDecimals, Column.FDataType,
                                   Column.FDataSize, Column.FDataDecimals, Buffer);
    } catch (const plat::EConvertError&) {
    }
    if (!Converted) {
      ExecuteError("Internal error: type mismatch between column " + Column.FFieldName + " and constant value " +
                   FUpdateValues[Index]->FExpressionLiteral + (Update ? " in UPDATE statement" : " in INSERT statement"));
    }
  }
  Target.PutPhysicalField(Number, Record, Buffer, false);
}

// Value's bytes at the start of FStoreValue, zeros after them to the end
// of the buffer, which holds at least Size bytes.
uint8_t* TDataQuery::PlaceStoreValue(const TExpToken& Value, size_t Size) {
  if (FStoreValue.size() < Size) FStoreValue.resize(Size, 0);
  const size_t Bytes = std::min<size_t>(std::max(Value.DataSize(), 0), Value.ValueBufferSize());
  uint8_t* Buffer = FStoreValue.data();
  if (FStoreValueUsed > Bytes) std::memset(Buffer + Bytes, 0, FStoreValueUsed - Bytes);
  if (Bytes > 0) std::memcpy(Buffer, Value.Value(), Bytes);
  FStoreValueUsed = Bytes;
  return Buffer;
}

void TDataQuery::ExecuteInsertValues() {
  FRowsAffected = 0;
  TSourceTable& Target = *MasterSourceTable();
  TDataCursor& Cursor = Target.Cursor();
  uint8_t* Record = Target.CurRecordBuffer();
  Cursor.InitRecord(Record);
  try {
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
      TExpToken* Value = FUpdateValues[i]->FExpressionTokens.get();
      EvaluateExpression(Value, nullptr, this, nullptr, static_cast<LCID>(FLocaleID));
      StoreUpdateValue(Record, i, *Value);
    }
    Cursor.AppendRecord(Record, kInsertAppend);
  } catch (...) {
    Cursor.CancelAllBlobs(Record);
    throw;
  }
  FRowsAffected = 1;
}

bool TDataQuery::ExecuteInsertSelect() {
  TDataQuery& Select = *FSubQueries.front();
  TDataCursor& Result = *Select.ResultCursor();
  TSourceTable& Target = *MasterSourceTable();
  TDataCursor& Cursor = Target.Cursor();
  uint8_t* Record = Target.CurRecordBuffer();
  std::vector<uint8_t> Row(Result.RecordSize());
  TResultRow Current{Result, Row.data()};
  TImplicitTransaction Transaction(Cursor, FCommitIntervalSet ? FCommitInterval : 0, FCommitFlush);
  ChangeProgress Progress(*FQueryStatement, Result.RecordCount());
  FRowsAffected = 0;
  bool Aborted = false;
  Result.SetToBegin();
  while (!Aborted && Result.GetNextRecord(Row.data()) == 0) {
    Aborted = Progress.Step();
    if (TDataCursor::GetRecordStatus(Row.data()) == 1) continue;
    Cursor.InitRecord(Record);
    try {
      for (size_t i = 0; i < FUpdateValues.size(); ++i) {
        TExpToken* Value = FUpdateValues[i]->FExpressionTokens.get();
        EvaluateExpression(Value, Row.data(), &Current, GetResultFieldValue, static_cast<LCID>(FLocaleID));
        StoreUpdateValue(Record, i, *Value);
      }
      Cursor.AppendRecord(Record, kInsertAppend);
    } catch (...) {
      Cursor.CancelAllBlobs(Record);
      throw;
    }
    Transaction.RowChanged();
  }
  if (!Aborted) Progress.Finish();
  return FinishDataChange(Transaction, Aborted);
}

bool TDataQuery::FinishDataChange(TImplicitTransaction& Transaction, bool Aborted) {
  if (Aborted) Transaction.Abort();
  else Transaction.Finish();
  FRowsAffected = Transaction.RowsAffected();
  return !Aborted;
}

// Every value is evaluated over the row as it was before any is stored, so
// "SET a = b, b = a" swaps.
void TDataQuery::UpdateCurrentRow(TDataCursor& Cursor, uint8_t* Record) {
  Cursor.GetCurrentRecord(Record, true);
  try {
    for (const auto& Value : FUpdateValues) {
      EvaluateExpression(Value->FExpressionTokens.get(), nullptr, this, &TDataQuery::GetChangeFieldValue,
                         static_cast<LCID>(FLocaleID));
    }
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
      StoreUpdateValue(Record, i, *FUpdateValues[i]->FExpressionTokens.get());
    }
    Cursor.ModifyRecord(Record, {.UnlockIt = true, .RefreshFilter = false, .SkipKeyChecks = false});
  } catch (...) {
    Cursor.CancelAllBlobs(Record);
    Cursor.CancelRecord();
    throw;
  }
}

bool TDataQuery::ExecuteUpdate() {
  TSourceTable& Target = *MasterSourceTable();
  TDataCursor& Cursor = Target.Cursor();
  uint8_t* Record = Target.CurRecordBuffer();
  TImplicitTransaction Transaction(Cursor, FCommitIntervalSet ? FCommitInterval : 0, FCommitFlush);
  TargetChangeDetection Detection(*this);
  const bool Completed = ForEachChangedRow(*this, [&] {
    UpdateCurrentRow(Cursor, Record);
    Transaction.RowChanged();
  });
  return FinishDataChange(Transaction, !Completed);
}

// The target is read in physical order, where a delete leaves the cursor
// on the deleted slot: the next read finds the following record, so
// consecutive matching rows all go.
bool TDataQuery::ExecuteDelete() {
  TSourceTable& Target = *MasterSourceTable();
  TDataCursor& Cursor = Target.Cursor();
  uint8_t* Record = Target.CurRecordBuffer();
  TImplicitTransaction Transaction(Cursor, FCommitIntervalSet ? FCommitInterval : 0, FCommitFlush);
  TargetChangeDetection Detection(*this);
  const bool Completed = ForEachChangedRow(*this, [&] {
    Cursor.DeleteRecord(Record, {.RefreshFilter = false});
    Transaction.RowChanged();
  });
  return FinishDataChange(Transaction, !Completed);
}

}  // namespace nimbra
