/*
 * Runs framed requests and replies between a client session and its server over one socket, and
 * keeps that socket alive or reopens it. A request is packed into FRequest, sealed and perhaps
 * enciphered by EndPack, written in pieces, and answered into FReply, with server callbacks served
 * in between. The working thread and the ping thread share both buffers and the socket, so each
 * exchange runs under the re-entrant session lock. Whatever exchanges in the middle of another one
 * (a callback answer, a reconnection, a ping) saves both buffers first and puts them back.
 */
#include "engine/core/remote_connection.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/error_table.h"
#include "engine/core/request_names.h"
#include "engine/util/os_services.h"
#include "engine/wire/login_block.h"
#include "engine/wire/request_table.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_transport.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

constexpr size_t kTrimmedBufferBytes = 65536;
constexpr int kMillisecondsPerSecond = 1000;

// Empties the buffer but keeps its memory up to the limit, so ordinary messages do not allocate
// again. A buffer grown to 1 MiB is released and reserved anew at 64 KiB; one of 10 KiB keeps its
// capacity.
void Trim(std::vector<uint8_t>& Buffer) {
  Buffer.clear();
  if (Buffer.capacity() > kTrimmedBufferBytes) {
    Buffer.shrink_to_fit();
    Buffer.reserve(kTrimmedBufferBytes);
  }
}

// Rounds down: 32768 of 100000 bytes gives 32. A total of zero counts as finished, which also
// avoids dividing by zero.
uint16_t Percent(size_t Done, size_t Total) {
  return Total == 0 ? 100 : static_cast<uint16_t>(Done * 100 / Total);
}

// A lost connection, as the exchange raises it.
bool IsLostConnection(const ENIMBRAEngineError& Error) {
  return Error.ErrorCode() == NIMBRA_REMOTECOMMLOST || Error.ErrorCode() == NIMBRA_REMOTECONNECT;
}

}  // namespace

// ---- TDataSocket -------------------------------------------------------------

TTcpSocket TDataSocket::Open(const TRemoteSettings& Settings, int TimeoutMs) {
  int32_t port = Settings.Port;
  // A service name that cannot be resolved is no error: the port then stays the one from
  // Settings.Port.
  if (!Settings.Service.empty()) {
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (::getservbyname_r(Settings.Service.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) == 0 &&
        found != nullptr) {
      // The entry holds the port in network byte order. Port 12005 is 0x2EE5, which a
      // little-endian machine would read as 0xE52E without the conversion.
      port = ntohs(static_cast<uint16_t>(found->s_port));
    }
  }
  // Must come before the narrowing cast below, which would turn 65546 into port 10. The
  // unconnected socket returned here becomes NIMBRA_REMOTECONNECT in OpenConnection.
  if (port <= 0 || port > 65535) return TTcpSocket();
  const std::string& host = Settings.Host.empty() ? Settings.Address : Settings.Host;
  return TTcpSocket::Connect(host, static_cast<uint16_t>(port), TimeoutMs);
}

// ---- Construction and settings ------------------------------------------------

TRemoteConnection::TRemoteConnection(TDataSession& Session) : FSession(Session) {}

TRemoteConnection::~TRemoteConnection() { Shutdown(); }

// Pinging must end first: a ping that finds the connection gone reconnects, and would reopen what
// Disconnect has just closed.
void TRemoteConnection::Shutdown() {
  StopPinging();
  Disconnect();
}

TDataEngine& TRemoteConnection::Engine() const { return FSession.DataEngine(); }

// The handshake has told the server this flag, so changing it in mid-connection would leave the
// two ends disagreeing about which messages are enciphered. A call while connected is ignored
// without an error.
void TRemoteConnection::SetIsEncrypted(bool Value) {
  if (!FConnected) FSettings.IsEncrypted = Value;
}

// Takes effect at the next Connect, where the cipher is built from it; Reconnect goes on with the
// cipher it finds.
void TRemoteConnection::SetEncryptPassword(std::string Value) {
  if (!FConnected) FSettings.EncryptPassword = std::move(Value);
}

std::string TRemoteConnection::GetRemoteLocation() const {
  return FSettings.Host.empty() ? FSettings.Address : FSettings.Host;
}

