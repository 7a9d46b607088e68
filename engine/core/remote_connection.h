// The client end of a remote session: one TCP connection to a database
// server, the request and reply exchange over it, the two handshakes, the
// login and the keep-alive pings. The session owns it; every remote
// operation of the session and of its databases, tables, cursors and
// statements runs one exchange through it:
//
//   StartRemoteRequest; CheckForConnection(true); SetRequestCode;
//   BeginPack; Pack...; EndPack; SendReceive; CheckForException;
//   Unpack...; EndRemoteRequest (always, also on errors)
//
// The message format is the protocol's codec (engine/wire); nothing here
// writes a header or a value a second time.
//
// Failures: a request not completely written, a broken reply (foreign
// signature, bad size, short read, closed connection) and a wait that runs
// out with no time-out callback disconnect and raise
// NIMBRA_REMOTECOMMLOST (11276) with the remote name; a failed connect,
// also one whose traffic cipher cannot be built, closes the socket and
// raises NIMBRA_REMOTECONNECT (11280). A value that passes the end of the
// reply, a fixed-width value of another width and a bad compression raise
// NIMBRA_UNCOMPRESS (15002). Socket errors are results: their errno is the
// exception's SocketErrorCode.
//
// Every wait, also one inside a reply, is bounded by TimeOut seconds and
// then asks the time-out callback: StayConnected true waits another
// period; false disconnects with a silent abort (11276 inside SendReceive).
//
// Resending: after a lost connection SendReceive reconnects and sends the
// same request again only when it was not completely written (the server
// drops incomplete messages) or when it is repeatable (request_table.h);
// otherwise the outcome is unknown and it raises 11276 on a reconnected,
// usable session.
//
// Callbacks in place of a reply: type 0 (a table password is needed) and
// type 7 (procedure progress) are answered here with
// REQUEST_CALLBACKRESPONSE (780); any other type ends Receive and is the
// caller's. The request being built and the last reply are saved around
// each answer and around the callback handler, so a handler may send
// requests of its own (the lock is re-entrant) and a resend or a
// reconnection handshake still sends the interrupted request.
//
// Send and receive progress come in the session's ProgressPercent steps
// for every message, never for the ping's own; a ping that falls due during
// an exchange waits for it and leaves its progress alone.
//
// Threads: FSessionLock serialises the exchanges of the working thread and
// of the ping thread. The settings are set by the working thread while no
// exchange runs. StopPinging must be called without holding the lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/data_trace_record.h"
#include "engine/core/engine_hooks.h"
#include "engine/util/thread_timer.h"
#include "engine/wire/tcp_socket.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"

namespace nimbra {

class TDataEngine;
class TDataSession;

// True: credentials supplied.
using pLoginCallback = bool (*)(void* ClientData, std::string& UserName, std::string& Password);
using pTimeoutCallback = void (*)(void* ClientData, bool& StayConnected);
using pTransferProgressCallback = void (*)(void* ClientData, int32_t NumBytes, uint16_t PercentDone);
using pTraceCallback = void (*)(void* ClientData, const TDataTraceRecord& TraceRecord);
using pReconnectCallback = void (*)(void* ClientData, bool& Continue, bool& StopAsking);

// Answers a server callback of a type the exchange does not answer itself
// (all but 0 and 7): false leaves it to the caller, who then finds result
// code 11284. The reply and the request are saved around the handler, so
// it may send requests of its own; Answer goes back with 780 when the type
// waits for one. A handler that raises ends the connection.
using TCallbackHandler = std::function<bool(const TCallbackMessage& Message, TCallbackAnswer& Answer)>;

// Where and how to connect; frozen fields are ignored while connected.
struct TRemoteSettings {
  std::string Host{};                  // resolved when set ...
  std::string Address = "127.0.0.1";   // ... else this address
  int32_t Port = 12005;
  std::string Service{};               // its port wins over Port
  uint16_t TimeOut = 300;              // seconds per wait
  uint8_t Compression = 0;             // 0-9
  bool IsEncrypted = false;            // frozen while connected
  std::string EncryptPassword = "quimbyfrost";  // frozen while connected
  bool Tracing = false;
  std::string Password{};
};

// The client's socket: connects to Host (getaddrinfo) when set, else to
// Address, on the port of Service when one is named, else on Port, within
// TimeoutMs; TCP_NODELAY is set.
class TDataSocket {
 public:
  static TTcpSocket Open(const TRemoteSettings& Settings, int TimeoutMs);
};

class TPingThread;

class TRemoteConnection {
 public:
  static constexpr int64_t kClientVersion = kWireEngineVersion;

