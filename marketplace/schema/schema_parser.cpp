/*
 * Turns the text of a schema description into a checked Schema or into file:line messages.
 * ParseSchema runs two passes over one Schema object: Parser reads the text line by line and fills
 * it in file order, then Validator checks what needs the whole file, such as references to classes
 * declared further down, the kinds of bases, and construction cycles. Both passes report through
 * Parser::Error into the caller's vector and can go on after an error, so one run may show
 * several. The second pass starts only when the first added no message, and a schema is returned
 * only when neither did.
 */
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "marketplace/schema/schema_model.h"

namespace market::schema {
namespace {

constexpr int kMaxClassId = 20000;

const char* const kFrameworkValues[] = {
    "TXWSDLString",  "TXWSDLAnyURI", "TXWSDLToken",          "TXWSDLTime",     "TXWSDLDate",
    "TXWSDLDuration", "TXWSDLBoolean", "TXWSDLInt",          "TXWSDLInteger",  "TXWSDLPositiveInteger",
    "TXWSDLLong",    "TXWSDLSingle", "TXWSDLFloat",          "TXWSDLDouble",   "TXWSDLDecimal",
    "TXWSDLDateTime", "TXWSDLBase64Binary",
};

// Entries must be lower case, since IsReservedWord lowers only the name it is given. A message in
// CheckMembers spells out the same words and has to change along with this table.
const char* const kReservedWords[] = {"tag", "type", "name", "label", "unit", "in", "program"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool IsReservedWord(const std::string& s) {
  const std::string lower = Lower(s);
  return std::any_of(std::begin(kReservedWords), std::end(kReservedWords),
                     [&](const char* w) { return lower == w; });
}

// Splits at whitespace only, so indentation has no meaning, and the ":" before a base must stand
// between blanks to be seen.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::optional<Kind> KindOf(const std::string& word) {
  static const std::map<std::string, Kind> kinds = {
      {"simple", Kind::kSimple},     {"derived", Kind::kDerived},   {"enum", Kind::kEnum},
      {"abstract", Kind::kAbstract}, {"request", Kind::kRequest},   {"response", Kind::kResponse},
      {"record", Kind::kRecord},     {"root", Kind::kRoot},         {"list", Kind::kList},
  };
  const auto it = kinds.find(word);
  return it == kinds.end() ? std::nullopt : std::optional<Kind>(it->second);
}

// First pass: checks the form of each line and leaves base and type names unresolved. A line with
// an error is reported and not stored, so member lines after a bad class line may attach to the
// class before it; that never reaches a caller, because one error already makes ParseSchema return
// nullopt.
class Parser {
 public:
  Parser(const std::string& file, std::vector<std::string>& errors) : errors_(errors) {
    schema_.file = file;
  }

  void Error(int line, const std::string& message) {
    errors_.push_back(schema_.file + ":" + std::to_string(line) + ": " + message);
  }

  void Parse(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
      ++line;
      // The comment is cut before the line is looked at, so a "#" also ends the text of a value
      // line. The counter has already advanced, so blank and comment lines count in the reported
      // numbers.
      if (const size_t hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      const std::vector<std::string> words = Words(raw);
      if (words.empty()) continue;
      ParseLine(line, raw, words);
    }
    if (schema_.name.empty()) Error(std::max(line, 1), "missing \"schema\" line");
    if (schema_.prefix.empty()) Error(std::max(line, 1), "missing \"prefix\" line");
  }

  Schema& schema() { return schema_; }

 private:
  void Header(int line, const std::vector<std::string>& words, std::string& field) {
    if (!schema_.classes.empty()) return Error(line, "\"" + words[0] + "\" after the first class");
    if (words.size() != 2) return Error(line, "\"" + words[0] + "\" takes one word");
    if (!field.empty()) return Error(line, "second \"" + words[0] + "\" line");
    field = words[1];
  }