void TRemoteConnection::SetLoginCallback(void* ClientData, pLoginCallback Callback) {
  FLoginClientData = ClientData;
  FLoginCallback = Callback;
}
void TRemoteConnection::SetTimeoutCallback(void* ClientData, pTimeoutCallback Callback) {
  FTimeoutClientData = ClientData;
  FTimeoutCallback = Callback;
}
void TRemoteConnection::SetSendCallback(void* ClientData, pTransferProgressCallback Callback) {
  FSendClientData = ClientData;
  FSendCallback = Callback;
}
void TRemoteConnection::SetReceiveCallback(void* ClientData, pTransferProgressCallback Callback) {
  FReceiveClientData = ClientData;
  FReceiveCallback = Callback;
}
// Pings are traced too, so the callback also runs on the ping thread, with the session lock held.
void TRemoteConnection::SetTraceCallback(void* ClientData, pTraceCallback Callback) {
  FTraceClientData = ClientData;
  FTraceCallback = Callback;
}
void TRemoteConnection::SetReconnectCallback(void* ClientData, pReconnectCallback Callback) {
  FReconnectClientData = ClientData;
  FReconnectCallback = Callback;
}

void TRemoteConnection::CheckCallbacks(void* NewClientData) {
  // The pairs hold the addresses of the client data members, so writing through the copied pair
  // still changes the member itself. A slot without a callback keeps its old data.
  for (auto [data, installed] : {std::pair{&FLoginClientData, FLoginCallback != nullptr},
                                 std::pair{&FTimeoutClientData, FTimeoutCallback != nullptr},
                                 std::pair{&FSendClientData, FSendCallback != nullptr},
                                 std::pair{&FReceiveClientData, FReceiveCallback != nullptr},
                                 std::pair{&FTraceClientData, FTraceCallback != nullptr},
                                 std::pair{&FReconnectClientData, FReconnectCallback != nullptr}}) {
    if (installed) *data = NewClientData;
  }
}

// ---- Errors and saved state ------------------------------------------------------

void TRemoteConnection::RaiseRemote(uint16_t Code, const std::string& UserName) {
  Engine().RaiseError(Code, {.RemoteName = GetRemoteLocation(), .UserName = UserName});
}

// Disconnecting before raising is what lets SendReceive recover: Reconnect returns at once while
// FConnected is still true.
void TRemoteConnection::LoseConnection() {
  Disconnect();
  RaiseRemote(NIMBRA_REMOTECOMMLOST);
}

// Copies and does not move, because AnswerCallback still reads the callback's values from FReply
// after saving.
TRemoteConnection::TSavedState TRemoteConnection::SaveState() const {
  return TSavedState{FRequest, FReply, FLastRequestHeader};
}

void TRemoteConnection::RestoreState(TSavedState Saved) {
  FRequest = std::move(Saved.Request);
  FReply = std::move(Saved.Reply);
  FLastRequestHeader = Saved.LastRequestHeader;
}

// Null means that the message travels plain. EndPack and BeginUnpack both ask here, so the two
// directions switch to enciphered traffic together.
TCryptoState* TRemoteConnection::TrafficCipher() {
  return !FInitializingConnection && FSettings.IsEncrypted && FHasCipher ? &FEncryptData : nullptr;
}

// ---- Building a request -------------------------------------------------------------

void TRemoteConnection::StartRemoteRequest() { FSessionLock.lock(); }

// Trimming comes before unlocking because the ping thread uses the same buffers. An exchange
// nested in a callback handler trims as well; the outer request is safe from that, as
// AnswerCallback restores it from its copy.
void TRemoteConnection::EndRemoteRequest() {
  TrimBuffers();
  FSessionLock.unlock();
}

// The reply's values stay readable: the reader keeps its area.
void TRemoteConnection::TrimBuffers() {
  Trim(FRequest.Frame);
  Trim(FReply.Frame);
  FRequest.Writer.ReleaseLargeBuffers();
}

// Clears the mark of the previous request, so MarkUnrepeatable counts only when called after
// BeginPack.
void TRemoteConnection::BeginPack() {
  FRequest.Writer.BeginPack();
  FRequest.Unrepeatable = false;
}

// The request code has to be set by now, since it is sealed into the frame. Sealing comes first
// and enciphering second, in place, so a frame that is sent again goes out as it stands and must
// not pass through here twice.
void TRemoteConnection::EndPack() {
  TWireSealOptions options;
  options.Hooks = &Engine();
  options.Signature = Engine().SignatureDigest();
  options.Code = FRequest.Code;
  options.WantedLevel = FSettings.Compression;
  options.PeerVersion = FRemoteEngineVersion;
  FRequest.Writer.EndPack(options, FRequest.Frame);
  FRequest.Written = false;
  // Copied while the frame is still plain: tracing happens after the write, when the frame may be
  // enciphered.
  FLastRequestHeader = GetWireHeader(FRequest.Frame.data());
  if (TCryptoState* cipher = TrafficCipher()) {
    // Only the bytes from kWireCipherStart on are enciphered; those in front of it stay readable.
    Engine().Encrypt(*cipher, FRequest.Frame.data() + kWireCipherStart, FRequest.Frame.size() - kWireCipherStart);
  }
}

