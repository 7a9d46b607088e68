// The Finding road end to end against the fake marketplace: request bytes,
// the error table through real faults, abort, timeouts and paging.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "marketplace/call/call_test_util.h"
#include "marketplace/call/ebay_curl_layer.h"
#include "marketplace/minitest/minitest_all.h"
#include "testkit/build_path.h"
#include "testkit/deadline.h"
#include "testkit/temp_dir.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace market {
namespace {

using fake::FakeMarketplace;
using testing::DrainUntil;
using testing::EventLog;
using testing::WaitFor;

std::string Golden(const std::string& name, const std::string& actual) {
  return testing::Golden(testkit::BuildPath("MARKET_CALL_SOURCE_DIR"), name, actual);
}

// Gives each test a fresh component pointed at its own fake marketplace, with an event log
// attached. Synchronous tests use Call(); asynchronous ones go through RunAsync, which drains the
// dispatcher by hand.
class FindingRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartFindingClient();
    market_.Start();
    finding_ = std::make_unique<TeBayFinding>(dispatcher_);
    TeBaySession* s = finding_->Session();
    s->SetAppID("TestApp-1234");
    s->SetFindingUrl(market_.FindingUrl());
    s->SetGlobalID("EBAY-DE");
    log_.Attach(*finding_);
  }
  void TearDown() override {
    // The component goes before the server stops, so no call of its own can still be talking to
    // the fake.
    finding_.reset();
    market_.Stop();
    // The body limit is static and so outlives the fixture; without this reset, the lowered cap of
    // one error row would carry over into later tests.
    TeBayWinInetHTTPLayer::SetBodyLimit(plat::kHttpBodyLimit);
  }

  // The application's default search.
  void DefaultSearch(std::string_view keywords, int page = 1) {
    auto* req = finding_->findItemsAdvanced().Request();
    // The view hands back the same request object on each search, so Clear is needed to drop
    // filters and selectors left by an earlier one.
    req->Clear();
    req->keywords()->SetValue(keywords);
    req->paginationInput()->entriesPerPage()->SetValue(100);
    req->paginationInput()->pageNumber()->SetValue(page);
    auto* filter = req->itemFilter()->New();
    filter->_name()->SetValue("HideDuplicateItems");
    filter->value()->New()->SetValue("true");
    req->outputSelector()->New()->SetValue("SellerInfo");
    req->outputSelector()->New()->SetValue("StoreInfo");
  }

  // Runs the current request asynchronously and waits for its one event.
  bool RunAsync() {
    // The count is taken before Start so that this call's event cannot be mistaken for an older
    // one: with 2 events logged, the wait ends once the total reaches 3. The result is false both
    // when Start refuses and when the event does not come.
    const int before = log_.total();
    if (!finding_->Start()) return false;
    return DrainUntil(dispatcher_, [&] { return log_.total() > before; });
  }

  // Members are destroyed in reverse order, so log_ would go before finding_. TearDown resets the
  // component explicitly, which keeps it from outliving the log attached to it.
  plat::ManualDispatcher dispatcher_;
  FakeMarketplace market_{7};
  std::unique_ptr<TeBayFinding> finding_;
  EventLog log_;
};

