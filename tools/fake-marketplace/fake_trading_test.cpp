// The fake marketplace's Trading endpoint, picture service and control
// lines: the article model shared with the search, the fixture replies, the
// category tree, the generic replies, the recording of Trading requests and
// uploads, and what the fake refuses.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/fake-marketplace/fake_test_util.h"
#include "tools/fake-marketplace/fake_text.h"
#include "tools/fake-marketplace/fake_trading.h"

namespace fake {
namespace {

// Wraps inner in a request document whose root is the call's name plus "Request". The fake refuses
// a root that belongs to another call than the header names, so both should come from the same
// call. inner goes in as raw XML, and a caller has to escape any text itself.
std::string Doc(std::string_view call, std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(call) +
         "Request xmlns=\"urn:ebay:apis:eBLBaseComponents\">" + std::string(inner) + "</" + std::string(call) +
         "Request>";
}

// The detail level is left out entirely unless returnAll is set, because its absence is what makes
// the fake leave the description out.
std::string GetItemDoc(std::string_view id, bool returnAll = false) {
  return Doc("GetItem", "<RequesterCredentials><eBayAuthToken>t</eBayAuthToken></RequesterCredentials>" +
                            std::string(returnAll ? "<DetailLevel>ReturnAll</DetailLevel>" : "") + "<ItemID>" +
                            std::string(id) + "</ItemID>");
}

// Builds a request for Handle, so no socket or running server is needed. The call goes into the
// header only; the body's root is up to the caller.
ServerRequest TradingRequest(std::string_view call, std::string body) {
  ServerRequest r;
  r.method = "POST";
  r.path = std::string(FakeMarketplace::kTradingPath);
  r.headers = {{"X-EBAY-API-CALL-NAME", std::string(call)}, {"X-EBAY-API-SITEID", "77"},
               {"X-EBAY-API-COMPATIBILITY-LEVEL", "1039"}};
  r.body = std::move(body);
  return r;
}

// Expects status 200 even when a call fails, because a Trading failure is told by the Ack inside a
// 200 reply. Requests that should get a 400 therefore go through Post instead.
std::string Call(FakeMarketplace& m, std::string_view call, std::string body) {
  const ServerReply r = m.Handle(TradingRequest(call, std::move(body)));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.body;
}

// The document and the call-name header both say GetItem, so what the fake decides depends on the
// id and the detail level alone.
std::string GetItem(FakeMarketplace& m, std::string_view id, bool returnAll = false) {
  return Call(m, "GetItem", GetItemDoc(id, returnAll));
}

// Each part brings its own headers, blank line and bytes. The line break added after a part
// belongs to the next delimiter and not to the part's bytes, so a reader must drop exactly that
// one. With boundary B and one part p the result is "--B", p and "--B--", each ended by CR LF.
std::string Multipart(std::string_view boundary, const std::vector<std::string>& parts) {
  std::string body;
  for (const std::string& p : parts) body += "--" + std::string(boundary) + "\r\n" + p + "\r\n";
  return body + "--" + std::string(boundary) + "--\r\n";
}

// The file name matters: the picture service accepts the boundary followed by ".jpg" and answers
// an error text for another name, so callers derive it from the boundary they pass to Upload. The
// bytes are taken as they are and may hold zeros or line breaks.
std::string PicturePart(std::string_view fileName, std::string_view bytes, std::string_view type = "image/jpeg") {
  return "Content-Disposition: form-data; name=\"p\"; filename=\"" + std::string(fileName) +
         "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n" + std::string(bytes);
}

// The field an accepted upload needs before its picture: s with the value 0. Without it, or with
// the value 1, the upload is answered with an error text.
const std::string kSPart = "Content-Disposition: form-data; name=\"s\"\r\n\r\n0";

// The boundary in the header must be the one the body was built with. The query is part of the
// address: an upload to the bare path gets a 400.
ServerRequest Upload(std::string_view boundary, std::string body) {
  ServerRequest r;
  r.method = "POST";
  r.path = std::string(FakeMarketplace::kPicturePath);
  r.query = std::string(FakeMarketplace::kPictureQuery);
  r.headers = {{"Content-Type", "multipart/form-data; boundary=" + std::string(boundary)}};
  r.body = std::move(body);
  return r;
}

// Compares the GetItem reply with the article that ArticleById returns, field by field, and then
// looks for the same article in a search reply. This keeps the two endpoints on one article model.
TEST(FakeTrading, GetItemShowsTheArticleTheSearchFound) {
  FakeMarketplace m(7);
  // The fourth item of the 250-hit catalogue, one of each listing type, and
  // the tour's articles (an auction, a shop's, the last).
  for (const char* id : {"110020000000", "110020000001", "110020000002", "110020000003", "110020000004",
                         "110020000017", "110050000000", "110050000002", "110050000011"}) {
    SCOPED_TRACE(id);
    // Dereferences the optional, so the list above may only hold ids the marketplace knows.
    const Article a = *m.ArticleById(id);
    const std::string reply = GetItem(m, a.id);
    EXPECT_NE(reply.find("<Ack>Success</Ack>"), std::string::npos);
    // The title is escaped here as in the reply, since the search is for raw XML text and not for
    // a parsed value.
    EXPECT_NE(reply.find("<Title>" + XmlEscape(a.title) + "</Title>"), std::string::npos);
    EXPECT_NE(reply.find("<CurrentPrice currencyID=\"EUR\">" + a.currentPrice + "</CurrentPrice>"), std::string::npos);
    EXPECT_NE(reply.find("<UserID>" + a.seller + "</UserID>"), std::string::npos);
    // endOffset counts in seconds from the fake's clock, and the marketplace here still runs on
    // the default one, so the sum is the absolute end time.
    EXPECT_NE(reply.find("<EndTime>" + W3CTime(*ParseW3CTime(FakeMarketplace::kDefaultClock) + a.endOffset)),
              std::string::npos);
    // Finding and Trading name listing types differently, and the mapping is not one to one: both
    // auction types become Chinese, and only BuyItNowPrice tells them apart. at() throws for a
    // type not listed here, which fails the test instead of comparing with an empty name.
    static const std::map<std::string, std::string> kTypes = {{"Auction", "Chinese"},
                                                              {"AuctionWithBIN", "Chinese"},
                                                              {"FixedPrice", "FixedPriceItem"},
                                                              {"StoreInventory", "StoresFixedPrice"}};
    EXPECT_NE(reply.find("<ListingType>" + kTypes.at(a.findingType) + "</ListingType>"), std::string::npos);
    // Compares two truth values, so it fails both when the element is missing for an article with
    // such a price and when it is present for one without.
    EXPECT_EQ(reply.find("<BuyItNowPrice") != std::string::npos, !a.buyItNowPrice.empty());
    EXPECT_EQ(reply.find("<Description>&lt;p&gt;"), std::string::npos);  // only with ReturnAll
  }
  // The search shows the same title and price.
  const auto found = m.Handle([] {
    ServerRequest r;
    r.method = "POST";
    r.path = std::string(FakeMarketplace::kFindingPath);
    r.headers = {{"X-EBAY-SOA-OPERATION-NAME", "findItemsAdvanced"}};
    r.body = "<x><keywords>fixture 250</keywords></x>";
    return r;
  }());
  const Article first = *m.ArticleById("110020000000");
  // The id and the title must stand directly next to each other, which ties the title to this item
  // and not to another hit in the list.
  EXPECT_NE(found.body.find("<itemId>110020000000</itemId><title>" + XmlEscape(first.title)), std::string::npos);
  // Any other decimal id gives a deterministic article; text that is no id the unknown-item reply.
  EXPECT_EQ(GetItem(m, "123456789012"), GetItem(m, "123456789012"));
  // The unknown-item answer depends on the form of the id here: "abc" is not decimal, while the
  // twelve digits above get an article.
  EXPECT_NE(GetItem(m, "abc").find("<ErrorCode>17</ErrorCode>"), std::string::npos);
}

// The other half of the description rule: the article test checks that the element's text is
// absent without ReturnAll, this one that it is there with it.
TEST(FakeTrading, DescriptionOnlyWithReturnAll) {
  FakeMarketplace m;
  const std::string reply = GetItem(m, "110010000000", true);
  // The description is HTML carried as text, so its tags arrive as &lt;p&gt; and its ampersand as
  // &amp;. The bytes are written out as UTF-8, which makes the check independent of the encoding
  // of this source file.
  EXPECT_NE(reply.find("<Description>&lt;p&gt;Sch\xC3\xB6ner Zustand, Versand f\xC3\xBCr 4,99 \xE2\x82\xAC &amp; "
                       "Abholung&lt;/p&gt;</Description>"),
            std::string::npos);
  // Content the client does not know: a nested same-name element, a ReturnPolicy with children.
  EXPECT_NE(reply.find("<FixtureExtension><FixtureExtension>"), std::string::npos);
  // Looks for the child directly after the opening tag: a client that skips unknown elements must
  // skip the whole subtree and not only one tag.
  EXPECT_NE(reply.find("<ReturnPolicy><ReturnsAcceptedOption>"), std::string::npos);
}

// Fixes the replies that the fixture ids stand for, so that a test of the client can pick a
// situation by its id alone. The strings span neighbouring elements where their order matters,
// such as an Ack followed at once by Errors or by Version.
TEST(FakeTrading, FixtureIdsAnswerTheirReplies) {
  FakeMarketplace m;
  using F = FixtureIds;
  // One expectation about one reply: present must occur, absent must not, and a null absent means
  // there is nothing to rule out. A fixture with several properties has several rows, and its
  // reply is fetched anew for each.
  struct Case {
    std::string_view id;
    const char* present;
    const char* absent;
  };
  // The end times are fixed strings that count back from the default clock, 2026-01-15 10:00 UTC:
  // kEnded lies 2 days before it, kEndedOneDayAgo 1, kEndedThirtyDaysAgo 30 and kEndedLongAgo 120.
  // Changing the default clock means changing these rows too.
  for (const Case& c : {
           Case{F::kUnknownItem,
                "<Ack>Failure</Ack><Errors><ShortMessage>Item not found.</ShortMessage><LongMessage>",
                "<Item>"},
           Case{F::kUnknownItem,
                "<ErrorCode>17</ErrorCode><SeverityCode>Error</SeverityCode><ErrorParameters ParamID=\"0\"><Value>"
                "990000000017</Value></ErrorParameters><ErrorClassification>RequestError</ErrorClassification>",
                nullptr},
           Case{F::kWarning, "<Ack>Warning</Ack><Errors><ShortMessage>Fixture warning.", nullptr},
           Case{F::kWarning, "<ItemID>990000000021</ItemID>", nullptr},
           Case{F::kPartialFailure, "<Ack>PartialFailure</Ack><Errors>", nullptr},
           Case{F::kFailureWithoutEntries, "<Ack>Failure</Ack><Version>", "<Errors>"},
           Case{F::kItemIdOnly, "<Item><ItemID>990000000024</ItemID></Item>", "<Title>"},
           Case{F::kEnded, "<ListingStatus>Completed</ListingStatus>", nullptr},
           Case{F::kEnded, "<EndTime>2026-01-13T10:00:00.000Z</EndTime>", nullptr},
           Case{F::kWithoutItemID, "<Title>", "<ItemID>"},
           Case{F::kAuctionWithBids, "<BuyItNowPrice currencyID=\"EUR\">49.00</BuyItNowPrice>", nullptr},
           Case{F::kAuctionWithBids, "<BidCount>7</BidCount>", nullptr},
           Case{F::kAuctionWithBids, "<ShippingServiceCost currencyID=\"EUR\">4.50</ShippingServiceCost>", nullptr},
           Case{F::kFixedPriceItem, "<ListingType>FixedPriceItem</ListingType>", "<HighBidder>"},
           Case{F::kStoresFixedPrice, "<ListingType>StoresFixedPrice</ListingType>", nullptr},
           Case{F::kDutch, "<ListingType>Dutch</ListingType>", nullptr},
           Case{F::kUnknownListingType, "<ListingType>LeadGeneration</ListingType>", nullptr},
           Case{F::kNoShippingDetails, "<Title>", "<ShippingDetails>"},
           Case{F::kFreeShipping, "<ShippingServiceCost currencyID=\"EUR\">0.0</ShippingServiceCost>", nullptr},
           Case{F::kNoPictureDetails, "<Title>", "<PictureDetails>"},
           Case{F::kEmptyPictureList, "<PictureDetails><GalleryType>Gallery</GalleryType></PictureDetails>",
                "<PictureURL>"},
           Case{F::kNoFeedbackNoQuantitySold, "<Seller><UserID>", "<QuantitySold>"},
           Case{F::kNoFeedbackNoQuantitySold, "<Title>", "<FeedbackScore>"},
           Case{F::kConditionUpperNew, "<ConditionDisplayName>NEW<", nullptr},
           Case{F::kConditionLowerUsed, "<ConditionDisplayName>used<", nullptr},
           Case{F::kConditionOther, "<ConditionDisplayName>Neu mit Etikett<", nullptr},
           Case{F::kKnownCategories, "<PrimaryCategory><CategoryID>1001</CategoryID>", nullptr},
           Case{F::kUnknownCategories, "<SecondaryCategory><CategoryID>999902</CategoryID>", nullptr},
           Case{F::kLargeCounts, "<Quantity>100000</Quantity>", nullptr},
           Case{F::kLargeCounts, "<BidCount>40000</BidCount>", nullptr},
           Case{F::kMarkupTitle, "<Title>Teller &lt;rund&gt; &amp; &quot;edel&quot; ##Seller##</Title>", nullptr},
           Case{F::kOddSellerId, "<UserID>kauf &amp; lauf/shop 24</UserID>", nullptr},
           Case{F::kTitleOutsideCp1252, "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x99\x82</Title>", nullptr},
           Case{F::kEndedOneDayAgo, "<EndTime>2026-01-14T10:00:00.000Z</EndTime>", nullptr},
           Case{F::kEndedThirtyDaysAgo, "<EndTime>2025-12-16T10:00:00.000Z</EndTime>", nullptr},
           Case{F::kSoldWithoutBids, "<BidCount>0</BidCount><ConvertedCurrentPrice", nullptr},
           Case{F::kSoldWithoutBids, "<QuantitySold>1</QuantitySold><ListingStatus>Completed<", nullptr},
           Case{F::kEndedLongAgo, "<EndTime>2025-09-17T10:00:00.000Z</EndTime>", nullptr},
       }) {
    SCOPED_TRACE(c.id);
    const std::string reply = GetItem(m, c.id);
    EXPECT_NE(reply.find(c.present), std::string::npos) << reply;
    // The null check must come first, because find with a null pointer is undefined.
    if (c.absent != nullptr) {
      EXPECT_EQ(reply.find(c.absent), std::string::npos) << reply;
    }
  }
}

// Checks that one control script can move the clock and change an article, and that times in the
// reply follow the new clock.
TEST(FakeTrading, ControlLinesChangeArticlesAndTheClock) {
  FakeMarketplace m;
  // Lines are separated by a line break and apply together. end is an offset in seconds from the
  // clock: 12:00 minus 3600 seconds gives the EndTime of 11:00 expected below.
  m.Control("clock 2026-03-01T12:00:00Z\narticle 990000000101 bids=9 price=31.00 end=-3600");
  const std::string reply = GetItem(m, FixtureIds::kAuctionWithBids);
  EXPECT_NE(reply.find("<Timestamp>2026-03-01T12:00:00.000Z</Timestamp>"), std::string::npos);
  EXPECT_NE(reply.find("<BidCount>9</BidCount>"), std::string::npos);
  EXPECT_NE(reply.find("<CurrentPrice currencyID=\"EUR\">31.00</CurrentPrice>"), std::string::npos);
  EXPECT_NE(reply.find("<EndTime>2026-03-01T11:00:00.000Z</EndTime>"), std::string::npos);
  // The start must move along with the clock and stay before the end; here it lies 41 minutes
  // earlier.
  EXPECT_NE(reply.find("<StartTime>2026-03-01T10:19:00.000Z</StartTime>"), std::string::npos);
}

// Checks the two shapes of the reply: a short header without a detail level, and the whole tree
// with ReturnAll. The control lines then vary the count, the version and the size, each step
// building on the settings left by the one before.
TEST(FakeTrading, CategoriesWithAndWithoutReturnAll) {
  FakeMarketplace m;
  const std::string site = "<CategorySiteID>77</CategorySiteID>";
  const std::string header = Call(m, "GetCategories", Doc("GetCategories", site));
  for (const char* e : {"<UpdateTime>2025-12-01T06:00:00.000Z</UpdateTime>", "<CategoryVersion>118</CategoryVersion>",
                        "<ReservePriceAllowed>", "<MinimumReservePrice>", "<ReduceReserveAllowed>"}) {
    EXPECT_NE(header.find(e), std::string::npos) << e;
  }
  // The tag is left open on purpose, so that an empty <CategoryArray/> would be noticed as well.
  EXPECT_EQ(header.find("<CategoryArray"), std::string::npos);
  const std::string all = Call(m, "GetCategories", Doc("GetCategories", "<DetailLevel>ReturnAll</DetailLevel>" + site));
  // The closing bracket keeps <CategoryID>, <CategoryCount> and <CategoryArray> out of the count.
  EXPECT_EQ(Count(all, "<Category>"), 300u);
  EXPECT_NE(all.find("<CategoryCount>300</CategoryCount>"), std::string::npos);
  // The reserve price fields belong to the short form only, so the two replies are not simply one
  // inside the other.
  EXPECT_EQ(all.find("<ReservePriceAllowed>"), std::string::npos);
  // The tree must hold at least one name with an ampersand and one with a letter outside ASCII, so
  // that a client's unescaping and UTF-8 handling are put to work.
  EXPECT_NE(all.find(" &amp; "), std::string::npos);
  EXPECT_NE(all.find("\xC3\xBC"), std::string::npos);  // ü
  // stated changes only the number the reply claims. The tree keeps its 300 entries, as the count
  // below shows, which gives a reply whose CategoryCount of 5 contradicts its content.
  m.Control("categories stated=5 version=7 update=2026-01-01T00:00:00.000Z");
  const std::string stated = Call(m, "GetCategories", Doc("GetCategories", "<DetailLevel>ReturnAll</DetailLevel>"));
  EXPECT_NE(stated.find("<CategoryCount>5</CategoryCount><UpdateTime>2026-01-01T00:00:00.000Z</UpdateTime>"
                        "<CategoryVersion>7</CategoryVersion>"),
            std::string::npos);
  EXPECT_EQ(Count(stated, "<Category>"), 300u);
  // Only the size changes. The stated count of 5 from the earlier control line still holds, so the
  // reply claims 5 categories beside an empty array.
  m.Control("categories size=0");
  const std::string empty = Call(m, "GetCategories", Doc("GetCategories", "<DetailLevel>ReturnAll</DetailLevel>"));
  EXPECT_NE(empty.find("<CategoryArray/><CategoryCount>5</CategoryCount>"), std::string::npos);
}

// The tree's shape for the settings the application's tests use.
TEST(FakeTrading, CategoryTreeIsATreeOfTheSettingsShape) {
  // Wanted number of categories, deepest level and number of top-level categories. The last two
  // are upper bounds that a small tree cannot reach.
  struct Case {
    int size, depth, top;
  };
  // The last two rows are the edge cases: with depth 1 nothing can be nested, so the top count of
  // 3 cannot hold for 7 categories, and with size 1 neither depth 3 nor top 5 is possible.
  for (const Case& c : {Case{300, 4, 12}, Case{30000, 6, 30}, Case{50000, 5, 40}, Case{7, 1, 3}, Case{1, 3, 5}}) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.depth));
    CategorySettings s;
    s.size = c.size;
    s.depth = c.depth;
    s.top = c.top;
    const std::vector<Category> tree = BuildCategoryTree(3, s);
    ASSERT_EQ(tree.size(), static_cast<size_t>(c.size));
    // Holds the categories passed so far, by id. The pointers lead into tree, which is not changed
    // while they are in use.
    std::map<int, const Category*> byId;
    std::set<int> parents;
    int deepest = 0, top = 0;
    for (const Category& cat : tree) {
      if (cat.level == 1) {
        ++top;
        // A category on the top level names itself as its parent, so a reader that walks upwards
        // must stop at level 1 or at equal ids and not wait for a missing parent.
        EXPECT_EQ(cat.parentId, cat.id);
      } else {
        // byId is filled as the loop goes on, so the lookup succeeds only when the parent came
        // earlier in the list. It must be an ASSERT, since the next line would otherwise
        // dereference a null pointer.
        ASSERT_EQ(byId.count(cat.parentId), 1u) << "a parent comes before its children";
        EXPECT_EQ(byId[cat.parentId]->level, cat.level - 1);
        parents.insert(cat.parentId);
      }
      byId[cat.id] = &cat;
      deepest = std::max(deepest, cat.level);
    }
    // Needs a second pass: children follow their parent, so whether a category has any is known
    // only once the whole list has been seen.
    for (const Category& cat : tree) EXPECT_EQ(cat.leaf, parents.count(cat.id) == 0) << cat.id;
    // Each level needs at least one category, so a tree cannot be deeper than its size: size 1
    // with depth 3 gives 1.
    EXPECT_EQ(deepest, std::min(c.depth, c.size));
    // With depth 1 the whole tree is top level, so 7 categories give 7 and not the 3 asked for.
    // Otherwise top is cut to the size: 300 with top 12 gives 12, and 1 with top 5 gives 1.
    EXPECT_EQ(top, c.depth == 1 ? c.size : std::min(c.top, c.size));
  }
  CategorySettings s;
  // The tree depends on nothing but its arguments: building it twice gives the same XML, and
  // another first argument gives a different one. Tests can rely on this when they compare two
  // runs.
  EXPECT_EQ(CategoryArrayXml(BuildCategoryTree(3, s)), CategoryArrayXml(BuildCategoryTree(3, s)));
  EXPECT_NE(CategoryArrayXml(BuildCategoryTree(3, s)), CategoryArrayXml(BuildCategoryTree(4, s)));
}