// ---- Progress and tracing -------------------------------------------------------------

void TRemoteConnection::ReportProgress(pTransferProgressCallback Callback, void* ClientData, size_t Done, size_t Total,
                                       uint16_t& Last) {
  // The ping's own messages report nothing; a ping that is only due waits
  // for the lock this exchange holds and must not silence it.
  if (Callback == nullptr || FSendingPing) return;
  const uint16_t percent = Percent(Done, Total);
  const bool boundary = Done == 0 || Done == Total;
  // Start and end are reported whatever the step. With a step of 5 and Last at 10, 14 percent is
  // passed over, while 15 is reported and becomes the new Last.
  if (!boundary && percent < Last + FSession.ProgressPercent()) return;
  if (!boundary) Last = percent;
  Callback(ClientData, static_cast<int32_t>(Done), boundary && Done == Total ? uint16_t{100} : percent);
}

// Events other than a request or a reply carry only the common connection fields. The elapsed time
// is in milliseconds from StartTick to this call.
void TRemoteConnection::Trace(TTraceEventType Type, uint64_t StartTick) {
  if (!FSettings.Tracing || FTraceCallback == nullptr) return;
  TDataTraceRecord record;
  record.DateTime = plat::Now();
  record.EventType = Type;
  record.ElapsedTime = static_cast<uint32_t>(plat::TickMs() - StartTick);
  record.RemoteEncryption = FSettings.IsEncrypted;
  record.RemoteCompression = FSettings.Compression;
  record.RemoteHost = FSettings.Host;
  record.RemoteAddress = FSettings.Address;
  record.RemotePort = FSettings.Port;
  record.RemoteService = FSettings.Service;
  record.RemoteUser = FSession.UserName();
  if (Type == teRequest) {
    record.RemoteRequestID = FLastRequestHeader.Code;
    record.RemoteRequestName = TranslateRequestConstant(FLastRequestHeader.Code);
    record.RemoteRequestSize = FLastRequestHeader.TotalSize;
  } else if (Type == teReply) {
    record.RemoteReplyResultID = FReply.Header.Code;
    record.RemoteReplyResultName = TranslateErrorConstant(FReply.Header.Code);
    record.RemoteReplySize = FReply.Header.TotalSize;
  }
  try {
    FTraceCallback(FTraceClientData, record);
  } catch (...) {
    // A failing trace callback never ends an exchange.
  }
}

// ---- Writing and reading ------------------------------------------------------------------

bool TRemoteConnection::SendRequest() {
  const uint64_t start = plat::TickMs();
  const std::vector<uint8_t>& frame = FRequest.Frame;
  uint16_t last = 0;
  ReportProgress(FSendCallback, FSendClientData, 0, frame.size(), last);
  size_t written = 0;
  // Writing in pieces gives the progress callback its steps. If the socket closes between two
  // pieces the loop simply ends, and the size check behind it reports the failure.
  while (FSocket.Connected() && written < frame.size()) {
    const size_t piece = std::min(frame.size() - written, kWireBufferStep);
    if (!FSocket.SendAll(frame.data() + written, piece)) return false;
    written += piece;
    if (written < frame.size()) ReportProgress(FSendCallback, FSendClientData, written, frame.size(), last);
  }
  if (written != frame.size()) return false;
  // Set only when the whole frame has gone to the socket. Until then SendReceive may send any
  // request again, whatever its code.
  FRequest.Written = true;
  ReportProgress(FSendCallback, FSendClientData, written, frame.size(), last);
  Trace(teRequest, start);
  return true;
}

void TRemoteConnection::Send() {
  if (!SendRequest()) LoseConnection();
}

TRemoteConnection::TReplyResult TRemoteConnection::ReceiveReply() {
  const uint64_t start = plat::TickMs();
  uint16_t last = 0;
  // An empty frame means a new reply. After a time-out in mid-reply the frame holds the bytes read
  // so far, and the call carries on from them without announcing a new start.
  if (FReply.Frame.empty()) {
    if (!FSocket.WaitForData(FSettings.TimeOut * kMillisecondsPerSecond)) return rrTimedOut;
    // The size is not known yet, so 0 of 1 stands for the start.
    ReportProgress(FReceiveCallback, FReceiveClientData, 0, 1, last);
  }
  TReceiveOptions options;
  options.TimeoutMs = FSettings.TimeOut * kMillisecondsPerSecond;
  options.OwnSignature = Engine().SignatureDigest();
  options.OnProgress = [&](size_t Held, size_t Total) {
    // The full size is left out here and reported once below, after the frame has proved complete.
    if (Held < Total) ReportProgress(FReceiveCallback, FReceiveClientData, Held, Total, last);
  };
  const TReceiveResult result = ContinueFrame(FSocket, options, FReply.Frame);
  // Nothing received has two causes: on an open socket the wait ran out and may be extended, on a
  // closed one the reply will not come.
  if (result == kReceiveNothing) return FSocket.Connected() ? rrTimedOut : rrFailed;
  if (result == kReceiveBroken) return rrFailed;
  ReportProgress(FReceiveCallback, FReceiveClientData, FReply.Frame.size(), FReply.Frame.size(), last);
  if (!BeginUnpack()) return rrFailed;
  Trace(teReply, start);
  return rrComplete;
}

