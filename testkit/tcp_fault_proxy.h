// TcpFaultProxy: a loopback proxy between a client and a server of the
// protocol that loses connections on purpose. It relays bytes both ways and
// counts the messages by their plain total-size field (bytes 16-19), so it
// also works on enciphered connections; on plain ones it reads each
// request's code too.
//
// A fault is armed for one request: the Nth request from now (counting
// every request on every connection, callback answers and handshakes
// included), or, with a code, the Nth request of that code (plain
// connections only). When it comes, the proxy
//   - kCutRequest: forwards its first Bytes and drops the connection, the
//     client's side with a reset, so a client still writing sees its write
//     fail (the proxy's receive buffer towards the client is a fixed 64 KiB,
//     so a request larger than the client's send buffer is still being
//     written);
//   - kDropReply: forwards it whole and drops the connection before the
//     next message from the server;
//   - kCutReply: forwards it, then the first Bytes of the next message from
//     the server, and drops the connection;
//   - kDelayReply: forwards it and holds the next message from the server
//     back for DelayMs.
// Each fault fires once; later connections pass untouched. Every wait is
// bounded; the destructor ends all connections and joins the threads, and
// bytes a relay has not passed on yet are lost with it: a client's last
// request that has no reply (a logout) reaches the server only when the
// proxy outlives its relaying.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/wire/tcp_socket.h"

namespace testkit {

enum class ProxyFault { kCutRequest, kDropReply, kCutReply, kDelayReply };

struct ProxyFaultRule {
  ProxyFault Kind = ProxyFault::kDropReply;
  uint16_t Code = 0;    // 0: any request
  int Occurrence = 1;   // the Nth matching request from now
  size_t Bytes = 0;     // kCutRequest, kCutReply
  int DelayMs = 0;      // kDelayReply
};

class TcpFaultProxy {
 public:
  explicit TcpFaultProxy(uint16_t TargetPort);
  ~TcpFaultProxy();
  TcpFaultProxy(const TcpFaultProxy&) = delete;
  TcpFaultProxy& operator=(const TcpFaultProxy&) = delete;

  uint16_t Port() const { return listener_.Port(); }
  // Replaces any armed fault.
  void Arm(const ProxyFaultRule& Rule);
  // Takes back an armed fault that has not fired.
  void Disarm();
  // True once the armed fault has fired.
  bool Fired();
  // Requests relayed so far (complete or cut).
  int Requests() const { return requests_.load(); }
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }

 private:
  class Relay;
  enum class Action { kForward, kCut, kDropReply, kCutReply, kDelayReply };
  struct Decision {
    Action What = Action::kForward;
    size_t Bytes = 0;
    int DelayMs = 0;
  };

  void Accept();
  // Called by a relay for each request header it has read.
  Decision OnRequest(uint16_t Code);

  uint16_t target_port_;
  nimbra::TTcpListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> connections_{0};
  std::mutex section_;
  bool armed_ = false;
  bool fired_ = false;
  ProxyFaultRule rule_{};
  int matched_ = 0;
  std::vector<std::unique_ptr<Relay>> relays_;
  std::thread acceptor_;
};

}  // namespace testkit
