// StatementParams: parameter values of a prepared statement packed one
// after the other, as the statement's execution takes them. One object
// serves every execution (Clear keeps the storage, as SQLite's bindings
// do); Get's view is valid until the next change.
//
//   bench::StatementParams p;
//   statement.ExecuteStatement(result, p.Clear().Int(7).Text("Tisch").Get(), false, plan);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/packed_params.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"

namespace bench {

class StatementParams {
 public:
  StatementParams& Clear() {
    FCount = 0;
    FBuffer.clear();
    return *this;
  }
  StatementParams& Int(int32_t Value) { return Add(nimbra::kTypeInteger, &Value, 4); }
  StatementParams& Float(double Value) { return Add(nimbra::kTypeFloat, &Value, 8); }
  // A string of the engine's code page, with its terminating NUL.
  StatementParams& Text(const std::string& Value) {
    return Add(nimbra::kTypeString, Value.c_str(), Value.size() + 1);
  }
  // A value of Type as the engine stores it (a timestamp: its milliseconds
  // as a double; a date: its day number).
  StatementParams& Stored(uint8_t Type, const void* Bytes, size_t Size) { return Add(Type, Bytes, Size); }
  // A NULL of Type, Size bytes.
  StatementParams& Null(uint8_t Type, size_t Size) {
    Add(Type, std::vector<uint8_t>(Size).data(), Size);
    FBuffer[FBuffer.size() - Size - 1] = 0;
    return *this;
  }
  nimbra::TParameterSetView Get() {
    FPointers.clear();
    for (size_t i = 0; i < FCount; ++i) FPointers.push_back(&FDefinitions[i]);
    return {FPointers, FBuffer, {}};
  }

 private:
  // A definition made once is kept for the executions after (only its
  // type, size and offset vary), as a client's parameter list is.
  StatementParams& Add(uint8_t Type, const void* Bytes, size_t Size) {
    if (FCount == FDefinitions.size()) FDefinitions.emplace_back();
    nimbra::TFieldDefinition& D = FDefinitions[FCount++];
    D.DataType = Type;
    D.DataSize = static_cast<uint16_t>(Size);
    D.Offset = static_cast<uint16_t>(FBuffer.size());
    FBuffer.push_back(1);
    const auto* From = static_cast<const uint8_t*>(Bytes);
    FBuffer.insert(FBuffer.end(), From, From + Size);
    return *this;
  }
  std::vector<nimbra::TFieldDefinition> FDefinitions;  // the first FCount in use
  size_t FCount = 0;
  std::vector<const nimbra::TFieldDefinition*> FPointers;
  std::vector<uint8_t> FBuffer;
};

}  // namespace bench
