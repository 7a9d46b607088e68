// A hardened streaming XML reader on expat, with namespace processing.
//
// Elements and attributes are reported by namespace URI and local name;
// prefixes are resolved and, unless SaxOptions::prefixes asks for them,
// dropped. A default-namespace declaration on an element (xmlns="...") is
// handed to StartElement; xmlns attributes are never reported as attributes.
//
// Refused (the parse fails): any DOCTYPE (so no entity can be declared or
// expanded, and no external entity is ever resolved), nesting deeper than
// maxDepth, malformed or truncated documents, invalid UTF-8.
//
// Abort: when the abort flag is set at an element start, parsing stops there
// and Parse returns kAborted. An exception thrown by the handler stops the
// parse and propagates out of Parse unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace plat::xml {

struct SaxAttribute {
  std::string_view ns;
  std::string_view local;
  std::string_view value;
  std::string_view prefix;  // only with SaxOptions::prefixes; "" for none
};

class SaxHandler {
 public:
  virtual ~SaxHandler() = default;
  // defaultNs is the element's own xmlns="..." declaration, or null.
  virtual void StartElement(std::string_view ns, std::string_view local,
                            std::span<const SaxAttribute> attributes,
                            const std::string* defaultNs) = 0;
  // With SaxOptions::prefixes: the element with the prefix it was written
  // with ("" for none). The reader calls this; by default it forgets the
  // prefix and calls StartElement.
  virtual void StartPrefixedElement(std::string_view ns, std::string_view local, std::string_view,
                                    std::span<const SaxAttribute> attributes, const std::string* defaultNs) {
    StartElement(ns, local, attributes, defaultNs);
  }
  // Text of the current element, possibly in several chunks.
  virtual void Characters(std::string_view text) = 0;
  virtual void EndElement(std::string_view ns, std::string_view local) = 0;
};

struct SaxOptions {
  // Forces the document encoding (for example "UTF-8" for text converted at
  // the edge); empty lets the document declare it.
  std::string encoding;
  // Far above any real marketplace reply, far below what recursive tree walks
  // can take.
  size_t maxDepth = 256;
  const std::atomic<bool>* abort = nullptr;
  // Reports the prefixes of elements and attributes (to re-write a document
  // as it was written).
  bool prefixes = false;
};

struct SaxResult {
  enum Status { kOk, kAborted, kError };
  Status status = kOk;
  std::string error;  // the cause when status is kError, with line and column
};

// Reads up to `size` bytes into `buffer`; returns 0 at the end of input.
using SaxSource = std::function<size_t(char* buffer, size_t size)>;

SaxResult ParseXml(std::string_view document, SaxHandler& handler, const SaxOptions& options = {});
SaxResult ParseXml(const SaxSource& source, SaxHandler& handler, const SaxOptions& options = {});

}  // namespace plat::xml
