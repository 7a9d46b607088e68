// TEngineEvents: the engine instance's handlers of the engine's hooks and
// server events, and the bridges that carry each hook to its handler.
//
// The server, transaction and SQL trigger bridges are installed for the
// instance's lifetime (they call nothing while no handler is assigned); the compression and text-index
// bridges are installed while their handler is assigned, so clearing
// OnCompress switches the engine back to zlib at once, also while it runs.
//
// Threads: handlers may be set and cleared while the engine runs. A bridge
// takes a copy of its handler under the slot's lock and calls the copy
// outside it, so a handler never runs under a component lock. Engine texts
// (cp1252) reach handlers as UTF-8 and come back converted. A cipher
// bridge whose handler was cleared after the engine read the hook raises; a
// codec bridge then uses whatever codec is installed now. Every handler
// gets the instance as Sender. A handler's exception passes to the engine
// operation on its thread (the engine turns a compression failure into
// 15001/15002; a text filter that raises leaves the text as it was).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/statement_type.h"
#include "engine/core/data_log_record.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/object.h"
#include "platform/rtl/variant.h"

namespace nimbra {

class TNIMBRAEngineInstance;
class TNIMBRASession;
class TNIMBRADatabase;
class TNIMBRARecord;
class TNIMBRAParams;
class TDataEngine;

// An error handler's answer: re-raise the failed operation's exception,
// abort silently, or repeat the operation.
enum TDataAction : uint8_t { daFail = 0, daAbort = 1, daRetry = 2 };

// One handler, set and read as a whole copy.
template <typename Handler>
class TEventSlot {
 public:
  void Set(Handler Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FHandler = std::move(Value);
  }
  Handler Get() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHandler;
  }
  bool Assigned() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<bool>(FHandler);
  }

 private:
  mutable std::mutex FLock;
  Handler FHandler;
};

class TEngineEvents {
 public:
  using TSender = TNIMBRAEngineInstance;
  using TServerNotifyEvent = std::function<void(TSender& Sender)>;
  using TServerLogEvent = std::function<void(TSender& Sender, const TDataLogRecord& LogRecord)>;
  using TServerLogCountEvent = std::function<void(TSender& Sender, int32_t& LogCount)>;
  using TServerLogRecordEvent = std::function<void(TSender& Sender, int32_t Number, TDataLogRecord& LogRecord)>;
  using TServerConnectEvent = std::function<void(TSender& Sender, bool IsEncrypted,
                                                 const std::string& ConnectAddress, plat::TObject*& UserData)>;
  using TServerReconnectEvent = std::function<void(TSender& Sender, bool IsEncrypted,
                                                   const std::string& ConnectAddress, plat::TObject* UserData)>;
  using TServerLoginEvent = std::function<void(TSender& Sender, const std::string& UserName,
                                               plat::TObject* UserData)>;
  using TServerLogoutEvent = std::function<void(TSender& Sender, plat::TObject*& UserData)>;
  using TServerDisconnectEvent = std::function<void(TSender& Sender, plat::TObject* UserData,
                                                    const std::string& LastConnectAddress)>;
  using TServerScheduledEvent = std::function<void(TSender& Sender, const std::string& EventName, bool& Completed)>;
  using TServerProcedureEvent = std::function<void(TSender& Sender, TNIMBRASession& ServerSession,
                                                   const std::string& ProcedureName)>;
  using TStartTransactionEvent = std::function<void(TSender& Sender, TNIMBRASession& TriggerSession,
                                                    TNIMBRADatabase& TriggerDatabase, const plat::TStrings* Tables)>;
  using TTransactionEvent = std::function<void(TSender& Sender, TNIMBRASession& TriggerSession,
                                               TNIMBRADatabase& TriggerDatabase)>;
  using TSQLTriggerEvent = std::function<void(TSender& Sender, TNIMBRASession& TriggerSession,
                                              TNIMBRADatabase& TriggerDatabase, TSQLStatementType StatementType,
                                              const std::string& SQL, double ExecutionTime, int32_t RowsAffected)>;
  using TTriggerEvent = std::function<void(TSender& Sender, TNIMBRASession& TriggerSession,
                                           TNIMBRADatabase& TriggerDatabase, const std::string& TableName,
                                           TNIMBRARecord& CurrentRecord)>;
  using TErrorEvent = std::function<void(TSender& Sender, TNIMBRASession& ErrorSession,
                                         TNIMBRADatabase& ErrorDatabase, const std::string& TableName,
                                         TNIMBRARecord& CurrentRecord, const std::exception& E,
                                         TDataAction& Action)>;
  // Result starts Null; Null or Empty gives SQL NULL.
  using TCustomFunctionEvent = std::function<void(TSender& Sender, const std::string& FunctionName,
                                                  TNIMBRAParams& FunctionParams, plat::Variant& Result)>;
  using TCryptoInitEvent = std::function<void(TSender& Sender, const void* Key, size_t KeyLen,
                                              std::vector<uint8_t>& OutData)>;
  using TCryptoBlockEvent = std::function<void(TSender& Sender, std::vector<uint8_t>& Data, uint8_t* BlockBuffer)>;
  using TCryptoResetEvent = std::function<void(TSender& Sender, std::vector<uint8_t>& Data)>;
  using TCompressEvent = std::function<void(TSender& Sender, const uint8_t* InBuffer, size_t InBytes, int Level,
                                            std::vector<uint8_t>& OutBuffer)>;
  using TDecompressEvent = std::function<void(TSender& Sender, const uint8_t* InBuffer, size_t InBytes,
                                              std::vector<uint8_t>& OutBuffer)>;
  using TTextIndexFilterEvent = std::function<void(TSender& Sender, const std::string& TableName,
                                                   const std::string& FieldName, std::string& TextToIndex)>;
  using TTextIndexTokenFilterEvent = std::function<void(TSender& Sender, const std::string& TableName,
                                                        const std::string& FieldName,
                                                        const std::string& TextIndexToken, bool& Include)>;

