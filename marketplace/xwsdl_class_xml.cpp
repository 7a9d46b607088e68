// The copy, save and load operations of TXWSDLClass: all go through XML,
// each with a TKIVOXml of its own.
#include <cstring>

#include "marketplace/kivo_xml.h"
#include "marketplace/market_error.h"
#include "marketplace/w3c_text.h"
#include "marketplace/xwsdl_class.h"
#include "platform/zip/zip_archive.h"

namespace market {

// Copies by writing from as XML text and reading that text into this object. The text is complete
// before this object is touched, so copying an object onto itself still has its full content to
// read.
void TXWSDLClass::CopyFrom(const TXWSDLClass& from) {
  // Compares class names, so a base or derived class is refused even though it shares properties.
  if (std::strcmp(from.ClassName(), ClassName()) != 0) {
    throw EXWSDLError(std::string("TXWSDLClass.CopyFrom : FromObject must be ") + ClassName());
  }
  FromUnicodeString(from.ToUnicodeString({}, true, false));
}

std::u16string TXWSDLClass::ToUnicodeString(std::string_view rootNode, bool xmlDeclaration,
                                            bool bom) const {
  return TKIVOXml().XWSDLObjectToWideString(*this, rootNode, xmlDeclaration, bom);
}

void TXWSDLClass::FromUnicodeString(std::u16string_view xml) {
  TKIVOXml().XWSDLObjectFromWideString(*this, xml);
}

void TXWSDLClass::SaveToStream(plat::TStream& stream, std::string_view rootNode,
                               std::string_view encoding, bool bom) const {
  TKIVOXml().XWSDLObjectToXMLStream(*this, stream, rootNode, "", encoding, bom);
}

void TXWSDLClass::SaveToFile(const std::string& fileName, std::string_view rootNode,
                             std::string_view encoding, bool bom) const {
  plat::TFileStream file(fileName, plat::fmCreate);
  SaveToStream(file, rootNode, encoding, bom);
}

void TXWSDLClass::SaveToZipFile(const std::string& fileName, std::string_view rootNode,
                                std::string_view encoding, bool bom) const {
  // The trimmed name serves both as root element and as entry name. If nothing is left after
  // trimming, the class name is used for both.
  rootNode = TrimControls(rootNode);
  const std::string name = rootNode.empty() ? std::string(ClassName()) : std::string(rootNode);
  plat::TMemoryStream stream;
  // The document is finished in memory first, so an error while producing the XML is raised before
  // the zip file is written.
  SaveToStream(stream, name, encoding, bom);
  plat::zip::WriteSingleEntryZip(fileName, name + ".xml", stream.View());
}

void TXWSDLClass::LoadFromStream(plat::TStream& stream) {
  TKIVOXml().XMLStreamToXWSDLObject(*this, stream, nullptr);
}

void TXWSDLClass::LoadFromFile(const std::string& fileName) {
  plat::TFileStream file(fileName, plat::fmOpenRead | plat::fmShareDenyWrite);
  LoadFromStream(file);
}

void TXWSDLClass::LoadFromZipFile(const std::string& fileName) {
  const std::string bytes = plat::zip::ReadFirstZipEntry(fileName);
  plat::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Writing leaves the position at the end, and LoadFromStream reads from the current position, so
  // without this it would find no document.
  stream.SetPosition(0);
  LoadFromStream(stream);
}

}  // namespace market
