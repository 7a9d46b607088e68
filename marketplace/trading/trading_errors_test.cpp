// The Trading road's error record: every row of the table reached through a
// real fault of the fake marketplace (or of the picture file), one table
// row per case; abort during a dripping reply and a dripping upload.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "marketplace/trading/eps_upload.h"
#include "marketplace/trading/trading_call_test_util.h"

namespace market {
namespace {

using fake::FakeMarketplace;
using fake::FixtureIds;
using testing::TradingRoad;
using namespace trading;

// One row of the table: how to bring the fault about, and what the call must then report. The same
// test body runs for each row, so whatever is special about a case belongs in arrange.
struct ErrorCase {
  const char* name;
  // Runs before the call is started and must leave trading_ ready to start, with its request set
  // and any fault already ordered from the fake.
  std::function<void(TradingRoad&, FakeMarketplace&, TeBayTrading&)> arrange;
  // True when OnSuccess is expected. That does not imply an empty error record: the row with a
  // warning entry succeeds and still expects etype 1 with code 21917103.
  bool result;
  uint16_t etype;
  std::string ecode;  // "0x" alone: only the prefix is checked
  std::string estr;   // a trailing "*": only the prefix is checked
  // A 0 says the call failed before anything reached the in-process fake. A 3 belongs to the rows
  // whose fault is ordered with times=3, where each attempt is recorded.
  int recorded;       // requests the fake records
};

// The parameter is an index into ErrorCases(). As the class derives from TradingRoad, the test can
// hand itself to arrange as the fixture.
class TradingErrors : public TradingRoad, public ::testing::WithParamInterface<int> {};

// The refresh's GetItem of an item, after the fault lines.
auto GetItem(std::string id, std::string faults = "") {
  // Captures by value, because the lambda is kept in the static table long after id and faults
  // have gone out of scope; references would dangle.
  return [=](TradingRoad&, FakeMarketplace& m, TeBayTrading& t) {
    if (!faults.empty()) m.Control(faults);
    TradingRoad::Refresh(t, id);
  };
}

// An upload of a small picture, after the fault lines.
auto UploadWith(std::string faults) {
  // The picture file and the upload request come from the fixture, so this arrange uses fx and
  // leaves the caller argument unnamed.
  return [=](TradingRoad& fx, FakeMarketplace& m, TeBayTrading&) {
    if (!faults.empty()) m.Control(faults);
    fx.Upload(fx.PictureFile("bild.jpg", "JPEG"));
  };
}

// A session value cleared, then the refresh's GetItem.
auto Without(TeBaySession::Field field) {
  // Requests the same item as the success row, so the cleared field is the only difference between
  // a valid call and the expected session error.
  return [=](TradingRoad&, FakeMarketplace&, TeBayTrading& t) {
    t.Session()->Set(field, "");
    TradingRoad::Refresh(t, "110010000000");
  };
}

// The table is built on the first call and the same object is returned from then on. The range,
// the name generator and the test body all index it, so a new row needs no change elsewhere.
const std::vector<ErrorCase>& ErrorCases() {
  using F = TradingRoad;
  using M = FakeMarketplace;
  using T = TeBayTrading;
  const std::string item = "110010000000";
  static const std::vector<ErrorCase> cases = {
      {"success", GetItem(item), true, 0, "0", "", 1},
      {"no request", [](F&, M&, T& t) {
         // Refresh is left out here. The request is removed and a response supplied, so the
         // request is the only part missing and code 1 is the one to expect.
         t.SetRequest(nullptr);
         t.SetResponse(std::make_unique<TeBayT_GetItemResponse>());
       }, false, 6, "1", "eBay.SRequest is NIL", 0},
      {"no response", [](F&, M&, T& t) {
         // The request is filled first and the response taken away afterwards, so the check for
         // the request passes and the record shows code 2 instead of 1.
         TradingRoad::Refresh(t, "1");
         t.SetResponse(nullptr);
       }, false, 6, "2", "eBay.Response is NIL", 0},
      {"malformed xml", GetItem(item, "malformed"), false, 4, "2", "XML Parsing Error", 1},
      {"broken html", GetItem(item, "html"), false, 4, "2", "XML Parsing Error", 1},
      {"x-gzip", GetItem(item, "x-gzip"), false, 4, "2", "XML Parsing Error", 1},
      {"strict BusinessRole", GetItem(item, "strict business-role"), false, 4, "2", "XML Parsing Error", 1},
      {"strict measurementSystem", GetItem(item, "strict measurement"), false, 4, "2", "XML Parsing Error", 1},
      {"ErrorCode 17", GetItem(std::string(FixtureIds::kUnknownItem)), false, 2, "17", "EBAY Error : Item not found.", 1},
      {"PartialFailure", GetItem(std::string(FixtureIds::kPartialFailure)), false, 2, "21916635",
       "EBAY Error : Fixture partial failure.", 1},
      {"Failure without entries", GetItem(std::string(FixtureIds::kFailureWithoutEntries)), false, 2, "1", "EBAY Error", 1},
      {"entry without ShortMessage", GetItem(item, "ack Failure entry=bare code=21"), false, 2, "21", "EBAY Error", 1},
      {"refused", [](F&, M&, T& t) {
         // The URL points away from the in-process fake, which is why this row expects a connect
         // error and no recorded request.
         t.Session()->SetTradingUrl("http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/ws/api.dll");
         TradingRoad::Refresh(t, "1");
       }, false, 3, "0x", "HTTP Layer Error : InternetConnect", 0},
      {"dropped body", GetItem(item, "drop gzip=off times=3"), false, 3, "0x", "HTTP Layer Error : InternetReadFile", 3},
      {"corrupt gzip", GetItem(item, "corrupt-gzip times=3"), false, 3, "2", "HTTP Layer Error : zlib: *", 3},
      {"over the cap", [](F&, M& m, T& t) {
         // 1 << 20 is 1048576, the number in the expected text; the 3000000 ordered in the next
         // line lies well above it.
         TeBayWinInetHTTPLayer::SetBodyLimit(1 << 20);
         m.Control("huge 3000000");
         // With a single attempt the fault need not be ordered with times=3, and the row records
         // one request, not three.
         t.HTTP()->SetRetries(1);
         TradingRoad::Refresh(t, "1");
       }, false, 3, "2", "HTTP Layer Error : Body exceeds 1048576 bytes", 1},
      {"gzip bomb", [](F&, M& m, T& t) {
         // The same limit and the same expected text as in the row before, so a compressed body
         // must be stopped just as a plain one is.
         TeBayWinInetHTTPLayer::SetBodyLimit(1 << 20);
         m.Control("gzip-bomb 4000000");
         t.HTTP()->SetRetries(1);
         TradingRoad::Refresh(t, "1");
       }, false, 3, "2", "HTTP Layer Error : Body exceeds 1048576 bytes", 1},
      {"session value with a line break", [](F&, M&, T& t) {
         // CR LF inside the value would end its header line and begin another one. The row expects
         // the call to fail with nothing recorded, so the value is refused before sending.
         t.Session()->SetDevID("TestDev\r\nX-Evil: 1");
         TradingRoad::Refresh(t, "1");
       }, false, 3, "2", "HTTP Layer Error : Invalid header line (line break)*", 0},
      {"status 500", GetItem(item, "status 500 times=3"), false, 3, "500", "HTTP Error : HTTP Response Code", 3},
      {"status 302", GetItem(item, "status 302 http://127.0.0.1:1/elsewhere times=3"), false, 3, "302",
       "HTTP Error : HTTP Response Code", 3},
      {"Warning with an entry", GetItem(std::string(FixtureIds::kWarning)), true, 1, "21917103",
       "EBAY Warning : Fixture warning.", 1},
      {"Warning without an entry", GetItem(item, "ack Warning entry=no"), true, 0, "0", "", 1},
      {"empty EPSURL", Without(TeBaySession::fEPSURL), false, 6, "3", "EBAY Session is NOT valid", 0},
      {"empty DevID", Without(TeBaySession::fDevID), false, 6, "3", "EBAY Session is NOT valid", 0},
      {"empty AppID", Without(TeBaySession::fAppID), false, 6, "3", "EBAY Session is NOT valid", 0},
      {"empty CertID", Without(TeBaySession::fCertID), false, 6, "3", "EBAY Session is NOT valid", 0},
      {"empty TradingUrl", Without(TeBaySession::fTradingUrl), false, 6, "3", "EBAY Session is NOT valid", 0},
      {"service error text", UploadWith("eps-error Das Bild ist besch\xC3\xA4" "digt"), false, 6, "5",
       "EPS Error : EPS Response Error: Das Bild ist besch\xC3\xA4" "digt", 1},
      {"no markers", UploadWith("eps-nomarkers"), false, 6, "5", "EPS Error : EPS Response parsing Error", 1},
      {"URL broken by CRLF", UploadWith("eps-url-crlf"), false, 6, "5", "EPS Error : EPS Response parsing Error", 1},
      {"error text over two lines", UploadWith("eps-error-lines"), false, 6, "5",
       "EPS Error : EPS Response parsing Error", 1},
      {"null FileName", [](F&, M&, T& t) { t.EPS().Request(); }, false, 6, "5",
       "EPS Error : TeBayT_string is Null", 0},
      {"file above the limit", [](F& fx, M&, T&) {
         // Created empty and then stretched to one byte more than kEPSPictureFileLimit, the
         // smallest size that is above the limit.
         const std::string name = fx.PictureFile("gross.jpg", "");
         // A sparse file: its size without its bytes.
         ASSERT_EQ(truncate(name.c_str(), static_cast<off_t>(kEPSPictureFileLimit) + 1), 0);
         fx.Upload(name);
       }, false, 6, "5", "EPS Error : The picture file *", 0},
      {"missing file", [](F& fx, M&, T&) { fx.Upload(fx.Dir() + "/fehlt.jpg"); }, false, 6, "6", "File not found : *", 0},
      {"a folder", [](F& fx, M&, T&) { fx.Upload(fx.Dir()); }, false, 6, "6", "File not found : *", 0},
      {"empty file name", [](F& fx, M&, T&) { fx.Upload(""); }, false, 6, "6",
       "File not found", 0},
      {"no Ack", GetItem(item, "noack"), false, 2, "2", "Call not supported by server : GetItem", 1},
      {"xhtml page", GetItem(item, "xhtml"), false, 2, "2", "Call not supported by server : GetItem", 1},
      {"response of no response type", [](F&, M&, T& t) {
         // The response is swapped after Refresh. The request goes out and is recorded, but the
         // object that takes the reply is an item and no response type, which must end in the same
         // record as a reply without an Ack.
         TradingRoad::Refresh(t, "110010000000");
         t.SetResponse(std::make_unique<TeBayT_ItemType>());
       }, false, 2, "2", "Call not supported by server : GetItem", 1},
      {"null value in a list of simple values", [](F&, M&, T& t) {
         // New adds an entry to the list without giving it a value. Writing the request then
         // fails, hence code 1 and no recorded request, while the rows with an unreadable reply
         // have code 2 and one request.
         TradingRoad::Refresh(t, "110010000000");
         t.GetItem().Request()->DetailLevel()->New();
       }, false, 4, "1", "XML Parsing Error : XWSDLObjectToXMLDocument : SAX Parsing Exception", 0},
  };
  return cases;
}

// Arranges the row, runs the call to its event and compares the event, the error record and the
// number of requests with the table.
TEST_P(TradingErrors, RowReachedThroughARealFault) {
  const ErrorCase& c = ErrorCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  c.arrange(*this, market_, *trading_);
  // Asserted for failing rows as well, so the return value is not the outcome of the call; that is
  // read from the log below.
  ASSERT_TRUE(RunAsync());
  // Exactly one event may fire, success or error. The next line then settles which of the two it
  // was.
  EXPECT_EQ(log_.successes + log_.errors, 1);
  EXPECT_EQ(log_.successes == 1, c.result);
  EXPECT_FALSE(log_.busyInside);
  testing::ExpectRecord(trading_->Error(), c.etype, c.ecode, c.estr);
  EXPECT_EQ(market_.RequestCount(), static_cast<size_t>(c.recorded));
  // Code 2 alone is meant: etype 4 with code 1 is a request that could not be written, where no
  // reply was ever read.
  if (c.etype == 4 && c.ecode == "2") {
    // A failed parse leaves no half-read response and no reply behind.
    EXPECT_TRUE(trading_->Response()->IsNull());
    EXPECT_TRUE(trading_->XMLResponse().empty());
    EXPECT_TRUE(trading_->HTTTPResponse().empty());
  }
}

// Range leaves out its end, so the indexes run from 0 to the last row.
INSTANTIATE_TEST_SUITE_P(Table, TradingErrors, ::testing::Range(0, static_cast<int>(ErrorCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string n = ErrorCases()[static_cast<size_t>(info.param)].name;
                           // googletest accepts only letters, digits and underscores in these
                           // names, so "x-gzip" becomes "x_gzip". Names must also stay distinct
                           // after the replacement. The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Abort from the test thread during a dripping reply: OnError has run when
// Abort returns, with row 1, and no further attempt follows.
TEST_F(TradingRoad, AbortEndsADrippingReplyAndADrippingUpload) {
  struct Case {
    const char* name;
    bool upload;
  };
  // Both cases run on the same trading_ object, so the upload also shows that a caller can be used
  // again after an abort.
  for (const Case& c : {Case{"GetItem", false}, Case{"upload", true}}) {
    SCOPED_TRACE(c.name);
    // The fault is ordered afresh in each round, before the transfer that it is to slow down.
    market_.Control("drip 1 200 gzip=off");
    if (c.upload) {
      Upload(PictureFile("bild.jpg", "JPEG"));
    } else {
      Refresh("110010000000");
    }
    testing::ExpectAbortEndsTheTransfer(*trading_, market_, dispatcher_, log_, c.name);
  }
}

}  // namespace
}  // namespace market
