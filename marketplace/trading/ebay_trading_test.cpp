// The Trading component on the wire and through its views: golden request
// bytes from the fake's recording (headers in order, bodies, credentials,
// multipart), the 140 views in their order, every call against the fake's
// generic reply, and how the views keep or replace the component's objects.
#include <gtest/gtest.h>

#include <functional>

#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_call_test_util.h"
#include "tools/fake-marketplace/fake_trading.h"

namespace market {
namespace {

using fake::FakeMarketplace;
using testing::HeaderLinesWithout;
using testing::TradingRoad;
using namespace trading;

size_t Count(const std::vector<fake::HttpHeader>& headers, std::string_view name) {
  // The bool from the comparison adds 0 or 1, so a header sent twice shows up as 2.
  size_t n = 0;
  for (const auto& h : headers) n += h.name == name;
  return n;
}

TEST_F(TradingRoad, RefreshGetItemGoesOutAsGoldenBytes) {
  Refresh("110010000000");
  ASSERT_TRUE(trading_->Call()) << trading_->Error().EStr;
  auto recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 1u);
  const fake::RecordedRequest& r = recorded[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, FakeMarketplace::kTradingPath);
  const std::string golden = Golden("testdata/get_item_request.xml", r.body);
  EXPECT_EQ(r.body, golden);
  // The vectors are compared whole, so a missing, additional or reordered header fails, except for
  // the three names left out. Content-Length is worked out from the golden document, not from the
  // recorded body.
  EXPECT_EQ(HeaderLinesWithout(r.headers, {"Host", "User-Agent", "Accept"}),
            (std::vector<std::string>{
                "Accept-Encoding: gzip", "X-EBAY-API-COMPATIBILITY-LEVEL: 1039",
                "X-EBAY-API-SESSION-CERTIFICATE: TestDev-1;TestApp-1234;TestCert-9", "X-EBAY-API-DEV-NAME: TestDev-1",
                "X-EBAY-API-APP-NAME: TestApp-1234", "X-EBAY-API-CERT-NAME: TestCert-9",
                "X-EBAY-API-CALL-NAME: GetItem", "X-EBAY-API-SITEID: 77",
                "XML-ENGINE-VENDOR: KIVO Marketplace Client", "Content-Type: text/xml",
                "Content-Length: " + std::to_string(golden.size())}));
  EXPECT_EQ(Count(r.headers, "Content-Length"), 1u);
  EXPECT_EQ(Count(r.headers, "Content-Type"), 1u);
  // libcurl can add "Expect: 100-continue" to larger POSTs by itself; the request must go out
  // without it.
  EXPECT_EQ(Count(r.headers, "Expect"), 0u);
  // RequesterCredentials first, then DetailLevel, then ItemID.
  const size_t credentials = r.body.find("<RequesterCredentials>");
  const size_t detail = r.body.find("<DetailLevel>ReturnAll</DetailLevel>");
  const size_t item = r.body.find("<ItemID>110010000000</ItemID>");
  EXPECT_LT(credentials, detail);
  EXPECT_LT(detail, item);
  // find returns npos, the largest size_t, for a missing text. With item known to be found, the
  // two comparisons above also prove that credentials and detail were found.
  EXPECT_NE(item, std::string::npos);
  EXPECT_EQ(r.credentials, "token");
  EXPECT_EQ(r.itemId, "110010000000");
  EXPECT_EQ(r.detailLevels, std::vector<std::string>{"ReturnAll"});
  EXPECT_EQ(trading_->RequestType(), "GetItem");
  EXPECT_EQ(trading_->HTTTPRequest(), golden);
  EXPECT_NE(trading_->XMLResponse().find(u"<GetItemResponse"), std::u16string::npos);

  // Without compression no Accept-Encoding goes out.
  trading_->HTTP()->SetCompression(false);
  ASSERT_TRUE(trading_->Call());
  // recorded is a snapshot and has to be fetched again to see the second call. The reference r
  // points into the old snapshot, so don't use it after this line.
  recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].HeaderCount("Accept-Encoding"), 0u);
  // The second call reuses the request without refilling it, so equal bytes also show that the
  // first call left the request object unchanged.
  EXPECT_EQ(recorded[1].body, golden);
}

