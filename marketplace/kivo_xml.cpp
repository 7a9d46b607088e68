/*
 * Turns object trees into XML and back, building an element tree on the way out and following SAX
 * events on the way in. Writing goes through WriteObject, which fills an XmlElement, and then
 * XMLDocumentToXMLStream, which encodes it and replaces the target's content; the envelopes just
 * prepare a root element and join that path. Reading goes through ReadInto, where an ObjectMapper
 * moves a cursor down and up the object tree as elements open and close. A converter keeps two
 * things between calls: the abort flag stored by a stream read, and the mark that the MIME stream
 * is taken.
 */
#include "marketplace/kivo_xml.h"

#include <algorithm>

#include "marketplace/debug_hook.h"
#include "marketplace/market_error.h"
#include "marketplace/marketplace_namespaces.h"
#include "marketplace/rtti_cache.h"
#include "marketplace/xwsdl_binary.h"
#include "marketplace/xwsdl_class.h"
#include "marketplace/xwsdl_type.h"
#include "platform/xml/sax_reader.h"
#include "platform/xml/unicode.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_error.h"
#include "platform/xml/xml_writer.h"

namespace market {
namespace {

using plat::xml::XmlElement;

constexpr const char* kWriteError = "XWSDLObjectToXMLDocument : SAX Parsing Exception";
constexpr const char* kReadError = "XMLStreamToXWSDLObject : SAX Parsing Exception";
constexpr const char* kWideReadError = "ObjectFromXMLStream : SAX Parsing Exception";

// XML names that carry a leading "_" as property names.
constexpr std::string_view kReservedNames[] = {"tag", "type", "name", "label", "unit", "in", "program"};

// Folds ASCII capitals of the incoming name before comparing, so "Type" matches "type" while
// "types" fails on length. The table entries themselves are not folded and must therefore be lower
// case.
bool IsReservedName(std::string_view name) {
  for (std::string_view reserved : kReservedNames) {
    if (reserved.size() != name.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < name.size() && equal; ++i) {
      // Adding 32 maps 'A' (65) to 'a' (97); bytes outside A to Z, including those of UTF-8
      // sequences, are compared as they are.
      const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
      equal = c == reserved[i];
    }
    if (equal) return true;
  }
  return false;
}

// Guards the casts to TXWSDLType in this file: an object of another shape, such as a list or a
// record, must not reach them.
bool IsTyped(const TXWSDLClass& obj) {
  return obj.Info()->shape == ClassShape::kValue || obj.Info()->shape == ClassShape::kStream;
}

// Reads from the current position until a read returns 0, so a short read does not end the loop.
// The caller has to rewind first.
std::string ReadAll(plat::TStream& stream) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const size_t n = stream.Read(buffer, sizeof buffer);
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

void WriteAll(plat::TStream& stream, std::string_view bytes) {
  // Cutting the stream to zero first keeps the tail of a longer old content from surviving: 10
  // bytes written over 50 leave 10.
  stream.SetPosition(0);
  stream.SetSize(0);
  stream.WriteBuffer(bytes.data(), bytes.size());
}

// Fills an object tree from SAX events (the mapping rules in kivo_xml.h).
class ObjectMapper : public plat::xml::SaxHandler {
 public:
  // Holds a plain reference, so the object must outlive the mapper.
  explicit ObjectMapper(TXWSDLClass& base) : FBaseObj(base) {}

