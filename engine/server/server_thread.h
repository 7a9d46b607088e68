// The connection objects of the database server: one per accepted TCP
// connection, served on a thread of the listener (bind_server_socket.h).
//
// TBaseThread is the transport shared by both ports: it receives a framed
// message (wire_transport.h), decodes it (BeginUnpack), hands the request
// code to HandleReceive, and encodes and sends the reply (EndPack, Send). It
// sends server callback messages and serves the requests that arrive while
// it waits for their answer. TServerThread is the database port: the
// dispatch with the session lock and the session requests (connect, ping,
// reconnect, login, logout, session parameters, in-memory tables, own
// password); every other code gets the invalid-request reply until its
// handler exists. The administration port's connection is TAdminThread
// (admin_thread.h).
//
// Connection lifecycle: ClientExecute runs Initialize, serves requests until
// the client goes away, a wait exceeds the connection timeout, a message is
// broken, a send fails or a refusal closes the connection, then Reset. The
// listener's thread cache reuses connection objects, so Reset leaves
// nothing of one client for the next.
//
// Threads: the serving thread alone reads, writes and closes the socket.
// Another thread ends a connection only through CloseConnection or Terminate
// (a shutdown of the socket under the socket lock), which makes the serving
// thread's waits end. SessionHandle is atomic: the listener counts the
// connections without a session, and a session's disconnection from another
// thread clears it.
//
// Callbacks and nesting: while a callback waits for its answer the
// interrupted request holds pointers into its session. Requests that may
// not nest (request_table.h) and requests naming an object the interrupted
// request works on (registered through TBusyObject) get 11308 while the wait
// goes on; a callback asked for during a callback wait gets its default
// answer without a message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_log_record.h"
#include "engine/core/engine_hooks.h"
#include "engine/wire/request_table.h"
#include "engine/server/server_session.h"
#include "engine/wire/tcp_socket.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"
#include "engine/wire/wire_transport.h"
#include "engine/storage/data_records.h"

namespace nimbra {

class TDataServer;
class TDataCursor;
class TExpToken;
struct TPackedParams;
class TDataDirectory;
class TDirectoryStatement;
class TQueryStatement;
struct TNewTableDefinition;
struct TParamRecord;

// Results of Receive and ReceiveCallback.
inline constexpr int kReceiveTimeout = kReceiveNothing;
inline constexpr int kReceiveOk = kReceiveComplete;
inline constexpr int kReceiveBad = kReceiveBroken;

// A client process text may name a folder: 1 to 80 printable ASCII bytes
// without "/", "\", "*", "?" or ":".
bool ValidClientProcess(const std::string& Process);

class TBaseThread : public TSessionConnection {
 public:
  explicit TBaseThread(TDataServer& Server);
  ~TBaseThread() override;
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Serves one accepted connection until it ends; SessionlessLimitMs bounds
  // how long it may stay without a session.
  void ClientExecute(TTcpSocket Socket, int SessionlessLimitMs);
  // From any thread: the serving thread stops at its next wait.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // ---- TSessionConnection -----------------------------------------------------------
  void SetSessionHandle(int32_t Handle) override { FSessionHandle.store(Handle); }
  std::string ClientAddress() const override { return FClientAddress; }
  std::string ClientProcess() const override { return FClientProcess; }
  uint32_t ClientThread() const override { return FClientThread; }
  bool ClientEncrypted() const override { return FClientEncrypted; }
  // From any thread: shuts the socket down; the serving thread closes it.
  void CloseConnection() override;

  int32_t SessionHandle() const { return FSessionHandle.load(); }
  // The bytes its message buffers hold. Only while no connection is served
  // (the listener asks it of parked connection objects).
  size_t BufferBytes() const;
  int64_t ClientVersion() const { return FClientVersion; }
  uint8_t ClientCompression() const { return FClientCompression; }
  const std::string& ClientUniqueID() const { return FClientUniqueID; }
  TDataServer& DataServer() const { return FDataServer; }

