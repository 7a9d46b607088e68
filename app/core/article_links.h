// What the link, copy and mail actions make of the selected rows of the
// results or the watch list: page addresses on the row's site (Plattform
// through SiteDomainForGlobalId, every value percent-encoded by the page
// builders), the clipboard text and the prepared mail as a mailto: URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/marketplace_links.h"

namespace hammerlook {

// The values of one grid row the actions read.
struct ArticleRow {
  std::string ItemId;
  std::string Plattform;
  std::string Seller;
  std::string Title;
  std::string ShopURL;
};

std::string ArticleUrlOf(const ArticleRow& row);
std::string SellerListingsUrlOf(const ArticleRow& row);
std::string FeedbackUrlOf(const ArticleRow& row);

// One article address per row, each line ended by CR LF.
std::string ArticleUrlLines(const std::vector<ArticleRow>& rows);

// The prepared mail: "\r" ends its lines.
struct ArticleMail {
  std::string subject;
  std::string body;
};
ArticleMail ComposeArticleMail(const std::vector<ArticleRow>& rows);

// "mailto:?subject=…&body=…" without a recipient (RFC 6068): UTF-8, every
// byte outside the unreserved set percent-encoded, every "\r" as "%0D%0A".
std::string MailtoUrl(const ArticleMail& mail);

// The digits "0" to "9" of a postal code, at most `max_length` of them.
std::string PostalCodeDigits(std::string_view text, std::size_t max_length = 5);

}  // namespace hammerlook
