/*
 * Drives one SQL statement from text to result, either through a local parser, verifier and query
 * or by passing each request to a remote half. Locally, preparing first discards the earlier
 * statement, then parses into an arena, prepares the query and copies its findings into the
 * handle; executing binds parameter values straight into the constants of the parsed trees and
 * runs the query. The prepared flag links the two phases: it is set as the last step of a
 * successful prepare, and execution refuses to start without it. Progress, log and data-lost
 * reports go out through callbacks that each carry their own client data pointer.
 */
#include "engine/sql/query_statement.h"

#include <cstring>
#include <functional>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan_text.h"
#include "engine/sql/query_statement_remote.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_services.h"

namespace nimbra {

namespace {

// Bytes a value of a fixed-size type takes; 0 for types of any size.
uint16_t FixedValueSize(uint8_t DataType) {
  // For a BLOB the 8 is the size of its slot (length and index), not of the value. BindParameter
  // relies on this when it reads both numbers from the slot.
  switch (DataType) {
    case kTypeDate: case kTypeInteger: case kTypeTime: return 4;
    case kTypeBoolean: case kTypeSmallInt: case kTypeWord: return 2;
    case kTypeFloat: case kTypeTimeStamp: case kTypeLargeInt: case kTypeBlob: return 8;
    case kTypeBCD: return 34;
    default: return 0;
  }
}

// Built byte by byte because a slot can start at any offset in the record buffer, so a direct
// 32-bit read could be misaligned. The bytes 05 01 00 00 give 5 + 256 = 261.
uint32_t ReadLE32(const uint8_t* Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}

// A statement whose nodes once held this much gives the freed memory back
// to the system.
constexpr size_t kLargeStatementBytes = 4 * 1024 * 1024;

// The arena's byte limit for as long as it lives.
class TArenaLimit {
 public:
  TArenaLimit(ExpTokenArena& Arena, size_t Limit, std::function<void()> OnExceeded) : FArena(Arena) {
    FArena.SetByteLimit(Limit, std::move(OnExceeded));
  }
  // Runs on a normal return and on an exception alike, so the callback, which holds a pointer to
  // the statement, does not stay in the arena after the prepare.
  ~TArenaLimit() { FArena.SetByteLimit(0, nullptr); }
  TArenaLimit(const TArenaLimit&) = delete;
  TArenaLimit& operator=(const TArenaLimit&) = delete;

