/*
 * Serves one client connection from the accepted socket to its close. ClientExecute repeats
 * Receive and ProcessReceive: a frame is read, unpacked into FReader and routed by HandleReceive,
 * and the handler packs its answer through FWriter into FSendFrame, which is sent once the handler
 * has returned. The exception is DoCallback, which sends a message in the middle of a request and
 * may serve other requests until the client answers. TBaseThread carries the transport and refuses
 * connect, reconnect, logout and session requests as invalid; TServerThread overrides these with
 * the sessions of TDataServer. Other threads stop the loop through FTerminated and the socket
 * state, which is guarded by FSocketSection.
 */
#include "engine/server/server_thread.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/server/cursor_callback_guard.h"
#include "engine/server/data_server.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/login_block.h"
#include "engine/util/locale_compare.h"
#include "engine/util/lock_wait.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"
#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

constexpr size_t kMaxClientProcessLength = 80;
constexpr int64_t kVersionDivisor = 10000;
constexpr int64_t kAcceptedMajorVersion = 4;

// Rethrowing is the way to reach the text behind an exception_ptr. E must not be null, which holds
// for callers that pass std::current_exception() from inside a catch block.
std::string MessageOf(std::exception_ptr E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Engine errors that are part of normal cursor traffic and never logged.
bool QuietEngineError(uint16_t Code) { return Code == 8708 || Code == 8709 || Code == 8710 || Code == 9729; }

}  // namespace

// Accepts 1 to 80 ASCII characters above the space and below 0x7F, without path separators,
// wildcards or a colon. HandleDeleteMemoryTables later compares this text with folder names, so it
// has to stay a plain name.
bool ValidClientProcess(const std::string& Process) {
  if (Process.empty() || Process.size() > kMaxClientProcessLength) return false;
  return std::all_of(Process.begin(), Process.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != '/' && c != '\\' && c != '*' && c != '?' && c != ':';
  });
}

// ---- TBaseThread: lifecycle ----------------------------------------------------------------

TBaseThread::TBaseThread(TDataServer& Server) : FDataServer(Server) {}

TBaseThread::~TBaseThread() = default;

void TBaseThread::ClientExecute(TTcpSocket Socket, int SessionlessLimitMs) {
  {
    // The socket is replaced under the lock because Terminate may run on another thread at the
    // same moment. FTerminated is not reset here, so a Terminate that came before this call still
    // keeps the loop below from starting.
    std::lock_guard<std::mutex> lock(FSocketSection);
    FSocket = std::move(Socket);
    FSocketClosed.store(false);
  }
  // The limit counts from here and is not renewed by requests; WaitLimitMs measures against it for
  // as long as the connection has no session.
  FSessionDeadlineMs = static_cast<int64_t>(plat::TickMs()) + SessionlessLimitMs;
  // A stopping server does not wait out a lock another process holds.
  const TLockWaitStop lock_wait_stop(FTerminated);
  try {
    if (!Terminated() && SocketOpen()) {
      Initialize();
      while (!Terminated() && SocketOpen()) {
        int result = kReceiveBad;
        try {
          result = Receive();
        } catch (...) {
          LogInternalError("Internal error receiving request [", std::current_exception());
          CloseConnection();
          break;
        }
        // Timeouts and bad frames end the connection without a reply. A handler's failure never
        // gets here, since ProcessReceive has its own catch below.
        if (result != kReceiveOk) {
          CloseConnection();
          break;
        }
        try {
          ProcessReceive();
        } catch (...) {
          LogInternalError("Internal error processing request [", std::current_exception());
          CloseConnection();
        }
      }
    }
    // Reached after the loop however it ended, so that TServerThread can detach its session before
    // the socket is closed.
    Reset();
  } catch (...) {
    LogInternalError("Internal error [", std::current_exception());
  }
  {
    // Closing under the lock keeps a CloseConnection on another thread from shutting the socket
    // down while it is being closed.
    std::lock_guard<std::mutex> lock(FSocketSection);
    FSocket.Close();
  }
}

// The flag is set before the connection is shut down, so a thread woken by the shutdown already
// finds itself terminated.
void TBaseThread::Terminate() {
  FTerminated.store(true);
  CloseConnection();
}

// Only shuts the socket down; closing it is left to ClientExecute, whose thread may still be
// inside a receive or send. FSocketClosed changes under the mutex that WaitReplyDelay waits with,
// so the wake-up cannot be lost.
void TBaseThread::CloseConnection() {
  std::lock_guard<std::mutex> lock(FSocketSection);
  FSocketClosed.store(true);
  FSocket.Shutdown();
  FSocketClosedSignal.notify_all();
}