// Goes through the fake's own list of calls, so a call that loses its generic reply shows up by
// name.
TEST(FakeTrading, EveryOtherCallAnswersAMinimalSuccess) {
  FakeMarketplace m;
  // The list is promised in byte order, and string_view compares by bytes, so an entry added in
  // the wrong place fails here.
  EXPECT_TRUE(std::is_sorted(kTradingCalls.begin(), kTradingCalls.end()));
  for (std::string_view call : kTradingCalls) {
    // These two have replies of their own, which the other tests cover.
    if (call == "GetItem" || call == "GetCategories") continue;
    const std::string reply = Call(m, call, Doc(call, ""));
    EXPECT_NE(reply.find("<" + std::string(call) + "Response xmlns=\"urn:ebay:apis:eBLBaseComponents\"><Timestamp>"),
              std::string::npos)
        << call;
    // Matches Ack, Version and Build as one run of text, which also proves that no Errors entry
    // stands between them.
    EXPECT_NE(reply.find("</Timestamp><Ack>Success</Ack><Version>1039</Version><Build>"), std::string::npos) << call;
  }
  // An unknown name is no transport error: Call still expects status 200, and the failure is in
  // the Ack and its entry. The root matches the header here, since a mismatch would be refused
  // with a 400 before.
  const std::string unknown = Call(m, "GetNothing", Doc("GetNothing", ""));
  EXPECT_NE(unknown.find("<Ack>Failure</Ack><Errors><ShortMessage>Unsupported API call."), std::string::npos);
}

