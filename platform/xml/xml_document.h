// Reads a whole document into an element tree (the counterpart of WriteXml):
// used to check and insert XML fragments and to re-write a stored document
// in another encoding. Comments and processing instructions are dropped;
// text, including whitespace between elements, is kept. With
// SaxOptions::prefixes the elements and attributes keep their prefixes, so
// that the document is written again as it was.
#pragma once

#include <memory>
#include <string_view>

#include "platform/xml/sax_reader.h"
#include "platform/xml/xml_element.h"

namespace plat::xml {

// Raises EXmlError with the parser's cause when the document is not
// well-formed or is refused (see sax_reader.h).
std::unique_ptr<XmlElement> ReadXmlDocument(std::string_view document,
                                            const SaxOptions& options = {});

}  // namespace plat::xml