  void ParseLine(int line, const std::string& raw, const std::vector<std::string>& words) {
    const std::string& head = words[0];
    if (head == "schema") return Header(line, words, schema_.name);
    if (head == "prefix") return Header(line, words, schema_.prefix);
    if (head == "version") return Header(line, words, schema_.version);
    if (head == "element" || head == "attribute") return ParseMember(line, words);
    if (head == "value") return ParseValue(line, raw);
    if (const auto kind = KindOf(head)) return ParseClass(line, *kind, words);
    Error(line, "unknown line \"" + head + "\"");
  }

  void ParseClass(int line, Kind kind, const std::vector<std::string>& words) {
    SchemaClass c;
    c.kind = kind;
    c.line = line;
    if (words.size() < 3) return Error(line, "a class line needs an id and a name");
    const std::string& id = words[1];
    // At most six digits reach std::stoi, so the largest number is 999999 and the conversion
    // cannot overflow. The real limit is checked later: 20000 passes here and fails in
    // IndexClasses.
    if (id.empty() || id.size() > 6 || !std::all_of(id.begin(), id.end(), ::isdigit)) {
      return Error(line, "bad class id \"" + id + "\"");
    }
    c.id = std::stoi(id);
    if (!IsIdentifier(words[2])) return Error(line, "bad class name \"" + words[2] + "\"");
    // "list 9 Node" stores the element Node and the class name Node_Array. CheckMembers looks list
    // classes up by the same suffix, so the two must change together.
    if (kind == Kind::kList) {
      c.element = words[2];
      c.name = words[2] + "_Array";
    } else {
      c.name = words[2];
    }
    // Options may come in any order. Taking a base or a count also steps i over its word, and a
    // word that fits no branch rejects the line: a second ":", a base on a list, a flag on another
    // kind than an enumeration, or a count of more than five digits.
    for (size_t i = 3; i < words.size(); ++i) {
      if (words[i] == ":" && i + 1 < words.size() && c.base.empty() && kind != Kind::kList) {
        c.base = words[++i];
      } else if ((words[i] == "strict" || words[i] == "open") && kind == Kind::kEnum) {
        c.strict = words[i] == "strict";
      } else if (words[i] == "expect" && i + 1 < words.size() &&
                 std::all_of(words[i + 1].begin(), words[i + 1].end(), ::isdigit) &&
                 words[i + 1].size() < 6) {
        c.expect = std::stoi(words[++i]);
      } else {
        return Error(line, "unexpected \"" + words[i] + "\"");
      }
    }
    // strict is false by default, so without this check a forgotten flag would silently make an
    // open enumeration.
    if (kind == Kind::kEnum && words.end() == std::find_if(words.begin(), words.end(), [](const std::string& w) {
          return w == "strict" || w == "open";
        })) {
      return Error(line, "an enumeration is \"strict\" or \"open\"");
    }
    schema_.classes.push_back(std::move(c));
  }

  // Member and value lines belong to the last class stored. The pointer goes into the vector, so
  // it holds only until the next class is added.
  SchemaClass* Current(int line, const std::string& what) {
    if (schema_.classes.empty()) {
      Error(line, what + " outside a class");
      return nullptr;
    }
    return &schema_.classes.back();
  }

  void ParseMember(int line, const std::vector<std::string>& words) {
    SchemaClass* c = Current(line, words[0]);
    if (c == nullptr) return;
    Member m;
    m.attribute = words[0] == "attribute";
    m.line = line;
    const bool listFlag = words.size() == 4 && words[3] == "list";
    if (words.size() != 3 && !listFlag) return Error(line, "expected \"" + words[0] + " <name> <Type>" + (m.attribute ? "\"" : " [list]\""));
    if (listFlag && m.attribute) return Error(line, "an attribute cannot be a list");
    m.name = words[1];
    m.type = words[2];
    m.list = listFlag;
    if (!IsIdentifier(m.name)) return Error(line, "bad member name \"" + m.name + "\"");
    c->members.push_back(std::move(m));
  }