// Sends requests through the socket and then reads the recording in both forms, as objects from
// Requests and as JSON from /__requests.
TEST(FakeTrading, RecordsTheTradingFieldsOfARequest) {
  FakeMarketplace m;
  // Post and Get connect to the running server, unlike the tests that call Handle directly.
  m.Start();
  struct Case {
    const char* credentials;
    const char* recorded;
  };
  // The recording notes the kind of credentials and not their value. An empty Username beside a
  // Password still counts as "password", and an empty credentials element as "none".
  for (const Case& c : {Case{"<eBayAuthToken>t</eBayAuthToken>", "token"},
                        Case{"<Username/><Password>p</Password>", "password"}, Case{"", "none"}}) {
    const std::string doc = Doc("GetCategories", "<RequesterCredentials>" + std::string(c.credentials) +
                                                     "</RequesterCredentials><DetailLevel>ReturnAll</DetailLevel>"
                                                     "<DetailLevel>ReturnSummary</DetailLevel><CategorySiteID>77"
                                                     "</CategorySiteID>");
    Post(m, std::string(FakeMarketplace::kTradingPath),
         {"X-EBAY-API-COMPATIBILITY-LEVEL: 1039", "X-EBAY-API-CALL-NAME: GetCategories", "X-EBAY-API-SITEID: 77"},
         doc);
    // The list grows with each request, so the newest is the last one.
    const RecordedRequest r = m.Requests().back();
    EXPECT_EQ(r.callName, "GetCategories");
    EXPECT_EQ(r.siteId, "77");
    EXPECT_EQ(r.compatibilityLevel, "1039");
    EXPECT_EQ(r.credentials, c.recorded);
    // DetailLevel may be repeated, and the recording keeps each value in document order.
    EXPECT_EQ(r.detailLevels, (std::vector<std::string>{"ReturnAll", "ReturnSummary"}));
    EXPECT_EQ(r.categorySiteId, "77");
  }
  // A multipart call: the XML part is the document, every part is recorded.
  const std::string body = Multipart("B0", {"Content-Disposition: form-data; name=\"XML\"\r\n\r\n" +
                                                Doc("UploadSiteHostedPictures", "<PictureName>x</PictureName>"),
                                            "Content-Disposition: form-data; name=\"DATA\"\r\nContent-Type: "
                                            "application/octet-stream\r\n\r\n" + std::string("\x00\xff", 2)});
  Post(m, std::string(FakeMarketplace::kTradingPath),
       {"X-EBAY-API-CALL-NAME: UploadSiteHostedPictures", "Content-Type: multipart/form-data; boundary=B0"}, body);
  const RecordedRequest r = m.Requests().back();
  // Must be an ASSERT, because the lines below index the second part.
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[1].name, "DATA");
  EXPECT_EQ(r.parts[1].contentType, "application/octet-stream");
  // The length is given explicitly, as the first byte is zero and a plain literal would end there.
  EXPECT_EQ(r.parts[1].bytes, std::string("\x00\xff", 2));
  const std::string json = Get(m, "/__requests").body;
  EXPECT_NE(json.find("\"callName\":\"UploadSiteHostedPictures\""), std::string::npos);
  EXPECT_NE(json.find("{\"name\":\"DATA\",\"fileName\":\"\",\"contentType\":\"application/octet-stream\","
                      "\"bytes\":\"\\u0000\\u00ff\"}"),
            std::string::npos);
  // Belongs to the GetCategories requests sent earlier in this test: /__requests lists what was
  // recorded before as well, not only the last request.
  EXPECT_NE(json.find("\"detailLevel\":[\"ReturnAll\",\"ReturnSummary\"]"), std::string::npos);
}

