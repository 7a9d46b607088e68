#include "marketplace/schema/schema_codegen.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>

namespace market::schema {
namespace {

// Keywords, alternative tokens and the macros the compiler predefines in GNU
// mode, plus the member names of the framework classes a facade derives from.
const std::set<std::string> kUnusable = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "final", "override",
    "linux", "unix", "i386", "NULL", "EOF", "errno", "assert",
    // framework members
    "RTTIID", "Info", "ClassName", "InheritsFrom", "Xmlns", "SetXmlns", "Clear", "IsNull",
    "IsAttributeProperty", "SlotCount", "Slot", "SetObject", "CopyFrom", "ToUnicodeString",
    "FromUnicodeString", "SaveToStream", "SaveToFile", "SaveToZipFile", "LoadFromStream",
    "LoadFromFile", "LoadFromZipFile", "FParentClass", "_InternalPropertyAsAttibuteArray",
    "ValueIsXML", "SetValueIsXML", "SetValue", "GetW3CStringValue", "CheckNotNull", "StoredValue", "Value",
    "GetValue", "AsGMTDateTime", "SetAsGMTDateTime", "AsLocalDateTime", "SetAsLocalDateTime",
    "MimeType", "SetMimeType", "FileName", "SetFileName", "Bytes", "GetEncoding",
    "LoadBinaryFromStream", "SaveBinaryToStream", "LoadBinaryFromFile", "SaveBinaryToFile",
    "LoadFromString", "Encode", "SetEncode", "Decode", "AddToDateTime", "FromDateTimeDiff",
    "ParseW3C", "FormatW3C", "kRTTIID", "FValueIsXML", "FIsNull", "FW3CValue", "FMimeType",
    "FStream", "FFileName", "FEncode", "Get", "Put", "New", "Insert", "Delete", "Last", "Count",
    "LastIndex", "Capacity", "SetCapacity", "GetElementClassName", "GetEnumerator", "begin",
    "end", "Enumerator", "iterator",
};

const char* const kFrameworkHeaders[] = {
    "marketplace/xwsdl_class.h", "marketplace/xwsdl_type.h", "marketplace/xwsdl_binary.h",
    "marketplace/xwsdl_duration.h"};

bool Usable(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  if (kUnusable.count(s) != 0) return false;
  if (s[0] == '_' && s.size() > 1 && (std::isupper(static_cast<unsigned char>(s[1])) || s[1] == '_')) return false;
  if (s.find("__") != std::string::npos) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct ClassOut {
  const SchemaClass* c;
  std::string full;              // prefixed name
  std::string cppBase;           // C++ base class
  std::string infoBase;          // address of the base's ClassInfo
  std::string shape;
  std::vector<const Member*> flat;  // inherited members first
  size_t ownStart = 0;           // index of the first own member in flat
  std::vector<std::string> attributes;  // flattened attribute names
  int group = 0;
};

class Generator {
 public:
  Generator(const Schema& schema, int groups) : s_(schema), groups_(std::max(groups, 1)) {
    stem_ = LowerCase(s_.name);
    ns_ = "market::" + stem_;
    for (const SchemaClass& c : s_.classes) byName_[c.name] = &c;
    for (const SchemaClass& c : s_.classes) Order(c);
    const size_t per = (ordered_.size() + static_cast<size_t>(groups_) - 1) / static_cast<size_t>(groups_);
    for (size_t i = 0; i < ordered_.size(); ++i) {
      out_[ordered_[i]->name].group = per == 0 ? 1 : static_cast<int>(i / per) + 1;
    }
  }

  std::map<std::string, std::string> Run() {
    std::map<std::string, std::string> files;
    const std::string dir = "marketplace/" + stem_ + "/";
    files[stem_ + "_fwd.h"] = Fwd();
    std::string all = Banner() + "#pragma once\n\n";
    for (int g = 1; g <= groups_; ++g) {
      files[stem_ + "_classes_" + std::to_string(g) + ".h"] = ClassesHeader(g);
      files[stem_ + "_" + std::to_string(g) + ".h"] = GroupHeader(g);
      files[stem_ + "_tables_" + std::to_string(g) + ".cpp"] = Tables(g);
      all += "#include \"" + dir + stem_ + "_" + std::to_string(g) + ".h\"\n";
    }
    files[stem_ + "_all.h"] = all;
    files[stem_ + "_registry.cpp"] = Registry();
    files[stem_ + "_calls.h"] = Calls();
    return files;
  }

 private:
  std::string Banner() const {
    return "// Generated from " + stem_ + ".schema by schemagen. Do not edit.\n";
  }
  std::string Path(const std::string& file) const { return "marketplace/" + stem_ + "/" + file; }
  std::string Full(const std::string& name) const { return s_.prefix + name; }
  const SchemaClass* Find(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
  }
  std::string Info(const std::string& name) const { return Full(name) + "_Info"; }

  // Fills out_ for c after its base, and appends c to ordered_.
  const ClassOut& Order(const SchemaClass& c) {
    if (auto it = out_.find(c.name); it != out_.end()) return it->second;
    ClassOut o;
    o.c = &c;
    o.full = Full(c.name);
    const SchemaClass* base = Find(c.base);
    if (base != nullptr) {
      const ClassOut& b = Order(*base);
      o.cppBase = b.full;
      o.infoBase = "&" + Info(base->name);
      o.shape = b.shape;
      o.flat = b.flat;
      o.attributes = b.attributes;
    } else if (c.kind == Kind::kList) {
      o.cppBase = "::market::TypedArray<" + Full(c.element) + ">";
      o.infoBase = "&::market::kTXWSDLArrayInfo";
      o.shape = "kArray";
    } else if (c.kind == Kind::kEnum) {
      o.cppBase = "::market::TXWSDLEnum";
      o.infoBase = "&::market::kTXWSDLEnumInfo";
      o.shape = "kValue";
    } else {
      const std::string framework = c.base.empty() ? "TXWSDLClass" : c.base;
      o.cppBase = "::market::" + framework;
      o.infoBase = "&::market::k" + framework + "Info";
      o.shape = framework == "TXWSDLClass" ? "kRecord" : framework == "TXWSDLBase64Binary" ? "kStream" : "kValue";
    }
    o.ownStart = o.flat.size();
    for (const Member& m : c.members) {
      o.flat.push_back(&m);
      if (m.attribute) o.attributes.push_back(m.name);
    }
    ordered_.push_back(&c);
    return out_[c.name] = std::move(o);
  }

  std::string MemberType(const Member& m) const { return Full(m.list ? m.type + "_Array" : m.type); }

  std::string Fwd() const {
    std::ostringstream o;
    o << Banner() << "#pragma once\n\n#include <span>\n#include <string_view>\n\n"
      << "#include \"marketplace/class_info.h\"\n\nnamespace " << ns_ << " {\n\n"
      << "inline constexpr std::string_view kServiceVersion = " << Literal(s_.version) << ";\n\n";
    for (const SchemaClass& c : s_.classes) o << "class " << Full(c.name) << ";\n";
    o << "\n";
    for (const SchemaClass& c : s_.classes) o << "extern const ::market::ClassInfo " << Info(c.name) << ";\n";
    o << "\n// Registers every class of the schema, in registration order. Idempotent and\n"
      << "// thread-safe; call it at start-up, before any class is created by name.\n"
      << "void registerAll();\n"
      << "// The classes in registration order, and the lookup in the sorted name index.\n"
      << "std::span<const ::market::ClassInfo* const> RegistrationOrder();\n"
      << "const ::market::ClassInfo* FindClass(std::string_view name);\n\n"
      << "}  // namespace " << ns_ << "\n";
    return o.str();
  }

  std::set<int> GroupsOf(int g, bool members) const {
    std::set<int> groups;
    for (const SchemaClass* c : ordered_) {
      const ClassOut& o = out_.at(c->name);
      if (o.group != g) continue;
      if (const SchemaClass* b = Find(c->base)) groups.insert(out_.at(b->name).group);
      if (members) {
        for (size_t i = o.ownStart; i < o.flat.size(); ++i) {
          const Member& m = *o.flat[i];
          groups.insert(out_.at(m.list ? m.type + "_Array" : m.type).group);
        }
      }
      if (c->kind == Kind::kList && members) groups.insert(out_.at(c->element).group);
    }
    groups.erase(g);
    return groups;
  }

  std::string ClassesHeader(int g) const {
    std::ostringstream o;
    o << Banner() << "#pragma once\n\n#include <cstdint>\n\n";
    for (const char* h : kFrameworkHeaders) o << "#include \"" << h << "\"\n";
    o << "#include \"" << Path(stem_ + "_fwd.h") << "\"\n";
    for (int b : GroupsOf(g, false)) o << "#include \"" << Path(stem_ + "_classes_" + std::to_string(b) + ".h") << "\"\n";
    o << "\nnamespace " << ns_ << " {\n";
    for (const SchemaClass* c : ordered_) {
      const ClassOut& out = out_.at(c->name);
      if (out.group != g) continue;
      o << "\nclass " << out.full << " : public " << out.cppBase << " {\n public:\n"
        << "  static constexpr uint16_t kRTTIID = " << c->id << ";\n"
        << "  " << out.full << "() : " << out.cppBase << "(&" << Info(c->name) << ") {}\n";
      for (size_t i = out.ownStart; i < out.flat.size(); ++i) {
        const Member& m = *out.flat[i];
        o << "  " << MemberType(m) << "* " << Accessor(m.name) << "() const;\n";
      }
      // set_ and is_ use the class's one table entry of each value.
      for (size_t i = 0; i < c->values.size(); ++i) {
        const std::string entry = Info(c->name) + ".values[" + std::to_string(i) + "]";
        o << "  void " << Accessor("set_" + c->values[i]) << "() { SetValue(" << entry << "); }\n"
          << "  bool " << Accessor("is_" + c->values[i]) << "() const { return StoredValue() == " << entry << "; }\n";
      }
      o << "\n protected:\n  explicit " << out.full << "(const ::market::ClassInfo* info) : " << out.cppBase
        << "(info) {}\n};\n";
      if (c->kind == Kind::kList) {
        o << "using " << Full(c->element) << "_Enumerator = " << out.full << "::Enumerator;\n";
      }
    }
    o << "\n}  // namespace " << ns_ << "\n";
    return o.str();
  }

  std::string GroupHeader(int g) const {
    std::ostringstream o;
    o << Banner() << "#pragma once\n\n#include \"" << Path(stem_ + "_classes_" + std::to_string(g) + ".h") << "\"\n";
    const std::set<int> used = GroupsOf(g, true);
    for (int u : used) o << "#include \"" << Path(stem_ + "_classes_" + std::to_string(u) + ".h") << "\"\n";
    o << "\nnamespace " << ns_ << " {\n\n";
    for (const SchemaClass* c : ordered_) {
      const ClassOut& out = out_.at(c->name);
      if (out.group != g) continue;
      for (size_t i = out.ownStart; i < out.flat.size(); ++i) {
        const Member& m = *out.flat[i];
        o << "inline " << MemberType(m) << "* " << out.full << "::" << Accessor(m.name)
          << "() const { return static_cast<" << MemberType(m) << "*>(Slot(" << i << ")); }\n";
      }
    }
    o << "\n}  // namespace " << ns_ << "\n";
    if (!used.empty()) o << "\n";
    for (int u : used) o << "#include \"" << Path(stem_ + "_" + std::to_string(u) + ".h") << "\"\n";
    return o.str();
  }

  std::string Tables(int g) const {
    std::ostringstream o;
    // The tables need the classes' constructors and the ClassInfo objects,
    // never the accessors: the group's class definitions are enough.
    o << Banner() << "#include \"" << Path(stem_ + "_classes_" + std::to_string(g) + ".h") << "\"\n\n"
      << "namespace " << ns_ << " {\nnamespace {\n";
    std::ostringstream infos;
    for (const SchemaClass* c : ordered_) {
      const ClassOut& out = out_.at(c->name);
      if (out.group != g) continue;
      const std::string& n = out.full;
      o << "\n::market::TXWSDLClass* Create_" << n << "() { return new " << n << "(); }\n";
      const size_t own = out.flat.size() - out.ownStart;
      if (own > 0) {
        o << "constexpr ::market::PropInfo " << n << "_Props[] = {\n";
        for (size_t i = out.ownStart; i < out.flat.size(); ++i) {
          const Member& m = *out.flat[i];
          o << "    {" << Literal(m.name) << ", &" << Info(m.list ? m.type + "_Array" : m.type) << "},\n";
        }
        o << "};\n";
      }
      if (!out.attributes.empty()) {
        o << "constexpr const char* " << n << "_Attributes[] = {";
        for (size_t i = 0; i < out.attributes.size(); ++i) o << (i ? ", " : "") << Literal(out.attributes[i]);
        o << "};\n";
      }
      if (!c->values.empty()) {
        o << "constexpr const char* " << n << "_Values[] = {\n";
        for (const std::string& v : c->values) o << "    " << Literal(v) << ",\n";
        o << "};\n";
      }
      infos << "constinit const ::market::ClassInfo " << Info(c->name) << " = {" << Literal(n) << ", "
            << c->id << ", ::market::ClassShape::" << out.shape << ", " << out.infoBase << ", "
            << (own > 0 ? n + "_Props" : "nullptr") << ", " << own << ", "
            << (out.attributes.empty() ? "nullptr" : n + "_Attributes") << ", " << out.attributes.size() << ", "
            << (c->values.empty() ? "nullptr" : n + "_Values") << ", " << c->values.size() << ", "
            << (c->kind == Kind::kEnum && !c->strict ? "true" : "false") << ", "
            << (c->kind == Kind::kList ? "&" + Info(c->element) : "nullptr") << ", &Create_" << n << "};\n";
    }
    o << "\n}  // namespace\n\n" << infos.str() << "\n}  // namespace " << ns_ << "\n";
    return o.str();
  }

  std::string Registry() const {
    std::ostringstream o;
    o << Banner() << "#include <algorithm>\n#include <mutex>\n\n#include \"marketplace/class_registry.h\"\n"
      << "#include \"" << Path(stem_ + "_fwd.h") << "\"\n\nnamespace " << ns_ << " {\nnamespace {\n\n"
      << "constinit const ::market::ClassInfo* const kOrder[] = {\n";
    for (const SchemaClass& c : s_.classes) o << "    &" << Info(c.name) << ",\n";
    o << "};\n\nstruct NameEntry {\n  std::string_view name;\n  const ::market::ClassInfo* info;\n};\n\n"
      << "constinit const NameEntry kNameIndex[] = {\n";
    std::vector<std::string> names;
    for (const SchemaClass& c : s_.classes) names.push_back(c.name);
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return Full(a) < Full(b); });
    for (const std::string& n : names) o << "    {" << Literal(Full(n)) << ", &" << Info(n) << "},\n";
    o << "};\n\n}  // namespace\n\n"
      << "std::span<const ::market::ClassInfo* const> RegistrationOrder() { return kOrder; }\n\n"
      << "const ::market::ClassInfo* FindClass(std::string_view name) {\n"
      << "  const auto it = std::lower_bound(std::begin(kNameIndex), std::end(kNameIndex), name,\n"
      << "                                   [](const NameEntry& e, std::string_view n) { return e.name < n; });\n"
      << "  return it != std::end(kNameIndex) && it->name == name ? it->info : nullptr;\n}\n\n"
      << "void registerAll() {\n  static std::once_flag once;\n  std::call_once(once, [] {\n"
      << "    for (const ::market::ClassInfo* info : kOrder) ::market::RegisterClass(*info);\n  });\n}\n\n"
      << "}  // namespace " << ns_ << "\n";
    return o.str();
  }

