// UNION, INTERSECT and EXCEPT: each merged query's canned result is folded
// into the first query's result, left to right, rows matched by their
// record hash through the temporary "Merge" index.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/value_convert.h"
#include "engine/expr/verifier_rules.h"
#include "engine/sql/data_query.h"
#include "engine/storage/index_records.h"
#include "engine/storage/md5.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

// Least size of the buffer in which CopyMergedRow converts a value in place; a wider source or
// target column raises it.
constexpr size_t kMergeConvertBufferSize = 513;

// Decides two things: whether the "Merge" index admits rows of equal hash, and whether BLOB
// columns are allowed at all.
bool IsAll(TMergeType Type) { return Type == mtUnionAll || Type == mtIntersectAll || Type == mtExceptAll; }
bool IsIntersect(TMergeType Type) { return Type == mtIntersect || Type == mtIntersectAll; }

// Hidden columns are left out, so entry i of one query's list pairs with entry i of the other's
// even when their result numbers differ.
std::vector<uint16_t> VisibleResultNumbers(const std::vector<std::unique_ptr<TResultField>>& Fields) {
  std::vector<uint16_t> Numbers;
  for (const auto& Field : Fields) {
    if (!Field->FIsHidden) Numbers.push_back(Field->FResultNum);
  }
  return Numbers;
}

// A BLOB's bytes; an empty optional for NULL.
std::optional<std::vector<uint8_t>> ReadBlobBytes(TDataCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
  // The BLOB calls take a writable record pointer, although the BLOB is opened only for reading
  // here.
  auto* Readable = const_cast<uint8_t*>(Record);
  std::vector<uint8_t> Slot(Cursor.GetFieldDefinitionByNumber(FieldNum).DataSize + 1u, 0);
  bool Blank = true;
  Cursor.GetField(FieldNum, Record, Slot.data(), Blank);
  if (Blank) return std::nullopt;
  int32_t Size = 0;
  Cursor.OpenBlob(FieldNum, Readable, kBlobRead, false, false, Size);
  std::vector<uint8_t> Bytes(static_cast<size_t>(std::max(Size, 0)));
  int32_t Read = 0;
  if (Size > 0) Cursor.GetBlob(FieldNum, Readable, 0, Bytes.data(), Size, Read, false);
  Cursor.FreeBlob(FieldNum, Readable, false, false);
  Bytes.resize(static_cast<size_t>(std::max(Read, 0)));
  return Bytes;
}

// A NULL source returns early and leaves the column as InitRecord set it. An empty BLOB that is
// not NULL is still opened and truncated, only without a put. The target BLOB stays open;
// MergeOneResult frees it after each row.
void CopyBlob(TDataCursor& From, uint16_t FromNum, const uint8_t* Source, TDataCursor& To, uint16_t ToNum,
              uint8_t* Row) {
  const std::optional<std::vector<uint8_t>> Bytes = ReadBlobBytes(From, FromNum, Source);
  if (!Bytes) return;
  int32_t TargetSize = 0;
  To.OpenBlob(ToNum, Row, kBlobReadWrite, false, false, TargetSize);
  To.TruncateBlob(ToNum, Row, 0, false);
  if (!Bytes->empty()) To.PutBlob(ToNum, Row, 0, Bytes->data(), static_cast<int32_t>(Bytes->size()), false);
}

bool SameHash(const uint8_t* Left, const uint8_t* Right) {
  return TDataCursor::GetRecordHash(Left) == TDataCursor::GetRecordHash(Right);
}

// Picks only the bucket. The map still compares whole digests, so two digests that collide here
// cost time but are never taken for the same row.
struct TDigestHash {
  size_t operator()(const TMD5Digest& Digest) const {
    return (size_t{Digest.A} << 32) ^ (size_t{Digest.B} * 0x9E3779B1u) ^ Digest.C ^ (size_t{Digest.D} << 16);
  }
};

}  // namespace

