// The schema description format (marketplace/schema/*.schema) and its model.
//
// A line-oriented text; "#" starts a comment; blank lines are ignored.
// Header lines, once each, before the first class:
//   schema <Name>          the schema's name (C++ namespace market::<name>)
//   prefix <Prefix>        prepended to every class name (TeBayF_)
//   version <text>         the service version the description follows
// A class line starts a class; the member lines after it belong to it:
//   <kind> <id> <Name> [: <Base>] [strict|open] [expect <count>]
// kinds:
//   simple    a built-in value; Base is its framework class (TXWSDLString, ...)
//   derived   a simple value on another simple or derived class; attributes only
//   enum      an enumeration (base TXWSDLEnum), "strict" or "open", with values
//   abstract  a record at the root of requests or responses
//   request   a request record, on an abstract or request class
//   response  a response record, on an abstract or response class
//   record    a record, on TXWSDLClass (default) or another record
//   root      a root element: a class of another's shape that declares nothing
//   list      "list <id> <Element>": the list class <Element>_Array
// Member lines, in document order:
//   element <name> <Type> [list]    an element; "list" holds the Type's list class
//   attribute <name> <Type>         an attribute; Type is a simple value
//   value <text>                    an enumeration value (the rest of the line)
// Ids are explicit and never derived. File order is registration order.
// "expect <count>" states how many members or values the schema type has; a
// class may hold fewer (it is generated with what it holds), never more. An
// open enumeration takes any text, so it may hold fewer values, none at all
// when it states its count; a strict one refuses every text it does not hold,
// so it holds all its values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace market::schema {

enum class Kind { kSimple, kDerived, kEnum, kAbstract, kRequest, kResponse, kRecord, kRoot, kList };

struct Member {
  bool attribute = false;
  std::string name;
  std::string type;  // class name without prefix
  bool list = false;
  int line = 0;
};

struct SchemaClass {
  Kind kind = Kind::kRecord;
  int id = 0;
  std::string name;     // without prefix; lists: <Element>_Array
  std::string base;     // without prefix, or a framework class name, or empty
  std::string element;  // lists: the element class
  bool strict = false;  // enumerations
  std::optional<int> expect;
  std::vector<Member> members;
  std::vector<std::string> values;
  int line = 0;
};

struct Schema {
  std::string file;
  std::string name;
  std::string prefix;
  std::string version;
  std::vector<SchemaClass> classes;
};

// Parses and validates. On any error returns nullopt and fills errors with
// "file:line: message" texts.
std::optional<Schema> ParseSchema(const std::string& text, const std::string& file,
                                  std::vector<std::string>& errors);

// True for the framework value classes a simple class may name as its base.
bool IsFrameworkValueClass(const std::string& name);

}  // namespace market::schema
