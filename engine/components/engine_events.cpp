#include "engine/components/engine_events.h"

#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/components/custom_function_bridge.h"
#include "engine/components/engine_instance.h"
#include "engine/components/nimbra_functions.h"
#include "engine/components/nimbra_params.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_record.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/param_packing.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {
namespace {

TEngineEvents& Events(void* ClientData) { return *static_cast<TEngineEvents*>(ClientData); }

std::string Utf8(std::string_view Cp1252) { return FromEngineText(Cp1252); }

TDataLogRecord ConvertLogTexts(TDataLogRecord Record, std::string (*Convert)(std::string_view)) {
  for (std::string* text : {&Record.Text, &Record.ClientAddress, &Record.ClientUser, &Record.ClientRequestName}) {
    *text = Convert(*text);
  }
  return Record;
}

// ---- Server bridges (permanent) ---------------------------------------------------

void ServerStartBridge(void* C) {
  if (auto handler = Events(C).OnServerStart.Get()) handler(Events(C).Sender());
}
void ServerStopBridge(void* C) {
  if (auto handler = Events(C).OnServerStop.Get()) handler(Events(C).Sender());
}
void ServerLogEventBridge(void* C, const TDataLogRecord& LogRecord) {
  if (auto handler = Events(C).OnServerLogEvent.Get()) {
    handler(Events(C).Sender(), ConvertLogTexts(LogRecord, FromEngineText));
  }
}
void ServerLogCountBridge(void* C, int32_t& LogCount) {
  if (auto handler = Events(C).OnServerLogCount.Get()) handler(Events(C).Sender(), LogCount);
}
void ServerLogRecordBridge(void* C, int32_t Number, TDataLogRecord& LogRecord) {
  auto handler = Events(C).OnServerLogRecord.Get();
  if (!handler) return;
  TDataLogRecord record = ConvertLogTexts(LogRecord, FromEngineText);
  handler(Events(C).Sender(), Number, record);
  LogRecord = ConvertLogTexts(record, ToEngineText);
}
void ServerConnectBridge(void* C, bool IsEncrypted, std::string_view ConnectAddress, plat::TObject*& UserData) {
  if (auto handler = Events(C).OnServerConnect.Get()) {
    handler(Events(C).Sender(), IsEncrypted, Utf8(ConnectAddress), UserData);
  }
}
void ServerReconnectBridge(void* C, bool IsEncrypted, std::string_view ConnectAddress, plat::TObject* UserData) {
  if (auto handler = Events(C).OnServerReconnect.Get()) {
    handler(Events(C).Sender(), IsEncrypted, Utf8(ConnectAddress), UserData);
  }
}
void ServerLoginBridge(void* C, std::string_view UserName, plat::TObject* UserData) {
  if (auto handler = Events(C).OnServerLogin.Get()) handler(Events(C).Sender(), Utf8(UserName), UserData);
}
void ServerLogoutBridge(void* C, plat::TObject*& UserData) {
  if (auto handler = Events(C).OnServerLogout.Get()) handler(Events(C).Sender(), UserData);
}
void ServerDisconnectBridge(void* C, plat::TObject* UserData, std::string_view LastConnectAddress) {
  if (auto handler = Events(C).OnServerDisconnect.Get()) {
    handler(Events(C).Sender(), UserData, Utf8(LastConnectAddress));
  }
}
void ServerScheduledEventBridge(void* C, std::string_view EventName, bool& Completed) {
  if (auto handler = Events(C).OnServerScheduledEvent.Get()) {
    handler(Events(C).Sender(), Utf8(EventName), Completed);
  }
}

// ---- Hook bridges (while a handler is assigned) -------------------------------------
// A handler cleared between the engine's read of the hook and the bridge's
// read of the handler: ciphers raise (mixing ciphers would garble data),
// codecs ask the engine again, text filters leave the text.

template <typename Handler>
Handler Required(Handler Value) {
  if (!Value) throw std::runtime_error("the engine event's handler was cleared");
  return Value;
}

void CryptoInitBridge(void* C, const void* Key, size_t KeyLen, std::vector<uint8_t>& OutData) {
  Required(Events(C).OnCryptoInit())(Events(C).Sender(), Key, KeyLen, OutData);
}
void EncryptBlockBridge(void* C, std::vector<uint8_t>& Data, uint8_t* BlockBuffer) {
  Required(Events(C).OnEncryptBlock())(Events(C).Sender(), Data, BlockBuffer);
}
void DecryptBlockBridge(void* C, std::vector<uint8_t>& Data, uint8_t* BlockBuffer) {
  Required(Events(C).OnDecryptBlock())(Events(C).Sender(), Data, BlockBuffer);
}
void CryptoResetBridge(void* C, std::vector<uint8_t>& Data) {
  Required(Events(C).OnCryptoReset())(Events(C).Sender(), Data);
}

// A codec handler cleared between the engine's read of the hook and this
// call: the engine is asked again, and now uses what is installed (zlib once
// the clearing is through), so a write never fails for a change of codec.
// Each new ask can meet a bridge only when the handler was set and cleared
// again meanwhile; a few rounds end it either way (then the engine's error).
constexpr int kMaxCodecAsks = 16;
thread_local int codec_asks = 0;

template <typename Ask>
void AskEngineAgain(Ask AskEngine) {
  if (codec_asks >= kMaxCodecAsks) throw std::runtime_error("the codec kept changing");
  ++codec_asks;
  try {
    AskEngine();
  } catch (...) {
    --codec_asks;
    throw;
  }
  --codec_asks;
}

void CompressBridge(void* C, const uint8_t* In, size_t InBytes, int Level, std::vector<uint8_t>& Out) {
  if (auto handler = Events(C).OnCompress()) return handler(Events(C).Sender(), In, InBytes, Level, Out);
  AskEngineAgain([&] { Out = Events(C).Sender().Handle().Compress(In, InBytes, Level); });
}
void DecompressBridge(void* C, const uint8_t* In, size_t InBytes, size_t MaxOutBytes, std::vector<uint8_t>& Out) {
  if (auto handler = Events(C).OnDecompress()) return handler(Events(C).Sender(), In, InBytes, Out);
  AskEngineAgain([&] { Out = Events(C).Sender().Handle().Decompress(In, InBytes, MaxOutBytes); });
}
void TextIndexFilterBridge(void* C, std::string_view TableName, std::string_view FieldName, std::string& Text) {
  auto handler = Events(C).OnTextIndexFilter();
  if (!handler) return;
  std::string text = Utf8(Text);
  handler(Events(C).Sender(), Utf8(TableName), Utf8(FieldName), text);
  Text = ToEngineText(text);
}
void TextIndexTokenFilterBridge(void* C, std::string_view TableName, std::string_view FieldName,
                                std::string_view Token, bool& Include) {
  if (auto handler = Events(C).OnTextIndexTokenFilter()) {
    handler(Events(C).Sender(), Utf8(TableName), Utf8(FieldName), Utf8(Token), Include);
  }
}

// ---- Transaction and SQL triggers, server procedures (permanent) ---------------------------------------

constexpr uint16_t kTransactionTriggerError = 11315;
constexpr uint16_t kSQLTriggerError = 11316;

// The wrapper in the engine session's slot, made and bound on first use.
TNIMBRASession& SessionWrapper(TDataSession& Session) {
  if (void* wrapper = Session.CallbackSessionObject().Get()) return *static_cast<TNIMBRASession*>(wrapper);
  auto wrapper = std::make_unique<TNIMBRASession>(nullptr);
  wrapper->BindHandle(Session);
  return *wrapper.release();  // the slot owns it now
}

TNIMBRADatabase& DatabaseWrapper(TDataDirectory& Directory) {
  if (void* wrapper = Directory.CallbackDatabaseObject().Get()) return *static_cast<TNIMBRADatabase*>(wrapper);
  auto wrapper = std::make_unique<TNIMBRADatabase>(nullptr);
  wrapper->BindHandle(Directory);
  return *wrapper.release();  // the slot owns it now
}

// Runs a trigger handler; a plain exception becomes the engine error Code
// with the handler's message added to Details.
template <typename Call>
void RunTriggerHandler(TEngineEvents& Events, uint16_t Code, TErrorDetails Details, Call Handler) {
  try {
    Handler();
  } catch (const ENIMBRAEngineError&) {
    throw;
  } catch (const std::exception& E) {
    Details.Message = ToEngineText(E.what());
    Events.Sender().Handle().RaiseError(Code, Details);
  }
}

template <typename Call>
void RunTriggerHandler(TEngineEvents& Events, uint16_t Code, TDataDirectory& Directory, Call Handler) {
  RunTriggerHandler(Events, Code, {.DatabaseName = Directory.ProperDataDirectoryName()}, Handler);
}

// ---- Row triggers and error events (permanent) ---------------------------------------

constexpr uint16_t kRowTriggerError = 11314;

bool IsBeforeTrigger(int32_t TriggerType) { return TriggerType % 2 == 0; }

// The record shown to a handler: the table's stored fields of Buffer.
void BindRecord(TNIMBRARecord& Record, TDataCursor& Cursor, int32_t RecordNumber, uint8_t* Buffer,
                const uint8_t* OldBuffer) {
  Record.RecordDataSet().Bind({.Cursor = &Cursor, .RecordNumber = RecordNumber, .PhysicalFields = true,
                               .RecordBuffer = Buffer, .OldRecordBuffer = OldBuffer});
}

// Binds the record in edit state, unless it is already editing this very
// buffer (a retried operation keeps the handler's changes).
void BindForEdit(TNIMBRARecord& Record, TDataCursor& Cursor, int32_t RecordNumber, uint8_t* Buffer,
                 const uint8_t* OldBuffer) {
  TNIMBRARecordDataSet& dataset = Record.RecordDataSet();
  if (dataset.Editing() && dataset.BoundRecordBuffer() == Buffer) return;
  dataset.FinishEdit();
  BindRecord(Record, Cursor, RecordNumber, Buffer, OldBuffer);
  dataset.Edit();
}

void TriggerBridge(void* C, int32_t TriggerType, TDataSession* DataSession, TDataDirectory* DataDirectory,
                   TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                   const uint8_t* OldRecordBuffer) {
  TEngineEvents& events = Events(C);
  if (TriggerType < kTriggerBeforeInsert || TriggerType > kTriggerAfterDelete) return;
  // The operation is done: a before-handler's edit state ends here, also
  // when every handler was cleared meanwhile.
  if (!IsBeforeTrigger(TriggerType) && DataCursor != nullptr) {
    if (void* existing = DataCursor->CallbackRecordObject().Get())
      static_cast<TNIMBRARecord*>(existing)->RecordDataSet().FinishEdit();
  }
  if (!events.AnyRowTrigger() || !DataSession || !DataDirectory || !DataCursor) return;
  TNIMBRASession& session = SessionWrapper(*DataSession);
  TNIMBRADatabase& database = DatabaseWrapper(*DataDirectory);
  TNIMBRARecord& record = TNIMBRARecord::ForCursor(*DataCursor);
  const int32_t before_type = TriggerType - TriggerType % 2;
  auto before = events.RowTrigger(before_type).Get();
  auto after = events.RowTrigger(before_type + 1).Get();
  if ((TriggerType == kTriggerBeforeUpdate || TriggerType == kTriggerBeforeDelete) && (before || after) &&
      OldRecordBuffer != nullptr && DataCursor->BlobFieldCount() > 0) {
    // The old record's BLOBs stay readable after the change overwrote them;
    // the engine frees these copies when the operation ends.
    DataCursor->CreateBlobCopies(const_cast<uint8_t*>(OldRecordBuffer), true);
  }
  const TErrorDetails details{.DatabaseName = DataDirectory->ProperDataDirectoryName(),
                              .TableName = DataCursor->ProperTableName()};
  const std::string table_name = Utf8(DataCursor->ProperTableName());
  if (IsBeforeTrigger(TriggerType)) {
    if (!before) return;
    BindForEdit(record, *DataCursor, RecordNumber, RecordBuffer, OldRecordBuffer);
    try {
      RunTriggerHandler(events, kRowTriggerError, details,
                        [&] { before(events.Sender(), session, database, table_name, record); });
    } catch (...) {
      record.RecordDataSet().FinishEdit();
      throw;
    }
    return;
  }
  record.RecordDataSet().FinishEdit();
  if (!after) return;
  BindRecord(record, *DataCursor, RecordNumber, RecordBuffer, OldRecordBuffer);
  RunTriggerHandler(events, kRowTriggerError, details,
                    [&] { after(events.Sender(), session, database, table_name, record); });
}

void ErrorBridge(void* C, int32_t ErrorType, TDataSession* DataSession, TDataDirectory* DataDirectory,
                 TDataCursor* DataCursor, int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
                 int32_t& Response) {
  TEngineEvents& events = Events(C);
  TDataAction action = daFail;
  TNIMBRARecord* record =
      DataCursor != nullptr ? static_cast<TNIMBRARecord*>(DataCursor->CallbackRecordObject().Get()) : nullptr;
  // Whatever happens, no edit state outlives this call unless the
  // operation is repeated with the same buffer.
  auto end_edit = [&] {
    if (action != daRetry && record != nullptr) record->RecordDataSet().FinishEdit();
  };
  const bool any = events.OnInsertError.Assigned() || events.OnUpdateError.Assigned() ||
                   events.OnDeleteError.Assigned();
  TEventSlot<TEngineEvents::TErrorEvent>* slot = events.ErrorEvent(ErrorType);
  auto handler = slot != nullptr ? slot->Get() : nullptr;
  if (any && handler && DataSession && DataDirectory && DataCursor) {
    TNIMBRASession& session = SessionWrapper(*DataSession);
    TNIMBRADatabase& database = DatabaseWrapper(*DataDirectory);
    record = &TNIMBRARecord::ForCursor(*DataCursor);
    try {
      BindForEdit(*record, *DataCursor, RecordNumber, RecordBuffer, nullptr);
      handler(events.Sender(), session, database, Utf8(DataCursor->ProperTableName()), *record, E, action);
    } catch (...) {
      action = daFail;
      end_edit();
      throw;
    }
  }
  Response = action;
  end_edit();
}

void TransactionTriggerBridge(void* C, int32_t TriggerType, TDataSession* DataSession, TDataDirectory* DataDirectory,
                              const plat::TStrings* Tables) {
  TEngineEvents& events = Events(C);
  auto start = events.StartTransactionTrigger.Get();
  auto commit = events.CommitTrigger.Get();
  auto rollback = events.RollbackTrigger.Get();
  if ((!start && !commit && !rollback) || DataSession == nullptr || DataDirectory == nullptr) return;
  TNIMBRASession& session = SessionWrapper(*DataSession);
  TNIMBRADatabase& database = DatabaseWrapper(*DataDirectory);
  RunTriggerHandler(events, kTransactionTriggerError, *DataDirectory, [&] {
    if (TriggerType == 0 && start) {
      plat::TStringList tables;
      if (Tables != nullptr) FromEngineList(*Tables, tables);
      start(events.Sender(), session, database, Tables != nullptr ? &tables : nullptr);
    } else if (TriggerType == 1 && commit) {
      commit(events.Sender(), session, database);
    } else if (TriggerType == 2 && rollback) {
      rollback(events.Sender(), session, database);
    }
  });
}

void SQLTriggerBridge(void* C, TDataSession* DataSession, TDataDirectory* DataDirectory, int32_t StatementType,
                      std::string_view SQL, double ExecutionTime, int32_t RowsAffected) {
  TEngineEvents& events = Events(C);
  auto handler = events.SQLTrigger.Get();
  if (!handler || DataSession == nullptr || DataDirectory == nullptr) return;
  TNIMBRASession& session = SessionWrapper(*DataSession);
  TNIMBRADatabase& database = DatabaseWrapper(*DataDirectory);
  RunTriggerHandler(events, kSQLTriggerError, *DataDirectory, [&] {
    handler(events.Sender(), session, database, StatementTypeFromEngine(StatementType), Utf8(SQL), ExecutionTime,
            RowsAffected);
  });
}

void GetFunctionsBridge(void* C, std::vector<std::unique_ptr<TFunctionDefinition>>& Definitions) {
  for (auto& definition : Events(C).Sender().Functions().BuildDefinitions()) Definitions.push_back(std::move(definition));
}

void CustomFunctionBridge(void* C, std::string_view FunctionName, uint8_t InParamCount, const TFunctionParam* InParams,
                          const uint8_t* InRecordBuffer, const std::vector<std::string>& InLongValues,
                          uint8_t ResultDataType, uint8_t ResultSubType, uint32_t ResultSize,
                          std::optional<std::vector<uint8_t>>& ResultBuffer) {
  auto handler = Events(C).OnCustomFunction();
  if (!handler) return;
  TNIMBRAParams params;
  FillFunctionParams({InParams, InParamCount}, InRecordBuffer, InLongValues, params);
  plat::Variant result = plat::Variant::Null();
  handler(Events(C).Sender(), Utf8(FunctionName), params, result);
  ResultBuffer = CustomFunctionResult(result, {ResultDataType, ResultSubType}, ResultSize);
}

void ServerProcedureBridge(void* C, TDataSession* DataSession, std::string_view ProcedureName,
                           std::string_view InParams, int32_t& OutParamCount, std::string& OutParams) {
  auto handler = Events(C).OnServerProcedure.Get();
  if (!handler || DataSession == nullptr) return;
  TNIMBRASession& session = SessionWrapper(*DataSession);
  UnpackParams(DecodePackedParams(InParams), session.RemoteParams());
  handler(Events(C).Sender(), session, Utf8(ProcedureName));
  const TPackedParams reply = PackParams(session.RemoteParams());
  OutParams = EncodePackedParams(reply);
  OutParamCount = static_cast<int32_t>(reply.Definitions.size());
}

}  // namespace