// Each step works on the outcome of the one before: A UNION B EXCEPT C is (A UNION B) EXCEPT C.
// The index is built anew for every step because its uniqueness depends on that step's merge type.
void TDataQuery::MergeResults() {
  if (FMergeQueries.empty()) return;
  FResultTable->ForceRefresh();
  const TMergeType Last = FMergeQueries.back()->FMergeType;
  try {
    for (const auto& Merge : FMergeQueries) {
      // A UNION ALL step goes without the index only when the chain also ends in UNION ALL. In A
      // UNION ALL B UNION C the last type is UNION, so both steps get one.
      MergeOneResult(*Merge, !(Merge->FMergeType == mtUnionAll && Last == mtUnionAll));
      DropMergeIndex();
    }
  } catch (...) {
    // The failure may come before or after the index was added; DropMergeIndex copes with both.
    DropMergeIndex();
    throw;
  }
}

// UNION and EXCEPT change the result while the merged rows are read. INTERSECT only collects
// during the loop, in Wanted without BLOB columns or in Marked with them, and deletes afterwards,
// since a row is known to be unwanted only once all merged rows were seen.
void TDataQuery::MergeOneResult(TDataQuery& Merge, bool IndexNeeded) {
  TDataCursor& Result = *FResultTable;
  TDataCursor& Source = *Merge.FResultTable;
  if (IndexNeeded) AddMergeIndex(Merge.FMergeType);
  std::vector<uint8_t> Read(Source.RecordSize());
  std::vector<uint8_t> Row(Result.RecordSize());
  std::vector<uint8_t> Found(Result.RecordSize());
  std::unordered_set<int32_t> Marked;
  std::unordered_map<TMD5Digest, int32_t, TDigestHash> Wanted;
  const TAppendOptions Append{.RefreshFilter = false, .SkipKeyChecks = true, .SkipAutoInc = true};
  Source.SetIndexPos(0);
  Source.SetToBegin();
  while (Source.GetNextRecord(Read.data()) == 0) {
    if (TDataCursor::GetRecordStatus(Read.data()) == 1) continue;
    CopyMergedRow(Merge, Read.data(), Row.data());
    if (Merge.FMergeType == mtUnionAll) {
      Result.AppendRecord(Row.data(), Append);
    } else {
      // The hash is taken after CopyMergedRow, over the row in this result's column types, so that
      // it can be compared with the hashes of the rows already there.
      TDataCursor::PutRecordHash(Row.data(), Result.CalcRecordHash(Row.data()));
      if (Merge.FMergeType == mtUnion) {
        // Rows appended earlier in this loop are found too, so a row that occurs twice in the
        // merged query goes in once. The append keeps the hash just stored in Row.
        if (!Result.ExactFind(Row.data(), Found.data())) {
          Result.AppendRecord(Row.data(), {.RefreshFilter = false, .SetRecordHash = false, .SkipKeyChecks = true,
                                           .SkipAutoInc = true});
        }
      } else if (IsIntersect(Merge.FMergeType) && !FHasBlobFields) {
        ++Wanted[TDataCursor::GetRecordHash(Row.data())];
      } else if (IsIntersect(Merge.FMergeType)) {
        // Marked is passed as the skip set, so two equal merged rows claim two different result
        // rows, as INTERSECT ALL needs.
        if (FindMergeMatch(Merge, Read.data(), Row.data(), Found.data(), &Marked)) {
          Marked.insert(TDataCursor::GetRecordID(Found.data()));
        }
      } else if (FindMergeMatch(Merge, Read.data(), Row.data(), Found.data(), nullptr)) {
        // One merged row deletes one result row: three copies EXCEPT ALL two copies leave one. No
        // skip set is needed because the matched row is gone before the next search.
        Result.DeleteRecord(Found.data(), {.RefreshFilter = false});
      }
    }
    if (Merge.FHasBlobFields || FHasBlobFields) Result.FreeAllBlobs(true);
  }
  if (!IsIntersect(Merge.FMergeType)) return;
  if (FHasBlobFields) {
    DeleteResultRowsWhere([&](const uint8_t* Row) { return !Marked.contains(TDataCursor::GetRecordID(Row)); });
    return;
  }
  // Without BLOB columns rows of equal hash are equal rows: of each hash the
  // first rows, as many as the merged result holds, stay. Counting instead
  // of marking one row per merged row keeps many copies of one row from
  // being walked again for every copy.
  DeleteResultRowsWhere([&](const uint8_t* Row) {
    // Example: the result holds a row three times and the merged query twice. The count starts at
    // 2, the first two copies lower it to 0 and stay, and the third is deleted.
    const auto Entry = Wanted.find(TDataCursor::GetRecordHash(Row));
    if (Entry == Wanted.end() || Entry->second == 0) return true;
    --Entry->second;
    return false;
  });
}