void TBaseThread::Initialize() {
  // While this is set, ConnectionCipher returns null, so the connect request and its reply travel
  // without the connection's cipher. ProcessReceive clears it after the first reply.
  FInitializingConnection = true;
  FSessionHandle.store(0);
  FCloseAfterSend = false;
  FClientAddress = FSocket.PeerAddress();
  FClientUniqueID.clear();
  FClientProcess.clear();
  FClientThread = 0;
  FClientVersion = 0;
  FClientEncrypted = false;
  FClientCompression = 0;
  FClientEncryptionData = CopyCipher(FDataServer.EncryptionData());
  FReplyDelayMs = 0;
  FCallbackDepth = 0;
  FBusyObjects.clear();
}

// Assigning new objects, rather than clearing the old ones, gives the buffers' memory back and
// drops the connection's cipher state. Overrides call this first and then let go of their session.
void TBaseThread::Reset() {
  FClientEncryptionData = TCryptoState();
  FReceiveFrame = std::vector<uint8_t>();
  FSendFrame = std::vector<uint8_t>();
  FWriter = TWireWriter();
  FReader = TWireReader();
  FInitializingConnection = false;
  FCloseAfterSend = false;
}

// Adds up capacities, not sizes: the memory the connection holds even when its buffers are empty.
size_t TBaseThread::BufferBytes() const {
  return FReceiveFrame.capacity() + FSendFrame.capacity() + FWriter.Capacity() + FReader.Capacity();
}

void TBaseThread::ReleaseBuffers() {
  // Back to one buffer step after every request, whatever it needed; the
  // connection's zlib streams stay for its next message.
  ReleaseLargeBuffer(FReceiveFrame);
  ReleaseLargeBuffer(FSendFrame);
  FWriter.ReleaseLargeBuffers();
  FReader.ReleaseLargeBuffers();
}

// ---- Receiving and sending ----------------------------------------------------------------

// Without a session a connection waits briefly for its next request, and
// its whole time without one stays bounded.
int TBaseThread::WaitLimitMs() const {
  const int timeout = FDataServer.ConnectionTimeoutMs();
  if (FSessionHandle.load() != 0) return timeout;
  const int64_t left = FSessionDeadlineMs - static_cast<int64_t>(plat::TickMs());
  // With 3,000 ms left, a timeout of 180,000 and an idle limit of 5,000, the wait is 3,000 ms;
  // with 60,000 left it is 5,000. Once the deadline has passed the result is 0, which Receive
  // reports as a timeout without reading. std::clamp needs an upper bound that is not below 0.
  return static_cast<int>(std::clamp<int64_t>(left, 0, std::min(timeout, FDataServer.SessionlessIdleMs())));
}

int TBaseThread::Receive() {
  const int limit = WaitLimitMs();
  if (limit <= 0) return kReceiveTimeout;
  TReceiveOptions options;
  options.TimeoutMs = limit;
  options.OwnSignature = FDataServer.Engine().SignatureDigest();
  options.Terminated = &FTerminated;
  return ReceiveFrame(FSocket, options, FReceiveFrame);
}

bool TBaseThread::Send() { return SendFrame(FSocket, FSendFrame); }

// Null means that the message is packed or unpacked without a cipher. FClientEncrypted is already
// known while the connect reply is packed, so the initializing flag is what keeps that reply
// plain.
TCryptoState* TBaseThread::ConnectionCipher() {
  return !FInitializingConnection && FClientEncrypted ? &FClientEncryptionData : nullptr;
}

bool TBaseThread::BeginUnpack() { return FReader.BeginUnpack(FDataServer.Engine(), FReceiveFrame, ConnectionCipher()); }

