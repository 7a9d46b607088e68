// WireClient: a raw client of the database server's protocol for tests. It
// builds frames with the codec (any client version, process text, unique
// ID, cipher password and compression level), or sends raw bytes, byte by
// byte with pauses, or stalls on purpose; it reads frames with a bounded
// wait, deciphers them once the first exchange is over, and answers server
// callbacks when asked to.
//
// Every wait is bounded; a test never hangs on a silent server. Not
// thread-safe: one client per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/wire/tcp_socket.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"
#include "testkit/deadline.h"

namespace testkit {

struct WireClientOptions {
  int64_t Version = nimbra::kWireEngineVersion;
  std::string Process = "TESTPC4711";
  uint32_t Thread = 7;
  bool Encrypted = false;
  std::string EncryptionPassword = "quimbyfrost";
  uint8_t Compression = 0;
  // A reply ends the wait at once, so the bound only matters when none
  // comes: the tests' deadline. Tests that expect silence pass their own
  // short wait.
  int TimeoutMs = kDeadlineMs;
  // The local IPv4 address to connect from (a second loopback address
  // stands for a second machine); empty: the system's choice.
  std::string SourceAddress{};
  // Replies signed with this digest are read besides the default
  // signature's (a server that runs under a signature of its own signs its
  // replies with it); empty: the default signature's only.
  std::optional<nimbra::TMD5Digest> ReplySignature{};
};

// One reply as read: Received false when nothing (or a broken frame) came
// within the wait; Silent when the wait ran out with the connection open
// (not ended, not broken, not a failed send).
// A reply that never came carries kNoReplyCode, so a check for success
// (Code 0) fails on it.
inline constexpr uint16_t kNoReplyCode = 0xFFFF;

struct WireReply {
  bool Received = false;
  bool Silent = false;
  uint16_t Code = kNoReplyCode;
  std::vector<uint8_t> Frame;  // as received (before deciphering)
  nimbra::TWireReader Reader;
};

using WireParams = std::function<void(nimbra::TWireWriter&)>;

class WireClient {
 public:
  explicit WireClient(uint16_t Port, WireClientOptions Options = {}, const std::string& Host = "127.0.0.1");

  bool Connected() const { return socket_.Connected(); }
  WireClientOptions& Options() { return options_; }

  // A frame as this client would send it now (enciphered after the first
  // exchange on an encrypted connection).
  std::vector<uint8_t> Frame(uint16_t Code, const WireParams& Params = {});
  bool SendRaw(const std::vector<uint8_t>& Bytes);
  bool SendBytewise(const std::vector<uint8_t>& Bytes, int PauseMs);
  bool Send(uint16_t Code, const WireParams& Params = {}) { return SendRaw(Frame(Code, Params)); }
  WireReply Read(int TimeoutMs = -1);
  // Send, then Read; without a reply within the wait the connection is
  // closed (a late reply would otherwise answer the next request).
  WireReply Request(uint16_t Code, const WireParams& Params = {});
  // Reads replies, answering each callback message with Answer (780),
  // until the final reply; Messages collects the callbacks seen.
  WireReply RequestAnsweringCallbacks(uint16_t Code, const WireParams& Params,
                                      const std::function<nimbra::TCallbackAnswer(const nimbra::TCallbackMessage&)>& Answer,
                                      std::vector<nimbra::TCallbackMessage>* Messages = nullptr);
  // Sends the 780 answer to a callback of Type.
  bool Answer(nimbra::TCallbackType Type, const nimbra::TCallbackAnswer& Answer);

  // The protocol's session requests; Connect and Reconnect keep the handle
  // and unique ID of a successful reply.
  WireReply Connect();
  WireReply Reconnect(int32_t Handle, const std::string& UniqueID);
  WireReply Login(const std::string& User, const std::string& Password);
  // The login parameters with a block of the caller's choice.
  WireReply LoginRaw(int32_t Size, const std::vector<uint8_t>& PlainBlock);
  void Logout() { Send(30); }

  // True when the server closes the connection within TimeoutMs.
  bool PeerClosed(int TimeoutMs = -1);
  void Close() { socket_.Close(); }

  int32_t SessionHandle = 0;
  std::string UniqueID;

 private:
  nimbra::TCryptoState* Cipher();
  int Timeout(int TimeoutMs) const { return TimeoutMs < 0 ? options_.TimeoutMs : TimeoutMs; }

  WireClientOptions options_;
  nimbra::TTcpSocket socket_;
  nimbra::TCryptoState cipher_;
  bool exchanged_ = false;
};

// A blocking IPv4 connection from the local address Source to Host:Port
// (numeric addresses); an unconnected socket on failure.
nimbra::TTcpSocket ConnectFrom(const std::string& Source, const std::string& Host, uint16_t Port);

// The login block: name length, name, password length, password, zeros up
// to a multiple of 8, enciphered with the cipher of Password.
std::vector<uint8_t> LoginBlock(const std::string& User, const std::string& Password,
                                const std::string& EncryptionPassword);

}  // namespace testkit