bool TRemoteConnection::BeginUnpack() {
  const bool ok = FReply.Reader.BeginUnpack(Engine(), FReply.Frame, TrafficCipher());
  // Besides dropping bytes that are no longer needed, this marks the next reply as a new one for
  // ReceiveReply. The header is taken over only when the frame could be opened.
  FReply.Frame.clear();
  if (ok) FReply.Header = FReply.Reader.Header();
  return ok;
}

void TRemoteConnection::WaitedTooLong() {
  // LoseConnection does not return, so the callback below is never null.
  if (FTimeoutCallback == nullptr) LoseConnection();
  // A callback that leaves the flag untouched ends the connection.
  bool stay_connected = false;
  FTimeoutCallback(FTimeoutClientData, stay_connected);
  if (stay_connected) return;
  Disconnect();
  throw plat::EAbort();
}

void TRemoteConnection::Receive(uint16_t& CallbackType, const TCallbackHandler& Handler) {
  // Drops what an earlier, abandoned wait may have left, which would otherwise be taken for the
  // start of this reply.
  FReply.Frame.clear();
  for (;;) {
    switch (ReceiveReply()) {
      case rrTimedOut:
        WaitedTooLong();
        // Returns to the loop without clearing the frame, so a reply that stalled halfway is
        // completed and not lost.
        continue;
      case rrFailed:
        // Does not return, so control never runs on into the next case.
        LoseConnection();
      case rrComplete:
        break;
    }
    if (FReply.Header.Code != NIMBRA_REMOTECALLBACK) return;
    CallbackType = FReply.Reader.UnpackInt<uint16_t>();
    FLastCallbackType = CallbackType;
    // When nobody answers, the callback stays in FReply with its code NIMBRA_REMOTECALLBACK, and
    // CheckForException later raises exactly that.
    if (!AnswerCallback(CallbackType, Handler)) return;
  }
}

// False for a type nobody answers here: it ends the wait, and the caller
// raises the reply's code.
bool TRemoteConnection::AnswerCallback(uint16_t CallbackType, const TCallbackHandler& Handler) {
  const bool own = CallbackType == ctPassword || CallbackType == ctProcedureProgress;
  // The number comes from the wire, so its range is checked before it is cast to the enumeration.
  if (CallbackType >= kCallbackTypeCount || (!own && !Handler)) return false;
  const auto type = static_cast<TCallbackType>(CallbackType);
  TSavedState saved = SaveState();
  try {
    TCallbackAnswer answer = DefaultCallbackAnswer(type);
    const bool handled = own ? AnswerOwnCallback(CallbackType, answer)
                             : Handler(UnpackCallbackValues(FReply.Reader, type, FRemoteEngineVersion), answer);
    if (!handled) {
      // The handler may have sent requests before declining; restoring gives the caller the
      // callback reply again as it arrived.
      RestoreState(std::move(saved));
      return false;
    }
    // Packing an answer overwrites FRequest, code and frame included. The restore after it brings
    // back the interrupted request, so that a later resend does not send the answer in its place.
    if (CallbackWaitsForAnswer(type)) SendCallbackAnswer(CallbackType, answer);
  } catch (...) {
    // The server waits for an answer, or goes on sending, and nobody reads
    // what it sends: end the connection.
    RestoreState(std::move(saved));
    Disconnect();
    throw;
  }
  RestoreState(std::move(saved));
  FReply.Frame.clear();
  return true;
}

bool TRemoteConnection::AnswerOwnCallback(uint16_t CallbackType, TCallbackAnswer& Answer) {
  if (CallbackType == ctPassword) {
    Answer.Flag = FSession.AskForPassword();
    return true;
  }
  const TCallbackMessage message = UnpackCallbackValues(FReply.Reader, ctProcedureProgress, FRemoteEngineVersion);
  // Seeded with the server's own abort flag before the session is asked, so that flag is the
  // starting point of the answer.
  Answer.Flag = message.Abort;
  FSession.DoProcedureProgress(message.Text, message.PercentDone, Answer.Flag);
  return true;
}

