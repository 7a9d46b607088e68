/*
 * Turns an error code and record into the engine's exception, and a caught exception back into a
 * code. Raising by code alone goes through a process-wide source pointer, whose object supplies
 * the details.
 */
#include "engine/storage/engine_error.h"

#include <atomic>

#include "engine/storage/error_codes.h"
#include "engine/storage/error_table.h"
#include "platform/rtl/cp1252.h"

namespace nimbra {
namespace {

// The text is cut (to 254 cp1252 bytes) before it is converted, so the cut
// never splits a UTF-8 sequence.
std::string EngineErrorMessage(uint16_t code, const TErrorRecord& record) {
  return plat::Cp1252ToUtf8("NIMBRA Engine Error # " + std::to_string(code) + " " +
                            FormatErrorText(code, record));
}

}  // namespace

ENIMBRAEngineError::ENIMBRAEngineError(uint16_t ErrorCode, const TErrorRecord& Record)
    : plat::EDatabaseError(EngineErrorMessage(ErrorCode, Record)),
      FErrorCode(ErrorCode),
      FOSErrorCode(Record.OSErrorNumber),
      FSocketErrorCode(Record.SocketErrorNumber),
      FDetails(Record.Details) {
  FDetails.SessionID = 0;
}

ENIMBRAEngineError::~ENIMBRAEngineError() = default;

namespace {
// The atomic covers only the pointer: whoever installs a source must remove it before destroying
// it, and see that no raise is still using it.
std::atomic<const TLastErrorSource*> gProcessErrorSource{nullptr};
}  // namespace

void SetProcessErrorSource(const TLastErrorSource* Source) { gProcessErrorSource.store(Source); }

const TLastErrorSource* ProcessErrorSource() { return gProcessErrorSource.load(); }

void RaiseEngineErrorCode(uint16_t ErrorCode) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it meanwhile.
  const TLastErrorSource* source = ProcessErrorSource();
  throw ENIMBRAEngineError(ErrorCode, source != nullptr ? source->LastError() : TErrorRecord{});
}

uint16_t ConvertExceptionToCode(std::exception_ptr E) {
  try {
    // Rethrowing an empty pointer is undefined, so a null E skips to the fallback code.
    if (E) std::rethrow_exception(E);
  } catch (const ENIMBRAEngineError& error) {
    return error.ErrorCode();
  } catch (...) {
  }
  return NIMBRA_OSUNKNOWN;
}

}  // namespace nimbra