 private:
  ExpTokenArena& FArena;
};

// Token sized for a value of Size bytes. SetDataSize resizes the buffer
// when the size changes; otherwise the buffer is touched only when it lacks
// room or must go.
void SizeParameterValue(TExpToken& Token, int32_t Size) {
  Token.SetDataSize(Size);
  const int32_t Room = Token.ValueBufferSize();
  // A value of size 0 must leave no buffer behind, hence the second condition. A buffer with room
  // for more than Size bytes is otherwise kept.
  if (Room < Size || (Size == 0 && Room > 0)) Token.SetValueBufferSize(Size);
}

}  // namespace

// Registration comes last: if creating the remote statement throws, the destructor does not run,
// and the database would be left with a pointer to a dead handle.
TQueryStatement::TQueryStatement(TDataDirectory& DataDirectory) : FDataDirectory(DataDirectory) {
  if (FDataDirectory.IsRemote()) {
    FRemote = std::make_unique<TStatementRemote>(*this);
    FRemote->CreateStatement();
  }
  FDataDirectory.AddQueryStatement(this);
}

// Leaves the database's list first, so the statement can no longer be found there while Reset
// takes it apart.
TQueryStatement::~TQueryStatement() {
  FDataDirectory.RemoveQueryStatement(this);
  Reset();
}

// The parameter list is emptied before the query goes, since its entries point into the query's
// trees. The peak is reset last because ReturnMemoryOfLargeStatement still has to read it.
// Callbacks, memory limit, row limit and the live-result wish survive, so they apply to the next
// prepare too.
void TQueryStatement::Reset() {
  if (FRemote) FRemote->FreeStatement();
  FPrepared = false;
  FConstantParameters.clear();
  FParametersCount = 0;
  FDataQuery.reset();
  FExpressionVerifier.reset();
  FExpressionParser.reset();
  FPlan.clear();
  ReturnMemoryOfLargeStatement();
  FArena.ResetPeakBytes();
}

// Judges by the peak, not by current use: by the time this runs the nodes may already be freed,
// and the arena's present size would say nothing about how much was held.
void TQueryStatement::ReturnMemoryOfLargeStatement() {
  if (FArena.PeakBytes() >= kLargeStatementBytes) ReturnFreeMemoryToSystem();
}

// Needs a parser, which supplies the position, the error code and the database name; StartOver
// creates it before any text is parsed.
void TQueryStatement::RaiseTooComplex() {
  FExpressionParser->GeneralError(FExpressionParser->CurLine(), FExpressionParser->CurColumn(),
                                  "Statement too complex");
}

// Replaces the client data only where a callback is set; the other pointers keep their values.
void TQueryStatement::CheckCallbacks(void* NewClientData) {
  if (FAbortProgressCallback != nullptr) FAbortProgressClientData = NewClientData;
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
}

void TQueryStatement::SetAbortProgressCallback(void* ClientData, pAbortProgressCallback Callback) {
  FAbortProgressClientData = ClientData;
  FAbortProgressCallback = Callback;
}

void TQueryStatement::SetProgressCallback(void* ClientData, pStatementProgressCallback Callback) {
  FProgressClientData = ClientData;
  FProgressCallback = Callback;
}

void TQueryStatement::SetSteppedProgressCallback(void* ClientData, pStatementSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TQueryStatement::SetDataLostCallback(void* ClientData, pStatementDataLostCallback Callback) {
  FDataLostClientData = ClientData;
  FDataLostCallback = Callback;
}

void TQueryStatement::SetLogCallback(void* ClientData, pStatementLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

TDataSession& TQueryStatement::DataSession() const { return FDataDirectory.DataSession(); }

TDataEngine& TQueryStatement::DataEngine() const { return FDataDirectory.DataEngine(); }

TDataCursor* TQueryStatement::ResultTable() const {
  if (FRemote) return FRemote->ResultTable();
  return FDataQuery != nullptr ? FDataQuery->ResultCursor() : nullptr;
}

std::string TQueryStatement::ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }

uint16_t TQueryStatement::ProgressPercent() const { return DataSession().ProgressPercent(); }

void TQueryStatement::SetMaxNumOfRows(int32_t Value) {
  FMaxNumOfRows = Value;
  if (FDataQuery != nullptr) FDataQuery->FMaxNumOfRows = Value;
}

void TQueryStatement::ExecuteError(std::string_view Message) const {
  FDataDirectory.DataEngine().RaiseError(
      NIMBRA_SQLEXEC, {.TableName = ProperDataDirectoryName(), .Message = std::string(Message)});
}

void TQueryStatement::StartOver() {
  // Frees the old trees before the new parser starts to use the same arena.
  Reset();
  FStatementType = 0;
  FPrepared = false;
  FIsLiveResult = FInplaceResult = FSelectAllColumns = false;
  FTableName.clear();
  FExpressionParser = std::make_unique<TExpressionParser>(this, FArena);
  FExpressionVerifier = std::make_unique<TExpressionVerifier>();
  FDataQuery = std::make_unique<TDataQuery>(this);
  // Parser and verifier report under the same code and database name, so a caller sees one kind of
  // error whichever of them refuses the text. The casts give the list a single element type.
  for (ExprErrorSettings* Settings :
       {static_cast<ExprErrorSettings*>(FExpressionParser.get()), static_cast<ExprErrorSettings*>(FExpressionVerifier.get())}) {
    Settings->SetErrorCode(NIMBRA_SQLPARSE);
    Settings->SetErrorDBName(ProperDataDirectoryName());
    Settings->SetErrorTableName("");
    Settings->SetErrorContext("SQL statement");
  }
  FExpressionParser->SetObjectContext(FDataQuery.get());
}

void TQueryStatement::PrepareStatement(std::string_view SQLText, int32_t SQLLineOffset,
                                       int32_t SQLColumnOffset) {
  if (FRemote) {
    // Cleared before the request and set again after it, so a prepare that the server refuses
    // leaves a handle that cannot be executed.
    FPrepared = false;
    FSQLText.assign(SQLText.substr(0, SQLText.find('\0')));
    FRemote->PrepareStatement(FSQLText, SQLLineOffset, SQLColumnOffset);
    FPrepared = true;
    return;
  }
  // Spans parsing and PrepareQuery, because preparation can add nodes too. Execution runs without
  // this bound.
  const TArenaLimit limit(FArena, FMemoryLimit, [this] { RaiseTooComplex(); });
  try {
    ParseStatement(SQLText, SQLLineOffset, SQLColumnOffset);
    FDataQuery->PrepareQuery();
    // Rights are checked in a server's session only, and after PrepareQuery. A refusal takes the
    // same path as any other failed prepare.
    if (DataSession().IsServer()) FDataQuery->CheckRights();
  } catch (...) {
    // ParseStatement empties the list for its own failures; this covers those of PrepareQuery and
    // CheckRights. FPrepared needs no reset here, as StartOver has already cleared it.
    FConstantParameters.clear();
    FParametersCount = 0;
    ReturnMemoryOfLargeStatement();
    throw;
  }
  // Read after preparation because the query decides: a live result that was asked for may come
  // out canned.
  FIsLiveResult = FDataQuery->FLiveResult;
  FInplaceResult = FDataQuery->FInPlaceResult;
  FTableName = FDataQuery->TargetTableName();
  FSelectAllColumns = FDataQuery->FSelectAllColumns;
  FPrepared = true;
}

void TQueryStatement::ParseStatement(std::string_view SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset) {
  StartOver();
  FSQLText.assign(SQLText.substr(0, SQLText.find('\0')));
  try {
    FExpressionParser->SetExpression(FSQLText, SQLLineOffset, SQLColumnOffset);
    // Comes after SetExpression, so that the parser already has this text when it is asked for the
    // error position. A text of exactly the limit's size passes.
    if (FMemoryLimit != 0 && FSQLText.size() > FMemoryLimit) RaiseTooComplex();
    FExpressionParser->NextToken();
    FDataQuery->ParseQuery(nullptr);
  } catch (...) {
    // The grammar freed the nodes of the failing expression, parameters
    // among them.
    FConstantParameters.clear();
    throw;
  }
  FStatementType = FDataQuery->FQueryType;
  const bool Select = FStatementType == kStatementSelect;
  // A SELECT that names a result table never asks for a live result, whatever the caller wants.
  // Other statements ignore the caller's wish and row limit, and get true and -1.
  FDataQuery->FWantLiveResult = Select ? FWantLiveResult && FDataQuery->FResultTableName.empty() : true;
  FDataQuery->FMaxNumOfRows = Select ? FMaxNumOfRows : -1;
  FSelectAllColumns = FDataQuery->FSelectAllColumns;
  FParametersCount = static_cast<int32_t>(FConstantParameters.size());
}

void TQueryStatement::ExecuteStatement(TDataCursor*& ResultSet, const TStatementParameters& Parameters,
                                       bool GenPlan, std::string& PlanText) {
  // Cleared before the first check, so a failing call does not leave the caller with the previous
  // cursor.
  ResultSet = nullptr;
  FResultAtBeginning = false;
  if (!FPrepared) ExecuteError("No SQL statement has been prepared");
  if (FRemote) {
    FGeneratePlan = GenPlan;
    ResultSet = FRemote->ExecuteStatement(Parameters, GenPlan, PlanText);
    return;
  }
  PlanText.clear();
  FGeneratePlan = GenPlan;
  FPlan.clear();
  // Without definitions the constants keep the values bound earlier, so a statement can be run
  // again with the same parameters.
  if (!Parameters.Definitions.empty()) SetStatementParameters(Parameters);
  FDataQuery->ExecuteQuery();
  ResultSet = FDataQuery->ResultCursor();
  FExecutionTime = FDataQuery->FExecutionTime;
  FRowsAffected = FDataQuery->FRowsAffected;
  FResultAtBeginning = FDataQuery->FResultAtBeginning;
  // Reached only when the query ran without an exception, and before the plan text is put
  // together. Remote executions return earlier and do not come here.
  FDataDirectory.DataEngine().SQLTrigger(&DataSession(), &FDataDirectory, FStatementType, FSQLText, FExecutionTime,
                                         FRowsAffected);
  if (!FGeneratePlan) return;
  for (const std::string& Line : FPlan) PlanText += Line + "\r\n";
}

bool TQueryStatement::ReportProgress(uint16_t PercentDone) {
  bool Abort = false;
  ReportAbortProgress(PercentDone, Abort);
  return Abort;
}

void TQueryStatement::ReportAbortProgress(uint16_t PercentDone, bool& Abort) {
  // The request to abort travels in Abort; the callback's own return value is not used.
  if (FAbortProgressCallback != nullptr) FAbortProgressCallback(FAbortProgressClientData, PercentDone, Abort);
}

void TQueryStatement::AddPlanLine(std::string_view Text) { FPlan.push_back(WrapPlanText(Text)); }

void TQueryStatement::ReportPercentProgress(uint16_t PercentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, PercentDone);
}

void TQueryStatement::ReportSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
}