void TBaseThread::ProcessReceive() {
  bool decoded = false;
  try {
    decoded = BeginUnpack();
    // A frame that cannot be accepted ends the connection unanswered, whereas one that throws is
    // answered: HandleException leaves an error reply in FSendFrame, and it is sent below although
    // decoded stays false.
    if (!decoded) {
      CloseConnection();
      return;
    }
  } catch (...) {
    HandleException(std::current_exception(), "");
  }
  const uint8_t compression = FReader.Header().Compression;
  // A header value of 100 or more leaves the level chosen by earlier messages in force.
  if (compression < 100) FClientCompression = WantedLevel(compression);
  const uint16_t code = FReader.Header().Code;
  if (decoded) {
    // Emptied first, so that an empty frame after HandleReceive means no handler packed an answer.
    // The client then gets an invalid-request reply instead of waiting for nothing; a ping is
    // meant to stay unanswered.
    FSendFrame.clear();
    HandleReceive(code, false);
    if (FSendFrame.empty() && code != REQUEST_PING) PackInvalidRequest();
  }
  // The delay falls between packing and sending. HandleReceive has returned by now, so the session
  // lock taken for the request is not held during the wait.
  WaitReplyDelay();
  if (!Terminated() && SocketOpen() && code != REQUEST_PING) {
    // A refused connect or reconnect sets FCloseAfterSend, so the client still receives the reason
    // before the connection ends.
    if (!Send() || FCloseAfterSend) CloseConnection();
    FInitializingConnection = false;
  }
  ReleaseBuffers();
}

// Sleeps on the condition variable so that CloseConnection, and with it Terminate, cuts the delay
// short. The delay is used up by one reply and then set back to 0.
void TBaseThread::WaitReplyDelay() {
  if (FReplyDelayMs <= 0) return;
  std::unique_lock lock(FSocketSection);
  FSocketClosedSignal.wait_for(lock, std::chrono::milliseconds(FReplyDelayMs), [this] { return FSocketClosed.load(); });
  FReplyDelayMs = 0;
}

// Failures are counted by client address, not by user name. The delay is only recorded here;
// ProcessReceive waits it out before sending the reply. A delay of 0 leaves no log entry.
void TBaseThread::DelayFailedLogin(const std::string& UserName) {
  const TLoginBackOff back_off = FDataServer.LoginFailed(FClientAddress);
  if (back_off.DelayMs <= 0) return;
  FReplyDelayMs = back_off.DelayMs;
  LogConnectionEvent({lcWarning, leInvalidLogin,
                      "Failed login " + std::to_string(back_off.Failures) + " from " + FClientAddress +
                          ", reply delayed " + std::to_string(back_off.DelayMs) + " ms",
                      UserName, FSessionHandle.load()});
}

// Connect, ping, reconnect and logout are handled without acquiring a session; the other codes
// need one. Callback is true when the request arrived during a callback wait, where the
// interrupted request already holds the session's lock.
void TBaseThread::HandleReceive(uint16_t RequestCode, bool Callback) {
  switch (RequestCode) {
    case REQUEST_CONNECTPARAMS:
      if (!HandleConnect()) FCloseAfterSend = true;
      return;
    case REQUEST_PING:
      return;
    case REQUEST_RECONNECT:
      if (!HandleReconnect()) FCloseAfterSend = true;
      return;
    case REQUEST_LOGOUT:
      HandleLogout();
      return;
    default:
      DispatchOnSession(RequestCode, Callback);
  }
}

// The answer for a thread type that does not override it. Returning true leaves the connection
// open after the invalid-request reply.
bool TBaseThread::HandleConnect() {
  PackInvalidRequest();
  return true;
}

bool TBaseThread::HandleReconnect() {
  PackInvalidRequest();
  return true;
}

void TBaseThread::HandleLogout() { PackInvalidRequest(); }

void TBaseThread::DispatchOnSession(uint16_t, bool) { PackInvalidRequest(); }

// The session is attached to this connection now; a refusal detaches it
// again when the connection closes (Reset).
bool TBaseThread::CountReconnectedUser(TBaseSession& Session, const TReconnectTexts& Texts) {
  const std::string user = Session.UserName();
  const int32_t handle = Session.Handle();
  if (!FDataServer.Configuration().CheckUserMaxConnections(user)) {
    PackRefusal(NIMBRA_REMOTEMAXCONNECT);
    LogConnectionEvent({lcWarning, leMaxConnect, Texts.Refused, user, handle});
    return false;
  }
  // Marked only after the user's connection limit was checked, as in HandleLogin; a refused
  // session stays unmarked.
  Session.SetUserCounted(true);
  PackRefusal(0);
  LogConnectionEvent({lcInformation, leReconnect, Texts.Accepted, user, handle});
  return true;
}

// Counts come from the client, so a negative one is raised as an error before a caller can loop or
// allocate by it. Zero is valid.
int32_t TBaseThread::UnpackCount() {
  const auto count = UnpackInt<int32_t>();
  if (count < 0) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  return count;
}

std::vector<std::string> TBaseThread::UnpackNameList() { return nimbra::UnpackNameList(FReader); }

