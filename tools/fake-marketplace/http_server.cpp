/*
 * Serves HTTP on the loopback address with one accepting thread and one thread per connection. A
 * connection carries one request: it is read within fixed limits, handed to the handler, answered
 * and closed, and the reply's fields can ask for delays, cut bodies or a reset. mutex_ guards the
 * connection list and the release counter, and wake_ rouses the threads that wait for a release, a
 * pause or a free place. Blocking steps check stopping_, so that Stop can join each thread.
 */
#include "tools/fake-marketplace/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace fake {
namespace {

// Upper bound for how long a poll sleeps before stopping_ is looked at again.
constexpr int kPollMs = 100;
constexpr int kReadDeadlineMs = 10000;

// Covers ASCII only and ignores the locale, which is what header names need.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes digits only, no sign or space. The limit of 12 digits keeps the sum far from overflowing a
// 64-bit size_t. out is left alone on failure.
bool ParseSize(std::string_view text, size_t& out) {
  if (text.empty() || text.size() > 12) return false;
  size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Returns the first match. An absent header and an empty one both give "", so HeaderCount is
// needed to tell them apart.
std::string ServerRequest::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (SameNoCase(h.name, name)) return h.value;
  }
  return {};
}

size_t ServerRequest::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& h : headers) n += SameNoCase(h.name, name) ? 1 : 0;
  return n;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { Stop(); }

// With port 0 the system picks a free port, which getsockname then reads back. port_ is set before
// the thread starts, so it is valid once Start returns.
void HttpServer::Start(int port) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 64) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void HttpServer::Stop() {
  {
    // Set under the lock, so that a waiter between its check and its sleep
    // cannot miss the wake-up (a delayed reply would otherwise run its full
    // delay before the server stops).
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
  }
  wake_.notify_all();
  // The accepting thread goes first, so that connections_ can no longer grow while it is walked
  // below.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      // Wakes threads blocked in recv or send; the descriptors stay open until their threads have
      // been joined.
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
  }
  // Runs without the lock, because a thread on its way out may still need mutex_ and joining it
  // while holding the lock would deadlock.
  for (auto& c : connections_) {
    if (c.thread.joinable()) c.thread.join();
    if (c.fd >= 0) close(c.fd);
  }
  connections_.clear();
}

void HttpServer::ReapFinished() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      // Joining under the lock is possible here because a thread takes mutex_ no more once done is
      // set.
      it->thread.join();
      if (it->fd >= 0) close(it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    ReapFinished();
    {
      std::unique_lock lock(mutex_);
      // At the limit nothing is accepted and new clients wait in the listen queue. A finishing
      // connection wakes the loop early.
      if (connections_.size() >= kMaxConnections) {
        wake_.wait_for(lock, std::chrono::milliseconds(kPollMs));
        continue;
      }
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the thread is stored in its entry, so a connection that ends at once cannot be
    // reaped half set up.
    std::lock_guard lock(mutex_);
    connections_.emplace_back();
    // The thread keeps this pointer, so the container must not move its elements when others are
    // added or erased.
    Connection* conn = &connections_.back();
    conn->fd = fd;
    conn->thread = std::thread([this, conn] {
      // An exception leaving a thread would end the whole process; here it costs only this
      // connection.
      try {
        Serve(conn);
      } catch (...) {
      }
      conn->done = true;
      wake_.notify_all();
    });
  }
}

// Returns true after the full time and false when the server stops. The predicate lets other
// notifications on wake_ pass without ending the pause.
bool HttpServer::Pause(int ms) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void HttpServer::Release() {
  std::lock_guard lock(mutex_);
  ++releases_;
  wake_.notify_all();
}

uint64_t HttpServer::Releases() {
  std::lock_guard lock(mutex_);
  return releases_;
}

// Compares a counter instead of waiting for a signal, so a release that came before the wait is
// not lost: with After 3 and the counter at 4 it returns at once.
bool HttpServer::WaitForRelease(uint64_t After) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stopping_.load() || releases_ > After; });
  return !stopping_.load();
}

