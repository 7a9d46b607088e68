// The fake marketplace itself: request parsing, control, recording,
// catalogue, pictures, and a bounded stop.
#include "tools/fake-marketplace/fake_marketplace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "testkit/deadline.h"
#include "tools/fake-marketplace/fake_test_util.h"

namespace fake {
namespace {

// Builds a search request whose postal code, two categories and one filter with two values are
// fixed; the recording test compares against exactly these values, so change both together. The
// keywords go in unescaped and must hold no XML markup characters.
std::string FindingBody(std::string_view keywords, int page, int perPage = 100) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><findItemsAdvancedRequest xmlns=\"x\"><paginationInput>"
         "<pageNumber>" + std::to_string(page) + "</pageNumber><entriesPerPage>" + std::to_string(perPage) +
         "</entriesPerPage></paginationInput><buyerPostalCode>10115</buyerPostalCode><keywords>" +
         std::string(keywords) + "</keywords><categoryId>11</categoryId><categoryId>22</categoryId>"
         "<itemFilter><name>Condition</name><value>New</value><value>Used</value></itemFilter>"
         "</findItemsAdvancedRequest>";
}

// Sends raw bytes over a socket, so that heads no proper client would write reach the server as
// they stand. Every case must get a 400 and a closed connection.
TEST(FakeMarketplace, MalformedRequestsGet400) {
  FakeMarketplace m;
  m.Start();
  // The Content-Length of each control case is the exact size of its body, so that the refusal
  // comes from the script and not from the framing: "explode 1" is 9 bytes, "gzip-bomb 2147483647"
  // is 20. The "body too large" case only announces 99999999 bytes and sends none, so the reply
  // has to come from the head alone.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", "hello\r\n\r\n"},
      {"no version", "GET /x\r\n\r\n"},
      {"bad header", "GET / HTTP/1.1\r\nNoColon\r\n\r\n"},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab"},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n"},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"},
      {"bad control line", "POST /__control HTTP/1.1\r\nContent-Length: 9\r\n\r\nexplode 1"},
      {"bad control number", "POST /__control HTTP/1.1\r\nContent-Length: 9\r\n\r\ndelay abc"},
      {"gzip bomb beyond its bound",
       "POST /__control HTTP/1.1\r\nContent-Length: 20\r\n\r\ngzip-bomb 2147483647"},
      // A control byte inside a line would end up raw in a reply head.
      {"control byte in a fault line",
       "POST /__control HTTP/1.1\r\nContent-Length: 28\r\n\r\nstatus 302 http://x\rX-Inj:1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = RawExchange(m.Port(), c.bytes);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << reply.substr(0, 100);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  }
  // Neither the malformed requests nor the refused control posts may leave an entry in the
  // recording.
  EXPECT_EQ(m.RequestCount(), 0u);
}

TEST(FakeMarketplace, RecordsRequestsInArrivalOrder) {
  FakeMarketplace m;
  m.Start();
  // The query string is there to show that it is split off the path: it is recorded as "a=1",
  // without the question mark.
  auto r = Post(m, std::string(FakeMarketplace::kFindingPath) + "?a=1",
                {"X-EBAY-SOA-OPERATION-NAME: findItemsAdvanced", "x-lower: v", "Content-Type: text/xml"},
                FindingBody("fixture one", 1));
  EXPECT_EQ(r.status, 200);
  const auto rec = m.Requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].query, "a=1");
  EXPECT_EQ(rec[0].operation, "findItemsAdvanced");
  EXPECT_EQ(rec[0].buyerPostalCode, "10115");
  EXPECT_EQ(rec[0].categoryIds, (std::vector<std::string>{"11", "22"}));
  ASSERT_EQ(rec[0].itemFilters.size(), 1u);
  EXPECT_EQ(rec[0].itemFilters[0].values, (std::vector<std::string>{"New", "Used"}));
  std::vector<std::string> names;
  for (const auto& h : rec[0].headers) names.push_back(h.name);
  // The client may put headers of its own around the given ones, so the test looks for the first
  // custom header and then expects "x-lower" right behind it. That proves both the order and the
  // spelling are kept as sent.
  const auto at = std::find(names.begin(), names.end(), "X-EBAY-SOA-OPERATION-NAME");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(*(at + 1), "x-lower");
  const auto json = Get(m, "/__requests");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(Count(json.body, "\n"), 1u);  // the GET of the recording is recorded after it is read
  EXPECT_NE(json.body.find("\"x-lower\",\"v\""), std::string::npos);
  EXPECT_NE(json.body.find("\"categoryId\":[\"11\",\"22\"]"), std::string::npos);
}