// The category download: first the header values, then the whole tree.
TEST_F(TradingRoad, CategoryDownloadRequestsGoOutAsGoldenBytes) {
  // This pointer is used across both calls: the component keeps its request object, and calling
  // doesn't replace it.
  auto* request = trading_->GetCategories().Request();
  request->Clear();
  request->CategorySiteID()->SetValue(std::to_string(trading_->Session()->SiteID()));
  ASSERT_TRUE(trading_->Call()) << trading_->Error().EStr;
  // Emptying the request drops CategorySiteID as well, which is why it is set again before
  // DetailLevel is added.
  request->Clear();
  request->CategorySiteID()->SetValue("77");
  request->DetailLevel()->New()->set_ReturnAll();
  ASSERT_TRUE(trading_->Call()) << trading_->Error().EStr;
  const auto recorded = market_.Requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].body, Golden("testdata/get_categories_request.xml", recorded[0].body));
  EXPECT_EQ(recorded[1].body, Golden("testdata/get_categories_all_request.xml", recorded[1].body));
  EXPECT_EQ(recorded[1].Header("X-EBAY-API-CALL-NAME"), "GetCategories");
  EXPECT_EQ(recorded[0].categorySiteId, "77");
  // The first request must carry no DetailLevel at all; that is the only difference in content
  // between the two requests.
  EXPECT_TRUE(recorded[0].detailLevels.empty());
  EXPECT_EQ(recorded[1].detailLevels, std::vector<std::string>{"ReturnAll"});
  // The response belongs to the latest call, so the 300 categories come from the ReturnAll
  // request.
  EXPECT_EQ(trading_->GetCategories().Response()->CategoryArray()->Category()->Count(), 300);
}

TEST_F(TradingRoad, CredentialFormsOnTheWire) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    const char* token;
    const char* recorded;
    const char* header;
  };
  // The password decides the form, not the user name. "hans" with three blanks falls back to the
  // token, while an empty user name with "geheim" still sends the password form with an empty
  // Username element. The token is set in both password cases to show that it is then ignored.
  for (const Case& c : {
           Case{"user name and password", "hans", "geheim", "tok", "password",
                "<RequesterCredentials><Username>hans</Username><Password>geheim</Password></RequesterCredentials>"},
           Case{"a password of blanks gives the token", "hans", "   ", "tok", "token",
                "<RequesterCredentials><eBayAuthToken>tok</eBayAuthToken></RequesterCredentials>"},
           Case{"an empty user name with a password", "", "geheim", "tok", "password",
                "<RequesterCredentials><Username/><Password>geheim</Password></RequesterCredentials>"},
           Case{"no token", "", "", "", "none", "<RequesterCredentials/>"},
       }) {
    SCOPED_TRACE(c.what);
    TeBaySession* s = trading_->Session();
    s->SetAdminUsername(c.user);
    s->SetAdminPassword(c.password);
    s->SetToken(c.token);
    // Called only for its effect: the first round gives the component the classes of this call,
    // and later rounds keep the same objects while the credentials change.
    trading_->GeteBayOfficialTime().Request();
    ASSERT_TRUE(trading_->Call()) << trading_->Error().EStr;
    const fake::RecordedRequest r = market_.Requests().back();
    EXPECT_EQ(r.credentials, c.recorded);
    // The expected text runs from the opening root tag to the closing one without a gap, so the
    // credentials must be the only child of the request.
    EXPECT_NE(r.body.find(std::string("<GeteBayOfficialTimeRequest xmlns=\"urn:ebay:apis:eBLBaseComponents\">") +
                          c.header + "</GeteBayOfficialTimeRequest>"),
              std::string::npos)
        << r.body;
  }
}

// A binary value goes as the multipart body, with its one Content-Length.
TEST_F(TradingRoad, PictureDataGoesOutAsMultipart) {
  auto* request = trading_->UploadSiteHostedPictures().Request();
  request->PictureName()->SetValue("Vase");
  // The explicit length is needed because the data begins with a zero byte, and a plain literal
  // would give an empty string. Zero, CR, LF and 0xFF are bytes that text handling could cut or
  // convert on the way.
  request->PictureData()->LoadFromString(std::string("\x00\x0d\x0a\xff", 4));
  request->PictureData()->contentType()->SetValue("image/jpeg");
  ASSERT_TRUE(trading_->Call()) << trading_->Error().EStr;
  const fake::RecordedRequest r = market_.Requests().at(0);
  const std::string type = r.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 32u);
  // Together with the size check this fixes the form of the boundary: 32 hexadecimal digits with
  // capital letters. The value itself is masked before the comparison with the golden file.
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const std::string masked = testing::MaskBoundary(r.body, boundary);
  EXPECT_EQ(masked, Golden("testdata/upload_site_hosted_pictures_request.bin", masked));
  EXPECT_EQ(r.HeaderCount("Content-Length"), 1u);
  // The length covers the complete multipart body, including the boundaries and part headers, not
  // just the picture.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.HeaderCount("Content-Type"), 1u);
  // The XML document and the picture make two parts; the picture is the second, at index 1.
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[1].bytes, std::string("\x00\x0d\x0a\xff\r\n", 6));  // the part's content ends with the CRLF pair
}

