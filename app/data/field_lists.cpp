/*
 * Describes the fields of each query and in-memory table as constant rows and turns such rows into
 * live fields. The accessor functions hand out the arrays as spans, and CreatePersistentFields
 * walks one in order: it makes a field of the class that fits the type, sets what the row states,
 * applies the look and attaches the field to the dataset. Members a row leaves out take
 * FieldSpec's defaults, which mean "leave the field as its class made it". Other code finds these
 * fields by name, so the names are a contract that the compiler does not check.
 */
#include "app/data/field_lists.h"

#include <string>

#include "platform/data/field.h"

namespace hammerlook {
namespace {

using plat::ftBoolean;
using plat::ftDateTime;
using plat::ftFloat;
using plat::ftGraphic;
using plat::ftInteger;
using plat::ftMemo;
using plat::ftSmallint;
using plat::ftString;

// Used on numeric columns that are to stand at the left.
constexpr FieldLook kLeft{.align = FieldAlign::Left};
// Given to the Id of kTemplates, kTemplatesCat and kWatcher; the other lists leave their ids
// optional.
constexpr FieldLook kRequired{.required = true};
// The field exists and can be read by name, as TopRatedSeller is in listing_transfer.cpp, but is
// not shown.
constexpr FieldLook kHidden{.hidden = true};
// The field's kind becomes fkCalculated, so its value is computed and not read from a column.
constexpr FieldLook kCalculated{.calculated = true};
// A row has room for one look, so two traits together need a preset of their own.
constexpr FieldLook kCountDown{.align = FieldAlign::Right, .calculated = true};

// The empty braces in a row hold the places of caption and format when only the look is to be set.
// Ids have 38 characters, which fits a GUID text in braces: 32 digits, 4 hyphens and 2 braces.
// MinFeedbackScore and MinQuantity are strings here although they hold numbers, so they must be
// read and written as text.
constexpr FieldSpec kTemplates[] = {
    {"Id", ftString, 38, {}, {}, kRequired},
    {"TemplatesCatId", ftString, 38},
    {"Query", ftString, 94, "Suchbegriff(e)"},
    {"MaxDistance", ftInteger, 0, "Umkreis"},
    {"ItemCondition", ftSmallint, 0, "Artikelzustand", {}, kLeft},
    {"ItemType", ftSmallint, 0, "Auktionstyp", {}, kLeft},
    {"SellerType", ftSmallint, 0, "Verkäufertyp", {}, kLeft},
    {"BidRange", ftSmallint, 0, "Anzahl Gebote", {}, kLeft},
    {"EndDate", ftSmallint, 0, "Angebotsende", {}, kLeft},
    {"EndTimeFrom", ftDateTime, 0, "Angebotsende von"},
    {"EndTimeTo", ftDateTime, 0, "Angebotsende bis"},
    {"FreeShipping", ftBoolean, 0, "Kostenloser Versand"},
    {"InDescription", ftBoolean, 0, "In Beschreibung suchen"},
    {"PayPal", ftBoolean},
    {"Tippfehler", ftBoolean},
    {"MinPrice", ftFloat, 0, "Preis von"},
    {"MaxPrice", ftFloat, 0, "Preis bis"},
    {"PostalCode", ftString, 5, "Postleitzahl"},
    {"ItemLocation", ftSmallint, 0, "Standord/Verfügbarkeit", {}, kLeft},
    {"LocalPickUpOnly", ftBoolean, 0, "Nur Abholung"},
    {"CategoryId", ftString, 6},
    {"Category", ftString, 30, "Kategorie"},
    {"Country", ftString, 50, "Land"},
    {"Plattform", ftString, 50},
    {"WatcherCatId", ftString, 38},
    {"CalcWatcherCatTxt", ftString, 50, "Vorgabekategorie für Artikelbeobachtung", {}, kCalculated},
    {"MinFeedbackScore", ftString, 7, "Bewertungsp. mind."},
    {"MinQuantity", ftString, 5, "Verf. Menge mind."},
    {"Seller", ftString, 255, "Verkäufer"},
    {"SellerExclude", ftString, 255, "Auszuschl. Verkäufer"},
    {"SellerTopRated", ftBoolean, 0, "Top-Bewertung"},
};

// ParentId holds the Id of another row and therefore has the same width.
constexpr FieldSpec kTemplatesCat[] = {
    {"Id", ftString, 38, {}, {}, kRequired},
    {"Txt", ftString, 50},
    {"ParentId", ftString, 38},
};

// Same columns as kTemplatesCat, but without a required Id.
constexpr FieldSpec kWatcherCat[] = {
    {"Id", ftString, 38},
    {"Txt", ftString, 50},
    {"ParentId", ftString, 38},
};

// listing_transfer.cpp reads and writes these fields by name, so a renamed or dropped row breaks
// the lookups there at run time only. BidCount, Quantity and QuantitySold are ftSmallint, which is
// why that code limits counts to 32767 before storing them.
constexpr FieldSpec kWatcher[] = {
    {"Id", ftString, 38, {}, {}, kRequired},
    {"WatcherCatId", ftString, 38},
    {"ItemId", ftString, 19, "Artikel-Nr."},
    {"Title", ftString, 100, "Artikelbezeichnung"},
    {"SubTitle", ftString, 100, "Untertitel"},
    {"BuyItNowPrice", ftFloat, 0, "Sofort & Neu", "0.00"},
    {"CurrentPrice", ftFloat, 0, "Preis", "0.00"},
    {"ShippingCost", ftFloat, 0, "Versandkosten", "0.00"},
    {"Gesamt", ftFloat, 0, {}, "0.00"},
    {"Currency", ftString, 3, "Währung"},
    {"Category", ftString, 30, "Kategorie"},
    {"Category2", ftString, 30, "Kategorie 2"},
    {"StartTime", ftDateTime, 0, "Start"},
    {"EndTime", ftDateTime, 0, "Angebotsende"},
    {"BidCount", ftSmallint, 0, "Gebote"},
    {"PositiveFeedback", ftFloat, 0, "Positives Feedback", "0.# %"},
    {"FeedbackScore", ftInteger, 0, "Bewertungszahl"},
    {"ListingType", ftSmallint, 0, "Angebotstyp"},
    {"ItemCondition", ftString, 50, "Artikelzustand"},
    {"Country", ftString, 2, "Land"},
    {"PostalCode", ftString, 7, "PLZ"},
    {"Location", ftString, 45, "Artikelstandort"},
    {"CategoryPath", ftString, 180, "Kategorie-Pfad"},
    {"CategoryPath2", ftString, 180, "Kategorie-Pfad 2"},
    {"PayPal", ftBoolean},
    {"eBayPlus", ftBoolean, 0, "eBay Plus"},
    {"Shop", ftBoolean, 0, "Shop-Artikel"},
    {"CalcCountDown", ftDateTime, 0, "Restzeit", {}, kCountDown},
    {"Bemerk", ftString, 75, "Notiz"},
    {"HighBidder", ftString, 60, "Höchstbietender"},
    {"Seller", ftString, 60, "Verkäufer"},
    {"Quantity", ftSmallint, 0, "Angebotene Stückzahl"},
    {"QuantitySold", ftSmallint, 0, "Verkaufte Stückzahl"},
    {"ShipToLocations", ftString, 30, "Versand nach"},
    {"GalleryUrl", ftString, 100},
    {"DatRefresh", ftDateTime, 0, "Letzte Aktualisierung"},
    {"CalcWatcherCatTxt", ftString, 50, "Kategorie Beobachtung", {}, kCalculated},
    {"ShopName", ftString, 180, "Shop"},
    {"ShopURL", ftString, 255},
    {"Plattform", ftString, 50},
    {"TopRatedSeller", ftBoolean, 0, "Top-Bewertung", {}, kHidden},
    {"BestOfferEnabled", ftBoolean, 0, "Preisvorschlag"},
};

// The long text is kept apart from the watch list row and is found through WatcherId.
constexpr FieldSpec kDescr[] = {
    {"Id", ftString, 38},
    {"WatcherId", ftString, 38},
    {"Descr", ftMemo},
};

// Shares most names with kWatcher, and the common read functions in listing_transfer.cpp rely on
// that. Types and sizes are set separately, though: BidCount and QuantitySold are ftInteger here
// and ftSmallint there, so a change to one list does not reach the other.
constexpr FieldSpec kResults[] = {
    {"Id", ftString, 38},
    {"ItemId", ftString, 20, "Artikel-Nr."},
    {"Title", ftString, 100, "Artikelbezeichnung"},
    {"BuyItNowPrice", ftFloat, 0, "Sofort kaufen", "0.00"},
    {"CurrentPrice", ftFloat, 0, "Preis", "0.00"},
    {"BidCount", ftInteger, 0, "Gebote", "#", kLeft},
    {"SubTitle", ftString, 100, "Untertitel"},
    {"ListingType", ftInteger, 0, "Angebotstyp", {}, kLeft},
    {"ItemCondition", ftString, 50, "Artikelzustand"},
    {"FeedbackScore", ftInteger, 0, "Bewertungszahl", {}, kLeft},
    {"PositiveFeedback", ftFloat, 0, "Positives Feedback", "0.# %", kLeft},
    {"PostalCode", ftString, 7, "PLZ"},
    {"Country", ftString, 2},
    {"Currency", ftString, 3, "Währung"},
    {"StartTime", ftDateTime, 0, "Start"},
    {"EndTime", ftDateTime, 0, "Angebotsende"},
    {"ShippingCost", ftFloat, 0, "Versandkosten", "0.00"},
    {"Gesamt", ftFloat, 0, "Gesamtpreis", "0.00"},
    {"CalcCountDown", ftDateTime, 0, "Restzeit", {}, kCountDown},
    {"Category", ftString, 30, "Kategorie"},
    {"Category2", ftString, 30, "Kategorie 2"},
    {"CategoryPath", ftString, 180, "Kategorie-Pfad"},
    {"CategoryPath2", ftString, 180, "Kategorie-Pfad 2"},
    {"Shop", ftBoolean, 0, "Shop-Artikel"},
    {"PayPal", ftBoolean},
    {"eBayPlus", ftBoolean, 0, "eBay Plus"},
    {"RecentListing", ftBoolean, 0, "Neues Angebot"},
    {"TemplateId", ftString, 38},
    {"WatcherCatId", ftString, 38},
    {"Location", ftString, 45, "Artikelstandort"},
    {"HighBidder", ftString, 60, "Höchstbietender"},
    {"Seller", ftString, 60, "Verkäufer"},
    {"Quantity", ftSmallint, 0, "Angebotene Stückzahl"},
    {"QuantitySold", ftInteger, 0, "Verkaufte Stückzahl"},
    {"ShipToLocations", ftString, 30, "Versand nach"},
    {"GalleryUrl", ftString, 100},
    {"DatRefresh", ftDateTime, 0, "Letzte Aktualisierung"},
    {"Picture", ftGraphic, 0, "Bild"},
    {"ShopName", ftString, 180, "Shop"},
    {"ShopURL", ftString, 255},
    {"Plattform", ftString, 20},
    {"TopRatedSeller", ftBoolean, 0, "Top-Bewertung", {}, kHidden},
    {"BestOfferEnabled", ftBoolean, 0, "Preisvorschlag"},
};

// Has no id of its own; ResultsId is the key by which a result's text is looked up.
constexpr FieldSpec kDescrResults[] = {
    {"ResultsId", ftString, 38},
    {"Descr", ftMemo},
};

// A tree stored as flat rows: ParentId refers to a CategoryId, hence the equal width.
constexpr FieldSpec kCategories[] = {
    {"CategoryId", ftString, 10},
    {"ParentId", ftString, 10},
    {"Name", ftString, 30},
    {"LeafCategory", ftBoolean},
    {"CategoryLevel", ftSmallint},
};

// Nr is as wide as ItemId in kResults, so an article number from there fits.
constexpr FieldSpec kPictures[] = {
    {"Nr", ftString, 20, "Artikel-Nr."},
    {"GalleryUrl", ftString, 100, "Artikelbild"},
    {"Picture", ftGraphic, 0, "Galleriebild"},
};

// Visibility and required are set in both directions, while alignment and kind are touched only
// when the look asks for it. kCountDown thus gives a right-justified, visible, optional,
// calculated field; an empty look keeps the alignment and kind of the field's class.
void ApplyLook(plat::TField& field, const FieldLook& look) {
  if (look.align == FieldAlign::Left) field.SetAlignment(plat::TAlignment::taLeftJustify);
  if (look.align == FieldAlign::Right) field.SetAlignment(plat::TAlignment::taRightJustify);
  field.SetVisible(!look.hidden);
  field.SetRequired(look.required);
  if (look.calculated) field.SetFieldKind(plat::fkCalculated);
}

}  // namespace

// The span takes its length from the array, so a new row needs no change here. The arrays have
// static storage, so a caller may keep the span.
std::span<const FieldSpec> TemplatesFields() { return kTemplates; }
std::span<const FieldSpec> TemplatesCatFields() { return kTemplatesCat; }
std::span<const FieldSpec> WatcherCatFields() { return kWatcherCat; }
std::span<const FieldSpec> WatcherFields() { return kWatcher; }
std::span<const FieldSpec> DescrFields() { return kDescr; }
std::span<const FieldSpec> ResultsFields() { return kResults; }
std::span<const FieldSpec> DescrResultsFields() { return kDescrResults; }
std::span<const FieldSpec> CategoriesFields() { return kCategories; }
std::span<const FieldSpec> PicturesFields() { return kPictures; }

// Each call makes a new set of fields, so a dataset should pass through here once. As an example,
// the "Gesamt" row of kWatcher (size 0, no caption, format "0.00") gets its name and display
// format, while size and caption stay untouched.
void CreatePersistentFields(plat::TDataSet& dataset, std::span<const FieldSpec> specs) {
  for (const FieldSpec& spec : specs) {
    // The dataset is passed as the owner and frees the field, so the raw pointer is not deleted
    // here.
    plat::TField* field = plat::DefaultFieldClass(spec.type)(&dataset);
    field->SetFieldName(std::string(spec.name));
    // Numbers, dates, memos and pictures have size 0 in the lists; only strings state a length.
    if (spec.size > 0) field->SetSize(spec.size);
    if (!spec.label.empty()) field->SetDisplayLabel(std::string(spec.label));
    if (!spec.format.empty()) field->SetDisplayFormat(std::string(spec.format));
    ApplyLook(*field, spec.look);
    // Attached last, so the dataset receives a field whose name, size and kind are already
    // settled.
    field->SetDataSet(&dataset);
  }
}

}  // namespace hammerlook
