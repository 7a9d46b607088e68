/*
 * Runs one HTTP attempt at a time through libcurl and reports its outcome as a stage, a curl
 * result code and a status. Perform checks the request, configures an easy handle and drives it in
 * the client's multi handle until curl finishes, the idle limit passes or an abort is seen. The
 * curl callbacks record what they learn in a shared Transfer, and return a stop value when the
 * attempt must end. Perform then reads those flags before curl's own result, because a deliberate
 * stop also looks like an error to curl.
 */
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

std::mutex g_initMutex;
// Written under g_initMutex but read without it by HttpGlobalReady, so it has to be atomic. A
// failure stays at 2 and is not retried.
std::atomic<int> g_initState{0};  // 0 not tried, 1 ready, 2 failed

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The end also loses CR and LF because curl passes header lines with their line ending attached.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The colon must follow the name directly, so "Content-Type-X: a" does not count as
// "Content-Type".
bool ListNames(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (StartsWithNoCase(h, name) && h.size() > name.size() && h[name.size()] == ':') return true;
  }
  return false;
}

// The state one attempt's callbacks share.
struct Transfer {
  const HttpClient* client = nullptr;
  std::function<bool()> aborting;
  CURL* easy = nullptr;
  HttpResult* result = nullptr;
  std::size_t limit = 0;
  bool headersDone = false;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t lastUp = 0;
  curl_off_t lastDown = 0;
  bool stoppedForStatus = false;
  bool overLimit = false;
};

// Returning anything but n makes curl fail the transfer, which is how an abort or an unwanted
// status stops it here.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = std::chrono::steady_clock::now();
  if (t->aborting()) return 0;
  std::string_view line(data, n);
  if (StartsWithNoCase(line, "content-encoding:")) {
    // 17 is the length of "content-encoding:", so "Content-Encoding: gzip\r\n" yields "gzip". If
    // the header repeats, the last value wins.
    t->result->contentEncoding = std::string(Trim(line.substr(17)));
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim reply such as 100 is followed by another header block, so its encoding is dropped
    // and headersDone stays false until the final status arrives.
    if (status >= 100 && status < 200) {
      t->result->contentEncoding.clear();
      return n;
    }
    t->headersDone = true;
    t->result->status = status;
    if (status != 200) {
      t->stoppedForStatus = true;
      return 0;
    }
  }
  return n;
}

// curl also calls this while nothing moves, so only a changed byte count renews lastActivity. A
// nonzero return cancels the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->lastDown || ulnow != t->lastUp) {
    t->lastDown = dlnow;
    t->lastUp = ulnow;
    t->lastActivity = std::chrono::steady_clock::now();
  }
  return t->aborting() ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = std::chrono::steady_clock::now();
  if (t->aborting()) return 0;
  // Checked before appending, so the body never grows past the limit: with limit 10 and 8 bytes
  // held, a chunk of 3 stops and a chunk of 2 passes. Only a flag is set here, so that the
  // exception is raised from Perform and not through curl's C frames.
  if (t->result->body.size() + n > t->limit) {
    t->overLimit = true;
    return 0;
  }
  t->result->body.append(data, n);
  return n;
}

// The order matters: codes that name a stage by themselves come first, then headersDone, so a
// timeout during the body counts as kRead and not as kSend. A connect time of 0 means that no
// connection was made.
HttpStage StageOf(CURLcode code, const Transfer& t) {
  // The URL is split before the transfer, so curl's "unsupported protocol"
  // after a connection means a reply without a readable status line.
  curl_off_t connected = 0;
  curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return HttpStage::kCrackUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return connected == 0 ? HttpStage::kCrackUrl : HttpStage::kQueryInfo;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpStage::kConnect;
    default:
      break;
  }
  if (t.headersDone) return HttpStage::kRead;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return connected == 0 ? HttpStage::kConnect : HttpStage::kSend;
  }
  if (code == CURLE_SEND_ERROR) return HttpStage::kSend;
  return HttpStage::kQueryInfo;
}

// Splits the URL; only http and https with a host pass.
bool UrlSplits(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  if (ok) ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0';
  // curl may parse other schemes it supports, such as ftp, so the accepted ones are compared
  // explicitly.
  if (ok) ok = std::string_view(scheme) == "http" || std::string_view(scheme) == "https";
  // Both pointers start as null and curl_free accepts null, so this one cleanup path serves every
  // failure above.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

}  // namespace

const char* HttpStageName(HttpStage stage) {
  switch (stage) {
    case HttpStage::kNone: return "";
    case HttpStage::kCrackUrl: return "InternetCrackUrl";
    case HttpStage::kOpenRequest: return "HttpOpenRequest";
    case HttpStage::kConnect: return "InternetConnect";
    case HttpStage::kSend: return "HttpSendRequest";
    case HttpStage::kQueryInfo: return "HttpQueryInfo";
    case HttpStage::kRead: return "InternetReadFile";
  }
  return "";
}

bool HttpGlobalInit() {
  // Held across the check and the call, so a concurrent first caller waits for the result instead
  // of initialising twice.
  std::lock_guard lock(g_initMutex);
  if (g_initState == 0) g_initState = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 1 : 2;
  return g_initState == 1;
}

bool HttpGlobalReady() { return g_initState == 1; }

HttpClient::HttpClient() : multi_(curl_multi_init()) {}

