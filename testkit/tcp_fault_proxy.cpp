#include "testkit/tcp_fault_proxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/storage/le_bytes.h"
#include "engine/wire/wire_format.h"

namespace testkit {
namespace {

constexpr int kPollMs = 20;
constexpr int kConnectMs = 5000;
constexpr size_t kHeaderBytes = nimbra::kWireHeaderSize;
constexpr size_t kOffsetTotal = 16;
constexpr size_t kOffsetCode = 21;

// A close that the peer sees as a reset: data it still writes fails.
void Reset(nimbra::TTcpSocket& Socket) {
  if (!Socket.Connected()) return;
  linger option{1, 0};
  setsockopt(Socket.Descriptor(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  Socket.Close();
}

// An orderly close, passed on: the peer reads every byte relayed before
// the end (a reset would throw away what its receive buffer still holds).
// What the peer still sends is read and dropped for a bounded time, since
// closing over unread bytes resets the connection too; a stopping proxy
// ends the wait.
void CloseOrderly(nimbra::TTcpSocket& Socket, const std::atomic<bool>& Stopping) {
  if (!Socket.Connected()) return;
  shutdown(Socket.Descriptor(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  while (!Stopping.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{Socket.Descriptor(), POLLIN, 0};
    if (poll(&fd, 1, kPollMs) > 0 && Socket.ReceiveSome(buffer, sizeof buffer) <= 0) break;
  }
  Socket.Close();
}

}  // namespace

// One client connection and its connection to the server, relayed on a
// thread of its own. Each direction is cut into messages: a message's
// header is held until complete, then its bytes pass as they arrive.
class TcpFaultProxy::Relay {
 public:
  Relay(TcpFaultProxy& Proxy, nimbra::TTcpSocket Client, nimbra::TTcpSocket Server)
      : proxy_(Proxy), client_(std::move(Client)), server_(std::move(Server)), thread_([this] { Run(); }) {}
  ~Relay() { thread_.join(); }

 private:
  // One direction: the bytes read and not yet passed on, and where the
  // current message stands.
  struct Stream {
    std::string pending;
    size_t left_in_message = 0;  // 0: a header comes next
    size_t cut_after = SIZE_MAX; // bytes of the current message to pass
    bool passthrough = false;    // a size that is no message: relay as is
  };

  // A fault resets the client's side; the server's orderly close (its
  // time-out after a reply, say) reaches the client as one, after every
  // byte of that reply.
  void Run() {
    bool server_ended = false;
    while (!proxy_.stopping_.load() && client_.Connected() && server_.Connected()) {
      pollfd fds[2] = {{client_.Descriptor(), POLLIN, 0}, {server_.Descriptor(), POLLIN, 0}};
      if (poll(fds, 2, kPollMs) <= 0) continue;
      if (fds[0].revents != 0 && Read(client_, up_) <= 0) break;
      if (fds[1].revents != 0) {
        const ssize_t n = Read(server_, down_);
        server_ended = n == 0;
        if (n <= 0) break;
      }
      if (!PassRequests() || !PassReplies()) break;
    }
    if (server_ended) {
      CloseOrderly(client_, proxy_.stopping_);
    } else {
      Reset(client_);
    }
    server_.Close();
  }

  // The bytes read (0: the peer closed, below 0: an error).
  static ssize_t Read(nimbra::TTcpSocket& From, Stream& Into) {
    char buffer[65536];
    const ssize_t n = From.ReceiveSome(buffer, sizeof buffer);
    if (n > 0) Into.pending.append(buffer, static_cast<size_t>(n));
    return n;
  }

  // Starts a message when its header is complete; false while it is not.
  static bool StartMessage(Stream& S, uint16_t& Code) {
    if (S.left_in_message > 0 || S.passthrough) return true;
    if (S.pending.size() < kHeaderBytes) return false;
    const auto* header = reinterpret_cast<const uint8_t*>(S.pending.data());
    const int32_t total = nimbra::GetLEInt32(header + kOffsetTotal);
    if (!nimbra::TotalSizeAcceptable(total) || static_cast<size_t>(total) < kHeaderBytes) {
      S.passthrough = true;
      return true;
    }
    S.left_in_message = static_cast<size_t>(total);
    S.cut_after = SIZE_MAX;
    Code = nimbra::GetLE16(header + kOffsetCode);
    return true;
  }

  // Passes what may go of the current message; false when it was cut.
  static bool Pass(Stream& S, nimbra::TTcpSocket& To) {
    size_t n = S.passthrough ? S.pending.size() : std::min(S.pending.size(), S.left_in_message);
    const bool cut = !S.passthrough && S.cut_after <= n;
    if (cut) n = S.cut_after;
    if (n > 0 && !To.SendAll(S.pending.data(), n)) return false;
    S.pending.erase(0, n);
    if (!S.passthrough) {
      S.left_in_message -= std::min(n, S.left_in_message);
      if (S.cut_after != SIZE_MAX) S.cut_after -= n;
    }
    return !cut;
  }

  bool PassRequests() {
    while (!up_.pending.empty()) {
      uint16_t code = 0;
      const bool starting = up_.left_in_message == 0 && !up_.passthrough;
      if (!StartMessage(up_, code)) return true;
      if (starting && !up_.passthrough) Decide(proxy_.OnRequest(code));
      if (!Pass(up_, server_)) {
        // A cut request: give the server time to read what came, then drop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      }
    }
    return true;
  }

  void Decide(const Decision& D) {
    switch (D.What) {
      case Action::kCut:
        up_.cut_after = std::min(D.Bytes, up_.left_in_message);
        break;
      case Action::kForward:
        break;
      default:
        reply_action_ = D;
    }
  }

  bool PassReplies() {
    while (!down_.pending.empty()) {
      uint16_t code = 0;
      const bool starting = down_.left_in_message == 0 && !down_.passthrough;
      if (!StartMessage(down_, code)) return true;
      if (starting && !down_.passthrough && !ApplyReplyAction()) return false;
      if (!Pass(down_, client_)) return false;
    }
    return true;
  }

  // The armed action on the reply that now begins; false: drop it.
  bool ApplyReplyAction() {
    const Decision action = reply_action_;
    reply_action_ = {};
    switch (action.What) {
      case Action::kDropReply:
        return false;
      case Action::kCutReply:
        down_.cut_after = std::min(action.Bytes, down_.left_in_message);
        return true;
      case Action::kDelayReply:
        std::this_thread::sleep_for(std::chrono::milliseconds(action.DelayMs));
        return true;
      default:
        return true;
    }
  }

  TcpFaultProxy& proxy_;
  nimbra::TTcpSocket client_;
  nimbra::TTcpSocket server_;
  Stream up_;
  Stream down_;
  Decision reply_action_{};
  std::thread thread_;
};

TcpFaultProxy::TcpFaultProxy(uint16_t TargetPort) : target_port_(TargetPort) {
  listener_.Listen("127.0.0.1", 0);
  acceptor_ = std::thread([this] { Accept(); });
}

TcpFaultProxy::~TcpFaultProxy() {
  stopping_ = true;
  listener_.Shutdown();
  acceptor_.join();
  relays_.clear();
}

void TcpFaultProxy::Arm(const ProxyFaultRule& Rule) {
  std::lock_guard<std::mutex> lock(section_);
  rule_ = Rule;
  armed_ = true;
  fired_ = false;
  matched_ = 0;
}

void TcpFaultProxy::Disarm() {
  std::lock_guard<std::mutex> lock(section_);
  armed_ = false;
}

bool TcpFaultProxy::Fired() {
  std::lock_guard<std::mutex> lock(section_);
  return fired_;
}

void TcpFaultProxy::Accept() {
  while (!stopping_.load()) {
    std::optional<nimbra::TTcpSocket> client = listener_.Accept(kPollMs * 5);
    if (!client) continue;
    // A fixed small receive buffer: what a cut request's client still
    // writes cannot all vanish into the proxy's side.
    const int receive_buffer = 64 * 1024;
    setsockopt(client->Descriptor(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    nimbra::TTcpSocket server = nimbra::TTcpSocket::Connect("127.0.0.1", target_port_, kConnectMs);
    if (!server.Connected()) continue;
    ++connections_;
    auto relay = std::make_unique<Relay>(*this, std::move(*client), std::move(server));
    std::lock_guard<std::mutex> lock(section_);
    relays_.push_back(std::move(relay));
  }
}

TcpFaultProxy::Decision TcpFaultProxy::OnRequest(uint16_t Code) {
  ++requests_;
  std::lock_guard<std::mutex> lock(section_);
  if (!armed_ || (rule_.Code != 0 && rule_.Code != Code) || ++matched_ < rule_.Occurrence) return {};
  armed_ = false;
  fired_ = true;
  switch (rule_.Kind) {
    case ProxyFault::kCutRequest:
      return {Action::kCut, rule_.Bytes, 0};
    case ProxyFault::kDropReply:
      return {Action::kDropReply, 0, 0};
    case ProxyFault::kCutReply:
      return {Action::kCutReply, rule_.Bytes, 0};
    case ProxyFault::kDelayReply:
      return {Action::kDelayReply, 0, rule_.DelayMs};
  }
  return {};
}

}  // namespace testkit
