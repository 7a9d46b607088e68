/*
 * Answers a server procedure call by doubling its parameters: integers by value, BLOBs by
 * repeating their bytes, other types unchanged. The constructor registers Run with the engine and
 * the destructor removes it, so the engine must outlive this object. Run notes each name and the
 * latest abort answer under the mutex that Names and Aborted also take.
 */
#include "testkit/doubling_procedure.h"

#include "engine/core/data_session.h"
#include "engine/core/packed_params.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/field_definition.h"

namespace testkit {

using namespace nimbra;

TPackedParams MemoParameter(size_t Size) {
  TPackedParams p;
  p.Definitions.push_back(ParameterDefinition(1, "Notiz", kTypeBlob, kSubTypeMemo));
  // A leading byte, the memo's size at offset 1, and at offset 5 the number of its long value,
  // counted from 1.
  p.RecordBuffer.assign(9, 0);
  p.RecordBuffer[0] = 1;
  PutLEInt32(p.RecordBuffer.data() + 1, static_cast<int32_t>(Size));
  PutLEInt32(p.RecordBuffer.data() + 5, 1);
  p.LongValues.emplace_back(Size, 'm');
  return p;
}

DoublingProcedure::DoublingProcedure(TDataEngine& Engine) : engine_(Engine) {
  engine_.SetServerProcedureCallback(this, &DoublingProcedure::Run);
}

DoublingProcedure::~DoublingProcedure() { engine_.SetServerProcedureCallback(nullptr, nullptr); }

std::vector<std::string> DoublingProcedure::Names() {
  std::lock_guard<std::mutex> lock(section_);
  return names_;
}

bool DoublingProcedure::Aborted() {
  std::lock_guard<std::mutex> lock(section_);
  return aborted_;
}

void DoublingProcedure::Run(void* Self, TDataSession* Session, std::string_view Name, std::string_view InParams,
                            int32_t& OutParamCount, std::string& OutParams) {
  auto& self = *static_cast<DoublingProcedure*>(Self);
  TPackedParams params = DecodePackedParams(InParams);
  for (const TFieldDefinition& d : params.Definitions) {
    uint8_t* value = params.RecordBuffer.data() + d.Offset + 1;
    if (d.DataType == kTypeInteger) PutLEInt32(value, 2 * GetLEInt32(value));
    if (d.DataType != kTypeBlob) continue;
    // The stored number counts from 1, so 1 selects LongValues[0]; at() raises if there is no such
    // value.
    std::string& bytes = params.LongValues.at(static_cast<size_t>(GetLEInt32(value + 4)) - 1);
    bytes += bytes;
    PutLEInt32(value, static_cast<int32_t>(bytes.size()));
  }
  bool abort = false;
  // Called before the mutex is taken, so progress handling never runs under it.
  Session->DoProcedureProgress("Halbzeit", 50, abort);
  {
    std::lock_guard<std::mutex> lock(self.section_);
    self.names_.emplace_back(Name);
    self.aborted_ = abort;
  }
  OutParams = EncodePackedParams(params);
  OutParamCount = static_cast<int32_t>(params.Definitions.size());
}

}  // namespace testkit
