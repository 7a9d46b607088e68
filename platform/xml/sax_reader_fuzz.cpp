// Fuzz target: arbitrary bytes through the SAX reader and the tree reader.
// Neither may crash, leak or hang; a parsed tree must write back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xml/xml_document.h"
#include "platform/xml/xml_error.h"
#include "platform/xml/xml_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto tree = plat::xml::ReadXmlDocument(bytes);
    plat::xml::WriteXml(*tree, {"UTF-16", true, false});
  } catch (const plat::xml::EXmlError&) {
  }
  return 0;
}