  void StartElement(std::string_view, std::string_view local,
                    std::span<const plat::xml::SaxAttribute> attributes,
                    const std::string* defaultNs) override {
    // Text collected before a child opens is dropped. In <a>one<b/>two</a> with a typed a, the
    // value becomes "two".
    FChrStm.clear();
    if (FCurrObj == nullptr) {
      // The root is taken whatever its element is called. Its null parent makes the closing root
      // tag set the cursor back to null, and also detaches the object from a tree it may have
      // belonged to.
      FBaseObj.FParentClass = nullptr;
      FCurrObj = &FBaseObj;
      FValid = true;  // the root's own text belongs to the root object
    } else {
      // Inside skipped content the lookup is bypassed; otherwise a known name nested in an unknown
      // element would overwrite a property of the current object.
      TXWSDLClass* child = FSkipDepth == 0 ? FindProperty(*FCurrObj, local) : nullptr;
      if (child == nullptr) {
        FValid = false;
        if (FSkipDepth == 0) {
          FSkipDepth = 1;
          FSkipName.assign(local);
          DebugOutput("KIVO: XML TAG Invalid : " + std::string(local));
        } else if (local == FSkipName) {
          // Counting elements of the skipped name is enough, because tags must nest properly. With
          // <m><m></m></m> the depth goes 1, 2, 1, 0 and mapping resumes at the outer end tag.
          ++FSkipDepth;
        }
        return;
      }
      FValid = true;
      TXWSDLClass* parent = FCurrObj;
      child->FParentClass = parent;
      FCurrObj = child;
      if (child->Info()->shape == ClassShape::kArray) {
        TXWSDLClass* item = static_cast<TXWSDLArray*>(child)->New();
        // The item's parent is the owner of the list, not the list. Closing the item thus steps
        // straight back to the owner, where the next element of the same name finds the list again
        // and appends another item.
        item->FParentClass = parent;
        FCurrObj = item;
      }
    }
    // Runs after the cursor has moved, so attributes belong to the element just opened, and for a
    // list to the new item.
    for (const auto& attribute : attributes) {
      if (attribute.local.empty()) continue;
      TXWSDLClass* target = FindProperty(*FCurrObj, attribute.local);
      // An attribute whose property holds no typed value is ignored too.
      if (target != nullptr && IsTyped(*target)) {
        static_cast<TXWSDLType*>(target)->SetValue(attribute.value);
      }
    }
    // A null defaultNs leaves the object's namespace as it was.
    if (defaultNs != nullptr) FCurrObj->SetXmlns(*defaultNs);
  }

  // A SAX reader may deliver one text in several pieces, so they are joined here and converted
  // when the element ends.
  void Characters(std::string_view text) override {
    if (FValid) FChrStm.append(text);
  }

  void EndElement(std::string_view, std::string_view local) override {
    if (FSkipDepth <= 0) {
      // Without text SetValue is not called, which is why an empty element leaves its value null.
      if (!FChrStm.empty() && IsTyped(*FCurrObj)) {
        static_cast<TXWSDLType*>(FCurrObj)->SetValue(FChrStm);
        FChrStm.clear();
      }
      // Relies on the parent link set in StartElement. Skipped elements did not move the cursor,
      // so they take the other branch and leave it alone.
      FCurrObj = FCurrObj->FParentClass;
    } else if (local == FSkipName) {
      if (--FSkipDepth == 0) {
        FValid = true;
        FSkipName.clear();
      }
    }
  }

 private:
  // The element object of the property an XML name maps to, or null.
  TXWSDLClass* FindProperty(const TXWSDLClass& obj, std::string_view xmlName) {
    RTTIEntry entry(*obj.Info());
    std::string_view name = xmlName;
    if (IsReservedName(xmlName)) {
      // For "type" the lookup uses "_type". The view points into this member buffer, which must
      // stay unchanged until ByName returns.
      FNameBuffer.assign("_").append(xmlName);
      name = FNameBuffer;
    }
    const int ppid = TKIVORTTICache::ByName(entry.get(), name);
    return ppid < 0 ? nullptr : TKIVORTTICache::AsObject(entry.get(), ppid, &obj);
  }

