/*
 * Turns an element tree into the bytes of an XML document. WriteXml resolves the encoding, then a
 * Serializer walks the tree recursively and passes markup, names and text to one Sink, which
 * checks, escapes and encodes them character by character into a single string. Any refusal is an
 * EXmlError thrown midway, and the partial string dies with the Serializer, so a caller gets a
 * whole document or none. The default namespace travels down the recursion as an argument, while
 * prefix bindings sit on a shared stack that is cut back when an element ends.
 */
#include "platform/xml/xml_writer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/rtl/utf8.h"
#include "platform/xml/unicode.h"
#include "platform/xml/xml_error.h"

namespace plat::xml {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

enum class Target { kUtf8, kUtf16, kLatin1, kAscii };

struct EncodingName {
  std::string_view name;
  Target target;
};
constexpr EncodingName kEncodings[] = {
    {"UTF-8", Target::kUtf8},
    {"UTF-16", Target::kUtf16},
    {"ISO-8859-1", Target::kLatin1},
    {"US-ASCII", Target::kAscii},
};

// Only the requested name is upper-cased, so the table entries must stay in upper case to match.
// Comparing both ranges in full also rejects prefixes such as "UTF" and longer names such as
// "UTF-88".
const EncodingName* LookUpEncoding(std::string_view requested) {
  for (const auto& e : kEncodings) {
    if (std::equal(e.name.begin(), e.name.end(), requested.begin(), requested.end(),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); })) {
      return &e;
    }
  }
  return nullptr;
}

const EncodingName& FindEncoding(std::string_view requested) {
  if (const EncodingName* e = LookUpEncoding(requested)) return *e;
  throw EXmlError("Unsupported XML encoding: \"" + std::string(requested) + "\"");
}

// The colon is left out although XML itself allows it, because prefix and local name arrive
// separately and the serializer writes the colon itself. The gaps at 0xD7 and 0xF7 exclude the
// multiplication and division signs.
bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Appends characters to the output in the target encoding.
class Sink {
 public:
  explicit Sink(Target target) : target_(target) {}

  std::string& bytes() { return out_; }

  void Ascii(std::string_view text) {
    for (char c : text) Put(static_cast<unsigned char>(c));
  }

  // A character of markup (a name): it must be representable as it is.
  void NameChar(char32_t c) {
    // A name has no escape form: character references are recognised in text and attribute values,
    // not in names, so throwing is the only way out here.
    if (!Fits(c)) throw EXmlError("Name character U+" + Hex(c) + " cannot be written in this encoding");
    Put(c);
  }

  // A character of text or of an attribute value, escaped.
  void TextChar(char32_t c, bool attribute) {
    // Tested before any escaping, because XML 1.0 forbids these characters even as character
    // references.
    if (!IsXmlChar(c)) throw EXmlError("Character U+" + Hex(c) + " cannot be written in XML");
    switch (c) {
      case '&': return Ascii("&amp;");
      case '<': return Ascii("&lt;");
      case '>': return Ascii("&gt;");
      // A reader normalises a literal CR to LF, so only the reference brings it back as CR.
      case '\r': return Ascii("&#13;");
      default: break;
    }
    // The quote would end the value, and a reader turns a literal tab or LF inside an attribute
    // into a space. In element text all three survive as they are.
    if (attribute) {
      switch (c) {
        case '"': return Ascii("&quot;");
        case '\t': return Ascii("&#9;");
        case '\n': return Ascii("&#10;");
        default: break;
      }
    }
    if (Fits(c)) {
      Put(c);
    } else {
      // The reference is decimal: the euro sign U+20AC becomes &#8364; in ISO-8859-1 and US-ASCII.
      Ascii("&#" + std::to_string(static_cast<uint32_t>(c)) + ";");
    }
  }

  void Text(std::string_view text, bool attribute) {
    size_t pos = 0;
    while (pos < text.size()) {
      const std::optional<char32_t> c = NextUtf8CodePoint(text, pos);
      if (!c) throw EXmlError("Invalid UTF-8 in text");
      TextChar(*c, attribute);
    }
  }

