// Grouped results: GROUP BY resolution, the start values of aggregate
// columns in each generated row, one grouped row (aggregates without GROUP
// BY) and one row per group, collected in the result table through its
// "GroupBy" index: a row whose group exists is folded into the group's row,
// any other is appended as a new group. AVG and STDDEV keep hidden count
// (and sum) columns and are finished after all rows are in.
//
// Fold rules: SUM and AVG add, MIN and MAX keep the smaller or larger value
// (texts compared in the query's locale, case significant), COUNT adds the
// rows' counts (1 for a value, 0 for NULL, so a group without values counts
// 0 whatever its size), STDDEV adds squares; a NULL value changes nothing.
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/value_convert.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/verifier_rules.h"
#include "engine/filter/expression_filter.h"
#include "engine/sql/condition_nodes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/group_row_cache.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_expression.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/bcd.h"

namespace nimbra {

namespace {

constexpr size_t kMaxGroupByColumns = 1024;
constexpr size_t kMaxGroupByKeyColumns = 128;  // the "GroupBy" key

using TColumnValue = TDataQuery::TColumnValue;

// Into takes the column's value; its buffer is reused.
TColumnValue& ReadColumn(TDataCursor& Result, uint16_t Pos, const uint8_t* Row, TColumnValue& Into) {
  // The buffer is cleared and at least 9 bytes long, so a 2-byte column can still be read through
  // the 4-byte and 8-byte helpers. The returned reference is Into itself, so the next read into
  // the same buffer overwrites the value.
  const TFieldDefinition& Field = Result.GetFieldDefinitionByPos(Pos);
  Into.Bytes.assign(std::max<size_t>(Field.DataSize, 8) + 1u, 0);
  Result.GetField(Pos, Row, Into.Bytes.data(), Into.Null);
  return Into;
}

// A count's value (8 bytes) in Into.
TColumnValue& CountValue(int32_t Count, TColumnValue& Into) {
  Into.Bytes.assign(8, 0);
  PutLEInt32(Into.Bytes.data(), Count);
  Into.Null = false;
  return Into;
}

void WriteColumn(TDataCursor& Result, uint16_t Pos, uint8_t* Row, const TColumnValue& Value) {
  // A NULL goes to PutField as a null pointer together with the blank flag, so the bytes left in
  // Value do not matter then.
  Result.PutField(Pos, Row, Value.Null ? nullptr : Value.Bytes.data(), false, Value.Null);
}

plat::Currency BcdCurrency(const uint8_t* Bytes) {
  return plat::BcdToCurr(plat::BcdFromBytes(std::span<const uint8_t>(Bytes, plat::kBcdSize)));
}

void PutBcdCurrency(uint8_t* Bytes, plat::Currency Value, uint8_t Decimals) {
  const auto Packed = plat::BcdToBytes(plat::CurrToBcd(Value, 32, Decimals));
  std::memcpy(Bytes, Packed.data(), Packed.size());
}

// Below zero when A orders before B in the result type.
int CompareValues(uint8_t Type, const uint8_t* A, const uint8_t* B, uint16_t Size, LCID Locale) {
  // Yields -1, 0 or 1 without subtracting, which could overflow for integers far apart.
  const auto Order = [](auto X, auto Y) { return X < Y ? -1 : Y < X ? 1 : 0; };
  switch (Type) {
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime: return Order(GetLEInt32(A), GetLEInt32(B));
    case kTypeFloat:
    case kTypeTimeStamp: return Order(GetLEDouble(A), GetLEDouble(B));
    case kTypeLargeInt: return Order(static_cast<int64_t>(GetLE64(A)), static_cast<int64_t>(GetLE64(B)));
    case kTypeSmallInt: return Order(static_cast<int16_t>(GetLE16(A)), static_cast<int16_t>(GetLE16(B)));
    case kTypeWord:
    case kTypeBoolean: return Order(GetLE16(A), GetLE16(B));
    // Both sides go through the same Currency conversion, so their raw integers can be compared
    // directly.
    case kTypeBCD: return Order(BcdCurrency(A).Raw(), BcdCurrency(B).Raw());
    case kTypeString:
      return CompareLocaleStrings(Locale, reinterpret_cast<const char*>(A), reinterpret_cast<const char*>(B), Size,
                                  false);
    // The remaining types order by their raw bytes, taken as unsigned, over the full column size.
    default: return std::memcmp(A, B, Size);
  }
}

// G := G + R in the result type (16-bit and text values stay); an integer
// sum that does not fit raises "Integer overflow" (CheckedInteger).
void AddValues(uint8_t Type, uint8_t* G, const uint8_t* R, uint8_t Decimals) {
  switch (Type) {
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      // The sum is formed in 128 bits, so it is exact before CheckedInteger looks at it:
      // 2147483647 + 1 arrives there as 2147483648 and not as a wrapped negative number.
      PutLEInt32(G, static_cast<int32_t>(CheckedInteger(Type, __int128{GetLEInt32(G)} + GetLEInt32(R))));
      break;
    case kTypeFloat:
    case kTypeTimeStamp: PutLEDouble(G, GetLEDouble(G) + GetLEDouble(R)); break;
    case kTypeLargeInt:
      PutLE64(G, static_cast<uint64_t>(CheckedInteger(
                     Type, __int128{static_cast<int64_t>(GetLE64(G))} + static_cast<int64_t>(GetLE64(R)))));
      break;
    case kTypeBCD: PutBcdCurrency(G, BcdCurrency(G) + BcdCurrency(R), Decimals); break;
    default: break;
  }
}

}  // namespace

// ---- Preparation ---------------------------------------------------------------------------------

void TDataQuery::ResolveGroupByFields() {
  TExpressionVerifier& Verifier = this->Verifier();
  // A result without its own order allows one GROUP BY column fewer, 127 instead of 128. The check
  // below compares the zero-based index, so it is the column after the last allowed one that
  // raises the error.
  const size_t KeyLimit = FOrderedResult ? kMaxGroupByKeyColumns : kMaxGroupByKeyColumns - 1;
  for (size_t i = 0; i < FGroupByFields.size(); ++i) {
    TGroupByField& Item = *FGroupByFields[i];
    const TExpToken* Token = Item.FExpressionTokens.get();
    if (i == kMaxGroupByColumns) Verifier.GeneralError(Token, "Maximum number of GROUP BY columns (1024) exceeded");
    if (i == KeyLimit) {
      Verifier.GeneralError(Token, "Maximum number of GROUP BY columns (" + std::to_string(KeyLimit) + ") exceeded");
    }
    // An item without a name was given as a column number. Numbers count from 1, so the column is
    // found at FFieldNum - 1, and the range check has to come before that access.
    if (Item.FFieldName.empty()) {
      if (Item.FFieldNum < 1 || Item.FFieldNum > FResultFields.size()) {
        Verifier.ExpectedExpressionError(Token, "column number");
      }
      if (FResultFields[Item.FFieldNum - 1]->FResultDataType == kTypeBlob) {
        Verifier.GeneralError(Token, "Invalid GROUP BY BLOB column number");
      }
      continue;
    }
    const TResultField* Found = FindResultField(Item);
    // The error call must not return, since Found is used right after it.
    if (Found == nullptr) Verifier.ExpectedExpressionError(Token, "column name");
    if (Found->FResultDataType == kTypeBlob) Verifier.GeneralError(Token, "Invalid GROUP BY BLOB column name");
    // From here on a named item carries a result column number just like a numbered one, so later
    // steps need not tell the two apart.
    Item.FFieldNum = Found->FResultNum;
  }
}

// ---- HAVING -------------------------------------------------------------------------------------------

namespace {

bool IsAggregateCall(const TExpToken* Token) {
  // The null test matters because ResolveHavingField passes a column's parent, and a column that
  // is the whole condition has none.
  return Token != nullptr && Token->TokenType == etFUNC && IsAggregateOperator(Token->TokenOperator);
}

// Columns directly inside an aggregate call are source columns; any other
// column is left for the bound verification (a result column).
bool ResolveHavingField(void* ClientData, TExpToken* Field) {
  // Returning true without touching the token lets the first verification go on. PrepareHaving
  // verifies a second time with ResolveResultField, which then has to find the column.
  if (!IsAggregateCall(Field->UpperExpToken)) return true;
  return TDataQuery::ResolveSourceField(ClientData, Field);
}

}  // namespace

bool TDataQuery::ResolveResultField(void* ClientData, TExpToken* Field) {
  auto* Query = static_cast<TDataQuery*>(ClientData);
  TClauseColumn Item(Query);
  Item.FFieldName = Field->FieldName;
  Item.FAliasName = Field->SourceAlias;
  // The lookup goes by both the name and the qualifier written in the condition. Failing to find a
  // column is reported to the verifier through the return value and raises nothing here.
  const TResultField* Column = Query->FindResultField(Item, true);
  if (Column == nullptr) return false;
  Field->DataSource = nullptr;
  // The token takes over the number, type and size of the result column, because HAVING is
  // evaluated on a finished group row and no longer on the source tables.
  Field->FieldNumber = Column->FResultNum;
  Field->DataType = Column->FResultDataType;
  Field->SubType = Column->FResultSubType;
  Field->SetDataSize(Column->FResultDataSize);
  Field->DataDecimals = Column->FResultDataDecimals;
  return true;
}

// Every aggregate call of the condition becomes a column token of the
// result column with an equal expression.
void TDataQuery::BindHavingAggregates(TExpToken* Token) {
  // The walk ends at an empty branch. When an aggregate call is met it is replaced as a whole, so
  // its own arguments are not walked.
  if (Token == nullptr || Token->TokenType == etEXTBINARY) return;
  if (!IsAggregateCall(Token)) {
    BindHavingAggregates(Token->LeftExpToken);
    BindHavingAggregates(Token->RightExpToken);
    return;
  }
  const TResultField* Column = nullptr;
  for (const auto& Field : FResultFields) {
    // Only columns that are aggregates themselves are candidates, and the first equal one wins.
    // HAVING SUM(x) > 10 therefore needs SUM(x) among the result columns, otherwise the error
    // below is raised.
    if (Field->FCalculationType != rcNone && ExpTokenTreesEqual(Field->FExpressionTokens.get(), Token)) {
      Column = Field.get();
      break;
    }
  }
  if (Column == nullptr) Verifier().GeneralError(Token, "Expression in HAVING clause not found in source columns");
  // The token is rewritten in place, so the parent's pointer to it stays valid.
  MakeResultColumnToken(*Token, *Column);
}

void TDataQuery::PrepareHaving() {
  TExpressionVerifier& Verifier = this->Verifier();
  TExpToken* Having = FHavingExpressionTokens.get();
  // The order of the steps counts. The first pass resolves the source columns inside aggregate
  // calls, the binding then compares those calls with the result expressions, and only after that
  // can the remaining columns be looked up in the result.
  Verifier.SetFieldCallback(this, &ResolveHavingField);
  Verifier.VerifyExpression(Having, true, true);
  BindHavingAggregates(Having);
  VerifyHavingCondition();
}

void TDataQuery::VerifyHavingCondition() {
  TExpressionVerifier& Verifier = this->Verifier();
  TExpToken* Having = FHavingExpressionTokens.get();
  // The callback is set again because the first pass of PrepareHaving left ResolveHavingField in
  // place, which would let unknown columns through.
  Verifier.SetFieldCallback(this, &TDataQuery::ResolveResultField);
  Verifier.VerifyExpression(Having, true, true);
  FQueryStatement->FollowMovedParameters();
  // A condition must be boolean, but one whose type is still 0 is accepted too.
  if (Having->DataType != kTypeBoolean && Having->DataType != 0) Verifier.ExpectedTypesError(Having, typesets::Bool);
}

bool TDataQuery::HavingSatisfied(uint8_t* Group) {
  TExpToken* Having = FHavingExpressionTokens.get();
  // The evaluation leaves its outcome in the root token of the tree, where IsTrueValue reads it.
  // The tree is shared by all groups, so the outcome holds only until the next call.
  EvaluateExpression(Having, Group, FResultTable, GetFilterFieldValue, static_cast<LCID>(FLocaleID));
  return IsTrueValue(*Having);
}

// Deletes the group rows the HAVING condition refuses; the walk goes on
// with the row that followed a deleted one.
void TDataQuery::ApplyHaving(uint8_t* Group) {
  TDataCursor& Result = *FResultTable;
  Result.SetToBegin();
  // Any code other than 0 ends the walk, the end of the table included.
  uint16_t Code = Result.GetNextRecord(Group);
  while (Code == 0) {
    if (HavingSatisfied(Group)) {
      Code = Result.GetNextRecord(Group);
      continue;
    }
    Result.DeleteRecord(Group);
    // Reading the next record here would step over the row that moved into the deleted one's
    // place, and that group would never be tested.
    Code = Result.GetCurrentRecord(Group, false);
  }
}

// RUNSUM: in the order of the result's primary index (ORDER BY, else the
// groups), each row's total is its own sum plus the totals of the rows
// before it; a row without a value keeps NULL and adds nothing.
void TDataQuery::AddRunningSums(uint8_t* Group) {
  TDataCursor& Result = *FResultTable;
  // One total per result column, indexed like FResultFields. The slots of columns that are not
  // running sums stay unused.
  std::vector<TColumnValue> Totals(FResultFields.size());
  Result.SetIndexPos(0);
  Result.SetToBegin();
  while (Result.GetNextRecord(Group) == 0) {
    for (size_t i = 0; i < FResultFields.size(); ++i) {
      const TResultField& Field = *FResultFields[i];
      if (Field.FCalculationType != rcRunSum) continue;
      const TColumnValue& Row = ReadColumn(Result, Field.FResultNum, Group, FFoldRow);
      if (Row.Null) continue;
      TColumnValue& Total = Totals[i];
      // The first value of a column becomes its total and the row already shows it, so nothing is
      // written back. Sums of 5, NULL and 7 in this order end as 5, NULL and 12.
      if (Total.Null) {
        Total = Row;
        continue;
      }
      const TFieldDefinition& Definition = Result.GetFieldDefinitionByPos(Field.FResultNum);
      AddValues(Definition.DataType, Total.Bytes.data(), Row.Bytes.data(), Definition.DataDecimals);
      WriteColumn(Result, Field.FResultNum, Group, Total);
    }
    Result.ModifyRecord(Group, {.UnlockIt = false, .RefreshFilter = false, .SkipKeyChecks = true});
  }
  // The walk needed the primary index. The result goes back to the group index that
  // GenerateGroupedRows had selected before the call.
  Result.SetIndexName("GroupBy");
}

bool TDataQuery::HasAggregateExpressions() const {
  // Such columns are computed from other columns of the group row, so GenerateGroupedRows makes
  // its finishing pass for them even when there is no AVG or STDDEV.
  for (const auto& Field : FResultFields) {
    if (Field->FIsAggregateExpression) return true;
  }
  return false;
}

void TDataQuery::CalculateAggregateExpressions(uint8_t* Group) {
  TDataCursor& Result = *FResultTable;
  for (const auto& Field : FResultFields) {
    if (!Field->FIsAggregateExpression) continue;
    TExpToken* Tree = Field->FExpressionTokens.get();
    // Evaluated on the group row itself, so the aggregates it refers to must hold their final
    // values by now. That is why both callers run FinishAggregates first. Columns are taken in
    // result order, each stored before the next is evaluated.
    EvaluateExpression(Tree, Group, &Result, GetFilterFieldValue, static_cast<LCID>(FLocaleID));
    const TFieldDefinition& Target = Result.GetFieldDefinitionByPos(Field->FResultNum);
    if (Target.DataType == kTypeBlob) {
      PutResultBlob(Result, Field->FResultNum, Group, *Tree);
      continue;
    }
    // FRowValue is a shared buffer, filled with the value in the target column's type and used up
    // by the PutField that follows.
    StoreExpressionValue(*Tree, Target, FRowValue);
    Result.PutField(Field->FResultNum, Group, Tree->IsNull ? nullptr : FRowValue.data(), false, Tree->IsNull);
  }
}

// LIST: the separator and Row's text written at the end of Group's text
// (the separator also when Group's text is still empty); Row's BLOB is
// freed, Group's stays open until its row is written.
void TDataQuery::AppendToList(const TResultField& Field, uint8_t* Row, uint8_t* Group) {
  TDataCursor& Result = *FResultTable;
  const uint16_t Pos = Field.FResultNum;
  bool Null = true;
  Result.GetField(Pos, Row, nullptr, Null);
  // A NULL adds neither text nor separator.
  if (Null) return;
  int32_t Size = 0;
  Result.GetBlobSize(Pos, Row, Size, false);
  // Separator and text are put into one buffer, so the group's BLOB is extended by a single write.
  // With "a,b" in the group and "c" in the row, ",c" is written at offset 3 and gives "a,b,c".
  std::string Text = Field.FListSeparator.empty() ? std::string(",") : Field.FListSeparator;
  const size_t At = Text.size();
  Text.resize(At + static_cast<size_t>(std::max(Size, 0)));
  int32_t Got = 0;
  if (Size > 0) Result.GetBlob(Pos, Row, 0, reinterpret_cast<uint8_t*>(Text.data() + At), Size, Got, false);
  // Cuts the buffer to what was really read, so that no filler bytes end up in the list.
  Text.resize(At + static_cast<size_t>(std::max(Got, 0)));
  Result.FreeBlob(Pos, Row, false, false);
  int32_t GroupSize = 0;
  // The group's BLOB is opened only if the row has no valid handle yet. In the single-row case the
  // same group row is folded many times and keeps its handle from one fold to the next.
  if (!Result.ValidBlobHandle(Pos, Group, false)) Result.OpenBlob(Pos, Group, kBlobReadWrite, false, false, GroupSize);
  Result.GetBlobSize(Pos, Group, GroupSize, false);
  Result.PutBlob(Pos, Group, GroupSize, reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int32_t>(Text.size()),
                 false);
}

// ---- Start values ------------------------------------------------------------------------------------

void TDataQuery::StoreAggregateStart(const TResultField& Field, uint8_t* Row) {
  TDataCursor& Result = *FResultTable;
  // A list starts as the argument's own text in the row's BLOB, without a separator. AppendToList
  // adds the separators when rows are folded together.
  if (Field.FCalculationType == rcList) {
    TExpToken* Argument = Field.FExpressionTokens.get()->GetArgumentExpToken(0);
    EvaluateExpression(Argument, nullptr, this, &TDataQuery::GetSourceFieldValue, static_cast<LCID>(FLocaleID));
    PutResultBlob(Result, Field.FResultNum, Row, *Argument);
    return;
  }
  const TFieldDefinition& Target = Result.GetFieldDefinitionByPos(Field.FResultNum);
  TColumnValue& Value = FFoldStart;
  // At least 584 bytes: 520 for the value and 64 to spare. The copy below is limited to the size
  // without the spare part, so the conversion in place has room beyond the copied value.
  Value.Bytes.assign(std::max<size_t>(Target.DataSize, 520) + 64u, 0);
  Value.Null = true;
  // COUNT(*) has no argument to evaluate, and each row counts.
  if (Field.FCountAll) {
    Value.Null = false;
  } else {
    TExpToken* Argument = Field.FExpressionTokens.get()->GetArgumentExpToken(0);
    EvaluateExpression(Argument, nullptr, this, &TDataQuery::GetSourceFieldValue, static_cast<LCID>(FLocaleID));
    Value.Null = Argument->IsNull;
    // A BLOB argument counts, and its value takes part in nothing else.
    if (!Value.Null && Argument->DataType != kTypeBlob && Field.FCalculationType != rcCount) {
      std::memcpy(Value.Bytes.data(), Argument->Value(),
                  std::min<size_t>(static_cast<size_t>(std::max(Argument->DataSize(), 0)), Value.Bytes.size() - 64));
      // STDDEV is computed in floating point whatever the type of its argument.
      const uint8_t Type = Field.FCalculationType == rcStdDev ? kTypeFloat : Target.DataType;
      if (!ConvertFieldData(Argument->DataType, Argument->DataSize(), Argument->DataDecimals, Type,
                            Type == kTypeFloat ? 8 : Target.DataSize, Target.DataDecimals, Value.Bytes.data())) {
        // A value that cannot be converted to the target type is treated as NULL and so takes no
        // part in the aggregate.
        Value.Null = true;
      }
    }
  }
  if (Field.FCalculationType == rcCount) {
    // A row counts 1 or 0, never NULL: a group whose values are all NULL
    // counts 0 however many rows it has.
    PutLEInt32(Value.Bytes.data(), Value.Null ? 0 : 1);
    Value.Null = false;
  }
  if (Value.Null) {
    WriteColumn(Result, Field.FResultNum, Row, Value);
    return;
  }
  // The result column of STDDEV holds the sum of squares until FinishAggregates, and the plain sum
  // is kept in the hidden column. A value of 3 starts with sum 3, square 9 and count 1. The sum
  // has to be written before the buffer is overwritten with the square.
  if (Field.FCalculationType == rcStdDev) {
    const double Number = GetLEDouble(Value.Bytes.data());
    WriteColumn(Result, Field.FSumNum, Row, Value);
    PutLEDouble(Value.Bytes.data(), Number * Number);
  }
  WriteColumn(Result, Field.FResultNum, Row, Value);
  if (Field.FCalculationType == rcAvg || Field.FCalculationType == rcStdDev) {
    WriteColumn(Result, Field.FCountNum, Row, CountValue(1, FFoldExtra));
  }
}

// A planned column's start value straight on Row's bytes: what the
// general path's copy, conversion between alike types and PutField store.
void TDataQuery::StartFoldInPlace(const TAggregateFold& Fold, TResultCalculation Kind, uint8_t* Row) {
  const TFieldDefinition& Target = *Fold.Target;
  // A stored column is a flag byte followed by its data. Despite the variable's name, the flag is
  // 1 when there is a value and 0 for NULL.
  uint8_t* Null = Row + Target.Offset;
  const uint8_t* Stored = Fold.Source == nullptr ? nullptr : Fold.Source->CurRecordBuffer() + Fold.SourceOffset;
  // Without a source column the row always counts as present. Only COUNT may be planned that way,
  // since the other kinds copy from Stored below.
  const bool Present = Stored == nullptr || *Stored != 0;
  if (Kind == rcCount) {
    PutLEInt32(Null + 1, Present ? 1 : 0);
    *Null = 1;
    return;
  }
  if (!Present) {
    // The data bytes are cleared along with the flag, so a NULL leaves nothing of an earlier value
    // in the row buffer.
    std::memset(Null + 1, 0, Target.DataSize);
    *Null = 0;
    return;
  }
  std::memcpy(Null + 1, Stored + 1, Target.DataSize);
  *Null = 1;
  // AVG needs its hidden count from the first row on. No sum of values is kept here or in
  // FoldInPlace, so STDDEV must not be planned and has to take the general path.
  if (Kind == rcAvg) {
    PutLEInt32(Row + Fold.Count->Offset + 1, 1);
    Row[Fold.Count->Offset] = 1;
  }
}

// ---- Folding and finishing ---------------------------------------------------------------------------

// Row's value of a planned column folded into Group's on their stored
// bytes, by the rules AccumulateValue follows.
void TDataQuery::FoldInPlace(const TAggregateFold& Fold, TResultCalculation Kind, const uint8_t* Row,
                             uint8_t* Group) const {
  const TFieldDefinition& Target = *Fold.Target;
  const uint8_t* R = Row + Target.Offset;
  // A NULL leaves the group untouched, its hidden count included. COUNT columns do not stop here,
  // because their start value is 0 or 1 and never NULL.
  if (*R == 0) return;
  uint8_t* G = Group + Target.Offset;
  const bool Empty = *G == 0;
  // Compares only when called, so MIN and MAX do not look at the group's bytes while it has no
  // value.
  const auto Order = [&] {
    return CompareValues(Target.DataType, R + 1, G + 1, Target.DataSize, static_cast<LCID>(FLocaleID));
  };
  switch (Kind) {
    case rcCount: PutLEInt32(G + 1, GetLEInt32(G + 1) + GetLEInt32(R + 1)); break;
    case rcMin:
      if (Empty || Order() < 0) std::memcpy(G + 1, R + 1, Target.DataSize);
      break;
    case rcMax:
      if (Empty || Order() > 0) std::memcpy(G + 1, R + 1, Target.DataSize);
      break;
    // SUM and AVG: the first value is copied, later ones are added.
    default:
      if (Empty) std::memcpy(G + 1, R + 1, Target.DataSize);
      else AddValues(Target.DataType, G + 1, R + 1, Target.DataDecimals);
      break;
  }
  *G = 1;
  if (Kind == rcAvg) {
    uint8_t* Count = Group + Fold.Count->Offset;
    // Adds 1 and does not read the count in Row, because Row is always a single generated row with
    // a value.
    PutLEInt32(Count + 1, GetLEInt32(Count + 1) + 1);
    *Count = 1;
  }
}

void TDataQuery::AccumulateValue(TResultCalculation Kind, const TFieldDefinition& Definition, TColumnValue& G,
                                 const TColumnValue& R) const {
  const auto LocaleID = static_cast<LCID>(FLocaleID);
  // R must not be NULL; the caller has checked that. G.Null is tested first, so an empty group
  // takes the value without a comparison.
  const bool Take = G.Null || (Kind == rcMin && CompareValues(Definition.DataType, R.Bytes.data(), G.Bytes.data(),
                                                               Definition.DataSize, LocaleID) < 0) ||
                    (Kind == rcMax && CompareValues(Definition.DataType, R.Bytes.data(), G.Bytes.data(),
                                                    Definition.DataSize, LocaleID) > 0);
  if (Kind == rcCount) {
    PutLEInt32(G.Bytes.data(), GetLEInt32(G.Bytes.data()) + GetLEInt32(R.Bytes.data()));
  } else if (Kind == rcMin || Kind == rcMax || G.Null) {
    if (Take) G.Bytes = R.Bytes;
  } else {
    // Reached by SUM and AVG, and by STDDEV, whose column holds squares at this point.
    AddValues(Definition.DataType, G.Bytes.data(), R.Bytes.data(), Definition.DataDecimals);
  }
  G.Null = false;
}

void TDataQuery::AccumulateAggregates(uint8_t* Row, uint8_t* Group) {
  TDataCursor& Result = *FResultTable;
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const auto& Field = FResultFields[i];
    const TResultCalculation Kind = Field->FCalculationType;
    if (Kind == rcNone) continue;
    // Each column goes one of three ways: in place if it has a plan, by AppendToList for LIST, or
    // through the value buffers. The plan may be shorter than the column list or empty, hence the
    // index test.
    if (i < FAggregateFolds.size() && FAggregateFolds[i].Target != nullptr) {
      FoldInPlace(FAggregateFolds[i], Kind, Row, Group);
      continue;
    }
    const uint16_t Pos = Field->FResultNum;
    if (Kind == rcList) {
      AppendToList(*Field, Row, Group);
      continue;
    }
    // Row and group values are read into separate buffers, as both are needed at once. FFoldRow is
    // free for the hidden sum only after the value has been folded.
    const TColumnValue& R = ReadColumn(Result, Pos, Row, FFoldRow);
    if (R.Null) continue;
    TColumnValue& G = ReadColumn(Result, Pos, Group, FFoldGroup);
    AccumulateValue(Kind, Result.GetFieldDefinitionByPos(Pos), G, R);
    WriteColumn(Result, Pos, Group, G);
    if (Kind == rcStdDev) {
      const double RowSum = GetLEDouble(ReadColumn(Result, Field->FSumNum, Row, FFoldRow).Bytes.data());
      TColumnValue& Sum = ReadColumn(Result, Field->FSumNum, Group, FFoldExtra);
      PutLEDouble(Sum.Bytes.data(), GetLEDouble(Sum.Bytes.data()) + RowSum);
      Sum.Null = false;
      WriteColumn(Result, Field->FSumNum, Group, Sum);
    }
    if (Kind == rcAvg || Kind == rcStdDev) {
      TColumnValue& Count = ReadColumn(Result, Field->FCountNum, Group, FFoldExtra);
      PutLEInt32(Count.Bytes.data(), GetLEInt32(Count.Bytes.data()) + 1);
      // The flag is cleared because the group may have had no value in this column until now.
      Count.Null = false;
      WriteColumn(Result, Field->FCountNum, Group, Count);
    }
  }
}