  explicit TRemoteConnection(TDataSession& Session);
  // Stops pinging (joining the ping thread) and disconnects.
  ~TRemoteConnection();
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  TRemoteSettings& Settings() { return FSettings; }
  const TRemoteSettings& Settings() const { return FSettings; }
  void SetIsEncrypted(bool Value);
  void SetEncryptPassword(std::string Value);

  bool Connected() const { return FConnected; }
  bool LoggedIn() const { return FLoggedIn; }
  int32_t RemoteID() const { return FRemoteID; }
  int64_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
  // The connect reply sets the version; a reader of replies without a
  // connection (a fuzz target) sets the version they come from.
  void SetRemoteEngineVersion(int64_t Value) { FRemoteEngineVersion = Value; }
  int32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
  const std::string& RemoteUniqueID() const { return FRemoteUniqueID; }
  // Host when set, else Address: the remote name of every client error.
  std::string GetRemoteLocation() const;

  void SetLoginCallback(void* ClientData, pLoginCallback Callback);
  void SetTimeoutCallback(void* ClientData, pTimeoutCallback Callback);
  void SetSendCallback(void* ClientData, pTransferProgressCallback Callback);
  void SetReceiveCallback(void* ClientData, pTransferProgressCallback Callback);
  void SetTraceCallback(void* ClientData, pTraceCallback Callback);
  void SetReconnectCallback(void* ClientData, pReconnectCallback Callback);
  // Moves the client data of the installed callbacks to NewClientData.
  void CheckCallbacks(void* NewClientData);

  // ---- The exchange ----------------------------------------------------------
  void StartRemoteRequest();
  // Trims both buffers to 64 KiB and leaves the lock.
  void EndRemoteRequest();
  // StartRemoteRequest, Body, then EndRemoteRequest also when Body raises.
  void Exchange(const std::function<void()>& Body);
  void SetRequestCode(uint16_t Value) { FRequest.Code = Value; }
  uint16_t RequestCode() const { return FRequest.Code; }
  uint16_t ResultCode() const { return FReply.Header.Code; }
  void BeginPack();
  void Pack(const void* Buffer, size_t Size) { FRequest.Writer.Pack(Buffer, Size); }
  void PackString(std::string_view Text) { FRequest.Writer.PackString(Text); }
  template <typename T>
  void PackInt(T Value) {
    FRequest.Writer.PackInt<T>(Value);
  }
  void PackBool(bool Value) { FRequest.Writer.PackBool(Value); }
  // The request being packed changes something although its code is
  // repeatable (a record read that takes the record's lock): after a lost
  // connection it is not sent again.
  void MarkUnrepeatable() { FRequest.Unrepeatable = true; }
  // Compresses (by the server's version), stamps and enciphers the request.
  void EndPack();
  // Writes the request; 11276 after Disconnect when it was not all written.
  void Send();
  // Reads the reply, answering callbacks 0 and 7 and those Handler takes;
  // returns with another callback type in CallbackType (ResultCode then is
  // 11284).
  void Receive(uint16_t& CallbackType, const TCallbackHandler& Handler = {});
  // Send and Receive, resent after a reconnect as the header says.
  void SendReceive(const TCallbackHandler& Handler = {});
  // One whole request: the lock, an interactive connection check, the
  // values PackValues packs, the exchange (Handler answering callbacks),
  // the server's error raised, then ReadReply on the reply.
  void Request(uint16_t Code, const std::function<void(TRemoteConnection&)>& PackValues,
               const std::function<void(TRemoteConnection&)>& ReadReply = {},
               const TCallbackHandler& Handler = {});
  uint16_t LastCallbackType() const { return FLastCallbackType; }

