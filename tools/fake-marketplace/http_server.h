// A small HTTP/1.1 server on POSIX sockets for tests: it keeps the request
// headers in arrival order, with their names as sent, and writes replies
// byte by byte as a handler describes them (delays, drips, drops, resets).
//
// It listens on 127.0.0.1 only, on a port the kernel picks. A request is a
// head of at most kMaxHead bytes and a Content-Length body of at most
// kMaxBody bytes; anything else gets 400 with a text. Every reply carries
// "Connection: close" and the connection ends after it. Each connection runs
// on its own thread, at most kMaxConnections at once (more wait in the
// listen queue). Stop() closes the listener and every connection and joins
// all threads; a drip or delay in progress ends at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct ServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;
  std::vector<HttpHeader> headers;
  std::string body;
  // The value of the first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

// What to send back and how.
struct ServerReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<HttpHeader> headers;  // Content-Length and Connection are added
  std::string body;
  size_t hugeBodyBytes = 0;  // > 0: a generated body of that many bytes instead of `body`
  int delayBeforeHeadersMs = 0;
  size_t dripChunk = 0;  // > 0: the body goes out in chunks of this size
  int dripIntervalMs = 0;
  bool dropShort = false;  // close after half the body, short of Content-Length
  bool reset = false;      // reset the connection instead of replying
  bool omitContentLength = false;
  // Set: the reply waits before its headers until the server's release
  // count passes this value (HttpServer::Release), or the server stops.
  std::optional<uint64_t> holdUntilReleaseAfter;
};

class HttpServer {
 public:
  static constexpr size_t kMaxHead = 64 * 1024;
  static constexpr size_t kMaxBody = 16 * 1024 * 1024;
  static constexpr size_t kMaxConnections = 32;

  using Handler = std::function<ServerReply(const ServerRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and starts accepting. Raises
  // std::runtime_error when the socket cannot be set up.
  void Start(int port = 0);
  void Stop();
  int Port() const { return port_; }
  // Lets every reply held so far go on; Releases() counts the calls.
  void Release();
  uint64_t Releases();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection* conn);
  bool ReadRequest(int fd, ServerRequest& request, std::string& error);
  void SendReply(int fd, const ServerReply& reply);
  bool SendAll(int fd, const char* data, size_t size);
  // Waits up to ms; false when the server stops meanwhile.
  bool Pause(int ms);
  // Waits until Releases() passes After; false when the server stops first.
  bool WaitForRelease(uint64_t After);
  void ReapFinished();

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t releases_ = 0;  // guarded by mutex_
  std::list<Connection> connections_;
};

}  // namespace fake