// Visible columns by position, converted into this result's column types.
void TDataQuery::CopyMergedRow(TDataQuery& Merge, const uint8_t* Source, uint8_t* Row) {
  TDataCursor& Result = *FResultTable;
  TDataCursor& From = *Merge.FResultTable;
  // Row is reused for every merged row and NULL columns are skipped below, so without this a NULL
  // would keep the previous row's value.
  Result.InitRecord(Row);
  const std::vector<uint16_t> Targets = VisibleResultNumbers(FResultFields);
  const std::vector<uint16_t> Sources = VisibleResultNumbers(Merge.FResultFields);
  for (size_t i = 0; i < std::min(Targets.size(), Sources.size()); ++i) {
    const TFieldDefinition& To = Result.GetFieldDefinitionByNumber(Targets[i]);
    const TFieldDefinition& Fr = From.GetFieldDefinitionByNumber(Sources[i]);
    if (To.DataType == kTypeBlob && Fr.DataType == kTypeBlob) {
      CopyBlob(From, Sources[i], Source, Result, Targets[i], Row);
      continue;
    }
    // Room for the value before and after conversion: columns of 20 and 600 bytes give max(513,
    // 21, 601) = 601.
    std::vector<uint8_t> Value(std::max({kMergeConvertBufferSize, size_t{Fr.DataSize} + 1, size_t{To.DataSize} + 1}), 0);
    bool Blank = true;
    From.GetField(Sources[i], Source, Value.data(), Blank);
    if (Blank) continue;
    if (To.DataType != Fr.DataType) {
      bool Converted = false;
      // A conversion can fail by returning false or by throwing; the exception is swallowed so
      // that both end in the same error below.
      try {
        Converted = ConvertFieldData(Fr.DataType, Fr.DataSize, Fr.DataDecimals, To.DataType, To.DataSize,
                                     To.DataDecimals, Value.data());
      } catch (const plat::EConvertError&) {
      }
      if (!Converted) ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
    }
    Result.PutField(Targets[i], Row, Value.data(), false, false);
  }
}

// The first row of Row's hash not in Skip whose BLOBs equal those of the
// merged row Source (the hash leaves BLOBs out); the cursor ends on it.
bool TDataQuery::FindMergeMatch(TDataQuery& Merge, const uint8_t* Source, uint8_t* Row, uint8_t* Found,
                                const std::unordered_set<int32_t>* Skip) {
  TDataCursor& Result = *FResultTable;
  if (!Result.ExactFind(Row, Found)) return false;
  // Under the "Merge" index rows of equal hash are neighbours, so the first different hash ends
  // the search.
  do {
    if (!SameHash(Row, Found)) return false;
    const bool Taken = Skip != nullptr && Skip->contains(TDataCursor::GetRecordID(Found));
    if (!Taken && (!FHasBlobFields || MergedBlobsEqual(Merge, Source, Found))) return true;
  } while (Result.GetNextRecord(Found) == 0);
  return false;
}

// Compares only BLOB columns, as the equal hash already covers the others. NULL equals NULL but
// not an empty BLOB, because ReadBlobBytes keeps the two apart.
bool TDataQuery::MergedBlobsEqual(TDataQuery& Merge, const uint8_t* Source, const uint8_t* Found) {
  const std::vector<uint16_t> Targets = VisibleResultNumbers(FResultFields);
  const std::vector<uint16_t> Sources = VisibleResultNumbers(Merge.FResultFields);
  for (size_t i = 0; i < std::min(Targets.size(), Sources.size()); ++i) {
    if (FResultTable->GetFieldDefinitionByNumber(Targets[i]).DataType != kTypeBlob) continue;
    if (ReadBlobBytes(*Merge.FResultTable, Sources[i], Source) != ReadBlobBytes(*FResultTable, Targets[i], Found)) {
      return false;
    }
  }
  return true;
}