  std::span<const uint8_t> UnpackBytes() { return FReply.Reader.UnpackBytes(); }
  std::span<const uint8_t> UnpackSizedBytes() { return FReply.Reader.UnpackSizedBytes(); }
  std::string UnpackString() { return FReply.Reader.UnpackString(); }
  // Exactly Size bytes, else 15002.
  void UnpackFixed(void* Buffer, size_t Size) { FReply.Reader.UnpackFixed(Buffer, Size); }
  template <typename T>
  T UnpackInt() {
    return FReply.Reader.template UnpackInt<T>();
  }
  bool UnpackBool() { return FReply.Reader.UnpackBool(); }
  double UnpackDouble() { return FReply.Reader.UnpackDouble(); }
  // Passes over the next value; its length.
  size_t SkipUnpack() { return UnpackBytes().size(); }
  size_t RemainingReplySize() const { return FReply.Reader.RemainingBytes(); }
  // Raises the error the reply carries, with the remote name.
  [[noreturn]] void UnpackException();
  void CheckForException();

  // The values being packed and the reply being read, for code that packs
  // and unpacks whole value groups with the codec's helpers.
  TWireWriter& RequestWriter() { return FRequest.Writer; }
  TWireReader& ReplyReader() { return FReply.Reader; }
  const std::vector<uint8_t>& SendBuffer() const { return FRequest.Frame; }
  const TRequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
  const TReplyHeader& ReplyHeader() const { return FReply.Header; }
  size_t SendBufferSize() const { return FRequest.Frame.capacity(); }
  size_t ReceiveBufferSize() const { return FReply.Frame.capacity(); }

  // ---- Connection ------------------------------------------------------------
  void Connect();
  void Reconnect();
  void Disconnect();
  // Stops pinging (joining the ping thread), then disconnects: nothing
  // reconnects afterwards on its own.
  void Shutdown();
  void CheckForConnection(bool Interactive);
  bool CheckReconnect(bool& Continue, bool& StopAsking);
  void HandleReconnect();
  void Login();
  void Logout();
  void SetSessionParams();
  void RemoveAllRemoteMemoryTables();

  // ---- Keep-alive ------------------------------------------------------------
  bool Ping() const { return FPing; }
  void SetPing(bool Value);
  uint16_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(uint16_t Value);
  bool Pinging() const { return FPinging.load(); }
  // For tests: how many ping threads exist (0 or 1) and pings sent.
  bool HasPingThread() const { return FPingThread != nullptr; }
  int PingsSent() const { return FPingsSent.load(); }

 private:
  friend class TPingThread;

  // What is being sent: the values, the code and the sealed message.
  struct TRequestState {
    uint16_t Code = 0;
    TWireWriter Writer{};
    std::vector<uint8_t> Frame{};
    bool Written = false;
    bool Unrepeatable = false;
  };
  struct TReplyState {
    std::vector<uint8_t> Frame{};
    TWireHeader Header{};
    TWireReader Reader{};
  };
  struct TSavedState {
    TRequestState Request;
    TReplyState Reply;
    TRequestHeader LastRequestHeader;
  };
  enum TReplyResult { rrTimedOut = 0, rrComplete = 1, rrFailed = 2 };

  TDataEngine& Engine() const;
  TCryptoState* TrafficCipher();
  [[noreturn]] void RaiseRemote(uint16_t Code, const std::string& UserName = {});
  [[noreturn]] void LoseConnection();
  TSavedState SaveState() const;
  void RestoreState(TSavedState Saved);
  // Frees the exchange's buffers that a large message grew.
  void TrimBuffers();