TEngineEvents::TEngineEvents(TNIMBRAEngineInstance& Sender) : FSender(Sender) { InstallPermanentBridges(true); }

TEngineEvents::~TEngineEvents() {
  InstallPermanentBridges(false);
  Clear();
}

// A handler is stored before its bridge is installed and the bridge removed
// before the handler is cleared: a bridge that finds no handler knows its
// hook is gone already, so asking the engine again reaches the built-in
// behaviour (or a bridge installed anew, with its handler in place).
template <typename Handler, typename Install>
void TEngineEvents::Publish(TEventSlot<Handler>& Slot, Handler Value, Install InstallBridge) {
  if (Value) {
    Slot.Set(std::move(Value));
    InstallBridge(true);
  } else {
    InstallBridge(false);
    Slot.Set(nullptr);
  }
}

TEventSlot<TEngineEvents::TTriggerEvent>& TEngineEvents::RowTrigger(int32_t TriggerType) {
  switch (TriggerType) {
    case kTriggerBeforeInsert: return BeforeInsertTrigger;
    case kTriggerAfterInsert: return AfterInsertTrigger;
    case kTriggerBeforeUpdate: return BeforeUpdateTrigger;
    case kTriggerAfterUpdate: return AfterUpdateTrigger;
    case kTriggerBeforeDelete: return BeforeDeleteTrigger;
    default: return AfterDeleteTrigger;
  }
}