  // Sends a callback message and, for the types that have one, waits for
  // the answer, serving nested requests meanwhile. The default answer when
  // the connection ends, the wait runs out, the thread is terminated or a
  // callback wait is already running.
  TCallbackAnswer DoCallback(const TCallbackMessage& Message);

  // Marks an object the running request works on for as long as it lives; a
  // nested request naming it gets 11308 (see IsBusyObject).
  class TBusyObject {
   public:
    TBusyObject(TBaseThread& Thread, const void* Object);
    ~TBusyObject();
    TBusyObject(const TBusyObject&) = delete;
    TBusyObject& operator=(const TBusyObject&) = delete;

   private:
    TBaseThread& FThread;
    const void* FObject;
  };
  bool IsBusyObject(const void* Object) const { return FBusyObjects.count(Object) != 0; }
  bool InCallbackWait() const { return FCallbackDepth > 0; }

 protected:
  virtual void Initialize();
  virtual void Reset();
  // The dispatch of both ports: 0 connect, 1 ping (nothing), 10 reconnect
  // (a false connect or reconnect closes the connection after the reply),
  // 30 logout, everything else on the connection's session. Callback is
  // true for a request served during a callback wait, whose session the
  // interrupted request has locked. The base's steps answer with the
  // invalid-request reply.
  virtual void HandleReceive(uint16_t RequestCode, bool Callback);
  virtual bool HandleConnect();
  virtual bool HandleReconnect();
  virtual void HandleLogout();
  virtual void DispatchOnSession(uint16_t RequestCode, bool Callback);
  // The values of a connect and of a reconnect (the handle is returned);
  // the client's unique ID is cleared, or read from a 4.38 reconnect.
  void ReadConnectValues();
  int32_t ReadReconnectValues();
  // A count that must be 0 or more (15002 otherwise).
  int32_t UnpackCount();
  // A name list: a count and that many strings, the count bounded by what
  // the request still holds (15002 otherwise).
  std::vector<std::string> UnpackNameList();
  void PackNameList(const std::vector<std::string>& Names);
  // The last step of a reconnect: the user's connection limit (11282, logged
  // with Refused) or result 0 (logged with Accepted).
  struct TReconnectTexts {
    const char* Accepted;
    const char* Refused;
  };
  bool CountReconnectedUser(TBaseSession& Session, const TReconnectTexts& Texts);

  // ---- Reading the request ----------------------------------------------------------
  uint16_t RequestCode() const { return FReader.Header().Code; }
  std::string UnpackString() { return FReader.UnpackString(); }
  template <typename T>
  T UnpackInt() {
    return FReader.UnpackInt<T>();
  }
  bool UnpackBool() { return FReader.UnpackBool(); }
  std::span<const uint8_t> UnpackBytes() { return FReader.UnpackBytes(); }
  std::span<const uint8_t> UnpackSizedBytes() { return FReader.UnpackSizedBytes(); }
  // A value of exactly Size bytes; 15002 for another width.
  void UnpackFixed(void* Buffer, size_t Size) { FReader.UnpackFixed(Buffer, Size); }
  double UnpackDouble() { return FReader.UnpackDouble(); }
  size_t UnpackRemaining() const { return FReader.RemainingBytes(); }
  TWireReader& Reader() { return FReader; }

