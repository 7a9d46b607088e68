// Helpers of the fake marketplace's own tests: raw exchanges, HTTP posts
// and gets through the platform client, counting texts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http_client.h"
#include "testkit/deadline.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace fake {

// Sends raw bytes and reads the whole reply (bounded).
inline std::string RawExchange(int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "connect failed";
  }
  // MSG_NOSIGNAL keeps a peer that has already closed from ending the test process with SIGPIPE.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The reply ends when the peer closes or recv fails. A peer that keeps the connection open holds
  // the call for the full 30 seconds, after which the bytes read so far are returned.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the deadline be tested even when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// Leaves the method at the default of HttpRequest, whereas Get sets it.
inline plat::HttpResult Post(FakeMarketplace& m, const std::string& path, std::vector<std::string> headers,
                      const std::string& body) {
  plat::HttpGlobalInit();
  plat::HttpClient client;
  plat::HttpRequest r;
  r.url = m.BaseUrl() + path;
  r.headers = std::move(headers);
  r.body = body;
  r.timeoutSec = testkit::kDeadlineMs / 1000;
  return client.Perform(r);
}

inline plat::HttpResult Get(FakeMarketplace& m, const std::string& path) {
  plat::HttpGlobalInit();
  plat::HttpClient client;
  plat::HttpRequest r;
  r.url = m.BaseUrl() + path;
  r.method = "GET";
  r.timeoutSec = testkit::kDeadlineMs / 1000;
  return client.Perform(r);
}

// Counts hits that do not overlap: "aa" occurs twice in "aaaa". The text sought must not be empty,
// since its length is the step and the loop would not end.
inline size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string_view::npos; at += what.size()) ++n;
  return n;
}

}  // namespace fake