TEventSlot<TEngineEvents::TErrorEvent>* TEngineEvents::ErrorEvent(int32_t ErrorType) {
  switch (ErrorType) {
    case 0: return &OnInsertError;
    case 1: return &OnUpdateError;
    case 3: return &OnDeleteError;
    default: return nullptr;
  }
}

bool TEngineEvents::AnyRowTrigger() const {
  return BeforeInsertTrigger.Assigned() || AfterInsertTrigger.Assigned() || BeforeUpdateTrigger.Assigned() ||
         AfterUpdateTrigger.Assigned() || BeforeDeleteTrigger.Assigned() || AfterDeleteTrigger.Assigned();
}

TDataEngine& TEngineEvents::Engine() const { return FSender.Handle(); }

void TEngineEvents::InstallPermanentBridges(bool Install) {
  TDataEngine& engine = Engine();
  void* data = Install ? this : nullptr;
  engine.SetServerStartCallback(data, Install ? ServerStartBridge : nullptr);
  engine.SetServerStopCallback(data, Install ? ServerStopBridge : nullptr);
  engine.SetServerLogEventCallback(data, Install ? ServerLogEventBridge : nullptr);
  engine.SetServerLogCountCallback(data, Install ? ServerLogCountBridge : nullptr);
  engine.SetServerLogRecordCallback(data, Install ? ServerLogRecordBridge : nullptr);
  engine.SetServerConnectCallback(data, Install ? ServerConnectBridge : nullptr);
  engine.SetServerReconnectCallback(data, Install ? ServerReconnectBridge : nullptr);
  engine.SetServerLoginCallback(data, Install ? ServerLoginBridge : nullptr);
  engine.SetServerLogoutCallback(data, Install ? ServerLogoutBridge : nullptr);
  engine.SetServerDisconnectCallback(data, Install ? ServerDisconnectBridge : nullptr);
  engine.SetServerScheduledEventCallback(data, Install ? ServerScheduledEventBridge : nullptr);
  engine.SetGetCustomFunctionsCallback(data, Install ? GetFunctionsBridge : nullptr);
  engine.SetTriggerCallback(data, Install ? TriggerBridge : nullptr);
  engine.SetErrorCallback(data, Install ? ErrorBridge : nullptr);
  engine.SetTransactionTriggerCallback(data, Install ? TransactionTriggerBridge : nullptr);
  engine.SetSQLTriggerCallback(data, Install ? SQLTriggerBridge : nullptr);
  engine.SetServerProcedureCallback(data, Install ? ServerProcedureBridge : nullptr);
}

