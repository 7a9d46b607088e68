// The canned result of a SELECT: where its table lives, its definition
// (columns, primary key from ORDER BY or the driver's key plus the record
// ID, page size), and the rows copied and computed from the source rows.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/direct_append.h"
#include "engine/cursor/read_lock_hold.h"
#include "engine/cursor/record_fields.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/cursor/table_structure.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/filter/expression_filter.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_expression.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/index_records.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

constexpr size_t kMaxResultKeyColumns = 127;  // and the record ID

bool IsPlain(const TResultField& Field) { return !Field.FIsExpression && Field.FCalculationType == rcNone; }

}  // namespace

// Progress of a row loop in steps of the session's percent, reported once
// per driver record; the loop's read locks are given back while the
// caller's callback runs.
struct TDataQuery::TRowProgress {
  TDataQuery& Query;
  int32_t RecordCount;
  TReadLockHold* Hold = nullptr;
  int32_t Done = 0;
  uint16_t LastReported = 0;

  // True when the caller asked to abort.
  bool Step() {
    ++Done;
    if (RecordCount <= 0) return false;
    const auto Percent = static_cast<uint16_t>(std::min<int64_t>(100, int64_t{Done} * 100 / RecordCount));
    if (Percent < LastReported + Query.QueryStatement().ProgressPercent()) return false;
    LastReported = Percent;
    // The held locks are given back only while a callback runs.
    if (Hold == nullptr || !Query.QueryStatement().HasAbortProgressCallback()) {
      return Query.QueryStatement().ReportProgress(Percent);
    }
    Hold->Release();
    const bool Aborted = Query.QueryStatement().ReportProgress(Percent);
    Hold->Acquire();
    return Aborted;
  }
  void Finish() {
    if (LastReported < 100) Query.QueryStatement().ReportProgress(100);
  }
};

// The database of the table the statement writes: the private directory
// for a result of its own, the database a name's path part names, or the
// statement's own. On a server session the user's right for the statement
// is checked there before anything is written (the name's database being
// known and the user's was checked when it opened).
void TDataQuery::OpenResultDirectory() {
  TDataSession& Session = DataSession();
  TDataDirectory& Own = DataDirectory();
  const std::string Ext = Own.DataEngine().DataExtension();
  const std::string Name = ConvertPathDelimiters(FResultTableName);
  std::string TableName;
  if (Name.empty()) {
    FResultDataDirectory = Session.OpenDataDirectory("", Session.PrivateDirectory(), false, false, false);
    TableName = RemoveFileExt(FResultDataDirectory->GetTempDataTableName(), Ext);
  } else if (ContainsPath(Name)) {
    FResultDataDirectory = OpenNamedDatabase(Session, DatabasePartOf(Name, Session.IsServer()));
    TableName = ExtractTableName(Name, Ext);
  } else {
    FResultDataDirectory = &Own;  // the statement's own database: no second use
    TableName = ExtractTableName(Name, Ext);
  }
  FOwnsResultDataDirectory = Name.empty() || ContainsPath(Name);
  if (!Name.empty() && Session.IsServer()) {
    CheckRights();  // what it reads, before a table is made
    CheckTargetRights();
  }
  FResultCursor = std::make_unique<TDataCursor>(*FResultDataDirectory, false);
  FResultCursor->SetTableName(TableName);
  FResultCursor->SetTemporary(Name.empty());
  FResultCursor->SetExclusive(true);
  FResultCursor->SetResultSet(true);
}

void TDataQuery::FreeResultTable() {
  FResultTable = nullptr;
  if (FResultCursor != nullptr) {
    try {
      FResultCursor->CloseCursor(true);
    } catch (...) {
      // Closing a result frees what it can; the cursor goes regardless.
    }
    FResultCursor.reset();
  }
  if (FOwnsResultDataDirectory) FResultDataDirectory->DataSession().CloseDataDirectory(FResultDataDirectory, false);
  FResultDataDirectory = nullptr;
  FOwnsResultDataDirectory = false;
}

std::vector<TFieldDefinition> TDataQuery::ResultFieldDefinitions() const {
  std::vector<TFieldDefinition> Definitions;
  if (FIdentityOnly) {
    TFieldDefinition Identity;
    Identity.FieldNum = 1;
    Identity.FieldName = "Identity";
    Identity.DataType = kTypeInteger;
    Definitions.push_back(std::move(Identity));
    return Definitions;
  }
  for (const auto& Field : FResultFields) {
    TFieldDefinition Definition;
    if (IsPlain(*Field) && Field->FSourceTable != nullptr) {
      Definition = Field->FSourceTable->Cursor().GetPhysicalFieldDefinitionByNumber(Field->FFieldNum);
    } else {
      Field->ApplyResultType(Definition);
    }
    Definition.FieldNum = Field->FResultNum;
    Definition.FieldName = Field->FResultName.substr(0, 60);
    Definition.Required = false;
    Definition.CharCase = 0;
    Definition.Default.clear();
    Definition.Minimum.clear();
    Definition.Maximum.clear();
    Definition.Compression = 0;
    Definition.ExpressionField = false;
    Definition.Hidden = Field->FIsHidden;
    Definition.Offset = 0;
    Definition.FieldOrigin.clear();
    Definition.FieldDatabaseOrigin.clear();
    if (!Field->FIsExpression && Field->FSourceTable != nullptr) {
      Definition.FieldOrigin = (Field->FSourceTable->TableName() + "." + Field->FieldName()).substr(0, 100);
      Definition.FieldDatabaseOrigin = Field->FSourceTable->DirectoryName().substr(0, 100);
    }
    Definitions.push_back(std::move(Definition));
  }
  // The hidden count and sum columns of AVG and STDDEV (numbered by
  // NumberAuxiliaryColumns).
  const auto Auxiliary = [&](uint16_t Number, const char* Name, uint8_t DataType) {
    TFieldDefinition Definition;
    Definition.FieldNum = Number;
    Definition.FieldName = Name + std::to_string(Number);
    Definition.DataType = DataType;
    Definition.Hidden = true;
    Definitions.push_back(std::move(Definition));
  };
  for (const auto& Field : FResultFields) {
    if (Field->FCalculationType == rcAvg) Auxiliary(Field->FCountNum, "Sys__Avg__Count", kTypeInteger);
    if (Field->FCalculationType == rcStdDev) {
      Auxiliary(Field->FCountNum, "Sys__StdDev__Count", kTypeInteger);
      Auxiliary(Field->FSumNum, "Sys__StdDev__Sum", kTypeFloat);
    }
  }
  // INTERSECT's mark, the last field. The matches are kept in memory
  // (MergeResults), so the mark stays NULL: a mark set on a row would change
  // its record hash, by which later members of the chain match rows.
  const bool Intersect = std::any_of(FMergeQueries.begin(), FMergeQueries.end(), [](const auto& Merge) {
    return Merge->FMergeType == mtIntersect || Merge->FMergeType == mtIntersectAll;
  });
  if (Intersect) Auxiliary(static_cast<uint16_t>(Definitions.size() + 1), "Sys__Intersect__Mark", kTypeBoolean);
  return Definitions;
}

