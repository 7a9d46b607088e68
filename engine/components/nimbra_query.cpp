/*
 * Runs SQL text as a dataset. The text may hold several statements; each is scanned, prepared on
 * an engine statement and executed in turn, and the cursor left by the last one becomes the
 * dataset's handle. Opening arrives at ExecuteText through CreateHandle, while ExecSQL calls it
 * directly and opens the query only if a cursor came back. FPosition and FSavePosition track the
 * scan through the text, and a change of text closes the query, frees the statement and parses
 * from the start. A result cursor depends on its statement, so the two are released together.
 */
#include "engine/components/nimbra_query.h"

#include <algorithm>

#include "engine/components/dataset_event_relays.h"
#include "engine/components/dataset_texts.h"
#include "engine/components/engine_instance.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/param_packing.h"
#include "engine/core/data_directory.h"
#include "engine/sql/query_statement.h"
#include "platform/data/database_error.h"
#include "platform/rtl/component_stream.h"

namespace nimbra {

namespace texts = dataset_texts;

namespace {

constexpr const char kNoSQLStatement[] = "No SQL statement available";

// Space and all control characters count as blank, and so does an empty text. The cast keeps bytes
// above 127 from turning negative where char is signed, which would make non-ASCII text look
// blank.
bool IsBlank(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 33; });
}

// The packed parameters as the statement reads them; the views point into
// Packed.
struct TBoundParameters {
  explicit TBoundParameters(const TPackedParams& Packed) {
    for (const TFieldDefinition& d : Packed.Definitions) Definitions.push_back(&d);
    for (const std::string& v : Packed.LongValues) LongValues.emplace_back(v);
    // Set last, when both lists are complete, because it takes them as they stand at this point.
    Parameters = {Definitions, Packed.RecordBuffer, LongValues};
  }
  std::vector<const TFieldDefinition*> Definitions;
  std::vector<std::string_view> LongValues;
  TStatementParameters Parameters;
};

}  // namespace

TNIMBRAQuery::TNIMBRAQuery(plat::TComponent* Owner) : TNIMBRADBDataSet(Owner), FParams(this) {
  // The callback captures this object, which is why the destructor detaches it before anything
  // else is torn down.
  FSQL.OnChange = [this] { SQLChanged(); };
}

TNIMBRAQuery::~TNIMBRAQuery() {
  Destroying();
  // From here a change of the text can no longer reach SQLChanged on an object that is going away.
  FSQL.OnChange = nullptr;
  try {
    Disconnect();
  } catch (...) {
    // A failing close must not escape a destructor; the statement goes below.
  }
  // Needed when Close threw inside Disconnect and UnPrepare was never reached; otherwise the
  // statement is already gone and this does nothing.
  FreeStatement();
}

std::string TNIMBRAQuery::EngineVersion() const { return kEngineVersion; }

// ---- Text and parameters ---------------------------------------------------------------------

void TNIMBRAQuery::SetSQL(const std::string& Text) {
  // Setting the same text again leaves an open or prepared query untouched.
  if (Text == FSQL.Text()) return;
  Disconnect();
  FSQL.SetText(Text);
}

void TNIMBRAQuery::SQLChanged() {
  if (IsLoading()) {
    // While the component loads, the text is scanned but the parameter list is left alone, because
    // the stored ParamData property supplies it.
    ResetParse(false);
    return;
  }
  // Edits made directly on the string list do not pass through SetSQL, so the query is closed here
  // as well.
  Disconnect();
  ResetParse(CreatesParams());
  DataEvent(plat::dePropertyChange);
}

// At design time the list follows the text even with ParamCheck off.
bool TNIMBRAQuery::CreatesParams() const { return ParamCheck || IsDesigning(); }

// Goes back to the first statement of the text. A prepared statement is not touched, so callers
// free or keep it themselves.
void TNIMBRAQuery::ResetParse(bool Create) {
  FPosition = {};
  ParseStatement(Create);
}

