/*
 * Speaks the server's wire protocol from the client side, one frame at a time. Requests pack their
 * parameters through Frame and leave through SendRaw; Read takes one frame back and unpacks it
 * into a WireReply. The two directions share exchanged_: the first readable reply sets it, and
 * from then on an encrypted client uses its cipher both ways. Connect or Reconnect therefore comes
 * first, and Login follows on the same socket.
 */
#include "testkit/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/core/get_engine.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/wire/login_block.h"
#include "engine/wire/wire_transport.h"
#include "engine/storage/md5.h"

namespace testkit {
namespace {

// The cipher key is the 16-byte MD5 digest of the password. Login blocks and enciphered frames
// both get their key this way.
nimbra::TCryptoState CipherOf(const std::string& Password) {
  uint8_t key[16];
  nimbra::MD5DigestToBytes(nimbra::MD5String(Password), key);
  return nimbra::GetEngine().CryptoInit(key, sizeof key);
}

}  // namespace

nimbra::TTcpSocket ConnectFrom(const std::string& Source, const std::string& Host, uint16_t Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nimbra::TTcpSocket();
  // The local port stays zero, which lets the system pick a free one; just the address is fixed.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(Port);
  // The steps run left to right and stop at the first failure. The bind has to precede the
  // connect, or the system would choose the source address itself.
  if (::inet_pton(AF_INET, Source.c_str(), &local.sin_addr) != 1 ||
      ::inet_pton(AF_INET, Host.c_str(), &remote.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return nimbra::TTcpSocket();
  }
  return nimbra::TTcpSocket(fd);
}

std::vector<uint8_t> LoginBlock(const std::string& User, const std::string& Password,
                                const std::string& EncryptionPassword) {
  return nimbra::WriteLoginBlock(nimbra::GetEngine(), CipherOf(EncryptionPassword), User, Password);
}

// The members are initialized in their order of declaration, so options_ is ready when socket_ and
// cipher_ read it; the parameter has been moved from by then. Changing EncryptionPassword through
// Options() later affects new login blocks, but cipher_ keeps its first key.
WireClient::WireClient(uint16_t Port, WireClientOptions Options, const std::string& Host)
    : options_(std::move(Options)),
      socket_(options_.SourceAddress.empty() ? nimbra::TTcpSocket::Connect(Host, Port, options_.TimeoutMs)
                                             : ConnectFrom(options_.SourceAddress, Host, Port)),
      cipher_(CipherOf(options_.EncryptionPassword)) {}

// Null means plain frames. The first request and its reply travel plain even with Encrypted set,
// because exchanged_ is still false for both.
nimbra::TCryptoState* WireClient::Cipher() { return exchanged_ && options_.Encrypted ? &cipher_ : nullptr; }

std::vector<uint8_t> WireClient::Frame(uint16_t Code, const WireParams& Params) {
  nimbra::TWireWriter writer;
  writer.BeginPack();
  if (Params) Params(writer);
  // PeerVersion is the engine's own version, whatever options_.Version says; the latter travels as
  // a parameter of Connect and Reconnect.
  return writer.EndPack({.Hooks = &nimbra::GetEngine(),
                         .Code = Code,
                         .WantedLevel = options_.Compression,
                         .PeerVersion = nimbra::kWireEngineVersion,
                         .Cipher = Cipher()});
}

bool WireClient::SendRaw(const std::vector<uint8_t>& Bytes) { return socket_.SendAll(Bytes.data(), Bytes.size()); }

// The pause follows each byte, the last one included: 3 bytes with a PauseMs of 10 take at least
// 30 ms.
bool WireClient::SendBytewise(const std::vector<uint8_t>& Bytes, int PauseMs) {
  for (uint8_t byte : Bytes) {
    if (!socket_.SendAll(&byte, 1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
  }
  return true;
}

WireReply WireClient::Read(int TimeoutMs) {
  WireReply reply;
  nimbra::TReceiveOptions options;
  options.TimeoutMs = Timeout(TimeoutMs);
  options.OwnSignature = options_.ReplySignature.value_or(nimbra::DefaultSignatureDigest());
  const nimbra::TReceiveResult result = nimbra::ReceiveFrame(socket_, options, reply.Frame);
  if (result != nimbra::kReceiveComplete) {
    // A broken frame or a closed connection leaves Silent false, so a test can tell those from a
    // server that just says nothing.
    reply.Silent = result == nimbra::kReceiveNothing && socket_.Connected();
    return reply;
  }
  // Unpacking gets a copy, so reply.Frame keeps the bytes as they were received.
  std::vector<uint8_t> frame = reply.Frame;
  try {
    if (!reply.Reader.BeginUnpack(nimbra::GetEngine(), frame, Cipher())) return reply;
  } catch (...) {
    // A frame that fails to unpack looks like a missing reply: Received stays false and Code stays
    // kNoReplyCode.
    return reply;
  }
  // This comes after the unpacking because the first reply itself is read without the cipher. An
  // error code in the reply counts as an exchange too.
  exchanged_ = true;
  reply.Received = true;
  reply.Code = reply.Reader.Header().Code;
  return reply;
}

// A reply that missed the wait may still arrive; the next request would
// take it for its own. The connection is closed instead, so every later
// request of this client fails plainly.
WireReply WireClient::Request(uint16_t Code, const WireParams& Params) {
  if (!Send(Code, Params)) return {};
  WireReply reply = Read();
  if (!reply.Received) Close();
  return reply;
}

WireReply WireClient::RequestAnsweringCallbacks(
    uint16_t Code, const WireParams& Params,
    const std::function<nimbra::TCallbackAnswer(const nimbra::TCallbackMessage&)>& AnswerOf,
    std::vector<nimbra::TCallbackMessage>* Messages) {
  if (!Send(Code, Params)) return {};
  // The bound ends a server's endless run of callbacks with an empty reply. Unlike Request, this
  // method leaves the connection open when no final reply comes.
  for (int round = 0; round < 1000; ++round) {
    WireReply reply = Read();
    if (!reply.Received || reply.Code != nimbra::NIMBRA_REMOTECALLBACK) return reply;
    const nimbra::TCallbackMessage message = nimbra::UnpackCallbackMessage(reply.Reader, options_.Version);
    if (Messages != nullptr) Messages->push_back(message);
    if (nimbra::CallbackWaitsForAnswer(message.Type)) Answer(message.Type, AnswerOf(message));
  }
  return {};
}

bool WireClient::Answer(nimbra::TCallbackType Type, const nimbra::TCallbackAnswer& AnswerValues) {
  return Send(780, [&](nimbra::TWireWriter& W) { nimbra::PackCallbackAnswer(W, Type, AnswerValues); });
}

WireReply WireClient::Connect() {
  WireReply reply = Request(0, [&](nimbra::TWireWriter& W) {
    W.PackInt<int64_t>(options_.Version);
    W.PackBool(options_.Encrypted);
    W.PackString(options_.Process);
    W.PackInt<uint32_t>(options_.Thread);
  });
  if (!reply.Received || reply.Code != 0) return reply;
  // The values are read from a copy, so the caller can still unpack the reply from its start.
  // Values that are not kept must be unpacked all the same to reach the unique ID behind them.
  nimbra::TWireReader copy = reply.Reader;
  SessionHandle = copy.UnpackInt<int32_t>();
  copy.UnpackInt<int64_t>();
  if (nimbra::PeerHas(options_.Version, nimbra::vgConnectBuildNumber)) copy.UnpackInt<int32_t>();
  copy.UnpackString();
  if (nimbra::PeerHas(options_.Version, nimbra::vgSessionUniqueID)) UniqueID = copy.UnpackString();
  return reply;
}

WireReply WireClient::Reconnect(int32_t Handle, const std::string& ID) {
  WireReply reply = Request(10, [&](nimbra::TWireWriter& W) {
    W.PackInt<int64_t>(options_.Version);
    W.PackInt<int32_t>(Handle);
    W.PackBool(options_.Encrypted);
    W.PackString(options_.Process);
    W.PackInt<uint32_t>(options_.Thread);
    if (nimbra::PeerHas(options_.Version, nimbra::vgSessionUniqueID)) W.PackString(ID);
  });
  if (reply.Received && reply.Code == 0) {
    SessionHandle = Handle;
    UniqueID = ID;
  }
  return reply;
}

WireReply WireClient::Login(const std::string& User, const std::string& Password) {
  const std::vector<uint8_t> block = LoginBlock(User, Password, options_.EncryptionPassword);
  return Request(20, [&](nimbra::TWireWriter& W) {
    W.PackInt<int32_t>(static_cast<int32_t>(block.size()));
    W.Pack(block.data(), block.size());
  });
}

// Size is sent as given and may contradict the block's real length. A block of 16 bytes is
// enciphered, while one of 12 goes out plain because its length is no multiple of 8.
WireReply WireClient::LoginRaw(int32_t Size, const std::vector<uint8_t>& PlainBlock) {
  std::vector<uint8_t> block = PlainBlock;
  if (block.size() % 8 == 0) {
    nimbra::TCryptoState cipher = CipherOf(options_.EncryptionPassword);
    nimbra::GetEngine().Encrypt(cipher, block.data(), block.size());
  }
  return Request(20, [&](nimbra::TWireWriter& W) {
    W.PackInt<int32_t>(Size);
    W.Pack(block.data(), block.size());
  });
}

bool WireClient::PeerClosed(int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout(TimeoutMs));
  while (std::chrono::steady_clock::now() < deadline) {
    if (!socket_.WaitForData(50)) continue;
    uint8_t byte = 0;
    const ssize_t got = socket_.ReceiveSome(&byte, 1);
    // Zero is the end of the stream and a negative value an error; both count as closed. Bytes
    // still waiting are read and dropped one by one before that, so they are lost to a later Read.
    if (got <= 0) return true;
  }
  return false;
}

}  // namespace testkit