void TEngineEvents::Clear() {
  OnServerStart.Set(nullptr);
  OnServerStop.Set(nullptr);
  OnServerLogEvent.Set(nullptr);
  OnServerLogCount.Set(nullptr);
  OnServerLogRecord.Set(nullptr);
  OnServerConnect.Set(nullptr);
  OnServerReconnect.Set(nullptr);
  OnServerLogin.Set(nullptr);
  OnServerLogout.Set(nullptr);
  OnServerDisconnect.Set(nullptr);
  OnServerScheduledEvent.Set(nullptr);
  OnServerProcedure.Set(nullptr);
  StartTransactionTrigger.Set(nullptr);
  CommitTrigger.Set(nullptr);
  RollbackTrigger.Set(nullptr);
  SQLTrigger.Set(nullptr);
  for (int32_t type = kTriggerBeforeInsert; type <= kTriggerAfterDelete; ++type) RowTrigger(type).Set(nullptr);
  OnInsertError.Set(nullptr);
  OnUpdateError.Set(nullptr);
  OnDeleteError.Set(nullptr);
  SetOnCryptoInit(nullptr);
  SetOnEncryptBlock(nullptr);
  SetOnDecryptBlock(nullptr);
  SetOnCryptoReset(nullptr);
  SetOnCompress(nullptr);
  SetOnDecompress(nullptr);
  SetOnTextIndexFilter(nullptr);
  SetOnTextIndexTokenFilter(nullptr);
  SetOnCustomFunction(nullptr);
}

