/*
 * Carries out a SQL statement on a remote database server and writes what each reply reports into
 * the owning TQueryStatement. Request sends every operation, puts the leading handle before its
 * values and routes messages arriving meanwhile to AnswerCallback. CreateStatement comes first,
 * because the later requests lead with the handle it stores; PrepareStatement precedes
 * ExecuteStatement, because the statement type and live flag it records decide how the execute
 * reply is read. Values are read strictly by position, so each version gate must agree with the
 * server's. A SELECT's reply opens a client-side cursor, which FreeRemoteResult takes down before
 * another replaces it.
 */
#include "engine/sql/query_statement_remote.h"

#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_pack.h"
#include "engine/sql/result_expression.h"
#include "engine/sql/sql_types.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/request_table.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

TStatementRemote::TStatementRemote(TQueryStatement& Statement) : FStatement(Statement) {}

TStatementRemote::~TStatementRemote() {
  // Destructors are implicitly noexcept, so an error escaping while the cursor or its database
  // closes would terminate the process.
  IgnoringErrors([this] { FreeRemoteResult(); });
}

TRemoteConnection& TStatementRemote::Connection() const { return FStatement.DataSession().Remote(); }

int64_t TStatementRemote::RemoteEngineVersion() const { return Connection().RemoteEngineVersion(); }

void TStatementRemote::Request(uint16_t Code, const std::function<void(TRemoteConnection&)>& PackValues,
                               const std::function<void(TRemoteConnection&)>& ReadReply) {
  Connection().Request(
      Code,
      [&](TRemoteConnection& R) {
        // 790 names the database, every other request the statement.
        R.PackInt<int32_t>(Code == REQUEST_CREATESTMT ? FStatement.DataDirectory().RemoteID() : FRemoteID);
        // PackValues is empty for 790 and 820, whose body is the handle alone; calling an empty
        // std::function would throw std::bad_function_call.
        if (PackValues) PackValues(R);
      },
      ReadReply,
      [this](const TCallbackMessage& Message, TCallbackAnswer& Answer) { return AnswerCallback(Message, Answer); });
}

// Returns true for a message type handled here and false for an unknown one. Flag carries Abort
// for one question and Continue for the other, so its meaning depends on the message type.
bool TStatementRemote::AnswerCallback(const TCallbackMessage& Message, TCallbackAnswer& Answer) {
  switch (Message.Type) {
    case ctProgress:
      FStatement.ReportPercentProgress(Message.PercentDone);
      return true;
    case ctProgressAbort:
      // The answer starts as the value the server proposed, so a report that changes nothing sends
      // that value back.
      Answer.Flag = Message.Abort;
      FStatement.ReportAbortProgress(Message.PercentDone, Answer.Flag);
      return true;
    case ctSteppedProgress:
      FStatement.ReportSteppedProgress(Message.Text, Message.PercentDone);
      return true;
    case ctLogMessage:
      FStatement.ReportLog(Message.Text);
      return true;
    case ctDataLost:
      Answer.Flag = Message.Continue;
      Answer.StopAsking = Message.StopAsking;
      FStatement.ReportDataLost(Message.Cause, Message.Text, Answer.Flag, Answer.StopAsking);
      return true;
    default:
      return false;
  }
}

// ---- The requests ---------------------------------------------------------------------------------

void TStatementRemote::CreateStatement() {
  // Until this reply is read the handle stays 0, which FreeStatement takes as nothing to free on
  // the server.
  Request(REQUEST_CREATESTMT, {}, [this](TRemoteConnection& R) { FRemoteID = R.UnpackInt<int32_t>(); });
}

void TStatementRemote::PrepareStatement(std::string_view SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset) {
  TQueryStatement& s = FStatement;
  Request(
      REQUEST_PREPARESTMT,
      [&](TRemoteConnection& R) {
        // The length goes as a value of its own although the packed string carries one too:
        // "DELETE FROM T" is sent as 13, then as 13 and its bytes.
        R.PackInt<int32_t>(static_cast<int32_t>(SQLText.size()));
        R.PackString(SQLText);
        R.PackBool(s.FWantLiveResult);
        R.PackInt<int32_t>(s.FMaxNumOfRows);
        if (PeerHas(R.RemoteEngineVersion(), vgErrorLineColumn)) {
          R.PackInt<int32_t>(SQLLineOffset);
          R.PackInt<int32_t>(SQLColumnOffset);
        }
      },
      [&](TRemoteConnection& R) {
        // The whole reply is read into locals before the statement is touched, so a reply that
        // fails halfway leaves the earlier facts together instead of mixing old and new.
        const auto type = R.UnpackInt<uint8_t>();
        const bool live = R.UnpackBool();
        const bool in_place = R.UnpackBool();
        const bool select_all = R.UnpackBool();
        // A server without this value sends nothing in its place; reading anyway would take the
        // bytes of the next value. The count is then 0.
        const int32_t parameters = PeerHas(R.RemoteEngineVersion(), vgPrepareParamCount) ? R.UnpackInt<int32_t>() : 0;
        std::string table_name;
        if (type != kStatementSelect && PeerHas(R.RemoteEngineVersion(), vgStatementTableName)) {
          table_name = R.UnpackString();
        }
        s.FStatementType = type;
        s.FIsLiveResult = live;
        s.FInplaceResult = in_place;
        s.FSelectAllColumns = select_all;
        s.FParametersCount = parameters;
        s.FTableName = std::move(table_name);
      });
  // The result of an earlier SELECT on this handle is gone on the server.
  FreeRemoteResult();
}