void TRemoteConnection::SendCallbackAnswer(uint16_t CallbackType, const TCallbackAnswer& Answer) {
  FRequest.Code = REQUEST_CALLBACKRESPONSE;
  BeginPack();
  PackCallbackAnswer(FRequest.Writer, static_cast<TCallbackType>(CallbackType), Answer);
  EndPack();
  Send();
}

void TRemoteConnection::SendReceiveOnce(const TCallbackHandler& Handler) {
  uint16_t callback_type = 0;
  Send();
  Receive(callback_type, Handler);
}

// One retry at most: the inner handler covers the first attempt only, and a second loss goes to
// the caller. The outer one turns an abort, from a refused reconnection or a time-out, into
// NIMBRA_REMOTECOMMLOST.
void TRemoteConnection::SendReceive(const TCallbackHandler& Handler) {
  try {
    try {
      SendReceiveOnce(Handler);
    } catch (const ENIMBRAEngineError& error) {
      if (!IsLostConnection(error)) throw;
      // A request cut off halfway has Written false and is sent again even if it changes data. One
      // written in full is sent again only if its code is repeatable and it was not marked; a
      // marked record read therefore fails here, although the session is connected again.
      const bool resend = !FRequest.Written || (IsRepeatable(FRequest.Code) && !FRequest.Unrepeatable);
      HandleReconnect();
      if (!resend) RaiseRemote(NIMBRA_REMOTECOMMLOST);
      // Nothing is packed again: the reconnection handshake restores FRequest, so its frame is
      // still the sealed original.
      SendReceiveOnce(Handler);
    }
  } catch (const plat::EAbort&) {
    RaiseRemote(NIMBRA_REMOTECOMMLOST);
  }
}

void TRemoteConnection::Request(uint16_t Code, const std::function<void(TRemoteConnection&)>& PackValues,
                                const std::function<void(TRemoteConnection&)>& ReadReply,
                                const TCallbackHandler& Handler) {
  // ReadReply runs inside the exchange because the reply lives in shared buffers: once the lock is
  // released, another exchange may overwrite it.
  Exchange([&] {
    CheckForConnection(true);
    SetRequestCode(Code);
    BeginPack();
    if (PackValues) PackValues(*this);
    EndPack();
    SendReceive(Handler);
    CheckForException();
    if (ReadReply) ReadReply(*this);
  });
}

// ---- Reading the reply -----------------------------------------------------------------

void TRemoteConnection::UnpackException() {
  const uint16_t code = FReply.Header.Code;
  // A callback that nobody answered carries callback values, not error values, so it is raised
  // without unpacking the rest.
  if (code == NIMBRA_REMOTECALLBACK) RaiseRemote(code);
  const TWireErrorValues v = UnpackErrorValues(FReply.Reader, FRemoteEngineVersion);
  Engine().RaiseError(code, {.RemoteName = GetRemoteLocation(),
                             .UserName = v.UserName,
                             .DatabaseName = v.DatabaseName,
                             .TableName = v.TableName,
                             .FieldName = v.FieldName,
                             .IndexName = v.IndexName,
                             .Message = v.Message,
                             .ProcedureName = v.ProcedureName,
                             .EventName = v.EventName,
                             .Line = v.Line,
                             .Column = v.Column});
}

void TRemoteConnection::CheckForException() {
  if (FReply.Header.Code != 0) UnpackException();
}

// ---- Connecting ---------------------------------------------------------------------------

TTcpSocket TRemoteConnection::OpenSocket() {
  return TDataSocket::Open(FSettings, FSettings.TimeOut * kMillisecondsPerSecond);
}

// A cipher hook that fails leaves no state behind: the previous one is
// freed first.
void TRemoteConnection::BuildTrafficCipher() {
  FHasCipher = false;
  FEncryptData = TCryptoState{};
  uint8_t key[16];
  // The key is the MD5 digest of the password, so a password of any length gives 16 bytes.
  MD5DigestToBytes(MD5String(FSettings.EncryptPassword), key);
  FEncryptData = Engine().CryptoInit(key, sizeof key);
  FHasCipher = true;
}

// The two parts are joined without a separator: computer "alpha" and process 4711 give
// "alpha4711".
std::string TRemoteConnection::IdentificationText() const {
  return GetComputerNameText() + std::to_string(GetProcessID());
}