void TDataQuery::NumberAuxiliaryColumns() {
  auto Next = static_cast<uint16_t>(FResultFields.size() + 1);
  for (const auto& Field : FResultFields) {
    if (Field->FCalculationType == rcAvg || Field->FCalculationType == rcStdDev) Field->FCountNum = Next++;
    if (Field->FCalculationType == rcStdDev) Field->FSumNum = Next++;
  }
}

// ORDER BY columns, or the driver's primary-key columns found among the
// result columns, then the record ID; the automatic index when that leaves
// the record ID alone.
TIndexDefinition TDataQuery::ResultPrimaryIndex() const {
  TIndexDefinition Primary;
  const auto Add = [&](uint16_t FieldNum, bool Descending) {
    if (Primary.KeyFieldCount >= kMaxResultKeyColumns) return;
    Primary.KeyDescendingFields[Primary.KeyFieldCount] = Descending;
    Primary.KeyDescending = Primary.KeyDescending || Descending;
    Primary.KeyFields[Primary.KeyFieldCount++] = FieldNum;
  };
  if (FOrderedResult) {
    for (const auto& Item : FOrderByFields) Add(Item->FFieldNum, Item->FDescending);
    Primary.KeyCaseInsensitive = FOrderByCaseInsensitive;
  } else if (TSourceTable* Driver = FIdentityOnly ? nullptr : MasterSourceTable()) {
    const TIndexDefinition* Key = Driver->Cursor().GetIndexDefinition(0);
    for (uint8_t i = 0; Key != nullptr && i < Key->KeyFieldCount; ++i) {
      for (const auto& Field : FResultFields) {
        if (IsPlain(*Field) && Field->FSourceTable == Driver && Field->FFieldNum == Key->KeyFields[i]) {
          Add(Field->FResultNum, Key->KeyDescendingFields[i]);
        }
      }
    }
    Primary.KeyCaseInsensitive = Key != nullptr && Key->KeyCaseInsensitive;
  }
  Primary.KeyFields[Primary.KeyFieldCount++] = kRecordIDFieldNum;
  Primary.KeyUnique = true;
  Primary.KeyCompressionType = icFull;
  return Primary;
}

namespace {

// The groups of a grouped result are found by their GROUP BY columns.
TIndexDefinition GroupByIndex(const std::vector<std::unique_ptr<TGroupByField>>& Items) {
  TIndexDefinition Index;
  Index.IndexName = "GroupBy";
  Index.KeyCompressionType = icFull;
  for (const auto& Item : Items) {
    if (Index.KeyFieldCount == kMaxKeyFields) break;
    Index.KeyFields[Index.KeyFieldCount++] = Item->FFieldNum;
  }
  return Index;
}

// Duplicate rows of a DISTINCT result are found by their record hash.
TIndexDefinition DistinctIndex() {
  TIndexDefinition Index;
  Index.IndexName = "Distinct";
  Index.KeyCompressionType = icDuplicateByte;
  Index.KeyFields[0] = kRecordHashFieldNum;
  Index.KeyFieldCount = 1;
  return Index;
}

}  // namespace

void TDataQuery::CreateResultTable() {
  NumberAuxiliaryColumns();
  OpenResultDirectory();
  TNewTableDefinition Definition;
  Definition.LocaleID = FLocaleID;
  Definition.Encrypted = FEncrypted;
  Definition.Password = FEncryptionPassword;
  Definition.UserMajorVersion = 1;  // a query's default user version 1.0
  Definition.FieldDefinitions = ResultFieldDefinitions();
  // BLOB columns keep the largest block size among their source tables.
  for (const auto& Field : FResultFields) {
    if (Field->FResultDataType != kTypeBlob || Field->FSourceTable == nullptr) continue;
    Definition.BlobBlockSize = std::max(Definition.BlobBlockSize, Field->FSourceTable->Cursor().BlobBlockSize());
  }
  Definition.IndexDefinitions[0] = ResultPrimaryIndex();
  if (FDistinctResult) {
    Definition.IndexDefinitions[1] = DistinctIndex();
    Definition.NumberOfIndexes = 1;
  }
  if (FGroupedResult && !FSingleRowResult) {
    const TIndexDefinition Groups = GroupByIndex(FGroupByFields);
    Definition.IndexDefinitions[1] = Groups;
    Definition.NumberOfIndexes = 1;
    if (!FOrderedResult) {
      // Without an order of its own the result follows its groups.
      TIndexDefinition& Primary = Definition.IndexDefinitions[0];
      Primary = Groups;
      Primary.IndexName.clear();
      Primary.KeyUnique = true;
      Primary.KeyFields[Primary.KeyFieldCount++] = kRecordIDFieldNum;
    }
  }
  Definition.IndexPageSize =
      TTableStructure::GetMaxPageSize(Definition.FieldDefinitions, 0, Definition.IndexDefinitions);
  Definition.LeaveOpen = true;
  // The rows a query writes into its result are no application's changes:
  // no record trigger and no error callback sees them.
  FResultCursor->SetSuppressTriggers(true);
  try {
    FResultCursor->CreateTable(Definition);
  } catch (...) {
    FreeResultTable();
    throw;
  }
  FResultTable = FResultCursor.get();
}

// A BLOB result column takes Tree's value (a text without its terminating
// zero); the BLOB stays open on the row until the row is appended.
void PutResultBlob(TDataCursor& Result, uint16_t FieldNum, uint8_t* Row, const TExpToken& Tree) {
  if (Tree.IsNull) {
    Result.PutField(FieldNum, Row, nullptr, false, true);
    return;
  }
  int32_t Length = std::max(Tree.DataSize(), 0);
  const bool Text = Tree.DataType == kTypeString || (Tree.DataType == kTypeBlob && Tree.SubType == kSubTypeMemo);
  if (Text && Length > 0 && Tree.Value()[Length - 1] == 0) --Length;
  int32_t Size = 0;
  Result.OpenBlob(FieldNum, Row, kBlobReadWrite, false, false, Size);
  Result.TruncateBlob(FieldNum, Row, 0, false);
  if (Length > 0) Result.PutBlob(FieldNum, Row, 0, Tree.Value(), Length, false);
}