// The fake's own list of the calls (typed from the service's call list, in
// its order) stands for the expected order.
TEST(TradingViews, TheViewsAreEPSThenTheCallsInTheirOrder) {
  std::vector<std::string_view> expected = {"EPS"};
  expected.insert(expected.end(), fake::kTradingCalls.begin(), fake::kTradingCalls.end());
  // These names are generated from trading_calls.h while the expected ones come from the fake, so
  // a call added, dropped or moved in only one of the lists fails here.
  const auto names = TeBayTrading::CallNames();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
}

// Every call's view against the fake: its name in X-EBAY-API-CALL-NAME, its
// request root in the Trading namespace, its response read as a success.
TEST_F(TradingRoad, EveryCallTravelsUnderItsOwnName) {
  struct View {
    std::string name;
    std::function<void(TeBayTrading&)> touch;
  };
  // The table comes from the same call list as the views. Each lambda asks only for the view's
  // request, which is enough to switch both objects to that call's classes.
  const std::vector<View> views = {
#define SCHEMA_CALL(Call, Req, Resp) {#Call, [](TeBayTrading& t) { t.Call().Request(); }},
#include "marketplace/trading/trading_calls.h"
  };
  // EPS isn't in the call list, so this is one less than the 140 names. The number has to be
  // changed when a call is added to the list.
  ASSERT_EQ(views.size(), 139u);
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    v.touch(*trading_);
    // The view returns the object that touch just created, so the ItemID ends up in the request
    // about to be sent.
    if (v.name == "GetItem") trading_->GetItem().Request()->ItemID()->SetValue("110010000000");
    EXPECT_TRUE(trading_->Call()) << trading_->Error().EStr;
    const fake::RecordedRequest r = market_.Requests().back();
    EXPECT_EQ(r.callName, v.name);
    // Position 0 means that the body starts with the XML declaration, directly followed by this
    // call's root element.
    EXPECT_EQ(r.body.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><" + v.name +
                          "Request xmlns=\"urn:ebay:apis:eBLBaseComponents\">"),
              0u);
    EXPECT_EQ(trading_->RequestType(), v.name);
    EXPECT_EQ(trading_->Error(), TKIVOError{});
    // touch never asked for the response, so its matching class shows that the view replaced both
    // objects.
    EXPECT_EQ(trading_->Response()->ClassName(), "TeBayT_" + v.name + "Response");
    EXPECT_EQ(trading_->Request()->ClassName(), "TeBayT_" + v.name + "Request");
  }
  // One request per call also rules out hidden retries during the loop.
  EXPECT_EQ(market_.RequestCount(), 139u);
}