  void ParseValue(int line, const std::string& raw) {
    SchemaClass* c = Current(line, "value");
    if (c == nullptr) return;
    if (c->kind != Kind::kEnum) return Error(line, "values belong to enumerations");
    // The split words are not used here because they lose the exact blanks inside a value. The
    // first word is "value", so find hits it and 5 is its length: "  value Dark Blue" leaves "
    // Dark Blue", which is trimmed to "Dark Blue".
    std::string value = raw.substr(raw.find("value") + 5);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    if (first == std::string::npos) return Error(line, "empty value");
    value = value.substr(first, last - first + 1);
    if (std::find(c->values.begin(), c->values.end(), value) != c->values.end()) {
      return Error(line, "duplicate value \"" + value + "\"");
    }
    c->values.push_back(std::move(value));
  }

  Schema schema_;
  std::vector<std::string>& errors_;
};

// Second pass. It must only read the schema while it runs, because byName_ points into
// schema_.classes: adding, removing or reordering classes would leave those pointers wrong.
class Validator {
 public:
  Validator(Parser& parser, Schema& schema) : parser_(parser), schema_(schema) {}

  // IndexClasses must come first, as the other checks look names up through Find. CheckCycles is
  // left out once an error has been found, so it walks only classes whose base and type names have
  // been resolved.
  void Run() {
    IndexClasses();
    for (const SchemaClass& c : schema_.classes) CheckBase(c);
    for (const SchemaClass& c : schema_.classes) CheckMembers(c);
    if (ok_) CheckCycles();
  }

  bool ok() const { return ok_; }

 private:
  // Sets ok_ as well as adding the message. Calling parser_.Error directly would leave ok() true,
  // and ParseSchema would return the schema in spite of the message.
  void Error(int line, const std::string& message) {
    ok_ = false;
    parser_.Error(line, message);
  }

  const SchemaClass* Find(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
  }

  void IndexClasses() {
    std::map<int, const SchemaClass*> ids;
    std::map<std::string, const SchemaClass*> lowerNames;
    for (const SchemaClass& c : schema_.classes) {
      if (c.id >= kMaxClassId) {
        Error(c.line, "class id " + std::to_string(c.id) + " is not below " + std::to_string(kMaxClassId));
      }
      if (const auto [it, fresh] = ids.emplace(c.id, &c); !fresh) {
        Error(c.line, "class id " + std::to_string(c.id) + " is already used by " + it->second->name +
                          " (line " + std::to_string(it->second->line) + ")");
      }
      // Names are compared in lower case, so "String" clashes with "string". Only the first of
      // them enters byName_, under its own spelling, and references must then match that spelling
      // exactly.
      if (const auto [it, fresh] = lowerNames.emplace(Lower(c.name), &c); !fresh) {
        Error(c.line, "class " + c.name + " is already declared (line " + std::to_string(it->second->line) + ")");
      } else {
        byName_[c.name] = &c;
      }
    }
  }

  // The kinds a base may have, per kind.
  void CheckBase(const SchemaClass& c) {
    const SchemaClass* base = c.base.empty() ? nullptr : Find(c.base);
    const bool framework = c.base == "TXWSDLClass";
    const auto fits = [&](std::initializer_list<Kind> kinds) {
      return base != nullptr && std::find(kinds.begin(), kinds.end(), base->kind) != kinds.end();
    };
    if (!c.base.empty() && base == nullptr && !framework && !IsFrameworkValueClass(c.base) &&
        c.base != "TXWSDLEnum") {
      return Error(c.line, "unknown base " + c.base);
    }
    switch (c.kind) {
      case Kind::kSimple:
        if (!IsFrameworkValueClass(c.base)) Error(c.line, "a simple class is based on a framework value class");
        break;
      case Kind::kDerived:
        if (!fits({Kind::kSimple, Kind::kDerived, Kind::kEnum})) Error(c.line, "a derived class is based on a simple, derived or enumeration class");
        break;
      case Kind::kEnum:
        if (!c.base.empty() && c.base != "TXWSDLEnum") Error(c.line, "an enumeration is based on TXWSDLEnum");
        break;
      case Kind::kAbstract:
        if (!c.base.empty() && !framework && !fits({Kind::kAbstract})) Error(c.line, "an abstract class is based on TXWSDLClass or another abstract class");
        break;
      case Kind::kRequest:
        if (!fits({Kind::kAbstract, Kind::kRequest})) Error(c.line, "a request is based on an abstract class or a request");
        break;
      case Kind::kResponse:
        if (!fits({Kind::kAbstract, Kind::kResponse})) Error(c.line, "a response is based on an abstract class or a response");
        break;
      case Kind::kRecord:
        if (!c.base.empty() && !framework && !fits({Kind::kRecord})) Error(c.line, "a record is based on TXWSDLClass or another record");
        break;
      case Kind::kRoot:
        if (!fits({Kind::kAbstract, Kind::kRequest, Kind::kResponse, Kind::kRecord})) Error(c.line, "a root element is based on a request, response, abstract or record class");
        break;
      case Kind::kList:
        if (Find(c.element) == nullptr) Error(c.line, "unknown element class " + c.element);
        else if (Find(c.element)->kind == Kind::kList) Error(c.line, "a list of lists");
        break;
    }
  }

