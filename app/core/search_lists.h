// The fixed lists of the search form: the marketplace sites with their
// global site ids, the countries, and the entries of the other fixed boxes,
// with the lookups that turn stored values into list positions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hammerlook {

struct SiteEntry {
  const char* country;    // "Deutschland"
  const char* global_id;  // "EBAY-DE"
};

// The 19 sites in list order; "(Deutschland)" first.
std::span<const SiteEntry> Sites();
// The shown entry: "<the site's domain> (<country>)".
std::string SiteText(const SiteEntry& site);
// The entry whose global id equals `global_id` without regard to case; 0
// (Deutschland) for an unknown or empty id.
int SiteIndexOf(std::string_view global_id);

// The 245 countries in list order: "Deutschland (DE)" first.
std::span<const char* const> Countries();
// The entry showing `stored`; a stored U+0081 stands for "ü" (older files
// wrote it so). -1 when none matches.
int CountryIndexOf(std::string_view stored);

// The two-letter code of a country entry: the two characters after the
// first "(" ("Deutschland (DE)" gives "DE"); "" for "".
std::string CountryCode(std::string_view country);

std::span<const char* const> ItemConditionEntries();   // "Alle", "Neu", "Gebraucht"
std::span<const char* const> ItemTypeEntries();        // "Alle", "Auktionen", ...
std::span<const char* const> BidRangeEntries();        // "Alle", "0", "0-1", ... ">30"
std::span<const char* const> EndDateEntries();         // "Alle" ... "Zeitbereich"
std::span<const char* const> SellerTypeEntries();      // "Alle", "Privat", "Gewerblich"

inline constexpr int kEndDateTimeRange = 15;  // "Zeitbereich"

}  // namespace hammerlook