TEST(FakeMarketplace, RecordingLinesStayJsonForAnyBody) {
  FakeMarketplace m;
  m.Start();
  // The binary case gives its length, 5, because the zero byte would otherwise end the string
  // after one byte. In it C3 is followed by "(" and so starts no valid sequence; in the last case
  // E2 82 lacks its third byte, so both bytes are escaped.
  const struct {
    const char* name;
    std::string body;
    std::string json;
  } cases[] = {
      {"text", "a\"b\\c\n", "a\\\"b\\\\c\\u000a"},
      {"UTF-8 kept", "\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"},
      {"binary bytes escaped", std::string("\xFF\x00\xC3(\x80", 5), "\\u00ff\\u0000\\u00c3(\\u0080"},
      {"cut sequence", "x\xE2\x82", "x\\u00e2\\u0082"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty recording, so the search below can't match the line of an
    // earlier case.
    m.ClearRecording();
    Post(m, "/x", {}, c.body);
    // The closing quote and comma are part of the pattern, so the whole body value has to match
    // and not just its beginning.
    EXPECT_NE(m.RecordingJson().find("\"body\":\"" + c.json + "\","), std::string::npos) << m.RecordingJson();
  }
}

// The tour's catalogue: a dozen articles of every listing type, some from
// shops, each answered by GetItem as the search shows it.
TEST(FakeMarketplace, TheTourCatalogueHoldsEveryListingTypeAndShops) {
  // The server is not started: ArticleById answers from the article model without a socket.
  FakeMarketplace m;
  std::set<std::string> types;
  int shops = 0;
  for (int index = 0; index < ArticleModel::kTourCatalogueSize; ++index) {
    // Tour ids run on from 110050000000, so the twelve articles end at 110050000011 and
    // 110050000012 is the first id outside.
    const std::string id = std::to_string(110050000000ull + static_cast<uint64_t>(index));
    const Article a = *m.ArticleById(id);
    EXPECT_EQ(a.id, id);
    // The word "Fixture" in the title tells generated articles from the tour's; the check after
    // the loop relies on the same mark.
    EXPECT_EQ(a.title.find("Fixture"), std::string::npos) << a.title;
    EXPECT_GT(a.endOffset, 0) << id;
    types.insert(a.findingType);
    shops += !a.storeName.empty();
  }
  EXPECT_EQ(types.size(), 4u);
  EXPECT_GE(shops, 3);
  // One past the end is an article of its own, not the tour's.
  EXPECT_NE(m.ArticleById("110050000012")->title.find("Fixture"), std::string::npos);
}

TEST(FakeMarketplace, CatalogueIsPagedExactlyAndDeterministic) {
  // Two fakes share seed 3 and one has seed 4: equal seeds must give equal replies, different
  // seeds different ones.
  FakeMarketplace m(3), same(3), other(4);
  m.Start();
  same.Start();
  other.Start();
  const std::vector<std::string> h = {"X-EBAY-SOA-OPERATION-NAME: findItemsAdvanced"};
  struct Case {
    std::string_view keywords;
    int page;
    int count;
    int totalPages;
    int totalEntries;
  };
  // With 100 items a page, 250 hits make 3 pages and page 3 holds the last 50; page 4 is empty but
  // still states the totals 3 and 250. A count of 100001 is above kMaxCountCatalogue and "x" is no
  // number: both answer as an empty catalogue, not as an error.
  for (const Case& c : {Case{FakeMarketplace::kKeywordsNone, 1, 0, 0, 0}, Case{FakeMarketplace::kKeywordsOne, 1, 1, 1, 1},
                        Case{FakeMarketplace::kKeywords250, 3, 50, 3, 250}, Case{FakeMarketplace::kKeywords250, 4, 0, 3, 250},
                        Case{FakeMarketplace::kKeywords1500, 15, 100, 15, 1500},
                        Case{FakeMarketplace::kKeywordsTour, 1, 12, 1, 12},
                        Case{"fixture count 1000", 10, 100, 10, 1000}, Case{"fixture count 0", 1, 0, 0, 0},
                        Case{"fixture count 100000", 1000, 100, 1000, 100000},
                        Case{"fixture count 100001", 1, 0, 0, 0}, Case{"fixture count x", 1, 0, 0, 0},
                        // Pages far past the end are empty, not an overflowed item range.
                        Case{FakeMarketplace::kKeywords250, 99999999, 0, 3, 250},
                        Case{FakeMarketplace::kKeywords250, 2147483647, 0, 3, 250}}) {
    SCOPED_TRACE(std::string(c.keywords) + " page " + std::to_string(c.page));
    const auto r = Post(m, std::string(FakeMarketplace::kFindingPath), h, FindingBody(c.keywords, c.page));
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<searchResult count=\"" + std::to_string(c.count) + "\">"), std::string::npos);
    // The stated count and the real number of items are checked separately, because the two can
    // differ, as the "count-lie" fault shows.
    EXPECT_EQ(Count(r.body, "<item>"), static_cast<size_t>(c.count));
    EXPECT_NE(r.body.find("<totalPages>" + std::to_string(c.totalPages) + "</totalPages><totalEntries>" +
                          std::to_string(c.totalEntries) + "</totalEntries>"),
              std::string::npos);
    // The page asked for is echoed even when it lies past the end.
    EXPECT_NE(r.body.find("<pageNumber>" + std::to_string(c.page) + "</pageNumber>"), std::string::npos);
  }
  const std::string body = FindingBody(FakeMarketplace::kKeywords250, 1);
  const auto a = Post(m, std::string(FakeMarketplace::kFindingPath), h, body);
  const auto b = Post(same, std::string(FakeMarketplace::kFindingPath), h, body);
  const auto c = Post(other, std::string(FakeMarketplace::kFindingPath), h, body);
  // Replies contain the base URL, and each fake listens on a port of its own. Without removing
  // ":<port>", equal seeds would seem to differ, and different seeds would differ for the wrong
  // reason.
  auto withoutPort = [](std::string s, int port) {
    const std::string p = ":" + std::to_string(port);
    for (size_t at; (at = s.find(p)) != std::string::npos;) s.erase(at, p.size());
    return s;
  };
  EXPECT_EQ(withoutPort(a.body, m.Port()), withoutPort(b.body, same.Port()));
  EXPECT_NE(withoutPort(a.body, m.Port()), withoutPort(c.body, other.Port()));
  // The 100 items of the page are spread evenly over the four listing types, which makes 25 of
  // each.
  for (const char* type : {">Auction<", ">AuctionWithBIN<", ">FixedPrice<", ">StoreInventory<"}) {
    EXPECT_EQ(Count(a.body, type), 25u) << type;
  }
  EXPECT_EQ(Count(a.body, "<conditionDisplayName>New<"), 50u);
  // Each item carries non-ASCII letters and an escaped ampersand once, so clients meet both
  // encodings on every item.
  EXPECT_EQ(Count(a.body, "ä € &amp; Co"), 100u);
  EXPECT_LT(Count(a.body, "<subtitle>"), 100u);  // some items leave the optional elements out
  EXPECT_NE(a.body.find("currencyId=\"EUR\""), std::string::npos);
  EXPECT_NE(a.body.find("<galleryURL>" + m.BaseUrl() + "/gallery/"), std::string::npos);
  // Other operations answer Success, unknown ones Failure.
  const auto v = Post(m, std::string(FakeMarketplace::kFindingPath), {"X-EBAY-SOA-OPERATION-NAME: getVersion"}, "<x/>");
  EXPECT_NE(v.body.find("<getVersionResponse"), std::string::npos);
  EXPECT_NE(v.body.find("<ack>Success</ack>"), std::string::npos);
  const auto u = Post(m, std::string(FakeMarketplace::kFindingPath), {"X-EBAY-SOA-OPERATION-NAME: nonsense"}, "<x/>");
  EXPECT_NE(u.body.find("<ack>Failure</ack>"), std::string::npos);
}