void TBaseThread::PackNameList(const std::vector<std::string>& Names) { nimbra::PackNameList(FWriter, Names); }

// The values must be read in the order in which the client packed them. A connecting client has no
// unique ID yet; HandleConnect takes it from the new session.
void TBaseThread::ReadConnectValues() {
  FClientVersion = UnpackInt<int64_t>();
  FClientEncrypted = UnpackBool();
  FClientProcess = UnpackString();
  FClientThread = UnpackInt<uint32_t>();
  FClientUniqueID.clear();
}

// Differs from the connect values by the session handle after the version and by the unique ID at
// the end. The ID is read only when the client's version sends one; otherwise it stays empty.
int32_t TBaseThread::ReadReconnectValues() {
  FClientVersion = UnpackInt<int64_t>();
  const int32_t handle = UnpackInt<int32_t>();
  FClientEncrypted = UnpackBool();
  FClientProcess = UnpackString();
  FClientThread = UnpackInt<uint32_t>();
  FClientUniqueID = PeerHas(FClientVersion, vgSessionUniqueID) ? UnpackString() : std::string();
  return handle;
}

// ---- Replies --------------------------------------------------------------------------------

void TBaseThread::EndPack() {
  // Seals what was packed since BeginPack into FSendFrame; nothing is sent yet. FResultCode must
  // be set before this call, because it goes into the message here.
  TWireSealOptions options;
  options.Hooks = &FDataServer.Engine();
  options.Signature = FDataServer.Engine().SignatureDigest();
  options.Code = FResultCode;
  options.WantedLevel = FClientCompression;
  options.PeerVersion = FClientVersion;
  options.Cipher = ConnectionCipher();
  FWriter.EndPack(options, FSendFrame);
}

void TBaseThread::PackInvalidRequest() {
  FResultCode = NIMBRA_REMOTEINVREQUEST;
  FWriter.BeginPack();
  PackErrorValues(FWriter, {}, FClientVersion);
  EndPack();
}

// Builds a reply that consists of a result code alone. Despite the name it also reports success,
// as PackRefusal(0) does after a login.
void TBaseThread::PackRefusal(uint16_t Code) {
  FResultCode = Code;
  FWriter.BeginPack();
  EndPack();
}

// On false the invalid-request reply is already packed, so the caller only has to return.
bool TBaseThread::CheckLoggedIn(const TBaseSession* Session) {
  if (Session != nullptr && !Session->UserName().empty()) return true;
  PackInvalidRequest();
  return false;
}

// Turns an exception into both a log entry and an error reply. An engine error keeps its own code,
// while anything else is sent as NIMBRA_REMOTEUNKNOWN. The reply is only packed; sending it is up
// to the caller.
void TBaseThread::HandleException(std::exception_ptr E, const std::string& UserName,
                                  const std::string& AdditionalInfo) {
  TWireErrorValues values;
  uint16_t code = NIMBRA_REMOTEUNKNOWN;
  bool logged = true;
  try {
    std::rethrow_exception(E);
  } catch (const ENIMBRAEngineError& e) {
    code = e.ErrorCode();
    // A quiet code such as 8708 still reaches the client; only the log entry is left out.
    logged = !QuietEngineError(code);
    values = ErrorValuesOf(e, FDataServer.Engine().DataExtension());
  } catch (const std::exception& e) {
    values = ErrorValuesOf(e, FDataServer.Engine().DataExtension());
  } catch (...) {
    values.Message = "unknown exception";
  }
  if (logged) {
    // The shutdown test searches the log for a text that begins with this prefix and contains the
    // lock's error code, so a change of wording must be made there too.
    std::string text = "Engine error [" + MessageOf(E) + "]";
    if (!AdditionalInfo.empty()) text += " Additional info [" + AdditionalInfo + "]";
    LogConnectionEvent({lcError, leNone, text, UserName, FSessionHandle.load()});
  }
  FResultCode = code;
  FWriter.BeginPack();
  PackErrorValues(FWriter, values, FClientVersion);
  EndPack();
}

void TBaseThread::LogConnectionEvent(const TConnectionLog& Entry) {
  FDataServer.LogEvent({.Category = Entry.Category,
                        .EventType = Entry.EventType,
                        .Text = Entry.Text,
                        .ClientVersion = FClientVersion,
                        .ClientAddress = FClientAddress,
                        .ClientEncrypted = FClientEncrypted,
                        .ClientUser = Entry.UserName,
                        .ClientRequest = FReader.Header().Code,
                        .ClientThread = static_cast<int32_t>(GetThreadID()),
                        .ClientSession = Entry.SessionHandle});
}