  // Properties of c's bases and of c, flattened, for the case-blind check.
  void CheckMembers(const SchemaClass& c) {
    const bool takesElements = c.kind == Kind::kAbstract || c.kind == Kind::kRequest ||
                               c.kind == Kind::kResponse || c.kind == Kind::kRecord;
    if (c.kind == Kind::kEnum) CheckValues(c);
    if (c.expect && static_cast<int>(c.members.size()) > *c.expect) {
      Error(c.line, c.name + " holds " + std::to_string(c.members.size()) + " members, more than the " +
                        std::to_string(*c.expect) + " expected");
    }
    std::map<std::string, int> seen;  // lower-case name -> line
    // Inherited names go in first, so a clash is reported at the member of c. With Name1 in the
    // base and nAME1 in c, both become "name1" and the message quotes the line of Name1.
    for (const SchemaClass* b = Find(c.base); b != nullptr; b = Find(b->base)) {
      for (const Member& m : b->members) seen.emplace(Lower(m.name), m.line);
    }
    for (const Member& m : c.members) {
      if (!m.attribute && !takesElements) {
        Error(m.line, std::string("a ") + (c.kind == Kind::kDerived ? "derived simple class holds attributes only"
                                                                   : "class of this kind holds no members"));
        continue;
      }
      if (m.attribute && !(takesElements || c.kind == Kind::kDerived)) {
        Error(m.line, "a class of this kind holds no members");
        continue;
      }
      if (const auto [it, fresh] = seen.emplace(Lower(m.name), m.line); !fresh) {
        Error(m.line, "property " + m.name + " equals another ignoring case (line " + std::to_string(it->second) + ")");
      }
      // The two branches make "_" and the reserved words go together. "_Type" gives "Type", which
      // is reserved ignoring case, and passes; "_size" fails the first branch and "type" the
      // second. Reading name[0] needs the non-empty name that ParseMember ensured.
      if (m.name[0] == '_') {
        if (!IsReservedWord(m.name.substr(1))) {
          Error(m.line, "\"_\" is only for the reserved words tag, type, name, label, unit, in, program: " + m.name);
        }
      } else if (IsReservedWord(m.name)) {
        Error(m.line, "the reserved word " + m.name + " is spelled _" + m.name);
      }
      const SchemaClass* type = Find(m.type);
      if (type == nullptr) {
        Error(m.line, "unknown type " + m.type);
        continue;
      }
      if (type->kind == Kind::kList) {
        Error(m.line, "a member names the element type and \"list\", not the list class " + m.type);
        continue;
      }
      if (m.list && Find(m.type + "_Array") == nullptr) {
        Error(m.line, "no list class of " + m.type + " is declared");
      }
      if (m.attribute && !IsSimpleValue(*type)) {
        Error(m.line, "attribute " + m.name + " has the type " + m.type + ", which is no simple or enumeration value");
      }
    }
  }