TEST(FakeMarketplace, ReplyFaultsLieAboutTheCountAndRepeatPageOne) {
  FakeMarketplace m;
  m.Start();
  const std::string path(FakeMarketplace::kFindingPath);
  const std::vector<std::string> h = {"X-EBAY-SOA-OPERATION-NAME: findItemsAdvanced"};
  m.Control("count-lie 500");
  const auto lie = Post(m, path, h, FindingBody(FakeMarketplace::kKeywords250, 1));
  EXPECT_NE(lie.body.find("<searchResult count=\"500\">"), std::string::npos);
  // Only the attribute lies: page 1 of 250 hits still carries its 100 items.
  EXPECT_EQ(Count(lie.body, "<item>"), 100u);
  // times=2 covers exactly the two requests of the loop; the request after it must get its real
  // page 2 again.
  m.Control("stale-page times=2");
  for (int page : {2, 3}) {
    const auto stale = Post(m, path, h, FindingBody(FakeMarketplace::kKeywords250, page));
    EXPECT_NE(stale.body.find("<pageNumber>1</pageNumber>"), std::string::npos);
    // This is the first article of the catalogue, so the items are those of page 1 and not merely
    // the page number.
    EXPECT_NE(stale.body.find("<itemId>110020000000</itemId>"), std::string::npos);
  }
  EXPECT_NE(Post(m, path, h, FindingBody(FakeMarketplace::kKeywords250, 2)).body.find("<pageNumber>2</pageNumber>"),
            std::string::npos);
  EXPECT_THROW(m.Control("count-lie"), std::invalid_argument);
  // A catalogue article of "fixture count N" reads back through GetItem's model.
  EXPECT_TRUE(m.ArticleById("110040099999"));
}

