// TNIMBRAQuery: the dataset that runs SQL text. SQL holds UTF-8 text of one
// or more statements separated by ";"; its ":name" markers become Params
// (one per marker; markers of one name share a value, ParamByName finds
// it). Each statement is prepared on its own statement handle
// (TQueryStatement) with its start line and column in the whole text, so an
// error in a later statement reports its position in the whole text; the
// statement text reaches the engine as cp1252 only then.
//
// Executing (ExecSQL, Open): statement by statement, each with its
// parameters packed; RowsAffected and ExecutionTime are summed over the
// statements and Plan collects their plans. An error goes to OnQueryError
// when assigned: aaContinue goes on with the next statement, aaRetry runs
// the failing statement again (a handler that always answers aaRetry on a
// statement that always fails loops: the handler owns that loop), aaAbort
// ends silently (EAbort). Without a handler, and on aaAbort, a transaction
// that this text started (START TRANSACTION) and left open is rolled back
// before the error propagates. After a multi-statement run the parse state
// is back at the first statement, also on error.
//
// Results: ExecSQL leaves the query open when the last statement is a
// SELECT; Open on text whose last statement yields no result raises "Error
// creating table handle". The result cursor belongs to the statement
// handle: closing the query leaves it, unpreparing frees it. A read-only
// result makes the query ReadOnly. A live result's changes go to its table.
//
// Database-use flags: 0 while open or executing, 1 while prepared; the
// last flag cleared unprepares first. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/nimbra_db_dataset.h"
#include "engine/components/nimbra_params.h"
#include "engine/components/sql_param_scanner.h"
#include "engine/components/statement_type.h"
#include "platform/data/data_link.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TQueryStatement;


enum TAbortAction : uint8_t { aaContinue, aaRetry, aaAbort };

class TNIMBRAQuery;

// Ties a query to its master data source: when the master opens or moves
// to another record, an open query is closed and opened again (its unbound
// parameters take the master's fields of their names).
class TNIMBRAQueryDataLink : public plat::TDetailDataLink {
 public:
  explicit TNIMBRAQueryDataLink(TNIMBRAQuery& Query) : FQuery(Query) {}
  plat::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override { Refresh(); }
  void RecordChanged(plat::TField* Field) override {
    if (Field == nullptr) Refresh();
  }
  void CheckBrowseMode() override;

 private:
  void Refresh();
  TNIMBRAQuery& FQuery;
};

class TNIMBRAQuery : public TNIMBRADBDataSet {
 public:
  using TQueryNotifyEvent = std::function<void(TNIMBRAQuery& Sender)>;
  using TAbortProgressEvent = std::function<void(TNIMBRAQuery& Sender, uint16_t PercentDone, bool& Abort)>;
  using TAbortErrorEvent =
      std::function<void(TNIMBRAQuery& Sender, const std::exception& Error, TAbortAction& Action)>;

  explicit TNIMBRAQuery(plat::TComponent* Owner = nullptr);
  ~TNIMBRAQuery() override;

  // ---- Text and parameters ---------------------------------------------------------
  // Change notification: the query disconnects and scans the text again.
  plat::TStringList& SQL() { return FSQL; }
  void SetSQL(const std::string& Text);
  TNIMBRAParams& Params() { return FParams; }
  int ParamCount() const { return FParams.Count(); }
  // "Parameter '%s' nicht gefunden" for a missing name.
  TNIMBRAParam& ParamByName(const std::string& Name) { return FParams.ParamByName(Name); }
  bool ParamCheck = true;
  // The current statement's text with "?" markers (UTF-8).
  const std::string& Text() const { return FText; }