void TNIMBRAQuery::ParseStatement(bool Create) {
  // Remembers where this statement starts, so that a retry can scan it again after FPosition has
  // moved past it.
  FSavePosition = FPosition;
  const std::string text = FSQL.Text();
  TScannedStatement statement = ScanSqlStatement(text, FPosition);
  FText = std::move(statement.Text);
  FStatementLine = statement.StartLine;
  FStatementColumn = statement.StartColumn;
  // Without Create the current parameters stay as they are, whatever names the statement contains.
  if (!Create) return;
  TNIMBRAParams fresh;
  for (const std::string& name : statement.ParamNames) fresh.CreateParam(plat::ftUnknown, name);
  // The new list follows the names in the statement, and values already set are carried over to
  // it, so editing the text does not lose them.
  fresh.AssignValues(FParams);
  FParams.Assign(fresh);
}

// ---- Settings ------------------------------------------------------------------------------------

void TNIMBRAQuery::SetRequestLive(bool Value) {
  if (Value == FRequestLive) return;
  // The wish for a live result is passed on before preparing, so a statement prepared with the old
  // setting has to go.
  Disconnect();
  FRequestLive = Value;
}

void TNIMBRAQuery::SetMaxRowCount(int32_t Value) {
  FMaxRowCount = Value;
  // A prepared statement takes the new limit at once; otherwise PrepareStatement passes it on
  // later.
  if (FStmtHandle) FStmtHandle->SetMaxNumOfRows(Value);
}

void TNIMBRAQuery::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

// FReadOnly is also set by ExecuteText when the engine returns a read-only cursor.
bool TNIMBRAQuery::GetCanModify() { return TNIMBRADBDataSet::GetCanModify() && !FReadOnly; }

// ---- Preparing ---------------------------------------------------------------------------------------

void TNIMBRAQuery::Prepare() {
  // The flag is set before preparing and taken back on failure, so a query that failed to prepare
  // does not count as prepared.
  SetDBFlag(kDBFlagPrepared, true);
  try {
    PrepareStatement();
  } catch (...) {
    SetDBFlag(kDBFlagPrepared, false);
    throw;
  }
}

void TNIMBRAQuery::PrepareStatement() {
  // Safe to repeat: ExecuteCurrent calls this for each run, and a statement that is already
  // prepared is used again.
  if (FStmtHandle) return;
  CheckInactive();
  if (IsBlank(FText)) DatabaseError(kNoSQLStatement, this);
  // Held in a local until it is prepared, so a syntax error leaves FStmtHandle empty instead of
  // holding a half-made statement.
  auto statement = std::make_unique<TQueryStatement>(Directory());
  statement->SetWantLiveResult(FRequestLive);
  statement->SetMaxNumOfRows(FMaxRowCount);
  // Line and column tell the engine where this statement starts within the whole text.
  statement->PrepareStatement(ToEngineText(FText), FStatementLine, FStatementColumn);
  FStmtHandle = std::move(statement);
}

void TNIMBRAQuery::FreeStatement() {
  if (!FStmtHandle) return;
  // A result set goes with its statement, so the dataset lets go of the cursor before the
  // statement is destroyed.
  if (Handle() != nullptr && Handle()->ResultSet()) FHandle = nullptr;
  FStmtHandle.reset();
}

void TNIMBRAQuery::UnPrepare() {
  FreeStatement();
  SetDBFlag(kDBFlagPrepared, false);
}

void TNIMBRAQuery::SetPrepared(bool Value) {
  if (Value) Prepare();
  else UnPrepare();
}

bool TNIMBRAQuery::SetDBFlag(int Flag, bool Value) {
  // Clearing the last flag frees the statement before the base class acts on it. If flag 2 alone
  // is set, DBFlags() is 4 and equals 1u << 2; with flag 0 set too it is 5, and the statement
  // stays prepared.
  if (!Value && DBFlags() == (1u << Flag)) FreeStatement();
  return TNIMBRADBDataSet::SetDBFlag(Flag, Value);
}

void TNIMBRAQuery::Disconnect() {
  // The cursor is closed before its statement is freed.
  Close();
  UnPrepare();
}

// ---- Executing -------------------------------------------------------------------------------------------

bool TNIMBRAQuery::AbortProgressRelay(void* ClientData, uint16_t PercentDone, bool& Abort) {
  // ClientData is the query that WireCallbacks installed along with the relay. The handler's Abort
  // value goes back to the engine both by reference and as the result.
  auto* query = static_cast<TNIMBRAQuery*>(ClientData);
  if (query->OnQueryProgress) query->OnQueryProgress(*query, PercentDone, Abort);
  return Abort;
}