TEST(FakeMarketplace, GalleryPicturesAndCompression) {
  FakeMarketplace m;
  m.Start();
  const auto png = Get(m, "/gallery/110010000005.png");
  EXPECT_EQ(png.status, 200);
  // The length 8 is given for the PNG signature, which every PNG file starts with.
  EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.body, FakeMarketplace::GalleryPng(110010000005ull));
  // 96x72, and another id another colour.
  EXPECT_EQ(png.body.substr(16, 8), std::string("\0\0\0\x60\0\0\0\x48", 8));
  EXPECT_NE(FakeMarketplace::GalleryPng(110010000006ull), png.body);
  // Gallery ids need 12 digits, so a short number gets a 404 just like letters.
  EXPECT_EQ(Get(m, "/gallery/5.png").status, 404);
  EXPECT_EQ(Get(m, "/gallery/abc.png").status, 404);
  // gzip only when asked, and not when switched off.
  const std::string path(FakeMarketplace::kFindingPath);
  const std::vector<std::string> asked = {"X-EBAY-SOA-OPERATION-NAME: getVersion", "Accept-Encoding: gzip"};
  EXPECT_EQ(Post(m, path, asked, "<x/>").contentEncoding, "gzip");
  EXPECT_EQ(Post(m, path, {"X-EBAY-SOA-OPERATION-NAME: getVersion"}, "<x/>").contentEncoding, "");
  m.SetGzip(false);
  EXPECT_EQ(Post(m, path, asked, "<x/>").contentEncoding, "");
  // A fault is served once, to the matching path only.
  m.Control("status 500 on=/gallery/");
  // The Finding request does not match the prefix, so it is answered normally and the fault keeps
  // waiting for the gallery request.
  EXPECT_EQ(Post(m, path, asked, "<x/>").status, 200);
  EXPECT_EQ(Get(m, "/gallery/110010000005.png").status, 500);
  EXPECT_EQ(Get(m, "/gallery/110010000005.png").status, 200);
}

