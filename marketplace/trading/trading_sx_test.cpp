// The Trading types from S to X and the picture upload through their
// facades: null values and set_/is_ of open and strict enumerations, class
// ids read from the classes, records with and without elements, values with
// an attribute, reserved-word elements, the shipping details and services,
// the user records of a GetItem reply, and replies that a strict value
// fails.
#include <gtest/gtest.h>

#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_all.h"
#include "marketplace/trading/trading_test_util.h"

namespace market::trading {
namespace {

using namespace std::string_literals;

using TradingSToX = RegisteredTrading;

// Puts the XML declaration in front, so one helper serves both as input for LoadXml and as the
// exact text expected from SaveXml.
std::string Doc(const std::string& body) { return std::string(kXmlDeclaration) + body; }

// Whether the value equals any text of its class's table, as every is_ of
// the class would answer together.
bool AnyIs(const TXWSDLType& value) {
  // The table is a plain array of valueCount texts, and reaching its end means no match. The
  // comparison is exact, so "KG" does not match an entry "kg".
  const ClassInfo& info = *value.Info();
  return std::find(info.values, info.values + info.valueCount, value.GetW3CStringValue()) !=
         info.values + info.valueCount;
}

// The static_asserts fail the build, not the run, when an id moves. Plain classes end at 1551,
// lists take 1552 to 1787, and the four picture upload classes count down from 19999 to 19996.
TEST_F(TradingSToX, ClassIdsReadFromTheClasses) {
  static_assert(TeBayT_SafePaymentRequiredDefinitionType::kRTTIID == 1172);
  static_assert(TeBayT_XSLFileType::kRTTIID == 1551);
  static_assert(TeBayT_DiscountReasonCodeType_Array::kRTTIID == 1552);
  static_assert(TeBayT_WantItNowPostType_Array::kRTTIID == 1787);
  static_assert(TeBayT_ShippingServiceCodeType::kRTTIID == 1345);
  static_assert(TeBayT_EPSPictureFileType::kRTTIID == 19999);
  static_assert(TeBayT_EPSRequestType::kRTTIID == 19998);
  static_assert(TeBayT_EPSPictureURLType::kRTTIID == 19997);
  static_assert(TeBayT_EPSResponseType::kRTTIID == 19996);
  // The id asked of an object must be the constant of its class.
  EXPECT_EQ(TeBayT_EPSResponseType().RTTIID(), 19996);
}

// Follows one open enumeration through three states that must stay apart: null, a value from the
// table, and a text that the table lacks.
TEST_F(TradingSToX, AnOpenEnumerationFromNullToAValue) {
  TeBayT_SearchFlagCodeType flag;
  EXPECT_TRUE(flag.IsNull());
  // Asking a null value raises an error instead of answering false, so callers have to test IsNull
  // first.
  EXPECT_EQ(MessageOf([&] { flag.is_Gift(); }), "TeBayT_SearchFlagCodeType is Null");
  flag.set_Gift();
  EXPECT_TRUE(flag.is_Gift());
  EXPECT_FALSE(flag.is_Charity());
  flag.Clear();
  EXPECT_TRUE(flag.IsNull());

  // Blanks around the text are dropped, so " Gift " is stored as "Gift" and matches. The text
  // "gift" is stored as given and matches nothing. An empty text is a value too: not null, yet
  // equal to no enumerator.
  struct Case {
    const char* text;
    const char* stored;
    bool gift;
  } cases[] = {{" Gift ", "Gift", true}, {"gift", "gift", false}, {"", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("'"s + c.text + "'");
    flag.SetValue(c.text);
    EXPECT_FALSE(flag.IsNull());
    EXPECT_EQ(flag.GetW3CStringValue(), std::string(c.stored));
    EXPECT_EQ(flag.is_Gift(), c.gift);
    // The expectation can reuse c.gift because the two texts that are not Gift match no other
    // entry of the table either.
    EXPECT_EQ(AnyIs(flag), c.gift);
  }
}

// A strict enumeration refuses a text outside its table, with no trimming and no change of case,
// and a refused SetValue leaves the earlier value in place.
TEST_F(TradingSToX, TheStrictWarningLevel) {
  TeBayT_WarningLevelCodeType level;
  EXPECT_EQ(MessageOf([&] { level.SetValue("Low "); }), " Enum Value Undefined - TeBayT_WarningLevelCodeType : Low ");
  EXPECT_TRUE(level.IsNull());
  // High is set first so that the refused "HIGH" has something to overwrite; is_High afterwards
  // proves that it did not.
  level.set_High();
  EXPECT_EQ(MessageOf([&] { level.SetValue("HIGH"); }), " Enum Value Undefined - TeBayT_WarningLevelCodeType : HIGH");
  EXPECT_TRUE(level.is_High());
  level.set_Low();
  EXPECT_TRUE(level.is_Low());
}

// Open enumerations compare by exact spelling but keep whatever they are given, so a text the
// table lacks is still written out unchanged.
TEST_F(TradingSToX, ValuesAsTheTablesSpellThem) {
  TeBayT_ShippingCarrierCodeType carrier;
  carrier.SetValue("iLoxx");
  EXPECT_TRUE(carrier.is_iLoxx());
  carrier.SetValue("ILOXX");
  EXPECT_FALSE(carrier.is_iLoxx());
  carrier.SetValue("NewCarrier");  // a carrier newer than the table
  EXPECT_FALSE(AnyIs(carrier));
  EXPECT_EQ(SaveXml(carrier), Doc("<r>NewCarrier</r>"));

  TeBayT_UnitCodeType unit;
  unit.SetValue("KG");
  EXPECT_FALSE(unit.is_kg());
  // The foreign spelling goes out as it came in; only set_kg puts in the spelling of the table.
  EXPECT_EQ(SaveXml(unit), Doc("<r>KG</r>"));
  unit.set_kg();
  EXPECT_EQ(unit.GetW3CStringValue(), "kg"s);
  EXPECT_TRUE(unit.is_kg());

  TeBayT_SiteCodeType site;
  site.set_eBayMotors();
  EXPECT_EQ(site.GetW3CStringValue(), "eBayMotors"s);
  EXPECT_FALSE(site.is_Belgium_French());
  site.set_Belgium_French();
  EXPECT_TRUE(site.is_Belgium_French());
  // "S" is also the end of "XS", so this pair shows that the whole text is compared.
  TeBayT_StoreFontSizeCodeType size;
  size.set_S();
  EXPECT_TRUE(size.is_S());
  EXPECT_FALSE(size.is_XS());

  TeBayT_ShippingServiceCodeType service;
  service.set_UPSGround();
  EXPECT_TRUE(service.is_UPSGround());
  EXPECT_FALSE(service.is_eBayNowImmediateDelivery());
  service.set_eBayNowImmediateDelivery();
  // The expected text is taken from the class's own table by index, which ties the setter to that
  // entry. The index has to follow if entries are inserted before it.
  EXPECT_EQ(service.GetW3CStringValue(), TeBayT_ShippingServiceCodeType_Info.values[710]);
  // Two enumerators with nearly the same name: each setter must satisfy its own is_ method and not
  // that of the other.
  service.set_CA_PostExpeditedFlatRateBox();
  EXPECT_FALSE(service.is_CanadaPostExpeditedFlatRateBox());
  service.set_CanadaPostExpeditedFlatRateBox();
  EXPECT_FALSE(service.is_CA_PostExpeditedFlatRateBox());
  service.SetValue("upsground");
  EXPECT_FALSE(AnyIs(service));
}

// A record creates its members together with itself, so accessors can be chained on a fresh object
// without null checks; absence shows in IsNull or in a Count of 0.
TEST_F(TradingSToX, RecordsAreBuiltWhole) {
  TeBayT_SafePaymentRequiredDefinitionType none;
  EXPECT_EQ(none.SlotCount(), 0u);
  // An element that the class does not know is passed over without an error and leaves the record
  // null.
  LoadXml(none, Doc("<r><Anything>1</Anything></r>"));
  EXPECT_TRUE(none.IsNull());

  TeBayT_SalesTaxType tax;
  EXPECT_EQ(tax.SlotCount(), 4u);
  EXPECT_TRUE(tax.IsNull());
  // The member object exists and only its value is missing, so the error comes from Value() and
  // names the member's class, not the record's.
  EXPECT_EQ(MessageOf([&] { tax.SalesTaxPercent()->Value(); }), "TeBayT_float is Null");

  TeBayT_ShippingDetailsType details;
  ASSERT_EQ(details.SlotCount(), 34u);
  for (size_t i = 0; i < details.SlotCount(); ++i) EXPECT_NE(details.Slot(i), nullptr) << i;
  // A list without entries is still an object, with a Count of 0.
  EXPECT_EQ(details.ShippingServiceOptions()->Count(), 0);

  TeBayT_EPSRequestType upload;
  EXPECT_TRUE(upload.InheritsFrom(TeBayT_AbstractRequestType_Info));
  EXPECT_EQ(upload.SlotCount(), 11u);  // the ten of the call base, then Picture
  EXPECT_TRUE(upload.Picture()->FileName_()->IsNull());
  TeBayT_EPSResponseType reply;
  EXPECT_TRUE(reply.InheritsFrom(TeBayT_AbstractResponseType_Info));
  EXPECT_EQ(reply.SlotCount(), 16u);
  EXPECT_TRUE(reply.Picture()->URL()->IsNull());
  EXPECT_EQ(reply.Errors()->Count(), 0);
}

// The attribute is an object of its own beside the value, with its own null state, and has to be
// set and read separately.
TEST_F(TradingSToX, ValuesWithAnAttribute) {
  TeBayT_UserIdentityType identity;
  ASSERT_NE(identity._type(), nullptr);
  EXPECT_TRUE(identity._type()->IsNull());
  identity.SetValue("verkaeufer");
  identity._type()->set_eBayUser();
  // Clear resets the text alone. Code that reuses such an object must deal with the attribute
  // itself, or the old one stays on.
  identity.Clear();
  EXPECT_TRUE(identity.IsNull());
  EXPECT_TRUE(identity._type()->is_eBayUser());  // the attribute is kept

  TeBayT_TaxIdentifierAttributeType attribute;
  attribute.SetValue("IT");
  attribute._name()->set_IssuingCountry();
  // The member is called _name, but the attribute is written as "name".
  EXPECT_EQ(SaveXml(attribute), Doc("<r name=\"IssuingCountry\">IT</r>"));

  TeBayT_TransactionReferenceType reference;
  LoadXml(reference, Doc("<r type=\"MandateReferenceNumber\">M-1</r>"));
  EXPECT_EQ(reference.GetW3CStringValue(), "M-1"s);
  EXPECT_TRUE(reference._type()->is_MandateReferenceNumber());
  // identity still carries eBayUser from above, so this also shows that an attribute in the
  // document replaces the one that was kept.
  LoadXml(identity, Doc("<r type=\"eBayPartner\">partner</r>"));
  EXPECT_EQ(identity.GetW3CStringValue(), "partner"s);
  EXPECT_TRUE(identity._type()->is_eBayPartner());
}

// "Type" and "Name" elements go to the members with a leading "_", in any
// case, and are written back under the service's spelling.
TEST_F(TradingSToX, ReservedWordElements) {
  // Reading accepts each of the three spellings, while writing always gives "Type", so a round
  // trip normalises the case.
  for (const char* element : {"Type", "type", "TYPE"}) {
    TeBayT_UnpaidItemType unpaid;
    LoadXml(unpaid, Doc("<r><"s + element + ">Auto</" + element + "></r>"));
    EXPECT_TRUE(unpaid.Type_()->is_Auto()) << element;
    EXPECT_EQ(SaveXml(unpaid), Doc("<r><Type>Auto</Type></r>"));
  }
  TeBayT_SellingManagerAutoRelistType relist;
  LoadXml(relist, Doc("<r><Type>RelistContinuously</Type></r>"));
  EXPECT_TRUE(relist.Type_()->is_RelistContinuously());
  EXPECT_EQ(SaveXml(relist), Doc("<r><Type>RelistContinuously</Type></r>"));
  TeBayT_TaxIdentifierType tax;
  LoadXml(tax, Doc("<r><Type>CodiceFiscale</Type><ID>X</ID></r>"));
  EXPECT_TRUE(tax.Type_()->is_CodiceFiscale());
  EXPECT_EQ(SaveXml(tax), Doc("<r><Type>CodiceFiscale</Type><ID>X</ID></r>"));
  TeBayT_UserDefinedListType list;
  LoadXml(list, Doc("<r><Name>Favoriten</Name><FavoriteSearcheCount>2</FavoriteSearcheCount></r>"));
  EXPECT_EQ(list.Name_()->GetW3CStringValue(), "Favoriten"s);
  // The member name and the element share this spelling; both must match for the count to be read
  // and written back.
  EXPECT_EQ(list.FavoriteSearcheCount()->Value(), 2);
  EXPECT_EQ(SaveXml(list), Doc("<r><Name>Favoriten</Name><FavoriteSearcheCount>2</FavoriteSearcheCount></r>"));
}

// (The options' own members are types up to R that the description lacks:
// each item is written as an empty element.)
TEST_F(TradingSToX, TheTwoInternationalOptionNames) {
  // The two classes name the element differently, singular in the shipping details and plural in
  // the invoice request. Each must write and read its own form.
  TeBayT_ShippingDetailsType details;
  details.InternationalShippingServiceOption()->New();
  details.GetItFast()->SetValue(true);
  EXPECT_EQ(SaveXml(details), Doc("<r><InternationalShippingServiceOption/><GetItFast>true</GetItFast></r>"));
  TeBayT_SendInvoiceRequestType invoice;
  invoice.InternationalShippingServiceOptions()->New();
  EXPECT_EQ(SaveXml(invoice), Doc("<r><InternationalShippingServiceOptions/></r>"));
  // details already holds one item from New above. A Count of 2 and not 3 shows that reading
  // replaces the contents of a list and does not append to it.
  LoadXml(details, Doc("<r><InternationalShippingServiceOption/><InternationalShippingServiceOption/></r>"));
  EXPECT_EQ(details.InternationalShippingServiceOption()->Count(), 2);
  LoadXml(invoice, Doc("<r><InternationalShippingServiceOptions/></r>"));
  EXPECT_EQ(invoice.InternationalShippingServiceOptions()->Count(), 1);
}

// The watch-list refresh reads the seller and the high bidder without
// testing whether the reply carried them.
TEST_F(TradingSToX, AGetItemReplyWithoutSellerOrHighBidder) {
  TeBayT_GetItemResponse reply;
  LoadXml(reply, Doc("<GetItemResponse><Ack>Success</Ack><Item><ItemID>1</ItemID>"
                     "<SellingStatus><BidCount>0</BidCount></SellingStatus></Item></GetItemResponse>"));
  // Two ways for a user to be absent: Seller is missing directly under Item, while HighBidder is
  // missing inside a SellingStatus that the reply does carry.
  for (const TeBayT_UserType* user : {reply.Item()->Seller(), reply.Item()->SellingStatus()->HighBidder()}) {
    ASSERT_NE(user, nullptr);
    // The chain of accessors holds, but these values are null, and Value() on a null value raises
    // an error. Readers of such a reply still have to test IsNull.
    EXPECT_TRUE(user->FeedbackScore()->IsNull());
    EXPECT_TRUE(user->PositiveFeedbackPercent()->IsNull());
    EXPECT_TRUE(user->UserID()->IsNull());
  }
  // A zero that the reply carried is a real value, unlike the null members checked above.
  EXPECT_EQ(reply.Item()->SellingStatus()->BidCount()->Value(), 0);
  // The reply has no ShippingDetails at all, and the path through it still ends in an empty list.
  EXPECT_EQ(reply.Item()->ShippingDetails()->ShippingServiceOptions()->Count(), 0);
}

// A text outside a strict table fails the whole read; what was read before
// it stays, and nothing after it is read.
TEST_F(TradingSToX, AStrictValueOutsideItsTableFailsTheReply) {
  // Each document places the bad text between two good elements. cause is the class and text
  // expected in the debug line, kept names the element before it and notRead the one after. In the
  // last case the bad text is an attribute, which must stop the read just as an element does.
  struct Case {
    const ClassInfo& info;
    std::string xml;
    const char* cause;
    const char* kept;
    const char* notRead;
  } cases[] = {
      {TeBayT_GetItemRequest_Info,
       "<r><ErrorLanguage>de_DE</ErrorLanguage><WarningLevel>high</WarningLevel><ItemID>1</ItemID></r>",
       "TeBayT_WarningLevelCodeType : high", "ErrorLanguage", "ItemID"},
      {TeBayT_ShippingServiceCostOverrideType_Info,
       "<r><ShippingServicePriority>1</ShippingServicePriority><ShippingServiceType>domestic</ShippingServiceType>"
       "<ShippingServiceCost>2</ShippingServiceCost></r>",
       "TeBayT_ShippingServiceType : domestic", "ShippingServicePriority", "ShippingServiceCost"},
      {TeBayT_UserType_Info, "<r><Email>a@b</Email><BusinessRole>Seller</BusinessRole><UserID>x</UserID></r>",
       "TeBayT_BusinessRoleType : Seller", "Email", "UserID"},
      {TeBayT_ShipPackageDetailsType_Info,
       "<r><ShippingIrregular>true</ShippingIrregular><WeightMajor measurementSystem=\"Imperial\">2</WeightMajor>"
       "<ShippingPackage>Letter</ShippingPackage></r>",
       "TeBayT_MeasurementSystemCodeType : Imperial", "ShippingIrregular", "ShippingPackage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.name);
    // Has to exist before the read. The exception carries only a general message, so the class and
    // the offending text can be checked in the captured debug lines alone.
    DebugCapture debug;
    // Created through the class information, so one loop can handle four unrelated types.
    const std::unique_ptr<TXWSDLClass> obj(c.info.create());
    EXPECT_EQ(MessageOf([&] { LoadXml(*obj, Doc(c.xml)); }), "XMLStreamToXWSDLObject : SAX Parsing Exception");
    EXPECT_NE(std::find(debug.lines.begin(), debug.lines.end(), "SAX:  Enum Value Undefined - "s + c.cause),
              debug.lines.end());
    const std::vector<std::string> names = PropertyNames(c.info);
    // Relies on slots standing in the same order as PropertyNames. The names in the cases must be
    // spelled as they are there, since an unknown name would give names.size() as the index.
    const auto slot = [&](const char* name) {
      return obj->Slot(static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    };
    // The object is still alive after the exception and holds part of the reply, so a caller must
    // not take a filled member as a sign of a complete read.
    EXPECT_FALSE(slot(c.kept)->IsNull());
    EXPECT_TRUE(slot(c.notRead)->IsNull());
  }
}

}  // namespace
}  // namespace market::trading
