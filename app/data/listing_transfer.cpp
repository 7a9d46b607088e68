/*
 * Copies a listing between a TAuction and the current row of the results or the watch list, field
 * by field and by name. Row wraps the dataset and turns NULL into neutral values. Values for which
 * TAuction has an "unknown" mark are copied only when they are known, so the target otherwise
 * keeps what it had. Descriptions live in tables of their own and are found by the row's id. The
 * caller places the cursor on the right row beforehand.
 */
#include "app/data/listing_transfer.h"

#include <algorithm>
#include <limits>

namespace hammerlook {
namespace {

constexpr int32_t kSmallintMax = std::numeric_limits<int16_t>::max();

// The row's fields by name; NULL reads as 0, "" or false.
class Row {
 public:
  explicit Row(plat::TDataSet& DataSet) : FDataSet(DataSet) {}
  // Looks the field up in the dataset's current record on every call, so a Row follows the cursor
  // and holds no copy of the values.
  plat::TField& Field(const char* Name) const { return FDataSet.FieldByName(Name); }
  bool IsNull(const char* Name) const { return Field(Name).IsNull(); }
  std::string Text(const char* Name) const { return Field(Name).AsString(); }
  int32_t Int(const char* Name) const { return IsNull(Name) ? 0 : Field(Name).AsInteger(); }
  double Float(const char* Name) const { return IsNull(Name) ? 0 : Field(Name).AsFloat(); }
  bool Bool(const char* Name) const { return !IsNull(Name) && Field(Name).AsBoolean(); }
  plat::TDateTime Date(const char* Name) const { return IsNull(Name) ? 0 : Field(Name).AsDateTime(); }

  void SetText(const char* Name, const std::string& Value) const { Field(Name).SetAsString(Value); }
  void SetInt(const char* Name, int32_t Value) const { Field(Name).SetAsInteger(Value); }
  // A count the SMALLINT column could not hold is stored as its largest value.
  void SetCount(const char* Name, int32_t Value) const {
    // The column's type decides: 40000 becomes 32767 in the ftSmallint Quantity of the watch list,
    // while an ftInteger column takes it unchanged. The lower limit is -32767 - 1 = -32768.
    plat::TField& field = Field(Name);
    field.SetAsInteger(field.DataType() == plat::ftSmallint ? std::clamp<int32_t>(Value, -kSmallintMax - 1, kSmallintMax)
                                                           : Value);
  }
  void SetFloat(const char* Name, double Value) const { Field(Name).SetAsFloat(Value); }
  void SetBool(const char* Name, bool Value) const { Field(Name).SetAsBoolean(Value); }
  void SetDate(const char* Name, plat::TDateTime Value) const { Field(Name).SetAsDateTime(Value); }