TEST_F(FindingRoad, DefaultSearchGoesOutAsGoldenBytes) {
  DefaultSearch("fixture one");
  ASSERT_TRUE(finding_->Call()) << finding_->Error().EStr;
  auto recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& r = recorded[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, FakeMarketplace::kFindingPath);
  const std::string golden = Golden("testdata/find_items_advanced.xml", r.body);
  EXPECT_EQ(r.body, golden);
  // The remaining lines are compared as an ordered list, so an extra, missing or reordered header
  // fails as well. The expected length comes from the golden text, which the check above has
  // already matched to the body.
  EXPECT_EQ(testing::HeaderLinesWithout(r.headers, {"Host", "User-Agent", "Accept"}),
            (std::vector<std::string>{"Accept-Encoding: gzip", "X-EBAY-SOA-OPERATION-NAME: findItemsAdvanced",
                                      "X-EBAY-SOA-SECURITY-APPNAME: TestApp-1234",
                                      "X-EBAY-SOA-SERVICE-VERSION: 1.13.0", "X-EBAY-SOA-GLOBAL-ID: EBAY-DE",
                                      "Content-Type: text/xml",
                                      "Content-Length: " + std::to_string(golden.size())}));
  for (auto name : {"Content-Length", "Content-Type"}) {
    int n = 0;
    for (const auto& h : r.headers) n += h.name == name;
    EXPECT_EQ(n, 1) << name;
  }
  // libcurl can add "Expect: 100-continue" to a POST by itself, which would make the exchange wait
  // for an interim reply.
  for (const auto& h : r.headers) EXPECT_NE(h.name, "Expect");
  EXPECT_EQ(r.keywords, "fixture one");
  ASSERT_EQ(r.itemFilters.size(), 1u);
  EXPECT_EQ(r.itemFilters[0].name, "HideDuplicateItems");
  EXPECT_EQ(r.outputSelectors, (std::vector<std::string>{"SellerInfo", "StoreInfo"}));
  // The reply was gzip-compressed and arrives inflated.
  EXPECT_NE(finding_->HTTTPResponse().find("<ack>Success</ack>"), std::string::npos);
  EXPECT_EQ(finding_->HTTTPRequest(), golden);
  EXPECT_NE(finding_->XMLRequest().find(u"findItemsAdvancedRequest"), std::u16string::npos);

  // Without compression no Accept-Encoding goes out.
  finding_->HTTP()->SetCompression(false);
  // The request object is reused as it stands; the equal body below shows that the first call did
  // not alter it.
  ASSERT_TRUE(finding_->Call());
  recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].HeaderCount("Accept-Encoding"), 0u);
  EXPECT_EQ(recorded[1].body, golden);
}

TEST_F(FindingRoad, BinaryValueGoesOutAsMultipartBody) {
  minitest::registerAll();
  auto upload = std::make_unique<minitest::TMini_UploadRequest>();
  upload->common()->SetValue("text");
  // The five bytes include CR LF and 0xFF, so a text conversion or line ending change on the way
  // would show in the golden body.
  upload->picture()->LoadFromString(std::string("\x01\x02\r\n\xff", 5));
  finding_->SetRequest(std::move(upload));
  finding_->SetResponse(std::make_unique<finding::TeBayF_FindItemsAdvancedResponse>());
  // The result is ignored on purpose: only the bytes that went out matter here, not how the fake
  // answers an operation of a foreign schema.
  finding_->Call();
  auto recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& r = recorded[0];
  const std::string type = r.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string boundary = type.substr(prefix.size());
  ASSERT_EQ(boundary.size(), 32u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The boundary is masked so that the golden file does not depend on its value. The length check
  // below uses the unmasked body, because that is what was sent.
  const std::string masked = testing::MaskBoundary(r.body, boundary);
  EXPECT_EQ(masked, Golden("testdata/multipart_request.bin", masked));
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.HeaderCount("Content-Length"), 1u);
  // The operation name follows the class name for foreign classes too: TMini_UploadRequest gives
  // "upload".
  EXPECT_EQ(r.operation, "upload");
}

