/*
 * Copies a search between the current row of a dataset and a TSearch, one assignment per field in
 * either direction. Both functions wrap the dataset in a short-lived Columns helper that finds
 * fields by name; reads use its NULL-aware getters, while writes set the field directly, apart
 * from the two dates. The two lists must stay in step, because a value missing from one of them is
 * lost on a round trip. Neither function moves the cursor or posts, so the caller chooses the row,
 * puts it into insert or edit state and posts it.
 */
#include "app/control/template_record.h"

namespace hammerlook {
namespace {

// Keeps a reference to the dataset and no copy of the row: a getter called after the cursor moves
// sees the new row.
class Columns {
 public:
  explicit Columns(plat::TDataSet& ds) : ds_(ds) {}
  plat::TField& F(const char* name) const { return ds_.FieldByName(name); }
  std::string Text(const char* name) const { return F(name).IsNull() ? "" : F(name).AsString(); }
  int32_t Int(const char* name) const { return F(name).IsNull() ? 0 : F(name).AsInteger(); }
  double Float(const char* name) const { return F(name).IsNull() ? 0 : F(name).AsFloat(); }
  bool Bool(const char* name) const { return !F(name).IsNull() && F(name).AsBoolean(); }
  plat::TDateTime Date(const char* name) const { return F(name).IsNull() ? 0 : F(name).AsDateTime(); }
  template <class E>
  E Enum(const char* name, E last) const {
    // The range is tested before the cast, so a stray ordinal such as 9 for ItemType becomes E{}.
    // The caller must pass the highest enumerator as last; one appended later reads back as E{}
    // until that argument is raised.
    const int32_t v = Int(name);
    return v >= 0 && v <= static_cast<int32_t>(last) ? static_cast<E>(v) : E{};
  }

  // The comparison with kNoDate is exact, so 0 counts as a date and is stored.
  void SetDate(const char* name, plat::TDateTime value) const {
    if (value == kNoDate) {
      F(name).Clear();
    } else {
      F(name).SetAsDateTime(value);
    }
  }

 private:
  plat::TDataSet& ds_;
};

}  // namespace

// Fields assigned here are overwritten even where the column is NULL, so a reused TSearch keeps no
// old values in them.
void TemplateToSearch(plat::TDataSet& templates, TSearch& s) {
  const Columns c(templates);
  s.Id = c.Text("Id");
  s.Query = c.Text("Query");
  s.MaxDistance = c.Int("MaxDistance");
  s.ItemCondition = c.Enum("ItemCondition", icUsed);
  s.ItemType = c.Enum("ItemType", itStoreInventoryOnly);
  s.SellerType = c.Enum("SellerType", stCommercial);
  s.BidRange = c.Int("BidRange");
  s.EndDate = c.Int("EndDate");
  s.EndTimeFrom = c.Date("EndTimeFrom");
  s.EndTimeTo = c.Date("EndTimeTo");
  s.FreeShipping = c.Bool("FreeShipping");
  s.InDescription = c.Bool("InDescription");
  s.PayPal = c.Bool("PayPal");
  s.Tippfehler = c.Bool("Tippfehler");
  s.MinPrice = c.Float("MinPrice");
  s.MaxPrice = c.Float("MaxPrice");
  s.PostalCode = c.Text("PostalCode");
  s.ItemLocation = c.Enum("ItemLocation", ilAvailableIn);
  s.LocalPickUpOnly = c.Bool("LocalPickUpOnly");
  s.CategoryId = c.Text("CategoryId");
  s.Category = c.Text("Category");
  s.Country = c.Text("Country");
  s.Plattform = c.Text("Plattform");
  s.WatcherCatId = c.Text("WatcherCatId");
  s.MinFeedbackScore = c.Text("MinFeedbackScore");
  s.MinQuantity = c.Text("MinQuantity");
  s.Seller = c.Text("Seller");
  s.SellerExclude = c.Text("SellerExclude");
  s.SellerTopRated = c.Bool("SellerTopRated");
}

void SearchToTemplate(const TSearch& s, plat::TDataSet& templates) {
  const Columns c(templates);
  c.F("Query").SetAsString(s.Query);
  c.F("MaxDistance").SetAsInteger(s.MaxDistance);
  // Enumerations go in as their ordinals, so reordering the enumerators would change the meaning
  // of rows already stored.
  c.F("ItemCondition").SetAsInteger(s.ItemCondition);
  c.F("ItemType").SetAsInteger(s.ItemType);
  c.F("SellerType").SetAsInteger(s.SellerType);
  c.F("BidRange").SetAsInteger(s.BidRange);
  c.F("EndDate").SetAsInteger(s.EndDate);
  c.SetDate("EndTimeFrom", s.EndTimeFrom);
  c.SetDate("EndTimeTo", s.EndTimeTo);
  c.F("FreeShipping").SetAsBoolean(s.FreeShipping);
  c.F("InDescription").SetAsBoolean(s.InDescription);
  c.F("PayPal").SetAsBoolean(s.PayPal);
  c.F("Tippfehler").SetAsBoolean(s.Tippfehler);
  c.F("MinPrice").SetAsFloat(s.MinPrice);
  c.F("MaxPrice").SetAsFloat(s.MaxPrice);
  c.F("PostalCode").SetAsString(s.PostalCode);
  c.F("ItemLocation").SetAsInteger(s.ItemLocation);
  c.F("LocalPickUpOnly").SetAsBoolean(s.LocalPickUpOnly);
  c.F("CategoryId").SetAsString(s.CategoryId);
  c.F("Category").SetAsString(s.Category);
  c.F("Country").SetAsString(s.Country);
  c.F("Plattform").SetAsString(s.Plattform);
  c.F("WatcherCatId").SetAsString(s.WatcherCatId);
  c.F("MinFeedbackScore").SetAsString(s.MinFeedbackScore);
  c.F("MinQuantity").SetAsString(s.MinQuantity);
  c.F("Seller").SetAsString(s.Seller);
  c.F("SellerExclude").SetAsString(s.SellerExclude);
  c.F("SellerTopRated").SetAsBoolean(s.SellerTopRated);
}

}  // namespace hammerlook