// Follows one picture from the upload to its download and then tries uploads that break the
// expected layout one point at a time.
TEST(FakeTrading, PictureServiceStoresAndServesUploads) {
  FakeMarketplace m;
  m.Start();
  // Holds a zero, a CR LF and a byte above 127. The line break would cut the picture short if the
  // multipart reader split at line ends instead of at the delimiter.
  const std::string bytes("\x00\x0d\x0a\xff", 4);
  const ServerReply ok = m.Handle(Upload("BND", Multipart("BND", {kSPart, PicturePart("BND.jpg", bytes)})));
  // The answer is script text and is compared whole. An empty error string means success, and the
  // first stored picture gets the number 1. BaseUrl includes the port, so the server must have
  // been started before.
  EXPECT_EQ(ok.body, "var pObj = new Object();\npObj.error = \"\";\npObj.url = \"" + m.BaseUrl() + "/pics/1.jpg\";\n");
  const auto picture = Get(m, "/pics/1.jpg");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, bytes);
  EXPECT_EQ(Get(m, "/pics/2.jpg").status, 404);
  // An upload is recorded although it went through Handle and not through the socket. Index 0 is
  // the s field, 1 the picture.
  EXPECT_EQ(m.Requests()[0].parts[1].fileName, "BND.jpg");
  // Another part layout answers an error text.
  struct Case {
    const char* what;
    std::vector<std::string> parts;
  };
  // Each row differs from the accepted upload in one point only: s missing, s with another value,
  // a file name that is not the boundary's, and another content type.
  for (const Case& c : {Case{"no s", {PicturePart("BND.jpg", "x")}},
                        Case{"s not 0", {"Content-Disposition: form-data; name=\"s\"\r\n\r\n1", PicturePart("BND.jpg", "x")}},
                        Case{"other file name", {kSPart, PicturePart("bild.jpg", "x")}},
                        Case{"not a JPEG", {kSPart, PicturePart("BND.jpg", "x", "image/png")}}}) {
    SCOPED_TRACE(c.what);
    const ServerReply r = m.Handle(Upload("BND", Multipart("BND", c.parts)));
    // A refused upload still has status 200; the client must read the error string to notice it. A
    // body that is not proper multipart gets a 400 instead.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("pObj.error = \"Upload abgelehnt: "), std::string::npos) << r.body;
  }
}