// Starts a new remote session, so the identity of the last one and an earlier wish not to be asked
// about reconnecting are dropped first. Reconnect keeps both identity values, as they name the
// session to resume.
void TRemoteConnection::Connect() {
  if (FConnected) return;
  FReconnectStopAsking = false;
  FRemoteID = 0;
  FRemoteUniqueID.clear();
  OpenConnection(teConnect);
  try {
    // Needed even when IsEncrypted is false, because SendLogin passes this cipher to the login
    // block.
    BuildTrafficCipher();
  } catch (...) {
    // Without a cipher nothing can be sent on this connection.
    Disconnect();
    RaiseRemote(NIMBRA_REMOTECONNECT);
  }
  Handshake(&TRemoteConnection::SendConnectParams);
}

void TRemoteConnection::OpenConnection(TTraceEventType TraceType) {
  const uint64_t start = plat::TickMs();
  FSocket = OpenSocket();
  if (!FSocket.Connected()) {
    Disconnect();
    RaiseRemote(NIMBRA_REMOTECONNECT);
  }
  // Must be set before the handshake: SendConnectParams checks the connection and would otherwise
  // start a reconnection of its own.
  FConnected = true;
  Trace(TraceType, start);
}

// Handshakes travel plain, whatever the session's encryption.
void TRemoteConnection::Handshake(void (TRemoteConnection::*Exchange)()) {
  FInitializingConnection = true;
  try {
    (this->*Exchange)();
  } catch (...) {
    // Left set, the flag would make TrafficCipher send all later requests plain.
    FInitializingConnection = false;
    throw;
  }
  FInitializingConnection = false;
}

void TRemoteConnection::SendConnectParams() {
  // Connect does not run inside Exchange, so the handshake takes the lock itself.
  std::lock_guard lock(FSessionLock);
  CheckForConnection(true);
  FRequest.Code = REQUEST_CONNECTPARAMS;
  BeginPack();
  PackInt<int64_t>(kClientVersion);
  PackBool(FSettings.IsEncrypted);
  PackString(IdentificationText());
  PackInt<uint32_t>(GetThreadID());
  EndPack();
  Send();
  uint16_t callback_type = 0;
  Receive(callback_type);
  if (ResultCode() != 0) {
    const uint16_t code = ResultCode();
    Disconnect();
    RaiseRemote(code);
  }
  FRemoteID = UnpackInt<int32_t>();
  // The version has to be read before the gated values below, since it decides whether they are in
  // the reply at all.
  FRemoteEngineVersion = UnpackInt<int64_t>();
  FRemoteEngineBuildNumber = PeerHas(FRemoteEngineVersion, vgConnectBuildNumber) ? UnpackInt<int32_t>() : 0;
  SkipUnpack();
  // Without this value the ID stays empty, as Connect cleared it, and SendReconnectParams leaves
  // it out under the same gate.
  if (PeerHas(FRemoteEngineVersion, vgSessionUniqueID)) FRemoteUniqueID = UnpackString();
}

void TRemoteConnection::Reconnect() {
  if (FConnected) return;
  OpenConnection(teReconnect);
  Handshake(&TRemoteConnection::SendReconnectParams);
}

void TRemoteConnection::SendReconnectParams() {
  std::lock_guard lock(FSessionLock);
  // A reconnection often happens in the middle of a request that SendReceive is about to send
  // again; without the copy the handshake would replace it.
  TSavedState saved = SaveState();
  FRequest.Code = REQUEST_RECONNECT;
  BeginPack();
  PackInt<int64_t>(kClientVersion);
  PackInt<int32_t>(FRemoteID);
  PackBool(FSettings.IsEncrypted);
  PackString(IdentificationText());
  PackInt<uint32_t>(GetThreadID());
  if (PeerHas(FRemoteEngineVersion, vgSessionUniqueID)) PackString(FRemoteUniqueID);
  EndPack();
  uint16_t callback_type = 0;
  try {
    Send();
    Receive(callback_type);
  } catch (...) {
    RestoreState(std::move(saved));
    throw;
  }
  // Read before restoring, which puts the header of the earlier reply back in place of this one.
  const uint16_t code = ResultCode();
  RestoreState(std::move(saved));
  if (code != 0) {
    Disconnect();
    RaiseRemote(code);
  }
}

// Leaves FLoggedIn alone: a lost connection does not end the login, and Reconnect resumes the
// session by its ID without calling Login.
void TRemoteConnection::Disconnect() {
  if (FConnected) {
    const uint64_t start = plat::TickMs();
    FSocket.Close();
    FConnected = false;
    Trace(teDisconnect, start);
  }
  // Also closes a socket that never got as far as FConnected, as when OpenConnection fails.
  FSocket.Close();
}

// The ping thread passes false, which reconnects without calling the reconnect callback from that
// thread.
void TRemoteConnection::CheckForConnection(bool Interactive) {
  if (FConnected) return;
  if (Interactive) {
    HandleReconnect();
  } else {
    Reconnect();
  }
}