namespace {

// The stored definition of a plain column in its source table: the one
// GetPhysicalField reads, when it is also the one its number names.
const TFieldDefinition* PlainSourceDefinition(TDataCursor& Source, uint16_t FieldNum) {
  TDataTable& Table = Source.DataTable();
  const TFieldDefinition* Definition = Table.GetFieldDefinitionByPos(FieldNum);
  return Definition != nullptr && Definition == Table.GetFieldDefinitionByNumber(FieldNum) ? Definition : nullptr;
}

bool InRecord(const TFieldDefinition& Field, uint16_t RecordLength) {
  return CheckFieldInRecord(Field, RecordLength) == 0 && uint32_t{Field.Offset} + 1 + Field.DataSize <= RecordLength;
}

// A narrow text column whose letters a row stores as they are.
bool IsPlainText(const TFieldDefinition& Column) {
  return Column.DataType == kTypeString && Column.SubType != kSubTypeWideChar && Column.CharCase == 0 &&
         Column.DataSize > 0;
}

// Puts a planned row copy's value (the source field's null byte at Stored)
// into Row as PutRecordFieldValue would: false for a type it leaves to it.
bool CopyStoredValue(const TFieldDefinition& To, const uint8_t* Stored, uint8_t* Row) {
  uint8_t* Null = Row + To.Offset;
  uint8_t* Value = Null + 1;
  if (*Stored == 0) {
    std::memset(Value, 0, To.DataSize);
    *Null = 0;
    return true;
  }
  if (IsPlainText(To)) {
    const size_t Length = StoredTextLength(To, Stored + 1);
    std::memcpy(Value, Stored + 1, Length);
    std::memset(Value + Length, 0, To.DataSize - Length);
    *Null = Length > 0 ? 1 : 0;
    return true;
  }
  if (To.DataType == kTypeString || To.DataType == kTypeBoolean) return false;
  std::memcpy(Value, Stored + 1, To.DataSize);
  *Null = 1;
  return true;
}

}  // namespace

// A plain column whose source and result fields store a value alike (same
// type, subtype and size; no BLOB, no implicit or expression field, both
// inside their records) is put into the row from the source record's bytes
// as PutField puts the copy GetPhysicalField makes of them: the copy reads
// no byte past the field's value (a text at most DataSize - 1), so the
// bytes put are the same.
void TDataQuery::PlanRowCopies() {
  TDataCursor& Result = *FResultTable;
  FRowCopies.assign(FResultFields.size(), {});
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TResultField& Field = *FResultFields[i];
    if (!IsPlain(Field) || Field.FDataType == kTypeBlob || Field.FSourceTable == nullptr) continue;
    TDataCursor& Source = Field.FSourceTable->Cursor();
    const TFieldDefinition* From = PlainSourceDefinition(Source, Field.FFieldNum);
    if (From == nullptr || Field.FResultNum < 1 || Field.FResultNum > Result.FieldCount()) continue;
    const TFieldDefinition& To = Result.GetFieldDefinitionByPos(Field.FResultNum);
    const bool Implicit = From->FieldNum == kRecordIDFieldNum || From->FieldNum == kRecordHashFieldNum ||
                          To.FieldNum == kRecordIDFieldNum || To.FieldNum == kRecordHashFieldNum;
    const bool Alike = From->DataType == To.DataType && From->SubType == To.SubType && From->DataSize == To.DataSize;
    const auto SourceLength = static_cast<uint16_t>(std::min(Source.RecordSize(), Source.DataTable().RecordSize()));
    if (Implicit || !Alike || To.DataType == kTypeBlob || To.ExpressionField || !InRecord(*From, SourceLength) ||
        CheckRecordLength(Result.RecordSize()) != 0 || !InRecord(To, Result.RecordSize())) {
      continue;
    }
    FRowCopies[i] = {.Target = &To, .SourceOffset = From->Offset};
  }
  PlanAggregateFolds();
  FRowCopiesPlanned = true;
}

namespace {

// A number whose stored bytes are its value in the width the fold reads.
bool FoldsInPlace(const TFieldDefinition& Field) {
  switch (Field.DataType) {
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime: return Field.DataSize == 4;
    case kTypeFloat:
    case kTypeTimeStamp:
    case kTypeLargeInt: return Field.DataSize == 8;
    default: return false;
  }
}

bool HasFieldExpressions(const TDataCursor& Result) {
  for (uint16_t Pos = 1; Pos <= Result.FieldCount(); ++Pos) {
    if (Result.FieldExpression(Pos) != nullptr) return true;
  }
  return false;
}

}  // namespace

// COUNT, SUM, MIN, MAX and AVG columns stored as numbers (and AVG's count
// as an integer) are started and folded on the row's stored bytes when
// their argument is a plain column read from its source record's bytes:
// COUNT's of any type but BLOB (only its null byte counts), the others'
// stored alike (same type and size; no conversion between). COUNT(*)
// needs no argument. The bytes written are the ones the field copies and
// PutField give.
void TDataQuery::PlanAggregateFolds() {
  TDataCursor& Result = *FResultTable;
  FAggregateFolds.assign(FResultFields.size(), {});
  if (HasFieldExpressions(Result)) return;
  const auto ResultColumn = [&](uint16_t Pos) -> const TFieldDefinition* {
    if (Pos < 1 || Pos > Result.FieldCount()) return nullptr;
    const TFieldDefinition& Column = Result.GetFieldDefinitionByPos(Pos);
    return FoldsInPlace(Column) && InRecord(Column, Result.RecordSize()) ? &Column : nullptr;
  };
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TResultField& Field = *FResultFields[i];
    const TResultCalculation Kind = Field.FCalculationType;
    if (Kind != rcCount && Kind != rcSum && Kind != rcMin && Kind != rcMax && Kind != rcAvg) continue;
    TAggregateFold Fold{.Target = ResultColumn(Field.FResultNum)};
    if (Fold.Target == nullptr || (Kind == rcCount && Fold.Target->DataType != kTypeInteger)) continue;
    if (Kind == rcAvg) {
      Fold.Count = ResultColumn(Field.FCountNum);
      if (Fold.Count == nullptr || Fold.Count->DataType != kTypeInteger) continue;
    }
    if (Kind != rcCount || !Field.FCountAll) {
      const TExpToken* Argument = Field.FExpressionTokens.get()->GetArgumentExpToken(0);
      if (Argument == nullptr || Argument->TokenType != etFIELD) continue;
      auto* Table =
          Argument->DataSource == nullptr ? MasterSourceTable() : static_cast<TSourceTable*>(Argument->DataSource->AsSourceTable());
      if (Table == nullptr) continue;
      TDataCursor& Source = Table->Cursor();
      const TFieldDefinition* From = PlainSourceDefinition(Source, Argument->FieldNumber);
      const auto SourceLength = static_cast<uint16_t>(std::min(Source.RecordSize(), Source.DataTable().RecordSize()));
      if (From == nullptr || From->FieldNum == kRecordIDFieldNum || From->FieldNum == kRecordHashFieldNum ||
          From->DataType == kTypeBlob || !InRecord(*From, SourceLength)) {
        continue;
      }
      const bool Alike = From->DataType == Fold.Target->DataType && From->DataSize == Fold.Target->DataSize;
      if (Kind != rcCount && !Alike) continue;
      Fold.Source = Table;
      Fold.SourceOffset = From->Offset;
    }
    FAggregateFolds[i] = Fold;
  }
}