void TDataQuery::FinishAggregates(uint8_t* Group) {
  TDataCursor& Result = *FResultTable;
  for (const auto& Field : FResultFields) {
    if (Field->FCalculationType != rcAvg && Field->FCalculationType != rcStdDev) continue;
    const uint16_t Pos = Field->FResultNum;
    TColumnValue& Value = ReadColumn(Result, Pos, Group, FFoldGroup);
    // The count is copied out as a number at once, because the sum of a STDDEV is read into the
    // same buffer.
    const int32_t Count = GetLEInt32(ReadColumn(Result, Field->FCountNum, Group, FFoldExtra).Bytes.data());
    if (Field->FCalculationType == rcStdDev) {
      const TColumnValue& Sum = ReadColumn(Result, Field->FSumNum, Group, FFoldExtra);
      // Without a sum there was no value, and the result stays NULL.
      if (Sum.Null) continue;
      const double S = GetLEDouble(Sum.Bytes.data());
      const double M = Count == 0 ? 0 : S * S / Count;
      const double V = GetLEDouble(Value.Bytes.data()) - M;
      // Sample standard deviation from the sums. Values 2, 4 and 6 give squares 56, sum 12 and
      // count 3: 56 - 144 / 3 = 8, and the root of 8 / 2 is 2. A single value gives 0, and so does
      // a difference that rounding has pushed to zero or below.
      PutLEDouble(Value.Bytes.data(), Count <= 1 || V <= 0 ? 0 : std::sqrt(V / (Count - 1)));
      WriteColumn(Result, Pos, Group, Value);
      continue;
    }
    // The column still holds the sum and is now replaced by the average. This may happen only once
    // per group, as a second call would divide again.
    if (Value.Null) continue;
    uint8_t* Bytes = Value.Bytes.data();
    const TFieldDefinition& Definition = Result.GetFieldDefinitionByPos(Pos);
    switch (Definition.DataType) {
      case kTypeInteger:
      case kTypeDate:
      // Integer averages drop the fraction, towards zero: a sum of 7 over 2 rows gives 3, and -7
      // gives -3.
      case kTypeTime: PutLEInt32(Bytes, Count == 0 ? 0 : GetLEInt32(Bytes) / Count); break;
      case kTypeFloat:
      case kTypeTimeStamp: PutLEDouble(Bytes, Count == 0 ? 0 : GetLEDouble(Bytes) / Count); break;
      case kTypeLargeInt:
        PutLE64(Bytes, static_cast<uint64_t>(Count == 0 ? 0 : static_cast<int64_t>(GetLE64(Bytes)) / Count));
        break;
      case kTypeBCD:
        PutBcdCurrency(Bytes,
                       Count == 0 ? plat::Currency() : BcdCurrency(Bytes) / plat::Currency::FromInt64(Count),
                       Definition.DataDecimals);
        break;
      default: break;
    }
    WriteColumn(Result, Pos, Group, Value);
  }
}