// Prefix must end with an opening bracket, which is closed here: "Internal error [" and the
// message "x" give "Internal error [x]". Unlike HandleException, this packs no reply.
void TBaseThread::LogInternalError(const std::string& Prefix, std::exception_ptr E) {
  LogConnectionEvent({lcError, leNone, Prefix + MessageOf(E) + "]", "", FSessionHandle.load()});
}

// ---- Callbacks --------------------------------------------------------------------------------

TBaseThread::TBusyObject::TBusyObject(TBaseThread& Thread, const void* Object) : FThread(Thread), FObject(Object) {
  FThread.FBusyObjects.insert(FObject);
}

// Erasing through the iterator takes out the one entry found. Erasing by key would drop every
// equal entry, and with it the mark of another TBusyObject on the same object.
TBaseThread::TBusyObject::~TBusyObject() { FThread.FBusyObjects.erase(FThread.FBusyObjects.find(FObject)); }

// Asks or informs the client in the middle of a request, on the same connection. Whenever no
// answer can be had, the caller gets the default answer for the message type instead of an error.
TCallbackAnswer TBaseThread::DoCallback(const TCallbackMessage& Message) {
  const TCallbackAnswer fallback = DefaultCallbackAnswer(Message.Type);
  const bool waits = CallbackWaitsForAnswer(Message.Type);
  // Callbacks do not nest: one raised by a request served during another callback's wait gets the
  // default answer at once.
  if (FCallbackDepth > 0 || (waits && Terminated()) || !SocketOpen()) return fallback;
  // The interrupted request and its reply are set aside and brought back.
  TReplyState saved{std::move(FWriter), FResultCode, std::move(FSendFrame)};
  TWireReader saved_reader = std::move(FReader);
  std::vector<uint8_t> saved_frame = std::move(FReceiveFrame);
  // Its destructor puts the interrupted request back on every way out, including an exception. It
  // holds references to the three saved locals, so it must be declared after them in order to be
  // destroyed before them.
  struct TRestore {
    TBaseThread& T;
    TReplyState& Saved;
    TWireReader& Reader;
    std::vector<uint8_t>& Frame;
    ~TRestore() {
      T.FWriter = std::move(Saved.Writer);
      T.FResultCode = Saved.ResultCode;
      T.FSendFrame = std::move(Saved.Frame);
      T.FReader = std::move(Reader);
      T.FReceiveFrame = std::move(Frame);
    }
  } restore{*this, saved, saved_reader, saved_frame};

  FResultCode = NIMBRA_REMOTECALLBACK;
  FWriter.BeginPack();
  PackCallbackMessage(FWriter, Message, FClientVersion);
  EndPack();
  const bool sent = Send();
  // A message that expects no answer ends here whether or not it was sent; a broken connection
  // shows up at the next send or receive.
  if (!waits) return fallback;
  if (!sent) {
    CloseConnection();
    return fallback;
  }
  // Raised only for the wait, since that is when ServeNested can run handlers that call DoCallback
  // again.
  ++FCallbackDepth;
  const int result = ReceiveCallback();
  --FCallbackDepth;
  if (result != kReceiveOk) {
    CloseConnection();
    return fallback;
  }
  try {
    // The answer is unpacked into the return value before the restoring destructor runs, so
    // FReader still holds the client's answer here. An unreadable answer counts as the default one
    // and leaves the connection open.
    return UnpackCallbackAnswer(FReader, Message.Type);
  } catch (...) {
    return fallback;
  }
}

// Reads until the callback's answer arrives and leaves it in FReader for DoCallback. The client
// may send other requests first, and each of those is served and answered in between. Each Receive
// starts a new wait, so the time limit applies to a single message, not to the whole callback.
int TBaseThread::ReceiveCallback() {
  while (!Terminated() && SocketOpen()) {
    const int result = Receive();
    if (result != kReceiveOk) return result;
    try {
      if (!BeginUnpack()) return kReceiveBad;
    } catch (...) {
      // An undecodable request is answered with its error and the wait goes on, because the
      // callback's answer may still follow.
      HandleException(std::current_exception(), "");
      if (!Send()) CloseConnection();
      continue;
    }
    if (FReader.Header().Code == REQUEST_CALLBACKRESPONSE) return kReceiveOk;
    ServeNested();
  }
  return kReceiveTimeout;
}

