// Server procedures on the database port (1251): the host application runs
// them through the engine's server-procedure hook (server_hooks.h), which
// takes and gives the parameters as one packed block (packed_params.h).
//
//   code  values                                       reply
//   1251  procedure name, parameter block (input)      parameter block (output)
//
// The procedure must be listed for the session's user with the execute
// right (11300 otherwise, naming the procedure). While it runs, the hook may
// report progress through the session's procedure-progress callback, which
// reaches the client as callback type 7.
//
// The output comes from the host: its definitions are checked against its
// record (known type, the value inside the record, a BLOB's index naming one
// of its long values) before anything is sent, and a bad one is 15002.
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

constexpr uint16_t kProcedureNotFound = 11300;
constexpr size_t kBlobSlotBytes = 9;

// The value bytes of Definition in Packed's record: DataSize + 1 bytes, or
// for a BLOB the 9-byte slot; empty when they lie outside the record.
std::span<const uint8_t> ValueSlot(const TPackedParams& Packed, const TFieldDefinition& Definition) {
  const bool blob = Definition.DataType == kTypeBlob;
  const size_t size = blob ? kBlobSlotBytes : size_t{Definition.DataSize} + 1;
  if (Definition.DataType == 0 || Definition.DataType > kTypeMax) return {};
  if (size_t{Definition.Offset} + size > Packed.RecordBuffer.size()) return {};
  return {Packed.RecordBuffer.data() + Definition.Offset, size};
}

// The long value a BLOB slot names; nil when it names none or its length
// disagrees.
const std::string* LongValueOf(const TPackedParams& Packed, std::span<const uint8_t> Slot) {
  const int32_t length = GetLEInt32(Slot.data() + 1);
  const int32_t index = GetLEInt32(Slot.data() + 5);
  if (index < 1 || static_cast<size_t>(index) > Packed.LongValues.size()) return nullptr;
  const std::string& value = Packed.LongValues[static_cast<size_t>(index) - 1];
  return static_cast<size_t>(length) == value.size() ? &value : nullptr;
}

}  // namespace

void TServerThread::HandleProcedure(TServerSession& Session) {
  // The whole request is read first: a malformed one is 15002 whatever it
  // names.
  const std::string name = UnpackString();
  TParameterBlock input = UnpackParameters();
  TDataEngine& engine = DataServer().Engine();
  if (!DataServer().Configuration().CheckForProcedure(Session.UserName(), name)) {
    engine.RaiseError(kProcedureNotFound, {.RemoteName = DataServer().Name(), .ProcedureName = name});
  }
  const TPackedParams packed{.Definitions = std::move(input.Definitions),
                             .RecordBuffer = std::move(input.Record),
                             .LongValues = std::move(input.Blobs)};
  int32_t output_count = 0;
  std::string output;
  engine.ServerProcedure(&Session.DataSession(), name, EncodePackedParams(packed), output_count, output);
  const TPackedParams result = output.empty() ? TPackedParams{} : DecodePackedParams(output);
  BeginReply();
  PackParameters(result);
  EndPack();
}

void TServerThread::PackParameters(const TPackedParams& Packed) {
  if (Packed.Definitions.size() > static_cast<size_t>(kMaxPackedParams)) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  PackInt<uint16_t>(static_cast<uint16_t>(Packed.Definitions.size()));
  std::vector<uint8_t> bytes(kFieldDefinitionSize);
  for (const TFieldDefinition& definition : Packed.Definitions) {
    std::fill(bytes.begin(), bytes.end(), 0);
    EncodeFieldDefinition(definition, bytes.data());
    Pack(bytes.data(), bytes.size());
  }
  for (const TFieldDefinition& definition : Packed.Definitions) {
    const std::span<const uint8_t> slot = ValueSlot(Packed, definition);
    if (slot.empty()) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
    if (definition.DataType != kTypeBlob) {
      Pack(slot.data(), slot.size());
      continue;
    }
    const std::string* value = LongValueOf(Packed, slot);
    if (value == nullptr) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
    // The slot's last 4 bytes carry no meaning for the client.
    std::vector<uint8_t> blob_slot(slot.begin(), slot.end());
    PutLEInt32(blob_slot.data() + 5, 0);
    Pack(blob_slot.data(), blob_slot.size());
    Pack(value->data(), value->size());
  }
}

}  // namespace nimbra