  // ---- Building the reply -----------------------------------------------------------
  void SetResultCode(uint16_t Code) { FResultCode = Code; }
  void BeginPack() { FWriter.BeginPack(); }
  void Pack(const void* Buffer, size_t Size) { FWriter.Pack(Buffer, Size); }
  void PackString(std::string_view S) { FWriter.PackString(S); }
  template <typename T>
  void PackInt(T Value) {
    FWriter.PackInt<T>(Value);
  }
  void PackBool(bool Value) { FWriter.PackBool(Value); }
  void PackDouble(double Value) { FWriter.PackDouble(Value); }
  TWireWriter& Writer() { return FWriter; }
  // Result 0 and an empty area to fill.
  void BeginReply() {
    SetResultCode(0);
    BeginPack();
  }
  void EndPack();
  // The server-information requests both ports serve (900, 901, 990, 1090,
  // 1100, 1240, 1250; server_information.cpp) for the logged-in UserName;
  // false for another code. Errors become the error reply. 1090 gives the
  // server's name on the database port, its description on the other.
  bool HandleInformationRequest(uint16_t Code, const std::string& UserName, TServerPort Port);
  // Logs the exception and builds the error reply.
  void HandleException(std::exception_ptr E, const std::string& UserName, const std::string& AdditionalInfo = {});
  // False (and the invalid-request reply built) when the session has no user.
  bool CheckLoggedIn(const TBaseSession* Session);
  void PackInvalidRequest();
  // A connection-level refusal: the result code with an empty area.
  void PackRefusal(uint16_t Code);
  // After a refused login for wrong credentials: counts the failure of this
  // connection's address and holds the reply back for its back-off (logged
  // with the failure's number), outside the session's lock.
  void DelayFailedLogin(const std::string& UserName);
  // Result 0: the session handle, the server version, the build number (to
  // 4.23 and later), the edition, the unique ID (to 4.38 and later).
  void PackConnectReply(const TBaseSession& Session);

  // A log event with this connection's facts.
  struct TConnectionLog {
    TLogCategory Category = lcInformation;
    TLogEventType EventType = leNone;
    std::string Text{};
    std::string UserName{};
    int32_t SessionHandle = 0;
  };
  void LogConnectionEvent(const TConnectionLog& Entry);
  // Prefix + the exception's message + "]", category error.
  void LogInternalError(const std::string& Prefix, std::exception_ptr E);

  // Connection facts set by connect and reconnect.
  bool FCloseAfterSend = false;
  bool FInitializingConnection = true;
  int64_t FClientVersion = 0;
  bool FClientEncrypted = false;
  uint8_t FClientCompression = 0;
  std::string FClientAddress;
  std::string FClientUniqueID;
  std::string FClientProcess;
  uint32_t FClientThread = 0;

 private:
  struct TReplyState {
    TWireWriter Writer;
    uint16_t ResultCode = 0;
    std::vector<uint8_t> Frame;
  };

  int Receive();
  bool Send();
  // Decodes the received frame; false when it is broken.
  bool BeginUnpack();
  void ProcessReceive();
  int ReceiveCallback();
  void ServeNested();
  bool SocketOpen() const { return FSocket.Connected() && !FSocketClosed.load(); }
  int WaitLimitMs() const;
  // Waits FReplyDelayMs, or less when the connection is closed meanwhile.
  void WaitReplyDelay();
  void ReleaseBuffers();
  TCryptoState* ConnectionCipher();

  TDataServer& FDataServer;
  TTcpSocket FSocket;
  mutable std::mutex FSocketSection;  // guards shutdown against close
  std::atomic<bool> FSocketClosed{false};
  std::condition_variable FSocketClosedSignal;  // with FSocketSection
  std::atomic<bool> FTerminated{false};
  std::atomic<int32_t> FSessionHandle{0};
  int64_t FSessionDeadlineMs = 0;  // tick by which a session must exist
  TCryptoState FClientEncryptionData;
  std::vector<uint8_t> FReceiveFrame;
  TWireReader FReader;
  TWireWriter FWriter;
  uint16_t FResultCode = 0;
  std::vector<uint8_t> FSendFrame;
  int FReplyDelayMs = 0;  // the wait before this request's reply goes out
  int FCallbackDepth = 0;
  std::multiset<const void*> FBusyObjects;
};

// The database port.
class TServerThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