  // ---- Master source ------------------------------------------------------------------
  plat::TDataSource* DataSource() const { return FDataLink.DataSource(); }
  // "Circular data links are not allowed" for a source leading back here.
  void SetDataSource(plat::TDataSource* Value);
  plat::TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }

  // ---- Settings ----------------------------------------------------------------------
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value);
  int32_t MaxRowCount() const { return FMaxRowCount; }
  // Takes effect at once on a prepared statement.
  void SetMaxRowCount(int32_t Value);
  bool ReadOnly() const { return FReadOnly; }
  // The query must be closed.
  void SetReadOnly(bool Value);
  bool GeneratePlan = false;
  std::string EngineVersion() const;

  // ---- Preparing and executing -------------------------------------------------------
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FStmtHandle != nullptr; }
  void SetPrepared(bool Value);
  void ExecSQL();
  bool SetDBFlag(int Flag, bool Value) override;
  void Disconnect() override;

  // ---- Results -------------------------------------------------------------------------
  TQueryStatement* StmtHandle() const { return FStmtHandle.get(); }
  TSQLStatementType SQLStatementType() const;
  bool ResultIsLive() const;
  std::string TableName() const;
  int32_t LocaleID() const;
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  const plat::TStringList& Plan() const { return FPlan; }
  // The open result saved as the table NewTableName of NewDatabaseName (""
  // the query's database, "Memory" or a folder).
  void SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName);

  // Provider support: the SQL text is the command; table name and order
  // are what the text names.
  std::unique_ptr<plat::TIndexDef> PSGetDefaultOrder() override;
  const plat::TParams* PSGetParams() override;
  void PSSetParams(const plat::TParams& Params) override;
  std::string PSGetTableName() override;
  void PSSetCommandText(const std::string& CommandText) override;
  void PSExecute() override { ExecSQL(); }

  // Stores the parameters as "ParamData" when they differ from the
  // ancestor's (or, without one, when there are any); reads the older raw
  // "Data" too.
  void DefineProperties(plat::TFiler& Filer) override;

  void ImportTable(const TDataSetTransferOptions& Options) override;
  void ExportTable(const TDataSetTransferOptions& Options) override;
  void LoadFromStream(plat::TStream& Stream) override;
  void SaveToStream(plat::TStream& Stream) override;

  // ---- Events ----------------------------------------------------------------------------
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TQueryNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;

 protected:
  TDataCursor* CreateHandle() override;
  bool GetCanModify() override;
  void NamesChanged() override { UnPrepare(); }

 private:
  // While loaded from the stored form the text is only scanned (the stored
  // parameters stay); otherwise the query disconnects and scans it again.
  void SQLChanged();
  // Scans make the parameters anew with ParamCheck, and at design time.
  bool CreatesParams() const;
  // Scans the statement at the parse position; with Create the parameters
  // are made anew, keeping the values of same-named ones.
  void ParseStatement(bool Create);
  void ResetParse(bool Create);
  void PrepareStatement();
  void FreeStatement();
  // Runs the whole text; the last statement's result cursor or nullptr.
  TDataCursor* ExecuteText();
  TDataCursor* ExecuteCurrent();
  struct TStatementEvents {
    bool AbortProgress = false;
    TProgressEvent* Progress = nullptr;
    TSteppedProgressEvent* Stepped = nullptr;
    TLogEvent* Log = nullptr;
    bool DataLost = false;
  };
  TStatementEvents EventsFor(TSQLStatementType Type);
  void WireCallbacks(TQueryStatement& Statement, bool Wire);
  static bool ProgressRelay(void* ClientData, uint16_t PercentDone);
  static bool SteppedProgressRelay(void* ClientData, const std::string& Step, uint16_t PercentDone);
  static bool LogRelay(void* ClientData, const std::string& LogMessage);
  static bool DataLostRelay(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                            bool& StopAsking);
  void RollbackOwnTransaction();
  void CheckActiveResult();
  static bool AbortProgressRelay(void* ClientData, uint16_t PercentDone, bool& Abort);
  // Unbound parameters take the master's fields of their names.
  void ParamsFromMaster();

  TNIMBRAQueryDataLink FDataLink{*this};
  plat::TStringList FSQL;
  plat::TStringList FPlan;
  TNIMBRAParams FParams;
  plat::TParams FPSParams;
  std::unique_ptr<TQueryStatement> FStmtHandle;
  std::string FText;
  TSqlScanPosition FPosition{};
  TSqlScanPosition FSavePosition{};
  int32_t FStatementLine = 1;
  int32_t FStatementColumn = 1;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FReadOnly = false;
  bool FTransactionStarted = false;
  // The result of the statement run last stands at its beginning.
  bool FResultAtBeginning = false;
  // The events of the statement running now (WireCallbacks).
  TProgressEvent* FProgressEvent = nullptr;
  TSteppedProgressEvent* FSteppedEvent = nullptr;
  TLogEvent* FLogEvent = nullptr;
};

}  // namespace nimbra