  // Appends raw bytes past Put, since the mark is already in encoded form. The two single-byte
  // encodings have no mark and get nothing.
  void Bom() {
    if (target_ == Target::kUtf8) out_ += "\xEF\xBB\xBF";
    if (target_ == Target::kUtf16) out_ += "\xFF\xFE";
  }

 private:
  static std::string Hex(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(c));
    return buffer;
  }

  bool Fits(char32_t c) const {
    switch (target_) {
      case Target::kAscii: return c < 0x80;
      case Target::kLatin1: return c < 0x100;
      default: return true;
    }
  }

  void Put(char32_t c) {
    switch (target_) {
      case Target::kUtf8:
        AppendUtf8(out_, c);
        break;
      case Target::kUtf16:
        if (c < 0x10000) {
          PutUnit(static_cast<char16_t>(c));
        } else {
          // Beyond 0xFFFF a character takes a surrogate pair: U+1F600 leaves 0xF600 after the
          // subtraction, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
          PutUnit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
          PutUnit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        break;
      default:
        // The cast loses nothing because NameChar and TextChar have already asked Fits, and the
        // markup passed to Ascii is plain ASCII.
        out_ += static_cast<char>(c);
        break;
    }
  }

  void PutUnit(char16_t unit) {
    out_ += static_cast<char>(unit & 0xFF);
    out_ += static_cast<char>(unit >> 8);
  }

  Target target_;
  std::string out_;
};

class Serializer {
 public:
  explicit Serializer(Target target) : sink_(target) {}

  Sink& sink() { return sink_; }

  // Prefixes bound in the elements being written, innermost last.
  using Bindings = std::vector<std::pair<std::string_view, std::string_view>>;

  // scopeNs is the default namespace in force around e; bound holds the prefixes declared by its
  // ancestors. On a normal return bound has the size it had on entry, so siblings do not see each
  // other's declarations.
  void Element(const XmlElement& e, std::string_view scopeNs, Bindings& bound) {
    const size_t mark = bound.size();
    sink_.Ascii("<");
    QualifiedName(e.prefix(), e.name());
    std::string_view childScope = scopeNs;
    if (!e.prefix().empty()) {
      Declare(e.prefix(), e.ns(), bound);
    } else {
      // An element with an empty namespace takes the surrounding one, and no xmlns="" is written.
      // A prefixed element leaves the default scope unchanged for its children.
      childScope = e.ns().empty() ? scopeNs : std::string_view(e.ns());
      if (childScope != scopeNs) {
        sink_.Ascii(" xmlns=\"");
        sink_.Text(childScope, true);
        sink_.Ascii("\"");
      }
    }
    Attributes(e, bound);
    if (e.children().empty()) {
      sink_.Ascii("/>");
      bound.resize(mark);
      return;
    }
    sink_.Ascii(">");
    for (const auto& child : e.children()) {
      if (const auto* element = std::get_if<std::unique_ptr<XmlElement>>(&child)) {
        Element(**element, childScope, bound);
      } else {
        sink_.Text(std::get<std::string>(child), false);
      }
    }
    sink_.Ascii("</");
    QualifiedName(e.prefix(), e.name());
    sink_.Ascii(">");
    bound.resize(mark);
  }