// One result row from the source tables' current records: stored bytes
// copied for plain columns, the evaluated tree for expressions and for
// every column whose value is a BLOB.
void TDataQuery::FillResultRow(uint8_t* Row) {
  TDataCursor& Result = *FResultTable;
  Result.InitRecord(Row);
  if (!FRowCopiesPlanned) PlanRowCopies();
  std::vector<uint8_t>& Value = FRowValue;
  const auto Locale = static_cast<LCID>(Result.LocaleID());
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const auto& Field = FResultFields[i];
    if (const TRowCopy& Copy = FRowCopies[i]; Copy.Target != nullptr) {
      const uint8_t* Stored = Field->FSourceTable->CurRecordBuffer() + Copy.SourceOffset;
      if (CopyStoredValue(*Copy.Target, Stored, Row)) continue;
      const uint8_t* From = *Stored == 0 ? nullptr : Stored + 1;
      if (PutRecordFieldValue(*Copy.Target, Row, Result.RecordSize(), From, false, Locale) == 0) continue;
    }
    bool Blank = true;
    if (IsPlain(*Field) && Field->FDataType != kTypeBlob) {
      TDataCursor& Source = Field->FSourceTable->Cursor();
      const TFieldDefinition& Definition = Source.GetPhysicalFieldDefinitionByNumber(Field->FFieldNum);
      Value.assign(Definition.DataSize + 1u, 0);
      Source.GetPhysicalField(Field->FFieldNum, Field->FSourceTable->CurRecordBuffer(), Value.data(), Blank);
      Result.PutField(Field->FResultNum, Row, Blank ? nullptr : Value.data(), false, Blank);
      continue;
    }
    if (Field->FCalculationType != rcNone) {
      if (const TAggregateFold& Fold = FAggregateFolds[i]; Fold.Target != nullptr) {
        StartFoldInPlace(Fold, Field->FCalculationType, Row);
      } else {
        StoreAggregateStart(*Field, Row);
      }
      continue;
    }
    if (Field->FIsAggregateExpression) continue;  // computed over the group row
    TExpToken* Tree = Field->FExpressionTokens.get();
    EvaluateExpression(Tree, nullptr, this, &TDataQuery::GetSourceFieldValue, static_cast<LCID>(FLocaleID));
    const TFieldDefinition& Target = Result.GetFieldDefinitionByPos(Field->FResultNum);
    if (Target.DataType == kTypeBlob) {
      PutResultBlob(Result, Field->FResultNum, Row, *Tree);
      continue;
    }
    StoreExpressionValue(*Tree, Target, Value);
    Result.PutField(Field->FResultNum, Row, Tree->IsNull ? nullptr : Value.data(), false, Tree->IsNull);
  }
  Result.CalculateExpressionFields(Row);
}

void TDataQuery::GetSourceFieldValue(void* ClientData, const void* /*RecordData*/, TExpToken* Field) {
  auto* Table = Field->DataSource == nullptr ? nullptr : static_cast<TSourceTable*>(Field->DataSource->AsSourceTable());
  auto* Query = static_cast<TDataQuery*>(ClientData);
  if (Table == nullptr) Table = Query->MasterSourceTable();
  GetFilterFieldValue(&Table->Cursor(), Table->CurRecordBuffer(), Field);
}

// Runs the generation loop over the combined rows, building each accepted
// row into Row and handing it to Take; false when the caller aborted.
bool TDataQuery::ForEachGeneratedRow(uint8_t* Row, int32_t RowLimit, const std::function<void()>& Take,
                                     const std::function<bool()>& Wanted) {
  TSourceTable& Driver = *MasterSourceTable();
  TRowProgress Progress{*this, Driver.Cursor().RecordCount()};
  int32_t Count = 0;
  bool Aborted = false;
  {
    // The source tables of a loop longer than a few rows are read under one
    // read lock per table, not one per read (a result table written in the
    // loop is no source).
    std::vector<TDataCursor*> Sources;
    for (const auto& Source : FSourceTables) {
      if (!FResultTable->HasDataTable() || &Source->Cursor().DataTable() != &FResultTable->DataTable())
        Sources.push_back(&Source->Cursor());
    }
    TReadLockHold Hold(Sources, {.Deferred = true});
    Progress.Hold = &Hold;
    // Rows of one driver record (joins) report progress once.
    int32_t DriverRecord = -1;
    for (bool Have = FirstJoinedRow(); Have && !Aborted; Have = NextJoinedRow()) {
      Hold.Renew();
      if (const int32_t Record = TDataCursor::GetRecordNo(Driver.CurRecordBuffer()); Record != DriverRecord) {
        DriverRecord = Record;
        Aborted = Progress.Step();
      }
      if (!ScanConditionsSatisfied() || !TempScanConditionsSatisfied()) continue;
      if (RowLimit >= 0 && Count >= RowLimit) break;
      if (!Wanted || Wanted()) {
        FillResultRow(Row);
        Take();
      }
      // The last row wanted ends the loop before another record is read.
      if (++Count == RowLimit) break;
    }
    Progress.Hold = nullptr;
  }
  if (!Aborted) Progress.Finish();
  return !Aborted;
}

