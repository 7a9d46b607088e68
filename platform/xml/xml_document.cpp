/*
 * Turns the reader's events into an XmlElement tree. ReadXmlDocument runs ParseXml with a
 * TreeBuilder, which keeps the open elements on a stack and hangs each new element or text under
 * the innermost one. The tree is handed out only when the parse succeeded; otherwise an EXmlError
 * is thrown and the partial tree dies with the builder.
 */
#include "platform/xml/xml_document.h"

#include <vector>

#include "platform/xml/xml_error.h"

namespace plat::xml {
namespace {

class TreeBuilder : public SaxHandler {
 public:
  void StartElement(std::string_view ns, std::string_view local,
                    std::span<const SaxAttribute> attributes, const std::string* defaultNs) override {
    StartPrefixedElement(ns, local, {}, attributes, defaultNs);
  }

  // The default declaration is ignored, because ns already holds the resolved namespace.
  void StartPrefixedElement(std::string_view ns, std::string_view local, std::string_view prefix,
                            std::span<const SaxAttribute> attributes, const std::string*) override {
    auto element = std::make_unique<XmlElement>(std::string(local), std::string(ns));
    element->SetPrefix(std::string(prefix));
    for (const auto& a : attributes) {
      element->AddAttribute(std::string(a.local), std::string(a.value), std::string(a.ns), std::string(a.prefix));
    }
    // Taken before the move, which empties element.
    XmlElement* raw = element.get();
    if (open_.empty()) {
      root_ = std::move(element);
    } else {
      open_.back()->AppendElement(std::move(element));
    }
    open_.push_back(raw);
  }

  void Characters(std::string_view text) override {
    if (!open_.empty()) open_.back()->AddText(text);
  }

  // Relies on the parser to report an end only for an open element.
  void EndElement(std::string_view, std::string_view) override { open_.pop_back(); }

  std::unique_ptr<XmlElement> Take() { return std::move(root_); }

 private:
  std::unique_ptr<XmlElement> root_;
  // Borrowed pointers into the tree under root_, innermost last. They stay valid while children
  // are added, since a unique_ptr owns each element and the element itself does not move.
  std::vector<XmlElement*> open_;
};

}  // namespace

std::unique_ptr<XmlElement> ReadXmlDocument(std::string_view document, const SaxOptions& options) {
  TreeBuilder builder;
  const SaxResult result = ParseXml(document, builder, options);
  if (result.status == SaxResult::kError) throw EXmlError(result.error);
  if (result.status == SaxResult::kAborted) throw EXmlError("reading the document was aborted");
  return builder.Take();
}

}  // namespace plat::xml
