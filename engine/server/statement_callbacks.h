// The callbacks a statement request installs on its statement so that the
// engine's progress, log lines and data-lost questions reach the client
// (callback messages, wire_callbacks.h), chosen by the statement's type as
// the client's flags ask:
//
//   statement types                          callbacks (type)
//   SELECT, INSERT, UPDATE, DELETE           abort progress (3) with SendProgress
//   ALTER TABLE, CREATE INDEX                progress (2) with SendProgress,
//                                            data lost (6) with SendDataLost
//   OPTIMIZE, EXPORT, IMPORT TABLE           progress (2) with SendProgress
//   VERIFY, REPAIR, UPGRADE TABLE            stepped progress (4) with SendProgress,
//                                            log (5) with SendLog
//
// Saving a result (830) asks for progress (2) alone. The guard removes every
// callback it may have installed when it ends, on every path; the
// connection (the client data) outlives it.
#pragma once

#include <cstdint>

namespace nimbra {

class TBaseThread;
class TQueryStatement;

struct TStatementCallbackFlags {
  bool SendProgress = false;
  bool SendDataLost = false;
  bool SendLog = false;
};

class TStatementCallbackGuard {
 public:
  // For executing a statement of its type.
  TStatementCallbackGuard(TQueryStatement& Statement, TBaseThread& Connection, TStatementCallbackFlags Flags);
  // For saving its result: progress (2) alone.
  TStatementCallbackGuard(TQueryStatement& Statement, TBaseThread& Connection, bool SendProgress);
  ~TStatementCallbackGuard();
  TStatementCallbackGuard(const TStatementCallbackGuard&) = delete;
  TStatementCallbackGuard& operator=(const TStatementCallbackGuard&) = delete;

 private:
  TQueryStatement& FStatement;
};

}  // namespace nimbra