// Sets one fault by a control line, sends one request and looks at the damaged reply.
TEST(FakeTrading, FaultsOfTheNewEndpoints) {
  FakeMarketplace m;
  // picture chooses the endpoint that gets the request, an upload when true and GetItem when
  // false. present and absent work as in the fixture test.
  struct Case {
    const char* line;
    bool picture;
    const char* present;
    const char* absent;
  };
  // In the ack rows the options decide about the Errors entry: a code and message fill it,
  // entry=no leaves it out so that Version follows the Ack directly, and without options an entry
  // is still written. The two rows with a CR LF look for the line break inside the quoted script
  // string.
  for (const Case& c : {
           Case{"noack", false, "<Timestamp>", "<Ack>"},
           Case{"ack Failure code=17 message=Kein Artikel mehr", false,
                "<Ack>Failure</Ack><Errors><ShortMessage>Kein Artikel mehr</ShortMessage><ErrorCode>17</ErrorCode>",
                nullptr},
           Case{"ack Warning entry=no", false, "<Ack>Warning</Ack><Version>", "<Errors>"},
           Case{"ack PartialFailure", false, "<Ack>PartialFailure</Ack><Errors>", nullptr},
           Case{"strict", false, "<BusinessRole>Seller</BusinessRole>", nullptr},
           Case{"strict measurement", false, "measurementSystem=\"Imperial\"", nullptr},
           Case{"malformed", false, "<?xml", "</GetItemResponse>"},
           Case{"eps-error Bild zu gro\xC3\x9F", true, "pObj.error = \"Bild zu gro\xC3\x9F\";", nullptr},
           Case{"eps-error-lines", true, "gro\xC3\x9F\r\nBitte", nullptr},
           Case{"eps-url-crlf", true, "/pics/1\r\n.jpg\";", nullptr},
           Case{"eps-nomarkers", true, "<html>", "pObj"},
       }) {
    SCOPED_TRACE(c.line);
    m.Control(c.line);
    // The boundary is B, so the file must be B.jpg; otherwise the upload would be refused for its
    // name and the fault would not show.
    const ServerReply r = c.picture ? m.Handle(Upload("B", Multipart("B", {kSPart, PicturePart("B.jpg", "x")})))
                                    : m.Handle(TradingRequest("GetItem", GetItemDoc("110010000000")));
    EXPECT_NE(r.body.find(c.present), std::string::npos) << r.body;
    if (c.absent != nullptr) {
      EXPECT_EQ(r.body.find(c.absent), std::string::npos) << r.body;
    }
  }
}

