#include "engine/components/engine_events.h"

#include <stdexcept>
#include <string_view>

#include "engine/components/engine_instance.h"
#include "engine/components/engine_text.h"
#include "engine/core/data_engine.h"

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
// read of the handler: compression answers with the built-in codec's
// failure path (the engine raises 15001/15002), text filters leave the text.

void CompressBridge(void* C, const uint8_t* In, size_t InBytes, int Level, std::vector<uint8_t>& Out) {
  auto handler = Events(C).OnCompress();
  if (!handler) throw std::runtime_error("no compression handler");
  handler(Events(C).Sender(), In, InBytes, Level, Out);
}
void DecompressBridge(void* C, const uint8_t* In, size_t InBytes, size_t, std::vector<uint8_t>& Out) {
  auto handler = Events(C).OnDecompress();
  if (!handler) throw std::runtime_error("no decompression handler");
  handler(Events(C).Sender(), In, InBytes, Out);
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

}  // namespace

TEngineEvents::TEngineEvents(TNIMBRAEngineInstance& Sender) : FSender(Sender) { InstallServerBridges(true); }

TEngineEvents::~TEngineEvents() {
  InstallServerBridges(false);
  Clear();
}

TDataEngine& TEngineEvents::Engine() const { return FSender.Handle(); }

void TEngineEvents::InstallServerBridges(bool Install) {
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
  SetOnCompress(nullptr);
  SetOnDecompress(nullptr);
  SetOnTextIndexFilter(nullptr);
  SetOnTextIndexTokenFilter(nullptr);
}

void TEngineEvents::SetOnCompress(TCompressEvent Handler) {
  const bool assigned = static_cast<bool>(Handler);
  FOnCompress.Set(std::move(Handler));
  Engine().SetCompressCallback(assigned ? this : nullptr, assigned ? CompressBridge : nullptr);
}

void TEngineEvents::SetOnDecompress(TDecompressEvent Handler) {
  const bool assigned = static_cast<bool>(Handler);
  FOnDecompress.Set(std::move(Handler));
  Engine().SetDecompressCallback(assigned ? this : nullptr, assigned ? DecompressBridge : nullptr);
}

void TEngineEvents::SetOnTextIndexFilter(TTextIndexFilterEvent Handler) {
  const bool assigned = static_cast<bool>(Handler);
  FOnTextIndexFilter.Set(std::move(Handler));
  Engine().SetTextIndexFilterCallback(assigned ? this : nullptr, assigned ? TextIndexFilterBridge : nullptr);
}

void TEngineEvents::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Handler) {
  const bool assigned = static_cast<bool>(Handler);
  FOnTextIndexTokenFilter.Set(std::move(Handler));
  Engine().SetTextIndexTokenFilterCallback(assigned ? this : nullptr,
                                           assigned ? TextIndexTokenFilterBridge : nullptr);
}

}  // namespace nimbra
