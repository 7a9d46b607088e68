// The constant description of a schema class, generated into constant tables
// (no dynamic initialiser runs): name, 16-bit class id, base class, its own
// element properties in declaration order, the attribute list, an
// enumeration's value table and a list's element class.
//
// The framework classes (TXWSDLClass, TXWSDLArray, TXWSDLType and the typed
// values) have descriptions too, with the id kNoClassId, so that type tests
// walk one base chain. They cannot be instantiated on their own.
#pragma once

#include <cstdint>
#include <string_view>

namespace market {

class TXWSDLClass;

inline constexpr uint16_t kNoClassId = 0xFFFF;
// Size of the type cache: every instantiable class has an id below it.
inline constexpr uint16_t kMaxClassIds = 20000;

// Which framework object a class is: decides construction, writing and
// reading.
enum class ClassShape : uint8_t {
  kRecord,  // a record of element objects (TXWSDLClass)
  kArray,   // a list (TXWSDLArray)
  kValue,   // a simple value kept as text (TXWSDLType)
  kStream,  // binary content (TXWSDLStream)
};

struct ClassInfo;

// One element property of a class, as the class declares it.
struct PropInfo {
  const char* name;  // published name, with "_" on reserved words ("_name")
  const ClassInfo* type;
};

struct ClassInfo {
  const char* name;
  uint16_t id;
  ClassShape shape;
  const ClassInfo* base;
  const PropInfo* props;  // own properties only; the base's come first
  uint16_t propCount;
  const char* const* attributes;  // attribute property names, base entries first
  uint16_t attributeCount;
  const char* const* values;  // enumeration value table, schema order
  uint16_t valueCount;
  bool customValue;            // enumeration: any text is accepted
  const ClassInfo* element;    // list: the element class
  TXWSDLClass* (*create)();    // null for the framework classes

  bool InheritsFrom(const ClassInfo* other) const {
    for (const ClassInfo* c = this; c != nullptr; c = c->base) {
      if (c == other) return true;
    }
    return false;
  }
};

// The framework classes.
extern const ClassInfo kTXWSDLClassInfo;
extern const ClassInfo kTXWSDLArrayInfo;
extern const ClassInfo kTXWSDLTypeInfo;
extern const ClassInfo kTXWSDLStringInfo;
extern const ClassInfo kTXWSDLAnyURIInfo;
extern const ClassInfo kTXWSDLTokenInfo;
extern const ClassInfo kTXWSDLTimeInfo;
extern const ClassInfo kTXWSDLDateInfo;
extern const ClassInfo kTXWSDLDurationInfo;
extern const ClassInfo kTXWSDLEnumInfo;
extern const ClassInfo kTXWSDLBooleanInfo;
extern const ClassInfo kTXWSDLIntInfo;
extern const ClassInfo kTXWSDLIntegerInfo;
extern const ClassInfo kTXWSDLPositiveIntegerInfo;
extern const ClassInfo kTXWSDLLongInfo;
extern const ClassInfo kTXWSDLSingleInfo;
extern const ClassInfo kTXWSDLFloatInfo;
extern const ClassInfo kTXWSDLDoubleInfo;
extern const ClassInfo kTXWSDLDecimalInfo;
extern const ClassInfo kTXWSDLDateTimeInfo;
extern const ClassInfo kTXWSDLStreamInfo;
extern const ClassInfo kTXWSDLBase64BinaryInfo;

}  // namespace market