// The driver's order while rows are generated: an index serving ORDER BY;
// the file's own order when the result sorts its rows by its own key and
// keeps every row (no TOP, no row limit), so no index leads the reads from
// record to record across the file; the index whose key range serves the
// WHERE when the result's key fixes the row order (its rows are read in
// that range's leaves, one after the other, not each found again through
// the primary key); else the primary key, which a result without an order
// of its own follows.
uint8_t TDataQuery::DriverScanIndexPos() const {
  if (FOrderByExistingIndex) return FOrderByIndexPos;
  const bool SortedAfterwards = FOrderedResult && FTopRows < 0 && FMaxNumOfRows < 0;
  if (SortedAfterwards) return kNoIndexPos;
  return FWhereRangeIndexPos.value_or(0);
}

// Only a SELECT's rows generated one by one read the driver along that
// index (UPDATE and DELETE read it as it stands).
void TDataQuery::PlaceDriverForScan() {
  if (FQueryType != kStatementSelect || FIdentityOnly || FSingleRowResult || FGroupedResult) return;
  MasterSourceTable()->Cursor().SetIndexPos(DriverScanIndexPos(), TCursorPlacement::CallerPlaces);
}

// A result without an order of its own follows its key: the driver's
// primary key columns it shows, then the record ID. The order in which the
// driver's rows come in then decides nothing when the record IDs are the
// driver's own (a key on the record ID alone), or when the key holds every
// column of the driver's unique primary key under the driver's locale (no
// two rows tie). DISTINCT keeps the first of equal rows, and merged rows
// are folded by the order they come in: both need the primary key's order.
bool TDataQuery::ResultKeyFixesRowOrder() const {
  if (FOrderedResult || FDistinctResult || !FMergeQueries.empty() || FSourceTables.size() != 1) return false;
  if (FResultTable->AutoPrimaryIndex()) return true;
  TSourceTable* Driver = MasterSourceTable();
  TDataCursor& Cursor = Driver->Cursor();
  const TIndexDefinition* Key = Cursor.GetIndexDefinition(0);
  if (Key == nullptr || !Key->KeyUnique || Key->KeyFieldCount >= kMaxResultKeyColumns ||
      static_cast<int32_t>(Cursor.LocaleID()) != FLocaleID) {
    return false;
  }
  for (uint8_t i = 0; i < Key->KeyFieldCount; ++i) {
    const bool Shown = std::any_of(FResultFields.begin(), FResultFields.end(), [&](const auto& Field) {
      return IsPlain(*Field) && Field->FSourceTable == Driver && Field->FFieldNum == Key->KeyFields[i];
    });
    if (!Shown) return false;
  }
  return true;
}

bool TDataQuery::ReadsDriverInAnyOrder() const {
  const bool PlainRows = !FInPlaceResult && !FIdentityOnly && !FSingleRowResult && !FGroupedResult;
  const bool KeepsEveryRow = FTopRows < 0 && FMaxNumOfRows < 0;
  return PlainRows && KeepsEveryRow && FResultTable != nullptr && !MasterSourceTable()->Cursor().IsRemote() &&
         ResultKeyFixesRowOrder();
}

namespace {

constexpr int32_t kFileOrderReadBytes = 256 * 1024;

// A cursor's read-ahead for the span of one scan, its own restored after.
class TReadAheadScope {
 public:
  TReadAheadScope(TDataCursor& Cursor, int32_t Records) : FCursor(Cursor), FOwn(Cursor.ReadAheadRecords()) {
    Cursor.SetReadAheadRecords(Records);
  }
  ~TReadAheadScope() { FCursor.SetReadAheadRecords(FOwn); }
  TReadAheadScope(const TReadAheadScope&) = delete;
  TReadAheadScope& operator=(const TReadAheadScope&) = delete;

 private:
  TDataCursor& FCursor;
  int32_t FOwn;
};

// A scan in file order reads the records after the one it needs along, as
// many as three quarters of the table's record cache hold (so the run
// read is not pushed out of the cache before it is used), at most
// kFileOrderReadBytes a read.
int32_t FileOrderReadAhead(TDataCursor& Cursor) {
  const int32_t Cached = Cursor.DataTable().DataFile().BufferCapacity() * 3 / 4;
  const int32_t ByBytes = kFileOrderReadBytes / std::max<int32_t>(Cursor.RecordSize(), 1);
  return std::max({std::min(Cached, ByBytes), Cursor.ReadAheadRecords(), 1});
}

constexpr size_t kSortedBatchBytes = 16u << 20;

// A batch of fewer rows (a lookup's, a small TOP's) inserts each row's keys
// as it appends it: a build's set-up would cost more than the few searches
// down the tree it saves.
constexpr size_t kKeysBuiltFromRows = 32;

// The keys of a batch of rows appended to a result, collected and put into
// its indexes after the batch's last row, sorted, along the right edge of
// each tree while the result is empty (it is emptied before each run),
// instead of a search down the tree per row. Nothing reads the result's
// indexes in the meantime. A batch that fails on the way builds the keys
// of the rows appended before the failure: the result stays sound. The
// result's index position is kept.
class TBatchKeys {
 public:
  explicit TBatchKeys(TDataCursor& Result)
      : FResult(Result),
        FIndexPos(Result.IndexPos()),
        FBuild(Result, TSortedIndexBuild::EveryIndex(Result), {.ForceFlush = false}) {
    // The build leaves no index selected; the appends and the keys it
    // takes stay on the result's own (no settings loaded anew each row).
    Result.SetIndexPos(FIndexPos, TCursorPlacement::CallerPlaces);
  }
  ~TBatchKeys() {
    if (!FFinished) IgnoringErrors([&] { Finish(); });
  }
  TBatchKeys(const TBatchKeys&) = delete;
  TBatchKeys& operator=(const TBatchKeys&) = delete;

  TSortedIndexBuild* Build() { return &FBuild; }
  void Finish() {
    FFinished = true;
    FBuild.BuildAndFlush();
    FResult.SetIndexPos(FIndexPos, TCursorPlacement::CallerPlaces);
  }