  TXWSDLClass& FBaseObj;
  // Null before the root opens and after it closes; in between, the object of the innermost mapped
  // element.
  TXWSDLClass* FCurrObj = nullptr;
  std::string FChrStm;  // character data of the current element, reused
  // False while inside an unknown element, so its text is not collected for the object around it.
  bool FValid = false;
  std::string FSkipName;
  // Number of open elements named FSkipName; 0 means that elements are being mapped.
  int FSkipDepth = 0;
  std::string FNameBuffer;
};

}  // namespace

// Fills an element the caller has already created: first the object's own value, then its
// properties in slot order, recursing for records and list items. An abort returns early and
// leaves the element partly filled.
void TKIVOXml::WriteObject(const TXWSDLClass& obj, plat::TStream* mimeStream,
                           std::string_view nameSpace, XmlElement& node) {
  if (FPAbort != nullptr && FPAbort->load()) return;
  RTTIEntry entry(*obj.Info());
  if (IsTyped(obj)) {
    const auto& value = static_cast<const TXWSDLType&>(obj);
    if (mimeStream != nullptr && obj.Info()->shape == ClassShape::kStream) {
      // A null binary value does not claim the attachment, so a later one can still use it.
      if (!obj.IsNull()) {
        if (FMimeUsed) {
          throw EXWSDLError("A second binary value cannot travel in the one MIME attachment");
        }
        FMimeUsed = true;
        mimeStream->SetPosition(0);
        static_cast<const TXWSDLStream&>(obj).SaveBinaryToStream(*mimeStream, 0);
      }
    } else if (value.ValueIsXML()) {
      // Parsing checks the fragment. A malformed one throws, and XWSDLObjectToXMLDocument turns
      // that into the fixed write error.
      node.AppendElement(plat::xml::ReadXmlDocument(value.GetW3CStringValue()));
    } else {
      node.AddText(value.GetW3CStringValue());
    }
  }
  for (int i = 0; i < entry->PropCnt; ++i) {
    const TXWSDLClass* child = obj.Slot(static_cast<size_t>(i));
    // Leaving out a null child also drops its attributes: a price with a currency but no amount
    // produces nothing.
    if (child == nullptr || child->IsNull()) continue;
    const std::string xmlName(entry->XmlNames[static_cast<size_t>(i)]);
    const std::string_view childNs = child->Xmlns().empty() ? nameSpace : child->Xmlns();
    // Tested before the list and record cases because only a typed value has text to put in an
    // attribute; an untyped property goes on as an element.
    if (IsTyped(*child) && entry->IsAttribute[static_cast<size_t>(i)] != 0) {
      node.AddAttribute(xmlName, static_cast<const TXWSDLType*>(child)->GetW3CStringValue());
    } else if (child->Info()->shape == ClassShape::kArray) {
      const auto* list = static_cast<const TXWSDLArray*>(child);
      // Items are passed on without a null test, unlike properties, so a null simple value in a
      // list reaches GetW3CStringValue and fails the write. An empty list adds no element.
      for (int k = 0; k < list->Count(); ++k) {
        WriteObject(*list->Get(k), mimeStream, childNs,
                    *node.AddElement(xmlName, std::string(childNs)));
      }
    } else {
      WriteObject(*child, mimeStream, childNs, *node.AddElement(xmlName, std::string(childNs)));
    }
  }
}

void TKIVOXml::XWSDLObjectToXMLDocument(const TXWSDLClass& obj, plat::TStream* mimeStream,
                                        XmlElement& node, std::string_view nameSpace, AbortFlag) {
  // Resetting here lets one converter write several objects, each write with its own attachment.
  FMimeUsed = false;
  try {
    WriteObject(obj, mimeStream, nameSpace, node);
  } catch (const std::exception& e) {
    // After an abort the error is dropped and the caller keeps a partial element.
    if (FPAbort != nullptr && FPAbort->load()) return;
    DebugOutput(std::string(kWriteError) + " : " + e.what());
    throw EXWSDLError(kWriteError);
  }
}

bool TKIVOXml::XMLDocumentToXMLStream(const XmlElement& xmlDoc, plat::TStream& stream,
                                      bool xmlDeclaration, std::string_view encoding, bool bom) {
  // An unknown encoding is the caller's error and says so; anything else the
  // writer refuses is text XML cannot carry.
  if (!plat::xml::IsXmlEncoding(encoding)) {
    throw plat::xml::EXmlError("Unsupported XML encoding: \"" + std::string(encoding) + "\"");
  }
  // The whole document is encoded in memory before the stream is touched, so a refused document
  // leaves the stream's old content in place.
  std::string bytes;
  try {
    bytes = plat::xml::WriteXml(xmlDoc, {std::string(encoding), xmlDeclaration, bom});
  } catch (const plat::xml::EXmlError& e) {
    DebugOutput(std::string(kWriteError) + " : " + e.what());
    throw EXWSDLError(kWriteError);
  }
  WriteAll(stream, bytes);
  return true;
}

void TKIVOXml::XWSDLObjectToXMLStream(const TXWSDLClass& obj, plat::TStream& stream,
                                      std::string_view rootNode, std::string_view nameSpace,
                                      std::string_view encoding, bool bom) {
  // An empty root name falls back to the class name, giving for example <TeBayF_Category>. The
  // root itself gets no namespace; nameSpace applies to the elements below it.
  XmlElement root(rootNode.empty() ? obj.ClassName() : std::string(rootNode), "");
  XWSDLObjectToXMLDocument(obj, nullptr, root, nameSpace);
  XMLDocumentToXMLStream(root, stream, true, encoding, bom);
}

std::u16string TKIVOXml::XMLDocumentToWideString(const XmlElement& xmlDoc, bool xmlDeclaration,
                                                 bool bom) {
  plat::TMemoryStream stream;
  XMLDocumentToXMLStream(xmlDoc, stream, xmlDeclaration, "UTF-16", bom);
  // With bom set, the mark is part of the encoded bytes and becomes the first character, U+FEFF,
  // of the result.
  return plat::xml::LeBytesToUtf16(stream.View());
}

std::u16string TKIVOXml::XWSDLObjectToWideString(const TXWSDLClass& obj, std::string_view rootNode,
                                                 bool xmlDeclaration, bool bom) {
  XmlElement root(rootNode.empty() ? obj.ClassName() : std::string(rootNode), "");
  XWSDLObjectToXMLDocument(obj, nullptr, root, "");
  return XMLDocumentToWideString(root, xmlDeclaration, bom);
}

// Reads from the stream when one is given and ignores document then. Exceptions thrown by the
// mapper, such as a strict enumeration refusing its text, are caught here too, so both callers can
// raise their own fixed text.
bool TKIVOXml::ReadInto(TXWSDLClass& obj, std::string_view document, plat::TStream* stream,
                        const std::string& forcedEncoding) {
  ObjectMapper mapper(obj);
  plat::xml::SaxOptions options;
  options.encoding = forcedEncoding;
  options.abort = FPAbort;
  try {
    plat::xml::SaxResult result;
    if (stream != nullptr) {
      result = plat::xml::ParseXml(
          [stream](char* buffer, size_t size) { return stream->Read(buffer, size); }, mapper,
          options);
    } else {
      result = plat::xml::ParseXml(document, mapper, options);
    }
    // Any status other than kError counts as success; what was mapped before a failure stays in
    // the object.
    if (result.status == plat::xml::SaxResult::kError) {
      DebugOutput("SAX: " + result.error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    DebugOutput(std::string("SAX: ") + e.what());
    return false;
  }
}

void TKIVOXml::XMLStreamToXWSDLObject(TXWSDLClass& obj, plat::TStream& stream, AbortFlag pAbort) {
  FPAbort = pAbort;
  const auto aborted = [&] { return pAbort != nullptr && pAbort->load(); };
  // Tested before the clear so that a flag already set leaves the object untouched. Reading then
  // starts at the stream's current position, as nothing here rewinds it.
  if (aborted()) return;
  obj.Clear();
  if (aborted()) return;
  const bool ok = ReadInto(obj, {}, &stream, {});
  // The flag is looked at again because a read that fails after an abort must end quietly.
  if (!ok && !aborted()) throw EXWSDLError(kReadError);
}

void TKIVOXml::XWSDLObjectFromWideString(TXWSDLClass& obj, std::u16string_view utf16Xml) {
  // Cleared before the conversion, so text that is not valid UTF-16 leaves an empty object behind
  // the error.
  obj.Clear();
  std::string utf8;
  try {
    utf8 = plat::xml::Utf16ToUtf8(utf16Xml);
  } catch (const plat::xml::EXmlError& e) {
    DebugOutput(std::string("SAX: ") + e.what());
    throw EXWSDLError(kWideReadError);
  }
  // The encoding is forced because the text is now UTF-8 while its declaration may still say
  // UTF-16.
  if (!ReadInto(obj, utf8, nullptr, "UTF-8")) throw EXWSDLError(kWideReadError);
}

bool TKIVOXml::XMLStreamToXMLStream(plat::TStream& streamFrom, plat::TStream& streamTo,
                                    bool xmlDeclaration, std::string_view encoding, bool bom) {
  streamFrom.SetPosition(0);
  plat::xml::SaxOptions options;
  options.prefixes = true;  // the document is written again as it was
  // The source is read completely before the target is written. Parse errors pass to the caller as
  // they are, without the fixed texts.
  const auto document = plat::xml::ReadXmlDocument(ReadAll(streamFrom), options);
  return XMLDocumentToXMLStream(*document, streamTo, xmlDeclaration, encoding, bom);
}

std::u16string TKIVOXml::XMLStreamToWideString(plat::TStream& stream, bool xmlDeclaration) {
  plat::TMemoryStream out;
  XMLStreamToXMLStream(stream, out, xmlDeclaration, "UTF-16", false);
  return plat::xml::LeBytesToUtf16(out.View());
}

// Builds the root, puts the credentials in ahead of the object's elements, and writes the result.
// Null credentials mean no header at all, while credentials with neither password nor token give
// an empty one.
void TKIVOXml::Envelope(std::string_view nameSpace, const ITradingCredentials* credentials,
                        const TXWSDLClass& obj, std::string_view requestType,
                        plat::TStream& xmlStream, plat::TStream* mimeStream) {
  XmlElement root(std::string(requestType) + "Request", std::string(nameSpace));
  if (credentials != nullptr) {
    const std::string ns(kTradingNamespace);
    XmlElement* header = root.AddElement("RequesterCredentials", ns);
    const std::string password = credentials->AdminPassword();
    // A password counts once it has a byte above 32, so two blanks fall through to the token. The
    // cast matters where char is signed: bytes from 0x80 up would be negative and look blank.
    const bool hasPassword = std::any_of(password.begin(), password.end(),
                                         [](char c) { return static_cast<unsigned char>(c) > 32; });
    if (hasPassword) {
      header->AddElement("Username", ns)->AddText(credentials->AdminUsername());
      header->AddElement("Password", ns)->AddText(password);
    } else if (const std::string token = credentials->Token(); !token.empty()) {
      header->AddElement("eBayAuthToken", ns)->AddText(token);
    }
  }
  XWSDLObjectToXMLDocument(obj, mimeStream, root, nameSpace);
  XMLDocumentToXMLStream(root, xmlStream, true, "UTF-8", false);
}

void TKIVOXml::TradingXWSDLRequestObjectToXMLRequestStream(
    const ITradingCredentials& session, const TXWSDLClass& obj, std::string_view requestType,
    plat::TStream& xmlStream, plat::TStream* mimeStream, AbortFlag) {
  Envelope(kTradingNamespace, &session, obj, requestType, xmlStream, mimeStream);
}

// Each use defines one service method that differs just in its namespace. The session is ignored
// and null credentials are passed, so these envelopes carry no RequesterCredentials.
#define KIVO_ENVELOPE(Service, NameSpace)                                                        \
  void TKIVOXml::Service##XWSDLRequestObjectToXMLRequestStream(                                  \
      const ITradingCredentials&, const TXWSDLClass& obj, std::string_view requestType,          \
      plat::TStream& xmlStream, plat::TStream* mimeStream, AbortFlag) {                          \
    Envelope(NameSpace, nullptr, obj, requestType, xmlStream, mimeStream);                       \
  }
// Every entry needs its declaration in the header's matching list, and the other way round. The
// order of the two lists does not matter.
KIVO_ENVELOPE(Shopping, kTradingNamespace)
KIVO_ENVELOPE(MerchantData, kTradingNamespace)
KIVO_ENVELOPE(Finding, MarketplaceNamespace("/marketplace/search/v1/services"))
KIVO_ENVELOPE(BestMatch, MarketplaceNamespace("/marketplace/search/v1/services"))
KIVO_ENVELOPE(Product, MarketplaceNamespace("/marketplace/marketplacecatalog/v1/services"))
KIVO_ENVELOPE(ProductMeta, MarketplaceNamespace("/marketplace/marketplacecatalog/v1/services"))
KIVO_ENVELOPE(Merchandising, MarketplaceNamespace("/marketplace/services"))
KIVO_ENVELOPE(Feedback, MarketplaceNamespace("/marketplace/services"))
KIVO_ENVELOPE(FileTransfer, MarketplaceNamespace("/marketplace/services"))
KIVO_ENVELOPE(BulkData, MarketplaceNamespace("/marketplace/services"))
KIVO_ENVELOPE(RCM, MarketplaceNamespace("/marketplace/resolution/v1/services"))
KIVO_ENVELOPE(ReturnMgt, MarketplaceNamespace("/marketplace/returns/v1/services"))
KIVO_ENVELOPE(BusinessPoliciesMgt, MarketplaceNamespace("/marketplace/selling/v1/services"))
KIVO_ENVELOPE(RelatedItemsMgt, MarketplaceNamespace("/marketplace/sellerinventory/v1/services"))
#undef KIVO_ENVELOPE

}  // namespace market
