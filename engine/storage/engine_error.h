// ENIMBRAEngineError: the one exception of the engine, carrying the error
// code and a copy of the error's details.
//
// Raised only through TStorageEngine::RaiseError. The names are kept as the
// engine's cp1252 bytes; Message (what()) is the UTF-8 text
// "NIMBRA Engine Error # <code> <error text>", since the application shows
// it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/storage/error_record.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

class ENIMBRAEngineError : public plat::EDatabaseError {
 public:
  // Copies the record's details (its session ID excepted) and builds the
  // message from the code's text (error_table.h).
  ENIMBRAEngineError(uint16_t ErrorCode, const TErrorRecord& Record);
  ~ENIMBRAEngineError() override;

  uint16_t ErrorCode() const { return FErrorCode; }
  int32_t OSErrorCode() const { return FOSErrorCode; }
  int32_t SocketErrorCode() const { return FSocketErrorCode; }
  const std::string& ErrorRemoteName() const { return FDetails.RemoteName; }
  const std::string& ErrorUserName() const { return FDetails.UserName; }
  const std::string& ErrorDatabaseName() const { return FDetails.DatabaseName; }
  const std::string& ErrorTableName() const { return FDetails.TableName; }
  const std::string& ErrorFieldName() const { return FDetails.FieldName; }
  const std::string& ErrorIndexName() const { return FDetails.IndexName; }
  const std::string& ErrorMessage() const { return FDetails.Message; }
  const std::string& ErrorProcedureName() const { return FDetails.ProcedureName; }
  const std::string& ErrorEventName() const { return FDetails.EventName; }
  int32_t ErrorLine() const { return FDetails.Line; }
  int32_t ErrorColumn() const { return FDetails.Column; }

 private:
  uint16_t FErrorCode;
  int32_t FOSErrorCode;
  int32_t FSocketErrorCode;
  TErrorDetails FDetails;
};

// Where RaiseEngineErrorCode takes the details of the error it raises: the
// process's engine object, which installs itself when the process creates it
// (GetEngine). The layers below the engine object raise without knowing it.
class TLastErrorSource {
 public:
  virtual TErrorRecord LastError() const = 0;

 protected:
  ~TLastErrorSource() = default;
};

// Installs Source as the process's error source, or removes it (nullptr).
void SetProcessErrorSource(const TLastErrorSource* Source);
const TLastErrorSource* ProcessErrorSource();

// Raises ENIMBRAEngineError for ErrorCode from the process engine's
// last-error record (an empty record before the process has an engine);
// never returns.
[[noreturn]] void RaiseEngineErrorCode(uint16_t ErrorCode);

// The engine code of a caught exception: an engine error's own code, 11047
// (NIMBRA_OSUNKNOWN) for anything else, whether a std::exception, a
// std::bad_alloc or an object of any other type.
uint16_t ConvertExceptionToCode(std::exception_ptr E);

}  // namespace nimbra