  // An open enumeration stores any text, so it may hold fewer values than
  // it has (none at all with "expect"); a strict one refuses every text it
  // does not hold, so it must hold them all.
  void CheckValues(const SchemaClass& c) {
    const int held = static_cast<int>(c.values.size());
    if (c.expect && held > *c.expect) {
      return Error(c.line, c.name + " holds " + std::to_string(held) + " values, more than the " +
                               std::to_string(*c.expect) + " expected");
    }
    // A strict enumeration without a count can only be checked for being non-empty. With "strict
    // expect 3" and two values the next check fails, while "open expect 5" with one value passes
    // them all.
    if (c.strict && held == 0) return Error(c.line, "the strict enumeration " + c.name + " holds no value");
    if (c.strict && c.expect && held < *c.expect) {
      return Error(c.line, "the strict enumeration " + c.name + " holds " + std::to_string(held) + " of its " +
                               std::to_string(*c.expect) + " values and would refuse the others");
    }
    if (!c.strict && held == 0 && !c.expect) {
      Error(c.line, "the open enumeration " + c.name + " holds no value and states no \"expect\" count");
    }
  }

  bool IsSimpleValue(const SchemaClass& c) const {
    return c.kind == Kind::kSimple || c.kind == Kind::kDerived || c.kind == Kind::kEnum;
  }

  // Construction creates every non-list member and, through the base, the
  // base's members: a cycle along those edges would never end.
  void CheckCycles() {
    // Depth-first search with one state per class name. A class not seen yet gets 0 from
    // operator[], and path holds the classes being visited, in order, for the message.
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::vector<std::string> path;
    std::function<bool(const SchemaClass&)> visit = [&](const SchemaClass& c) -> bool {
      // The reference stays valid while deeper calls add entries, because std::map does not move
      // its elements.
      int& s = state[c.name];
      if (s == 2) return false;
      // Meeting a class that is still being visited closes a cycle. If A has an element of type B
      // and B one of type A, path is A, B when A comes up again, and the message reads "A -> B ->
      // A".
      if (s == 1) {
        std::string chain;
        for (auto it = std::find(path.begin(), path.end(), c.name); it != path.end(); ++it) chain += *it + " -> ";
        Error(c.line, "construction never ends: " + chain + c.name);
        return true;
      }
      s = 1;
      path.push_back(c.name);
      std::vector<const SchemaClass*> next;
      if (const SchemaClass* b = Find(c.base)) next.push_back(b);
      for (const Member& m : c.members) {
        // A list member is no edge, which lets a Node hold a list of Nodes.
        if (const SchemaClass* t = Find(m.type); t != nullptr && !m.list) next.push_back(t);
      }
      for (const SchemaClass* n : next) {
        // The first cycle ends the whole search, so path is not unwound here and at most one cycle
        // is reported.
        if (visit(*n)) return true;
      }
      path.pop_back();
      state[c.name] = 2;
      return false;
    };
    for (const SchemaClass& c : schema_.classes) {
      if (visit(c)) return;
    }
  }

  Parser& parser_;
  Schema& schema_;
  std::map<std::string, const SchemaClass*> byName_;
  bool ok_ = true;
};

}  // namespace

bool IsFrameworkValueClass(const std::string& name) {
  return std::any_of(std::begin(kFrameworkValues), std::end(kFrameworkValues),
                     [&](const char* f) { return name == f; });
}

std::optional<Schema> ParseSchema(const std::string& text, const std::string& file,
                                  std::vector<std::string>& errors) {
  // The caller's vector may already hold messages, so only its growth counts as a failure of this
  // parse.
  const size_t before = errors.size();
  Parser parser(file, errors);
  parser.Parse(text);
  // Validating after a failed parse would give misleading messages, such as an unknown type for a
  // class whose own line was rejected.
  if (errors.size() != before) return std::nullopt;
  Validator validator(parser, parser.schema());
  validator.Run();
  if (!validator.ok()) return std::nullopt;
  return std::move(parser.schema());
}

}  // namespace market::schema
