// Custom functions: the parameter record handed to the engine's hook.
//
// Record layout, parameter by parameter in order: one null-flag byte (1 = has
// a value) followed by the parameter's value slot of GetParamDataSize bytes
// (exp_token.h: a String longer than 512 characters travels as a Memo whose
// 8-byte slot holds its length and its 1-based index among the call's long
// values, whose bytes travel in the list handed beside the record). A
// String parameter loses its trailing spaces (FixedChar excepted)
// and is flagged NULL when nothing remains.
//
// Any exception of the hook, of any class, makes the result NULL; a missing
// hook or an empty result does too.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/node_value.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"

namespace nimbra {

namespace {

void SetNullResult(TExpToken& T) {
  T.IsNull = true;
  ClearNodeValue(T);
}

// Whether the String slot at P (Size bytes) holds text after its trailing
// spaces are cut.
bool TrimTrailingSpaces(uint8_t* P, int32_t Size) {
  int32_t Length = 0;
  while (Length < Size && P[Length] != 0) ++Length;
  while (Length > 0 && P[Length - 1] == ' ') P[--Length] = 0;
  return Length > 0;
}

// "<table>_<column>_<i>" for a column, "Param_<i>" otherwise; at most 60
// characters.
std::string ParamName(const TExpToken& A, int32_t Position) {
  std::string Name;
  if (A.TokenType == etFIELD) {
    std::string Table = A.SourceAlias;
    if (A.DataSource != nullptr) {
      if (ExprSourceTable* Source = A.DataSource->AsSourceTable()) {
        Table = Source->TableName();
      } else if (ExprCursor* Cursor = A.DataSource->AsCursor()) {
        Table = Cursor->TableName();
      }
    }
    Name = Table + "_" + A.FieldName + "_" + std::to_string(Position);
  } else {
    Name = "Param_" + std::to_string(Position);
  }
  if (Name.size() > 60) Name.resize(60);
  return Name;
}

}  // namespace

void EvaluateCustomFunction(TExpToken& T, const TEvaluateContext& C) {
  TDataEngine& Engine = GetEngine();
  if (T.FunctionDefinition == nullptr) {
    T.FunctionDefinition = Engine.GetFunctionDefinitionByName(T.TokenLiteral);
  }
  if (T.FunctionDefinition == nullptr) return SetNullResult(T);
  const int32_t ParamCount =
      std::min<int32_t>(T.FunctionDefinition->ParamCount, T.ArgumentCount());
  for (int32_t i = 0; i < ParamCount; ++i) {
    if (TExpToken* A = T.GetArgumentExpToken(i)) EvaluateNode(A, C);
  }
  int64_t RecordSize = 0;
  for (int32_t i = 0; i < ParamCount; ++i) {
    if (const TExpToken* A = T.GetArgumentExpToken(i)) RecordSize += A->GetParamDataSize() + 1;
  }
  CheckValueSize(RecordSize);
  std::vector<uint8_t> Record(static_cast<size_t>(RecordSize) + 1, 0);
  std::vector<TFunctionParam> Params(static_cast<size_t>(ParamCount));
  std::vector<std::string> LongValues;
  int32_t Offset = 0;
  for (int32_t i = 0; i < ParamCount; ++i) {
    const TExpToken* A = T.GetArgumentExpToken(i);
    if (A == nullptr) continue;
    TFunctionParam& P = Params[static_cast<size_t>(i)];
    P.FieldNum = static_cast<uint16_t>(i + 1);
    P.FieldName = ParamName(*A, i + 1);
    P.DataType = A->GetParamDataType();
    P.SubType = A->GetParamSubType();
    P.DataSize = A->GetParamDataSize();
    P.DataDecimals = A->DataDecimals;
    P.Offset = Offset;
    uint8_t* Slot = Record.data() + Offset + 1;
    if (A->IsLongParam()) {
      LongValues.emplace_back(NodeText(*A));
      if (A->DataType == kTypeBlob) {
        LongValues.back().assign(reinterpret_cast<const char*>(A->Value()), NodeValueBytes(*A));
      }
      A->CopyParamValue(Slot, static_cast<int32_t>(LongValues.size()));
    } else {
      const size_t Bytes = std::min(NodeValueBytes(*A), static_cast<size_t>(std::max(P.DataSize, 0)));
      if (Bytes > 0) std::memcpy(Slot, A->Value(), Bytes);
    }
    bool HasValue = !A->IsNull;
    if (HasValue && P.DataType == kTypeString && A->SubType != kSubTypeFixedChar) {
      HasValue = TrimTrailingSpaces(Slot, P.DataSize);
    }
    Record[static_cast<size_t>(Offset)] = HasValue ? 1 : 0;
    Offset += P.DataSize + 1;
  }
  std::string Name = T.TokenLiteral;
  UpperCaseLocale(0, Name.data());
  try {
    const auto Result = Engine.CustomFunction(
        Name, static_cast<uint8_t>(ParamCount), Params.data(), Record.data(), LongValues, T.DataType,
        T.SubType, static_cast<uint32_t>(std::max(T.DataSize(), 0)));
    if (!Result || Result->empty()) return SetNullResult(T);
    CheckValueSize(static_cast<int64_t>(Result->size()));
    T.SetDataSize(static_cast<int32_t>(Result->size()));
    std::memcpy(NodeBufferFor(T, Result->size()), Result->data(), Result->size());
  } catch (...) {
    SetNullResult(T);
  }
}

}  // namespace nimbra