// A request that arrived during a callback wait, served under the lock the
// interrupted request holds.
void TBaseThread::ServeNested() {
  const uint16_t code = FReader.Header().Code;
  const TRequestInfo* info = FindRequest(code);
  FSendFrame.clear();
  // Requests that the table lists as not nestable are refused here, before a handler could work on
  // a session whose own request is only half done.
  if (info != nullptr && !info->Nestable) {
    PackInvalidRequest();
  } else {
    HandleReceive(code, true);
    if (FSendFrame.empty() && code != REQUEST_PING) PackInvalidRequest();
  }
  // Sends directly, since ProcessReceive is still busy with the interrupted request and will send
  // only that one's reply.
  if (code != REQUEST_PING && !Terminated() && SocketOpen() && !Send()) CloseConnection();
}

// ---- TServerThread -------------------------------------------------------------------------------

bool TServerThread::PasswordCallback(void* ClientData) {
  // The pointer must have been stored as a TBaseThread*, because a cast back from void* does not
  // adjust it. Without a connection the answer is false.
  if (ClientData == nullptr) return false;
  return static_cast<TBaseThread*>(ClientData)->DoCallback({.Type = ctPassword}).Flag;
}

void TServerThread::ProcedureProgressCallback(void* ClientData, const std::string& Status, uint16_t PercentDone,
                                              bool& Abort) {
  if (ClientData == nullptr) {
    Abort = DefaultCallbackAnswer(ctProcedureProgress).Flag;
    return;
  }
  // Abort travels both ways: its current value goes out in the message, and the client's answer,
  // or the default one, replaces it.
  TCallbackMessage message{.Type = ctProcedureProgress, .PercentDone = PercentDone, .Abort = Abort, .Text = Status};
  Abort = static_cast<TBaseThread*>(ClientData)->DoCallback(message).Flag;
}

void TServerThread::Reset() {
  TBaseThread::Reset();
  // Handle 0 means that no session is attached. The session is detached from this connection here,
  // whereas HandleLogout removes it.
  const int32_t handle = SessionHandle();
  if (handle != 0) DataServer().DisconnectServerSession(handle, *this);
  SetSessionHandle(0);
}

void TServerThread::DispatchOnSession(uint16_t RequestCode, bool Callback) {
  // A nested request passes false, because the interrupted request already holds the session; the
  // guard below gets the same flag, so it does not unlock what this request did not lock.
  TServerSession* session = DataServer().AcquireServerSession(SessionHandle(), !Callback, this);
  if (session == nullptr) {
    PackInvalidRequest();
    return;
  }
  const TSessionUnlock unlock(session, !Callback);
  // Login is the one session request allowed before CheckLoggedIn, as it is what gives the session
  // its user name.
  if (RequestCode == REQUEST_LOGIN) {
    HandleLogin(*session);
    return;
  }
  if (!CheckLoggedIn(session)) return;
  switch (RequestCode) {
    case REQUEST_SESSIONPARAMS:
      HandleSessionParams(*session);
      return;
    case REQUEST_DELALLMEMTABLES:
      HandleDeleteMemoryTables(*session);
      return;
    case REQUEST_CHANGEOWNPASSWORD:
      HandleOwnPassword(*session);
      return;
    // An expected answer is picked up by ReceiveCallback and never gets this far, so one that
    // arrives here belongs to no callback.
    case REQUEST_CALLBACKRESPONSE:
      PackInvalidRequest();
      return;
    default:
      HandleSessionRequest(RequestCode, *session);
  }
}


// ---- Connect and reconnect ---------------------------------------------------------------------------

// The refusals shared by connect and reconnect; true when one was built.
bool TServerThread::ConnectRefusal(bool Reconnect) {
  const std::string prefix = Reconnect ? "Re-connection rejected, " : "Connection rejected, ";
  auto refuse = [&](uint16_t Code, TLogEventType Type, const std::string& Reason) {
    PackRefusal(Code);
    LogConnectionEvent({lcWarning, Type, prefix + Reason, "", 0});
    return true;
  };
  // A second connect on the same connection and an unusable process text are refused without a log
  // entry. The checks run in a fixed order, and the first to fail decides the code the client
  // sees.
  if (SessionHandle() != 0 || !ValidClientProcess(FClientProcess)) {
    PackRefusal(NIMBRA_REMOTEINVREQUEST);
    return true;
  }
  // Integer division keeps the major part: 40000 to 49999 give 4 and pass, 50000 gives 5 and is
  // refused. A reconnect skips this check.
  if (!Reconnect && FClientVersion / kVersionDivisor != kAcceptedMajorVersion) {
    return refuse(NIMBRA_REMOTEVERSION, leVersionMismatch, "incorrect client version");
  }
  if (DataServer().EncryptedOnly() && !FClientEncrypted) {
    return refuse(NIMBRA_REMOTEENCRYPTREQ, leEncryptionMismatch, "encrypted connection required");
  }
  if (!DataServer().CheckMaxConnections()) {
    return refuse(NIMBRA_REMOTEMAXCONNECT, leMaxConnect, "max connections reached");
  }
  if (!DataServer().Configuration().CheckIPAddress(FClientAddress)) {
    return refuse(NIMBRA_REMOTEADDRESSBLOCK, leAddressBlock, "address is blocked");
  }
  return false;
}