TEST_F(FindingRoad, EveryViewNamesItsOperationAndRoot) {
  struct View {
    // Calling Request() on a view is what switches the component to that operation, so touch has
    // to run before Call().
    std::function<void()> touch;
    std::string operation;
  };
  TeBayFinding& f = *finding_;
  const std::vector<View> views = {
      {[&] { f.findCompletedItems().Request(); }, "findCompletedItems"},
      {[&] { f.findItemsAdvanced().Request(); }, "findItemsAdvanced"},
      {[&] { f.findItemsByCategory().Request(); }, "findItemsByCategory"},
      {[&] { f.findItemsByImage().Request(); }, "findItemsByImage"},
      {[&] { f.findItemsByKeywords().Request(); }, "findItemsByKeywords"},
      {[&] { f.findItemsByProduct().Request(); }, "findItemsByProduct"},
      {[&] { f.findItemsForFavoriteSearch().Request(); }, "findItemsForFavoriteSearch"},
      {[&] { f.findItemsIneBayStores().Request(); }, "findItemsIneBayStores"},
      {[&] { f.getHistograms().Request(); }, "getHistograms"},
      {[&] { f.getSearchKeywordsRecommendation().Request(); }, "getSearchKeywordsRecommendation"},
      {[&] { f.getVersion().Request(); }, "getVersion"},
  };
  // One component runs all the operations in turn, so each step also proves that the objects of
  // the previous operation were replaced and that its name did not stick.
  for (const auto& v : views) {
    v.touch();
    EXPECT_TRUE(f.Call()) << v.operation << ": " << f.Error().EStr;
    const auto r = market_.Requests().back();
    EXPECT_EQ(r.operation, v.operation);
    EXPECT_NE(r.body.find("<" + v.operation + "Request xmlns=\"http://www.ebay.com/marketplace/search/v1/services\""),
              std::string::npos)
        << r.body;
    EXPECT_EQ(f.RequestType(), v.operation);
  }
}

TEST_F(FindingRoad, ViewsKeepOrReplaceTheObjects) {
  auto* a = finding_->findItemsAdvanced().Request();
  a->keywords()->SetValue("kept");
  EXPECT_EQ(finding_->findItemsAdvanced().Request(), a);
  EXPECT_EQ(a->keywords()->Value(), "kept");
  // This frees the findItemsAdvanced request, so the pointer a must not be used from here on.
  auto* v = finding_->getVersion().Request();
  EXPECT_STREQ(v->ClassName(), "TeBayF_GetVersionRequest");
  // Only the request was asked for, yet the response has changed class too, because a view always
  // brings both objects to its operation.
  EXPECT_STREQ(finding_->Response()->ClassName(), "TeBayF_GetVersionResponse");
  // A foreign object behind the base-typed reader is an invalid cast.
  minitest::registerAll();
  // SetRequest bypasses the views and takes an object of another family, which is the way to reach
  // the cast failure.
  finding_->SetRequest(std::make_unique<minitest::TMini_UploadRequest>());
  EXPECT_THROW(finding_->Request(), EInvalidCast);
}

// One row of the error table, reached through a real fault.
struct ErrorCase {
  const char* name;
  // Prepares the fault, session or request before the call; the test itself then starts the call,
  // so arrange must not run it.
  std::function<void(FindingRoad&, FakeMarketplace&, TeBayFinding&)> arrange;
  bool result;
  uint16_t etype;
  std::string ecode;  // "0x" alone: only the prefix is checked
  std::string estr;   // a trailing "*": only the prefix is checked
  int attempts;       // requests the fake records; -1: not checked
};

// The parameter is an index into ErrorCases(), so the test body and the name generator look up the
// same row.
class FindingErrors : public FindingRoad, public ::testing::WithParamInterface<int> {};

// Sends a plainer request than DefaultSearch, without filter or selectors, and being a free
// function it can be called from the table's lambdas.
void Search(FindingRoad&, TeBayFinding& f, std::string_view keywords) {
  auto* req = f.findItemsAdvanced().Request();
  req->Clear();
  req->keywords()->SetValue(keywords);
  req->paginationInput()->entriesPerPage()->SetValue(100);
  req->paginationInput()->pageNumber()->SetValue(1);
}

