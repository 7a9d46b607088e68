// Writes an element tree as an XML document in one pass.
//
// Form (pinned by golden tests, peers and stored files rely on it):
//   - declaration exactly <?xml version="1.0" encoding="ENC" standalone="yes"?>
//     with ENC the canonical name of the requested encoding, no line break
//     after it, no indentation anywhere;
//   - an element without children is written <name/>;
//   - xmlns="uri" is the first attribute of the root when it has a namespace,
//     and of every element whose namespace differs from the one in scope;
//     an element or attribute with a prefix is written with it, and
//     xmlns:prefix="uri" follows the name where the prefix is not yet bound
//     to that namespace;
//   - text escapes & < > and CR (&#13;); attribute values also " tab LF CR,
//     so that a reader gets every value back unchanged;
//   - a character the target encoding cannot hold becomes a character
//     reference &#N;.
// Encodings: "UTF-8", "UTF-16" (little-endian), "ISO-8859-1", "US-ASCII",
// matched ignoring case. A byte-order mark only when asked for (UTF-8 and
// UTF-16). Invalid UTF-8, characters XML 1.0 cannot carry, bad names, and
// names that cannot be encoded raise EXmlError: no malformed document is
// ever produced.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/xml_element.h"

namespace plat::xml {

struct XmlWriteOptions {
  std::string encoding = "UTF-8";
  bool declaration = true;
  bool bom = false;
};

std::string WriteXml(const XmlElement& root, const XmlWriteOptions& options = {});

// True for the encoding names WriteXml accepts.
bool IsXmlEncoding(std::string_view name);

// True when text is a valid XML name without a colon.
bool IsXmlName(std::string_view text);

}  // namespace plat::xml