// A drip whose next byte would come at the tests' deadline.
TEST(FakeMarketplace, StopEndsADripWithinBoundedTime) {
  auto m = std::make_unique<FakeMarketplace>();
  m->Start();
  // One byte a step with a pause as long as the deadline: a Stop that sat out the pause would fail
  // the time check below.
  m->Control("drip 1 " + std::to_string(testkit::kDeadlineMs));
  std::atomic<bool> finished{false};
  std::thread client([&] {
    plat::HttpClient c;
    plat::HttpRequest r;
    r.url = m->FindingUrl();
    r.headers = {"X-EBAY-SOA-OPERATION-NAME: getVersion"};
    r.timeoutSec = testkit::kDeadlineMs / 1000;
    const auto res = c.Perform(r);
    // The client has to see the cut reply as a failed exchange, not as a complete one.
    EXPECT_NE(res.stage, plat::HttpStage::kNone);
    finished = true;
  });
  plat::HttpGlobalInit();
  // Stop must meet a request already taken in; called earlier, it could end before there was a
  // drip to interrupt.
  EXPECT_TRUE(testkit::WaitUntil([&] { return m->RequestCount() > 0; }));
  const auto t0 = std::chrono::steady_clock::now();
  m->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testkit::kDeadline) << "Stop waited for the drip";
  // The thread uses the fake and the flag by reference, so it is joined before either goes away.
  client.join();
  EXPECT_TRUE(finished);
}

// A held reply comes once the test releases it, and not before: the client
// still waits when the fake already has its request.
TEST(FakeMarketplace, AHeldReplyComesAfterTheRelease) {
  FakeMarketplace m;
  m.Start();
  m.Control("hold on=/gallery/");
  std::atomic<bool> answered{false};
  // A plain int is enough: it is read only after join, which orders the thread's write before the
  // read.
  int status = 0;
  std::thread client([&] {
    status = Get(m, "/gallery/110010000005.png").status;
    answered = true;
  });
  // A request is recorded before its held reply goes out, so the count shows that it has arrived
  // while the client still waits.
  EXPECT_TRUE(testkit::WaitUntil([&] { return m.RequestCount() > 0; }));
  EXPECT_FALSE(answered.load());
  m.Control("release");
  client.join();
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace fake

namespace fake {
namespace {

// Calls Handle directly, without a socket, and puts the status before the body so that one string
// comparison covers both. The request still counts in the recording and still uses up a matching
// fault.
std::string PadBody(FakeMarketplace& m) {
  ServerRequest request;
  request.method = "GET";
  request.path = std::string(kPadPath);
  ServerReply reply = m.Handle(request);
  return std::to_string(reply.status) + " " + reply.body;
}

TEST(FakeMarketplace, ServesThePadDocumentAsScripted) {
  FakeMarketplace m;
  const std::string first = PadBody(m);
  EXPECT_EQ(first.substr(0, 4), "200 ");
  EXPECT_NE(first.find("<Program_Version>" + std::string(PadDefaultVersion()) + "</Program_Version>"),
            std::string::npos);
  // The month "x" is taken over as it stands, so a test can serve a release date that does not
  // parse.
  m.Control("pad 8.5 2027 x 7");
  const std::string set = PadBody(m);
  EXPECT_NE(set.find("<Program_Version>8.5</Program_Version>"), std::string::npos);
  EXPECT_NE(set.find("<Program_Release_Month>x</Program_Release_Month>"), std::string::npos);
  // Everything after the "pad raw" line becomes the document, line breaks included, and is not
  // checked for being XML.
  m.Control("pad raw\n<not xml\nsecond line");
  EXPECT_EQ(PadBody(m), "200 <not xml\nsecond line");
  // The fault goes before the document for one request only and leaves the PAD setting alone.
  m.Control("status 404 on=/pad/");
  EXPECT_EQ(PadBody(m).substr(0, 4), "404 ");
  m.Control("pad default");
  EXPECT_EQ(PadBody(m), first);
  // A version needs year, month and day; here the last two are absent.
  EXPECT_THROW(m.Control("pad 8.5 2027"), std::invalid_argument);
  // Five PadBody calls make five entries, the one answered with 404 included; Control() in process
  // adds none.
  EXPECT_EQ(m.RequestCount(), 5u);
}

}  // namespace
}  // namespace fake