  // Installs the server bridges on the engine object.
  explicit TEngineEvents(TNIMBRAEngineInstance& Sender);
  // Removes every bridge of this object from the engine object.
  ~TEngineEvents();
  TEngineEvents(const TEngineEvents&) = delete;
  TEngineEvents& operator=(const TEngineEvents&) = delete;

  // Every handler unassigned (and its bridge removed where it has one).
  void Clear();

  TEventSlot<TServerNotifyEvent> OnServerStart;
  TEventSlot<TServerNotifyEvent> OnServerStop;
  TEventSlot<TServerLogEvent> OnServerLogEvent;
  TEventSlot<TServerLogCountEvent> OnServerLogCount;
  TEventSlot<TServerLogRecordEvent> OnServerLogRecord;
  TEventSlot<TServerConnectEvent> OnServerConnect;
  TEventSlot<TServerReconnectEvent> OnServerReconnect;
  TEventSlot<TServerLoginEvent> OnServerLogin;
  TEventSlot<TServerLogoutEvent> OnServerLogout;
  TEventSlot<TServerDisconnectEvent> OnServerDisconnect;
  TEventSlot<TServerScheduledEvent> OnServerScheduledEvent;
  // The session wrapper's RemoteParams hold the request's parameters (bounded
  // unpacking: a bad block raises EDatabaseError before the handler runs);
  // what the handler leaves in them is packed as the reply.
  TEventSlot<TServerProcedureEvent> OnServerProcedure;

  // Transaction and SQL triggers (permanent bridges). The handlers get the
  // wrappers of the engine session and database (made on first use, owned
  // by the engine objects' slots) and the tables of a restricted
  // transaction (UTF-8, nil for the whole database). An exception derived
  // from std::exception other than ENIMBRAEngineError becomes engine error
  // 11315 (transactions) or 11316 (SQL) with the handler's message and the
  // database's name; others pass unchanged. An exception leaving the start
  // handler makes the engine roll the transaction back.
  TEventSlot<TStartTransactionEvent> StartTransactionTrigger;
  TEventSlot<TTransactionEvent> CommitTrigger;
  TEventSlot<TTransactionEvent> RollbackTrigger;
  TEventSlot<TSQLTriggerEvent> SQLTrigger;

