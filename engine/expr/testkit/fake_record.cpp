/*
 * Keeps one row of column values in engine form and hands them to the expression evaluator. The
 * setters turn text into stored bytes in a slot, the evaluation callback copies a slot into a
 * field node's buffer, and a separate function prints a node's value as text. Columns and slots
 * are parallel vectors sharing one index, so a slot means nothing without its column's type and
 * size. Values are set first; then the record is passed as RecordData.
 */
#include "engine/expr/testkit/fake_record.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/plan_words.h"

namespace nimbra::exprtest {

FakeRecord::FakeRecord() : FakeRecord(FakeTable::Columns()) {}

FakeRecord::FakeRecord(std::vector<FakeColumn> Columns)
    : FColumns(std::move(Columns)), FSlots(FColumns.size()) {}

int32_t FakeRecord::IndexOf(std::string_view Name) const {
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (SameTextIgnoreCase(FColumns[i].Name, Name)) return static_cast<int32_t>(i);
  }
  return -1;
}

void FakeRecord::SetNull(std::string_view Column) {
  const int32_t i = IndexOf(Column);
  if (i >= 0) FSlots[static_cast<size_t>(i)] = Slot{};
}

bool FakeRecord::SetText(std::string_view Column, std::string_view Text) {
  return SetTextAt(IndexOf(Column), Text);
}

bool FakeRecord::SetTextAt(int32_t Index, std::string_view Text) {
  if (Index < 0 || Index >= static_cast<int32_t>(FColumns.size())) return false;
  const FakeColumn& C = FColumns[static_cast<size_t>(Index)];
  Slot& S = FSlots[static_cast<size_t>(Index)];
  if (C.DataType == kTypeBlob) {
    S.Bytes.assign(Text.begin(), Text.end());
    S.IsNull = false;
    return true;
  }
  // ConvertFieldData works in place, so this one buffer must hold the source text with its
  // terminator, the converted column value, and at least 513 bytes.
  std::vector<uint8_t> Work(std::max<size_t>({513, Text.size() + 1, static_cast<size_t>(C.Size) + 1}), 0);
  std::memcpy(Work.data(), Text.data(), Text.size());
  if (!ConvertFieldData(kTypeString, static_cast<int32_t>(Text.size() + 1), 0, C.DataType, C.Size,
                        C.Decimals, Work.data())) {
    return false;
  }
  // Text too long for the column is cut: "abcdef" in a String of Size 5 is stored as "abcd" and a
  // zero byte.
  S.Bytes.assign(Work.begin(), Work.begin() + C.Size);
  if (C.DataType == kTypeString) S.Bytes.back() = 0;
  S.IsNull = false;
  return true;
}

void FakeRecord::EvaluateField(void*, const void* RecordData, TExpToken* Field) {
  const auto* Record = static_cast<const FakeRecord*>(RecordData);
  ++Record->FieldReads;
  int32_t Index = Field->FieldNumber - 1;
  // The number counts only if the column at that position also bears the field's name; otherwise
  // the name decides. An unknown name leaves the node as it was, though the read is already
  // counted.
  if (Index < 0 || Index >= static_cast<int32_t>(Record->FColumns.size()) ||
      !SameTextIgnoreCase(Record->FColumns[static_cast<size_t>(Index)].Name, Field->FieldName)) {
    Index = Record->IndexOf(Field->FieldName);
  }
  if (Index < 0) return;
  const FakeColumn& C = Record->FColumns[static_cast<size_t>(Index)];
  const Slot& S = Record->FSlots[static_cast<size_t>(Index)];
  // A BLOB's length is that of its stored bytes, and a NULL one gets data size 1. The extra zeroed
  // byte keeps text terminated.
  const size_t Size = C.DataType == kTypeBlob ? S.Bytes.size() : static_cast<size_t>(C.Size);
  Field->SetDataSize(static_cast<int32_t>(std::max<size_t>(Size, 1)));
  uint8_t* P = NodeBufferFor(*Field, Size + 1);
  std::memset(P, 0, Size + 1);
  if (!S.IsNull) std::memcpy(P, S.Bytes.data(), std::min(Size, S.Bytes.size()));
  Field->IsNull = S.IsNull;
}

std::string NodeValueText(const TExpToken& Node) {
  if (Node.IsNull) return "NULL";
  std::string Type = FieldTypeToSQLStr(Node.DataType, 0, 0, 0);
  const size_t ParenAt = Type.find('(');
  if (ParenAt != std::string::npos) Type.resize(ParenAt);
  if (Type.empty()) Type = "TYPE" + std::to_string(Node.DataType);
  if (IsTextType(Node.DataType)) return Type + " '" + std::string(NodeText(Node)) + "'";
  if (Node.DataType == kTypeBytes || Node.DataType == kTypeVarBytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string Hex;
    for (size_t i = 0; i < NodeValueBytes(Node); ++i) {
      Hex += kHex[Node.Value()[i] >> 4];
      Hex += kHex[Node.Value()[i] & 15];
    }
    return Type + " " + Hex;
  }
  // The conversion overwrites its buffer, so it runs on a copy and the node stays unchanged.
  std::vector<uint8_t> Work(std::max<size_t>(513, NodeValueBytes(Node) + 1), 0);
  std::memcpy(Work.data(), Node.Value(), NodeValueBytes(Node));
  if (!ConvertFieldData(Node.DataType, Node.DataSize(), Node.DataDecimals, kTypeString, 513, 0,
                        Work.data())) {
    return Type + " ?";
  }
  return Type + " " + reinterpret_cast<const char*>(Work.data());
}

}  // namespace nimbra::exprtest