const std::vector<ErrorCase>& ErrorCases() {
  using F = FindingRoad;
  using M = FakeMarketplace;
  using T = TeBayFinding;
  auto search = [](std::string keywords, std::string faults = "") {
    // Captures by value, because the strings are parameters of search and would be gone when the
    // stored lambda runs.
    return [=](F& fx, M& m, T& f) {
      if (!faults.empty()) m.Control(faults);
      Search(fx, f, keywords);
    };
  };
  // Built once on first use. A row's position is its test parameter, and the attempts column
  // relies on the retry setting: "times=3" keeps a fault active for all three default attempts, so
  // the fake records 3 requests.
  static const std::vector<ErrorCase> cases = {
      {"success", search("fixture one"), true, 0, "0", "", 1},
      {"no request", [](F&, M&, T& f) { f.SetRequest(nullptr); f.findItemsAdvanced(); f.SetResponse(std::make_unique<finding::TeBayF_FindItemsAdvancedResponse>()); },
       false, 6, "1", "eBay.SRequest is NIL", 0},
      {"no response", [](F& fx, M&, T& f) { Search(fx, f, "x"); f.SetResponse(nullptr); },
       false, 6, "2", "eBay.Response is NIL", 0},
      {"malformed xml", search("fixture one", "malformed"), false, 4, "2", "XML Parsing Error", 1},
      {"broken html", search("fixture one", "html"), false, 4, "2", "XML Parsing Error", 1},
      {"x-gzip", search("fixture one", "x-gzip"), false, 4, "2", "XML Parsing Error", 1},
      {"error 18", search(std::string(M::kKeywordsError18)), false, 2, "18", "EBAY Error : Fixture error 18", 1},
      {"error 24", search(std::string(M::kKeywordsError24)), false, 2, "24", "EBAY Error : Fixture error 24", 1},
      {"failure without entries", search(std::string(M::kKeywordsFailureEmpty)), false, 2, "1", "EBAY Error", 1},
      {"errorId no number", search(std::string(M::kKeywordsErrorNaN)), false, 2, "1", "EBAY Error : Fixture error abc", 1},
      {"refused", [](F& fx, M&, T& f) {
         f.Session()->SetFindingUrl("http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/services/search/FindingService/v1");
         Search(fx, f, "fixture one");
       }, false, 3, "0x", "HTTP Layer Error : InternetConnect", 0},
      {"dropped body", search("fixture 250", "drop gzip=off times=3"), false, 3, "0x", "HTTP Layer Error : InternetReadFile", 3},
      {"reset", search("fixture one", "reset times=3"), false, 3, "0x", "HTTP Layer Error : HttpQueryInfo", 3},
      {"corrupt gzip", search("fixture one", "corrupt-gzip times=3"), false, 3, "2", "HTTP Layer Error : zlib: *", 3},
      {"over the cap", [](F& fx, M& m, T& f) {
         // 1 << 20 is 1048576, the figure in the expected message, and the requested 3000000 bytes
         // lie above it.
         TeBayWinInetHTTPLayer::SetBodyLimit(1 << 20);
         m.Control("huge 3000000");
         // One attempt is enough for this row and gives the expected count of 1 recorded request.
         f.HTTP()->SetRetries(1);
         Search(fx, f, "fixture one");
       }, false, 3, "2", "HTTP Layer Error : Body exceeds 1048576 bytes", 1},
      {"gzip bomb", [](F& fx, M& m, T& f) {
         TeBayWinInetHTTPLayer::SetBodyLimit(1 << 20);
         m.Control("gzip-bomb 4000000");
         f.HTTP()->SetRetries(1);
         Search(fx, f, "fixture one");
       }, false, 3, "2", "HTTP Layer Error : Body exceeds 1048576 bytes", 1},
      {"not a URL", [](F& fx, M&, T& f) { f.Session()->SetFindingUrl("ftp://127.0.0.1/x"); Search(fx, f, "x"); },
       false, 3, "0x", "HTTP Layer Error : InternetCrackUrl", 0},
      {"header with line break", [](F& fx, M&, T& f) { f.Session()->SetGlobalID("EBAY-DE\r\nX-Evil: 1"); Search(fx, f, "x"); },
       false, 3, "2", "HTTP Layer Error : Invalid header line (line break)*", 0},
      {"status 500", search("fixture one", "status 500 times=3"), false, 3, "500", "HTTP Error : HTTP Response Code", 3},
      {"status 302", search("fixture one", "status 302 http://127.0.0.1:1/elsewhere times=3"), false, 3, "302",
       "HTTP Error : HTTP Response Code", 3},
      {"status 500, Retries 0", [](F& fx, M& m, T& f) {
         m.Control("status 500 times=5");
         // Zero retries still means one attempt: the fault is armed for 5 requests, but the row
         // expects the fake to see just 1.
         f.HTTP()->SetRetries(0);
         Search(fx, f, "fixture one");
       }, false, 3, "500", "HTTP Error : HTTP Response Code", 1},
      {"warning 10", search(std::string(M::kKeywordsWarning10)), true, 1, "10", "EBAY Warning : Fixture warning 10", 1},
      {"empty AppID", [](F& fx, M&, T& f) { f.Session()->SetAppID(""); Search(fx, f, "fixture one"); },
       false, 6, "3", "EBAY Session is NOT valid", 0},
      {"no ack", search("fixture one", "noack"), false, 2, "2", "Call not supported by server : findItemsAdvanced", 1},
      {"xhtml page", search("fixture one", "xhtml"), false, 2, "2", "Call not supported by server : findItemsAdvanced", 1},
      {"unset list item", [](F& fx, M&, T& f) { Search(fx, f, "x"); f.findItemsAdvanced().Request()->categoryId()->New(); },
       false, 4, "1", "XML Parsing Error : XWSDLObjectToXMLDocument : SAX Parsing Exception", 0},
  };
  return cases;
}

