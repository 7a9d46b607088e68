// The transfer commands of nimbra-cursor: text import and export and the
// table stream's save and load, on a table of a database folder.
//
//   import DIR TABLE FILE [--delimiter C] [--headers] [--fields A,B] [--date PICTURE]
//          [--time PICTURE] [--decimal C]
//   export DIR TABLE FILE  (the same options)
//   save-stream DIR TABLE OUT [--mode N]
//   load-stream DIR TABLE IN [--mode N]
//
// Each prints the records affected ("imported N", ...). An engine error
// propagates (main prints it, with the line and column of an import error).
// A bad argument throws TransferUsageError.
#pragma once

#include <string>
#include <vector>

namespace nimbracursor {

struct TransferUsageError {
  std::string Message;
};

extern const char* const kTransferUsage;

// False when Command is none of the transfer commands.
bool IsTransferCommand(const std::string& Command);
int RunTransferCommand(const std::string& Command, const std::vector<std::string>& Args);

}  // namespace nimbracursor
