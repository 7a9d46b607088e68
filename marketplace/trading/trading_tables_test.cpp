// The generated Trading tables without the facades: strict refusals, value
// tables in their order, property lists of the calls, roots and the article,
// attribute lists, records without members, and the object counts of new
// trees.
#include <gtest/gtest.h>

#include <iostream>

#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_fwd.h"
#include "marketplace/trading/trading_test_util.h"
#include "marketplace/xwsdl_type.h"

namespace market::trading {
namespace {

// The unique_ptr takes ownership of the raw pointer from create(). A temporary such as *New(info)
// lives to the end of the full statement, so a helper may walk the tree there, but no reference
// into it may be kept.
std::unique_ptr<TXWSDLClass> New(const ClassInfo& info) { return std::unique_ptr<TXWSDLClass>(info.create()); }

// Copies the first valueCount texts of the class's table, in table order. A count of 0 gives an
// empty vector.
std::vector<std::string> Values(const ClassInfo& info) { return {info.values, info.values + info.valueCount}; }

using TradingTables = RegisteredTrading;

// Every row offers a text the class must refuse: a wrong spelling, another letter case, a leading
// blank or the empty text. The table is matched exactly, with no trimming or case folding, and a
// refused SetValue must leave the object as it was.
TEST_F(TradingTables, StrictTablesRefuseOtherTextsAndKeepTheValue) {
  struct Case {
    const ClassInfo& info;
    const char* text;
    const char* before;  // stored first; null: the value stays null
  } cases[] = {
      {TeBayT_BusinessRoleType_Info, "Seller", nullptr},
      {TeBayT_DetailLevelCodeType_Info, "returnall", nullptr},
      {TeBayT_DetailLevelCodeType_Info, " ReturnAll", nullptr},
      {TeBayT_ErrorHandlingCodeType_Info, "Strict", "FailOnError"},
      {TeBayT_MeasurementSystemCodeType_Info, "Imperial", nullptr},
      {TeBayT_PayoutMethodType_Info, "PayPal", nullptr},
      {TeBayT_ProfileCategoryGroupCodeType_Info, "all", "ALL"},
      {TeBayT_ReasonHideFromSearchCodeType_Info, "outofstock", "OutOfStock"},
      {TeBayT_WarningLevelCodeType_Info, "high", "Low"},
      {TeBayT_WarningLevelCodeType_Info, " High", "Low"},
      {TeBayT_WarningLevelCodeType_Info, "", "Low"},
      {TeBayT_ShippingServiceType_Info, "domestic", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.info.name) + " <- '" + c.text + "'");
    const auto obj = New(c.info);
    // The cast is unchecked, so a row may only name a class whose objects are TXWSDLType values; a
    // record or list class here would be undefined behaviour.
    auto& value = static_cast<TXWSDLType&>(*obj);
    // This text must itself be in the table. It is set outside MessageOf, so a refusal here would
    // end the test instead of being compared.
    if (c.before != nullptr) value.SetValue(c.before);
    // The message ends with the refused text unchanged: " High" keeps its blank after the colon
    // and space, and for the empty text nothing follows them.
    EXPECT_EQ(MessageOf([&] { value.SetValue(c.text); }),
              std::string(" Enum Value Undefined - ") + c.info.name + " : " + c.text);
    if (c.before == nullptr) {
      // A refused first text must not turn null into an empty value.
      EXPECT_TRUE(value.IsNull());
    } else {
      EXPECT_EQ(value.GetW3CStringValue(), c.before);
    }
  }
}

TEST_F(TradingTables, ValueTablesKeepTheirOrder) {
  const std::vector<std::string> currency = Values(TeBayT_CurrencyCodeType_Info);
  // ASSERT rather than EXPECT, because the fixed positions below would read past the end of a
  // shorter table.
  ASSERT_EQ(currency.size(), 175u);
  // Positions count from 0, so AUD is the 79th entry and ATS, the last, has index 174. An entry
  // inserted or dropped in front of one of these shifts it and fails the line.
  EXPECT_EQ(currency[78], "AUD");
  EXPECT_EQ(currency[98], "EUR");
  EXPECT_EQ(currency[125], "USD");
  EXPECT_EQ(currency.back(), "ATS");

  const std::vector<std::string> country = Values(TeBayT_CountryCodeType_Info);
  ASSERT_EQ(country.size(), 249u);
  EXPECT_EQ(country.front(), "AF");
  EXPECT_EQ(country[61], "TP");
  EXPECT_EQ(country.back(), "ME");

  std::vector<std::string> days;
  // Builds Days_1 to Days_50 without gaps; with Lifetime last the table must hold exactly 51
  // entries in this order.
  for (int n = 1; n <= 50; ++n) days.push_back("Days_" + std::to_string(n));
  days.push_back("Lifetime");
  EXPECT_EQ(Values(TeBayT_ListingEnhancementDurationCodeType_Info), days);

  EXPECT_EQ(Values(TeBayT_DetailLevelCodeType_Info),
            (std::vector<std::string>{"ReturnAll", "ItemReturnDescription", "ItemReturnAttributes",
                                      "ItemReturnCategories", "ReturnSummary", "ReturnHeaders", "ReturnMessages"}));
  // The values are digits kept as text, not numbers or positions: "1" stands at index 0.
  EXPECT_EQ(Values(TeBayT_RecipientRelationCodeType_Info), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(Values(TeBayT_SeverityCodeType_Info), (std::vector<std::string>{"Warning", "Error"}));
  // The flag tells an open enumeration from a strict one. ShippingServiceType has it false, which
  // agrees with its refusal of "domestic" in the strict test.
  EXPECT_TRUE(TeBayT_SeverityCodeType_Info.customValue);
  EXPECT_FALSE(TeBayT_ShippingServiceType_Info.customValue);
  for (const ClassInfo* info : {&TeBayT_NotificationEventPropertyNameCodeType_Info,
                                &TeBayT_NotificationPayloadTypeCodeType_Info, &TeBayT_PaymentInstructionCodeType_Info}) {
    EXPECT_EQ(info->valueCount, 1) << info->name;
  }
  // An open enumeration without its table takes any text.
  EXPECT_EQ(TeBayT_AccountDetailEntryCodeType_Info.valueCount, 0);
  const auto entry = New(TeBayT_AccountDetailEntryCodeType_Info);
  static_cast<TXWSDLType&>(*entry).SetValue("FeeAuction");
  EXPECT_EQ(static_cast<TXWSDLType&>(*entry).GetW3CStringValue(), "FeeAuction");
}

TEST_F(TradingTables, PropertiesOfCallsRootsAndTheArticle) {
  // The ten properties that come first in a request. PropertyNames lists inherited ones before a
  // class's own, so a call's list is these ten followed by its additions.
  const std::vector<std::string> request = {"DetailLevel", "ErrorLanguage", "MessageID",    "Version",
                                            "EndUserIP",   "ErrorHandling", "InvocationID", "OutputSelector",
                                            "WarningLevel", "BotBlock"};
  std::vector<std::string> watch = request;
  // The call's own two go to the end, which makes twelve names in all.
  watch.insert(watch.end(), {"ItemID", "VariationKey"});
  EXPECT_EQ(PropertyNames(TeBayT_AddToWatchListRequest_Info), watch);
  EXPECT_EQ(PropertyNames(TeBayT_GetItemRequest_Info).size(), 20u);
  EXPECT_EQ(PropertyNames(TeBayT_GetItemRequest_Info).back(), "IncludeItemCompatibilityList");
  // These three responses list the same number of properties, 15, which is also the offset at
  // which the events below start their own.
  for (const ClassInfo* info : {&TeBayT_GeteBayOfficialTimeResponse_Info, &TeBayT_CompleteSaleResponseType_Info,
                                &TeBayT_RevokeTokenResponseType_Info}) {
    EXPECT_EQ(PropertyNames(*info).size(), 15u) << info->name;
  }

  const std::vector<std::string> canceled = PropertyNames(TeBayT_ItemsCanceledEvent_Info);
  // Guards the begin() + 15 below, which is only valid when the list has at least 15 names. Here
  // 15 common ones and 3 of the event make 18.
  ASSERT_EQ(canceled.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(canceled.begin() + 15, canceled.end()),
            (std::vector<std::string>{"CanceledItemIDArray", "EligibleForRelist", "SellerID"}));
  const std::vector<std::string> message = PropertyNames(TeBayT_NotificationMessage_Info);
  // The same split as above: 15 common names and 2 of the message make 17.
  ASSERT_EQ(message.size(), 17u);
  EXPECT_EQ(std::vector<std::string>(message.begin() + 15, message.end()),
            (std::vector<std::string>{"MessageBody", "EIAS"}));
  EXPECT_EQ(PropertyNames(TeBayT_RequesterCredentials_Info),
            (std::vector<std::string>{"eBayAuthToken", "HardExpirationWarning", "Credentials", "NotificationSignature"}));

  const std::vector<std::string> item = PropertyNames(TeBayT_ItemType_Info);
  // Needed before item[90], the 91st name; the last of the 145 has index 144.
  ASSERT_EQ(item.size(), 145u);
  EXPECT_EQ(item.front(), "ApplicationData");
  EXPECT_EQ(item[90], "ListingSubtype2");
  EXPECT_EQ(item.back(), "eMailDeliveryAvailable");
  EXPECT_EQ(PropertyNames(TeBayT_CategoryType_Info).size(), 22u);
  // The id is an attribute of the charity record, as the attribute test shows, yet it is listed as
  // a property too, after the elements.
  EXPECT_EQ(PropertyNames(TeBayT_CharityInfoType_Info),
            (std::vector<std::string>{"_Name", "NonProfitSocialAddress", "id"}));
}

// The expected vectors are ordered, so a derived class must append its attributes to those of its
// base. A class without attributes must give an empty list.
TEST_F(TradingTables, AttributeListsBaseEntriesFirst) {
  struct Case {
    const ClassInfo& info;
    std::vector<std::string> attributes;
  } cases[] = {
      {TeBayT_RefundLineType_Info, {"currencyID", "_type"}},
      {TeBayT_ProductType_Info, {"productID", "stockPhotoURL", "title"}},
      {TeBayT_ListingDurationDefinitionsType_Info, {"Version"}},
      {TeBayT_MeasureType_Info, {"_unit", "measurementSystem"}},
      {TeBayT_CharityInfoType_Info, {"id"}},
      {TeBayT_ItemType_Info, {}},
      {TeBayT_PictureDetailsType_Info, {}},
  };
  // The list is asked of an object, not of its ClassInfo. Attributes returns copied strings, so
  // they do not depend on the temporary object, which is destroyed at the end of the statement.
  for (const Case& c : cases) EXPECT_EQ(Attributes(*New(c.info)), c.attributes) << c.info.name;
}

TEST_F(TradingTables, RecordsWithoutMembersAreAlwaysNull) {
  for (const ClassInfo* info : {&TeBayT_BidApprovalArrayType_Info, &TeBayT_InsuranceDetailsType_Info,
                                &TeBayT_EANEnabledDefinitionType_Info,
                                &TeBayT_ClassifiedAdContactByEmailEnabledDefintionType_Info,
                                &TeBayT_ListingEnhancementDurationDefinitionType_Info,
                                &TeBayT_SafePaymentRequiredDefinitionType_Info}) {
    const auto obj = New(*info);
    // Without slots there is no element that could be given a value, so nothing can make such a
    // record other than null.
    EXPECT_EQ(obj->SlotCount(), 0u) << info->name;
    EXPECT_TRUE(obj->IsNull()) << info->name;
  }
  // Records despite their names: no value table.
  EXPECT_EQ(TeBayT_PaymentInformationCodeType_Info.shape, ClassShape::kRecord);
  EXPECT_EQ(TeBayT_PaymentInformationCodeType_Info.valueCount, 0);
}

// Objects of a new tree, each list counting as one. Only trees the service
// gives whole are pinned; the others are printed for the record.
TEST_F(TradingTables, ObjectCountsOfNewTrees) {
  // ObjectCount starts at 1 for the object itself, so 30 means the record and 29 objects below it.
  EXPECT_EQ(ObjectCount(*New(TeBayT_ListingDetailsType_Info)), 30u);
  // 15 elements, five of them amounts with their currency.
  EXPECT_EQ(ObjectCount(*New(TeBayT_ShippingServiceOptionsType_Info)), 21u);
  for (const ClassInfo* info : {&TeBayT_ItemType_Info, &TeBayT_GetItemResponse_Info, &TeBayT_OrderTransactionType_Info,
                                &TeBayT_ReviseItemRequest_Info}) {
    // Nothing is compared, but each tree is still built and walked, so a class whose creation
    // raises fails the test.
    std::cout << "objects of a new " << info->name << ": " << ObjectCount(*New(*info)) << "\n";
  }
}

}  // namespace
}  // namespace market::trading
