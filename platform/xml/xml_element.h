// A small element tree that stands in for a DOM when documents are written:
// an element has a name, a namespace URI, attributes and an ordered list of
// children, each a child element or a run of text.
//
// An element whose namespace is empty lives in its parent's namespace; the
// writer declares a namespace only where it differs from the one in scope.
// An element or attribute with a prefix is written with it, its namespace
// declared for the prefix where the prefix is not yet bound to it.
// Names and text are UTF-8; the writer checks them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plat::xml {

struct XmlAttribute {
  std::string name;
  std::string value;
  std::string ns;  // namespace URI of a prefixed attribute, empty for none
  std::string prefix;  // the prefix to write it with; "" lets the writer choose
};

class XmlElement {
 public:
  using Child = std::variant<std::unique_ptr<XmlElement>, std::string>;

  XmlElement(std::string name, std::string ns) : name_(std::move(name)), ns_(std::move(ns)) {}

  const std::string& name() const { return name_; }
  const std::string& ns() const { return ns_; }
  const std::string& prefix() const { return prefix_; }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  const std::vector<Child>& children() const { return children_; }

  XmlElement* AddElement(std::string name, std::string ns);
  XmlElement* AppendElement(std::unique_ptr<XmlElement> element);
  // Appends text; joins with a text run directly before it.
  void AddText(std::string_view text);
  void AddAttribute(std::string name, std::string value, std::string ns = {}, std::string prefix = {});

 private:
  std::string name_;
  std::string ns_;
  std::string prefix_;
  std::vector<XmlAttribute> attributes_;
  std::vector<Child> children_;
};

}  // namespace plat::xml