HttpClient::~HttpClient() {
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpClient::Abort() {
  // The flag is set before the wakeup; in the other order the loop could wake, see no abort and go
  // back to polling.
  abort_ = true;
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool HttpClient::Aborting(const std::atomic<bool>* abort) const {
  return abort_.load() || (abort != nullptr && abort->load());
}

HttpResult HttpClient::Perform(const HttpRequest& request, const std::atomic<bool>* abort) {
  // Forgets an Abort() made before this call. The caller's own flag is not reset, so if it is
  // already set the attempt ends before any transfer step.
  abort_ = false;
  HttpResult result;
  for (const auto& h : request.headers) {
    if (HasLineBreak(h)) throw Exception("Invalid header line (line break): " + std::string(Trim(h).substr(0, 40)));
  }
  if (HasLineBreak(request.userAgent)) throw Exception("Invalid user agent (line break)");
  if (!UrlSplits(request.url)) {
    result.stage = HttpStage::kCrackUrl;
    result.code = CURLE_URL_MALFORMAT;
    return result;
  }
  // A missing multi handle is turned into a missing easy handle, so both end in the same
  // kOpenRequest result.
  std::unique_ptr<CURL, EasyDeleter> easy(multi_ != nullptr ? curl_easy_init() : nullptr);
  if (!easy) {
    result.stage = HttpStage::kOpenRequest;
    result.code = CURLE_FAILED_INIT;
    return result;
  }
  // curl keeps a pointer to this list and does not copy it, so it has to live until the transfer
  // is over. The destructor also frees it when append throws.
  struct List {
    curl_slist* head = nullptr;
    ~List() { curl_slist_free_all(head); }
  } list;
  auto append = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list intact, so head is replaced only after
    // the check and the old lines are still freed.
    curl_slist* next = curl_slist_append(list.head, line.c_str());
    if (next == nullptr) throw Exception("Out of memory for header lines");
    list.head = next;
  };
  for (const auto& h : request.headers) append(h);
  // A name with nothing after the colon tells curl to leave that header out. Without this, curl
  // may hold back a larger body while it waits for a 100 reply.
  append("Expect:");
  if (!ListNames(request.headers, "Content-Type")) append("Content-Type:");

  Transfer t;
  t.client = this;
  t.aborting = [this, abort] { return Aborting(abort); };
  t.easy = easy.get();
  t.result = &result;
  t.limit = request.bodyLimit;

  CURL* e = easy.get();
  // Zero would select curl's default connect timeout, so zero and negative values become one
  // second.
  const long timeout = request.timeoutSec > 0 ? request.timeoutSec : 1;
  bool setup = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  // Keeps curl from using signals for timeouts, which is needed when several threads run
  // transfers.
  setup &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, timeout) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeout) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.head) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  // OnProgress is called only when this option is 0.
  setup &= curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK;
  setup &= curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  if (request.method == "GET") {
    setup &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    setup &= curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    // The explicit size lets a body with zero bytes go out whole. The next option stores only the
    // pointer, so request.body must stay unchanged during the transfer.
    setup &= curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
    setup &= curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    if (request.method != "POST") {
      // Replaces only the method word, so a "PUT" still sends the body as a POST would.
      setup &= curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
  }
  if (!setup) {
    result.stage = HttpStage::kOpenRequest;
    result.code = CURLE_FAILED_INIT;
    return result;
  }

  auto* multi = static_cast<CURLM*>(multi_);
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    result.stage = HttpStage::kOpenRequest;
    result.code = CURLE_FAILED_INIT;
    return result;
  }
  CURLcode done = CURLE_OK;
  bool finished = false;
  // curl's low-speed check averages over several seconds and counts the
  // upload, so the receive timeout is kept here: no byte moved for
  // `timeout` seconds ends the attempt.
  const auto idleLimit = std::chrono::seconds(timeout);
  while (!Aborting(abort)) {
    // lastActivity starts when the Transfer is built, so this limit also covers name lookup and
    // connecting.
    if (std::chrono::steady_clock::now() - t.lastActivity > idleLimit) {
      done = CURLE_OPERATION_TIMEDOUT;
      finished = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      done = CURLE_FAILED_INIT;
      finished = true;
      break;
    }
    int queued = 0;
    // curl_multi_perform reports only how many transfers still run; the result code comes from
    // this queue.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        done = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    // Returns early on socket activity or a wakeup. The 200 ms cap bounds how long a change of the
    // caller's flag, which wakes nothing, and the idle limit go unnoticed.
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  // Detaches the handle before any return or throw below, so that it is cleaned up only after
  // leaving the multi handle.
  curl_multi_remove_handle(multi, e);

  // Comes first because an abort seen in a callback also surfaces as a curl error. It wins even
  // over a transfer that has just completed.
  if (Aborting(abort)) {
    result.aborted = true;
    result.body.clear();
    return result;
  }
  if (t.overLimit) throw Exception("Body exceeds " + std::to_string(request.bodyLimit) + " bytes");
  // The stage stays kNone although curl reports an error, since OnHeader caused that error on
  // purpose.
  if (t.stoppedForStatus) {
    result.body.clear();
    return result;
  }
  // A loop that ended without a completion message counts as a receive error. The partial body is
  // dropped, but a status already read stays in the result.
  if (!finished || done != CURLE_OK) {
    result.stage = StageOf(finished ? done : CURLE_RECV_ERROR, t);
    result.code = static_cast<int>(finished ? done : CURLE_RECV_ERROR);
    result.body.clear();
    return result;
  }
  return result;
}

}  // namespace plat
