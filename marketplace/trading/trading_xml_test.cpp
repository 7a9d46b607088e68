// Trading objects written as XML and read back: values with attributes, the
// binary value with its attribute, records with only attributes set, the
// strict attribute of a measure, replies with content the description does
// not hold, a GetItem reply as the watch list reads it, and the golden bytes
// of a GetItem request.
#include <gtest/gtest.h>

#include "marketplace/kivo_xml.h"
#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_all.h"
#include "marketplace/trading/trading_test_util.h"
#include "platform/xml/xml_element.h"

namespace market::trading::trading_xml_test {
namespace {

using namespace std::string_literals;

using TradingXml = RegisteredTrading;

// Puts the XML declaration in front of a body, so that the comparisons below cover the whole
// document byte for byte and the inputs are complete documents.
std::string Doc(const std::string& body) { return std::string(kXmlDeclaration) + body; }

// Here null follows the number and not the attribute: a currency alone does not make an amount
// worth writing.
TEST_F(TradingXml, AmountsAreWrittenWithTheirCurrencyOnlyWhenTheyHoldANumber) {
  TeBayT_AmountType amount;
  EXPECT_TRUE(amount.IsNull());
  // An assertion and not an expectation, because the next line dereferences the pointer. The
  // attribute object is there even while the amount is null, so it can be set without a check.
  ASSERT_NE(amount.currencyID(), nullptr);
  EXPECT_TRUE(amount.currencyID()->IsNull());

  TeBayT_ListingDetailsType details;
  details.Adult()->SetValue(true);
  // The currency is set first, on an amount without a number. The save below must then leave out
  // the whole element and not write an empty one that carries only currencyID.
  details.ConvertedStartPrice()->currencyID()->set_EUR();
  EXPECT_TRUE(details.ConvertedStartPrice()->IsNull());
  EXPECT_EQ(SaveXml(details), Doc("<r><Adult>true</Adult></r>"));
  // The currency set earlier was kept while the amount was null, so it appears as soon as there is
  // a number to go with it.
  details.ConvertedStartPrice()->SetValue(12.5);
  EXPECT_EQ(SaveXml(details),
            Doc("<r><Adult>true</Adult><ConvertedStartPrice currencyID=\"EUR\">12.5</ConvertedStartPrice></r>"));
}

TEST_F(TradingXml, ValuesWithAttributes) {
  TeBayT_AddressAttributeType address;
  address.SetValue("yes");
  address._type()->SetValue("ReferenceNumber");  // open: its one value is not held
  TeBayT_ListingDurationReferenceType duration;
  duration.SetValue(7);
  duration._type()->set_Chinese();
  TeBayT_MeasureType measure;
  measure.SetValue(2.5);
  measure._unit()->SetValue("kg");
  measure.measurementSystem()->set_Metric();
  TeBayT_FeedbackRequirementsType feedback;
  // The attribute is set before the value on purpose. The checks at the end of this test show that
  // it neither makes the object non-null nor gets lost when the value arrives.
  feedback.minimum()->SetValue("5");
  TeBayT_LabelType label;
  // Name_ is a child element while visible is an attribute, so the expected text has one inside
  // the root and the other on its tag.
  label.Name_()->SetValue("Farbe");
  label.visible()->SetValue(true);
  struct Case {
    // Held by reference to the common base: the table copies no object, and one loop can save four
    // different types. The objects must therefore be declared before the table and outlive it.
    const TXWSDLClass& obj;
    std::string xml;
  } cases[] = {
      {address, "<r type=\"ReferenceNumber\">yes</r>"},
      {duration, "<r type=\"Chinese\">7</r>"},
      {measure, "<r unit=\"kg\" measurementSystem=\"Metric\">2.5</r>"},
      {label, "<r visible=\"true\"><Name>Farbe</Name></r>"},
  };
  for (const Case& c : cases) {
    // Names the type in a failure message, since the four cases share one expectation.
    SCOPED_TRACE(c.obj.ClassName());
    EXPECT_EQ(SaveXml(c.obj), Doc(c.xml));
  }
  // A Boolean with its "minimum": null, and so left out, until it holds a value.
  EXPECT_TRUE(feedback.IsNull());
  feedback.SetValue(true);
  EXPECT_EQ(SaveXml(feedback), Doc("<r minimum=\"5\">true</r>"));
}

// For a record the child elements decide whether it is null. Attributes are written along with a
// record that holds something, but do not count by themselves.
TEST_F(TradingXml, RecordsWithOnlyAttributesSetAreNull) {
  TeBayT_CharityAffiliationType affiliation;
  affiliation.id()->SetValue("17");
  affiliation._type()->SetValue("Direct");
  EXPECT_TRUE(affiliation.IsNull());

  // (A list writes every item it holds, null or not: an error parameter is
  // only ever a list item, so it is filled before it is added.)
  TeBayT_ErrorType error;
  // New() puts the item in the list and hands back a pointer to it, so the lines below fill an
  // item that the list already holds.
  TeBayT_ErrorParameterType* parameter = error.ErrorParameters()->New();
  parameter->ParamID()->SetValue("0");
  // ParamID is an attribute, so the parameter is still null here; the Value element set below is
  // what changes that.
  EXPECT_TRUE(parameter->IsNull());
  error.ShortMessage()->SetValue("Bad");
  parameter->Value_()->SetValue("12");
  EXPECT_FALSE(parameter->IsNull());
  // ShortMessage comes out ahead of ErrorParameters although the list item was made first: the
  // output does not follow the order in which the members were set.
  EXPECT_EQ(SaveXml(error), Doc("<r><ShortMessage>Bad</ShortMessage><ErrorParameters ParamID=\"0\">"
                                "<Value>12</Value></ErrorParameters></r>"));

  TeBayT_HistogramEntryType entry;
  // The element Count gives the record content, so both attributes are written with it, in the
  // order id, name.
  entry.Count_()->SetValue(3);
  entry.id()->SetValue("5");
  entry._name()->SetValue("Neu");
  EXPECT_EQ(SaveXml(entry), Doc("<r id=\"5\" name=\"Neu\"><Count>3</Count></r>"));
}

TEST_F(TradingXml, TheBinaryValueWithItsContentType) {
  TeBayT_Base64BinaryType picture;
  ASSERT_NE(picture.contentType(), nullptr);  // made by construction
  EXPECT_TRUE(picture.contentType()->IsNull());
  // Takes raw bytes, not Base64 text. The three bytes 01 02 03 are the 24 bits 000000 010000
  // 001000 000011, which are the letters AQID expected below.
  picture.LoadFromString("\x01\x02\x03");
  picture.contentType()->SetValue("image/jpeg");
  EXPECT_EQ(SaveXml(picture), Doc("<r contentType=\"image/jpeg\">AQID</r>"));

  // With a MIME stream the content travels as the attachment; the attribute
  // stays on the empty element.
  plat::xml::XmlElement root("r", "");
  plat::TMemoryStream mime;
  TKIVOXml xml;
  // The same object is written again, this time with a stream for the content. Nothing in the
  // object changes between the two ways of writing; the stream argument alone makes the
  // difference.
  xml.XWSDLObjectToXMLDocument(picture, &mime, root, "");
  plat::TMemoryStream out;
  xml.XMLDocumentToXMLStream(root, out, true, "UTF-8", false);
  EXPECT_EQ(out.View(), Doc("<r contentType=\"image/jpeg\"/>"));
  // The attachment holds the three bytes themselves and not their Base64 text.
  EXPECT_EQ(mime.View(), "\x01\x02\x03"s);

  TeBayT_Base64BinaryType back;
  // The way back: the element text is decoded into bytes, and the attribute is read into the
  // object that construction already made.
  LoadXml(back, Doc("<r contentType=\"image/png\">AQID</r>"));
  EXPECT_EQ(back.Bytes(), "\x01\x02\x03"s);
  EXPECT_EQ(back.contentType()->GetW3CStringValue(), "image/png"s);
}

TEST_F(TradingXml, AStrictAttributeOutsideItsTableFailsTheRead) {
  // Has to exist before the reads, since it collects the debug lines that they write.
  DebugCapture debug;
  TeBayT_MeasureType measure;
  // The exception text is general and does not say what was wrong. The type and the refused value
  // appear only in the debug line checked next. The unit "in" is free text and plays no part in
  // the failure.
  EXPECT_EQ(MessageOf([&] { LoadXml(measure, Doc("<r unit=\"in\" measurementSystem=\"Imperial\">3</r>")); }),
            "XMLStreamToXWSDLObject : SAX Parsing Exception");
  // Searches for the line instead of comparing the whole list, so other debug output around it
  // does not matter.
  EXPECT_NE(std::find(debug.lines.begin(), debug.lines.end(),
                      "SAX:  Enum Value Undefined - TeBayT_MeasurementSystemCodeType : Imperial"),
            debug.lines.end());
  TeBayT_GetItemRequest request;
  // The same rule for an element: the spelling must match in case too. returnAll is refused, while
  // ReturnAll is the form written in the golden request at the end.
  EXPECT_EQ(MessageOf([&] { LoadXml(request, Doc("<r><DetailLevel>returnAll</DetailLevel></r>")); }),
            "XMLStreamToXWSDLObject : SAX Parsing Exception");
}

// Unknown content is tolerated on reading, in contrast to an unknown value of a strict
// enumeration: the read goes on after the skipped element and reports it only as a debug line.
TEST_F(TradingXml, ContentTheDescriptionDoesNotHoldIsSkipped) {
  DebugCapture debug;
  TeBayT_ItemType item;
  // ReturnPolicy and ReviseStatus are types whose members are not held;
  // Unheard is no member at all.
  LoadXml(item, Doc("<Item><ItemID>110</ItemID>"
                    "<ReturnPolicy><ReturnsAcceptedOption>ReturnsAccepted</ReturnsAcceptedOption>"
                    "<ReturnPolicy><ReturnPolicy/></ReturnPolicy></ReturnPolicy>"
                    "<Unheard><Unheard>x<Unheard/></Unheard><Title>not this</Title></Unheard>"
                    "<ReviseStatus><ItemRevised>true</ItemRevised></ReviseStatus>"
                    "<Title>Lampe</Title></Item>"));
  EXPECT_EQ(item.ItemID()->GetW3CStringValue(), "110"s);
  // The Title inside Unheard must not reach the item. Had the reader skipped only the outer tag
  // and gone on with its children, "not this" would have been taken for a title of the item.
  EXPECT_EQ(item.Title()->GetW3CStringValue(), "Lampe"s);
  // The element was present in the text, but nothing inside it was held, so the member is still
  // null and is left out of the save below.
  EXPECT_TRUE(item.ReturnPolicy()->IsNull());
  EXPECT_TRUE(item.ReviseStatus()->IsNull());
  // One line for each skipped subtree, named after its top element. The ReturnPolicy within the
  // unknown ReturnPolicy, the inner Unheard elements and the Title beside them add no lines.
  // Comparing the whole list also pins the order and that nothing else was reported.
  EXPECT_EQ(debug.lines, (std::vector<std::string>{"KIVO: XML TAG Invalid : ReturnsAcceptedOption",
                                                    "KIVO: XML TAG Invalid : ReturnPolicy",
                                                    "KIVO: XML TAG Invalid : Unheard",
                                                    "KIVO: XML TAG Invalid : ItemRevised"}));
  // Only what was held is written back, so reading and saving drops the unknown content for good.
  EXPECT_EQ(SaveXml(item, "Item"), Doc("<Item><ItemID>110</ItemID><Title>Lampe</Title></Item>"));
}

TEST_F(TradingXml, AGetItemReplyAsTheWatchListReadsIt) {
  TeBayT_GetItemResponse reply;
  // The reply has a default namespace on its root, and its members are still found by their plain
  // names. PostalCode and PictureDetails follow Title here.
  LoadXml(reply, Doc(
      "<GetItemResponse xmlns=\"urn:ebay:apis:eBLBaseComponents\">"
      "<Timestamp>2024-05-01T10:20:30.000Z</Timestamp><Ack>Warning</Ack>"
      "<Errors><ShortMessage>Hinweis</ShortMessage><ErrorCode>21917108</ErrorCode>"
      "<SeverityCode>Warning</SeverityCode><ErrorParameters ParamID=\"0\"><Value>x</Value></ErrorParameters>"
      "<ErrorClassification>RequestError</ErrorClassification></Errors>"
      "<Version>1039</Version>"
      "<Item><BuyItNowPrice currencyID=\"EUR\">99.0</BuyItNowPrice><Country>DE</Country><Currency>EUR</Currency>"
      "<ItemID>110012345678</ItemID>"
      "<ListingDetails><StartTime>2024-04-24T10:00:00.000Z</StartTime><EndTime>2024-05-04T10:00:00.000Z</EndTime>"
      "</ListingDetails><ListingType>Chinese</ListingType><Location>Berlin</Location>"
      "<PrimaryCategory><CategoryID>1234</CategoryID></PrimaryCategory><Quantity>1</Quantity>"
      "<Seller><FeedbackScore>250</FeedbackScore><PositiveFeedbackPercent>99.5</PositiveFeedbackPercent>"
      "<UserID>verkaeufer</UserID></Seller>"
      "<SellingStatus><BidCount>3</BidCount><CurrentPrice currencyID=\"EUR\">15.5</CurrentPrice>"
      "<HighBidder><UserID>bieter</UserID></HighBidder><QuantitySold>0</QuantitySold></SellingStatus>"
      "<ShippingDetails><ShippingServiceOptions><ShippingServiceCost currencyID=\"EUR\">4.9</ShippingServiceCost>"
      "</ShippingServiceOptions></ShippingDetails>"
      "<Title>Lampe</Title><PostalCode>10115</PostalCode>"
      "<PictureDetails><PictureURL>http://i.example/1.jpg</PictureURL><PictureURL>http://i.example/2.jpg</PictureURL>"
      "</PictureDetails><ConditionDisplayName>Gebraucht</ConditionDisplayName></Item>"
      "</GetItemResponse>"));
  EXPECT_TRUE(reply.Ack()->is_Warning());
  // Asserted, because the lines below take item 0 and would have nothing to read from an empty
  // list.
  ASSERT_EQ(reply.Errors()->Count(), 1);
  EXPECT_EQ(reply.Errors()->Get(0)->ErrorCode()->GetW3CStringValue(), "21917108"s);
  EXPECT_EQ(reply.Errors()->Get(0)->ErrorParameters()->Get(0)->ParamID()->GetW3CStringValue(), "0"s);
  // A reference into the reply, which owns the item; it is valid only as long as reply is.
  const TeBayT_ItemType& item = *reply.Item();
  EXPECT_EQ(item.ItemID()->GetW3CStringValue(), "110012345678"s);
  EXPECT_EQ(item.BuyItNowPrice()->Value(), 99.0);
  EXPECT_TRUE(item.Country()->is_DE());
  EXPECT_TRUE(item.Currency()->is_EUR());
  EXPECT_TRUE(item.ListingType()->is_Chinese());
  // The text form ends in Z with three digits of milliseconds, so a UTC time in that form comes
  // back unchanged.
  EXPECT_EQ(item.ListingDetails()->EndTime()->GetW3CStringValue(), "2024-05-04T10:00:00.000Z"s);
  EXPECT_EQ(item.PrimaryCategory()->CategoryID()->GetW3CStringValue(), "1234"s);
  // The reply has no second category. The accessor still gives an object that can be asked for
  // IsNull, so a reader needs no pointer check first.
  EXPECT_TRUE(item.SecondaryCategory()->IsNull());
  EXPECT_EQ(item.Seller()->UserID()->GetW3CStringValue(), "verkaeufer"s);
  EXPECT_EQ(item.Seller()->FeedbackScore()->Value(), 250);
  // This member is compared as a single, hence the f suffix and the tolerant comparison; the
  // prices are compared exactly as doubles.
  EXPECT_FLOAT_EQ(item.Seller()->PositiveFeedbackPercent()->Value(), 99.5f);
  EXPECT_EQ(item.SellingStatus()->BidCount()->Value(), 3);
  EXPECT_EQ(item.SellingStatus()->CurrentPrice()->Value(), 15.5);
  EXPECT_TRUE(item.SellingStatus()->CurrentPrice()->currencyID()->is_EUR());
  EXPECT_EQ(item.SellingStatus()->HighBidder()->UserID()->GetW3CStringValue(), "bieter"s);
  ASSERT_EQ(item.ShippingDetails()->ShippingServiceOptions()->Count(), 1);
  // 4.9 has no exact binary form, so this passes only if the text is read to the same double as
  // the literal.
  EXPECT_EQ(item.ShippingDetails()->ShippingServiceOptions()->Get(0)->ShippingServiceCost()->Value(), 4.9);
  // A repeated element fills a list in document order, which the check of the first address relies
  // on.
  ASSERT_EQ(item.PictureDetails()->PictureURL()->Count(), 2);
  EXPECT_EQ(item.PictureDetails()->PictureURL()->Get(0)->GetW3CStringValue(), "http://i.example/1.jpg"s);
  EXPECT_EQ(item.ConditionDisplayName()->GetW3CStringValue(), "Gebraucht"s);
  EXPECT_TRUE(item.SubTitle()->IsNull());
}

// Compares the complete request, so a change in the namespace, the element order or the place of
// the credentials shows up here.
TEST_F(TradingXml, GetItemRequestGoldenBytes) {
  TeBayT_GetItemRequest request;
  request.ItemID()->SetValue("110012345678");
  request.DetailLevel()->New()->set_ReturnAll();  // set last, written first: the base's elements lead
  plat::TMemoryStream out;
  // The third value is the one that turns up as eBayAuthToken in the expected text.
  const FixedCredentials session{"", "", "TOKEN"};
  // The call name is given without its suffix: "GetItem" becomes the root GetItemRequest. The
  // credentials are not members set on the request; this call puts them in as the first child.
  TKIVOXml().TradingXWSDLRequestObjectToXMLRequestStream(session, request, "GetItem", out, nullptr, nullptr);
  EXPECT_EQ(out.View(), Doc("<GetItemRequest xmlns=\"urn:ebay:apis:eBLBaseComponents\">"
                            "<RequesterCredentials><eBayAuthToken>TOKEN</eBayAuthToken></RequesterCredentials>"
                            "<DetailLevel>ReturnAll</DetailLevel><ItemID>110012345678</ItemID>"
                            "</GetItemRequest>"));
}

}  // namespace
}  // namespace market::trading::trading_xml_test