void TEngineEvents::SetOnCustomFunction(TCustomFunctionEvent Handler) {
  Publish(FOnCustomFunction, std::move(Handler), [&](bool Installed) {
    Engine().SetCustomFunctionCallback(Installed ? this : nullptr, Installed ? CustomFunctionBridge : nullptr);
  });
}

void TEngineEvents::SetOnCryptoInit(TCryptoInitEvent Handler) {
  Publish(FOnCryptoInit, std::move(Handler), [&](bool Installed) {
    Engine().SetCryptoInitCallback(Installed ? this : nullptr, Installed ? CryptoInitBridge : nullptr);
  });
}

void TEngineEvents::SetOnEncryptBlock(TCryptoBlockEvent Handler) {
  Publish(FOnEncryptBlock, std::move(Handler), [&](bool Installed) {
    Engine().SetEncryptBlockCallback(Installed ? this : nullptr, Installed ? EncryptBlockBridge : nullptr);
  });
}

void TEngineEvents::SetOnDecryptBlock(TCryptoBlockEvent Handler) {
  Publish(FOnDecryptBlock, std::move(Handler), [&](bool Installed) {
    Engine().SetDecryptBlockCallback(Installed ? this : nullptr, Installed ? DecryptBlockBridge : nullptr);
  });
}

