/*
 * Turns grid rows into page addresses, clipboard text and a prepared mail. Each address takes its
 * site from the row's Plattform, and both the clipboard lines and the mail body use ArticleUrlOf,
 * so they carry the same address for a row. Mail text is composed with a bare "\r" as line end and
 * is percent-encoded only in MailtoUrl, so it must arrive there unencoded.
 */
#include "app/core/article_links.h"

#include "app/core/maker.h"
#include "app/core/marketplace_links.h"
#include "app/core/site_domains.h"

namespace hammerlook {
namespace {

std::string SiteOf(const ArticleRow& row) { return SiteDomainForGlobalId(row.Plattform); }

// Percent-encodes each line; the lines' "\r" become CR LF.
std::string EncodeMailText(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // Lines are to end in "\r" alone: "a\rb" gives "a%0D%0Ab", while a "\n" is encoded as a
  // character of its own.
  for (;;) {
    const std::size_t cr = text.find('\r', start);
    out += PercentEncode(text.substr(start, cr == std::string_view::npos ? text.npos : cr - start));
    if (cr == std::string_view::npos) return out;
    out += "%0D%0A";
    start = cr + 1;
  }
}

}  // namespace

std::string ArticleUrlOf(const ArticleRow& row) { return ArticlePageUrl(SiteOf(row), row.ItemId); }
std::string SellerListingsUrlOf(const ArticleRow& row) { return SellerListingsUrl(SiteOf(row), row.Seller); }
std::string FeedbackUrlOf(const ArticleRow& row) { return FeedbackProfileUrl(SiteOf(row), row.Seller, row.ItemId); }

std::string ArticleUrlLines(const std::vector<ArticleRow>& rows) {
  std::string text;
  for (const ArticleRow& row : rows) text += ArticleUrlOf(row) + "\r\n";
  return text;
}

ArticleMail ComposeArticleMail(const std::vector<ArticleRow>& rows) {
  ArticleMail mail;
  // An empty selection takes the plural branch too, since rows[0] exists only in this one.
  if (rows.size() == 1) {
    mail.subject = "Interessantes Angebot gefunden: " + rows[0].Title;
    mail.body = "Hallo,\r\rich habe ein interessantes Angebot gefunden:\r\r";
  } else {
    mail.subject = "Interessante Angebote gefunden";
    mail.body = "Hallo,\r\rich habe einige interessante Angebote gefunden:\r\r";
  }
  for (const ArticleRow& row : rows) mail.body += row.Title + "\r<" + ArticleUrlOf(row) + ">\r\r";
  mail.body += std::string("Gruß\r\r-- \rpowered by Hammerlook - ") + kHomepageUrl + " - Das komfortable eBay-Suchtool";
  return mail;
}

std::string MailtoUrl(const ArticleMail& mail) {
  return "mailto:?subject=" + EncodeMailText(mail.subject) + "&body=" + EncodeMailText(mail.body);
}

std::string PostalCodeDigits(std::string_view text, std::size_t max_length) {
  std::string digits;
  // Other characters are skipped rather than ending the scan, so "D-12345" gives "12345".
  for (char c : text)
    if (c >= '0' && c <= '9' && digits.size() < max_length) digits += c;
  return digits;
}

}  // namespace hammerlook
