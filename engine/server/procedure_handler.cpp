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
#include "engine/storage/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"

namespace nimbra {
namespace {

constexpr uint16_t kProcedureNotFound = 11300;

}  // namespace

void TServerThread::HandleProcedure(TServerSession& Session) {
  // The whole request is read first: a malformed one is 15002 whatever it
  // names.
  const std::string name = UnpackString();
  const TPackedParams input = UnpackParameterSet(Reader());
  TDataEngine& engine = DataServer().Engine();
  if (!DataServer().Configuration().CheckForProcedure(Session.UserName(), name)) {
    engine.RaiseError(kProcedureNotFound, {.RemoteName = DataServer().Name(), .ProcedureName = name});
  }
  int32_t output_count = 0;
  std::string output;
  engine.ServerProcedure(&Session.DataSession(), name, EncodePackedParams(input), output_count, output);
  const TPackedParams result = output.empty() ? TPackedParams{} : DecodePackedParams(output);
  BeginReply();
  PackParameters(result);
  EndPack();
}

void TServerThread::PackParameters(const TPackedParams& Packed) { PackParameterSet(Writer(), Packed); }

}  // namespace nimbra
