/*
 * Computes a cursor's expression fields into a record buffer. Calculate goes through the
 * expressions in ascending field position, gives each an adapter that reads its operands from that
 * same buffer through the cursor, and stores the result back with PutField. An expression that
 * reads another expression field therefore sees this pass's value only if that field has a lower
 * position.
 */
#include "engine/cursor/field_expressions.h"

#include <algorithm>

#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

class TRecordFieldValues final : public TFieldValues {
 public:
  TRecordFieldValues(TDataCursor& Cursor, uint8_t* RecordBuffer) : C(Cursor), FRecord(RecordBuffer) {}

  uint8_t* RecordBuffer() override { return FRecord; }

  void Value(uint16_t FieldNum, std::vector<uint8_t>& Bytes, bool& IsNull) override {
    const TFieldDefinition& field = C.GetFieldDefinition(FieldNum);
    if (field.DataType != kTypeBlob) {
      // GetField gets at least five bytes of room however small the field is, and the spare is cut
      // off afterwards: a 2-byte field is read into 5 bytes and keeps 2.
      Bytes.assign(std::max<size_t>(field.DataSize, 4) + 1, 0);
      C.GetField(FieldNum, FRecord, Bytes.data(), IsNull);
      Bytes.resize(field.DataSize);
      return;
    }
    Bytes.clear();
    bool blank = true;
    C.GetField(FieldNum, FRecord, nullptr, blank);
    IsNull = blank;
    if (!blank) ReadBlob(FieldNum, Bytes);
    if (field.SubType == kSubTypeMemo) Bytes.push_back(0);
  }

 private:
  void ReadBlob(uint16_t FieldNum, std::vector<uint8_t>& Bytes) {
    int32_t size = 0;
    C.OpenBlob(FieldNum, FRecord, kBlobRead, false, true, size);
    Bytes.resize(static_cast<size_t>(size));
    int32_t got = 0;
    try {
      C.GetBlob(FieldNum, FRecord, 0, Bytes.data(), size, got, false);
    } catch (...) {
      // The BLOB was opened for this read alone, so it is freed on the failing path too before the
      // error goes on.
      C.FreeBlob(FieldNum, FRecord, false, true);
      throw;
    }
    C.FreeBlob(FieldNum, FRecord, false, true);
    Bytes.resize(static_cast<size_t>(got));
  }

  TDataCursor& C;
  uint8_t* FRecord;
};

}  // namespace

TFieldExpressions::TFieldExpressions(TDataCursor& Cursor) : C(Cursor) {}

void TFieldExpressions::SetExpression(uint16_t FieldIndex, std::shared_ptr<TFieldExpression> Expression) {
  if (Expression)
    FExpressions[FieldIndex] = std::move(Expression);
  else
    FExpressions.erase(FieldIndex);
}

const TFieldExpression* TFieldExpressions::Expression(uint16_t FieldIndex) const {
  const auto found = FExpressions.find(FieldIndex);
  return found != FExpressions.end() ? found->second.get() : nullptr;
}

void TFieldExpressions::Calculate(uint8_t* RecordBuffer) {
  if (!C.FHasExpressionFields || C.FCalculatingFields || FExpressions.empty()) return;
  C.FCalculatingFields = true;
  // Clears the flag on every way out; otherwise one Evaluate that raises would switch off all
  // later calculations.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{C.FCalculatingFields};
  TRecordFieldValues values(C, RecordBuffer);
  std::vector<uint8_t> result;
  for (const auto& [pos, expression] : FExpressions) {
    // An expression can outlast a change of the field mapping, so positions beyond the last field
    // or no longer marked as expression fields are passed over.
    if (pos > C.FieldCount() || !C.GetFieldDefinitionByPos(pos).ExpressionField) continue;
    bool is_null = false;
    result.clear();
    expression->Evaluate(values, static_cast<LCID>(C.FLocaleID), result, is_null);
    // At least one byte, since data() of an empty vector may be nullptr, which would turn an empty
    // result into NULL below.
    const size_t size = std::max<size_t>(C.GetFieldDefinitionByPos(pos).DataSize, 1);
    if (result.size() < size) result.resize(size, 0);
    C.PutField(pos, RecordBuffer, is_null ? nullptr : result.data(), true, false);
  }
}

}  // namespace nimbra
