// Marketplace notifications: the text extraction as a table, and the
// component filling its request and response from a SOAP message in both
// forms, with request and response never half replaced.
#include <gtest/gtest.h>

#include "marketplace/market_test_util.h"
#include "marketplace/trading/notification_body.h"
#include "marketplace/trading/trading_call_test_util.h"
#include "platform/xml/unicode.h"

namespace market {
namespace {

using testing::TradingRoad;
using namespace trading;

// Wraps a body in an envelope with exactly the markers the extraction looks for; the body goes in
// unescaped, so a case can also pass broken XML.
std::u16string Soap(std::u16string_view body) {
  return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
         u"xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Header/><soapenv:Body>" +
         std::u16string(body) + u"</soapenv:Body></soapenv:Envelope>";
}

// The title holds a character outside ASCII, so the tests that read it back also check the
// conversion from UTF-16 to UTF-8.
const std::u16string kGetItem =
    u"<GetItemResponse xmlns=\"urn:ebay:apis:eBLBaseComponents\" Lang=\"de\"><Timestamp>2026-01-15T10:00:00.000Z"
    u"</Timestamp><Ack>Success</Ack><Item><ItemID>110010000000</ItemID><Title>M\u00f6bel</Title></Item>"
    u"</GetItemResponse>";

TEST(NotificationText, ExtractionAsATable) {
  struct Case {
    const char* what;
    std::u16string text;
    bool found;
    std::string name;
    std::u16string element;
  };
  // The last row shows two rules at once: the first letter is outside ASCII and becomes "?", and
  // the "/" stays in the name because only a blank or ">" ends it. The element text keeps the
  // original letter.
  for (const Case& c : std::vector<Case>{
           {"a body element with attributes", Soap(u"<GetItemResponse a=\"1\"><Ack/></GetItemResponse>"), true,
            "GetItemResponse", u"<GetItemResponse a=\"1\"><Ack/></GetItemResponse>"},
           {"text before the element", u"<soapenv:Body>\n  <X>y</X></soapenv:Body>", true, "X", u"<X>y</X>"},
           {"no body", u"<Envelope><Body><GetItemResponse/></Body></Envelope>", false, "", u""},
           {"the marker in other case", u"<SOAPENV:BODY><X/></SOAPENV:BODY>", false, "", u""},
           {"no end of body", u"<soapenv:Body><X/>", false, "", u""},
           {"no element", u"<soapenv:Body>text</soapenv:Body>", false, "", u""},
           {"no closing bracket", u"<soapenv:Body><X </soapenv:Body>", false, "", u""},
           {"a lone bracket", u"<soapenv:Body><</soapenv:Body>", false, "", u""},
           {"an empty element name", u"<soapenv:Body>< ></soapenv:Body>", true, "", u"< >"},
           {"characters outside ASCII", u"<soapenv:Body><\u00c4Response/></soapenv:Body>", true, "?Response/",
            u"<\u00c4Response/>"},
       }) {
    SCOPED_TRACE(c.what);
    // The element text is a view into c.text, which lives as long as the table, so the comparisons
    // below read valid memory.
    const auto body = ExtractNotificationBody(c.text);
    ASSERT_EQ(body.has_value(), c.found);
    // Without a body the optional is empty and must not be dereferenced.
    if (!c.found) continue;
    EXPECT_EQ(body->elementName, c.name);
    EXPECT_EQ(body->elementText, c.element);
  }
}

TEST(NotificationText, ClassNamesOfAResponseElement) {
  struct Case {
    const char* element;
    bool found;
    const char* request;
    const char* response;
    const char* call;
  };
  // In "AddDisputeResponseResponse" the request loses the ending and the call name loses the first
  // "Response"; both leave "AddDisputeResponse". The bare "Response" leaves an empty stem, which
  // still names classes but gives an empty call name.
  for (const Case& c : {Case{"GetItemResponse", true, "TeBayT_GetItemRequest", "TeBayT_GetItemResponse", "GetItem"},
                        Case{"AddDisputeResponseResponse", true, "TeBayT_AddDisputeResponseRequest",
                             "TeBayT_AddDisputeResponseResponse", "AddDisputeResponse"},
                        Case{"GetItemRESPONSE", true, "TeBayT_GetItemRequest", "TeBayT_GetItemRESPONSE", "GetItemRESPONSE"},
                        Case{"GetItemRequest", false, "", "", ""}, Case{"", false, "", "", ""},
                        Case{"Response", true, "TeBayT_Request", "TeBayT_Response", ""}}) {
    SCOPED_TRACE(c.element);
    const auto names = NotificationClassNames(c.element);
    ASSERT_EQ(names.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(names->request, c.request);
    EXPECT_EQ(names->response, c.response);
    EXPECT_EQ(names->callName, c.call);
  }
}

// The component must keep its old request and response through each failing message and change
// both on the first good one.
TEST_F(TradingRoad, NotificationFillsTheCallsObjects) {
  trading_->GetCategories().Request();
  // These pointers are the reference for the failing cases: a replaced object would show as a
  // different address.
  const TXWSDLClass* request = trading_->Request();
  const TXWSDLClass* response = trading_->Response();
  // Without a body nothing changes.
  EXPECT_EQ(trading_->InitFromEbayNotificationXML(u"<Envelope><Body/></Envelope>"), "");
  EXPECT_EQ(trading_->Request(), request);
  EXPECT_EQ(trading_->Response(), response);
  // Unknown classes raise the registry's error; nothing is replaced.
  struct Bad {
    std::u16string body;
    const char* message;
  };
  // The rows fail at different stages. The first stops at the request class, which is why the
  // message names the request although the element is a response. The next three have names
  // without the ending "Response", so no class names are formed. The last resolves both classes
  // and fails only in the parser, so the new objects must not be put in place before parsing
  // succeeds.
  for (const Bad& b : {Bad{u"<GetNothingResponse></GetNothingResponse>",
                           "Class TeBayT_GetNothingRequest is not registered"},
                       Bad{u"<GetItemRequest></GetItemRequest>", "Class TeBayT_GetItemRequest is no response class"},
                       // The name runs up to a blank or ">": "/" belongs to it.
                       Bad{u"<GetItemResponse/>", "Class TeBayT_GetItemResponse/ is no response class"},
                       Bad{u"< >", "Class TeBayT_ is no response class"},
                       Bad{u"<GetItemResponse><Ack>Success</GetItemResponse>",
                           "ObjectFromXMLStream : SAX Parsing Exception"}}) {
    SCOPED_TRACE(b.message);
    EXPECT_EQ(MessageOf([&] { trading_->InitFromEbayNotificationXML(Soap(b.body)); }), b.message);
    EXPECT_EQ(trading_->Request(), request);
    EXPECT_EQ(trading_->Response(), response);
  }
  // The same component is used after all the failures, so none of them may leave it unable to take
  // a good message.
  EXPECT_EQ(trading_->InitFromEbayNotificationXML(Soap(kGetItem)), "GetItem");
  EXPECT_STREQ(trading_->Request()->ClassName(), "TeBayT_GetItemRequest");
  // The call's typed access must reach the objects the notification filled, not start a new pair.
  auto* item = trading_->GetItem().Response()->Item();
  EXPECT_EQ(item->ItemID()->Value(), "110010000000");
  // The literal is split because a hex escape takes all the hex digits that follow, and "be" would
  // be read as part of it.
  EXPECT_EQ(item->Title()->Value(), "M\xC3\xB6" "bel");
  EXPECT_EQ(trading_->GetItem().Response()->Ack()->Value(), "Success");
}

// The stream form re-encodes the message as UTF-16 text first: the same results.
TEST_F(TradingRoad, NotificationFromAStream) {
  auto stream = [](std::u16string_view text) {
    auto s = std::make_unique<plat::TMemoryStream>();
    const std::string utf8 = plat::xml::Utf16ToUtf8(text);
    s->WriteBuffer(utf8.data(), utf8.size());
    return s;
  };
  // The temporary stream lives until the end of the full expression, so the reference stays valid
  // during the call.
  EXPECT_EQ(trading_->InitFromEbayNotificationXML(*stream(u"<Envelope><Body/></Envelope>")), "");
  // This component has not been used for a call yet, so null shows that a message without a body
  // creates no request.
  EXPECT_EQ(trading_->Request(), nullptr);
  EXPECT_EQ(MessageOf([&] {
              trading_->InitFromEbayNotificationXML(*stream(Soap(u"<GetNothingResponse>x</GetNothingResponse>")));
            }),
            "Class TeBayT_GetNothingRequest is not registered");
  // The failure on the request class must not leave a response behind either.
  EXPECT_EQ(trading_->Response(), nullptr);
  EXPECT_EQ(trading_->InitFromEbayNotificationXML(*stream(Soap(kGetItem))), "GetItem");
  EXPECT_EQ(trading_->GetItem().Response()->Item()->Title()->Value(), "M\xC3\xB6" "bel");
  // A stream that is no XML document raises the reader's error.
  EXPECT_THROW(trading_->InitFromEbayNotificationXML(*stream(u"<soapenv:Body>")), std::exception);
}

}  // namespace
}  // namespace market