 private:
  TDataCursor& FResult;
  uint8_t FIndexPos;
  TSortedIndexBuild FBuild;
  bool FFinished = false;
};

// Appends Count rows to Result in the order given (Row(i) is the i-th, and
// Key(i) its key in the result's index, GetKeyValues of the row); a
// private result takes a batch's records straight into its file, their
// keys put into its index from the ones given.
template <class TRowAt, class TKeyAt>
void AppendBatch(TDataCursor& Result, size_t Count, const TRowAt& Row, const TKeyAt& Key) {
  TAppendOptions Append{.RefreshFilter = false, .SkipKeyChecks = true, .SkipAutoInc = true};
  if (Count < kKeysBuiltFromRows) {
    for (size_t i = 0; i < Count; ++i) Result.AppendRecord(Row(i), Append);
    return;
  }
  const uint8_t KeyPos = Result.IndexPos();
  TBatchKeys Keys(Result);
  if (TDirectAppend::Serves(Result)) {
    TDirectAppend Direct(Result, *Keys.Build(), static_cast<int64_t>(Count));
    for (size_t i = 0; i < Count; ++i) Direct.Append(Row(i), {.Pos = KeyPos, .Bytes = Key(i)});
    Direct.Finish();
  } else {
    Append.CollectKeys = Keys.Build();
    for (size_t i = 0; i < Count; ++i) Result.AppendRecord(Row(i), Append);
  }
  Keys.Finish();
}

// Whether Result's key is the record ID alone: a row's key is then the
// place it is appended at, whatever its fields.
bool KeyIsRecordID(const TDataCursor& Result) {
  const TIndexDefinition* Key = Result.GetIndexDefinition(Result.IndexPos());
  return Key != nullptr && Key->KeyFieldCount == 1 && Key->KeyFields[0] == kRecordIDFieldNum && Key->KeyUnique;
}

// The rows of a result, appended in its key's order a batch at a time (at
// most kSortedBatchBytes of rows and keys): the result's index then grows
// at its end, and its records lie in the order they are read. A batch
// whose rows came in that order (a driver read along the key the result
// follows) is appended as it came; any other is sorted first. Rows of
// equal keys keep the order they came in, so they take their record IDs,
// the key's last part, as when appended one by one. Under a key of the
// record ID alone the rows are in order as they come, and all share the
// first row's key, whose record ID each takes anew as it is appended.
class TSortedAppendBatch {
 public:
  explicit TSortedAppendBatch(TDataCursor& Result)
      : FResult(Result),
        FRecordSize(Result.RecordSize()),
        FKeySize(Result.KeySize()),
        FSharedKey(KeyIsRecordID(Result)) {}
  TSortedAppendBatch(const TSortedAppendBatch&) = delete;
  TSortedAppendBatch& operator=(const TSortedAppendBatch&) = delete;

  void Add(const uint8_t* Row) {
    FRows.insert(FRows.end(), Row, Row + FRecordSize);
    const auto Last = static_cast<uint32_t>(FCount++);
    if (!FSharedKey || Last == 0) {
      FKeys.resize(FKeys.size() + FKeySize);
      FResult.GetKeyValues(Row, FKeys.data() + FKeys.size() - FKeySize);
      if (Last > 0 && FResult.CompareKeys(Key(Last - 1), Key(Last), FKeySize) > 0) FInOrder = false;
    }
    if (FRows.size() + FKeys.size() >= kSortedBatchBytes) Flush();
  }

  void Flush() {
    const size_t Count = FCount;
    const std::vector<uint32_t> Order = SortedRows();
    AppendBatch(
        FResult, Count, [&](size_t i) { return FRows.data() + size_t{Order[i]} * FRecordSize; },
        [&](size_t i) { return Key(Order[i]); });
    FRows.clear();
    FKeys.clear();
    FCount = 0;
    FInOrder = true;
  }

 private:
  const uint8_t* Key(uint32_t Row) const { return FKeys.data() + (FSharedKey ? 0 : size_t{Row} * FKeySize); }

  // The batch's rows in their keys' order, equal keys in the order they
  // came. Keys that compare as bytes are sorted by their first eight
  // bytes taken as one number, the rest compared only on a tie.
  std::vector<uint32_t> SortedRows() const {
    std::vector<uint32_t> Order(FCount);
    for (size_t i = 0; i < FCount; ++i) Order[i] = static_cast<uint32_t>(i);
    if (FInOrder) return Order;
    if (!FResult.KeyOrder().Bytewise) {
      std::stable_sort(Order.begin(), Order.end(), [&](uint32_t Left, uint32_t Right) {
        return FResult.CompareKeys(Key(Left), Key(Right), FKeySize) < 0;
      });
      return Order;
    }
    struct TEntry {
      uint64_t Prefix;
      uint32_t Row;
    };
    const size_t Head = std::min<size_t>(FKeySize, sizeof(uint64_t));
    std::vector<TEntry> Entries(FCount);
    for (size_t i = 0; i < FCount; ++i) {
      uint64_t Prefix = 0;
      for (size_t b = 0; b < Head; ++b) Prefix |= uint64_t{Key(static_cast<uint32_t>(i))[b]} << (56 - 8 * b);
      Entries[i] = {Prefix, static_cast<uint32_t>(i)};
    }
    std::sort(Entries.begin(), Entries.end(), [&](const TEntry& Left, const TEntry& Right) {
      if (Left.Prefix != Right.Prefix) return Left.Prefix < Right.Prefix;
      const int Rest = FKeySize > Head ? std::memcmp(Key(Left.Row) + Head, Key(Right.Row) + Head, FKeySize - Head) : 0;
      return Rest != 0 ? Rest < 0 : Left.Row < Right.Row;
    });
    for (size_t i = 0; i < FCount; ++i) Order[i] = Entries[i].Row;
    return Order;
  }

  TDataCursor& FResult;
  size_t FRecordSize;
  size_t FKeySize;
  bool FSharedKey;        // the key of the record ID alone: one for all rows
  size_t FCount = 0;      // rows in the batch
  bool FInOrder = true;  // each key of the batch at least the one before
  std::vector<uint8_t> FRows;
  std::vector<uint8_t> FKeys;
};

// The TOP rows of a result with an order of its own, kept while the rows
// are generated: a heap of at most Top rows whose root is the last of them
// in the result's key order. A row that does not come before the root is
// dropped without touching the result table; at the end the rows kept are
// appended in key order. Rows of equal keys keep the order they came in
// (the earlier one wins a tie at the boundary), so they take their record
// IDs as when appended one by one.
class TTopRowsHeap {
 public:
  // Whether Top rows of Result fit the heap's budget.
  static bool Fits(const TDataCursor& Result, int32_t Top) {
    const size_t Bytes = size_t{Result.RecordSize()} + Result.KeySize() + sizeof(Entry);
    return Top >= 0 && size_t(Top) * Bytes <= kSortedBatchBytes;
  }

  TTopRowsHeap(TDataCursor& Result, int32_t Top)
      : FResult(Result), FTop(static_cast<size_t>(Top)), FRecordSize(Result.RecordSize()), FKeySize(Result.KeySize()) {
    FRows.resize(FTop * FRecordSize);
    FKeys.resize(FTop * FKeySize);
    FCandidate.resize(FKeySize);
    FHeap.reserve(FTop);
  }
  TTopRowsHeap(const TTopRowsHeap&) = delete;
  TTopRowsHeap& operator=(const TTopRowsHeap&) = delete;