  // The engine session's password and procedure-progress callbacks; the
  // client data is the connection, nil while the session has none (then the
  // default answer applies).
  static bool PasswordCallback(void* ClientData);
  static void ProcedureProgressCallback(void* ClientData, const std::string& Status, uint16_t PercentDone,
                                        bool& Abort);

 protected:
  void Reset() override;
  // Codes beyond the session requests; the base gives 11308. Session is
  // logged in and locked for the request.
  virtual void HandleSessionRequest(uint16_t RequestCode, TServerSession& Session);

 private:
  bool HandleConnect() override;
  bool HandleReconnect() override;
  void HandleLogin(TServerSession& Session);
  void HandleLogout() override;
  void HandleSessionParams(TServerSession& Session);
  void HandleDeleteMemoryTables(TServerSession& Session);
  void HandleOwnPassword(TServerSession& Session);
  void DispatchOnSession(uint16_t RequestCode, bool Callback) override;
  bool ConnectRefusal(bool Reconnect);

  // ---- The handler frame (handler_frame.cpp) ----------------------------------------------
  // One database-port handler: reads its values, calls the engine, replies.
  // The frame catches what it raises and builds the error reply.
  using THandler = void (TServerThread::*)(TServerSession& Session);
  struct THandlerEntry {
    uint16_t Code;
    THandler Handle;
  };
  static const THandlerEntry* FindHandler(uint16_t Code);
  // Handle resolution: the next value is a handle of this session's table;
  // unknown, foreign, freed or busy in an interrupted request: 11308.
  TDataDirectory& GetDataDirectory(TServerSession& Session);
  enum class TCursorState : uint8_t { Open, Any };
  TDataCursor& GetDataCursor(TServerSession& Session, TCursorState State = TCursorState::Open);
  TDirectoryStatement& GetQueryStatement(TServerSession& Session);
  // 11276 for a request into a database whose hold a dead session gave up.
  void CheckNothingLost(TServerSession& Session, const TDataDirectory& Directory);
  [[noreturn]] void RaiseInvalidRequest();
  // Values of exactly the cursor's sizes (15002 otherwise).
  std::vector<uint8_t> UnpackRecord(const TDataCursor& Cursor);
  std::vector<uint8_t> UnpackBookmark(TDataCursor& Cursor);
  std::vector<uint8_t> UnpackKey(const TDataCursor& Cursor);
  // The client's bookmark, BOF and EOF; the cursor is put there.
  void UnpackPosition(TDataCursor& Cursor);
  // A table name that must be plain (11288 with the user and database).
  std::string UnpackTableName(const TServerSession& Session, const TDataDirectory& Directory);
  // The cursor (closed) takes TableName; a temporary mark it keeps only for
  // the same name.
  void SetCursorTable(TDataCursor& Cursor, const std::string& TableName);
  // A file name that must be plain, inside the database folder and none of
  // the database's own files (11288); the full path.
  std::string UnpackConfinedFileName(const TServerSession& Session, const TDataDirectory& Directory);
  std::string FAdditionalInfo;  // for the error log of the running request

  // ---- Databases, transactions, backup (database_handlers.cpp) ----------------------------
  void HandleGetTableNames(TServerSession& Session);
  void HandleOpenDataDirectory(TServerSession& Session);
  void HandleCloseDataDirectory(TServerSession& Session);
  void HandleAddPassword(TServerSession& Session);
  void HandleDeletePassword(TServerSession& Session);
  void HandleDeleteAllPasswords(TServerSession& Session);
  void HandleStartTransaction(TServerSession& Session);
  void HandleCommitTransaction(TServerSession& Session);
  void HandleRollbackTransaction(TServerSession& Session);
  void HandleBackup(TServerSession& Session);
  void HandleBackupInfo(TServerSession& Session);
  void HandleRestore(TServerSession& Session);
  bool RunWithDirectoryCallbacks(TDataDirectory& Directory, const std::function<bool(bool, bool)>& Run);
  void ReplySucceeded(bool Succeeded);
  void HandleInformation(TServerSession& Session);
  // Takes the database's cursors and statements out of the session's
  // tables before the database frees them.
  void ForgetDirectoryObjects(TServerSession& Session, TDataDirectory& Directory);