// Unwanted is asked once per row, in physical order, and may keep state between calls, as the
// INTERSECT counts do. The cursor is left without an active index; DropMergeIndex sets position 0
// again.
void TDataQuery::DeleteResultRowsWhere(const std::function<bool(const uint8_t* Row)>& Unwanted) {
  TDataCursor& Result = *FResultTable;
  std::vector<uint8_t> Row(Result.RecordSize());
  // In physical order a delete leaves the cursor on the deleted slot, so
  // the next read finds the following record.
  Result.SetIndexPos(kNoIndexPos);
  Result.SetToBegin();
  while (Result.GetNextRecord(Row.data()) == 0) {
    if (Unwanted(Row.data())) {
      Result.DeleteRecord(Row.data(), {.RefreshFilter = false});
    }
  }
}

void TDataQuery::AddMergeIndex(TMergeType MergeType) {
  TIndexDefinition Index;
  Index.IndexName = "Merge";
  Index.KeyFields[0] = kRecordHashFieldNum;
  Index.KeyFieldCount = 1;
  Index.KeyUnique = !IsAll(MergeType);
  // Without ALL the key is unique, and the merge relies on one row per hash: EXCEPT deletes a
  // single match per merged row. The result may already hold duplicates when the index is added,
  // hence SuppressKeyViolation.
  Index.KeyCompressionType = icDuplicateByte;
  FResultTable->AddSecondaryIndex(Index, {.SuppressKeyViolation = true});
  // ExactFind and the walk in FindMergeMatch go by the active index, so it must be this one.
  FResultTable->SetIndexName("Merge");
}

void TDataQuery::DropMergeIndex() {
  TDataCursor& Result = *FResultTable;
  if (Result.IndexExists("Merge")) Result.DeleteIndex("Merge");
  Result.SetIndexPos(0);
}

}  // namespace nimbra

namespace nimbra {

// Pairs the visible columns by position, as CopyMergedRow does later, and reports pairs that
// cannot be merged.
void TDataQuery::VerifyMergeColumns(TDataQuery& Merge) {
  TExpressionVerifier& Verifier = this->Verifier();
  std::vector<TResultField*> Own;
  std::vector<TResultField*> Other;
  for (const auto& Field : FResultFields) {
    if (!Field->FIsHidden) Own.push_back(Field.get());
  }
  for (const auto& Field : Merge.FResultFields) {
    if (!Field->FIsHidden) Other.push_back(Field.get());
  }
  TTypeSet Blobs;
  Blobs.DataTypes.set(kTypeBlob);
  Blobs.SubTypes.set();
  for (size_t i = 0; i < std::min(Own.size(), Other.size()); ++i) {
    const TExpToken* Left = Own[i]->FExpressionTokens.get();
    const TExpToken* Right = Other[i]->FExpressionTokens.get();
    const bool LeftBlob = Own[i]->FResultDataType == kTypeBlob;
    const bool RightBlob = Other[i]->FResultDataType == kTypeBlob;
    // The record hash leaves BLOBs out, so a unique hash index would treat rows that differ only
    // in a BLOB as one. The error points at the BLOB column, the left one if both are.
    if ((LeftBlob || RightBlob) && !IsAll(Merge.FMergeType)) {
      Verifier.GeneralError(LeftBlob ? Left : Right,
                            "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
                            "queries containing BLOB columns");
    }
    Verifier.CheckArgumentTypes(Left, Right, false);
    // With a BLOB on one side only, the other column is checked against the BLOB-only set, so the
    // check falls on the column that does not fit.
    if (LeftBlob != RightBlob) Verifier.CheckTypes(LeftBlob ? Right : Left, Blobs, false);
  }
}

}  // namespace nimbra