TEST_P(FindingErrors, RowReachedThroughRealFault) {
  const ErrorCase& c = ErrorCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  c.arrange(*this, market_, *finding_);
  ASSERT_TRUE(RunAsync());
  // Exactly one event may arrive per call, whichever kind it is; the next check then ties its kind
  // to the expected result.
  EXPECT_EQ(log_.successes + log_.errors, 1);
  EXPECT_EQ(log_.successes == 1, c.result);
  // PagedSearch starts its next call from inside OnSuccess, which works only if the component is
  // no longer busy when the event runs.
  EXPECT_FALSE(log_.busyInside);
  const TKIVOError e = finding_->Error();
  testing::ExpectRecord(e, c.etype, c.ecode, c.estr);
  if (c.attempts >= 0) {
    EXPECT_EQ(market_.RequestCount(), static_cast<size_t>(c.attempts));
  }
  // Type 4 covers both directions, so the code decides: "2" is a reply that could not be parsed,
  // while "1" is the unset list item that failed while the request was being written.
  if (!c.result && c.etype == 4 && c.ecode == "2") {
    // A failed parse leaves no half-read response behind.
    EXPECT_TRUE(finding_->Response()->IsNull());
    EXPECT_TRUE(finding_->XMLResponse().empty());
  }
}

// Range excludes its upper end, so the indices run from 0 to size - 1. A row added to the table is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Table, FindingErrors, ::testing::Range(0, static_cast<int>(ErrorCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string n = ErrorCases()[static_cast<size_t>(info.param)].name;
                           for (char& ch : n) {
                             // Test names may hold only letters, digits and underscores, so
                             // "status 500, Retries 0" becomes "status_500__Retries_0". Two rows
                             // must not end up with the same name. The cast matters because
                             // isalnum is undefined for negative values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Abort from the test thread during a transfer: OnError has run when Abort
// returns, with row 1, and no further attempt follows.
TEST_F(FindingRoad, AbortEndsTransfersAtOnce) {
  struct Case {
    const char* name;
    const char* fault;
    const char* keywords;
  };
  // Needs a named variable: Case stores only the raw pointer from c_str(), which must stay valid
  // through the loop. The delay is as long as the test deadline, so waiting for the server instead
  // of aborting would be too slow.
  const std::string past_the_deadline = "delay " + std::to_string(testkit::kDeadlineMs);
  // The cases catch the transfer in different states: a body trickling in, no headers yet, and a
  // large compressed body.
  for (const Case& c : {Case{"dripping body", "drip 64 200 gzip=off", "fixture 250"},
                        Case{"delay before headers", past_the_deadline.c_str(), "fixture one"},
                        Case{"large gzip body", "gzip-bomb 100000000", "fixture one"}}) {
    SCOPED_TRACE(c.name);
    market_.Control(c.fault);
    Search(*this, *finding_, c.keywords);
    testing::ExpectAbortEndsTheTransfer(*finding_, market_, dispatcher_, log_, c.name);
  }
}

TEST_F(FindingRoad, ReceiveTimeoutEndsAWaitForHeaders) {
  market_.Control("delay " + std::to_string(testkit::kDeadlineMs));
  // One second, against a reply delayed by the whole test deadline, so the timeout has to fire
  // first.
  finding_->HTTP()->SetTimeOut(1);
  // With more attempts, each one could wait out its own timeout before the error is reported.
  finding_->HTTP()->SetRetries(1);
  Search(*this, *finding_, "fixture one");
  ASSERT_TRUE(RunAsync());
  const TKIVOError e = finding_->Error();
  EXPECT_EQ(e.EType, 3);
  EXPECT_EQ(e.ECode.substr(0, 2), "0x");
  EXPECT_EQ(e.EStr, "HTTP Layer Error : HttpSendRequest");
}

// Three pages of a 250-hit search, each started from the previous OnSuccess.
void PagedSearch(TeBayFinding& f, plat::ManualDispatcher& d, std::set<std::string>& ids,
                 std::vector<int>& pages) {
  int page = 1;
  bool finished = false;
  // Both handlers refer to locals of this function, so they are usable only while it waits in
  // DrainUntil below.
  f.SetOnSuccess([&](TeBay&) {
    auto* resp = f.findItemsAdvanced().Response();
    // A set drops repeated ids, so a page served twice would leave the final count short of 250.
    for (auto* item : *resp->searchResult()->item()) ids.insert(item->itemId()->Value());
    pages.push_back(resp->paginationOutput()->pageNumber()->Value());
    // 250 hits at 100 per page make 3 pages: after pages 1 and 2 another call starts, and after
    // page 3 the test 3 < 3 ends the chain.
    if (page < resp->paginationOutput()->totalPages()->Value()) {
      // Only the page number changes; the view keeps the request object, so keywords and page size
      // carry over. The response must be read before Start, since the views raise while a call
      // runs.
      f.findItemsAdvanced().Request()->paginationInput()->pageNumber()->SetValue(++page);
      // A failed assertion leaves only this lambda; finished then stays false and the wait below
      // fails as well.
      ASSERT_TRUE(f.Start());
    } else {
      finished = true;
    }
  });
  f.SetOnError([&](TeBay& s) {
    ADD_FAILURE() << s.Error().EStr;
    // An error also ends the wait, so a failed page is reported at once and not as a timeout.
    finished = true;
  });
  auto* req = f.findItemsAdvanced().Request();
  req->Clear();
  req->keywords()->SetValue(FakeMarketplace::kKeywords250);
  req->paginationInput()->entriesPerPage()->SetValue(100);
  req->paginationInput()->pageNumber()->SetValue(1);
  ASSERT_TRUE(f.Start());
  ASSERT_TRUE(DrainUntil(d, [&] { return finished; }));
}

TEST_F(FindingRoad, ChainedPagesCollectEveryItem) {
  std::set<std::string> ids;
  std::vector<int> pages;
  PagedSearch(*finding_, dispatcher_, ids, pages);
  EXPECT_EQ(ids.size(), 250u);
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  const auto recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recorded[static_cast<size_t>(i)].pageNumber, i + 1);
    EXPECT_EQ(recorded[static_cast<size_t>(i)].Header("Accept-Encoding"), "gzip");
  }
  // The titles arrive decoded.
  auto* item = finding_->findItemsAdvanced().Response()->searchResult()->item()->Get(0);
  // The component still holds the last reply, so this is the first item of page 3.
  EXPECT_NE(item->title()->Value().find("ä € & Co"), std::string::npos);
}

// The same search against the standalone program.
TEST_F(FindingRoad, StandaloneProgramServesTheSameSearch) {
  testing::StandaloneFake program(testkit::BuildPath("FAKE_MARKETPLACE_BIN"));
  ASSERT_GT(program.port(), 0);
  // Replaces the address set in SetUp, so the in-process fake takes no part in this search.
  finding_->Session()->SetFindingUrl(program.BaseUrl() + std::string(FakeMarketplace::kFindingPath));
  std::set<std::string> ids;
  std::vector<int> pages;
  PagedSearch(*finding_, dispatcher_, ids, pages);
  EXPECT_EQ(ids.size(), 250u);
  EXPECT_TRUE(program.Stop());
}

}  // namespace
}  // namespace market