  // ---- The cursor family (cursor_handlers.cpp) --------------------------------------------
  void PackCursorInfo(TDataCursor& Cursor);
  void PackStaticTableInfo(TServerSession& Session, TDataCursor& Cursor);
  void HandleCreateCursor(TServerSession& Session);
  void HandleOpenCursor(TServerSession& Session);
  void HandleCloseCursor(TServerSession& Session);
  void HandleFreeCursor(TServerSession& Session);
  void HandleSetIndexName(TServerSession& Session);
  void HandleSetToBegin(TServerSession& Session);
  void HandleSetToEnd(TServerSession& Session);
  void HandleSetToRecordNumber(TServerSession& Session);
  void HandleSetToCursor(TServerSession& Session);
  void HandleGetCurrentRecord(TServerSession& Session);
  void HandleGetNextRecord(TServerSession& Session);
  void HandleGetPriorRecord(TServerSession& Session);
  void HandleReadRecords(TServerSession& Session, bool Forward);
  void HandleAppendRecord(TServerSession& Session);
  void HandleModifyRecord(TServerSession& Session);
  void HandleDeleteRecord(TServerSession& Session);
  void HandleCancelRecord(TServerSession& Session);
  void UnpackModifiedBlobs(TDataCursor& Cursor, std::vector<uint8_t>& Record);
  void HandleFlushBuffers(TServerSession& Session);
  void HandleFlushOSBuffers(TServerSession& Session);
  void HandleRefresh(TServerSession& Session);
  void HandleSetToBookmark(TServerSession& Session);
  void HandleSetRange(TServerSession& Session);
  void HandleResetRange(TServerSession& Session);
  void HandleFind(TServerSession& Session);
  void HandleLocate(TServerSession& Session);
  void HandleLockTable(TServerSession& Session);
  void HandleUnlockTable(TServerSession& Session);
  void HandleUnlockRecord(TServerSession& Session);
  void HandleLockSemaphore(TServerSession& Session);
  void HandleUnlockSemaphore(TServerSession& Session);
  void HandleGetDataHeader(TServerSession& Session);
  void HandleTableExists(TServerSession& Session);
  void HandleTableSize(TServerSession& Session);

  // ---- BLOBs, the cloned record, filters (blob_handlers.cpp) -------------------------------
  void PackBlobBuffers(TDataCursor& Cursor);
  void HandleCloneCurrentRecord(TServerSession& Session);
  void HandleOpenBlob(TServerSession& Session);
  void HandleFreeBlob(TServerSession& Session);
  void HandleFreeAllBlobs(TServerSession& Session);
  void HandleGetBlob(TServerSession& Session);
  void HandlePutBlob(TServerSession& Session);
  void HandleTruncateBlob(TServerSession& Session);
  void HandleGetBlobSize(TServerSession& Session);
  void HandleAddCallbackFilter(TServerSession& Session);
  void HandleFilterRequest(TServerSession& Session, uint16_t Code);
  void HandleDropFilter(TServerSession& Session);
  void HandleActivateFilter(TServerSession& Session);
  void HandleDeactivateFilter(TServerSession& Session);

