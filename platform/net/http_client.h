// An HTTP client on libcurl: one request at a time per client, cancellable
// from any thread.
//
// Every attempt runs one easy handle inside the client's multi handle,
// driven by curl_multi_poll; Abort() sets the client's flag and wakes the
// poll, so a blocked attempt ends at once. The handle is only ever touched
// by the thread in Perform.
//
// The request's header lines go out verbatim and in order after curl's own
// Host, User-Agent and "Accept: */*". "Expect:" is suppressed, and so is
// curl's Content-Type when the list names none; a Content-Length line in the
// list replaces curl's own. A header line holding CR or LF is refused with
// plat::Exception before anything is sent. No redirect is followed, no
// Accept-Encoding is added, TLS is verified against the system store, the
// proxy comes from the environment.
//
// `timeoutSec` is the connect timeout and the receive timeout: no byte sent
// or received for that long ends the attempt (curl's low-speed check of
// 1 byte/s over the same window stays on as well). There is no total
// timeout: large replies may take long as long as they move.
// The raw body is capped by `bodyLimit`: past it Perform raises
// plat::Exception. A status other than 200 ends the transfer after the
// headers (the body is not read).
//
// The failure stages name where an attempt stopped, in the marketplace
// client's terms: the URL, setting up the handle, connecting, sending (or
// waiting for the status line), reading the status line, reading the body.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace plat {

// Far above the largest real reply (a full category tree is tens of MB).
inline constexpr std::size_t kHttpBodyLimit = 512u * 1024 * 1024;

enum class HttpStage { kNone, kCrackUrl, kOpenRequest, kConnect, kSend, kQueryInfo, kRead };

// "InternetCrackUrl", "HttpOpenRequest", "InternetConnect", "HttpSendRequest",
// "HttpQueryInfo", "InternetReadFile"; "" for kNone.
const char* HttpStageName(HttpStage stage);

// Runs curl_global_init once; later calls return the first result.
bool HttpGlobalInit();
bool HttpGlobalReady();

struct HttpRequest {
  std::string url;
  std::string method = "POST";  // "POST" sends `body`; "GET" sends none
  std::vector<std::string> headers;
  std::string body;
  std::string userAgent;
  int timeoutSec = 180;
  std::size_t bodyLimit = kHttpBodyLimit;
};

struct HttpResult {
  bool aborted = false;
  HttpStage stage = HttpStage::kNone;  // kNone: a status line was read
  int code = 0;                        // curl's result number when stage is set
  long status = 0;
  std::string contentEncoding;  // the Content-Encoding value, trimmed
  std::string body;             // raw bytes, only for status 200
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One attempt. `abort`, when given, is checked with the client's own flag
  // at every step. Raises plat::Exception for a refused header line or a
  // body over the limit.
  HttpResult Perform(const HttpRequest& request, const std::atomic<bool>* abort = nullptr);

  // Any thread: ends a running Perform (as aborted) at its next step; the
  // flag stays set until the next Perform starts.
  void Abort();

 private:
  bool Aborting(const std::atomic<bool>* abort) const;

  void* multi_ = nullptr;
  std::atomic<bool> abort_{false};
};

}  // namespace plat