  void Add(const uint8_t* Row) {
    if (FTop == 0) return;
    const uint64_t Sequence = FNextSequence++;
    FResult.GetKeyValues(Row, FCandidate.data());
    size_t Slot = FHeap.size();
    if (FHeap.size() == FTop) {
      // Equal to the last row kept: the row kept came first and stays.
      if (FResult.CompareKeys(FCandidate.data(), Key(FHeap.front().Slot), FKeySize) >= 0) return;
      Slot = FHeap.front().Slot;
      std::pop_heap(FHeap.begin(), FHeap.end(), Before());
      FHeap.pop_back();
    }
    std::memcpy(FRows.data() + Slot * FRecordSize, Row, FRecordSize);
    std::memcpy(Key(Slot), FCandidate.data(), FKeySize);
    FHeap.push_back({Slot, Sequence});
    std::push_heap(FHeap.begin(), FHeap.end(), Before());
  }

  // Whether a row whose key begins with Lead (the first Length bytes of its
  // key) may still be kept: not when the heap is full and the last row
  // kept comes before it by those bytes alone.
  bool MayKeep(const uint8_t* Lead, uint32_t Length) const {
    if (FHeap.size() < FTop) return true;
    return FTop > 0 && FResult.CompareKeys(Lead, Key(FHeap.front().Slot), Length) <= 0;
  }

  void Flush() {
    std::sort(FHeap.begin(), FHeap.end(), Before());
    AppendBatch(
        FResult, FHeap.size(), [&](size_t i) { return FRows.data() + FHeap[i].Slot * FRecordSize; },
        [&](size_t i) { return Key(FHeap[i].Slot); });
    FHeap.clear();
  }

 private:
  struct Entry {
    size_t Slot;        // where its row and key are kept
    uint64_t Sequence;  // the order it came in
  };
  // The result's order: the key, then the order the rows came in.
  struct TBefore {
    const TTopRowsHeap* Heap;
    bool operator()(const Entry& Left, const Entry& Right) const {
      const int Order = Heap->FResult.CompareKeys(Heap->Key(Left.Slot), Heap->Key(Right.Slot), Heap->FKeySize);
      return Order != 0 ? Order < 0 : Left.Sequence < Right.Sequence;
    }
  };
  TBefore Before() const { return {this}; }
  uint8_t* Key(size_t Slot) { return FKeys.data() + Slot * FKeySize; }
  const uint8_t* Key(size_t Slot) const { return FKeys.data() + Slot * FKeySize; }

  TDataCursor& FResult;
  size_t FTop;
  size_t FRecordSize;
  size_t FKeySize;
  uint64_t FNextSequence = 0;
  std::vector<uint8_t> FRows;
  std::vector<uint8_t> FKeys;
  std::vector<uint8_t> FCandidate;
  std::vector<Entry> FHeap;
};

// The first field of a result row's key, built from the stored bytes of the
// source column the row copies into it, as the row would store them and
// GetKeyValues would build that field's key from the row.
class TLeadingKeySlot {
 public:
  TLeadingKeySlot(TDataCursor& Result, const TFieldDefinition& Column)
      : FColumn(Column),
        FRowLocale(static_cast<LCID>(Result.LocaleID())),
        FKeyLocale(Result.KeyOrder().LocaleID),
        FCaseInsensitive(Result.KeyCaseInsensitive()),
        FPlainText(IsPlainText(Column) && !FCaseInsensitive && Result.KeyOrder().Fields[0].KeySize >= Column.DataSize),
        FRecord(Result.RecordSize()),
        FValue(std::max<size_t>(Column.DataSize, 8)),
        FSlot(size_t{Result.KeyOrder().Fields[0].KeySize} + 1u) {}

  // The slot for the source column whose null byte is at Stored; null when
  // the row could not store it as it is (the row's own build decides).
  const uint8_t* Build(const uint8_t* Stored) {
    if (FPlainText) return BuildText(Stored);
    const uint8_t* From = *Stored == 0 ? nullptr : Stored + 1;
    const auto RecordSize = static_cast<uint16_t>(FRecord.size());
    if (PutRecordFieldValue(FColumn, FRecord.data(), RecordSize, From, false, FRowLocale) != 0) return nullptr;
    const uint8_t* Field = FRecord.data() + FColumn.Offset;
    std::memset(FSlot.data(), 0, FSlot.size());
    FSlot[0] = *Field == 0 ? 0 : 1;
    if (*Field != 0) {
      std::memcpy(FValue.data(), Field + 1, FColumn.DataSize);
      BuildFieldKey(FColumn, FValue.data(), FSlot.data(), FKeyLocale, FCaseInsensitive);
    }
    return FSlot.data();
  }
  uint32_t Length() const { return static_cast<uint32_t>(FSlot.size()); }

 private:
  // A plain text under a key that keeps its letters: the slot is the text
  // as the row stores it, its bytes zero-padded (BuildFieldKey's), built
  // from the source bytes in one pass.
  const uint8_t* BuildText(const uint8_t* Stored) {
    std::memset(FSlot.data(), 0, FSlot.size());
    if (*Stored == 0) return FSlot.data();
    const size_t Length = StoredTextLength(FColumn, Stored + 1);
    FSlot[0] = Length > 0 ? 1 : 0;
    std::memcpy(FSlot.data() + 1, Stored + 1, Length);
    return FSlot.data();
  }

  const TFieldDefinition& FColumn;
  LCID FRowLocale;
  LCID FKeyLocale;
  bool FCaseInsensitive;
  bool FPlainText;
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FValue;
  std::vector<uint8_t> FSlot;
};

}  // namespace

int32_t TDataQuery::LeadingKeyColumn() const {
  const TIndexDefinition* Key = FResultTable->GetIndexDefinition(FResultTable->IndexPos());
  if (Key == nullptr || Key->KeyFieldCount == 0 || FResultTable->KeyOrder().Fields.empty()) return -1;
  for (size_t i = 0; i < FRowCopies.size(); ++i) {
    const TFieldDefinition* Target = FRowCopies[i].Target;
    if (Target != nullptr && Target->FieldNum == Key->KeyFields[0] && FResultFields[i]->FSourceTable != nullptr)
      return static_cast<int32_t>(i);
  }
  return -1;
}

