// The article detail page: the HTML template with its placeholders filled
// from one listing.
//
// The template is read once, front to back: every placeholder of the table
// ("##ItemId##", "##Title##", ... in any case, as often as it occurs) and
// the literal "font-size: 11px;" are replaced by their values, and what was
// inserted is never read again, so a title holding "##Seller##" stays text.
// Every text value is HTML-escaped, attribute values are escaped, and the
// values put into marketplace addresses are percent-encoded
// (marketplace_links.h). The page needs nothing beyond what a simple HTML
// viewer renders: tables, font colours and sizes, <s>, <img width>, <a>.
#pragma once

#include <string>
#include <string_view>

#include "app/core/marketplace_links.h"
#include "app/core/records.h"
#include "platform/ui/locale.h"

namespace hammerlook {

struct DetailPageContext {
  plat::TDateTime now = 0;
  const plat::Locale& locale;
  int font_size = 11;             // SpinFontSize
  StartAddress start;             // the user's own address, for the route
  std::string site_domain;        // SiteDomainForGlobalId of the listing's Plattform
  std::string description_url;    // "Description.html" as a file URL
  std::string open_window_url;    // "open_window.gif" as a file URL
  std::string topseller_url;      // "topseller.png" as a file URL
};

std::string BuildDetailPage(std::string_view page_template, const TAuction& auction, const DetailPageContext& context);

// An anchor opening `url` in a new window: "<A HREF="url" target="_blank"
// title="title">inner</A>"; `inner_html` is markup, url and title are
// escaped as attribute values.
std::string HtmlLink(std::string_view inner_html, std::string_view url, std::string_view title);

// "<", ">", "&", '"' and "'" as entities.
std::string HtmlEscape(std::string_view text);
// "file://" and the path, every byte but A-Z a-z 0-9 - _ . ~ / percent-encoded.
std::string FileUrl(std::string_view path);

// P(x): "%8.2n %s": the amount with thousands separators and two decimals,
// padded on the left to 8 characters, a blank, the currency.
std::string PriceText(double amount, std::string_view currency, const plat::Locale& locale);
// "Mi. 09.12.2026 14:07:50": short day name, ". ", date and long time.
std::string DetailTimeText(plat::TDateTime value, const plat::Locale& locale);

}  // namespace hammerlook