  // Row triggers (permanent bridges; nothing is made while none of the six
  // is assigned). A before-handler sees the record about to be written in
  // edit state and may change it (the table's stored fields); an
  // after-handler sees the written record. An exception derived from
  // std::exception other than ENIMBRAEngineError becomes engine error 11314
  // with the handler's message and the table's name.
  TEventSlot<TTriggerEvent> BeforeInsertTrigger;
  TEventSlot<TTriggerEvent> AfterInsertTrigger;
  TEventSlot<TTriggerEvent> BeforeUpdateTrigger;
  TEventSlot<TTriggerEvent> AfterUpdateTrigger;
  TEventSlot<TTriggerEvent> BeforeDeleteTrigger;
  TEventSlot<TTriggerEvent> AfterDeleteTrigger;
  // Error events of a failed insert, update or delete: Action starts as
  // daFail (the failure reaches the caller), daAbort aborts silently,
  // daRetry repeats the operation with the record as the handler left it.
  // A handler's exception passes unchanged.
  TEventSlot<TErrorEvent> OnInsertError;
  TEventSlot<TErrorEvent> OnUpdateError;
  TEventSlot<TErrorEvent> OnDeleteError;
  // The row-trigger slot of an engine trigger type (0..5), the error slot
  // of an engine error type (0 insert, 1 update, 3 delete; nil otherwise).
  TEventSlot<TTriggerEvent>& RowTrigger(int32_t TriggerType);
  TEventSlot<TErrorEvent>* ErrorEvent(int32_t ErrorType);
  bool AnyRowTrigger() const;

  // These install their bridge while a handler is assigned. A cipher
  // replaces the built-in one as a whole: assign all four together, and
  // change them only while no encrypted table is open.
  void SetOnCryptoInit(TCryptoInitEvent Handler);
  void SetOnEncryptBlock(TCryptoBlockEvent Handler);
  void SetOnDecryptBlock(TCryptoBlockEvent Handler);
  void SetOnCryptoReset(TCryptoResetEvent Handler);
  TCryptoInitEvent OnCryptoInit() const { return FOnCryptoInit.Get(); }
  TCryptoBlockEvent OnEncryptBlock() const { return FOnEncryptBlock.Get(); }
  TCryptoBlockEvent OnDecryptBlock() const { return FOnDecryptBlock.Get(); }
  TCryptoResetEvent OnCryptoReset() const { return FOnCryptoReset.Get(); }
  void SetOnCompress(TCompressEvent Handler);
  void SetOnDecompress(TDecompressEvent Handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent Handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Handler);
  // Installs the custom-function bridge while assigned (custom_function_bridge.h
  // has the result rules); without a handler every call gives NULL. The
  // functions themselves are the instance's Functions.
  void SetOnCustomFunction(TCustomFunctionEvent Handler);
  TCustomFunctionEvent OnCustomFunction() const { return FOnCustomFunction.Get(); }
  TCompressEvent OnCompress() const { return FOnCompress.Get(); }
  TDecompressEvent OnDecompress() const { return FOnDecompress.Get(); }
  TTextIndexFilterEvent OnTextIndexFilter() const { return FOnTextIndexFilter.Get(); }
  TTextIndexTokenFilterEvent OnTextIndexTokenFilter() const { return FOnTextIndexTokenFilter.Get(); }

  TSender& Sender() const { return FSender; }

 private:
  TDataEngine& Engine() const;
  void InstallPermanentBridges(bool Install);
  template <typename Handler, typename Install>
  void Publish(TEventSlot<Handler>& Slot, Handler Value, Install InstallBridge);

  TNIMBRAEngineInstance& FSender;
  TEventSlot<TCryptoInitEvent> FOnCryptoInit;
  TEventSlot<TCryptoBlockEvent> FOnEncryptBlock;
  TEventSlot<TCryptoBlockEvent> FOnDecryptBlock;
  TEventSlot<TCryptoResetEvent> FOnCryptoReset;
  TEventSlot<TCompressEvent> FOnCompress;
  TEventSlot<TDecompressEvent> FOnDecompress;
  TEventSlot<TTextIndexFilterEvent> FOnTextIndexFilter;
  TEventSlot<TTextIndexTokenFilterEvent> FOnTextIndexTokenFilter;
  TEventSlot<TCustomFunctionEvent> FOnCustomFunction;
};

}  // namespace nimbra