void TQueryStatement::ReportLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

void TQueryStatement::ReportDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                     bool& StopAsking) {
  if (FDataLostCallback != nullptr) FDataLostCallback(FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
}

void TQueryStatement::SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                        bool SendProgress) {
  if (FRemote) {
    FRemote->SaveResultToTable(NewDataDirectoryName, NewTableName, SendProgress);
    return;
  }
  if (FDataQuery != nullptr) FDataQuery->SaveResultToTable(NewDataDirectoryName, NewTableName, SendProgress);
}

int32_t TQueryStatement::LocaleID() const {
  TDataCursor* result = ResultTable();
  // Reset leaves FStatementType as it was, so for a local statement it is the missing result that
  // gives 0 afterwards.
  if (FStatementType != kStatementSelect || result == nullptr) return 0;
  return result->LocaleID();
}

void TQueryStatement::FollowMovedParameters() {
  // The entry is taken by reference so that the list itself changes. An entry that is still a
  // constant is left alone; one that became "? = TRUE" moves to its left child, which is a
  // constant and ends the loop.
  for (TExpToken*& Parameter : FConstantParameters) {
    while (Parameter->TokenType == etBINARY && Parameter->TokenOperator == eoEQ && Parameter->LeftExpToken != nullptr &&
           Parameter->LeftExpToken->TokenType == etCONST) {
      Parameter = Parameter->LeftExpToken;
    }
  }
}

