/*
 * Plays the server end of the wire protocol from a list of scripts, one for each accepted
 * connection, on a single background thread. A script calls Expect to read and record a request,
 * then Reply or one of its variants, which seal a frame and send it over the socket. AnswerConnect
 * marks the point after which both directions use the cipher, if the options ask for one.
 * Failures, codes and frames collect in the peer under one mutex, so a test can read them while
 * the thread runs; calling Finish first gives the complete record.
 */
#include "testkit/scripted_peer.h"

#include <chrono>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/md5.h"
#include "engine/wire/wire_transport.h"

namespace testkit {
namespace {

// The password's MD5 digest, turned from text into 16 bytes, is the cipher key.
nimbra::TCryptoState CipherOf(const std::string& Password) {
  uint8_t key[16];
  nimbra::MD5DigestToBytes(nimbra::MD5String(Password), key);
  return nimbra::GetEngine().CryptoInit(key, sizeof key);
}

}  // namespace

// ---- PeerConnection -----------------------------------------------------------

PeerConnection::PeerConnection(ScriptedPeer& Peer, nimbra::TTcpSocket Socket)
    : peer_(Peer), socket_(std::move(Socket)), cipher_(CipherOf(Peer.Options().EncryptionPassword)) {}

const ScriptedPeerOptions& PeerConnection::Options() const { return peer_.Options(); }

// Null means plain frames: before the connect exchange is over, or when the options do not ask for
// encryption.
nimbra::TCryptoState* PeerConnection::Cipher() { return exchanged_ && Options().Encrypted ? &cipher_ : nullptr; }

// The bytes from offset 16 up to 27 + AreaSize: with an AreaSize of 10 the end is 37, which gives
// 21 bytes. A shorter frame gives an empty string.
std::string RequestBytes(const PeerRequest& Request) {
  const size_t end = 27 + static_cast<size_t>(Request.Header.AreaSize);
  if (!Request.Received || Request.Frame.size() < end) return {};
  return std::string(Request.Frame.begin() + 16, Request.Frame.begin() + static_cast<std::ptrdiff_t>(end));
}

// Does not throw for a bad request: it notes a failure and returns what it has, so the script goes
// on. When no whole frame arrives, nothing is recorded in Codes or Frames.
PeerRequest PeerConnection::Expect(uint16_t Code) {
  PeerRequest request;
  nimbra::TReceiveOptions options;
  options.TimeoutMs = Options().TimeoutMs;
  options.OwnSignature = nimbra::GetEngine().SignatureDigest();
  if (nimbra::ReceiveFrame(socket_, options, request.Frame) != nimbra::kReceiveComplete) {
    peer_.Fail("no request " + std::to_string(Code));
    return request;
  }
  // Unpacking gets a copy, so Frame keeps the bytes as they were received.
  std::vector<uint8_t> copy = request.Frame;
  try {
    request.Received = request.Reader.BeginUnpack(nimbra::GetEngine(), copy, Cipher());
  } catch (...) {
    request.Received = false;
  }
  request.Header = request.Reader.Header();
  // Recorded before the check, so a request with the wrong code shows up in Codes too.
  peer_.Record(request);
  if (!request.Received || request.Header.Code != Code) {
    peer_.Fail("expected " + std::to_string(Code) + ", got " + std::to_string(request.Header.Code));
  }
  return request;
}

// Only builds the frame. A script can alter the bytes before it hands them to SendRaw.
std::vector<uint8_t> PeerConnection::Sealed(uint16_t ResultCode,
                                            const std::function<void(nimbra::TWireWriter&)>& Params,
                                            uint8_t Level) {
  nimbra::TWireWriter writer;
  writer.BeginPack();
  if (Params) Params(writer);
  nimbra::TWireSealOptions options;
  options.Hooks = &nimbra::GetEngine();
  options.Code = ResultCode;
  options.WantedLevel = Level;
  options.PeerVersion = 0;  // the level as given, whatever the size
  options.Cipher = Cipher();
  return writer.EndPack(options);
}

void PeerConnection::Reply(uint16_t ResultCode, const std::function<void(nimbra::TWireWriter&)>& Params) {
  SendRaw(Sealed(ResultCode, Params));
}

void PeerConnection::ReplyError(uint16_t Code, const nimbra::TWireErrorValues& Values) {
  Reply(Code, [&](nimbra::TWireWriter& W) { nimbra::PackErrorValues(W, Values, Options().Version); });
}

void PeerConnection::Callback(const nimbra::TCallbackMessage& Message) {
  Reply(nimbra::NIMBRA_REMOTECALLBACK,
        [&](nimbra::TWireWriter& W) { nimbra::PackCallbackMessage(W, Message, Options().Version); });
}

void PeerConnection::SendRaw(const std::vector<uint8_t>& Bytes) { socket_.SendAll(Bytes.data(), Bytes.size()); }

void PeerConnection::Stall(int Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

// The version in the options decides which values are packed, so an older version gets a shorter
// reply.
void PeerConnection::AnswerConnect() {
  Expect(0);
  const ScriptedPeerOptions& o = Options();
  Reply(0, [&](nimbra::TWireWriter& W) {
    W.PackInt<int32_t>(4711);
    W.PackInt<int64_t>(o.Version);
    if (nimbra::PeerHas(o.Version, nimbra::vgConnectBuildNumber)) W.PackInt<int32_t>(o.Build);
    W.PackString("NIMBRAVCLSTDSRC");
    if (nimbra::PeerHas(o.Version, nimbra::vgSessionUniqueID)) W.PackString(o.UniqueID);
  });
  // Set only after the reply is sent, which keeps both the connect request and its answer plain.
  exchanged_ = true;
}

void PeerConnection::AnswerLogin(uint16_t ResultCode) {
  Expect(20);
  Reply(ResultCode);
}

// Readable data followed by a read of 0 or less counts as closed. A timeout gives false, and so
// does a byte that arrives, which is then consumed.
bool PeerConnection::ClientClosed() {
  uint8_t byte = 0;
  return socket_.WaitForData(Options().TimeoutMs) && socket_.ReceiveSome(&byte, 1) <= 0;
}

// ---- ScriptedPeer ------------------------------------------------------------------

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> Connections, ScriptedPeerOptions Options)
    : options_(std::move(Options)), scripts_(std::move(Connections)) {
  // Port 0 lets the system pick a free port, which is read back before the thread starts.
  listener_.Listen("127.0.0.1", 0);
  port_ = listener_.Port();
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() { Finish(); }

// The joinable test makes a second call harmless, as when the destructor follows an explicit
// Finish.
void ScriptedPeer::Finish() {
  if (thread_.joinable()) thread_.join();
}

// Serves connections one after another. If one does not come in time, the remaining scripts are
// skipped; a script that throws a std::exception only ends its own connection.
void ScriptedPeer::Run() {
  for (PeerScript& script : scripts_) {
    std::optional<nimbra::TTcpSocket> socket = listener_.Accept(options_.TimeoutMs);
    if (!socket) {
      Fail("no connection");
      return;
    }
    PeerConnection connection(*this, std::move(*socket));
    try {
      script(connection);
    } catch (const std::exception& e) {
      Fail(std::string("script raised: ") + e.what());
    }
  }
}

// Returns a copy made under the lock, as the peer's thread may still be appending.
std::vector<std::string> ScriptedPeer::Failures() {
  std::lock_guard lock(lock_);
  return failures_;
}

std::vector<uint16_t> ScriptedPeer::Codes() {
  std::lock_guard lock(lock_);
  return codes_;
}

std::vector<std::vector<uint8_t>> ScriptedPeer::Frames() {
  std::lock_guard lock(lock_);
  return frames_;
}

void ScriptedPeer::Record(const PeerRequest& Request) {
  std::lock_guard lock(lock_);
  codes_.push_back(Request.Header.Code);
  frames_.push_back(Request.Frame);
}

void ScriptedPeer::Fail(std::string Text) {
  std::lock_guard lock(lock_);
  failures_.push_back(std::move(Text));
}

}  // namespace testkit
