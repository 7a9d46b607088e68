// TemplateToSearch and SearchToTemplate over the real Templates table.
#include "app/control/template_record.h"

#include <gtest/gtest.h>

#include "app/data/data_test_fixture.h"

namespace hammerlook {
namespace {

class TemplateRecordTest : public DataModuleTest {};

// The reading side starts from a fresh TSearch, so a column forgotten in either function shows up
// in the final comparison where the value set here differs from the default. The enumerations that
// take part use their last entries, which also tests the upper bound of the range check.
TEST_F(TemplateRecordTest, EveryColumnRoundTripsAndNoDateIsNull) {
  TDMDB& d = Open();
  d.QryTemplates.Open();
  TSearch s;
  s.Country = "Schweiz (CH)";
  s.ItemLocation = ilAvailableIn;
  s.Query = "Rad";
  s.InDescription = s.PayPal = s.SellerTopRated = s.LocalPickUpOnly = s.FreeShipping = s.Tippfehler = true;
  s.ItemType = itStoreInventoryOnly;
  s.Seller = "anna";
  s.SellerExclude = "bert";
  s.SellerType = stCommercial;
  s.ItemCondition = icUsed;
  s.BidRange = 7;
  s.EndDate = 15;
  s.EndTimeFrom = 46100.25;
  s.EndTimeTo = kNoDate;
  s.MinPrice = 10.5;
  s.MaxPrice = -1;
  s.MinFeedbackScore = "10";
  s.MinQuantity = "2";
  s.Plattform = "EBAY-AT";
  s.PostalCode = "10115";
  s.MaxDistance = 25;
  s.CategoryId = "1234";
  s.Category = "Fahrräder";
  s.WatcherCatId = "{W}";
  d.QryTemplates.Append();
  SearchToTemplate(s, d.QryTemplates);
  d.QryTemplates.Post();
  EXPECT_TRUE(d.QryTemplates.FieldByName("EndTimeTo").IsNull());
  TSearch back;
  TemplateToSearch(d.QryTemplates, back);
  TSearch expected = s;
  // SearchToTemplate does not write Id, so the expected value has to come from the row itself.
  expected.Id = d.QryTemplates.FieldByName("Id").AsString();
  expected.EndTimeTo = 0;  // NULL reads as 0
  EXPECT_EQ(back, expected);
}

TEST_F(TemplateRecordTest, NullAndOutOfRangeValuesReadAsTheFirstEntry) {
  TDMDB& d = Open();
  d.QryTemplates.Open();
  d.QryTemplates.Append();
  // 9 lies above the last item type and -2 below zero, which covers both ends of the range check.
  d.QryTemplates.FieldByName("ItemType").SetAsInteger(9);
  d.QryTemplates.FieldByName("SellerType").SetAsInteger(-2);
  d.QryTemplates.Post();
  TSearch back;
  // A leftover value shows that a NULL column overwrites the field and does not skip it.
  back.Query = "old";
  TemplateToSearch(d.QryTemplates, back);
  EXPECT_EQ(back.Query, "");
  EXPECT_EQ(back.ItemType, itAllItemTypes);
  EXPECT_EQ(back.SellerType, stNone);
  EXPECT_EQ(back.MinPrice, 0);
  EXPECT_FALSE(back.PayPal);
}

}  // namespace
}  // namespace hammerlook