  // ---- Table maintenance (maintenance_handlers.cpp) ---------------------------------------
  // The blocks of 470 and 480 into a table's definition (bounded: 15002,
  // 9492 and 9487 naming the table).
  void UnpackTextIndexParams(TNewTableDefinition& Definition);
  void PackTextIndexParams(TDataCursor& Cursor);
  TNewTableDefinition UnpackTableSettings();
  void UnpackStructure(const std::string& TableName, TNewTableDefinition& Definition);
  // Import and export columns: a 2-byte count and that many definitions,
  // the count bounded by what the request still holds (15002).
  std::vector<TFieldDefinition> UnpackDefinitionList();
  // A cursor for a request naming its table: resolved (closed or open), the
  // right checked, the plain table name read.
  TDataCursor& NamedTableCursor(TServerSession& Session, TDatabaseRight Right, std::string& TableName);
  // An open cursor, the right checked, the client's position taken.
  TDataCursor& PositionedCursor(TServerSession& Session, std::optional<TDatabaseRight> Right);
  void ReplyCursorInfo(TDataCursor& Cursor);
  void HandleCreateTable(TServerSession& Session);
  void HandleAlterTable(TServerSession& Session);
  void HandleRepairTable(TServerSession& Session);
  void HandleUpgradeTable(TServerSession& Session);
  void HandleEmptyTable(TServerSession& Session);
  void HandleDeleteTable(TServerSession& Session);
  void HandleRenameTable(TServerSession& Session);
  void HandleOptimizeTable(TServerSession& Session);
  void HandleCopyTable(TServerSession& Session);
  void HandleImportTable(TServerSession& Session);
  void HandleExportTable(TServerSession& Session);
  void HandleLoadFromStream(TServerSession& Session);
  void HandleSaveToStream(TServerSession& Session);
  void HandleAddPrimaryIndex(TServerSession& Session);
  void HandleAddSecondaryIndex(TServerSession& Session);
  void HandleAddIndex(TServerSession& Session, bool Primary);
  void HandleDeleteIndex(TServerSession& Session);
  void HandleDeleteAllIndexes(TServerSession& Session);
  void HandleTextIndexParams(TServerSession& Session);
  // ---- Record blocks (record_block_handlers.cpp) ------------------------------------------
  // A value of exactly Count x Size bytes (15002 otherwise).
  std::vector<uint8_t> UnpackBlockValue(int32_t Count, size_t Size);
  // The parameter record values of 1340 and 1350 for the cursor's fields.
  TParamRecord UnpackParamRecord(TDataCursor& Cursor);
  // 1270 to 1320, told apart by the request code.
  void HandleReadRecordBlock(TServerSession& Session);
  void HandleRefreshRecordBlock(TServerSession& Session);
  // 1340 and 1350.
  void HandleChangeRecordBlock(TServerSession& Session);
  void HandleDeleteRecordBlock(TServerSession& Session);

  // ---- SQL statements (statement_handlers.cpp) --------------------------------------------
  struct TParameterBlock {
    std::vector<TFieldDefinition> Definitions;
    std::vector<const TFieldDefinition*> Pointers;
    std::vector<uint8_t> Record;
    std::vector<std::string> Blobs;
    std::vector<std::string_view> LongValues;
  };
  TParameterBlock UnpackParameters();
  void PackStatementResult(TServerSession& Session, TDirectoryStatement& Handle, TDataCursor& Result);
  void LogTransactionStatement(TServerSession& Session, TQueryStatement& Statement);
  void PackTransactionTables(TDataDirectory& Directory);
  void HandleCreateStatement(TServerSession& Session);
  void HandlePrepareStatement(TServerSession& Session);
  void HandleExecuteStatement(TServerSession& Session);
  void HandleFreeStatement(TServerSession& Session);
  void HandleSaveResult(TServerSession& Session);

  // ---- Expression trees (expression_trees.cpp) ----------------------------------------------
  void HandleAddExpressionFilter(TServerSession& Session);
  // Size 4 and the packed tree, in the client's node numbering.
  void PackExpressionTree(const TExpToken& Tree);
  // A live result's fields with its computed fields' trees.
  void PackResultFields(TDataCursor& Result);

  // ---- Server procedures (procedure_handler.cpp) -------------------------------------------
  void HandleProcedure(TServerSession& Session);
  // Count 2, the definitions, the values (a BLOB's 9-byte slot and its
  // bytes); 15002 for a definition whose value is not in the block.
  void PackParameters(const TPackedParams& Packed);
};
}  // namespace nimbra