  // One X-macro line per call: a root class C + "Request" beside a root
  // class C + "Response", in byte order of the call names.
  std::string Calls() const {
    std::set<std::string> calls;
    const std::string request = "Request";
    for (const SchemaClass& c : s_.classes) {
      if (c.kind != Kind::kRoot || c.name.size() <= request.size() ||
          c.name.compare(c.name.size() - request.size(), request.size(), request) != 0) {
        continue;
      }
      const std::string call = c.name.substr(0, c.name.size() - request.size());
      const SchemaClass* response = Find(call + "Response");
      if (response != nullptr && response->kind == Kind::kRoot) calls.insert(call);
    }
    std::ostringstream o;
    o << Banner() << "// The calls of the schema, one line each: a root class Call + \"Request\" beside\n"
      << "// a root class Call + \"Response\", in byte order of the call names. Define\n"
      << "// SCHEMA_CALL(Call, RequestClass, ResponseClass) before including this file;\n"
      << "// it is undefined at the end. No include guard: include it once per use.\n";
    for (const std::string& call : calls) {
      o << "SCHEMA_CALL(" << call << ", " << Full(call + "Request") << ", " << Full(call + "Response") << ")\n";
    }
    o << "#undef SCHEMA_CALL\n";
    return o.str();
  }

  static std::string Accessor(const std::string& name) { return SpellIdentifier(name); }

