// The fake marketplace: a loopback server that answers Finding and Trading
// calls from synthetic articles, takes picture uploads, serves pictures,
// records every request and plays scripted faults. Tests run it in process;
// the fake-marketplace program runs it standalone.
//
// Endpoints:
//   POST /services/search/FindingService/v1   Finding operations, by the
//        "X-EBAY-SOA-OPERATION-NAME" header
//   POST /ws/api.dll                          Trading calls, by the
//        "X-EBAY-API-CALL-NAME" header
//   POST /ws/eBayISAPI.dll?EpsBasicApp        the picture service
//   GET  /gallery/<id>.png                    a 96x72 PNG in a colour of the id (12 digits); others 404
//   GET  /pics/<n>.jpg                        the bytes of upload n; unknown n: 404
//   POST /__control                           control lines (below)
//   GET  /__requests                          the recording, one JSON object a line
//   GET  /pad/hmrlook.xml                     the PAD document of the update check (fake_pad.h)
//
// Finding: the catalogue is chosen by the keywords (kKeywords*): 0, 1, 250
// and 1,500 hits, "fixture count N" for N hits (0 to 100,000), "fixture
// tour" for the tour's dozen pocket watches, paged exactly, and error
// replies.
//
// Trading: the body is the request document, or a multipart body whose part
// "XML" holds it; a non-empty document must have the root <Call>Request, and
// a request without the call-name header gets 400. Replies (fake_trading.h):
//   GetItem        the article of ItemID (fake_articles.h: the Finding
//                  catalogue's ids answer the same articles, FixtureIds name
//                  fixture replies and articles, any other decimal id gives
//                  an article of its own); Description only with the
//                  DetailLevel "ReturnAll"
//   GetCategories  with the DetailLevel "ReturnAll" the category tree
//                  (fake_categories.h), without it UpdateTime, CategoryVersion
//                  and the reserve-price values
//   other calls    a minimal Success; an unknown call name a Failure with an entry
//
// Picture service: a multipart body with part "s" holding "0" and part "p"
// with the file name B + ".jpg" (B the boundary) and "Content-Type:
// image/jpeg". The bytes are stored and the reply is the script text
//   pObj.error = "";
//   pObj.url = "<base>/pics/<n>.jpg";
// Another part layout answers a non-empty pObj.error; a body that is no
// multipart, or one that breaks the multipart rules, gets 400.
//
// Replies are gzip-compressed when the request asks for it, unless switched
// off. Every article time counts from the fake's clock.
//
// Control script (POST /__control, or Control() in process): one line each,
// "#" starts a comment line; a malformed line raises std::invalid_argument
// (400 over HTTP) and nothing of the script applies.
//   clear-faults                          drops the faults still waiting (before the script's own)
//   release                               lets every reply held so far go on (after the script's faults)
//   clock <yyyy-mm-ddThh:nn:ss[.fff]Z>     the clock (default 2026-01-15T10:00:00.000Z)
//   article <id> [bids=N] [price=X] [end=S]  the article's bid count, current
//                                         price, end (S seconds from the clock)
//   pad default | <version> <year> <month> <day>
//                                         the PAD document's version and release date
//                                         (default: the program's version, today)
//   pad raw                               the rest of the script is the PAD document
//   categories default | [size=N] [depth=D] [top=T] [version=V] [update=<time>] [stated=N]
//                                         the category tree (stated: a CategoryCount
//                                         other than the list's; size=0: empty)
//   <fault> [options] [args]              options times=N (default 1), on=/prefix
//                                         (default: any non-control path), gzip=on|off;
//                                         served to the next N requests on the prefix:
//     status <code> [<location>]   the status, with Location when given
//     xhtml | html                  200 with a well-formed XHTML page / a broken HTML page
//     malformed                     200 with the endpoint's reply cut short
//     noack                         the endpoint's reply without its ack
//     gzip on|off                   force the compression of this reply
//     corrupt-gzip | x-gzip         a damaged gzip body / "Content-Encoding: x-gzip"
//     count-lie <n>                 Finding: searchResult's count states n, the items stay
//     stale-page                    Finding: every page is answered as page 1
//     delay <ms>                    wait before the headers
//     hold                          wait before the headers until a later "release" (or
//                                   the fake stops): a test decides when the reply comes
//     drip <bytes> <ms>             send the body in small steps
//     drop | reset                  close short of Content-Length / reset
//     huge <bytes>                  a body of that size
//     gzip-bomb <bytes>             gzip of that many zero bytes (at most 1 GiB)
//     ack <Warning|PartialFailure|Failure> [entry=yes|no|bare] [code=N] [message=<rest of the line>]
//                                   Trading: the reply with that Ack, and an
//                                   Errors entry (default yes, code 10007;
//                                   bare: without ShortMessage)
//     strict [business-role|measurement]
//                                   Trading GetItem: the seller's BusinessRole
//                                   "Seller" / a weight in measurementSystem "Imperial"
//     eps-error <text>              picture service: pObj.error holding the text
//     eps-error-lines               an error text over two lines
//     eps-url-crlf                  a URL broken by CRLF
//     eps-nomarkers                 a reply without the markers
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fake-marketplace/fake_articles.h"
#include "tools/fake-marketplace/fake_categories.h"
#include "tools/fake-marketplace/fake_multipart.h"
#include "tools/fake-marketplace/fake_pad.h"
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
  // Parsed from a Trading request.
  std::string callName;
  std::string siteId;              // X-EBAY-API-SITEID
  std::string compatibilityLevel;  // X-EBAY-API-COMPATIBILITY-LEVEL
  std::string credentials;         // "token", "password" or "none"
  std::string itemId;
  std::vector<std::string> detailLevels;
  std::string categorySiteId;
  // The parts of a multipart body (Trading or picture service).
  std::vector<MultipartPart> parts;
  std::string fault;  // the fault line served, if any

  std::string Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