bool TNIMBRAQuery::ProgressRelay(void* ClientData, uint16_t PercentDone) {
  auto* query = static_cast<TNIMBRAQuery*>(ClientData);
  // FProgressEvent points to the event of the running statement's type, so one relay serves
  // altering, optimizing, exporting, importing and indexing.
  if (query->FProgressEvent && *query->FProgressEvent) (*query->FProgressEvent)(*query, PercentDone);
  return true;
}

bool TNIMBRAQuery::SteppedProgressRelay(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  auto* query = static_cast<TNIMBRAQuery*>(ClientData);
  if (query->FSteppedEvent && *query->FSteppedEvent) (*query->FSteppedEvent)(*query, FromEngineText(Step), PercentDone);
  return true;
}

bool TNIMBRAQuery::LogRelay(void* ClientData, const std::string& LogMessage) {
  auto* query = static_cast<TNIMBRAQuery*>(ClientData);
  if (query->FLogEvent && *query->FLogEvent) (*query->FLogEvent)(*query, FromEngineText(LogMessage));
  return true;
}

bool TNIMBRAQuery::DataLostRelay(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                 bool& StopAsking) {
  auto* query = static_cast<TNIMBRAQuery*>(ClientData);
  // The handler may change Continue and StopAsking; without a handler both keep the values the
  // engine passed in.
  if (query->OnDataLost) query->OnDataLost(*query, Cause, FromEngineText(ContextInfo), Continue, StopAsking);
  return Continue;
}

// The events a statement of Type reports to; none while unwired.
TNIMBRAQuery::TStatementEvents TNIMBRAQuery::EventsFor(TSQLStatementType Type) {
  // Members not named in an initializer stay null or false. The pointers refer to this query's
  // event members, so a relay reads the handler assigned at the time of the call.
  switch (Type) {
    case stSelect:
    case stInsert:
    case stUpdate:
    case stDelete: return {.AbortProgress = true};
    case stAlterTable: return {.Progress = &OnAlterProgress, .DataLost = true};
    case stOptimizeTable: return {.Progress = &OnOptimizeProgress};
    case stExportTable: return {.Progress = &OnExportProgress};
    case stImportTable: return {.Progress = &OnImportProgress};
    case stVerifyTable: return {.Stepped = &OnVerifyProgress, .Log = &OnVerifyLog};
    case stRepairTable: return {.Stepped = &OnRepairProgress, .Log = &OnRepairLog};
    case stUpgradeTable: return {.Stepped = &OnUpgradeProgress, .Log = &OnUpgradeLog};
    case stCreateIndex: return {.Progress = &OnIndexProgress, .DataLost = true};
    default: return {};
  }
}

// Each callback is installed only while its event is assigned, so the
// engine reports nothing nobody listens to.
void TNIMBRAQuery::WireCallbacks(TQueryStatement& Statement, bool Wire) {
  // Unwiring uses the same path with an empty set, which makes every condition below false and
  // clears all five callbacks.
  const TStatementEvents events =
      Wire ? EventsFor(StatementTypeFromEngine(Statement.StatementType())) : TStatementEvents{};
  FProgressEvent = events.Progress;
  FSteppedEvent = events.Stepped;
  FLogEvent = events.Log;
  const bool abort_progress = events.AbortProgress && static_cast<bool>(OnQueryProgress);
  const bool progress = events.Progress && *events.Progress;
  const bool stepped = events.Stepped && *events.Stepped;
  const bool log = events.Log && *events.Log;
  const bool data_lost = events.DataLost && static_cast<bool>(OnDataLost);
  Statement.SetAbortProgressCallback(abort_progress ? this : nullptr, abort_progress ? &AbortProgressRelay : nullptr);
  Statement.SetProgressCallback(progress ? this : nullptr, progress ? &ProgressRelay : nullptr);
  Statement.SetSteppedProgressCallback(stepped ? this : nullptr, stepped ? &SteppedProgressRelay : nullptr);
  Statement.SetLogCallback(log ? this : nullptr, log ? &LogRelay : nullptr);
  Statement.SetDataLostCallback(data_lost ? this : nullptr, data_lost ? &DataLostRelay : nullptr);
}

