// The link, copy and mail texts of selected article rows.
#include "app/core/article_links.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

// ShopURL stays empty because none of the link, copy or mail functions reads it.
ArticleRow Row(std::string item, std::string site, std::string seller = "verk", std::string title = "T") {
  return {std::move(item), std::move(site), std::move(seller), std::move(title), ""};
}

// The mailto: URL decoded back into the text it carries.
std::string Decoded(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // An escape needs two characters after the "%"; a "%" nearer the end is copied as it stands.
    // The two characters must be hex digits, as std::stoi throws when it finds no number.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      out += static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
      // Together with the loop's own step this passes the whole escape, so a decoded "%" is never
      // taken for the start of another one.
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// The seller "a/b&c d" would add a path segment and a query parameter if it went in raw, and the
// item "9&x" would end the item value early. The expected texts therefore hold "%2F", "%26" and
// "%20".
TEST(ArticleLinksTest, PagesOnTheRowsSiteWithEncodedValues) {
  struct Case {
    ArticleRow row;
    std::string article, listings, feedback;
  } cases[] = {
      {Row("123", "EBAY-DE", "a/b&c d"), "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=123",
       "http://www.auktion.de.example/sch/a%2Fb%26c%20d/m.html",
       "http://feedback.auktion.de.example/ws/eBayISAPI.dll?ViewFeedback&userid=a%2Fb%26c%20d&iid=123&ftab=FeedbackAsSeller"},
      {Row("9&x", "EBAY-AT", "s"), "http://cgi.auktion.at.example/ws/eBayISAPI.dll?ViewItem&item=9%26x",
       "http://www.auktion.at.example/sch/s/m.html",
       "http://feedback.auktion.at.example/ws/eBayISAPI.dll?ViewFeedback&userid=s&iid=9%26x&ftab=FeedbackAsSeller"},
      {Row("5", "EBAY-GB", "s"), "http://cgi.auktion.co.uk.example/ws/eBayISAPI.dll?ViewItem&item=5",
       "http://www.auktion.co.uk.example/sch/s/m.html",
       "http://feedback.auktion.co.uk.example/ws/eBayISAPI.dll?ViewFeedback&userid=s&iid=5&ftab=FeedbackAsSeller"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArticleUrlOf(c.row), c.article);
    EXPECT_EQ(SellerListingsUrlOf(c.row), c.listings);
    EXPECT_EQ(FeedbackUrlOf(c.row), c.feedback);
  }
  // For site values that are empty or unknown only the path and query are checked, not the host
  // that is chosen for them.
  for (const char* odd : {"", "EB", "XYZW-??"})  // never breaks the link
    EXPECT_NE(ArticleUrlOf(Row("1", odd)).find("/ws/eBayISAPI.dll?ViewItem&item=1"), std::string::npos) << odd;
}

TEST(ArticleLinksTest, WebAddressesAndUrlLines) {
  // The scheme counts in either case, and "://" must follow it directly.
  for (const char* yes : {"http://shop.example/x", "HTTPS://s.example"}) EXPECT_TRUE(IsWebAddress(yes)) << yes;
  // The last two fail on a detail: one slash instead of two, and a blank before the scheme.
  for (const char* no : {"", "javascript:alert(1)", "file:///etc/passwd", "ftp://x", "http:/x", " http://x"})
    EXPECT_FALSE(IsWebAddress(no)) << no;
  // Rows of different sites may be mixed; the order is kept and the last line ends in CR LF as
  // well.
  EXPECT_EQ(ArticleUrlLines({Row("1", "EBAY-DE"), Row("2", "EBAY-DE"), Row("3", "EBAY-AT")}),
            "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=1\r\n"
            "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=2\r\n"
            "http://cgi.auktion.at.example/ws/eBayISAPI.dll?ViewItem&item=3\r\n");
}

// Closes every mail body, whatever the number of rows, so the expectations below append it.
const std::string kSignature =
    "Gruß\r\r-- \rpowered by Hammerlook - https://velmora.example/ - Das komfortable eBay-Suchtool";

TEST(ArticleLinksTest, MailSingularPluralAndEmpty) {
  const ArticleMail one = ComposeArticleMail({Row("1", "EBAY-DE", "s", "Lampe")});
  EXPECT_EQ(one.subject, "Interessantes Angebot gefunden: Lampe");
  EXPECT_EQ(one.body, "Hallo,\r\rich habe ein interessantes Angebot gefunden:\r\rLampe\r"
                      "<http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=1>\r\r" + kSignature);
  // Item 2 comes before item 1 here to show that the mail keeps the order of the rows and does not
  // sort them.
  const ArticleMail two = ComposeArticleMail({Row("2", "EBAY-DE", "s", "B"), Row("1", "EBAY-DE", "s", "A")});
  EXPECT_EQ(two.subject, "Interessante Angebote gefunden");
  EXPECT_EQ(two.body, "Hallo,\r\rich habe einige interessante Angebote gefunden:\r\r"
                      "B\r<http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=2>\r\r"
                      "A\r<http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=1>\r\r" + kSignature);
  // No rows gives the plural subject, as only a count of exactly one selects the singular.
  EXPECT_EQ(ComposeArticleMail({}).subject, "Interessante Angebote gefunden");
}

TEST(ArticleLinksTest, TheMailtoUrlCarriesEveryCharacter) {
  // The title gathers characters that would cut or alter a URL if left raw ("&", "#", "%", "?",
  // "="), multi-byte UTF-8 and a lone "\n".
  const ArticleMail mail = ComposeArticleMail({Row("1", "EBAY-DE", "s", "Größe 10€ & #1 %?=\nneu")});
  const std::string url = MailtoUrl(mail);
  ASSERT_EQ(url.rfind("mailto:?subject=", 0), 0u);
  const std::size_t body = url.find("&body=");
  ASSERT_NE(body, std::string::npos);
  // The prefix "mailto:?subject=" is 16 characters long, so the search starts behind its "?". The
  // first hit being the "&" of "&body=" shows that the subject holds none of these characters.
  EXPECT_EQ(url.find_first_of("#?& \r\n", 16), body);  // nothing unencoded but the one separator
  std::string expected_body = mail.body, expected_subject = mail.subject;
  // Builds the expected text by putting "\n" after each "\r", as the encoder does. Going on at i +
  // 2 steps over the pair just made.
  for (std::string* text : {&expected_body, &expected_subject})
    for (std::size_t i = text->find('\r'); i != std::string::npos; i = text->find('\r', i + 2)) text->insert(i + 1, "\n");
  EXPECT_EQ(Decoded(url.substr(16, body - 16)), expected_subject);
  // "&body=" is 6 characters long, so the encoded body starts at body + 6.
  EXPECT_EQ(Decoded(url.substr(body + 6)), expected_body);
  EXPECT_NE(Decoded(url).find("Größe 10€ & #1 %?=\nneu"), std::string::npos);
}

// The Arabic digits are multi-byte UTF-8 whose bytes all lie outside "0" to "9", so only "45" is
// left of that text. "1234567" is cut to "12345" by the default limit of 5.
TEST(ArticleLinksTest, PostalCodeDigits) {
  struct Case {
    const char* text;
    const char* digits;
  } cases[] = {{"D-12345", "12345"}, {" 1 2 3 ", "123"}, {"١٢٣45", "45"}, {"1234567", "12345"}, {"abc", ""}};
  for (const Case& c : cases) EXPECT_EQ(PostalCodeDigits(c.text), c.digits) << c.text;
}

}  // namespace
}  // namespace hammerlook