bool TRemoteConnection::CheckReconnect(bool& Continue, bool& StopAsking) {
  if (FReconnectCallback == nullptr) return false;
  FReconnectCallback(FReconnectClientData, Continue, StopAsking);
  return true;
}

// Without a callback it reconnects unasked. If the callback refuses and sets StopAsking, the flag
// stays set and later calls abort at once until the next Connect; if it agrees, the flag is
// cleared again.
void TRemoteConnection::HandleReconnect() {
  if (FReconnectStopAsking) throw plat::EAbort();
  bool proceed = true;
  CheckReconnect(proceed, FReconnectStopAsking);
  if (!proceed) throw plat::EAbort();
  FReconnectStopAsking = false;
  Reconnect();
}

// ---- Login and session settings ---------------------------------------------------------------

bool TRemoteConnection::AskLogin() {
  if (FLoginCallback == nullptr) return false;
  std::string user = FSession.UserName();
  std::string password = FSettings.Password;
  const bool supplied = FLoginCallback(FLoginClientData, user, password);
  // The callback worked on copies; what it left in them is stored even when it returns false.
  FSession.SetUserName(std::move(user));
  FSettings.Password = std::move(password);
  return supplied;
}

uint16_t TRemoteConnection::SendLogin() {
  const std::vector<uint8_t> block =
      WriteLoginBlock(Engine(), FEncryptData, FSession.UserName(), FSettings.Password);
  FRequest.Code = REQUEST_LOGIN;
  BeginPack();
  // The length goes out as a value of its own ahead of the bytes.
  PackInt<int32_t>(static_cast<int32_t>(block.size()));
  Pack(block.data(), block.size());
  EndPack();
  Send();
  uint16_t callback_type = 0;
  Receive(callback_type);
  return ResultCode();
}

void TRemoteConnection::Login() {
  std::lock_guard lock(FSessionLock);
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    // Stored credentials are tried first, and the callback is asked only when one of them is
    // empty.
    const bool present = !FSession.UserName().empty() && !FSettings.Password.empty();
    if (!present && !AskLogin()) {
      Disconnect();
      throw plat::EAbort();
    }
    const uint16_t code = SendLogin();
    if (code == 0) break;
    // Only rejected credentials are worth another attempt; any other code ends the connection at
    // once.
    if (code != NIMBRA_REMOTEINVLOGIN) {
      const std::string user = FSession.UserName();
      Disconnect();
      RaiseRemote(code, user);
    }
    // Clearing both makes the next turn ask the callback instead of sending the rejected pair
    // again. With no callback installed, a rejected pair thus ends in a disconnect and an abort on
    // the second turn.
    FSession.SetUserName("");
    FSettings.Password.clear();
    if (attempt == kAttempts) {
      Disconnect();
      RaiseRemote(NIMBRA_REMOTEINVLOGIN, FSession.UserName());
    }
  }
  // Must precede StartPinging, which does nothing while the session is not logged in.
  FLoggedIn = true;
  StartPinging();
}

void TRemoteConnection::Logout() {
  if (!FLoggedIn) return;
  // Comes before the lock: stopping joins the ping thread, and a ping waiting for the lock held
  // here would never finish.
  StopPinging();
  std::lock_guard lock(FSessionLock);
  try {
    CheckForConnection(true);
    FRequest.Code = REQUEST_LOGOUT;
    BeginPack();
    EndPack();
    // The request is only written; no reply is awaited before the connection closes.
    if (!SendRequest()) {
      Disconnect();
      HandleReconnect();
      if (!SendRequest()) {
        Disconnect();
        return;
      }
    }
    FLoggedIn = false;
  } catch (...) {
    return;
  }
  Disconnect();
}

