/*
 * Keeps the search form's fixed choices in constant arrays and translates between stored values
 * and positions in them. The accessors return spans over these arrays, so nothing is copied and
 * the entries live as long as the program. SiteIndexOf and CountryIndexOf go from a stored value
 * to a position, but they treat a miss differently: the first falls back to entry 0, the second
 * reports -1. SiteText and CountryCode go the other way and derive a text or code from an entry.
 * The order of each array is therefore part of its meaning.
 */
#include "app/core/search_lists.h"

#include "app/core/site_domains.h"
#include "platform/rtl/text_compare.h"
#include "platform/rtl/utf8.h"

namespace hammerlook {
namespace {

// The id comes from the table, never from the shown text.
constexpr SiteEntry kSites[] = {
    {"Deutschland", "EBAY-DE"},     {"Österreich", "EBAY-AT"},   {"Belgien", "EBAY-NLBE"},
    {"Belgien", "EBAY-FRBE"},       {"Kanada", "EBAY-ENCA"},     {"Schweiz", "EBAY-CH"},
    {"Großbritannien", "EBAY-GB"},  {"USA", "EBAY-US"},          {"Australien", "EBAY-AU"},
    {"HongKong", "EBAY-HK"},        {"Malaysia", "EBAY-MY"},     {"Singapur", "EBAY-SG"},
    {"Spanien", "EBAY-ES"},         {"Frankreich", "EBAY-FR"},   {"Indien", "EBAY-IN"},
    {"Italien", "EBAY-IT"},         {"Niederlande", "EBAY-NL"},  {"Phillipinen", "EBAY-PH"},
    {"Polen", "EBAY-PL"},
};

// Deutschland, Österreich and Schweiz stand at the top and again further down, so a text does not
// identify a single position; CountryIndexOf returns the upper one. Each entry ends in its code in
// parentheses and has no earlier "(", which CountryCode relies on. The spelling matters too,
// because stored texts are compared with these entries byte for byte.
constexpr const char* kCountries[] = {
    "Deutschland (DE)", "Österreich (AT)", "Schweiz (CH)", "Afghanistan (AF)", "Ägypten (EG)",
    "Albanien (AL)", "Algerien (DZ)", "Amerikanisch-Samoa (AS)", "Andorra (AD)", "Angola (AO)",
    "Anguilla (AI)", "Antarktis (AQ)", "Antigua und Barbuda (AG)", "Äquatorialguinea (GQ)",
    "Argentinien (AR)", "Armenien (AM)", "Aruba (AW)", "Aserbaidschan (AZ)", "Äthiopien (ET)",
    "Australien (AU)", "Bahamas (BS)", "Bahrain (BH)", "Bangladesch (BD)", "Barbados (BB)",
    "Belgien (BE)", "Belize (BZ)", "Benin (BJ)", "Bermuda (BM)", "Bhutan (BT)", "Bolivien (BO)",
    "Bosnien und Herzegowina (BA)", "Botswana (BW)", "Bouvet-Insel (BV)", "Brasilien (BR)",
    "Britisches Territorium im Ind. Ozean (IO)", "British Virgin Islands (VG)",
    "Brunei Darussalam (BN)", "Bulgarien (BG)", "Burkina Faso (BF)", "Burundi (BI)",
    "Cayman-Inseln (KY)", "Chile (CL)", "China (CN)", "Cocos-Inseln (CC)", "Cook-Inseln (CK)",
    "Costa Rica (CR)", "Dänemark (DK)", "Deutschland (DE)", "Dominica (DM)",
    "Dominikanische Republik (DO)", "Dschibuti (DJ)", "Ecuador (EC)", "El Salvador (SV)",
    "Elfenbeinküste (CI)", "Eritrea (ER)", "Estland (EE)", "Falkland-Inseln (FK)",
    "Färöer-Inseln (FO)", "Fidschi (FJ)", "Finnland (FI)", "Frankreich (FR)",
    "Französische Südgebiete (TF)", "Französisch-Guayana (GF)", "Französisch-Polynesien (PF)",
    "Mazedonien (MK)", "Gabun (GA)", "Gambia (GM)", "Georgien (GE)", "Ghana (GH)",
    "Gibraltar (GI)", "Grenada (GD)", "Griechenland (GR)", "Grönland (GL)", "Großbritannien (GB)",
    "Guadeloupe (GP)", "Guam (GU)", "Guatemala (GT)", "Guernsey (GG)", "Guinea (GN)",
    "Guinea-Bissau (GW)", "Guyana (GY)", "Haiti (HT)", "Heard-und McDonald-Inseln (HM)",
    "Honduras (HN)", "Hong Kong (HK)", "Indien (IN)", "Indonesien (ID)", "Irak (IQ)", "Iran (IR)",
    "Irland (IE)", "Island (IS)", "Israel (IL)", "Italien (IT)", "Jamaika (JM)", "Japan (JP)",
    "Jemen (YE)", "Jersey (JE)", "Jordanien (JO)", "Kambodscha (KH)", "Kamerun (CM)",
    "Kanada (CA)", "Kap Verde (CV)", "Kasachstan (KZ)", "Katar (QA)", "Kenia (KE)",
    "Kirgistan (KG)", "Kiribati (KI)", "Kolumbien (CO)", "Komoren (KM)", "Kongo, Republik (CG)",
    "Kongo, Demokratische Republik (CD)", "Kroatien (HR)", "Kuba (CU)", "Kuwait (KW)", "Laos (LA)",
    "Lesotho (LS)", "Lettland (LV)", "Libanon (LB)", "Liberia (LR)", "Libyen (LY)",
    "Liechtenstein (LI)", "Litauen (LT)", "Luxemburg (LU)", "Macau (MO)", "Madagaskar (MG)",
    "Malawi (MW)", "Malaysia (MY)", "Malediven (MV)", "Mali (ML)", "Malta (MT)", "Marokko (MA)",
    "Marshall-Inseln (MH)", "Martinique (MQ)", "Mauretanien (MR)", "Mauritius (MU)",
    "Mayotte (YT)", "Mexiko (MX)", "Mikronesien (FM)", "Moldawien (MD)", "Monaco (MC)",
    "Mongolei (MN)", "Montenegro (ME)", "Montserrat (MS)", "Mosambik (MZ)", "Myanmar (MM)",
    "Namibia (NA)", "Nauru (NR)", "Nepal (NP)", "Neukaledonien (NC)", "Neuseeland (NZ)",
    "Nicaragua (NI)", "Niederlande (NL)", "Niederländische Antillen (AN)", "Niger (NE)",
    "Nigeria (NG)", "Niue (NU)", "Nördliche Marianen-Inseln (MP)", "Norfolk Island (NF)",
    "Nordkorea (KP)", "Norwegen (NO)", "Oman (OM)", "Österreich (AT)", "Ost-Timor (TP)",
    "Pakistan (PK)", "Palau (PW)", "Panama (PA)", "Papua-Neuguinea (PG)", "Paraguay (PY)",
    "Peru (PE)", "Philippinen (PH)", "Pitcairn (PN)", "Polen (PL)", "Portugal (PT)",
    "Puerto Rico (PR)", "Reunion (RE)", "Ruanda (RW)", "Rumänien (RO)",
    "Russische Föderation (RU)", "Saint Kitts und Nevis (KN)", "Saint Lucia (LC)",
    "Saint Vincent und die Grenadinen (VC)", "Saint-Georgien und die Sandwich-Inseln (GS)",
    "Sambia (ZM)", "Samoa (WS)", "San Marino (SM)", "Sao Tome und Principe (ST)",
    "Saudi-Arabien (SA)", "Schweden (SE)", "Schweiz (CH)", "Senegal (SN)", "Serbien (RS)",
    "Serbien und Montenegro (YU)", "Seychellen (SC)", "Sierra Leone (SL)", "Simbabwe (ZW)",
    "Singapur (SG)", "Slowakische Republik (SK)", "Slowenien (SI)", "Solomon-Inseln (SB)",
    "Somalia (SO)", "Spanien (ES)", "Sri Lanka (LK)", "St. Helena (SH)",
    "St. Pierre und Miquelon (PM)", "Sudan (SD)", "Südafrika (ZA)", "Südkorea (KR)",
    "Suriname (SR)", "Svalbard und Jan-Mayen-Inseln (SJ)", "Swasiland (SZ)", "Syrien (SY)",
    "Tadschikistan (TJ)", "Taiwan (TW)", "Tansania (TZ)", "Thailand (TH)", "Togo (TG)",
    "Tokelau (TK)", "Tonga (TO)", "Trinidad und Tobago (TT)", "Tschad (TD)",
    "Tschechische Republik (CZ)", "Türkei (TR)", "Tunesien (TN)", "Turkmenistan (TM)",
    "Turks-und Caicos-Inseln (TC)", "Tuvalu (TV)", "Uganda (UG)", "Ukraine (UA)", "Ungarn (HU)",
    "USA (US)", "Uruguay (UY)", "USA Militäradresse (AA)", "Usbekistan (UZ)", "Vanuatu (VU)",
    "Vatikanstadt (VA)", "Venezuela (VE)", "Vereinigte Arabische Emirate (AE)", "Vietnam (VN)",
    "US Virgin Islands (VI)", "Wallis und Futuna Inseln (WF)", "Weihnachtsinseln (CX)",
    "Weißrussland (BY)", "Westsahara (EH)", "Zentralafrikanische Republik (CF)", "Zypern (CY)",
};
// The count includes the three repeated countries. Adding or losing an entry stops the build until
// this number is changed as well.
static_assert(std::size(kCountries) == 245);

constexpr const char* kItemConditions[] = {"Alle", "Neu", "Gebraucht"};
constexpr const char* kItemTypes[] = {"Alle", "Auktionen", "Sofortkaufen", "Nur Shop-Artikel"};
// The entries are plain texts; a caller that needs the bounds has to derive them from the text or
// the position.
constexpr const char* kBidRanges[] = {"Alle", "0", "0-1", "0-3", "0-5", "0-10", ">1", ">10", ">20", ">30"};
constexpr const char* kEndDates[] = {"Alle",       "1 Minute",   "3 Minuten", "5 Minuten", "10 Minuten",
                                     "30 Minuten", "1 Stunde",   "2 Stunden", "3 Stunden", "6 Stunden",
                                     "12 Stunden", "1 Tag",      "2 Tage",    "3 Tage",    "5 Tage",
                                     "Zeitbereich"};
// Ties the constant in the header to this list: 16 entries, so position 15 is the last one,
// "Zeitbereich". Only the length is checked, so a reordering that moves "Zeitbereich" would still
// build.
static_assert(std::size(kEndDates) == kEndDateTimeRange + 1);
constexpr const char* kSellerTypes[] = {"Alle", "Privat", "Gewerblich"};

// U+0081 (as older files hold it where "ü" belongs) becomes "ü".
std::string RepairUmlaut(std::string_view text) {
  // Walks the text one code point at a time. NextUtf8CodePoint moves pos forward, and start
  // remembers where the current character began; the loop ends only because pos advances on each
  // pass.
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const auto cp = plat::NextUtf8CodePoint(text, pos);
    // In UTF-8 this code point is the two bytes C2 81. Comparing decoded code points rather than
    // bytes leaves a byte 81 inside another character untouched.
    if (cp && *cp == 0x81) {
      out += "ü";
    } else {
      // Copies the original bytes instead of encoding the code point again, so a sequence that
      // yields no code point is kept as it was.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

std::span<const SiteEntry> Sites() { return kSites; }

// The domain is needed to tell entries apart: "EBAY-NLBE" and "EBAY-FRBE" both have the country
// "Belgien".
std::string SiteText(const SiteEntry& site) {
  return SiteDomainForGlobalId(site.global_id) + " (" + site.country + ")";
}

int SiteIndexOf(std::string_view global_id) {
  for (size_t i = 0; i < std::size(kSites); ++i) {
    // The comparison ignores case, so "ebay-enca" finds "EBAY-ENCA" at position 4.
    if (plat::CompareTextUtf8(kSites[i].global_id, global_id) == 0) return static_cast<int>(i);
  }
  // This is the same value as a real match of "EBAY-DE", so a caller cannot tell from the result
  // that the id was unknown.
  return 0;
}

std::span<const char* const> Countries() { return kCountries; }

// The stored text is repaired first and then has to equal an entry completely, with its code and
// in the same case. "Elfenbeink", U+0081, "ste (CI)" becomes "Elfenbeinküste (CI)" and is found; a
// bare "CI" is not.
int CountryIndexOf(std::string_view stored) {
  const std::string text = RepairUmlaut(stored);
  for (size_t i = 0; i < std::size(kCountries); ++i) {
    if (text == kCountries[i]) return static_cast<int>(i);
  }
  // Callers must test for -1 before using the result as an index.
  return -1;
}

// In "Deutschland (DE)" the "(" is at 12, so reading starts at 13, two steps lead to 15 and the
// result is "DE". Without a "(" the first two characters of the text are returned. For "x(" the
// start equals the length, which substr accepts, and the result is empty.
std::string CountryCode(std::string_view country) {
  const size_t open = country.find('(');
  size_t pos = open == std::string_view::npos ? 0 : open + 1;
  const size_t start = pos;
  // Steps over whole characters, not bytes, so a multi-byte character is never cut in half. The
  // size test ends the loop early when fewer than two characters are left.
  for (int n = 0; n < 2 && pos < country.size(); ++n) plat::NextUtf8CodePoint(country, pos);
  return std::string(country.substr(start, pos - start));
}

// For this and the following accessors, a position in the returned span is a position in the array
// above, and "Alle" is entry 0 in each of these lists.
std::span<const char* const> ItemConditionEntries() { return kItemConditions; }
std::span<const char* const> ItemTypeEntries() { return kItemTypes; }
std::span<const char* const> BidRangeEntries() { return kBidRanges; }
std::span<const char* const> EndDateEntries() { return kEndDates; }
std::span<const char* const> SellerTypeEntries() { return kSellerTypes; }

}  // namespace hammerlook