  bool SendRequest();
  TReplyResult ReceiveReply();
  bool BeginUnpack();
  void SendReceiveOnce(const TCallbackHandler& Handler);
  bool AnswerCallback(uint16_t CallbackType, const TCallbackHandler& Handler);
  // Types 0 and 7; false for the others.
  bool AnswerOwnCallback(uint16_t CallbackType, TCallbackAnswer& Answer);
  void SendCallbackAnswer(uint16_t CallbackType, const TCallbackAnswer& Answer);
  void WaitedTooLong();
  void ReportProgress(pTransferProgressCallback Callback, void* ClientData, size_t Done, size_t Total, uint16_t& Last);
  void Trace(TTraceEventType Type, uint64_t StartTick);

  TTcpSocket OpenSocket();
  void OpenConnection(TTraceEventType TraceType);
  void Handshake(void (TRemoteConnection::*Exchange)());
  void BuildTrafficCipher();
  std::string IdentificationText() const;
  void SendConnectParams();
  void SendReconnectParams();
  bool AskLogin();
  uint16_t SendLogin();

  void StartPinging();
  void StopPinging();
  void PingTimer();
  void SendPing();

  TDataSession& FSession;
  TRemoteSettings FSettings;
  std::recursive_mutex FSessionLock;
  TTcpSocket FSocket;
  std::atomic<bool> FConnected{false};
  bool FLoggedIn = false;
  bool FInitializingConnection = false;
  bool FReconnectStopAsking = false;
  int32_t FRemoteID = 0;
  int64_t FRemoteEngineVersion = 0;
  int32_t FRemoteEngineBuildNumber = 0;
  std::string FRemoteUniqueID;
  TCryptoState FEncryptData;
  bool FHasCipher = false;

  TRequestState FRequest;
  TRequestHeader FLastRequestHeader{};
  TReplyState FReply;
  uint16_t FLastCallbackType = 0;

  bool FPing = false;
  uint16_t FPingInterval = 60;
  std::atomic<bool> FPinging{false};
  // Set while the ping thread exchanges its ping (under FSessionLock).
  bool FSendingPing = false;
  std::atomic<int> FPingsSent{0};
  TThreadTimer FPingTimer;
  std::unique_ptr<TPingThread> FPingThread;

  void* FLoginClientData = nullptr;
  pLoginCallback FLoginCallback = nullptr;
  void* FTimeoutClientData = nullptr;
  pTimeoutCallback FTimeoutCallback = nullptr;
  void* FSendClientData = nullptr;
  pTransferProgressCallback FSendCallback = nullptr;
  void* FReceiveClientData = nullptr;
  pTransferProgressCallback FReceiveCallback = nullptr;
  void* FTraceClientData = nullptr;
  pTraceCallback FTraceCallback = nullptr;
  void* FReconnectClientData = nullptr;
  pReconnectCallback FReconnectCallback = nullptr;
};

// The keep-alive thread: sleeps on an auto-reset event; each wake-up sends
// one ping under the session lock (reconnecting silently once when the
// connection is gone), swallowing every error. It runs one nice step below
// the thread that created it (LowerOwnThreadPriority).
class TPingThread {
 public:
  // Returns once the thread runs at its priority.
  explicit TPingThread(TRemoteConnection& Connection);
  // Asks the thread to end, wakes it and joins it.
  ~TPingThread();
  TPingThread(const TPingThread&) = delete;
  TPingThread& operator=(const TPingThread&) = delete;
  // Sets the event.
  void Ping();
  // The kernel's id of the thread.
  uint32_t ThreadId() const { return FThreadId; }

 private:
  void Execute();

  TRemoteConnection& FConnection;
  std::mutex FEventLock;
  std::condition_variable FEvent;
  bool FSignalled = false;
  bool FTerminated = false;
  uint32_t FThreadId = 0;  // set under FEventLock before the constructor returns
  std::thread FThread;
};

}  // namespace nimbra