// ---- Generation --------------------------------------------------------------------------------------

// COUNT(*) or MIN/MAX of an indexed column over one table: one result column
// answered by the driver's record count or its index.
bool TDataQuery::IsSimpleFunctionResult() {
  if (!FSubQueries.empty() || FSourceTables.size() != 1 || FResultFields.size() != 1) return false;
  const TResultField& Field = *FResultFields.front();
  // COUNT of a column is refused, because the record count would include rows where that column is
  // NULL.
  if (Field.FCalculationType == rcCount) return Field.FCountAll;
  if (Field.FCalculationType != rcMin && Field.FCalculationType != rcMax) return false;
  const TExpToken* Argument = Field.FExpressionTokens.get()->GetArgumentExpToken(0);
  if (Argument == nullptr || Argument->TokenType != etFIELD) return false;
  std::array<uint16_t, kMaxKeyFields> Fields{};
  Fields[0] = Field.FFieldNum;
  // Besides answering whether such an index exists, the call stores its position, which
  // GenerateSimpleFunctionRow uses later.
  return MasterSourceTable()->Cursor().IndexAvailableForFields(1, Fields, false, false, FSimpleFunctionIndexPos);
}

// The single row of a simple function: COUNT(*) is the driver's record
// count under its WHERE filter; MIN and MAX take the first row with a value
// in the index from the end their order gives.
void TDataQuery::GenerateSimpleFunctionRow(uint8_t* Group) {
  const TResultField& Field = *FResultFields.front();
  TSourceTable& Driver = *MasterSourceTable();
  TDataCursor& Source = Driver.Cursor();
  TDataCursor& Result = *FResultTable;
  if (Field.FCalculationType == rcCount) {
    WriteColumn(Result, Field.FResultNum, Group, CountValue(Source.RecordCount(), FFoldExtra));
    return;
  }
  Source.SetIndexPos(FSimpleFunctionIndexPos);
  const TIndexDefinition* Index = Source.GetIndexDefinition(FSimpleFunctionIndexPos);
  // MIN reads an ascending index from the start and a descending one from the end; MAX does the
  // opposite. For MAX on a descending index the test is false != true, so it reads forward.
  const bool Forward = (Field.FCalculationType == rcMin) != (Index != nullptr && Index->KeyDescendingFields[0]);
  // FillResultRow is given no source record, so the row has to be read into the driver's own
  // buffer.
  uint8_t* Record = Driver.CurRecordBuffer();
  if (Forward) Source.SetToBegin();
  else Source.SetToEnd();
  std::vector<uint8_t> Value(Source.GetPhysicalFieldDefinitionByNumber(Field.FFieldNum).DataSize + 1u);
  while ((Forward ? Source.GetNextRecord(Record) : Source.GetPriorRecord(Record)) == 0) {
    bool Blank = true;
    Source.GetPhysicalField(Field.FFieldNum, Record, Value.data(), Blank);
    // Rows without a value may lie at the end where the walk starts, and MIN and MAX ignore NULL.
    // If no row has a value, Group stays as its caller initialised it.
    if (Blank) continue;
    FillResultRow(Group);
    break;
  }
  Source.SetIndexPos(0);
}

