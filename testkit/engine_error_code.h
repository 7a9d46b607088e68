// The engine error code a call raises, for engine tests: 0 when the call
// returns normally. TableName, when given, receives the error's table name.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/engine_error.h"

namespace testkit {

template <typename F>
uint16_t EngineErrorCode(F&& Call, std::string* TableName = nullptr) {
  try {
    Call();
  } catch (const nimbra::ENIMBRAEngineError& e) {
    if (TableName != nullptr) *TableName = e.ErrorTableName();
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace testkit
