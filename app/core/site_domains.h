// The marketplace sites and their web domains, for article, seller and
// feedback links and the search form's site list. The domains are the
// project's own placeholders in the reserved ".example" namespace: one
// table, one entry per fixed site.
#pragma once

#include <string>
#include <string_view>

namespace hammerlook {

// The web domain of a global site id ("EBAY-DE", "EBAY-FRBE", ...): the
// id's "-" become ".", its first four characters (the marketplace prefix)
// are dropped, and the rest names one of the nine fixed sites (compared
// without regard to case) or else a national domain built from the rest in
// lower case. An id shorter than four characters counts as such a rest
// ("") and never fails.
std::string SiteDomainForGlobalId(std::string_view global_id);

}  // namespace hammerlook