// Runs the statement the scan stands on and returns its cursor, or null if it has none. Row count
// and time are added to the totals, which ExecuteText resets before the first statement.
TDataCursor* TNIMBRAQuery::ExecuteCurrent() {
  FResultAtBeginning = false;
  PrepareStatement();
  TQueryStatement& statement = *FStmtHandle;
  const TSQLStatementType type = StatementTypeFromEngine(statement.StatementType());
  // Noted before the execution so that RollbackOwnTransaction knows whether the script itself
  // began a transaction.
  if (type == stStartTransaction) FTransactionStarted = true;
  if (type == stRollbackTransaction || type == stCommitTransaction) FTransactionStarted = false;
  // The handler runs before the master's values are taken, and ParamsFromMaster skips bound
  // parameters, so values the handler binds are kept. Both have to come before packing, which
  // fixes the values for this run.
  if (ParamCount() > 0 && OnGetParams) OnGetParams(*this);
  ParamsFromMaster();
  if (BeforeExecute) BeforeExecute(*this);
  // Cleared for each statement, so after a script only the plan of the last one can remain.
  FPlan.Clear();
  // The packed data must stay alive during the execution, because the bound parameters point into
  // it.
  const TPackedParams packed = PackParams(FParams);
  const TBoundParameters bound(packed);
  TDataCursor* result = nullptr;
  std::string plan;
  WireCallbacks(statement, true);
  try {
    statement.ExecuteStatement(result, bound.Parameters, GeneratePlan, plan);
  } catch (...) {
    // The callbacks are removed on failure too, so the kept statement does not go on pointing at
    // this query's events.
    WireCallbacks(statement, false);
    throw;
  }
  WireCallbacks(statement, false);
  FResultAtBeginning = statement.ResultAtBeginning();
  FRowsAffected += statement.RowsAffected();
  FExecutionTime += statement.ExecutionTime();
  if (!plan.empty()) FPlan.Add(FromEngineText(plan));
  return result;
}

void TNIMBRAQuery::RollbackOwnTransaction() {
  // A transaction begun elsewhere is left alone; only one started by a statement of this run and
  // not yet ended is rolled back.
  if (!FTransactionStarted) return;
  FTransactionStarted = false;
  if (Database() != nullptr && Database()->InTransaction()) Database()->Rollback();
}

TDataCursor* TNIMBRAQuery::ExecuteText() {
  if (FSQL.Count() == 0) DatabaseError(kNoSQLStatement, this);
  // A single statement whose scan has reached the end of the text keeps its prepared handle for
  // the next run.
  const std::string text = FSQL.Text();
  // A run left prepared on a later statement starts over at the first.
  if (FStmtHandle && FPosition.Pos < text.size()) FreeStatement();
  TDataCursor* result = nullptr;
  FRowsAffected = 0;
  FExecutionTime = 0;
  FTransactionStarted = false;
  TAbortAction action = aaContinue;
  bool multi = false;
  try {
    for (;;) {
      // Text behind the current statement marks a script. For "A; B" the scan stands after A in
      // the first pass, which sets multi; in the second it has reached the end, and the loop stops
      // after B.
      if (FPosition.Pos < text.size()) multi = true;
      try {
        result = ExecuteCurrent();
      } catch (const std::exception& e) {
        result = nullptr;
        // At design time no application handler runs: the error propagates.
        if (!OnQueryError || IsDesigning()) {
          RollbackOwnTransaction();
          throw;
        }
        // The handler chooses: aaContinue goes on with the next statement, aaAbort rolls back and
        // raises the silent EAbort, and aaRetry runs the same statement again.
        OnQueryError(*this, e, action);
        if (action == aaAbort) {
          RollbackOwnTransaction();
          throw plat::EAbort();
        }
        if (action == aaRetry) {
          // A retry needs a new statement, so the old one is freed and the scan returns to where
          // this statement began.
          FreeStatement();
          FPosition = FSavePosition;
          ParseStatement(CreatesParams());
          continue;
        }
      }
      // Also runs for a statement whose error the handler chose to pass over.
      if (AfterExecute) AfterExecute(*this);
      if (FPosition.Pos >= text.size()) break;
      ParseStatement(CreatesParams());
      // Only blanks follow the last statement, as after a closing semicolon. Leaving before
      // FreeStatement keeps that statement and its result.
      if (IsBlank(FText)) break;
      // Earlier results go with their statements, so a script returns only the cursor of its last
      // statement.
      FreeStatement();
      result = nullptr;
    }
  } catch (...) {
    // A failed script goes back to its first statement so that the next run starts there. A single
    // statement has not moved the parse and stays as it is.
    if (multi) {
      FreeStatement();
      ResetParse(CreatesParams());
    }
    throw;
  }
  if (result != nullptr && result->ReadOnly()) FReadOnly = true;
  if (multi) {
    // The last statement's handle (and its result) stays; the text is
    // parsed from its first statement again for the next run.
    std::unique_ptr<TQueryStatement> keep = std::move(FStmtHandle);
    ResetParse(CreatesParams());
    // Put back only after the reparse, so FText describes the first statement again while the
    // handle still belongs to the last.
    FStmtHandle = std::move(keep);
  }
  return result;
}

