// TQueryStatement: one SQL statement handle prepared on an open database.
//
// Life: made on a database (it registers itself there), PrepareStatement
// parses (and, as the preparation steps arrive, verifies and prepares) one
// statement, ExecuteStatement runs it as often as wanted with new parameter
// values, the destructor removes it from its database and frees what it
// holds. A second PrepareStatement, also after Reset, starts over with a
// new parser, verifier, query and parameter list.
//
// Ownership: the handle owns one arena for every expression tree of the
// statement and its sub-queries; it is declared before every member that
// holds nodes, so it goes last. The parameter list points at the "?"
// constants inside those trees; a failed prepare empties it, so nothing
// keeps a pointer to a node the grammar freed.
//
// Parameter values arrive as field definitions and a record buffer: at a
// definition's Offset one byte (1 = value, 0 = NULL) and DataSize bytes of
// value. A BLOB's 8-byte slot holds its 32-bit length and the 32-bit 1-based
// index of its value in LongValues. Every definition is checked against the
// buffer and the list before use: a violation raises 11950 (NIMBRA_SQLEXEC)
// naming the parameter, nothing is read outside.
//
// Errors: syntax errors raise 11949 (NIMBRA_SQLPARSE) with line and column
// (plus the caller's offsets), execution errors 11950 (NIMBRA_SQLEXEC)
// through ExecuteError. One session, one thread at a time.
//
// Remote: on a database of a remote session the handle parses and runs
// nothing itself. Made, it asks the server for a statement (790); prepare,
// execute, save and Reset become requests (800, 810, 830, 820), and the
// handle keeps what the server reports and a cursor on a SELECT's result
// (TStatementRemote, query_statement_remote.h). The notifications asked
// of the server are those the handle has callbacks for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/directory_statement.h"
#include "engine/core/packed_params.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expr_interfaces.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
class TDataEngine;
class TDataQuery;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
struct TFieldDefinition;

using pAbortProgressCallback = bool (*)(void* ClientData, uint16_t PercentDone, bool& Abort);
using pStatementProgressCallback = bool (*)(void* ClientData, uint16_t PercentDone);
using pStatementSteppedProgressCallback = bool (*)(void* ClientData, const std::string& Step,
                                                   uint16_t PercentDone);
using pStatementDataLostCallback = bool (*)(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                                            bool& Continue, bool& StopAsking);
using pStatementLogCallback = bool (*)(void* ClientData, const std::string& LogMessage);

// Parameter values for SetStatementParameters and ExecuteStatement.
using TStatementParameters = TParameterSetView;

class TStatementRemote;

class TQueryStatement : public TDirectoryStatement, public ExprStatement {
 public:
  explicit TQueryStatement(TDataDirectory& DataDirectory);
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;
  ~TQueryStatement() override;

  // ---- TDirectoryStatement ----------------------------------------------------
  // Frees the query, parameters, parser, verifier and plan.
  void Reset() override;
  void CheckCallbacks(void* NewClientData) override;

  // ---- ExprStatement ---------------------------------------------------------------
  void AddConstantParameter(TExpToken* Node) override { FConstantParameters.push_back(Node); }