struct Fault {
  std::string line;
  std::string kind;
  std::vector<std::string> args;
  std::string text;  // the rest of the line: ack's message=, eps-error's text
  int times = 1;
  std::string on;
  int gzip = -1;  // gzip=on|off on the line: 1/0; -1: as asked
};

class FakeMarketplace {
 public:
  static constexpr std::string_view kFindingPath = "/services/search/FindingService/v1";
  static constexpr std::string_view kTradingPath = "/ws/api.dll";
  static constexpr std::string_view kPicturePath = "/ws/eBayISAPI.dll";
  static constexpr std::string_view kPictureQuery = "EpsBasicApp";
  static constexpr std::string_view kDefaultClock = "2026-01-15T10:00:00.000Z";
  static constexpr std::string_view kKeywordsNone = "fixture none";
  static constexpr std::string_view kKeywordsOne = "fixture one";
  static constexpr std::string_view kKeywords250 = "fixture 250";
  static constexpr std::string_view kKeywords1500 = "fixture 1500";
  static constexpr std::string_view kKeywordsTour = "fixture tour";
  static constexpr std::string_view kKeywordsError18 = "fixture error 18";
  static constexpr std::string_view kKeywordsError24 = "fixture error 24";
  static constexpr std::string_view kKeywordsError28 = "fixture error 28";
  static constexpr std::string_view kKeywordsWarning10 = "fixture warning 10";
  static constexpr std::string_view kKeywordsFailureEmpty = "fixture failure empty";
  static constexpr std::string_view kKeywordsErrorNaN = "fixture error nan";
  // "fixture count N": a catalogue of N articles (0 to kMaxCountCatalogue).
  static constexpr std::string_view kKeywordsCountPrefix = "fixture count ";
  static constexpr int kMaxCountCatalogue = 100000;
  static constexpr int kGalleryWidth = 96;
  static constexpr int kGalleryHeight = 72;
  // At most this many uploads, of at most this many bytes together, are kept.
  static constexpr size_t kMaxPictures = 256;
  static constexpr size_t kMaxPictureBytes = 256u * 1024 * 1024;

  explicit FakeMarketplace(uint64_t seed = 1);
  ~FakeMarketplace();

  void Start(int port = 0);
  void Stop();
  int Port() const;
  std::string BaseUrl() const;            // "http://127.0.0.1:<port>"
  std::string FindingUrl() const;         // BaseUrl() + kFindingPath
  std::string TradingUrl() const;         // BaseUrl() + kTradingPath
  std::string PictureServiceUrl() const;  // BaseUrl() + kPicturePath + "?" + kPictureQuery

  // Applies a control script (see above).
  void Control(std::string_view script);
  void SetGzip(bool on);
  void SetCategories(const CategorySettings& settings);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRecording();
  std::string RecordingJson() const;

  // The reply for a request; public so that tests can check it without a socket.
  ServerReply Handle(const ServerRequest& request);

  // Building blocks, shared with the tests.
  static std::string Gzip(std::string_view data);
  static std::string GalleryPng(uint64_t id);
  // The article the fake answers for an id (what GetItem and the search show).
  std::optional<Article> ArticleById(std::string_view id) const;
  std::vector<Category> CategoryTree() const;

 private:
  struct Setting;

  ServerReply HandleControl(const ServerRequest& request);
  ServerReply HandleGet(const ServerRequest& request);
  // Fills the endpoint's fields of the recording; false for a request the
  // endpoint refuses (why in `error`).
  bool ParseFinding(const ServerRequest& request, RecordedRequest& rec, std::string& error) const;
  bool ParseTrading(const ServerRequest& request, RecordedRequest& rec, std::string& error) const;
  bool ParsePictureUpload(const ServerRequest& request, RecordedRequest& rec, std::string& error) const;
  std::string FindingReply(const RecordedRequest& rec) const;
  // The Finding reply under the reply faults "stale-page" (every page
  // answered as page 1) and "count-lie <n>" (count n, the real items).
  std::string FindingReplyWithFault(const RecordedRequest& rec, const Fault* fault) const;
  std::string FindItemsAdvancedReply(const RecordedRequest& rec) const;
  std::string ItemXml(const Article& a) const;
  std::string TradingReplyFor(const RecordedRequest& rec, const Fault* fault) const;
  std::string PictureReply(const RecordedRequest& rec, const Fault* fault);
  static void ApplyTransportFault(ServerReply& reply, const Fault& fault);
  static Fault ParseFault(std::string_view line);
  static Setting ParseSetting(std::string_view line);
  static PadSettings ParsePad(const std::vector<std::string>& words);
  void Apply(const Setting& setting);
  bool TakeFault(const std::string& path, Fault& out);
  int64_t Clock() const;

  uint64_t seed_;
  std::unique_ptr<HttpServer> server_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Fault> faults_;
  std::vector<RecordedRequest> recording_;
  bool gzip_ = true;
  int64_t clock_;
  ArticleModel articles_;
  CategorySettings categories_;
  PadSettings pad_;
  std::vector<std::string> pictures_;
  size_t pictureBytes_ = 0;
};

}  // namespace fake
