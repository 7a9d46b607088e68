// TStatementRemote: the remote half of a TQueryStatement whose database
// belongs to a remote session. The statement owns one; each operation is
// one request to the database server, and the statement keeps only what
// the server reports, plus a client-side cursor on a SELECT's result.
//
//   code  values                                       reply
//   790   database's RemoteID 4                        statement handle 4
//   800   handle 4, SQL length N 4, SQL text (N        type 1, IsLive 1, Inplace 1,
//         bytes), WantLiveResult 1, MaxNumOfRows 4,    SelectAll 1, [ParametersCount
//         [line 4, column 4 (4.09)]                    4 (above 4.03)], another
//                                                      statement's table name (4.01)
//   810   handle 4, parameter set, [GenPlan 1          time 8, rows 4, [plan length 4,
//         (4.11)], SendProgress 1, SendDataLost 1,     plan (4.11 with GenPlan)], a
//         SendLog 1                                    SELECT's result block, a START
//                                                      TRANSACTION's tables (4.06)
//   820   handle 4                                     empty
//   830   handle 4, target database, table name,       empty
//         SendProgress 1
//
// Result block (the server builds its result cursor when it executes, so
// the block comes with every 810 of a SELECT that has a result): a live
// result's database name and, from 4.24, that database's server handle;
// the cursor's identity, static table information, cursor information and
// index position (TCursorRemote::UnpackResultSetInfo and
// UnpackResultSetCursorInfo); then a live result's fields unless it
// selects all columns. A canned result's cursor lives in the client-side
// database "Remote_Query", a live one's in the database object of the
// server's database name; both are opened here without a request, and a
// database handle from the server becomes the object's RemoteID only when
// it has none. The old result is released before a new one is read.
//
// Callbacks while a statement runs: progress 2, progress with abort 3
// (answered with Abort), stepped progress 4, log lines 5 and data-lost
// questions 6 (answered with Continue, then StopAsking) reach the
// statement's callbacks; the answer goes back also when none is set.
// The statement asks the server for the notifications it has callbacks
// for.
//
// Transactions: after START TRANSACTION, ROLLBACK and COMMIT the database
// object follows the server without a request; a START TRANSACTION while
// it is in a transaction starts no second one.
//
// Errors: the server's error is raised as the engine error it carries; a
// lost connection as NIMBRA_REMOTECOMMLOST (11276); a reply value out of
// bounds as NIMBRA_UNCOMPRESS (15002). Freeing swallows every error and
// sends nothing on a session that is not connected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "engine/wire/wire_callbacks.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
class TRemoteConnection;

class TStatementRemote {
 public:
  // The name of the client-side database of canned results.
  static constexpr const char* kRemoteQueryDatabase = "Remote_Query";

  explicit TStatementRemote(TQueryStatement& Statement);
  // Releases the result cursor (no request).
  ~TStatementRemote();
  TStatementRemote(const TStatementRemote&) = delete;
  TStatementRemote& operator=(const TStatementRemote&) = delete;

  int32_t RemoteID() const { return FRemoteID; }
  TDataCursor* ResultTable() const { return FRemoteResultTable.get(); }
  TDataDirectory* ResultDataDirectory() const { return FRemoteResultDataDirectory; }
  const std::string& ResultDataDirectoryName() const { return FRemoteResultDataDirectoryName; }

  // 790.
  void CreateStatement();
  // 800; the statement takes the reported facts.
  void PrepareStatement(std::string_view SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);
  // 810; nil for a statement without a result cursor.
  TDataCursor* ExecuteStatement(const TStatementParameters& Parameters, bool GenPlan, std::string& PlanText);
  // 820, then the result released; errors end it silently.
  void FreeStatement();
  // 830.
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress);

  // The parameter set of 810 (engine/core/packed_params.h).
  static void PackParameters(TRemoteConnection& Remote, const TStatementParameters& Parameters);
  // The result block, the old result released first.
  void OpenRemoteResult(TRemoteConnection& Remote);
  // Closes and frees the result cursor and closes its database object.
  void FreeRemoteResult();

 private:
  TRemoteConnection& Connection() const;
  int64_t RemoteEngineVersion() const;
  void Request(uint16_t Code, const std::function<void(TRemoteConnection&)>& PackValues,
               const std::function<void(TRemoteConnection&)>& ReadReply = {});
  bool AnswerCallback(const TCallbackMessage& Message, TCallbackAnswer& Answer);
  TDataDirectory* OpenResultDataDirectory(TRemoteConnection& Remote);
  void ReadResultFields(TRemoteConnection& Remote);
  void MirrorTransaction(TRemoteConnection& Remote);

  TQueryStatement& FStatement;
  int32_t FRemoteID = 0;
  std::string FRemoteResultDataDirectoryName;
  TDataDirectory* FRemoteResultDataDirectory = nullptr;
  // The trees of the result's expression fields; declared before the
  // cursor that computes with them, so destroyed after it.
  std::unique_ptr<ExpTokenArena> FResultArena;
  std::unique_ptr<TDataCursor> FRemoteResultTable;
};

}  // namespace nimbra