 private:
  // Duplicates are compared by namespace and local name, not by prefix: p:id and q:id both bound
  // to urn:x yield the same key "{urn:x}id" and are refused.
  void Attributes(const XmlElement& e, Bindings& bound) {
    std::vector<std::string> written;
    int prefixes = 0;
    for (const auto& a : e.attributes()) {
      if (a.name == "xmlns") throw EXmlError("Attribute name xmlns is reserved");
      std::string qualified = a.name;
      // The xml prefix is bound by definition, so it is written without a declaration, whatever
      // prefix the attribute carries.
      if (a.ns == kXmlNamespace) {
        sink_.Ascii(" xml:");
        qualified = "xml:" + a.name;
      } else if (!a.ns.empty() && !a.prefix.empty()) {
        Declare(a.prefix, a.ns, bound);
        sink_.Ascii(" ");
        Name(a.prefix);
        sink_.Ascii(":");
        qualified = "{" + a.ns + "}" + a.name;
      } else if (!a.ns.empty()) {
        // The counter restarts on each element and rises per attribute, so two such attributes get
        // ns1 and ns2 even if they share a namespace. The generated prefix is not added to bound.
        const std::string prefix = "ns" + std::to_string(++prefixes);
        qualified = "{" + a.ns + "}" + a.name;
        sink_.Ascii(" xmlns:" + prefix + "=\"");
        sink_.Text(a.ns, true);
        sink_.Ascii("\" " + prefix + ":");
      } else {
        sink_.Ascii(" ");
      }
      if (std::find(written.begin(), written.end(), qualified) != written.end()) {
        throw EXmlError("Duplicate attribute " + a.name + " on element " + e.name());
      }
      written.push_back(std::move(qualified));
      Name(a.name);
      sink_.Ascii("=\"");
      sink_.Text(a.value, true);
      sink_.Ascii("\"");
    }
  }

  // Writes xmlns:prefix="uri" unless the prefix is bound to uri already.
  void Declare(std::string_view prefix, std::string_view uri, Bindings& bound) {
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
      if (it->first != prefix) continue;
      if (it->second == uri) return;
      // The innermost binding of a prefix hides outer ones, so a match further out must not
      // suppress the new declaration.
      break;
    }
    if (uri.empty()) throw EXmlError("Prefix " + std::string(prefix) + " without a namespace");
    sink_.Ascii(" xmlns:");
    Name(prefix);
    sink_.Ascii("=\"");
    sink_.Text(uri, true);
    sink_.Ascii("\"");
    // The pair holds views, not copies, so the strings in the tree must outlive the walk.
    bound.emplace_back(prefix, uri);
  }

  void QualifiedName(std::string_view prefix, std::string_view name) {
    if (!prefix.empty()) {
      Name(prefix);
      sink_.Ascii(":");
    }
    Name(name);
  }

  void Name(std::string_view name) {
    // This check decodes the whole name first, which is why the loop below may dereference each
    // result without testing it.
    if (!IsXmlName(name)) throw EXmlError("Invalid XML name \"" + std::string(name) + "\"");
    size_t pos = 0;
    while (pos < name.size()) sink_.NameChar(*NextUtf8CodePoint(name, pos));
  }

  Sink sink_;
};

}  // namespace

bool IsXmlEncoding(std::string_view name) { return LookUpEncoding(name) != nullptr; }

bool IsXmlName(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const std::optional<char32_t> c = NextUtf8CodePoint(text, pos);
    if (!c || !(first ? IsNameStart(*c) : IsNameChar(*c))) return false;
    first = false;
  }
  return true;
}

std::string WriteXml(const XmlElement& root, const XmlWriteOptions& options) {
  // Looked up before any output. The declaration later uses the table's spelling, so a request for
  // "us-ascii" is declared as US-ASCII.
  const EncodingName& encoding = FindEncoding(options.encoding);
  Serializer serializer(encoding.target);
  if (options.bom) serializer.sink().Bom();
  if (options.declaration) {
    serializer.sink().Ascii("<?xml version=\"1.0\" encoding=\"");
    serializer.sink().Ascii(encoding.name);
    serializer.sink().Ascii("\" standalone=\"yes\"?>");
  }
  Serializer::Bindings bound;
  serializer.Element(root, {}, bound);
  // bytes() returns a reference to the Sink's string; the move avoids copying the document and
  // leaves the Serializer unusable, which is fine as it ends here.
  return std::move(serializer.sink().bytes());
}

}  // namespace plat::xml