void TBaseThread::PackConnectReply(const TBaseSession& Session) {
  // The client reads these values in this order. The build number and the unique ID are packed
  // only for versions that know them, since an older client would take them for something else.
  SetResultCode(0);
  BeginPack();
  PackInt<int32_t>(Session.Handle());
  PackInt<int64_t>(kWireEngineVersion);
  if (PeerHas(FClientVersion, vgConnectBuildNumber)) PackInt<int32_t>(static_cast<int32_t>(kWireEngineBuild));
  PackString(kWireEngineEdition);
  if (PeerHas(FClientVersion, vgSessionUniqueID)) PackString(Session.UserUniqueID());
  EndPack();
}

bool TServerThread::HandleConnect() {
  try {
    ReadConnectValues();
    // The checks use the values just read, so reading comes first. Returning false makes
    // HandleReceive close the connection once the packed refusal has been sent.
    if (ConnectRefusal(false)) return false;
    TServerSession* session = DataServer().ConnectServerSession(*this);
    // Held to the end: once unlocked, an administrator may disconnect and
    // free the session at once.
    const TSessionUnlock unlock(session, true);
    FClientUniqueID = session->UserUniqueID();
    PackConnectReply(*session);
    LogConnectionEvent({lcInformation, leConnect, "Connection accepted", "", session->Handle()});
    return true;
  } catch (...) {
    HandleException(std::current_exception(), "");
    return false;
  }
}

bool TServerThread::HandleReconnect() {
  try {
    const int32_t handle = ReadReconnectValues();
    if (ConnectRefusal(true)) return false;
    TServerSession* session = nullptr;
    if (!DataServer().ReconnectServerSession(*this, handle, session)) {
      PackRefusal(NIMBRA_REMOTECONNECT);
      LogConnectionEvent({lcWarning, leNoSession, "Re-connection rejected, session not found", "", 0});
      return false;
    }
    return CountReconnectedUser(*session,
                                {"Re-connection accepted", "Connection rejected, max user connections reached"});
  } catch (...) {
    HandleException(std::current_exception(), "");
    return false;
  }
}

// ---- Login and logout -------------------------------------------------------------------------------

void TServerThread::HandleLogin(TServerSession& Session) {
  try {
    // A session is logged in once; a second login is refused and leaves the current user in place.
    if (!Session.UserName().empty()) {
      PackInvalidRequest();
      return;
    }
    // Read in a statement of its own because C++ does not fix the order in which arguments are
    // evaluated, and the size precedes the bytes in the message.
    const int32_t size = UnpackInt<int32_t>();
    TLoginBlock login;
    const bool readable =
        ReadLoginBlock(DataServer().Engine(), DataServer().EncryptionData(), size, UnpackBytes(), login);
    TConfiguration& config = DataServer().Configuration();
    auto refuse = [&](uint16_t Code, TLogEventType Type, const char* Text) {
      PackRefusal(Code);
      LogConnectionEvent({lcWarning, Type, Text, login.UserName, Session.Handle()});
    };
    // Checked before the password, so a denied login neither tests credentials nor counts as a
    // failed one.
    if (config.GetServer().Settings.DenyLogins) {
      refuse(NIMBRA_REMOTENOLOGIN, leLoginDenied, "Login denied");
    } else if (!readable || !config.LoginUser(login.UserName, login.Password)) {
      refuse(NIMBRA_REMOTEINVLOGIN, leInvalidLogin, "Invalid login");
      DelayFailedLogin(login.UserName);
    } else if (config.CheckUserMaxConnections(login.UserName)) {
      DataServer().LoginServerSession(Session, login.UserName);
      Session.SetUserCounted(true);
      PackRefusal(0);
      LogConnectionEvent({lcInformation, leLogin, "Login", login.UserName, Session.Handle()});
    } else {
      refuse(NIMBRA_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached");
    }
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName());
  }
}

