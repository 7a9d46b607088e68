// A record of the fake table (expr_fakes.h) for evaluating expressions:
// one value and NULL flag per column, set from engine text, and the field
// callback that delivers them. The callback counts its calls, so tests can
// see which columns an evaluation read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/testkit/expr_fakes.h"

namespace nimbra::exprtest {

class FakeRecord {
 public:
  // Every column NULL.
  FakeRecord();
  explicit FakeRecord(std::vector<FakeColumn> Columns);

  const std::vector<FakeColumn>& Columns() const { return FColumns; }
  // The column's 0-based index; -1 when unknown (case ignored).
  int32_t IndexOf(std::string_view Name) const;

  void SetNull(std::string_view Column);
  // Engine text converted with ConvertFieldData (a BLOB takes the bytes as
  // they stand); false when the text does not convert. Raises what
  // ConvertFieldData raises.
  bool SetText(std::string_view Column, std::string_view Text);
  bool SetTextAt(int32_t Index, std::string_view Text);

  // pEvaluateFieldCallback: RecordData is the FakeRecord; the column is
  // found by FieldNumber (1-based), else by name.
  static void EvaluateField(void* ClientData, const void* RecordData, TExpToken* Field);

  mutable int32_t FieldReads = 0;

 private:
  struct Slot {
    std::vector<uint8_t> Bytes;
    bool IsNull = true;
  };
  std::vector<FakeColumn> FColumns;
  std::vector<Slot> FSlots;
};

// The value of an evaluated node as "TYPE text" (the engine text form,
// BCD with its decimals), or "NULL".
std::string NodeValueText(const TExpToken& Node);

}  // namespace nimbra::exprtest