void TRemoteConnection::Exchange(const std::function<void()>& Body) {
  StartRemoteRequest();
  try {
    Body();
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

void TRemoteConnection::SetSessionParams() {
  // No connection check is needed up front. On a closed socket SendRequest writes nothing and
  // fails, Written stays false, and SendReceive reconnects and sends the frame.
  Exchange([this] {
    FRequest.Code = REQUEST_SESSIONPARAMS;
    BeginPack();
    PackBool(FSession.ForceBufferFlush());
    PackBool(FSession.StrictChangeDetection());
    PackInt<uint8_t>(FSession.LockRetries());
    PackInt<uint16_t>(FSession.LockWait());
    PackInt<uint8_t>(FSession.LockProtocol());
    PackInt<uint16_t>(FSession.Progress());
    EndPack();
    SendReceive();
    CheckForException();
  });
}

void TRemoteConnection::RemoveAllRemoteMemoryTables() {
  // A server without this request is left alone, and the caller gets no error.
  if (!PeerHas(FRemoteEngineVersion, vgMemoryTablesByComputer)) return;
  Exchange([this] {
    CheckForConnection(true);
    FRequest.Code = REQUEST_DELALLMEMTABLES;
    BeginPack();
    PackString(GetComputerNameText());
    EndPack();
    SendReceive();
    CheckForException();
  });
}

// ---- Keep-alive --------------------------------------------------------------------------------

void TRemoteConnection::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (Value) {
    StartPinging();
  } else {
    StopPinging();
  }
}

void TRemoteConnection::SetPingInterval(uint16_t Value) {
  if (Value == FPingInterval) return;
  FPingInterval = Value;
  // Without a running thread the new interval is simply picked up by the next StartPinging; a
  // running one is restarted, because the timer gets its interval only there.
  if (FPingThread == nullptr) return;
  StopPinging();
  StartPinging();
}

void TRemoteConnection::StartPinging() {
  if (!FLoggedIn || !FPing || FPingThread != nullptr) return;
  // The thread has to exist before the timer is enabled, as PingTimer uses it without a check.
  FPingThread = std::make_unique<TPingThread>(*this);
  FPingTimer.SetOnTimer([this](TThreadTimer*) { PingTimer(); });
  FPingTimer.SetInterval(FPingInterval * kMillisecondsPerSecond);
  FPingTimer.SetEnabled(true);
}

void TRemoteConnection::StopPinging() {
  FPingTimer.SetEnabled(false);
  FPingThread.reset();
  // The thread may end with a requested ping still unsent. Without this reset the flag would stay
  // set, and every tick after a restart would be dropped.
  FPinging = false;
}

void TRemoteConnection::PingTimer() {
  // A tick is dropped while an earlier ping is still pending, so an exchange that lasts three
  // intervals is followed by one ping, not three.
  if (FPinging.exchange(true)) return;
  // The timer stops (and waits for this call) before the thread goes.
  FPingThread->Ping();
}

void TRemoteConnection::SendPing() {
  std::lock_guard lock(FSessionLock);
  FSendingPing = true;
  // The working thread may still be using its last reply or result code after its exchange, so the
  // ping must leave both buffers as it found them.
  TSavedState saved = SaveState();
  try {
    CheckForConnection(false);
    FRequest.Code = REQUEST_PING;
    BeginPack();
    EndPack();
    try {
      Send();
    } catch (const ENIMBRAEngineError&) {
      // Send has already disconnected, so this opens a new connection. The handshake puts the
      // ping's frame back, and it is sent once more without packing.
      Reconnect();
      Send();
    }
    ++FPingsSent;
  } catch (...) {
    // A ping that fails changes nothing; the next request reconnects.
  }
  RestoreState(std::move(saved));
  TrimBuffers();
  FSendingPing = false;
  // Cleared whether the ping succeeded or not, so that the next tick can ask for another.
  FPinging = false;
}

// ---- TPingThread -----------------------------------------------------------------------------------

TPingThread::TPingThread(TRemoteConnection& Connection)
    : FConnection(Connection), FThread([this] { Execute(); }) {
  // The predicate covers both orders: if the thread has published its id before this wait begins,
  // the constructor does not sleep at all.
  std::unique_lock lock(FEventLock);
  FEvent.wait(lock, [this] { return FThreadId != 0; });
}

TPingThread::~TPingThread() {
  {
    std::lock_guard lock(FEventLock);
    FTerminated = true;
    // The thread waits on FSignalled alone, so setting only FTerminated would leave it asleep and
    // the join would hang. A ping already under way is finished first.
    FSignalled = true;
  }
  FEvent.notify_one();
  FThread.join();
}

void TPingThread::Ping() {
  {
    std::lock_guard lock(FEventLock);
    // A flag, not a counter: several calls before the thread wakes lead to one ping.
    FSignalled = true;
  }
  FEvent.notify_one();
}

// A keep-alive yields to the work of the process's other threads: one
// nice step down for this thread; where lowering is refused it runs on as
// it is.
void TPingThread::Execute() {
  // Comes before the id is published, because the constructor returns as soon as it sees the id.
  LowerOwnThreadPriority();
  {
    std::lock_guard lock(FEventLock);
    FThreadId = GetThreadID();
  }
  FEvent.notify_all();
  for (;;) {
    {
      // The event lock is held only in this block. Kept during SendPing, it would block Ping and
      // the destructor for as long as the network takes.
      std::unique_lock lock(FEventLock);
      FEvent.wait(lock, [this] { return FSignalled; });
      FSignalled = false;
      // Checked after each wake-up and before sending, so a ping requested just before the end is
      // dropped.
      if (FTerminated) return;
    }
    FConnection.SendPing();
  }
}

}  // namespace nimbra