  // ---- Preparation and execution ----------------------------------------------------
  // Text ends at its first NUL; the offsets are the line and column of its
  // first character in an enclosing script, added to every error position.
  void PrepareStatement(std::string_view SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);
  // The parse half of PrepareStatement alone, for tools and tests that
  // look at the query tree; the statement cannot be executed then.
  void ParseStatement(std::string_view SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);
  // At most Bytes of expression nodes while PrepareStatement parses and
  // prepares (a text longer than Bytes is refused at once); beyond that
  // 11949 (NIMBRA_SQLPARSE) "Statement too complex" where the parse stands.
  // 0: no bound.
  void SetMemoryLimit(size_t Bytes) { FMemoryLimit = Bytes; }
  // Binds Parameters (when any), runs the statement and hands back a
  // SELECT's result cursor (owned by the statement, valid until the next
  // execution, Reset or destruction; nil for other statements). PlanText
  // is the plan with GenPlan, else empty. 11950 before a prepare.
  void ExecuteStatement(TDataCursor*& ResultSet, const TStatementParameters& Parameters, bool GenPlan,
                        std::string& PlanText);
  // Copies the current result set (a live result: the driver table with
  // its filters and mapped columns) with its indexes and rows into the
  // table NewTableName of the database NewDataDirectoryName ("" the
  // statement's own, "Memory" or a folder); a table of that name there is
  // replaced. With SendProgress the copy reports through the progress
  // callback. Nothing happens before a prepare or without a result.
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress);
  // Copies the values into the parameter constants, at most as many as
  // both sides have; always 0.
  uint16_t SetStatementParameters(const TStatementParameters& Parameters);
  // Raises 11950 with Message; the database's name goes in the table field.
  [[noreturn]] void ExecuteError(std::string_view Message) const;

  // The abort-progress callback with PercentDone (nothing when unset);
  // true when the callback asked to abort.
  bool ReportProgress(uint16_t PercentDone);
  // The same with Abort as the caller set it (a server's question).
  void ReportAbortProgress(uint16_t PercentDone, bool& Abort);
  // The percent-progress callback with PercentDone (nothing when unset).
  void ReportPercentProgress(uint16_t PercentDone);
  // The stepped-progress, log and data-lost callbacks (nothing when unset;
  // DataLost leaves Continue and StopAsking as the caller set them).
  void ReportSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void ReportLog(const std::string& LogMessage);
  void ReportDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);
  // A SELECT's result locale (0 before its first execution and for every
  // other statement).
  int32_t LocaleID() const;

  // After a verification moved a parameter's constant into a new child
  // (the Boolean rewrite "? AND ..." into "? = TRUE AND ..."), the list
  // points at the constant again.
  void FollowMovedParameters();

  // ---- Callbacks ------------------------------------------------------------------------
  void SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback);
  void SetProgressCallback(void* ClientData, pStatementProgressCallback Callback);
  void SetSteppedProgressCallback(void* ClientData, pStatementSteppedProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pStatementDataLostCallback Callback);
  void SetLogCallback(void* ClientData, pStatementLogCallback Callback);
  void* AbortProgressClientData() const { return FAbortProgressClientData; }
  void* ProgressClientData() const { return FProgressClientData; }
  void* SteppedProgressClientData() const { return FSteppedProgressClientData; }
  void* DataLostClientData() const { return FDataLostClientData; }
  void* LogClientData() const { return FLogClientData; }
  bool HasAbortProgressCallback() const { return FAbortProgressCallback != nullptr; }
  bool HasProgressCallback() const { return FProgressCallback != nullptr; }
  bool HasSteppedProgressCallback() const { return FSteppedProgressCallback != nullptr; }
  bool HasLogCallback() const { return FLogCallback != nullptr; }
  bool HasDataLostCallback() const { return FDataLostCallback != nullptr; }

  // ---- Properties ---------------------------------------------------------------------------
  TDataDirectory& DataDirectory() const { return FDataDirectory; }
  TDataSession& DataSession() const;
  TDataEngine& DataEngine() const;
  bool IsRemote() const { return FRemote != nullptr; }
  // The remote half; only when IsRemote.
  TStatementRemote& Remote() const { return *FRemote; }
  // A SELECT's result cursor of the last execution: the remote result
  // cursor of a remote handle, else the query's; nil when there is none.
  TDataCursor* ResultTable() const;
  std::string ProperDataDirectoryName() const;
  uint16_t ProgressPercent() const;
  TExpressionParser* ExpressionParser() const { return FExpressionParser.get(); }
  TExpressionVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
  TDataQuery* DataQuery() const { return FDataQuery.get(); }
  ExpTokenArena& Arena() { return FArena; }
  int32_t ParametersCount() const { return FParametersCount; }
  const std::vector<TExpToken*>& ConstantParameters() const { return FConstantParameters; }
  uint8_t StatementType() const { return FStatementType; }
  const std::string& SQLText() const { return FSQLText; }
  double ExecutionTime() const { return FExecutionTime; }
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
  // Also copied into the query at once when one exists.
  void SetMaxNumOfRows(int32_t Value);
  bool IsLiveResult() const { return FIsLiveResult; }
  bool InPlaceResult() const { return FInplaceResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  const std::string& TableName() const { return FTableName; }
  int32_t RowsAffected() const { return FRowsAffected; }
  // The last execution's result cursor stands at its beginning, as a
  // reader's first placement would put it (a local SELECT's).
  bool ResultAtBeginning() const { return FResultAtBeginning; }
  bool GeneratePlan() const { return FGeneratePlan; }
  // Each entry of the last execution's plan (a wrapped entry holds CR LF
  // inside); empty without GenPlan.
  const std::vector<std::string>& Plan() const { return FPlan; }
  // Appends one entry, wrapped at 80 columns.
  void AddPlanLine(std::string_view Text);

 private:
  friend class TStatementRemote;

  // New parser, verifier, query and parameter list, the old ones freed.
  void StartOver();
  [[noreturn]] void RaiseTooComplex();
  // After a statement that held much memory (its nodes' peak) was freed or
  // failed: the heap's free pages go back to the system.
  void ReturnMemoryOfLargeStatement();
  void BindParameter(size_t Index, const TFieldDefinition& Definition, const TStatementParameters& Parameters);

  TDataDirectory& FDataDirectory;
  // Declared before every member holding nodes: destroyed after them.
  ExpTokenArena FArena;
  std::unique_ptr<TExpressionParser> FExpressionParser;
  std::unique_ptr<TExpressionVerifier> FExpressionVerifier;
  std::unique_ptr<TDataQuery> FDataQuery;
  int32_t FParametersCount = 0;
  std::vector<TExpToken*> FConstantParameters;
  void* FAbortProgressClientData = nullptr;
  pAbortProgressCallback FAbortProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pStatementProgressCallback FProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pStatementSteppedProgressCallback FSteppedProgressCallback = nullptr;
  pStatementDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;
  void* FLogClientData = nullptr;
  pStatementLogCallback FLogCallback = nullptr;
  uint8_t FStatementType = 0;
  bool FPrepared = false;
  std::string FSQLText;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  std::string FTableName;
  int32_t FRowsAffected = 0;
  bool FResultAtBeginning = false;
  bool FGeneratePlan = false;
  size_t FMemoryLimit = 0;
  std::vector<std::string> FPlan;
  std::unique_ptr<TStatementRemote> FRemote;
};

}  // namespace nimbra