bool TDataQuery::GenerateSingleRowResult() {
  MasterSourceTable()->Cursor().SetIndexPos(0);
  TDataCursor& Result = *FResultTable;
  std::vector<uint8_t> Row(Result.RecordSize());
  std::vector<uint8_t> Group(Result.RecordSize());
  Result.InitRecord(Group.data());
  if (FSimpleFunctionResult) {
    GenerateSimpleFunctionRow(Group.data());
    Result.AppendRecord(Group.data(), {.RefreshFilter = true, .SkipKeyChecks = true, .SkipAutoInc = true});
    QueryStatement().ReportProgress(100);
    return true;
  }
  bool First = true;
  const bool Completed = ForEachGeneratedRow(Row.data(), FMaxNumOfRows, [&] {
    // The first row already holds the start values, hidden columns included, so it becomes the
    // group as a whole. Only the rows after it are folded in.
    if (First) std::memcpy(Group.data(), Row.data(), Row.size());
    else AccumulateAggregates(Row.data(), Group.data());
    First = false;
  });
  // A run that was stopped leaves no row in the result.
  if (!Completed) return false;
  if (First) {
    // No row at all: every count is 0, everything else NULL.
    for (const auto& Field : FResultFields) {
      if (Field->FCalculationType != rcCount) continue;
      WriteColumn(Result, Field->FResultNum, Group.data(), CountValue(0, FFoldExtra));
    }
  }
  // Expressions over aggregates come second, as they read the finished averages and deviations.
  FinishAggregates(Group.data());
  CalculateAggregateExpressions(Group.data());
  Result.AppendRecord(Group.data(), {.RefreshFilter = true, .SkipKeyChecks = true, .SkipAutoInc = true});
  if (FHasBlobFields) Result.FreeAllBlobs(true);
  return true;
}