void TStatementRemote::PackParameters(TRemoteConnection& Remote, const TStatementParameters& Parameters) {
  PackParameterSet(Remote.RequestWriter(), Parameters);
}

TDataCursor* TStatementRemote::ExecuteStatement(const TStatementParameters& Parameters, bool GenPlan,
                                                std::string& PlanText) {
  TQueryStatement& s = FStatement;
  // One flag on the wire covers three kinds of progress callback, so a single one set is enough to
  // ask for notifications.
  const bool send_progress = s.FAbortProgressCallback != nullptr || s.FProgressCallback != nullptr ||
                             s.FSteppedProgressCallback != nullptr;
  Request(
      REQUEST_EXECUTESTMT,
      [&](TRemoteConnection& R) {
        PackParameters(R, Parameters);
        if (PeerHas(R.RemoteEngineVersion(), vgCompressionThresholds)) R.PackBool(GenPlan);
        R.PackBool(send_progress);
        R.PackBool(s.FDataLostCallback != nullptr);
        R.PackBool(s.FLogCallback != nullptr);
      },
      [&](TRemoteConnection& R) {
        s.FExecutionTime = R.UnpackDouble();
        s.FRowsAffected = R.UnpackInt<int32_t>();
        // The plan is in the reply only if it was asked for and the server knows the flag.
        // Otherwise PlanText keeps what the caller had in it.
        if (GenPlan && PeerHas(R.RemoteEngineVersion(), vgCompressionThresholds)) {
          const std::span<const uint8_t> plan = R.UnpackSizedBytes();
          PlanText.assign(plan.begin(), plan.end());
        }
        if (s.FStatementType == kStatementSelect) {
          // OpenRemoteResult releases the old result as well, but a SELECT whose reply ends here
          // has no block to open, and its earlier cursor must still go.
          FreeRemoteResult();
          if (R.RemainingReplySize() > 0) OpenRemoteResult(R);
        }
        // Comes last because the table names of a START TRANSACTION close the reply.
        MirrorTransaction(R);
      });
  // The statement keeps ownership; the pointer is good until the next prepare, execution of a
  // SELECT or release.
  return s.FStatementType == kStatementSelect ? FRemoteResultTable.get() : nullptr;
}

// The database object follows the server's transaction without a request.
void TStatementRemote::MirrorTransaction(TRemoteConnection& Remote) {
  TDataDirectory& directory = FStatement.DataDirectory();
  switch (FStatement.FStatementType) {
    case kStatementStartTransaction: {
      std::vector<std::string> names;
      // The names are taken off the reply before the transaction check, so they are consumed even
      // when nothing is started.
      if (PeerHas(Remote.RemoteEngineVersion(), vgTransactionTables)) names = UnpackNameList(Remote.ReplyReader());
      if (directory.InTransaction()) return;
      plat::TStringList tables;
      for (std::string& name : names) tables.Add(std::move(name));
      // Without names a null pointer is passed, not an empty list.
      directory.StartTransaction(true, tables.Count() > 0 ? &tables : nullptr);
      return;
    }
    case kStatementRollback:
      if (directory.InTransaction()) directory.RollbackTransaction(true);
      return;
    case kStatementCommit:
      if (directory.InTransaction()) directory.CommitTransaction(false, true, true);
      return;
    default:
      return;
  }
}

void TStatementRemote::FreeStatement() {
  try {
    // With no handle or no connection nothing is sent, yet the local result is still released.
    // Once a request succeeds the handle becomes 0, so a second call sends none.
    if (FRemoteID != 0 && FStatement.DataSession().Connected()) Request(REQUEST_FREESTMT, {});
    FRemoteID = 0;
    FreeRemoteResult();
  } catch (...) {
    // Freeing reports nothing: the server frees a session's statements
    // with the session.
  }
}

void TStatementRemote::SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                         bool SendProgress) {
  // The server knows databases by their configured names; "" (this
  // statement's own) goes as the name this database was opened by.
  const std::string& target = NewDataDirectoryName.empty() ? FStatement.DataDirectory().Name() : NewDataDirectoryName;
  Request(REQUEST_SAVERESULT, [&](TRemoteConnection& R) {
    R.PackString(target);
    R.PackString(NewTableName);
    R.PackBool(SendProgress);
  });
}