 private:
  plat::TDataSet& FDataSet;
};

// The range is tested before the cast, so an unknown number in the table becomes ltNone and not an
// invalid enum value. NULL arrives here as 0.
TListingType ListingTypeOf(int32_t Ordinal) {
  return Ordinal >= ltNone && Ordinal <= ltFixedPrice ? static_cast<TListingType>(Ordinal) : ltNone;
}

// Serves both tables, so a field added here must exist in kResults as well as in kWatcher.
void ReadCommonTexts(const Row& R, TAuction& A) {
  A.ItemId = R.Text("ItemId");
  A.Title = R.Text("Title");
  A.SubTitle = R.Text("SubTitle");
  A.ItemCondition = R.Text("ItemCondition");
  A.HighBidder = R.Text("HighBidder");
  A.Seller = R.Text("Seller");
  A.PostalCode = R.Text("PostalCode");
  A.Location = R.Text("Location");
  A.Country = R.Text("Country");
  A.ShipToLocations = R.Text("ShipToLocations");
  A.Currency = R.Text("Currency");
  A.Category = R.Text("Category");
  A.Category2 = R.Text("Category2");
  A.CategoryPath = R.Text("CategoryPath");
  A.CategoryPath2 = R.Text("CategoryPath2");
  A.GalleryUrl = R.Text("GalleryUrl");
  A.ShopName = R.Text("ShopName");
  A.ShopURL = R.Text("ShopURL");
  A.Plattform = R.Text("Plattform");
}

// Copies without a test: a NULL column overwrites the auction's value with 0 or false, unlike in
// ReadMarkedValues.
void ReadCommonFlags(const Row& R, TAuction& A) {
  A.BidCount = R.Int("BidCount");
  A.ListingType = ListingTypeOf(R.Int("ListingType"));
  A.Shop = R.Bool("Shop");
  A.BestOfferEnabled = R.Bool("BestOfferEnabled");
  A.StartTime = R.Date("StartTime");
  A.EndTime = R.Date("EndTime");
  A.PayPal = R.Bool("PayPal");
  A.eBayPlus = R.Bool("eBayPlus");
  A.TopRatedSeller = R.Bool("TopRatedSeller");
}

// A price of 0 counts as unknown, so NULL, read as 0, drops out by itself. For feedback and
// shipping 0 is a real value, which is why they need their own NULL test: shipping of 0 is copied,
// NULL or -1 leaves the auction's value alone.
void ReadMarkedValues(const Row& R, TAuction& A) {
  if (R.Float("BuyItNowPrice") > 0) A.BuyItNowPrice = R.Float("BuyItNowPrice");
  if (R.Float("CurrentPrice") > 0) A.CurrentPrice = R.Float("CurrentPrice");
  if (!R.IsNull("PositiveFeedback") && R.Float("PositiveFeedback") > -1) A.PositiveFeedback = R.Float("PositiveFeedback");
  if (!R.IsNull("ShippingCost") && R.Float("ShippingCost") > -1) A.ShippingCost = R.Float("ShippingCost");
}

// HighBidder is absent here because WriteMarkedValues stores it, and only for refreshed listings.
void WriteTexts(const TAuction& A, const Row& R) {
  R.SetText("Category", A.Category);
  R.SetText("Category2", A.Category2);
  R.SetText("CategoryPath", A.CategoryPath);
  R.SetText("CategoryPath2", A.CategoryPath2);
  R.SetText("Country", A.Country);
  R.SetText("Currency", A.Currency);
  R.SetText("ItemId", A.ItemId);
  R.SetText("ItemCondition", A.ItemCondition);
  R.SetText("PostalCode", A.PostalCode);
  R.SetText("SubTitle", A.SubTitle);
  R.SetText("Title", A.Title);
  R.SetText("ShipToLocations", A.ShipToLocations);
  R.SetText("ShopName", A.ShopName);
  R.SetText("ShopURL", A.ShopURL);
  R.SetText("Plattform", A.Plattform);
  R.SetText("Seller", A.Seller);
  R.SetText("Location", A.Location);
  R.SetText("GalleryUrl", A.GalleryUrl);
}

void WriteValues(const TAuction& A, const Row& R) {
  R.SetDate("EndTime", A.EndTime);
  R.SetDate("StartTime", A.StartTime);
  R.SetBool("BestOfferEnabled", A.BestOfferEnabled);
  R.SetFloat("Gesamt", A.Gesamt);
  R.SetInt("ListingType", A.ListingType);
  R.SetBool("PayPal", A.PayPal);
  R.SetBool("eBayPlus", A.eBayPlus);
  R.SetBool("Shop", A.Shop);
  R.SetBool("TopRatedSeller", A.TopRatedSeller);
}

// Leaves the column alone when the auction's value is unknown: a BidCount of 0 does not replace a
// stored 5. The limits differ by field, as 0 is a valid feedback or shipping value but not a valid
// price.
void WriteMarkedValues(const TAuction& A, const Row& R) {
  if (A.BidCount > 0) R.SetCount("BidCount", A.BidCount);
  if (A.BuyItNowPrice > 0) R.SetFloat("BuyItNowPrice", A.BuyItNowPrice);
  if (A.CurrentPrice > 0) R.SetFloat("CurrentPrice", A.CurrentPrice);
  if (A.FeedbackScore >= 0) R.SetInt("FeedbackScore", A.FeedbackScore);
  if (A.PositiveFeedback > -1) R.SetFloat("PositiveFeedback", A.PositiveFeedback);
  if (A.ShippingCost > -1) R.SetFloat("ShippingCost", A.ShippingCost);
  // A DatRefresh of 0 means that the listing was not refreshed, so the bidder and the quantities
  // in the row stay. After a refresh they are written even when empty or 0.
  if (A.DatRefresh != 0) {
    R.SetDate("DatRefresh", A.DatRefresh);
    R.SetText("HighBidder", A.HighBidder);
    R.SetCount("Quantity", A.Quantity);
    R.SetCount("QuantitySold", A.QuantitySold);
  }
}

}  // namespace

void ReadAuctionFromResults(TDMDB& DMDB, TAuction& Auction) {
  const Row row(DMDB.QryResults);
  ReadCommonTexts(row, Auction);
  Auction.WatcherCatId = row.Text("WatcherCatId");
  ReadCommonFlags(row, Auction);
  Auction.RecentListing = row.Bool("RecentListing");
  Auction.DatRefresh = row.Date("DatRefresh");
  // The NULL test keeps the auction's own value, where Int alone would put a 0 in its place.
  if (!row.IsNull("Quantity")) Auction.Quantity = row.Int("Quantity");
  if (!row.IsNull("QuantitySold")) Auction.QuantitySold = row.Int("QuantitySold");
  if (!row.IsNull("FeedbackScore") && row.Int("FeedbackScore") >= 0) Auction.FeedbackScore = row.Int("FeedbackScore");
  ReadMarkedValues(row, Auction);
  if (!row.IsNull("Gesamt")) Auction.Gesamt = row.Float("Gesamt");
  // Without a matching row the result is null or empty, and the auction keeps the description it
  // had.
  const plat::Variant description =
      DMDB.QryDescrResults.Lookup("ResultsId", plat::Variant(row.Text("Id")), "Descr");
  if (!description.IsNull() && !description.IsEmpty()) Auction.Description = description.AsString();
}

void ReadAuctionFromWatcher(TDMDB& DMDB, TAuction& Auction) {
  const Row row(DMDB.QryWatcher);
  ReadCommonTexts(row, Auction);
  Auction.Bemerk = row.Text("Bemerk");
  ReadCommonFlags(row, Auction);
  // Quantity and Gesamt are taken without a NULL test here, so NULL becomes 0;
  // ReadAuctionFromResults keeps the earlier value instead.
  Auction.Quantity = row.Int("Quantity");
  Auction.Gesamt = row.Float("Gesamt");
  if (!row.IsNull("QuantitySold") && row.Int("QuantitySold") >= 0) Auction.QuantitySold = row.Int("QuantitySold");
  if (!row.IsNull("FeedbackScore") && row.Int("FeedbackScore") >= 0) Auction.FeedbackScore = row.Int("FeedbackScore");
  ReadMarkedValues(row, Auction);
  if (!row.IsNull("DatRefresh")) Auction.DatRefresh = row.Date("DatRefresh");
  ReadWatcherDescription(DMDB, Auction, row.Text("Id"));
}

// Leaves Description untouched when no row exists for the id.
void ReadWatcherDescription(TDMDB& DMDB, TAuction& Auction, const std::string& WatcherId) {
  nimbra::TNIMBRAQuery& descr = DMDB.QryDescr;
  // QryDescr is shared with SaveWatcherDescription. It is closed before the parameter changes and
  // opened again, so that the query runs for the new id.
  descr.Close();
  descr.ParamByName("WatcherId").SetAsString(WatcherId);
  descr.Open();
  if (!descr.IsEmpty()) Auction.Description = descr.FieldByName("Descr").AsString();
  descr.Close();
}

// Neither starts an edit nor posts: the caller puts the dataset into insert or edit state first
// and posts afterwards.
void WriteAuctionToWatcher(const TAuction& Auction, plat::TDataSet& DataSet) {
  const Row row(DataSet);
  WriteTexts(Auction, row);
  WriteValues(Auction, row);
  WriteMarkedValues(Auction, row);
}

void SaveWatcherDescription(TDMDB& DMDB, const TAuction& Auction, const std::string& WatcherId) {
  nimbra::TNIMBRAQuery& descr = DMDB.QryDescr;
  descr.Close();
  descr.ParamByName("WatcherId").SetAsString(WatcherId);
  descr.Open();
  // Decides between a new row and a change, so that saving twice for one id does not add a second
  // row. Only a new row needs its WatcherId set.
  if (descr.IsEmpty()) {
    descr.Insert();
    descr.FieldByName("WatcherId").SetAsString(WatcherId);
  } else {
    descr.Edit();
  }
  descr.FieldByName("Descr").SetAsString(Auction.Description);
  descr.Post();
  descr.Close();
}

// The table is in memory, so the row is found with Locate and no query is reopened. As above, an
// existing row is changed and a missing one added with its key; an empty description is stored as
// well and replaces the old text.
void SaveResultDescription(TDMDB& DMDB, const TAuction& Auction, const std::string& ResultsId) {
  plat::TMemDataSet& descr = DMDB.QryDescrResults;
  if (descr.Locate("ResultsId", plat::Variant(ResultsId), {})) {
    descr.Edit();
  } else {
    descr.Insert();
    descr.FieldByName("ResultsId").SetAsString(ResultsId);
  }
  descr.FieldByName("Descr").SetAsString(Auction.Description);
  descr.Post();
}

}  // namespace hammerlook
