// TServerHooks: the callbacks through which a database server tells its host
// application what happens: start and stop, its log, connections, logins and
// logouts, scheduled events and server procedures.
//
// Each hook is a pair of client data and callback (hook_slot.h); a setter
// with a nil callback removes it. A callback receives the client data first,
// then the invoker's arguments in order. Hooks may change while the engine
// runs.
//
// The invokers are called by the server. Each calls its callback only when
// the engine runs as a server (IsServer) and the callback is installed;
// otherwise it does nothing, except that every out value is first set to its
// empty value (also in client mode). ServerStop also needs the server object
// (HasServerObject). A callback's exception passes to the caller.
//
// Server procedures: the parameters travel as the packed parameter block of
// the access components (count, field definitions, record, long values);
// this layer passes the bytes through and never reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/data_log_record.h"
#include "engine/core/hook_slot.h"
#include "platform/rtl/object.h"

namespace nimbra {

class TDataSession;

using pServerNotifyCallback = void (*)(void* ClientData);
using pServerLogEventCallback = void (*)(void* ClientData, const TDataLogRecord& LogRecord);
using pServerLogCountCallback = void (*)(void* ClientData, int32_t& LogCount);
using pServerLogRecordCallback = void (*)(void* ClientData, int32_t Number, TDataLogRecord& LogRecord);
using pServerConnectCallback = void (*)(void* ClientData, bool IsEncrypted, std::string_view ConnectAddress,
                                        plat::TObject*& UserData);
using pServerReconnectCallback = void (*)(void* ClientData, bool IsEncrypted, std::string_view ConnectAddress,
                                          plat::TObject* UserData);
using pServerLoginCallback = void (*)(void* ClientData, std::string_view UserName, plat::TObject* UserData);
using pServerLogoutCallback = void (*)(void* ClientData, plat::TObject*& UserData);
using pServerDisconnectCallback = void (*)(void* ClientData, plat::TObject* UserData,
                                           std::string_view LastConnectAddress);
using pServerScheduledEventCallback = void (*)(void* ClientData, std::string_view EventName, bool& Completed);
using pServerProcedureCallback = void (*)(void* ClientData, TDataSession* DataSession,
                                          std::string_view ProcedureName, std::string_view InParams,
                                          int32_t& OutParamCount, std::string& OutParams);

class TServerHooks {
 public:
  TServerHooks() = default;
  TServerHooks(const TServerHooks&) = delete;
  TServerHooks& operator=(const TServerHooks&) = delete;
  virtual ~TServerHooks() = default;

  virtual bool IsServer() const = 0;

  // ---- Setters -------------------------------------------------------------------
  void SetServerStartCallback(void* ClientData, pServerNotifyCallback Callback);
  void SetServerStopCallback(void* ClientData, pServerNotifyCallback Callback);
  void SetServerLogEventCallback(void* ClientData, pServerLogEventCallback Callback);
  void SetServerLogCountCallback(void* ClientData, pServerLogCountCallback Callback);
  void SetServerLogRecordCallback(void* ClientData, pServerLogRecordCallback Callback);
  void SetServerConnectCallback(void* ClientData, pServerConnectCallback Callback);
  void SetServerReconnectCallback(void* ClientData, pServerReconnectCallback Callback);
  void SetServerLoginCallback(void* ClientData, pServerLoginCallback Callback);
  void SetServerLogoutCallback(void* ClientData, pServerLogoutCallback Callback);
  void SetServerDisconnectCallback(void* ClientData, pServerDisconnectCallback Callback);
  void SetServerScheduledEventCallback(void* ClientData, pServerScheduledEventCallback Callback);
  void SetServerProcedureCallback(void* ClientData, pServerProcedureCallback Callback);

  // ---- Invokers --------------------------------------------------------------------
  void ServerStart() const;
  void ServerStop() const;
  // The callback gets its own copy of the record.
  void LogServerEvent(const TDataLogRecord& LogRecord) const;
  // 0 unless the callback sets a count.
  int32_t GetServerLogCount() const;
  // LogRecord is zero-filled first, then the callback fills it.
  void GetServerLogRecord(int32_t Number, TDataLogRecord& LogRecord) const;
  // The object the callback hands over to keep with the connection, or nil.
  plat::TObject* ServerConnect(bool IsEncrypted, std::string_view ConnectAddress) const;
  void ServerReconnect(bool IsEncrypted, std::string_view ConnectAddress, plat::TObject* UserData) const;
  void ServerLogin(std::string_view UserName, plat::TObject* UserData) const;
  void ServerLogout(plat::TObject*& UserData) const;
  void ServerDisconnect(plat::TObject* UserData, std::string_view LastConnectAddress) const;
  void ServerScheduledEvent(std::string_view EventName, bool& Completed) const;
  // OutParamCount 0 and OutParams empty first. The session is marked as
  // inside the engine during the callback and unmarked afterwards in every
  // case, also when it was marked before.
  void ServerProcedure(TDataSession* DataSession, std::string_view ProcedureName, std::string_view InParams,
                       int32_t& OutParamCount, std::string& OutParams) const;

 protected:
  // Whether the server object exists (server mode, engine initialized).
  virtual bool HasServerObject() const { return false; }

 private:
  template <typename Callback>
  THook<Callback> ServerHook(const THookSlot<Callback>& Slot) const {
    return IsServer() ? Slot.Get() : THook<Callback>{};
  }

  THookSlot<pServerNotifyCallback> FServerStart;
  THookSlot<pServerNotifyCallback> FServerStop;
  THookSlot<pServerLogEventCallback> FServerLogEvent;
  THookSlot<pServerLogCountCallback> FServerLogCount;
  THookSlot<pServerLogRecordCallback> FServerLogRecord;
  THookSlot<pServerConnectCallback> FServerConnect;
  THookSlot<pServerReconnectCallback> FServerReconnect;
  THookSlot<pServerLoginCallback> FServerLogin;
  THookSlot<pServerLogoutCallback> FServerLogout;
  THookSlot<pServerDisconnectCallback> FServerDisconnect;
  THookSlot<pServerScheduledEventCallback> FServerScheduledEvent;
  THookSlot<pServerProcedureCallback> FServerProcedure;
};

}  // namespace nimbra
