// ScriptedPeer: a server of the protocol on 127.0.0.1 that plays a script,
// to test the client end without a real server. Each accepted connection
// runs the next connection script on the peer's thread; a script reads the
// requests it expects and answers with canned replies of any engine
// version, malformed bytes, callback messages, stalls or a close.
//
// Everything the peer sees is recorded (Requests); a request of another
// code than expected is recorded as a failure (Failures) and the script
// goes on. Every wait is bounded; the destructor closes the listener and
// joins the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/wire/tcp_socket.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"

namespace testkit {

// One request as the peer read it (deciphered, inflated).
struct PeerRequest {
  bool Received = false;
  std::vector<uint8_t> Frame;  // as it came over the wire
  nimbra::TWireHeader Header;  // plain, after inflating
  nimbra::TWireReader Reader;
};

struct ScriptedPeerOptions {
  int64_t Version = nimbra::kWireEngineVersion;
  int32_t Build = 3;
  std::string UniqueID = "{PEER-UNIQUE-ID}";
  bool Encrypted = false;  // the client's connection is enciphered
  std::string EncryptionPassword = "quimbyfrost";
  int TimeoutMs = 5000;
};

class ScriptedPeer;

class PeerConnection {
 public:
  PeerConnection(ScriptedPeer& Peer, nimbra::TTcpSocket Socket);
  const ScriptedPeerOptions& Options() const;

  // The next request; records a failure when its code is not Code.
  PeerRequest Expect(uint16_t Code);
  // A reply with ResultCode and the values Params packs.
  void Reply(uint16_t ResultCode, const std::function<void(nimbra::TWireWriter&)>& Params = {});
  // A reply as a peer of Version would seal it (compression level Level).
  std::vector<uint8_t> Sealed(uint16_t ResultCode, const std::function<void(nimbra::TWireWriter&)>& Params,
                              uint8_t Level = 0);
  // An error reply with the eight texts and, for clients from 4.09, line
  // and column.
  void ReplyError(uint16_t Code, const nimbra::TWireErrorValues& Values);
  void Callback(const nimbra::TCallbackMessage& Message);
  void SendRaw(const std::vector<uint8_t>& Bytes);
  void Stall(int Milliseconds);
  void Close() { socket_.Close(); }
  // Reads request 0 and answers with the options' version, build and ID;
  // from then on replies are enciphered when Options().Encrypted.
  void AnswerConnect();
  void AnswerLogin(uint16_t ResultCode = 0);
  // True when the client closes within the wait.
  bool ClientClosed();

 private:
  nimbra::TCryptoState* Cipher();

  ScriptedPeer& peer_;
  nimbra::TTcpSocket socket_;
  nimbra::TCryptoState cipher_;
  bool exchanged_ = false;
};

// The request from its total size to the end of its values (the padding
// has no meaning), for golden bytes; empty when it did not arrive whole.
std::string RequestBytes(const PeerRequest& Request);

using PeerScript = std::function<void(PeerConnection&)>;

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<PeerScript> Connections, ScriptedPeerOptions Options = {});
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t Port() const { return port_; }
  const ScriptedPeerOptions& Options() const { return options_; }
  // Waits (bounded) until every script has run.
  void Finish();
  std::vector<std::string> Failures();
  // Codes of the requests seen, in order.
  std::vector<uint16_t> Codes();
  std::vector<std::vector<uint8_t>> Frames();

  void Record(const PeerRequest& Request);
  void Fail(std::string Text);

 private:
  void Run();

  ScriptedPeerOptions options_;
  std::vector<PeerScript> scripts_;
  nimbra::TTcpListener listener_;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> failures_;
  std::vector<uint16_t> codes_;
  std::vector<std::vector<uint8_t>> frames_;
  std::thread thread_;
};

}  // namespace testkit
