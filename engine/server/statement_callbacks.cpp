/*
 * Relays what a running statement reports to the client on whose connection it runs. A guard,
 * built around one execution or one save, hands the statement plain functions plus the connection
 * as an untyped pointer. When the statement calls one, the function turns its arguments into a
 * callback message and sends it through DoCallback. Questions bring the client's answer back
 * through reference parameters, while plain reports drop it.
 */
#include "engine/server/statement_callbacks.h"

#include "engine/server/server_thread.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_types.h"

namespace nimbra {
namespace {

// The cast holds only because Install passes the address as a TBaseThread pointer; a differently
// typed pointer stored as client data would be misread here.
TBaseThread& ConnectionOf(void* ClientData) { return *static_cast<TBaseThread*>(ClientData); }

// The client's answer is ignored and the result is true whatever it says, so nothing can be
// stopped through this callback.
bool ProgressToClient(void* ClientData, uint16_t PercentDone) {
  ConnectionOf(ClientData).DoCallback({.Type = ctProgress, .PercentDone = PercentDone});
  return true;
}

// Abort works both ways: its incoming value travels in the message, then the answer's Flag
// replaces it and is also the return value.
bool AbortProgressToClient(void* ClientData, uint16_t PercentDone, bool& Abort) {
  Abort = ConnectionOf(ClientData).DoCallback({.Type = ctProgressAbort, .PercentDone = PercentDone, .Abort = Abort}).Flag;
  return Abort;
}

bool SteppedProgressToClient(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  ConnectionOf(ClientData).DoCallback({.Type = ctSteppedProgress, .PercentDone = PercentDone, .Text = Step});
  return true;
}

bool LogToClient(void* ClientData, const std::string& LogMessage) {
  ConnectionOf(ClientData).DoCallback({.Type = ctLogMessage, .Text = LogMessage});
  return true;
}

// One answer settles two things: Flag decides whether to continue, and StopAsking is handed back
// for the statement to act on.
bool DataLostToClient(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                      bool& StopAsking) {
  const TCallbackAnswer answer = ConnectionOf(ClientData).DoCallback(
      {.Type = ctDataLost, .Text = ContextInfo, .Cause = Cause, .Continue = Continue, .StopAsking = StopAsking});
  Continue = answer.Flag;
  StopAsking = answer.StopAsking;
  return Continue;
}

enum class TCallbackGroup : uint8_t { None, AbortProgress, ProgressAndDataLost, Progress, SteppedAndLog };

TCallbackGroup GroupOf(uint8_t StatementType) {
  switch (StatementType) {
    case kStatementSelect:
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete: return TCallbackGroup::AbortProgress;
    case kStatementAlterTable:
    case kStatementCreateIndex: return TCallbackGroup::ProgressAndDataLost;
    case kStatementOptimizeTable:
    case kStatementExportTable:
    case kStatementImportTable: return TCallbackGroup::Progress;
    case kStatementVerifyTable:
    case kStatementRepairTable:
    case kStatementUpgradeTable: return TCallbackGroup::SteppedAndLog;
    // Types without a case, such as START TRANSACTION, get no callback even when the client sets
    // every flag.
    default: return TCallbackGroup::None;
  }
}

// An unwanted callback is set to null together with its client data, so a constructor call also
// overwrites whatever that slot held before.
template <typename Callback>
void Install(TQueryStatement& Statement, void (TQueryStatement::*Set)(void*, Callback), bool Wanted,
             TBaseThread& Connection, Callback Function) {
  (Statement.*Set)(Wanted ? &Connection : nullptr, Wanted ? Function : nullptr);
}

}  // namespace

TStatementCallbackGuard::TStatementCallbackGuard(TQueryStatement& Statement, TBaseThread& Connection,
                                                 TStatementCallbackFlags Flags)
    : FStatement(Statement) {
  const TCallbackGroup group = GroupOf(Statement.StatementType());
  const bool progress = Flags.SendProgress;
  // For an UPDATE with SendProgress alone, this call installs its function and the four below set
  // null.
  Install(Statement, &TQueryStatement::SetAbortProgressCallback, progress && group == TCallbackGroup::AbortProgress,
          Connection, &AbortProgressToClient);
  Install(Statement, &TQueryStatement::SetProgressCallback,
          progress && (group == TCallbackGroup::ProgressAndDataLost || group == TCallbackGroup::Progress), Connection,
          &ProgressToClient);
  Install(Statement, &TQueryStatement::SetDataLostCallback,
          Flags.SendDataLost && group == TCallbackGroup::ProgressAndDataLost, Connection, &DataLostToClient);
  Install(Statement, &TQueryStatement::SetSteppedProgressCallback, progress && group == TCallbackGroup::SteppedAndLog,
          Connection, &SteppedProgressToClient);
  Install(Statement, &TQueryStatement::SetLogCallback, Flags.SendLog && group == TCallbackGroup::SteppedAndLog,
          Connection, &LogToClient);
}

TStatementCallbackGuard::TStatementCallbackGuard(TQueryStatement& Statement, TBaseThread& Connection,
                                                 bool SendProgress)
    : FStatement(Statement) {
  // The statement type is not consulted: a SELECT reports abort progress while executing but plain
  // progress while being saved.
  Install(Statement, &TQueryStatement::SetProgressCallback, SendProgress, Connection, &ProgressToClient);
}

// Clears all five slots whichever constructor ran. The statement stays with the session for later
// requests, so it must not keep a pointer to this connection.
TStatementCallbackGuard::~TStatementCallbackGuard() {
  FStatement.SetAbortProgressCallback(nullptr, nullptr);
  FStatement.SetProgressCallback(nullptr, nullptr);
  FStatement.SetDataLostCallback(nullptr, nullptr);
  FStatement.SetSteppedProgressCallback(nullptr, nullptr);
  FStatement.SetLogCallback(nullptr, nullptr);
}

}  // namespace nimbra
