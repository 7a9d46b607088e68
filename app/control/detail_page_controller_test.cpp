/*
 * Checks the detail page by writing it into a temporary folder and comparing the result with
 * golden files. The fixture's Show runs a new controller over one listing, confirms the path given
 * to Navigate and the remembered item number, and returns the page text while keeping the
 * description file in description_. The listings cover a refreshed auction, one never refreshed
 * and a fixed price offer. The last test calls the text helpers directly, without a controller.
 */
#include "app/control/detail_page_controller.h"

#include <gtest/gtest.h>

#include "marketplace/call/call_test_util.h"
#include "testkit/build_path.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// 2026-12-09 14:07:50 (a Wednesday), local time.
constexpr plat::TDateTime kWednesday = 46365.0 + (14 * 3600 + 7 * 60 + 50) / 86400.0;

class DetailPageTest : public testing::Test {
 protected:
  DetailPageTest() {
    options_.EdtAdressStreet = " Hauptstraße 1 ";
    options_.EdtAdressPLZ = "10115";
    options_.EdtAdressCountry = "DE";
  }
  // The controller keeps references to the fixture's ui, clock, locale and options, so it must not
  // outlive the fixture. Changes to options_ made before Show reach the page.
  DetailPageController MakeController() {
    return DetailPageController(
        {ui_, clock_, locale_},
        {dir_.path() + "/", "/opt/hammerlook/html_detail/",
         testkit::ReadFile(testkit::BuildPath("HAMMERLOOK_CONTROL_DIR") + "/testdata/detail_template.html")},
        options_);
  }
  std::string Show(const TAuction& a) {
    // A new controller per call, so no remembered listing carries over; the files in the folder do
    // and are overwritten.
    DetailPageController page = MakeController();
    std::string navigated;
    page.Navigate = [&](const std::string& path) { navigated = path; };
    page.ShowArticleDetails(a);
    EXPECT_EQ(navigated, page.DetailsPath());
    EXPECT_EQ(page.CurrentAuctionDetail().ItemId, a.ItemId);
    description_ = testkit::ReadFile(page.DescriptionPath());
    // The settings folder differs per run: the goldens name it "<settings>".
    std::string html = testkit::ReadFile(navigated);
    // The replacement does not contain the folder's path, so each pass leaves one occurrence fewer
    // and the loop ends.
    for (size_t at; (at = html.find(dir_.path())) != std::string::npos;) html.replace(at, dir_.path().size(), "<settings>");
    return html;
  }
  std::string Golden(const std::string& name, const std::string& actual) {
    return market::testing::Golden(testkit::BuildPath("HAMMERLOOK_CONTROL_DIR"), "testdata/" + name, actual);
  }

  testkit::TempDir dir_;
  testkit::FakeUi ui_;
  testkit::FakeClock clock_;
  plat::GermanLocale locale_;
  Options options_;
  std::string description_;
};

// A listing with nearly all fields filled. Title, seller, shop name and note carry quotes, angle
// brackets or ampersands, so a missing escape shows in the golden page. Gesamt is set by hand to
// price plus shipping, 1234.5 + 5 = 1239.5, and must be changed along with them.
TAuction RefreshedAuction() {
  TAuction a;
  a.ItemId = "990000000101";
  a.Title = "Kamera <Profi> & \"Objektiv\" ##Seller##";
  a.SubTitle = "mit Tasche";
  a.BidCount = 7;
  a.ListingType = ltAuction;
  a.CurrentPrice = 1234.5;
  a.BuyItNowPrice = 1500;
  a.ShippingCost = 5;
  a.Gesamt = 1239.5;
  a.Currency = "EUR";
  a.Seller = "kauf & lauf/shop 24";
  a.FeedbackScore = 2817;
  a.PositiveFeedback = 99.5;
  a.TopRatedSeller = true;
  a.ShopName = "Laden <1>";
  a.ShopURL = "http://laden.example/?a=1&b=2";
  a.PostalCode = "80331 M";
  a.Location = "München";
  a.Country = "DE";
  a.StartTime = kWednesday - 3;
  a.EndTime = kWednesday + 2;
  a.HighBidder = "bieter-66";
  a.Quantity = 1;
  a.QuantitySold = 0;
  a.CategoryPath = "Foto/Kameras";
  a.GalleryUrl = "http://127.0.0.1/gallery/990000000101.png";
  a.Description = "<p>Schöner Zustand \xE2\x82\xAC</p>";
  // Date values count in days: 0.1 is 2 h 24 min, so the refresh time is 11:43:50 on the same day.
  a.DatRefresh = kWednesday - 0.1;
  a.Plattform = "EBAY-DE";
  a.Bemerk = "Notiz & mehr";
  return a;
}

