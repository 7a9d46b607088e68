// Writing object trees as XML (golden bytes), the envelopes, and reading
// replies back into trees.
#include <gtest/gtest.h>

#include "marketplace/debug_hook.h"
#include "marketplace/finding/finding_all.h"
#include "marketplace/kivo_xml.h"
#include "marketplace/market_error.h"
#include "marketplace/market_test_util.h"
#include "marketplace/marketplace_namespaces.h"
#include "marketplace/minitest/minitest_all.h"
#include "platform/xml/unicode.h"
#include "platform/xml/xml_error.h"
#include "testkit/golden.h"

namespace market::kivo_xml_test {
namespace {

using namespace market::finding;
using namespace market::minitest;

// Registers the Finding and test schemas that the object trees below are built from.
class KivoXml : public testing::Test {
 protected:
  // Runs before each test, so registerAll has to accept being called repeatedly in one process.
  void SetUp() override {
    finding::registerAll();
    minitest::registerAll();
  }
};

// Compares the whole envelope byte for byte, which pins element order, namespace placement and the
// list form together.
TEST_F(KivoXml, FindingEnvelopeOfATypicalSearch) {
  TeBayF_FindItemsAdvancedRequest request;
  request.keywords()->SetValue(std::string_view("harry potter"));
  // Two items in one list must come out as two sibling categoryId elements.
  request.categoryId()->New()->SetValue(std::string_view("279"));
  request.categoryId()->New()->SetValue(std::string_view("1234"));
  TeBayF_ItemFilter* condition = request.itemFilter()->New();
  condition->_name()->SetValue(std::string_view("Condition"));
  condition->value()->New()->SetValue(std::string_view("New"));
  condition->value()->New()->SetValue(std::string_view("Used"));
  request.itemFilter()->New()->_name()->SetValue(std::string_view("ListingType"));
  // Last() is the filter appended by the statement above, which has no variable of its own.
  request.itemFilter()->Last()->value()->New()->SetValue(std::string_view("Auction"));
  request.outputSelector()->New()->SetValue(std::string_view("SellerInfo"));
  // A Boolean is expected as the word "true", not as 1.
  request.descriptionSearch()->SetValue(true);
  // Set last, written first: the inherited elements lead.
  request.paginationInput()->entriesPerPage()->SetValue(100);
  request.paginationInput()->pageNumber()->SetValue(1);

  plat::TMemoryStream out;
  // The Finding envelope ignores its session, so the expected text has no credentials header.
  FixedCredentials none{"", "", ""};
  TKIVOXml().FindingXWSDLRequestObjectToXMLRequestStream(none, request, "findItemsAdvanced", out,
                                                         nullptr, nullptr);
  EXPECT_EQ(out.View(),
            std::string(kXmlDeclaration) +
                "<findItemsAdvancedRequest xmlns=\"http://www.ebay.com/marketplace/search/v1/services\">"
                "<paginationInput><pageNumber>1</pageNumber><entriesPerPage>100</entriesPerPage></paginationInput>"
                "<keywords>harry potter</keywords><categoryId>279</categoryId><categoryId>1234</categoryId>"
                "<itemFilter><name>Condition</name><value>New</value><value>Used</value></itemFilter>"
                "<itemFilter><name>ListingType</name><value>Auction</value></itemFilter>"
                "<outputSelector>SellerInfo</outputSelector><descriptionSearch>true</descriptionSearch>"
                "</findItemsAdvancedRequest>");
  // Shows how the helper joins the fixed host part and a path, since the envelope namespaces
  // depend on it.
  EXPECT_EQ(MarketplaceNamespace("/x"), "http://www.ebay.com/x");
}

// Runs the three outcomes of the credentials choice over the same request and varies just the
// header in the expected text.
TEST_F(KivoXml, TradingEnvelopeCredentialsComeFirst) {
  TMini_UploadRequest request;
  request.node()->_label()->SetValue(std::string_view("n"));
  request.common()->SetValue(std::string_view("c"));
  // In the token row the password is two blanks, which counts as none. In the last row the user
  // name is set but must not appear, because it is written just together with a password.
  struct Case {
    const char* what;
    FixedCredentials credentials;
    const char* header;
  } cases[] = {
      {"password", {"admin", "secret", "TOKEN"},
       "<RequesterCredentials><Username>admin</Username><Password>secret</Password></RequesterCredentials>"},
      {"token", {"admin", "  ", "TOKEN"},
       "<RequesterCredentials><eBayAuthToken>TOKEN</eBayAuthToken></RequesterCredentials>"},
      {"neither", {"admin", "", ""}, "<RequesterCredentials/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::TMemoryStream out;
    TKIVOXml().TradingXWSDLRequestObjectToXMLRequestStream(c.credentials, request, "Upload", out,
                                                           nullptr, nullptr);
    // The root name is "Upload" plus "Request". The element common precedes node although it was
    // set later: schema order decides, not the order of the calls.
    EXPECT_EQ(out.View(), std::string(kXmlDeclaration) +
                              "<UploadRequest xmlns=\"urn:ebay:apis:eBLBaseComponents\">" + c.header +
                              "<common>c</common><node><label>n</label></node></UploadRequest>");
  }
}

TEST_F(KivoXml, AttributesAndNamespacesOfChildObjects) {
  TeBayF_SellingStatus status;
  status.currentPrice()->SetValue(1.5);
  // The price is an element with text and an attribute at once: the number is its own value, the
  // currency a property marked as attribute.
  status.currentPrice()->currencyId()->SetValue(std::string_view("EUR"));
  // Zero is a value, not null, so the element must appear.
  status.bidCount()->SetValue(0);
  status.convertedCurrentPrice()->currencyId()->SetValue(std::string_view("USD"));  // null value: left out
  EXPECT_EQ(SaveXml(status), std::string(kXmlDeclaration) +
                              "<r><currentPrice currencyId=\"EUR\">1.5</currentPrice><bidCount>0</bidCount></r>");

  TeBayF_ErrorData error;
  TeBayF_ErrorParameter* parameter = error.parameter()->New();
  // The item has text and a name while the next one has text alone, so an attribute must not leak
  // from one list item to its sibling.
  parameter->SetValue(std::string_view("123"));
  parameter->_name()->SetValue(std::string_view("ItemID"));
  error.parameter()->New()->SetValue(std::string_view("x"));
  // A namespace set on one child appears on that element and not on the parameters after it.
  error.domain()->SetXmlns("urn:other");
  error.domain()->SetValue(std::string_view("Marketplace"));
  EXPECT_EQ(SaveXml(error), std::string(kXmlDeclaration) +
                             "<r><domain xmlns=\"urn:other\">Marketplace</domain>"
                             "<parameter name=\"ItemID\">123</parameter><parameter>x</parameter></r>");

  // Record elements and text that need escaping.
  TMini_Node node;
  node._type()->SetValue(std::string_view("a\"b"));
  // The carriage return is expected as &#13; because an XML parser turns a raw one into a line
  // feed, and the value would not survive reading back.
  node._label()->SetValue(std::string_view("x < y & z\rw"));
  node.children()->New()->_label()->SetValue(std::string_view("child"));
  EXPECT_EQ(SaveXml(node, "Node"), std::string(kXmlDeclaration) +
                                    "<Node type=\"a&quot;b\"><label>x &lt; y &amp; z&#13;w</label>"
                                    "<children><label>child</label></children></Node>");
}

TEST_F(KivoXml, ValueIsXmlFragmentsAreCheckedAndInserted) {
  TeBayF_Category category;
  // The expected output keeps &amp; as it is: the value is inserted as parsed markup, so it must
  // not be escaped a second time.
  category.categoryName()->SetValue(std::string_view("<b>bold &amp; <i>x</i></b>"));
  category.categoryName()->SetValueIsXML(true);
  EXPECT_EQ(SaveXml(category), std::string(kXmlDeclaration) +
                                "<r><categoryName><b>bold &amp; <i>x</i></b></categoryName></r>");
  DebugCapture debug;
  // The markup setting stays on after a new SetValue; otherwise this text would be escaped and
  // written without an error.
  category.categoryName()->SetValue(std::string_view("<b>unclosed"));
  EXPECT_EQ(MessageOf([&] { SaveXml(category); }), "XWSDLObjectToXMLDocument : SAX Parsing Exception");
  ASSERT_EQ(debug.lines.size(), 1u);
  // The thrown text is fixed, so the debug line is the place where the parser's real cause can be
  // checked.
  EXPECT_NE(debug.lines[0].find("no element found"), std::string::npos) << debug.lines[0];
}

TEST_F(KivoXml, BinaryValuesTravelAsBase64OrAsTheOneMimeAttachment) {
  TMini_UploadRequest request;
  // The explicit length 8 covers two control bytes and the six characters of " bytes". The blank
  // also ends the \x02 escape.
  request.picture()->LoadFromString(std::string("\x01\x02 bytes", 8));
  FixedCredentials credentials{"", "", "T"};
  plat::TMemoryStream xml, mime;
  TKIVOXml().TradingXWSDLRequestObjectToXMLRequestStream(credentials, request, "Upload", xml, &mime,
                                                         nullptr);
  // With a MIME stream the element stays as an empty marker and the raw bytes are expected in the
  // attachment.
  EXPECT_NE(xml.View().find("<picture/>"), std::string::npos) << xml.View();
  EXPECT_EQ(mime.View(), std::string("\x01\x02 bytes", 8));

  plat::TMemoryStream inline_xml;
  TKIVOXml().TradingXWSDLRequestObjectToXMLRequestStream(credentials, request, "Upload", inline_xml,
                                                         nullptr, nullptr);
  // Without a MIME stream the same 8 bytes become 12 Base64 characters: two full groups of three,
  // and two bytes left over that need one "=".
  EXPECT_NE(inline_xml.View().find("<picture>AQIgYnl0ZXM=</picture>"), std::string::npos);

  // Two binary values cannot share the one attachment.
  request.extra()->LoadFromString("second");
  DebugCapture debug;
  plat::TMemoryStream xml2, mime2;
  EXPECT_EQ(MessageOf([&] {
              // Fresh streams and a fresh converter are used, so the failure comes from the two
              // values of this one request.
              TKIVOXml().TradingXWSDLRequestObjectToXMLRequestStream(credentials, request, "Upload",
                                                                     xml2, &mime2, nullptr);
            }),
            "XWSDLObjectToXMLDocument : SAX Parsing Exception");
  EXPECT_NE(debug.lines.at(0).find("second binary value"), std::string::npos);
}

TEST_F(KivoXml, WriteFailuresGiveThePinnedText) {
  TMini_UploadRequest request;
  request.numbers()->New()->SetValue(1);
  // Null properties are left out, but list items are written without that test, so this null item
  // makes the write fail.
  request.numbers()->New();  // null simple value inside a list
  EXPECT_EQ(MessageOf([&] { SaveXml(request); }), "XWSDLObjectToXMLDocument : SAX Parsing Exception");

  TeBayF_Category category;
  // XML 1.0 has no form for the character U+0007, not even a numeric reference, so escaping cannot
  // help.
  category.categoryName()->SetValue(std::string_view("bell \x07 ring"));
  EXPECT_EQ(MessageOf([&] { SaveXml(category); }), "XWSDLObjectToXMLDocument : SAX Parsing Exception");
  // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it.
  category.categoryName()->SetValue(std::string_view("bad \xC3("));
  EXPECT_EQ(MessageOf([&] { SaveXml(category); }), "XWSDLObjectToXMLDocument : SAX Parsing Exception");
  category.categoryName()->SetValue(std::string_view("ok"));
  // The value is valid again, so the encoding name alone causes this. It surfaces as EXmlError
  // rather than the fixed write text.
  EXPECT_THROW(SaveXml(category, "r", "KOI8-R"), plat::xml::EXmlError);
}

TEST_F(KivoXml, EncodingsAndByteOrderMarks) {
  TeBayF_Category category;
  // The literal is split after \xBC because the "c" of "cher" is a hex digit and would be read as
  // part of the escape.
  category.categoryName()->SetValue(std::string_view("B\xC3\xBC" "cher \xE2\x82\xAC"));  // Bücher €
  // U+00FC fits ISO-8859-1 as the byte FC. The euro sign does not, so it becomes a numeric
  // reference: 0x20AC is 8364.
  EXPECT_EQ(SaveXml(category, "r", "ISO-8859-1"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"
            "<r><categoryName>B\xFC" "cher &#8364;</categoryName></r>");
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><r><categoryName>B\u00FCcher \u20AC"
      u"</categoryName></r>";
  EXPECT_GOLDEN_BYTES(SaveXml(category, "r", "UTF-16", false), testkit::BytesToHex(plat::xml::Utf16ToLeBytes(text)));
  // FF FE is the byte order mark U+FEFF in little-endian order, followed by the same bytes as in
  // the case without it.
  EXPECT_GOLDEN_BYTES(SaveXml(category, "r", "UTF-16", true),
                      "FF FE " + testkit::BytesToHex(plat::xml::Utf16ToLeBytes(text)));
  // With no root name given, the class name is used, and the mark shows up as the first character
  // of the string.
  EXPECT_EQ(category.ToUnicodeString({}, true, true),
            u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><TeBayF_Category>"
            u"<categoryName>B\u00FCcher \u20AC</categoryName></TeBayF_Category>");
  // Each form reads back.
  for (bool bom : {false, true}) {
    TeBayF_Category back;
    // Without the mark the reader has to recognise UTF-16 by other means, so both forms are read
    // back.
    LoadXml(back, SaveXml(category, "r", "UTF-16", bom));
    EXPECT_EQ(back.categoryName()->Value(), category.categoryName()->Value());
  }
  TeBayF_Category latin;
  LoadXml(latin, SaveXml(category, "r", "ISO-8859-1"));
  // The euro sign left as a numeric reference must come back as the character itself.
  EXPECT_EQ(latin.categoryName()->Value(), category.categoryName()->Value());
}

// Mixes prefixed and plain elements, nested default namespaces and an unknown attribute in one
// reply.
TEST_F(KivoXml, ReaderMapsElementsAttributesAndNamespaces) {
  TeBayF_FindItemsAdvancedResponse response;
  LoadXml(response,
       "<f:findItemsAdvancedResponse xmlns:f=\"http://www.ebay.com/marketplace/search/v1/services\" "
       "xmlns=\"urn:default\">"
       "<f:ack>Success</f:ack><searchResult xmlns=\"urn:inner\" count=\"2\" unknown=\"x\">"
       "<item><itemId>1</itemId><sellingStatus><currentPrice currencyId=\"EUR\">1.5</currentPrice>"
       "</sellingStatus></item><item><itemId>2</itemId><title>  </title><subtitle></subtitle></item>"
       "</searchResult></f:findItemsAdvancedResponse>");
  // The object keeps the default namespace declared on its element, not the one bound to the
  // prefix f, though the element itself uses that prefix.
  EXPECT_EQ(response.Xmlns(), "urn:default");
  EXPECT_EQ(response.ack()->Value(), "Success");
  EXPECT_EQ(response.searchResult()->Xmlns(), "urn:inner");
  // The attribute's text "2" is expected as a number, set through the same SetValue path as
  // element text.
  EXPECT_EQ(response.searchResult()->count()->Value(), 2);
  ASSERT_EQ(response.searchResult()->item()->Count(), 2);
  TeBayF_SearchItem* first = response.searchResult()->item()->Get(0);
  EXPECT_EQ(first->sellingStatus()->currentPrice()->Value(), 1.5);
  EXPECT_EQ(first->sellingStatus()->currentPrice()->currencyId()->Value(), "EUR");
  // An item's parent is the object that owns the list. The reader depends on this link to step
  // back when the item closes.
  EXPECT_EQ(first->FParentClass, response.searchResult());
  TeBayF_SearchItem* second = response.searchResult()->item()->Get(1);
  EXPECT_FALSE(second->title()->IsNull());  // blanks only: present and empty
  EXPECT_EQ(second->title()->Value(), "");
  EXPECT_TRUE(second->subtitle()->IsNull());  // empty: null

  // Reserved words map to their "_" properties, in any case.
  TeBayF_ItemFilter filter;
  // VALUE finds the property value, so ordinary names are matched without regard to case as well.
  // The property is a list, hence Get(0).
  LoadXml(filter, "<x><name>Condition</name><VALUE>New</VALUE></x>");
  EXPECT_EQ(filter._name()->Value(), "Condition");
  EXPECT_EQ(filter.value()->Get(0)->Value(), "New");
  TMini_Reserved reserved;
  // Mixes upper, lower and mixed case so that the folding of reserved names is exercised before
  // the "_" is added.
  LoadXml(reserved, "<x><NAME>n</NAME><in>i</in><Program>p</Program><tag>Small</tag></x>");
  EXPECT_EQ(reserved.Name_()->Value(), "n");
  EXPECT_EQ(reserved._in()->Value(), "i");
  EXPECT_EQ(reserved._program()->Value(), "p");
  EXPECT_TRUE(reserved.Tag_()->is_Small());

  // An attribute whose property is no typed value is ignored.
  TMini_Node node;
  LoadXml(node, "<Node children=\"x\" type=\"t\"><children><label>deep</label></children></Node>");
  EXPECT_EQ(node._type()->Value(), "t");
  // The attribute children="x" must not create an item, so just the one from the element is
  // counted.
  ASSERT_EQ(node.children()->Count(), 1);
  EXPECT_EQ(node.children()->Get(0)->_label()->Value(), "deep");
}

// The unknown element holds another of its own name plus itemId and title. Skipping must end at
// the outer end tag, not the inner one, or "no" would be stored as the title.
TEST_F(KivoXml, UnknownElementsAreSkippedWithTheirWholeContent) {
  DebugCapture debug;
  TeBayF_SearchItem item;
  LoadXml(item,
       "<item><itemId>1</itemId><mystery><mystery><itemId>9</itemId></mystery><title>no</title>"
       "</mystery><title>Real</title><other/></item>");
  EXPECT_EQ(item.itemId()->Value(), "1");
  EXPECT_EQ(item.title()->Value(), "Real");
  // One line per skipped subtree: the inner mystery is not reported again.
  EXPECT_EQ(debug.lines, (std::vector<std::string>{"KIVO: XML TAG Invalid : mystery",
                                                   "KIVO: XML TAG Invalid : other"}));
}

// Runs failures from the mapper, the reader's limits and the XML syntax through one check: same
// exception text, different cause in the debug output.
TEST_F(KivoXml, BadDocumentsGiveThePinnedTextAndKeepWhatWasRead) {
  std::string deep = "<Node>";
  // Goes 400 levels down without closing anything. The expected cause shows that the depth limit
  // stops the parse before the missing end tags matter.
  for (int i = 0; i < 400; ++i) deep += "<children>";
  struct Case {
    const char* what;
    std::string xml;
    const char* cause;
  } cases[] = {
      {"strict enumeration", "<Node><label>kept</label><colour>red</colour></Node>", "Enum Value Undefined"},
      {"doctype", "<!DOCTYPE Node><Node><label>x</label></Node>", "document type"},
      {"entity", "<!DOCTYPE Node [<!ENTITY e \"x\">]><Node><label>&e;</label></Node>", "document type"},
      {"too deep", deep, "nested deeper"},
      {"malformed", "<Node><label>kept</label></Nod>", "mismatched tag"},
      {"truncated", "<Node><label>kept</label><children>", "no element found"},
      {"invalid UTF-8", "<Node><label>kept</label><_type>\xC3(</_type></Node>", "not well-formed"},
      {"empty", "", "no element found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DebugCapture debug;
    TMini_Node node;
    node._type()->SetValue(std::string_view("cleared"));
    EXPECT_EQ(MessageOf([&] { LoadXml(node, c.xml); }), "XMLStreamToXWSDLObject : SAX Parsing Exception");
    ASSERT_FALSE(debug.lines.empty());
    EXPECT_NE(debug.lines.back().find(c.cause), std::string::npos) << debug.lines.back();
    // These are the documents whose label closes before the error, so its value must already be in
    // the object.
    if (c.xml.find("kept") != std::string::npos) {
      EXPECT_EQ(node._label()->Value(), "kept");
    }
  }
}

// A stream that raises the abort flag after handing out its first chunk.
class AbortingStream : public plat::TMemoryStream {
 public:
  // Public so that the test can pass its address as the abort flag of the read.
  std::atomic<bool> flag{false};
  size_t Read(void* buffer, size_t count) override {
    // The counter is 1 on the second call, when the parser comes back for more after the first
    // chunk.
    if (reads++ == 1) flag = true;  // once the first chunk is parsed
    // The cap keeps a large parser buffer from taking the whole document in one read, which would
    // leave nothing to abort.
    return plat::TMemoryStream::Read(buffer, std::min<size_t>(count, 4096));
  }
  int reads = 0;
};

TEST_F(KivoXml, AnAbortedReadKeepsAPartialTreeAndRaisesNothing) {
  std::string xml = "<r><searchResult>";
  // An item takes 31 to 34 bytes, so the document is about 100,000 bytes long and the first 4096
  // hold some 126 items. That is why the count below must lie between 10 and 3000.
  for (int i = 0; i < 3000; ++i) xml += "<item><itemId>" + std::to_string(i) + "</itemId></item>";
  xml += "</searchResult></r>";
  AbortingStream stream;
  stream.WriteBuffer(xml.data(), xml.size());
  stream.SetPosition(0);
  TeBayF_FindItemsAdvancedResponse response;
  // Returning normally is part of the test: the elements still open at the abort must not raise an
  // error.
  TKIVOXml().XMLStreamToXWSDLObject(response, stream, &stream.flag);
  const int count = response.searchResult()->item()->Count();
  EXPECT_GT(count, 10);
  EXPECT_LT(count, 3000);
  // Already set before the read: nothing happens, not even the clear.
  response.ack()->SetValue(std::string_view("kept"));
  stream.SetPosition(0);
  // The flag is still set from the first read. The stream was rewound, so there is content that a
  // wrong order of checks would load.
  TKIVOXml().XMLStreamToXWSDLObject(response, stream, &stream.flag);
  EXPECT_EQ(response.ack()->Value(), "kept");
}

TEST_F(KivoXml, ReencodingStoredDocuments) {
  plat::TMemoryStream from, to;
  // Holds an attribute, a non-ASCII letter, white space between elements and an empty element, so
  // a change to any of them shows.
  const std::string xml = "<?xml version=\"1.0\"?><r a=\"1\"><b>\xC3\xBC</b>\n <c/></r>";
  from.WriteBuffer(xml.data(), xml.size());
  TKIVOXml().XMLStreamToXMLStream(from, to, true, "US-ASCII", false);
  // U+00FC is 252 and lies outside ASCII, hence the reference. The line break and blank must stay,
  // since nothing is laid out anew.
  EXPECT_EQ(to.View(), "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>"
                       "<r a=\"1\"><b>&#252;</b>\n <c/></r>");
  // Reads the same source again without rewinding it here, because XMLStreamToXMLStream does that.
  // In UTF-16 the letter needs no reference.
  EXPECT_EQ(TKIVOXml().XMLStreamToWideString(from, false), u"<r a=\"1\"><b>\u00FC</b>\n <c/></r>");
}

}  // namespace
}  // namespace market::kivo_xml_test