bool TDataQuery::GenerateRows() {
  TSourceTable& Driver = *MasterSourceTable();
  const uint8_t ScanIndexPos = DriverScanIndexPos();
  // FirstJoinedRow places it.
  Driver.Cursor().SetIndexPos(ScanIndexPos, TCursorPlacement::CallerPlaces);
  TReadAheadScope ReadAhead(Driver.Cursor(), ScanIndexPos == kNoIndexPos ? FileOrderReadAhead(Driver.Cursor())
                                                                         : Driver.Cursor().ReadAheadRecords());
  std::vector<uint8_t> Row(FResultTable->RecordSize());
  std::vector<uint8_t> Found(FDistinctResult ? FResultTable->RecordSize() : 0);
  // DISTINCT applies TOP after generation: a duplicate is no row. Every
  // candidate row counts toward the limit, also a duplicate.
  const bool StopAtTop = FTopRows >= 0 && !FDistinctResult && FMergeQueries.empty() && (!FOrderedResult || FOrderByExistingIndex);
  int32_t Limit = StopAtTop ? FTopRows : -1;
  if (FMaxNumOfRows >= 0 && (Limit < 0 || FMaxNumOfRows < Limit)) Limit = FMaxNumOfRows;
  // Rows of one table keyed on the record ID alone carry their source's IDs.
  const bool CarryIDs = FSourceTables.size() == 1 && FResultTable->AutoPrimaryIndex();
  FResultTable->SetSuppressRecordIDs(CarryIDs);
  if (FDistinctResult) FResultTable->SetIndexName("Distinct");
  const bool TrimEachRow = FTopRows >= 0 && !StopAtTop && !FDistinctResult && FMergeQueries.empty();
  int32_t Kept = 0;
  bool Completed = true;
  // Rows whose BLOBs are open on the row until it is appended, and rows
  // that carry their source's record IDs, go to the result one by one.
  const bool Buffered = !FDistinctResult && !FHasBlobFields && !CarryIDs;
  std::optional<TTopRowsHeap> Top;
  if (TrimEachRow && Buffered && TTopRowsHeap::Fits(*FResultTable, FTopRows)) Top.emplace(*FResultTable, FTopRows);
  // Once the heap is full, a row whose key's first field comes after the
  // last row kept is dropped before it is built.
  if (!FRowCopiesPlanned) PlanRowCopies();
  const int32_t Leading = Top ? LeadingKeyColumn() : -1;
  std::optional<TLeadingKeySlot> Lead;
  std::function<bool()> Wanted;
  if (Leading >= 0) {
    const TRowCopy Copy = FRowCopies[static_cast<size_t>(Leading)];
    TSourceTable& Source = *FResultFields[static_cast<size_t>(Leading)]->FSourceTable;
    Lead.emplace(*FResultTable, *Copy.Target);
    Wanted = [&Lead, &Top, &Source, Copy] {
      const uint8_t* Slot = Lead->Build(Source.CurRecordBuffer() + Copy.SourceOffset);
      return Slot == nullptr || Top->MayKeep(Slot, Lead->Length());
    };
  }
  // A TOP whose rows the heap cannot hold keeps its rows in the result,
  // trimmed as they come, when they come in the result's order.
  std::optional<TSortedAppendBatch> Sorted;
  const bool InResultOrder = ScanIndexPos == 0 || FOrderByExistingIndex;
  if (!Top && Buffered && !(InResultOrder && TrimEachRow)) Sorted.emplace(*FResultTable);
  try {
    Completed = ForEachGeneratedRow(Row.data(), Limit, [&] {
      if (CarryIDs) TDataCursor::PutRecordID(Row.data(), TDataCursor::GetRecordID(Driver.CurRecordBuffer()));
      if (FDistinctResult) {
        AppendDistinctRow(Row.data(), Found);
        return;
      }
      if (Top) {
        Top->Add(Row.data());
        return;
      }
      if (Sorted) {
        Sorted->Add(Row.data());
        return;
      }
      FResultTable->AppendRecord(Row.data(), {.RefreshFilter = false, .SkipKeyChecks = true, .SkipAutoInc = true});
      if (FHasBlobFields) FResultTable->FreeAllBlobs(true);
      // A temporary order holds at most TOP + 1 rows: the last is dropped.
      if (TrimEachRow && ++Kept > FTopRows) Kept = TrimToTop();
    }, Wanted);
    if (Top) Top->Flush();
    if (Sorted) Sorted->Flush();
  } catch (...) {
    // Rows that came in the result's order stay in it, as if each had been
    // appended when it came; the failure that ended the loop is raised.
    if (Sorted && InResultOrder) {
      try {
        Sorted->Flush();
      } catch (...) {
      }
    }
    FResultTable->SetSuppressRecordIDs(false);
    throw;
  }
  FResultTable->SetSuppressRecordIDs(false);
  if (FTopRows >= 0 && !StopAtTop && FMergeQueries.empty()) TrimToTop();
  return Completed;
}

void TDataQuery::AppendDistinctRow(uint8_t* Row, std::vector<uint8_t>& Found) {
  TDataCursor& Result = *FResultTable;
  TDataCursor::PutRecordHash(Row, Result.CalcRecordHash(Row));
  if (Result.ExactFind(Row, Found.data())) return;
  Result.AppendRecord(Row, {.RefreshFilter = false, .SetRecordHash = false, .SkipKeyChecks = true, .SkipAutoInc = true});
}

// SELECT @@IDENTITY: one row holding the session's last auto-increment.
bool TDataQuery::GenerateIdentityResult() {
  std::vector<uint8_t> Row(FResultTable->RecordSize());
  FResultTable->InitRecord(Row.data());
  const int32_t Value = DataSession().SessionLastAutoInc();
  uint8_t Bytes[4];
  for (int i = 0; i < 4; ++i) Bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
  FResultTable->PutField(1, Row.data(), Bytes, false, false);
  FResultTable->AppendRecord(Row.data(), {.RefreshFilter = false, .SkipKeyChecks = true, .SkipAutoInc = true});
  return true;
}

// A temporary order keeps the first TOP rows of the result's primary index;
// equal keys keep the rows generated first (the record ID ends the key).
// The rows left.
int32_t TDataQuery::TrimToTop() {
  TDataCursor& Result = *FResultTable;
  Result.ForceRefresh();
  Result.SetIndexPos(0);
  std::vector<uint8_t> Row(Result.RecordSize());
  for (int32_t Surplus = Result.RecordCount() - FTopRows; Surplus > 0; --Surplus) {
    Result.SetToEnd();
    if (Result.GetPriorRecord(Row.data()) != 0) break;
    Result.DeleteRecord(Row.data());
  }
  return Result.RecordCount();
}

}  // namespace nimbra