TEST_F(TradingRoad, ViewsKeepOrReplaceTheObjects) {
  auto* request = trading_->GetItem().Request();
  request->ItemID()->SetValue("kept");
  TXWSDLClass* response = trading_->GetItem().Response();
  // Equal pointers prove that the object was kept rather than replaced by an equal copy; the next
  // line shows that its contents survived too.
  EXPECT_EQ(trading_->GetItem().Request(), request);
  EXPECT_EQ(request->ItemID()->Value(), "kept");
  EXPECT_EQ(trading_->GetItem().Response(), response);
  // Another call replaces both (LeakSanitizer sees the old ones freed).
  auto* categories = trading_->GetCategories().Response();
  // From here on the earlier request and response pointers are dangling, because asking for the
  // GetCategories response replaced both objects.
  EXPECT_STREQ(categories->ClassName(), "TeBayT_GetCategoriesResponse");
  EXPECT_STREQ(trading_->Request()->ClassName(), "TeBayT_GetCategoriesRequest");
  // A caller-set object of a foreign class goes at the next typed access.
  trading_->SetRequest(std::make_unique<TeBayT_GetUserRequest>());
  EXPECT_STREQ(trading_->GetCategories().Request()->ClassName(), "TeBayT_GetCategoriesRequest");
  // Only the mismatched request was exchanged. The response already had the right class, so it is
  // still the same object.
  EXPECT_EQ(trading_->GetCategories().Response(), categories);
  // The picture upload's classes are no root classes.
  EXPECT_STREQ(trading_->EPS().Request()->ClassName(), "TeBayT_EPSRequestType");
  EXPECT_STREQ(trading_->Response()->ClassName(), "TeBayT_EPSResponseType");
  // An object outside the Trading request and response types is an invalid cast.
  trading_->SetRequest(std::make_unique<TeBayT_ErrorType>());
  trading_->SetResponse(std::make_unique<TeBayT_ItemType>());
  // Unlike the views, the component's own accessors never replace an object: a foreign class
  // raises, and a missing one gives null, as checked below.
  EXPECT_THROW(trading_->Request(), EInvalidCast);
  EXPECT_THROW(trading_->Response(), EInvalidCast);
  trading_->SetRequest(nullptr);
  EXPECT_EQ(trading_->Request(), nullptr);
  // The full version ends in the API version, so both expectations change together when
  // GetAPIVersion does.
  EXPECT_EQ(trading_->Version(), "4.43.1039");
  EXPECT_EQ(trading_->APIVersion(), "1039");
}

// While a call runs the views can be had, but their objects are guarded.
TEST_F(TradingRoad, GuardedAccessWhileACallRuns) {
  // The fake holds its reply back, which keeps the call running for as long as the test needs it.
  // The hold has to be set before Start.
  market_.Control("hold");
  Refresh("110010000000");
  ASSERT_TRUE(trading_->Start());
  // Waiting until the request has arrived makes sure that the call is under way on the wire and
  // not merely started.
  ASSERT_TRUE(testing::WaitFor([&] { return market_.RequestCount() == 1; }));
  // Creating a view only stores a pointer to the component, so it works during a call; the guard
  // takes effect in Request() and Response().
  TeBayT_GetItem_function view = trading_->GetItem();
  TeBayT_EPS_function eps = trading_->EPS();
  std::u16string notification = u"<soapenv:Body><GetItemResponse/></soapenv:Body>";
  plat::TMemoryStream stream;
  // The list covers views made before this point, a view made on the spot, the component's
  // accessors and setters, and both notification forms. The stream is empty, so the busy error
  // must come before any attempt to read it.
  const std::vector<std::function<void()>> guarded = {
      [&] { view.Request(); },
      [&] { view.Response(); },
      [&] { eps.Request(); },
      [&] { trading_->GetCategories().Response(); },
      [&] { trading_->Request(); },
      [&] { trading_->Response(); },
      [&] { trading_->SetRequest(nullptr); },
      [&] { trading_->OnSuccess(); },
      [&] { trading_->SetOnError(nullptr); },
      [&] { trading_->InitFromEbayNotificationXML(notification); },
      [&] { trading_->InitFromEbayNotificationXML(stream); },
  };
  // The index is printed on failure because the lambdas have no names.
  for (size_t i = 0; i < guarded.size(); ++i) {
    EXPECT_EQ(MessageOf(guarded[i]), "TeBay is Busy") << i;
  }
  trading_->Abort();
  // Checked directly after Abort without waiting, so Abort may return only once the call has
  // ended.
  EXPECT_FALSE(trading_->Busy());
  EXPECT_EQ(trading_->Error(), (TKIVOError{5, "1", "Operation Aborted"}));
}

// A component destroyed while its call runs stops the call first and fires
// nothing.
TEST_F(TradingRoad, DestroyedWhileItsCallRuns) {
  market_.Control("hold");
  Refresh("110010000000");
  ASSERT_TRUE(trading_->Start());
  ASSERT_TRUE(testing::WaitFor([&] { return market_.RequestCount() == 1; }));
  // Destroys the component while the fake still holds the reply, so the destructor has to end the
  // call itself instead of waiting for an answer.
  trading_.reset();
  // Anything the call had queued would run now, after the object is gone; the empty log shows that
  // no event was delivered.
  dispatcher_.drainAll();
  EXPECT_EQ(log_.total(), 0);
  // The count is shared by the components, so a destroyed one must take its running call out of
  // it.
  EXPECT_EQ(TeBay::BusyCount(), 0);
}

}  // namespace
}  // namespace market