// Fills request and returns true, or returns false. error stays empty when the server stops or the
// client goes away, and Serve then sends no 400.
bool HttpServer::ReadRequest(int fd, ServerRequest& request, std::string& error) {
  std::string data;
  size_t headEnd = std::string::npos;
  size_t bodyLen = 0;
  int waited = 0;
  char buf[16384];
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd == std::string::npos && data.size() > kMaxHead) {
        error = "Request head too large";
        return false;
      }
      if (headEnd != std::string::npos) {
        // Needed besides the check above, as one read can bring both the excess and the end of the
        // head.
        if (headEnd > kMaxHead) {
          error = "Request head too large";
          return false;
        }
        // Parse the head.
        std::string_view head(data.data(), headEnd);
        size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        size_t s1 = line.find(' ');
        size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
        if (s1 == std::string_view::npos || s2 == std::string_view::npos ||
            line.substr(s2 + 1).substr(0, 5) != "HTTP/") {
          error = "Malformed request line";
          return false;
        }
        request.method = std::string(line.substr(0, s1));
        request.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
        size_t q = request.target.find('?');
        request.path = request.target.substr(0, q);
        request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
        if (request.path.empty() || request.path[0] != '/') {
          error = "Malformed request target";
          return false;
        }
        while (eol != std::string_view::npos) {
          size_t start = eol + 2;
          eol = head.find("\r\n", start);
          std::string_view h = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
          size_t colon = h.find(':');
          if (colon == std::string_view::npos || colon == 0) {
            error = "Malformed header line";
            return false;
          }
          request.headers.push_back({std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1)))});
        }
        // The body's length is taken from Content-Length alone, so a chunked body could not be
        // delimited.
        if (request.HeaderCount("Transfer-Encoding") > 0) {
          error = "Transfer-Encoding is not supported";
          return false;
        }
        const std::string cl = request.Header("Content-Length");
        // A missing header means an empty body. Two of them are refused, since they could
        // disagree.
        if (request.HeaderCount("Content-Length") > 1 || (!cl.empty() && !ParseSize(cl, bodyLen))) {
          error = "Bad Content-Length";
          return false;
        }
        if (bodyLen > kMaxBody) {
          error = "Request body too large";
          return false;
        }
      }
    }
    // The 4 is the blank line's CR LF CR LF: "GET / HTTP/1.1" without headers has headEnd 14 and
    // is complete at 18 bytes.
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + bodyLen) {
      request.body = data.substr(headEnd + 4, bodyLen);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, kPollMs);
    if (stopping_) return false;
    if (r == 0) {
      waited += kPollMs;
      // waited grows by 100 for each poll without data; 100 of them reach 10000, and the next one
      // ends the request.
      if (waited > kReadDeadlineMs) {
        error = "Request timed out";
        return false;
      }
      continue;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
}

bool HttpServer::SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (stopping_) return false;
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void HttpServer::SendReply(int fd, const ServerReply& reply) {
  if (reply.reset) {
    // Only prepares the reset: with a linger time of 0 the later close in Serve sends it.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    shutdown(fd, SHUT_RD);
    return;
  }
  if (reply.holdUntilReleaseAfter && !WaitForRelease(*reply.holdUntilReleaseAfter)) return;
  if (reply.delayBeforeHeadersMs > 0 && !Pause(reply.delayBeforeHeadersMs)) return;
  const size_t length = reply.hugeBodyBytes > 0 ? reply.hugeBodyBytes : reply.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
  if (!reply.omitContentLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!SendAll(fd, head.data(), head.size())) return;
  // The head already announced the full length, so with dropShort a body of 1001 bytes ends after
  // 500 and the client sees it cut off.
  const size_t limit = reply.dropShort ? length / 2 : length;
  const size_t chunk = reply.dripChunk > 0 ? reply.dripChunk : 64 * 1024;
  std::string filler;
  for (size_t sent = 0; sent < limit;) {
    const size_t n = std::min(chunk, limit - sent);
    const char* data;
    if (reply.hugeBodyBytes > 0) {
      // The huge body is made chunk by chunk, so it is not held in memory as a whole.
      filler.assign(n, 'x');
      data = filler.data();
    } else {
      data = reply.body.data() + sent;
    }
    if (!SendAll(fd, data, n)) return;
    sent += n;
    if (reply.dripChunk > 0 && sent < limit && !Pause(reply.dripIntervalMs)) return;
  }
}

void HttpServer::Serve(Connection* conn) {
  ServerRequest request;
  std::string error;
  if (!ReadRequest(conn->fd, request, error)) {
    if (!error.empty() && !stopping_) {
      ServerReply bad;
      bad.status = 400;
      bad.reason = "Bad Request";
      bad.headers.push_back({"Content-Type", "text/plain"});
      bad.body = error + "\n";
      SendReply(conn->fd, bad);
    }
    shutdown(conn->fd, SHUT_WR);
    return;
  }
  const ServerReply reply = handler_(request);
  SendReply(conn->fd, reply);
  if (reply.reset) {
    // Stop reads fd under the same lock, so it cannot shut down a number the system has already
    // given to another socket. The -1 keeps Stop and ReapFinished from closing it again.
    std::lock_guard lock(mutex_);
    close(conn->fd);  // with SO_LINGER 0: a reset, not a FIN
    conn->fd = -1;
    return;
  }
  // Tells the client that the reply is over; the descriptor itself is closed after the thread has
  // been joined.
  shutdown(conn->fd, SHUT_WR);
}

}  // namespace fake