// Collects what the fake refuses at the HTTP level, in contrast to failures reported inside a 200
// reply. The test ends by checking that the refusals left no trace.
TEST(FakeTrading, MalformedRequestsAndControlLinesGet400) {
  FakeMarketplace m;
  m.Start();
  const std::string trading(FakeMarketplace::kTradingPath);
  // Post takes a single target, so the query has to be joined to the path here.
  const std::string pictures = std::string(FakeMarketplace::kPicturePath) + "?" + std::string(FakeMarketplace::kPictureQuery);
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> headers;
    std::string body;
  };
  const std::string mp = "Content-Type: multipart/form-data; boundary=B";
  // The Trading and picture rows break the form of the request, and the /__control rows hold an
  // unknown value, a value out of range or a missing argument. The last row begins with a valid
  // line, to show that a script is taken as a whole or not at all.
  const std::vector<Case> cases = {
      {"no call name", trading, {}, Doc("GetItem", "")},
      {"root of another call", trading, {"X-EBAY-API-CALL-NAME: GetItem"}, Doc("GetCategories", "")},
      {"no element at all", trading, {"X-EBAY-API-CALL-NAME: GetItem"}, "just text"},
      {"multipart without XML part", trading, {"X-EBAY-API-CALL-NAME: GetItem", mp}, Multipart("B", {kSPart})},
      {"multipart cut short", trading, {"X-EBAY-API-CALL-NAME: GetItem", mp}, "--B\r\nContent-Disposition: form-data; name=\"XML\"\r\n\r\n<x"},
      {"upload that is no multipart", pictures, {}, "hello"},
      {"upload without query", std::string(FakeMarketplace::kPicturePath), {mp}, Multipart("B", {kSPart})},
      {"part header without colon", pictures, {mp}, "--B\r\nnonsense\r\n\r\nx\r\n--B--\r\n"},
      {"too many parts", pictures, {mp}, Multipart("B", std::vector<std::string>(17, kSPart))},
      {"bytes after the end", pictures, {mp}, Multipart("B", {kSPart}) + "tail"},
      {"bad clock", "/__control", {}, "clock tomorrow"},
      {"bad article", "/__control", {}, "article 12 bids=many"},
      {"article without id", "/__control", {}, "article bids=1"},
      {"bad categories", "/__control", {}, "categories size=100001"},
      {"bad depth", "/__control", {}, "categories depth=0"},
      {"bad ack", "/__control", {}, "ack Maybe"},
      {"bad ack code", "/__control", {}, "ack Failure code=x"},
      {"bad strict", "/__control", {}, "strict everything"},
      {"eps-error without text", "/__control", {}, "eps-error"},
      {"a good line, then a bad one", "/__control", {}, "clock 2030-01-01T00:00:00Z\nexplode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Post(m, c.path, c.headers, c.body);
    EXPECT_EQ(r.status, 400);
  }
  // Refused requests and control posts are not counted, so a test that counts requests sees only
  // those the fake accepted.
  EXPECT_EQ(m.RequestCount(), 0u);
  // Nothing of a refused script applied.
  EXPECT_NE(GetItem(m, "110010000000").find("<Timestamp>2026-01-15T10:00:00.000Z"), std::string::npos);
}