  const Schema& s_;
  int groups_;
  std::string stem_;
  std::string ns_;
  std::map<std::string, const SchemaClass*> byName_;
  std::map<std::string, ClassOut> out_;
  std::vector<const SchemaClass*> ordered_;
};

}  // namespace

std::string SpellIdentifier(const std::string& name) {
  if (Usable(name)) return name;
  std::string out;
  size_t i = 0;
  while (i < name.size() && name[i] == '_') ++i;
  for (; i < name.size(); ++i) {
    const char c = std::isalnum(static_cast<unsigned char>(name[i])) ? name[i] : '_';
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += c;
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "v_" + out;
  if (out.back() != '_') out += '_';
  return out;
}

std::vector<std::string> GeneratedFileNames(const std::string& stem, int groups) {
  std::vector<std::string> names = {stem + "_fwd.h", stem + "_all.h", stem + "_registry.cpp", stem + "_calls.h"};
  for (int g = 1; g <= groups; ++g) {
    names.push_back(stem + "_classes_" + std::to_string(g) + ".h");
    names.push_back(stem + "_" + std::to_string(g) + ".h");
    names.push_back(stem + "_tables_" + std::to_string(g) + ".cpp");
  }
  return names;
}

std::map<std::string, std::string> GenerateSchema(const Schema& schema, int groups) {
  return Generator(schema, groups).Run();
}

}  // namespace market::schema