TEST_F(DetailPageTest, RefreshedAuctionWithBidsShopAndTopSeller) {
  const std::string page = Show(RefreshedAuction());
  EXPECT_EQ(page, Golden("detail_refreshed_auction.html", page));
  // Markup and umlauts arrive byte for byte behind the byte-order mark; the description is not
  // escaped like the page's texts.
  EXPECT_EQ(description_, "\xEF\xBB\xBF<p>Schöner Zustand \xE2\x82\xAC</p>");
}

TEST_F(DetailPageTest, ArticleAddedByNumberNeverRefreshed) {
  TAuction a;
  a.ItemId = "123";
  a.Plattform = "EBAY-DE";
  a.FeedbackScore = -1;
  a.PositiveFeedback = -1;
  a.QuantitySold = -1;
  a.GalleryUrl = "http://127.0.0.1/gallery/000000000123.png";
  // Drops the address set by the fixture's constructor. It has to happen before Show, which builds
  // the page from these options.
  options_ = {};
  const std::string page = Show(a);
  EXPECT_EQ(page, Golden("detail_never_refreshed.html", page));
  EXPECT_EQ(description_, "\xEF\xBB\xBF");  // rewritten, empty
}

TEST_F(DetailPageTest, FixedPriceWithFreeShippingAndNoPicture) {
  TAuction a = RefreshedAuction();
  a.ListingType = ltFixedPrice;
  a.Shop = false;
  a.BidCount = 0;
  a.CurrentPrice = 0;
  a.BuyItNowPrice = 5;
  a.ShippingCost = 0;
  // Kept in step with the new amounts: 5 for the item plus 0 for shipping.
  a.Gesamt = 5;
  a.GalleryUrl.clear();
  a.TopRatedSeller = false;
  a.ShopName.clear();
  a.PositiveFeedback = -1;
  a.Description.clear();
  options_.SpinFontSize = 14;
  const std::string page = Show(a);
  EXPECT_EQ(page, Golden("detail_fixed_price.html", page));
}

TEST(DetailPageTexts, PricesTimesAndEscaping) {
  const plat::GermanLocale locale;
  EXPECT_EQ(PriceText(1234.5, "EUR", locale), "1.234,50 EUR");
  // The number is padded on the left to eight characters, the width of "1.234,50", so "5,00" gets
  // four spaces. Longer numbers such as "1.234.567,89" keep their full length, and the third
  // decimal is rounded away.
  EXPECT_EQ(PriceText(5, "EUR", locale), "    5,00 EUR");
  EXPECT_EQ(PriceText(1234567.891, "USD", locale), "1.234.567,89 USD");
  EXPECT_EQ(DetailTimeText(kWednesday, locale), "Mi. 09.12.2026 14:07:50");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(FileUrl("/home/a b/Hammerlook Pro/Description.html"),
            "file:///home/a%20b/Hammerlook%20Pro/Description.html");
  // The scheme is matched without regard to case, and script and file addresses do not count as
  // web addresses.
  EXPECT_TRUE(IsWebAddress("HTTPS://x"));
  EXPECT_FALSE(IsWebAddress("javascript:alert(1)"));
  EXPECT_FALSE(IsWebAddress("file:///etc/passwd"));
  // The first argument goes in as markup, so callers must escape plain text themselves; address
  // and title are escaped by the function.
  EXPECT_EQ(HtmlLink("<b>x</b>", "http://a/?b=1&c=\"2\"", "T\"t"),
            "<A HREF=\"http://a/?b=1&amp;c=&quot;2&quot;\" target=\"_blank\" title=\"T&quot;t\"><b>x</b></A>");
}

}  // namespace
}  // namespace hammerlook