// Tests the multipart reader directly, without the marketplace around it. A content type without a
// boundary gives an empty string, and a malformed body an exception.
TEST(FakeTrading, MultipartReaderIsBounded) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("text/xml"), "");
  // The picture's bytes begin like a delimiter line, a line break and two dashes, but go on with x
  // and not with the boundary b. They must stay part of the content.
  const auto parts = ParseMultipart(Multipart("b", {kSPart, PicturePart("b.jpg", "\r\n--x")}), "b");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].bytes, "\r\n--x");
  // The inputs are an empty body, a delimiter with nothing after it, a header line of 5000
  // characters without a colon, and a name whose quote is not closed. The reader must stop with an
  // exception for each and not return the parts it has so far.
  for (const std::string& bad : {std::string(), std::string("--b\r\n"), "--b\r\n" + std::string(5000, 'h') + "\r\n\r\nx",
                                 std::string("--b\r\nContent-Disposition: form-data; name=\"x\r\n\r\nx\r\n--b--")}) {
    // Accepts only invalid_argument, so an out_of_range from a careless substr would fail the
    // test. The message shows at most 40 characters because one input is very long.
    EXPECT_THROW(ParseMultipart(bad, "b"), std::invalid_argument) << bad.substr(0, 40);
  }
}

}  // namespace
}  // namespace fake
