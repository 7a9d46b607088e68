// TKIVOXml: schema object trees to XML documents and back, for one operation
// at a time (make one per operation; nothing is shared but the type cache).
//
// Writing walks the tree in the type cache's property order: null objects
// are left out; a typed value whose property is an attribute of its owner
// becomes an attribute (without namespace), everything else an element named
// after the property without its leading "_"; list items repeat the
// property's name without a wrapper; an object's Xmlns becomes the namespace
// of its element and everything below. With a MIME stream, a binary value's
// element stays empty and its bytes go to the stream; a second non-null
// binary value in the same write fails it (the stream holds one). A
// ValueIsXML value must be a well-formed document; its root element is
// inserted as markup.
//
// Reading streams the document through the SAX reader straight into the
// tree: elements map by local name (reserved words get their "_"), unknown
// elements are skipped with all their content ("KIVO: XML TAG Invalid : "
// on the debug output), unknown attributes are ignored, an empty element
// leaves its value null and a blanks-only element makes it present and
// empty. Number and date text is not checked while reading.
//
// Failures raise EXWSDLError with the pinned texts
// "XWSDLObjectToXMLDocument : SAX Parsing Exception",
// "XMLStreamToXWSDLObject : SAX Parsing Exception" and
// "ObjectFromXMLStream : SAX Parsing Exception"; the cause goes to the debug
// output. An aborted read ends quietly with what was read so far.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/rtl/streams.h"
#include "platform/xml/xml_element.h"

namespace market {

class TXWSDLClass;

// What the Trading envelope needs of a session.
class ITradingCredentials {
 public:
  virtual ~ITradingCredentials() = default;
  virtual std::string AdminUsername() const = 0;
  virtual std::string AdminPassword() const = 0;
  virtual std::string Token() const = 0;
};

using AbortFlag = const std::atomic<bool>*;

class TKIVOXml {
 public:
  // Object to XML.
  void XWSDLObjectToXMLDocument(const TXWSDLClass& obj, plat::TStream* mimeStream,
                                plat::xml::XmlElement& node, std::string_view nameSpace,
                                AbortFlag pAbort = nullptr);
  void XWSDLObjectToXMLStream(const TXWSDLClass& obj, plat::TStream& stream,
                              std::string_view rootNode, std::string_view nameSpace,
                              std::string_view encoding, bool bom);
  std::u16string XWSDLObjectToWideString(const TXWSDLClass& obj, std::string_view rootNode,
                                         bool xmlDeclaration, bool bom);

  // XML to object.
  void XMLStreamToXWSDLObject(TXWSDLClass& obj, plat::TStream& stream, AbortFlag pAbort = nullptr);
  void XWSDLObjectFromWideString(TXWSDLClass& obj, std::u16string_view utf16Xml);

  // Documents to bytes or text. The stream is rewound and truncated first.
  bool XMLDocumentToXMLStream(const plat::xml::XmlElement& xmlDoc, plat::TStream& stream,
                              bool xmlDeclaration, std::string_view encoding, bool bom);
  std::u16string XMLDocumentToWideString(const plat::xml::XmlElement& xmlDoc, bool xmlDeclaration,
                                         bool bom);
  // Re-writes a stored document in another encoding, without layout; elements
  // and attributes keep the prefixes they were written with.
  bool XMLStreamToXMLStream(plat::TStream& streamFrom, plat::TStream& streamTo, bool xmlDeclaration,
                            std::string_view encoding, bool bom);
  std::u16string XMLStreamToWideString(plat::TStream& stream, bool xmlDeclaration);

  // Request envelopes: root element requestType + "Request" in the service's
  // namespace, the object's elements inside, UTF-8 with declaration, no BOM.
  void TradingXWSDLRequestObjectToXMLRequestStream(const ITradingCredentials& session,
                                                   const TXWSDLClass& obj,
                                                   std::string_view requestType,
                                                   plat::TStream& xmlStream,
                                                   plat::TStream* mimeStream, AbortFlag pAbort);
#define KIVO_ENVELOPE(Service)                                                              \
  void Service##XWSDLRequestObjectToXMLRequestStream(                                       \
      const ITradingCredentials& session, const TXWSDLClass& obj, std::string_view requestType, \
      plat::TStream& xmlStream, plat::TStream* mimeStream, AbortFlag pAbort)
  KIVO_ENVELOPE(Shopping);
  KIVO_ENVELOPE(Finding);
  KIVO_ENVELOPE(Product);
  KIVO_ENVELOPE(ProductMeta);
  KIVO_ENVELOPE(BestMatch);
  KIVO_ENVELOPE(Merchandising);
  KIVO_ENVELOPE(MerchantData);
  KIVO_ENVELOPE(Feedback);
  KIVO_ENVELOPE(FileTransfer);
  KIVO_ENVELOPE(BulkData);
  KIVO_ENVELOPE(RCM);
  KIVO_ENVELOPE(ReturnMgt);
  KIVO_ENVELOPE(BusinessPoliciesMgt);
  KIVO_ENVELOPE(RelatedItemsMgt);
#undef KIVO_ENVELOPE

 private:
  void WriteObject(const TXWSDLClass& obj, plat::TStream* mimeStream, std::string_view nameSpace,
                   plat::xml::XmlElement& node);
  void Envelope(std::string_view nameSpace, const ITradingCredentials* credentials,
                const TXWSDLClass& obj, std::string_view requestType, plat::TStream& xmlStream,
                plat::TStream* mimeStream);
  // Maps a parse into obj; returns false (and logs the cause) on failure.
  bool ReadInto(TXWSDLClass& obj, std::string_view document, plat::TStream* stream,
                const std::string& forcedEncoding);

  AbortFlag FPAbort = nullptr;
  bool FMimeUsed = false;
};

}  // namespace market