// Removing the session closes the connection: no reply goes out.
void TServerThread::HandleLogout() {
  try {
    DataServer().RemoveServerSession(SessionHandle(), *this);
  } catch (...) {
    LogInternalError("Internal error processing request [", std::current_exception());
  }
  // ProcessReceive still finds an empty frame and packs an invalid-request reply, but its check
  // for an open socket keeps that from being sent.
  CloseConnection();
}

// ---- Session parameters, in-memory tables, own password ----------------------------------------------

void TServerThread::HandleSessionParams(TServerSession& Session) {
  try {
    TDataSession& data_session = Session.DataSession();
    // All values are unpacked before the first one is applied, so a message that fails to unpack
    // leaves the session's settings as they were.
    const bool force_flush = UnpackBool();
    const bool strict = UnpackBool();
    const auto retries = UnpackInt<uint8_t>();
    const auto wait = UnpackInt<uint16_t>();
    const auto protocol = UnpackInt<uint8_t>();
    const auto progress = UnpackInt<uint16_t>();
    data_session.SetForceBufferFlush(force_flush);
    data_session.SetStrictChangeDetection(strict);
    data_session.SetLockRetries(retries);
    data_session.SetLockWait(wait);
    // Any protocol value other than 0 selects optimistic locking.
    data_session.SetLockProtocol(protocol == 0 ? lpPessimistic : lpOptimistic);
    data_session.SetProgress(progress);
    PackRefusal(0);
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName());
  }
}

namespace {

// Also true for an empty text, so ProcessFolderOf accepts a computer name with no digits after it.
bool AllDigits(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folder is Computer followed only by digits (a process ID), case ignored.
bool ProcessFolderOf(std::string_view Folder, std::string_view Computer) {
  // The length test must come first, as substr throws when its start lies beyond the end. For the
  // computer "pc", "PC1234" matches and "PCX12" does not.
  return Folder.size() >= Computer.size() && SameTextIgnoreCase(Folder.substr(0, Computer.size()), Computer) &&
         AllDigits(Folder.substr(Computer.size()));
}

// The name becomes part of a file pattern in HandleDeleteMemoryTables, so wildcards and path
// separators in it would widen the deletion.
bool PlainComputerName(const std::string& Name) {
  return !Name.empty() && Name.find_first_of("*?/\\:") == std::string::npos;
}

}  // namespace

// Only the caller's own computer: its process text must be the name
// followed by digits.
void TServerThread::HandleDeleteMemoryTables(TServerSession& Session) {
  try {
    const std::string computer = UnpackString();
    if (!PlainComputerName(computer) || !ProcessFolderOf(Session.UserProcess(), computer)) {
      PackInvalidRequest();
      return;
    }
    const TDataEngine& engine = DataServer().Engine();
    for (const std::string* extension :
         {&engine.DataExtension(), &engine.IndexExtension(), &engine.BlobExtension(), &engine.DataTempExtension(),
          &engine.IndexTempExtension(), &engine.BlobTempExtension(), &engine.DataUpgradeExtension(),
          &engine.IndexUpgradeExtension(), &engine.BlobUpgradeExtension(), &engine.DataBackupExtension(),
          &engine.IndexBackupExtension(), &engine.BlobBackupExtension()}) {
      DataServer().DeleteMemoryFiles(computer + "*/*" + *extension,
                                     [&](const std::string& Folder) { return ProcessFolderOf(Folder, computer); });
    }
    PackRefusal(0);
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName());
  }
}

void TServerThread::HandleOwnPassword(TServerSession& Session) {
  try {
    const std::string name = UnpackString();
    const std::string password = UnpackString();
    // The name is compared first, so ModifyUserPassword is not called for another user's name. A
    // foreign name and a failed change raise the same error, which the catch below turns into the
    // reply; success is reported only if neither occurred.
    if (!SameTextIgnoreCase(name, Session.UserName()) ||
        !DataServer().Configuration().ModifyUserPassword(name, password)) {
      DataServer().Engine().RaiseError(NIMBRA_REMOTENOUSER,
                                       {.RemoteName = DataServer().Name(), .UserName = name});
    }
    PackRefusal(0);
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName());
  }
}

}  // namespace nimbra