void TEngineEvents::SetOnCryptoReset(TCryptoResetEvent Handler) {
  Publish(FOnCryptoReset, std::move(Handler), [&](bool Installed) {
    Engine().SetCryptoResetCallback(Installed ? this : nullptr, Installed ? CryptoResetBridge : nullptr);
  });
}

void TEngineEvents::SetOnCompress(TCompressEvent Handler) {
  Publish(FOnCompress, std::move(Handler), [&](bool Installed) {
    Engine().SetCompressCallback(Installed ? this : nullptr, Installed ? CompressBridge : nullptr);
  });
}

void TEngineEvents::SetOnDecompress(TDecompressEvent Handler) {
  Publish(FOnDecompress, std::move(Handler), [&](bool Installed) {
    Engine().SetDecompressCallback(Installed ? this : nullptr, Installed ? DecompressBridge : nullptr);
  });
}

void TEngineEvents::SetOnTextIndexFilter(TTextIndexFilterEvent Handler) {
  Publish(FOnTextIndexFilter, std::move(Handler), [&](bool Installed) {
    Engine().SetTextIndexFilterCallback(Installed ? this : nullptr, Installed ? TextIndexFilterBridge : nullptr);
  });
}

void TEngineEvents::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Handler) {
  Publish(FOnTextIndexTokenFilter, std::move(Handler), [&](bool Installed) {
    Engine().SetTextIndexTokenFilterCallback(Installed ? this : nullptr, Installed ? TextIndexTokenFilterBridge : nullptr);
  });
}

}  // namespace nimbra
