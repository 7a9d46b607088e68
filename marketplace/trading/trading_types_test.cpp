// The generated Trading types through their facades: the class ids the
// service names, set_ and is_ of the enumerations, and new record and call
// objects with their whole trees. With trading_xml_test.cpp the one test file
// that includes every facade; tests that need no facade live in
// trading_tables_test.cpp.
#include <gtest/gtest.h>

#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_all.h"
#include "marketplace/trading/trading_test_util.h"

namespace market::trading {
namespace {

using namespace std::string_literals;

using TradingTypes = RegisteredTrading;

// A class id can be read in three places: the facade's constant, the ClassInfo table and a created
// object. All three must give the same number for a class, since code may use any of them to
// recognise it.
TEST_F(TradingTypes, ClassIdsTheServiceNames) {
  struct Case {
    const ClassInfo& info;
    uint16_t kRTTIID;
    // Written as a literal so that the three sources are not merely compared with each other: if
    // all of them shifted together, the row would still fail.
    uint16_t id;
  } cases[] = {
      {TeBayT_string_Info, TeBayT_string::kRTTIID, 0},
      {TeBayT_positiveInteger_Info, TeBayT_positiveInteger::kRTTIID, 15},
      {TeBayT_AbstractRequestType_Info, TeBayT_AbstractRequestType::kRTTIID, 16},
      {TeBayT_AbstractResponseType_Info, TeBayT_AbstractResponseType::kRTTIID, 17},
      {TeBayT_AccessRuleCurrentStatusCodeType_Info, TeBayT_AccessRuleCurrentStatusCodeType::kRTTIID, 18},
      {TeBayT_AddDisputeResponseRequestType_Info, TeBayT_AddDisputeResponseRequestType::kRTTIID, 32},
      {TeBayT_AddDisputeResponseResponse_Info, TeBayT_AddDisputeResponseResponse::kRTTIID, 35},
      {TeBayT_AddItemRequestContainerType_Info, TeBayT_AddItemRequestContainerType::kRTTIID, 46},
      {TeBayT_AddItemResponseType_Info, TeBayT_AddItemResponseType::kRTTIID, 47},
      {TeBayT_AddToWatchListRequest_Info, TeBayT_AddToWatchListRequest::kRTTIID, 103},
      {TeBayT_CountryCodeType_Info, TeBayT_CountryCodeType::kRTTIID, 270},
      {TeBayT_CountryDetailsType_Info, TeBayT_CountryDetailsType::kRTTIID, 271},
      {TeBayT_CurrencyCodeType_Info, TeBayT_CurrencyCodeType::kRTTIID, 277},
      {TeBayT_EndItemRequestContainerType_Info, TeBayT_EndItemRequestContainerType::kRTTIID, 386},
      {TeBayT_EndItemResponseType_Info, TeBayT_EndItemResponseType::kRTTIID, 387},
      {TeBayT_GeteBayOfficialTimeResponse_Info, TeBayT_GeteBayOfficialTimeResponse::kRTTIID, 528},
      {TeBayT_GetItemRequest_Info, TeBayT_GetItemRequest::kRTTIID, 534},
      {TeBayT_ItemBidDetailsType_Info, TeBayT_ItemBidDetailsType::kRTTIID, 744},
      {TeBayT_ItemCompatibilityEnabledCodeType_Info, TeBayT_ItemCompatibilityEnabledCodeType::kRTTIID, 745},
      {TeBayT_ItemCompatibilityEnabledDefinitionType_Info, TeBayT_ItemCompatibilityEnabledDefinitionType::kRTTIID, 746},
      {TeBayT_ItemConditionCodeType_Info, TeBayT_ItemConditionCodeType::kRTTIID, 749},
      {TeBayT_ItemType_Info, TeBayT_ItemType::kRTTIID, 768},
      {TeBayT_LeaveFeedbackRequestType_Info, TeBayT_LeaveFeedbackRequestType::kRTTIID, 772},
      {TeBayT_ListingDetailsType_Info, TeBayT_ListingDetailsType::kRTTIID, 780},
      {TeBayT_LookupAttributeType_Info, TeBayT_LookupAttributeType::kRTTIID, 826},
      {TeBayT_MarkUpMarkDownEventType_Info, TeBayT_MarkUpMarkDownEventType::kRTTIID, 828},
      {TeBayT_PictureDetailsType_Info, TeBayT_PictureDetailsType::kRTTIID, 974},
      {TeBayT_RequesterCredentials_Info, TeBayT_RequesterCredentials::kRTTIID, 1101},
      {TeBayT_ReturnsWithinOptionsCodeType_Info, TeBayT_ReturnsWithinOptionsCodeType::kRTTIID, 1122},
      {TeBayT_ReviseStatusType_Info, TeBayT_ReviseStatusType::kRTTIID, 1167},
      {TeBayT_RevokeTokenResponse_Info, TeBayT_RevokeTokenResponse::kRTTIID, 1171},
      {TeBayT_SafePaymentRequiredDefinitionType_Info, TeBayT_SafePaymentRequiredDefinitionType::kRTTIID, 1172},
      {TeBayT_SeverityCodeType_Info, TeBayT_SeverityCodeType::kRTTIID, 1322},
      {TeBayT_ShippingServiceType_Info, TeBayT_ShippingServiceType::kRTTIID, 1351},
      {TeBayT_SKUType_Info, TeBayT_SKUType::kRTTIID, 1366},
      {TeBayT_UUIDType_Info, TeBayT_UUIDType::kRTTIID, 1481},
      {TeBayT_WarningLevelCodeType_Info, TeBayT_WarningLevelCodeType::kRTTIID, 1542},
      {TeBayT_XSLFileType_Info, TeBayT_XSLFileType::kRTTIID, 1551},
      {TeBayT_DiscountReasonCodeType_Array_Info, TeBayT_DiscountReasonCodeType_Array::kRTTIID, 1552},
      {TeBayT_ItemIDType_Array_Info, TeBayT_ItemIDType_Array::kRTTIID, 1557},
      {TeBayT_string_Array_Info, TeBayT_string_Array::kRTTIID, 1564},
      {TeBayT_ItemType_Array_Info, TeBayT_ItemType_Array::kRTTIID, 1576},
      {TeBayT_DetailLevelCodeType_Array_Info, TeBayT_DetailLevelCodeType_Array::kRTTIID, 1620},
      {TeBayT_ErrorType_Array_Info, TeBayT_ErrorType_Array::kRTTIID, 1621},
      {TeBayT_ErrorParameterType_Array_Info, TeBayT_ErrorParameterType_Array::kRTTIID, 1622},
      {TeBayT_CategoryType_Array_Info, TeBayT_CategoryType_Array::kRTTIID, 1642},
      {TeBayT_WantItNowPostType_Array_Info, TeBayT_WantItNowPostType_Array::kRTTIID, 1787},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.name);
    EXPECT_EQ(c.kRTTIID, c.id);
    EXPECT_EQ(c.info.id, c.id);
    // Asks an object made through create(), which also shows that the table's creator builds the
    // class it belongs to. The temporary owner frees the object at the end of the statement.
    EXPECT_EQ(std::unique_ptr<TXWSDLClass>(c.info.create())->RTTIID(), c.id);
  }
  // A list names its element class as text. EXPECT_STREQ compares the characters; EXPECT_EQ on C
  // strings would compare addresses.
  EXPECT_STREQ(TeBayT_ErrorType_Array().GetElementClassName(), "TeBayT_ErrorType");
}

TEST_F(TradingTypes, EnumerationValuesAreSetAndTestedExactly) {
  TeBayT_AckCodeType ack;
  ack.set_Success();
  EXPECT_TRUE(ack.is_Success());
  EXPECT_FALSE(ack.is_Warning());
  ack.SetValue("success");  // open: stored, but no value of the table
  EXPECT_FALSE(ack.is_Success());
  // A text from outside the table is stored, and since the value is then not null, each is_ test
  // answers false instead of raising.
  ack.SetValue("Seller");
  EXPECT_FALSE(ack.is_Success() || ack.is_Failure() || ack.is_Warning() || ack.is_PartialFailure());

  TeBayT_DetailLevelCodeType detail;
  detail.set_ReturnAll();
  EXPECT_EQ(detail.GetW3CStringValue(), "ReturnAll"s);
  EXPECT_TRUE(detail.is_ReturnAll());
  EXPECT_FALSE(detail.is_ReturnSummary());

  TeBayT_RecipientRelationCodeType relation;
  // The name carries the value's text, not its position: set_3 stores "3", although the entry at
  // index 3 of the table is "4".
  relation.set_3();
  EXPECT_EQ(relation.GetW3CStringValue(), "3"s);
  EXPECT_TRUE(relation.is_3());
  EXPECT_FALSE(relation.is_1());

  TeBayT_ListingTypeCodeType listing;
  listing.SetValue("Chinese");
  EXPECT_TRUE(listing.is_Chinese());
  EXPECT_FALSE(listing.is_Dutch() || listing.is_FixedPriceItem() || listing.is_StoresFixedPrice());
  // An open enumeration keeps the text as given. It is not corrected to "Chinese", so code that
  // only uses the is_ tests sees no match and has to read the text itself.
  listing.SetValue("chinese");
  EXPECT_EQ(listing.GetW3CStringValue(), "chinese"s);
  EXPECT_FALSE(listing.is_Chinese());

  // An open enumeration without a table takes any text.
  TeBayT_AccountDetailEntryCodeType entry;
  entry.SetValue("FeeAuction");
  EXPECT_EQ(entry.GetW3CStringValue(), "FeeAuction"s);
  // Strict tables accept their own values, "None" of a table included.
  TeBayT_ErrorHandlingCodeType handling;
  handling.SetValue("FailOnError");
  EXPECT_TRUE(handling.is_FailOnError());
  TeBayT_ProfileCategoryGroupCodeType group;
  group.SetValue("None");
  EXPECT_TRUE(group.is_None());
  TeBayT_PayoutMethodType payout;
  // Letter case decides here: "PAYPAL" is in the strict table, while the tables test has "PayPal"
  // refused.
  payout.SetValue("PAYPAL");
  EXPECT_TRUE(payout.is_PAYPAL());

  TeBayT_CurrencyCodeType currency;
  // An unknown currency must survive unchanged, so that a reply with a code outside the table can
  // still be read. ATS is included in the checks as the table's last entry.
  currency.SetValue("XYZ");
  EXPECT_EQ(currency.GetW3CStringValue(), "XYZ"s);
  EXPECT_FALSE(currency.is_USD() || currency.is_EUR() || currency.is_ATS());
  TeBayT_CountryCodeType country;
  country.SetValue("XK");  // a code newer than the table
  EXPECT_FALSE(country.is_DE() || country.is_ME());
  TeBayT_ListingEnhancementDurationCodeType enhancement;
  // Days_5 is a prefix of Days_50, so this pair shows that is_ compares the whole text and not
  // just its beginning.
  enhancement.set_Days_50();
  EXPECT_TRUE(enhancement.is_Days_50());
  EXPECT_FALSE(enhancement.is_Days_5() || enhancement.is_Lifetime());
  TeBayT_NotificationPayloadTypeCodeType payload;
  payload.set_eBLSchemaSOAP();
  EXPECT_TRUE(payload.is_eBLSchemaSOAP());
}

// On a null value an is_ test raises instead of returning false. Callers reading an optional
// element therefore have to ask IsNull first, or be ready for the exception.
TEST_F(TradingTypes, TestsOnANullValueRaiseTheNullError) {
  // The object is created inside the lambda, so that whatever it raises reaches MessageOf, which
  // hands back the text for comparison.
  EXPECT_EQ(MessageOf([] { TeBayT_AckCodeType().is_Success(); }), "TeBayT_AckCodeType is Null"s);
  EXPECT_EQ(MessageOf([] { TeBayT_CurrencyCodeType().is_USD(); }), "TeBayT_CurrencyCodeType is Null"s);
  EXPECT_EQ(MessageOf([] { TeBayT_ListingTypeCodeType().is_FixedPriceItem(); }),
            "TeBayT_ListingTypeCodeType is Null");
  // Plain values follow the same rule: Value() on a new integer raises and does not return 0.
  EXPECT_EQ(MessageOf([] { TeBayT_int().Value(); }), "TeBayT_int is Null"s);
}

// Building a call object builds its element objects too, yet the call is null until some value is
// set. Null therefore describes the content and says nothing about whether the objects exist.
TEST_F(TradingTypes, NewCallObjectsHoldTheirWholeTreeAndAreNull) {
  TeBayT_AddItemRequest add;
  EXPECT_TRUE(add.IsNull());
  // Every slot must be filled right after construction. This is what lets callers chain accessors,
  // as in Item()->ListingDetails()->StartTime(), without testing each pointer.
  for (size_t i = 0; i < add.SlotCount(); ++i) EXPECT_NE(add.Slot(i), nullptr) << i;
  // An unset list is an existing list with no items, not a null pointer.
  EXPECT_EQ(add.DetailLevel()->Count(), 0);
  EXPECT_TRUE(add.Item()->ListingDetails()->StartTime()->IsNull());
  EXPECT_EQ(add.RTTIID(), 45);
  EXPECT_TRUE(TeBayT_AddToWatchListRequest().IsNull());

  TeBayT_GetItemRequest get;
  // One slot for each property: the tables test finds 20 names for this same class.
  EXPECT_EQ(get.SlotCount(), 20u);
  // InheritsFrom has to answer for the direct base and for the one further up, so code can treat
  // any call through the abstract request.
  EXPECT_TRUE(get.InheritsFrom(TeBayT_GetItemRequestType_Info));
  EXPECT_TRUE(get.InheritsFrom(TeBayT_AbstractRequestType_Info));
  EXPECT_TRUE(get.IsNull());
  // The ids show the class of the element objects: 1481 is TeBayT_UUIDType and 1366 is
  // TeBayT_SKUType in the id table above.
  EXPECT_EQ(get.InvocationID()->RTTIID(), 1481);
  EXPECT_EQ(get.SKU()->RTTIID(), 1366);
  EXPECT_EQ(TeBayT_GeteBayOfficialTimeResponse().SlotCount(), 15u);

  TeBayT_ReviseItemRequest revise;
  // Thirteen slots are the ten that come first in a request plus Item, DeletedField and
  // VerifyOnly.
  EXPECT_EQ(revise.SlotCount(), 13u);
  EXPECT_TRUE(revise.IsNull());
  EXPECT_TRUE(revise.Item()->IsNull());
  EXPECT_EQ(revise.DeletedField()->Count(), 0);
  EXPECT_TRUE(revise.VerifyOnly()->IsNull());
}

TEST_F(TradingTypes, RecordsTheClientReads) {
  TeBayT_ErrorType error;
  EXPECT_EQ(error.SlotCount(), 7u);
  EXPECT_TRUE(error.IsNull());
  EXPECT_EQ(error.ErrorParameters()->Count(), 0);
  // One value in one element is enough to make the record count as set, though its other elements
  // are still null. IsNull thus follows the current content of the tree.
  error.ShortMessage()->SetValue("Invalid item");
  EXPECT_FALSE(error.IsNull());

  TeBayT_CategoryType category;
  EXPECT_EQ(category.SlotCount(), 22u);
  // The accessors return existing objects, so absence of a value has to be tested with IsNull and
  // not by comparing the pointer.
  EXPECT_TRUE(category.CategoryParentID()->IsNull());
  EXPECT_TRUE(category.CharacteristicsSets()->IsNull());
  EXPECT_TRUE(category.LeafCategory()->IsNull());
  // The record is a temporary and its list belongs to it, so the count is taken within the same
  // statement.
  EXPECT_EQ(TeBayT_CategoryArrayType().Category()->Count(), 0);

  TeBayT_AbstractResponseType response;
  // Reaches through two levels of a fresh response. The id 1481 is that of TeBayT_UUIDType, the
  // same class a request uses for its InvocationID.
  EXPECT_EQ(response.DuplicateInvocationDetails()->DuplicateInvocationID()->RTTIID(), 1481);
  EXPECT_EQ(response.DuplicateInvocationDetails()->Status()->RTTIID(), 737);
  EXPECT_EQ(TeBayT_PaymentsInformationCodeType().Payments()->RTTIID(), 941);
}

TEST_F(TradingTypes, TheArticleRecord) {
  TeBayT_ItemType item;
  // Agrees with the empty row for TeBayT_ItemType_Info in the tables test; here the object comes
  // from the facade's constructor instead of create().
  EXPECT_TRUE(Attributes(item).empty());
  EXPECT_TRUE(item.IsNull());
  EXPECT_TRUE(item.ListingDetails()->StartTime()->IsNull());
  // RTTIID tells the class of an element object. The next lines thus notice when an element
  // changes its declared type, even if its name and its accessor stay the same.
  EXPECT_EQ(item.ListingDuration()->RTTIID(), 13);  // a plain token
  EXPECT_EQ(item.TimeLeft()->RTTIID(), 11);
  EXPECT_EQ(item.ListingSubtype2()->RTTIID(), 795);
  // Setting the ItemID alone makes the whole article non-null; the elements beside it are not
  // touched, as the still empty PictureURL list shows.
  item.ItemID()->SetValue("110012345678");
  EXPECT_FALSE(item.IsNull());
  EXPECT_EQ(item.PictureDetails()->PictureURL()->Count(), 0);
}

}  // namespace
}  // namespace market::trading
