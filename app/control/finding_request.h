// The findItemsAdvanced request of one search: keywords (or their typo
// variants), the description switch, 100 entries per page from page 1, the
// two output selectors, the postal code, the category and one item filter
// per restriction in the order the service documents them. The site is no
// request element: it is the session's GlobalID, sent as a header.
//
// End times are local times converted to UTC with the offset in force at
// that time (a date across a daylight-saving change keeps its own offset).
// Prices are written in the user's locale ("12,5"), as the service has
// always been sent them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"
#include "marketplace/call/ebay_session.h"
#include "marketplace/finding/finding_all.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/locale.h"

namespace hammerlook {

using FindItemsAdvancedRequest = market::finding::TeBayF_FindItemsAdvancedRequest;

struct FindingRequestContext {
  plat::TDateTime now;  // local
  const plat::Locale& locale;
};

inline constexpr int kEntriesPerPage = 100;

// Empties the request and fills it from the search; sets the session's
// GlobalID to the search's site.
void BuildFindItemsAdvanced(const TSearch& search, FindItemsAdvancedRequest& request, market::TeBaySession& session,
                            const FindingRequestContext& context);

// Appends one itemFilter entry with the values in their order.
void AddItemFilter(FindItemsAdvancedRequest& request, std::string_view name, const std::vector<std::string>& values);

// The seller names of a ";"-separated text: the first field and every
// following one up to, not including, the first empty field ("a;;b" gives
// "a").
std::vector<std::string> SellerNames(std::string_view text);

}  // namespace hammerlook
