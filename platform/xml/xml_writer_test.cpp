/*
 * Pins the exact output of WriteXml and the inputs it refuses. Trees built by hand or read with
 * ReadXmlDocument are written and compared whole, as strings or as hex bytes where the encoding
 * matters, so a change in layout, escaping or placement of namespaces shows up as a failure. The
 * last test feeds names, text, attributes and encodings that must raise EXmlError.
 */
#include "platform/xml/xml_writer.h"

#include <gtest/gtest.h>

#include "platform/xml/xml_document.h"
#include "platform/xml/xml_error.h"
#include "testkit/golden.h"

namespace plat::xml {
namespace {

// The expected strings continue directly after this text, which pins that no line break follows
// the declaration.
constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

TEST(XmlWriter, DeclarationNamespacesAndEmptyElementsArePinned) {
  XmlElement root("findItemsAdvancedRequest", "urn:a");
  XmlElement* page = root.AddElement("paginationInput", "urn:a");
  page->AddElement("entriesPerPage", "urn:a")->AddText("100");
  root.AddElement("empty", "urn:a");
  // The default namespace changes to urn:b here, so inner needs no declaration, while back must
  // declare urn:a again although the root already did: only the nearest scope counts.
  XmlElement* other = root.AddElement("other", "urn:b");
  other->AddElement("inner", "urn:b");
  other->AddElement("back", "urn:a");
  // With no namespace of its own the element is written bare and so falls into urn:a, the scope of
  // the root.
  root.AddElement("inherits", "");
  EXPECT_EQ(WriteXml(root),
            std::string(kDecl) +
                R"(<findItemsAdvancedRequest xmlns="urn:a"><paginationInput>)"
                R"(<entriesPerPage>100</entriesPerPage></paginationInput><empty/>)"
                R"(<other xmlns="urn:b"><inner/><back xmlns="urn:a"/></other><inherits/>)"
                R"(</findItemsAdvancedRequest>)");
}

// A document read with its prefixes is written again as it was: prefixed
// elements and attributes keep their prefixes, declared where they are not
// bound yet; without prefixes the reader keeps only the namespaces.
TEST(XmlWriter, DocumentsReadWithPrefixesAreWrittenAsTheyWere) {
  // The prefix x is declared on GetItemResponse but first used by x:Extra. The writer declares on
  // first use, so the expected output has xmlns:x one level further in. The inner soapenv:Body
  // binds a known prefix to another URI and must therefore declare it again.
  const std::string soap =
      R"(<soapenv:Envelope xmlns:soapenv="urn:s"><soapenv:Body>)"
      R"(<GetItemResponse xmlns="urn:t" soapenv:mark="1" xmlns:x="urn:x"><Ack>Success</Ack>)"
      R"(<x:Extra x:a="2"><x:In/></x:Extra><soapenv:Body xmlns:soapenv="urn:other"/></GetItemResponse>)"
      R"(</soapenv:Body></soapenv:Envelope>)";
  SaxOptions prefixes;
  prefixes.prefixes = true;
  EXPECT_EQ(WriteXml(*ReadXmlDocument(soap, prefixes), {"UTF-8", false, false}),
            R"(<soapenv:Envelope xmlns:soapenv="urn:s"><soapenv:Body>)"
            R"(<GetItemResponse xmlns="urn:t" soapenv:mark="1"><Ack>Success</Ack>)"
            R"(<x:Extra xmlns:x="urn:x" x:a="2"><x:In/></x:Extra><soapenv:Body xmlns:soapenv="urn:other"/>)"
            R"(</GetItemResponse></soapenv:Body></soapenv:Envelope>)");
  // Under the default options the prefix a is gone after reading, so its namespace comes out as
  // the default one.
  EXPECT_EQ(WriteXml(*ReadXmlDocument("<a:r xmlns:a=\"urn:a\"><a:b/></a:r>"), {"UTF-8", false, false}),
            R"(<r xmlns="urn:a"><b/></r>)");
}

// The same string goes into an attribute and into text to show the difference: quote, tab and LF
// are escaped in the attribute but literal in the text, while CR is escaped in both. The
// apostrophe stays literal because values are delimited by double quotes.
TEST(XmlWriter, EscapesTextAndAttributesSoValuesComeBackIntact) {
  XmlElement root("r", "");
  root.AddAttribute("a", "x&<>\"\t\n\r'y");
  root.AddText("x&<>\"\t\n\r'y");
  EXPECT_EQ(WriteXml(root, {"UTF-8", false, false}),
            "<r a=\"x&amp;&lt;&gt;&quot;&#9;&#10;&#13;'y\">x&amp;&lt;&gt;\"\t\n&#13;'y</r>");
}

// The two characters separate the encodings: ä is U+00E4, one byte E4 in ISO-8859-1 but &#228; in
// US-ASCII, while the euro sign is U+20AC and fits neither, so both write &#8364;. The lower-case
// "us-ascii" also checks that the declaration carries the canonical name.
TEST(XmlWriter, EncodingsByteOrderMarksAndCharacterReferences) {
  XmlElement root("r", "");
  root.AddAttribute("v", "\xE2\x82\xAC");  // €
  root.AddText("\xC3\xA4\xE2\x82\xAC");    // ä€
  struct Case {
    const char* encoding;
    bool bom;
    std::string expected_hex;
  } cases[] = {
      {"ISO-8859-1", false,
       testkit::BytesToHex("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"
                           "<r v=\"&#8364;\">\xE4&#8364;</r>")},
      {"us-ascii", false,
       testkit::BytesToHex("<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>"
                           "<r v=\"&#8364;\">&#228;&#8364;</r>")},
      {"UTF-8", true,
       "EF BB BF " + testkit::BytesToHex(std::string(kDecl) +
                                         "<r v=\"\xE2\x82\xAC\">\xC3\xA4\xE2\x82\xAC</r>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_GOLDEN_BYTES(WriteXml(root, {c.encoding, true, c.bom}), c.expected_hex);
  }
  // UTF-16: little-endian, with and without the byte-order mark.
  XmlElement small("a", "");
  // The euro sign U+20AC must appear as AC 20, low byte first.
  small.AddText("\xE2\x82\xAC");
  EXPECT_GOLDEN_BYTES(WriteXml(small, {"UTF-16", false, true}),
                      "FF FE 3C 00 61 00 3E 00 AC 20 3C 00 2F 00 61 00 3E 00");
  EXPECT_GOLDEN_BYTES(WriteXml(small, {"UTF-16", false, false}),
                      "3C 00 61 00 3E 00 AC 20 3C 00 2F 00 61 00 3E 00");
}

TEST(XmlWriter, RefusesWhatWouldBeMalformed) {
  struct Case {
    const char* what;
    std::string name;
    // A std::string with an explicit length, because a plain C string would end before the NUL
    // that one case needs to test.
    std::string text;
    std::string attribute;
    const char* encoding;
  } cases[] = {
      {"invalid UTF-8 in text", "r", "\xC3", "", "UTF-8"},
      {"control character", "r", std::string("a\x01", 2), "", "UTF-8"},
      {"NUL", "r", std::string("a\0", 2), "", "UTF-8"},
      {"U+FFFE", "r", "\xEF\xBF\xBE", "", "UTF-8"},
      {"bad attribute value", "r", "", "\x0B", "UTF-8"},
      {"name with a space", "a b", "", "", "UTF-8"},
      {"name starting with a digit", "1a", "", "", "UTF-8"},
      {"empty name", "", "", "", "UTF-8"},
      {"name the encoding cannot hold", "\xE2\x82\xAC", "", "", "ISO-8859-1"},
      {"unknown encoding", "r", "", "", "KOI8-R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XmlElement root(c.name, "");
    root.AddText(c.text);
    // An empty attribute field means the case has no attribute, leaving its name, text or encoding
    // as the sole cause of the error.
    if (!c.attribute.empty()) root.AddAttribute("a", c.attribute);
    EXPECT_THROW(WriteXml(root, {c.encoding, true, false}), EXmlError);
  }
  try {
    WriteXml(XmlElement("r", ""), {"EBCDIC", true, false});
  } catch (const EXmlError& e) {
    EXPECT_STREQ(e.what(), "Unsupported XML encoding: \"EBCDIC\"");
  }
  // Both attributes have no namespace, so they share the key "a" and the second one is refused
  // even though the values differ.
  XmlElement dup("r", "");
  dup.AddAttribute("a", "1");
  dup.AddAttribute("a", "2");
  EXPECT_THROW(WriteXml(dup), EXmlError);
  // Written as an ordinary attribute, xmlns would be read back as a namespace declaration.
  XmlElement xmlns("r", "");
  xmlns.AddAttribute("xmlns", "urn:x");
  EXPECT_THROW(WriteXml(xmlns), EXmlError);
}

}  // namespace
}  // namespace plat::xml
