/*
 * Appends children in document order, each owned by its parent, and merges adjacent text.
 */
#include "platform/xml/xml_element.h"

namespace plat::xml {

XmlElement* XmlElement::AddElement(std::string name, std::string ns) {
  return AppendElement(std::make_unique<XmlElement>(std::move(name), std::move(ns)));
}

// The returned pointer is borrowed and valid while the parent keeps the child; growth of the
// vector moves only the unique_ptr.
XmlElement* XmlElement::AppendElement(std::unique_ptr<XmlElement> element) {
  XmlElement* raw = element.get();
  children_.emplace_back(std::move(element));
  return raw;
}

void XmlElement::AddText(std::string_view text) {
  if (text.empty()) return;
  if (!children_.empty()) {
    // Adding "a" and then "b" leaves one run "ab"; an element between them would keep two runs.
    if (auto* run = std::get_if<std::string>(&children_.back())) {
      run->append(text);
      return;
    }
  }
  children_.emplace_back(std::string(text));
}

void XmlElement::AddAttribute(std::string name, std::string value, std::string ns, std::string prefix) {
  attributes_.push_back({std::move(name), std::move(value), std::move(ns), std::move(prefix)});
}

}  // namespace plat::xml