uint16_t TQueryStatement::SetStatementParameters(const TStatementParameters& Parameters) {
  // With three definitions and two "?" the third definition is ignored; with one definition the
  // second "?" keeps its value. An error stops the loop with the earlier parameters already bound.
  const size_t Count = std::min(Parameters.Definitions.size(), FConstantParameters.size());
  for (size_t i = 0; i < Count; ++i) {
    const TFieldDefinition* Definition = Parameters.Definitions[i];
    if (Definition == nullptr) ExecuteError("Invalid definition of parameter " + std::to_string(i + 1));
    BindParameter(i, *Definition, Parameters);
  }
  return 0;
}

void TQueryStatement::BindParameter(size_t Index, const TFieldDefinition& Definition,
                                    const TStatementParameters& Parameters) {
  const auto Invalid = [&] { ExecuteError("Invalid value of parameter " + std::to_string(Index + 1)); };
  const size_t Offset = Definition.Offset;
  const size_t Size = Definition.DataSize;
  // The 1 is the NULL flag byte: an integer at offset 10 needs 10 + 1 + 4 = 15 bytes. This must
  // precede any read through Slot.
  if (Offset + 1 + Size > Parameters.RecordBuffer.size()) Invalid();
  const uint16_t Fixed = FixedValueSize(Definition.DataType);
  // The size must match exactly, since the copy below takes Size bytes as the type's value. For a
  // BLOB it guarantees the 8 bytes read at Slot + 1 and Slot + 5.
  if (Fixed != 0 && Size != Fixed) Invalid();
  const uint8_t* Slot = Parameters.RecordBuffer.data() + Offset;
  TExpToken* Token = FConstantParameters[Index];
  Token->DataType = Definition.DataType;
  Token->SubType = Definition.SubType;
  Token->IsNull = Slot[0] == 0;
  if (Definition.DataType != kTypeBlob) {
    SizeParameterValue(*Token, static_cast<int32_t>(Size));
    Token->DataDecimals = Definition.DataDecimals;
    if (Size > 0) std::memcpy(Token->Value(), Slot + 1, Size);
    return;
  }
  const uint32_t Length = ReadLE32(Slot + 1);
  const uint32_t ValueIndex = ReadLE32(Slot + 5);
  std::string_view Value;
  // For NULL the length and index are not examined and Value stays empty. Otherwise index 1 means
  // LongValues[0], 0 is refused, and the stated length must equal that of the value found.
  if (!Token->IsNull) {
    if (ValueIndex == 0 || ValueIndex > Parameters.LongValues.size()) Invalid();
    Value = Parameters.LongValues[ValueIndex - 1];
    if (Value.size() != Length) Invalid();
  }
  const bool Memo = Definition.SubType == kSubTypeMemo;
  // A memo gets one byte more for its closing NUL: five characters take 6 bytes, while another
  // BLOB of five bytes takes 5. A NULL memo still holds the single NUL.
  const int32_t TokenSize = static_cast<int32_t>(Value.size()) + (Memo ? 1 : 0);
  Token->DataDecimals = 0;
  SizeParameterValue(*Token, TokenSize);
  if (!Value.empty()) std::memcpy(Token->Value(), Value.data(), Value.size());
  if (Memo) Token->Value()[Value.size()] = 0;
}

}  // namespace nimbra
