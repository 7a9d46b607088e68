// The fake marketplace: a loopback server that answers Finding calls from a
// synthetic catalogue, serves gallery pictures, records every request and
// plays scripted faults. Tests run it in process; the fake-marketplace
// program runs it standalone.
//
// Endpoints:
//   POST /services/search/FindingService/v1   Finding operations, by the
//        "X-EBAY-SOA-OPERATION-NAME" header
//   GET  /gallery/<id>.png                    a tiny PNG; unknown id: 404
//   POST /__control                           fault script lines (below)
//   GET  /__requests                          the recording, one JSON object a line
//
// The catalogue is chosen by the keywords (see FakeMarketplace::kKeywords*):
// 0, 1, 250 and 1,500 hits, paged exactly, and error replies. It is
// deterministic for a seed. Replies are gzip-compressed when the request
// asks for it, unless switched off.
//
// Fault script: one fault per line, "<fault> [args] [times=N] [on=/path]
// [gzip=on|off]", served to the next N requests whose path starts with the
// prefix (any non-control path by default), compressed as forced:
//   status <code> [<location>]   the status, with Location when given
//   xhtml | html                  200 with a well-formed XHTML page / a broken HTML page
//   malformed                     200 with malformed XML
//   noack                         a Finding reply without ack
//   gzip on|off                   force the compression of this reply
//   corrupt-gzip | x-gzip         a damaged gzip body / "Content-Encoding: x-gzip"
//   delay <ms>                    wait before the headers
//   drip <bytes> <ms>             send the body in small steps
//   drop | reset                  close short of Content-Length / reset
//   huge <bytes>                  a body of that size
//   gzip-bomb <bytes>             gzip of that many zero bytes (at most 1 GiB)
// A malformed script line raises std::invalid_argument (400 over HTTP).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fake-marketplace/http_server.h"

namespace fake {

struct ItemFilterEntry {
  std::string name;
  std::vector<std::string> values;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<HttpHeader> headers;  // arrival order, names as sent
  std::string body;
  // Parsed from a Finding request body.
  std::string operation;
  std::string keywords;
  int pageNumber = 0;
  int entriesPerPage = 0;
  std::vector<std::string> categoryIds;
  std::string buyerPostalCode;
  std::vector<ItemFilterEntry> itemFilters;
  std::vector<std::string> outputSelectors;
  std::string fault;  // the fault line served, if any

  std::string Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

struct Fault {
  std::string line;
  std::string kind;
  std::vector<std::string> args;
  int times = 1;
  std::string on;
  int gzip = -1;  // gzip=on|off on the line: 1/0; -1: as asked
};

class FakeMarketplace {
 public:
  static constexpr std::string_view kFindingPath = "/services/search/FindingService/v1";
  static constexpr std::string_view kKeywordsNone = "fixture none";
  static constexpr std::string_view kKeywordsOne = "fixture one";
  static constexpr std::string_view kKeywords250 = "fixture 250";
  static constexpr std::string_view kKeywords1500 = "fixture 1500";
  static constexpr std::string_view kKeywordsError18 = "fixture error 18";
  static constexpr std::string_view kKeywordsError24 = "fixture error 24";
  static constexpr std::string_view kKeywordsError28 = "fixture error 28";
  static constexpr std::string_view kKeywordsWarning10 = "fixture warning 10";
  static constexpr std::string_view kKeywordsFailureEmpty = "fixture failure empty";
  static constexpr std::string_view kKeywordsErrorNaN = "fixture error nan";

  explicit FakeMarketplace(uint64_t seed = 1);
  ~FakeMarketplace();

  void Start(int port = 0);
  void Stop();
  int Port() const;
  std::string BaseUrl() const;     // "http://127.0.0.1:<port>"
  std::string FindingUrl() const;  // BaseUrl() + kFindingPath

  void PushFaults(std::string_view script);
  void SetGzip(bool on);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRecording();
  std::string RecordingJson() const;

  // The reply for a request; public so that tests can check it without a socket.
  ServerReply Handle(const ServerRequest& request);

  // Building blocks, shared with the tests.
  static std::string Gzip(std::string_view data);
  static std::string GalleryPng(uint64_t id);

 private:
  ServerReply HandleFinding(const RecordedRequest& rec, bool wantGzip, const Fault* fault);
  std::string FindItemsAdvancedReply(const RecordedRequest& rec) const;
  std::string ItemXml(int index, int catalogue) const;
  static Fault ParseFault(std::string_view line);
  bool TakeFault(const std::string& path, Fault& out);

  uint64_t seed_;
  std::unique_ptr<HttpServer> server_;
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
  std::vector<RecordedRequest> recording_;
  bool gzip_ = true;
};

}  // namespace fake
