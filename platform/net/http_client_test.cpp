// The HTTP client's failure stages against a raw loopback peer that answers
// each connection with fixed bytes.
#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "testkit/deadline.h"

namespace plat {
namespace {

// Listens on 127.0.0.1, accepts one connection, reads the request head
// (bounded) and answers `reply`, then closes.
class OneShotPeer {
 public:
  explicit OneShotPeer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client that connects early waits in the queue.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotPeer() {
    // The thread uses fd_, so it must end before the socket is closed. The waits in Serve are
    // bounded, so the join returns even if no client connects.
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string head;
    char buf[4096];
    // The head may arrive in pieces, so the blank line is searched for in everything read so far.
    // A hundred rounds of at most 100 ms limit a silent client to about ten seconds.
    for (int i = 0; i < 100 && head.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // The client may already have hung up, as it does after a 404 header; without MSG_NOSIGNAL
    // that could kill the test process with SIGPIPE. An empty reply sends nothing, and the client
    // sees only the close.
    send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    close(c);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, FailureStagesAgainstARawPeer) {
  ASSERT_TRUE(HttpGlobalInit());
  const struct {
    const char* name;
    std::string reply;
    HttpStage stage;
    long status;
    std::string body;
  } cases[] = {
      {"well-formed", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", HttpStage::kNone, 200, "ok"},
      // No readable status line: the server answered, so it is not the URL.
      {"garbage status line", "garbage here\r\n\r\nmore", HttpStage::kQueryInfo, 0, ""},
      {"nothing at all", "", HttpStage::kQueryInfo, 0, ""},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", HttpStage::kRead, 200, ""},
      {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", HttpStage::kNone, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotPeer peer(c.reply);
    HttpClient client;
    HttpRequest r;
    r.url = peer.Url();
    r.method = "GET";
    r.timeoutSec = testkit::kDeadlineMs / 1000;
    const HttpResult res = client.Perform(r);
    // Comparing names makes a mismatch print readable words, and the std::string makes it compare
    // text instead of pointers.
    EXPECT_EQ(HttpStageName(res.stage), std::string(HttpStageName(c.stage))) << "curl result " << res.code;
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
  }
}

// No peer is needed because Perform rejects these URLs before it creates a handle. They cover an
// empty string, schemes other than http and https, a missing host, a missing scheme and an
// unclosed IPv6 bracket.
TEST(HttpClient, UrlsThatDoNotSplit) {
  ASSERT_TRUE(HttpGlobalInit());
  for (const char* url : {"", "ftp://127.0.0.1/x", "file:///etc/passwd", "http://", "127.0.0.1:1/x", "http://[::1/x"}) {
    SCOPED_TRACE(url);
    HttpClient client;
    HttpRequest r;
    r.url = url;
    const HttpResult res = client.Perform(r);
    EXPECT_EQ(res.stage, HttpStage::kCrackUrl);
  }
}

}  // namespace
}  // namespace plat