void TNIMBRAQuery::ExecSQL() {
  CheckInactive();
  // The open flag holds the database during the run. It is cleared on failure and when there is no
  // cursor, while the prepared flag stays, so SetDBFlag does not free the statement and a later
  // run can use it again.
  SetDBFlag(kDBFlagOpen, true);
  TDataCursor* result = nullptr;
  try {
    SetDBFlag(kDBFlagPrepared, true);
    result = ExecuteText();
  } catch (...) {
    SetDBFlag(kDBFlagOpen, false);
    throw;
  }
  if (result == nullptr) {
    SetDBFlag(kDBFlagOpen, false);
    return;
  }
  // The cursor is stored before Open, which takes the dataset over to the rows this run has
  // already produced.
  FHandle = result;
  FHandleAtBeginning = FResultAtBeginning;
  try {
    Open();
  } catch (...) {
    // If opening fails, the pointer is dropped before the flag, so the dataset does not keep a
    // cursor it never opened.
    FHandle = nullptr;
    SetDBFlag(kDBFlagOpen, false);
    throw;
  }
}

TDataCursor* TNIMBRAQuery::CreateHandle() {
  // Opening a query leaves it prepared, so closing and opening it again can use the same
  // statement.
  SetDBFlag(kDBFlagPrepared, true);
  TDataCursor* result = ExecuteText();
  FHandleAtBeginning = result != nullptr && FResultAtBeginning;
  return result;
}

// ---- Master source ---------------------------------------------------------------------------------------

plat::TDataSet* TNIMBRAQueryDataLink::DetailDataSet() const { return &FQuery; }

void TNIMBRAQueryDataLink::CheckBrowseMode() {
  // A closed query has no pending edit to settle, and the check itself demands an open dataset.
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

// Closing and opening runs the statement again, which takes the parameters from the master's
// current row. Nothing happens while the master is closed or is only having search keys typed in.
void TNIMBRAQueryDataLink::Refresh() {
  if (!FQuery.Active() || FQuery.IsDestroying()) return;
  // Controls are held still during the change, and every way out enables them again, since an
  // unmatched call would leave them frozen.
  FQuery.DisableControls();
  try {
    if (DataSet() != nullptr && DataSet()->Active() && DataSet()->State() != plat::dsSetKey) {
      FQuery.Close();
      FQuery.Open();
    }
  } catch (...) {
    FQuery.EnableControls();
    throw;
  }
  FQuery.EnableControls();
}

void TNIMBRAQuery::SetDataSource(plat::TDataSource* Value) {
  // Checked before the link changes, so a refused source leaves the old one in place.
  CheckMasterSource(*this, Value);
  FDataLink.SetDataSource(Value);
}

void TNIMBRAQuery::ParamsFromMaster() {
  plat::TDataSet* master = FDataLink.DataSource() != nullptr ? FDataLink.DataSource()->DataSet() : nullptr;
  if (master == nullptr || !master->Active()) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TNIMBRAParam& param = FParams.Items(i);
    // A value bound by the program takes precedence over the master's field.
    if (param.Bound()) continue;
    // A parameter without a field of the same name in the master keeps its present value.
    if (plat::TField* field = master->FindField(param.Name())) {
      param.SetDataTypeKeepingValue(field->DataType());
      param.SetValue(field->Value());
      // Left unbound on purpose: a bound parameter would be skipped in the next run and no longer
      // follow the master.
      param.SetBound(false);
    }
  }
}

