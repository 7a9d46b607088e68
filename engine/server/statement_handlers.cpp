// Database-port handlers of SQL statements and the parameter block.
//
//   code  values                                          reply
//   790   database handle                                 statement handle 4
//   800   statement, SQL length N 4, SQL text (N bytes),  type 1, IsLive 1, Inplace 1,
//         WantLiveResult 1, MaxNumOfRows 4, line 4 and    SelectAll 1, [ParametersCount 4
//         column 4 (4.09)                                 (above 4.03)], then a live
//                                                         SELECT's result block, or the
//                                                         table name of another statement
//   810   statement, parameter block, GeneratePlan 1      time 8, rows 4, [plan length 4,
//         (4.11), SendProgress 1, SendDataLost 1,         plan (4.11 with a plan)], a
//         SendLog 1                                       SELECT's result block, a
//                                                         START TRANSACTION's tables (4.06)
//   820   statement                                       empty
//   830   statement, target database, table name,         empty
//         SendProgress 1
//
// Result block: database name, [its handle (4.24)], the cursor identity
// (handle 4, table name, Exclusive 1, Temporary 1, ResultSet 1,
// SourceTable 1), [static table information on the table's first client
// use, or always for a canned result], cursor information, index position 1.
//
// Parameter block: count N 2 (at most 1,024), N definitions of 768 bytes,
// then per definition a value of DataSize + 1 bytes, or for a BLOB a 9-byte
// value (null byte, length 4, 4 bytes without meaning) and a value of that
// length. Received, each definition's Offset becomes its running place in a
// new buffer, a BLOB's DataSize 8, its slot the length and the 1-based
// index of its bytes.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/server/statement_callbacks.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_types.h"
#include "engine/storage/data_records.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/paths.h"

namespace nimbra {
namespace {

TQueryStatement& QueryOf(TDirectoryStatement& Statement) { return static_cast<TQueryStatement&>(Statement); }

}  // namespace

TServerThread::TParameterBlock TServerThread::UnpackParameters() {
  TPackedParams packed = UnpackParameterSet(Reader());
  TParameterBlock block;
  block.Definitions = std::move(packed.Definitions);
  block.Record = std::move(packed.RecordBuffer);
  block.Blobs = std::move(packed.LongValues);
  for (const TFieldDefinition& definition : block.Definitions) block.Pointers.push_back(&definition);
  for (const std::string& blob : block.Blobs) block.LongValues.emplace_back(blob);
  return block;
}

// ---- 790 to 820 ----------------------------------------------------------------------------

void TServerThread::HandleCreateStatement(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  auto statement = std::make_unique<TQueryStatement>(directory);
  const int32_t handle = Session.AddQueryStatement(statement.get());
  try {
    BeginReply();
    PackInt<int32_t>(handle);
    EndPack();
  } catch (...) {
    Session.RemoveQueryStatement(statement.get());
    throw;
  }
  statement.release();
}

void TServerThread::HandlePrepareStatement(TServerSession& Session) {
  TDirectoryStatement& handle = GetQueryStatement(Session);
  TQueryStatement& statement = QueryOf(handle);
  const int32_t length = UnpackCount();
  const std::string text = UnpackString();
  if (text.size() != static_cast<size_t>(length)) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  FAdditionalInfo = text;
  const bool want_live = UnpackBool();
  const auto max_rows = UnpackInt<int32_t>();
  int32_t line = 1;
  int32_t column = 1;
  if (PeerHas(FClientVersion, vgErrorLineColumn)) {
    line = UnpackInt<int32_t>();
    column = UnpackInt<int32_t>();
  }
  Session.SetStatementResult(&handle, nullptr);
  statement.SetWantLiveResult(want_live);
  statement.SetMaxNumOfRows(max_rows);
  statement.SetMemoryLimit(size_t{DataServer().Configuration().GetLimits().MaxStatementMemory} * 1024 * 1024);
  statement.PrepareStatement(text, line, column);
  TBusyObject busy(*this, &handle);
  BeginReply();
  PackInt<uint8_t>(statement.StatementType());
  PackBool(statement.IsLiveResult());
  PackBool(statement.InPlaceResult());
  PackBool(statement.SelectAllColumns());
  if (PeerHas(FClientVersion, vgPrepareParamCount)) PackInt<int32_t>(statement.ParametersCount());
  if (statement.StatementType() != kStatementSelect) PackString(statement.TableName());
  EndPack();
}

void TServerThread::PackStatementResult(TServerSession& Session, TDirectoryStatement& Handle, TDataCursor& Result) {
  TQueryStatement& statement = QueryOf(Handle);
  TDataDirectory& database = Result.DataDirectory();
  const bool live = statement.IsLiveResult();
  const bool memory = IsMemoryDatabase(database.Name());
  database.SetServerRights(live && !memory ? static_cast<int32_t>(DataServer().Configuration().GetDatabaseRights(
                                                 Session.UserName(), database.Name()))
                                           : static_cast<int32_t>(TConfiguration::GetAdminRights()));
  const bool first_use = Session.StatementResult(&Handle) != &Result;
  Session.SetStatementResult(&Handle, &Result);
  if (live) {
    PackString(database.Name());
    if (PeerHas(FClientVersion, vgLiveQueryDatabase)) PackInt<int32_t>(database.Handle());
  }
  PackInt<int32_t>(Result.Handle());
  PackString(Result.TableName());
  PackBool(Result.Exclusive());
  PackBool(Result.Temporary());
  PackBool(Result.ResultSet());
  PackBool(Result.SourceTable());
  const bool send_static = !live || (first_use && Result.DataTable().ClientUseCount() <= 1);
  if (send_static) PackStaticTableInfo(Session, Result);
  PackCursorInfo(Result);
  PackInt<uint8_t>(Result.IndexPos());
  if (live && !statement.SelectAllColumns()) PackResultFields(Result);
}

void TServerThread::HandleExecuteStatement(TServerSession& Session) {
  TDirectoryStatement& handle = GetQueryStatement(Session);
  TQueryStatement& statement = QueryOf(handle);
  FAdditionalInfo = statement.SQLText();
  const TParameterBlock parameters = UnpackParameters();
  const bool generate_plan = PeerHas(FClientVersion, vgCompressionThresholds) ? UnpackBool() : false;
  TStatementCallbackFlags flags;
  flags.SendProgress = UnpackBool();
  flags.SendDataLost = UnpackBool();
  flags.SendLog = UnpackBool();
  TBusyObject busy(*this, &handle);
  TStatementCallbackGuard callbacks(statement, *this, flags);
  // The old result may be freed by the new run: it leaves the table first.
  Session.SetStatementResult(&handle, nullptr);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result,
                             {.Definitions = parameters.Pointers, .RecordBuffer = parameters.Record,
                              .LongValues = parameters.LongValues},
                             generate_plan, plan);
  BeginReply();
  PackDouble(statement.ExecutionTime());
  PackInt<int32_t>(statement.RowsAffected());
  if (generate_plan) {
    PackInt<int32_t>(static_cast<int32_t>(plan.size()));
    PackString(plan);
  }
  if (statement.StatementType() == kStatementSelect && result != nullptr) PackStatementResult(Session, handle, *result);
  if (statement.StatementType() == kStatementStartTransaction && PeerHas(FClientVersion, vgTransactionTables)) {
    PackTransactionTables(statement.DataDirectory());
  }
  EndPack();
  LogTransactionStatement(Session, statement);
}