// ---- The result -------------------------------------------------------------------------------------

TDataDirectory* TStatementRemote::OpenResultDataDirectory(TRemoteConnection& Remote) {
  TDataSession& session = FStatement.DataSession();
  // A canned result's block has no database name: the next value is already the cursor's identity,
  // so nothing may be read here.
  if (!FStatement.FIsLiveResult) {
    FRemoteResultDataDirectoryName = kRemoteQueryDatabase;
    return session.OpenDataDirectory(FRemoteResultDataDirectoryName, "", false, true, true);
  }
  std::string name = Remote.UnpackString();
  const int32_t handle =
      PeerHas(Remote.RemoteEngineVersion(), vgLiveQueryDatabase) ? Remote.UnpackInt<int32_t>() : 0;
  FRemoteResultDataDirectoryName = std::move(name);
  TDataDirectory* directory = session.OpenDataDirectory(FRemoteResultDataDirectoryName, "", false, true, true);
  // An object that already has a handle keeps it: one opened with 7 stays at 7 when the server
  // states 12, while a new one with 0 takes 12.
  if (directory->RemoteID() == 0 && handle != 0) directory->SetRemoteID(handle);
  return directory;
}

void TStatementRemote::OpenRemoteResult(TRemoteConnection& Remote) {
  FreeRemoteResult();
  FRemoteResultDataDirectory = OpenResultDataDirectory(Remote);
  // The database object is open from here on, so any failure has to close it again along with a
  // half-built cursor.
  try {
    FRemoteResultTable = std::make_unique<TDataCursor>(*FRemoteResultDataDirectory, true);
    TCursorRemote& cursor = FRemoteResultTable->Remote();
    cursor.UnpackResultSetInfo(Remote.ReplyReader());
    // The local open sits between the two reads of the block; both reads must keep the order in
    // which the server wrote them.
    FRemoteResultTable->OpenCursor(true, false);
    cursor.UnpackResultSetCursorInfo(Remote);
    if (FStatement.FIsLiveResult) {
      if (FStatement.FSelectAllColumns) {
        FRemoteResultTable->SetDefaultFieldMapping();
      } else {
        ReadResultFields(Remote);
      }
    }
  } catch (...) {
    FreeRemoteResult();
    throw;
  }
}

// The fields and, for a computed one, its tree, computed here as on the
// server.
void TStatementRemote::ReadResultFields(TRemoteConnection& Remote) {
  TDataCursor& result = *FRemoteResultTable;
  const std::vector<TCursorRemote::TResultSetField> fields =
      TCursorRemote::UnpackResultSetFields(Remote.ReplyReader(), FStatement.DataEngine());
  std::vector<TFieldDefinition> definitions;
  definitions.reserve(fields.size());
  for (const TCursorRemote::TResultSetField& field : fields) definitions.push_back(field.Definition);
  // The trees point into this arena, so it must outlive the field expressions built from them.
  FResultArena = std::make_unique<ExpTokenArena>();
  std::vector<TExpToken*> trees(fields.size(), nullptr);
  const bool old_peer = Remote.RemoteEngineVersion() <= vgOldExpressionNodes;
  for (size_t i = 0; i < fields.size(); ++i) {
    // No packed expression means a plain column; its tree stays null and the second loop skips it.
    if (fields[i].PackedExpression.empty()) continue;
    if (UnpackExpTokenTree(fields[i].PackedExpression, *FResultArena, trees[i], old_peer) == 0) {
      FStatement.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
    }
  }
  // The mapping has to be in place before the expressions, since each one is built from the
  // definition found by position in the result.
  result.SetFieldMapping(definitions);
  for (size_t i = 0; i < trees.size(); ++i) {
    if (trees[i] == nullptr) continue;
    // Field positions count from 1, so the tree at index 0 belongs to position 1.
    const auto position = static_cast<uint16_t>(i + 1);
    result.SetFieldExpression(
        position, std::make_shared<TResultExpression>(result, trees[i], result.GetFieldDefinitionByPos(position)));
  }
}

void TStatementRemote::FreeRemoteResult() {
  // The members are emptied first, so the statement already shows no result while the parts close.
  // The order matters: the cursor goes before the arena its expressions use, and the database it
  // was built on goes last. With nothing open the call does nothing.
  std::unique_ptr<TDataCursor> cursor = std::move(FRemoteResultTable);
  TDataDirectory* directory = std::exchange(FRemoteResultDataDirectory, nullptr);
  FRemoteResultDataDirectoryName.clear();
  if (cursor) {
    IgnoringErrors([&] { cursor->CloseCursor(true); });
    cursor.reset();
  }
  FResultArena.reset();
  if (directory != nullptr) FStatement.DataSession().CloseDataDirectory(directory, true);
}

}  // namespace nimbra