// ---- Results --------------------------------------------------------------------------------------------------

TSQLStatementType TNIMBRAQuery::SQLStatementType() const {
  // The type is known only while a statement is prepared.
  return FStmtHandle ? StatementTypeFromEngine(FStmtHandle->StatementType()) : stUnknown;
}

bool TNIMBRAQuery::ResultIsLive() const { return FStmtHandle && FStmtHandle->IsLiveResult(); }

void TNIMBRAQuery::DefineProperties(plat::TFiler& Filer) {
  TNIMBRADBDataSet::DefineProperties(Filer);
  const auto* ancestor = dynamic_cast<const TNIMBRAQuery*>(Filer.Ancestor());
  // In an inherited form the parameters are stored only if they differ from the ancestor's;
  // otherwise whenever there are any.
  const bool store = ancestor != nullptr ? !FParams.IsEqual(ancestor->FParams) : FParams.Count() > 0;
  Filer.DefineProperty(
      "ParamData", [this](plat::TReader& Reader) { FParams.ReadData(Reader); },
      [this](plat::TWriter& Writer) { FParams.WriteData(Writer); }, store);
  // This property is only read: it has no writer and is never stored.
  Filer.DefineBinaryProperty(
      "Data", [this](plat::TStream& Stream) { FParams.ReadBinaryData(Stream); }, nullptr, false);
}

std::string TNIMBRAQuery::TableName() const {
  // Comes from the prepared statement and is empty without one, whereas PSGetTableName reads the
  // text and needs no preparation.
  return FStmtHandle ? FromEngineText(FStmtHandle->TableName()) : std::string();
}

int32_t TNIMBRAQuery::LocaleID() const { return FStmtHandle ? FStmtHandle->LocaleID() : 0; }

// An open dataset is not enough for saving a result: the statement that produced it must still
// exist.
void TNIMBRAQuery::CheckActiveResult() {
  CheckActive();
  if (!FStmtHandle) DatabaseError(kNoSQLStatement, this);
}

void TNIMBRAQuery::SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName) {
  CheckActiveResult();
  struct Relay {
    static bool Progress(void* ClientData, uint16_t PercentDone) {
      auto* query = static_cast<TNIMBRAQuery*>(ClientData);
      if (query->OnSaveProgress) query->OnSaveProgress(*query, PercentDone);
      return false;
    }
  };
  // The engine is asked to report progress only if a handler is assigned when the save starts.
  const bool progress = static_cast<bool>(OnSaveProgress);
  if (progress) FStmtHandle->SetProgressCallback(this, &Relay::Progress);
  try {
    FStmtHandle->SaveResultToTable(ToEngineText(NewDatabaseName), ToEngineText(NewTableName), progress);
  } catch (...) {
    // The callback holds a pointer to this query, so it is removed on failure as well as after
    // success.
    FStmtHandle->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  FStmtHandle->SetProgressCallback(nullptr, nullptr);
}

void TNIMBRAQuery::ImportTable(const TDataSetTransferOptions& Options) {
  // Handle() is dereferenced in the next line, so the query must be open; the three methods below
  // check for the same reason.
  CheckActive();
  ImportFromFile(*Handle(), Options);
}

void TNIMBRAQuery::ExportTable(const TDataSetTransferOptions& Options) {
  CheckActive();
  ExportToFile(*Handle(), Options);
}

void TNIMBRAQuery::LoadFromStream(plat::TStream& Stream) {
  CheckActive();
  LoadCursorFromStream(*Handle(), Stream);
}

void TNIMBRAQuery::SaveToStream(plat::TStream& Stream) {
  CheckActive();
  SaveCursorToStream(*Handle(), Stream);
}

}  // namespace nimbra