// The tables of a restricted transaction; count 0 for the whole database.
void TServerThread::PackTransactionTables(TDataDirectory& Directory) {
  std::vector<std::string> names;
  if (Directory.RestrictedTransaction()) {
    for (const TDataTable* table : Directory.TransactionDataTableList()) names.push_back(table->TableName());
  }
  PackNameList(names);
}

void TServerThread::LogTransactionStatement(TServerSession& Session, TQueryStatement& Statement) {
  const char* prefix = nullptr;
  switch (Statement.StatementType()) {
    case kStatementStartTransaction:
      prefix = Statement.DataDirectory().RestrictedTransaction() ? "Restricted transaction started ["
                                                                 : "Transaction started [";
      break;
    case kStatementRollback:
      prefix = "Transaction rolled back [";
      break;
    case kStatementCommit:
      prefix = "Transaction committed [";
      break;
    default:
      return;
  }
  LogConnectionEvent({lcInformation, leNone, prefix + Statement.SQLText() + "]", Session.UserName(),
                      SessionHandle()});
}

// The target database is a configured name (the copy's server-session
// branch resolves it and checks drCreate there); the table name is plain.
void TServerThread::HandleSaveResult(TServerSession& Session) {
  TDirectoryStatement& handle = GetQueryStatement(Session);
  TQueryStatement& statement = QueryOf(handle);
  Session.CheckCreate(statement.DataDirectory());
  const std::string database = UnpackString();
  const std::string table = UnpackTableName(Session, statement.DataDirectory());
  const bool send_progress = UnpackBool();
  TBusyObject busy(*this, &handle);
  TStatementCallbackGuard callbacks(statement, *this, send_progress);
  statement.SaveResultToTable(database, table, send_progress);
  BeginReply();
  EndPack();
}

void TServerThread::HandleFreeStatement(TServerSession& Session) {
  TDirectoryStatement& handle = GetQueryStatement(Session);
  Session.RemoveQueryStatement(&handle);
  delete &handle;
  BeginReply();
  EndPack();
}

}  // namespace nimbra