bool TDataQuery::GenerateGroupedRows() {
  MasterSourceTable()->Cursor().SetIndexPos(0);
  TDataCursor& Result = *FResultTable;
  // ExactFind searches through the active index, so the group index must be selected before the
  // first row arrives.
  Result.SetIndexName("GroupBy");
  std::vector<uint8_t> Row(Result.RecordSize());
  std::vector<uint8_t> Group(Result.RecordSize());
  bool Any = false;
  std::optional<TGroupRowCache> Cache;
  if (TGroupRowCache::Serves(Result, FHasBlobFields)) Cache.emplace(Result);
  const bool Completed = ForEachGeneratedRow(Row.data(), FMaxNumOfRows, [&] {
    Any = true;
    if (Cache) {
      // A new group's row stays with the cache until its Flush.
      uint8_t* Held = Cache->GroupOf(Row.data());
      // No held row means that Row opened a new group, and its start values are already that
      // group's first state.
      if (Held == nullptr) return;
      AccumulateAggregates(Row.data(), Held);
      return Cache->Changed();
    }
    // A hit loads the stored group into Group, which is folded and written back. Rows (A, 5), (B,
    // 2) and (A, 3) append A and B, and the third turns A's sum into 8.
    if (Result.ExactFind(Row.data(), Group.data())) {
      AccumulateAggregates(Row.data(), Group.data());
      Result.ModifyRecord(Group.data(), {.UnlockIt = false, .RefreshFilter = false, .SkipKeyChecks = true});
    } else {
      Result.AppendRecord(Row.data(), {.RefreshFilter = true, .SkipKeyChecks = true, .SkipAutoInc = true});
    }
    if (FHasBlobFields) Result.FreeAllBlobs(true);
  });
  // Must come before any walk over the result, because new groups may exist only in the cache
  // until then. It also runs when the generation was stopped.
  if (Cache) Cache->Flush();
  if (!Completed || !Any) return Completed;
  // Running sums come before the expressions, which may refer to them, and before HAVING, so the
  // totals include groups that HAVING removes afterwards.
  if (FHasRunSums) AddRunningSums(Group.data());
  if (FHasAvgs || FHasStdDevs || HasAggregateExpressions()) {
    Result.SetToBegin();
    while (Result.GetNextRecord(Group.data()) == 0) {
      FinishAggregates(Group.data());
      CalculateAggregateExpressions(Group.data());
      Result.ModifyRecord(Group.data(), {.UnlockIt = false, .RefreshFilter = false, .SkipKeyChecks = true});
      if (FHasBlobFields) Result.FreeAllBlobs(true);
    }
  }
  // HAVING compares final values, so it has to follow the finishing pass.
  if (FHasHavingExpression) ApplyHaving(Group.data());
  // Trimming comes last, so that only groups HAVING has kept count towards the limit. With merged
  // queries it is left to ExecuteQuery, which trims after the merge.
  if (FTopRows >= 0 && FMergeQueries.empty()) TrimToTop();
  return true;
}

}  // namespace nimbra
