/*
 * Defines the descriptions of the framework classes as compile-time constants linked by their base
 * pointers. InheritsFrom follows those links, so the pointer chosen here decides the outcome of
 * type tests: TXWSDLFloat goes through TXWSDLSingle and TXWSDLType to TXWSDLClass, whose null base
 * ends the walk.
 */
#include "marketplace/class_info.h"

namespace market {
namespace {

// The arguments are positional, so a new ClassInfo member has to be matched here. The empty
// property, attribute and value tables have count 0, and the last null is create, which marks a
// class that cannot be instantiated.
constexpr ClassInfo Framework(const char* name, ClassShape shape, const ClassInfo* base) {
  return ClassInfo{name, kNoClassId, shape, base, nullptr, 0, nullptr, 0, nullptr, 0, false, nullptr, nullptr};
}

}  // namespace

// constinit makes the build fail if an initialiser would need to run at start-up, so the
// descriptions are usable from other static initialisers.
constinit const ClassInfo kTXWSDLClassInfo = Framework("TXWSDLClass", ClassShape::kRecord, nullptr);
constinit const ClassInfo kTXWSDLArrayInfo = Framework("TXWSDLArray", ClassShape::kArray, &kTXWSDLClassInfo);
constinit const ClassInfo kTXWSDLTypeInfo = Framework("TXWSDLType", ClassShape::kValue, &kTXWSDLClassInfo);
constinit const ClassInfo kTXWSDLStringInfo = Framework("TXWSDLString", ClassShape::kValue, &kTXWSDLTypeInfo);
constinit const ClassInfo kTXWSDLAnyURIInfo = Framework("TXWSDLAnyURI", ClassShape::kValue, &kTXWSDLStringInfo);
constinit const ClassInfo kTXWSDLTokenInfo = Framework("TXWSDLToken", ClassShape::kValue, &kTXWSDLStringInfo);
constinit const ClassInfo kTXWSDLTimeInfo = Framework("TXWSDLTime", ClassShape::kValue, &kTXWSDLStringInfo);
constinit const ClassInfo kTXWSDLDateInfo = Framework("TXWSDLDate", ClassShape::kValue, &kTXWSDLStringInfo);
constinit const ClassInfo kTXWSDLDurationInfo = Framework("TXWSDLDuration", ClassShape::kValue, &kTXWSDLStringInfo);
constinit const ClassInfo kTXWSDLEnumInfo = Framework("TXWSDLEnum", ClassShape::kValue, &kTXWSDLStringInfo);
constinit const ClassInfo kTXWSDLBooleanInfo = Framework("TXWSDLBoolean", ClassShape::kValue, &kTXWSDLTypeInfo);
// TXWSDLInteger and TXWSDLPositiveInteger hang below this one, but TXWSDLLong sits directly below
// TXWSDLType, so a test for TXWSDLInt does not match it.
constinit const ClassInfo kTXWSDLIntInfo = Framework("TXWSDLInt", ClassShape::kValue, &kTXWSDLTypeInfo);
constinit const ClassInfo kTXWSDLIntegerInfo = Framework("TXWSDLInteger", ClassShape::kValue, &kTXWSDLIntInfo);
constinit const ClassInfo kTXWSDLPositiveIntegerInfo = Framework("TXWSDLPositiveInteger", ClassShape::kValue, &kTXWSDLIntInfo);
constinit const ClassInfo kTXWSDLLongInfo = Framework("TXWSDLLong", ClassShape::kValue, &kTXWSDLTypeInfo);
constinit const ClassInfo kTXWSDLSingleInfo = Framework("TXWSDLSingle", ClassShape::kValue, &kTXWSDLTypeInfo);
constinit const ClassInfo kTXWSDLFloatInfo = Framework("TXWSDLFloat", ClassShape::kValue, &kTXWSDLSingleInfo);
constinit const ClassInfo kTXWSDLDoubleInfo = Framework("TXWSDLDouble", ClassShape::kValue, &kTXWSDLTypeInfo);
constinit const ClassInfo kTXWSDLDecimalInfo = Framework("TXWSDLDecimal", ClassShape::kValue, &kTXWSDLDoubleInfo);
constinit const ClassInfo kTXWSDLDateTimeInfo = Framework("TXWSDLDateTime", ClassShape::kValue, &kTXWSDLTypeInfo);
// Shape is set per class and not taken from the base: this one is kStream although TXWSDLType is
// kValue.
constinit const ClassInfo kTXWSDLStreamInfo = Framework("TXWSDLStream", ClassShape::kStream, &kTXWSDLTypeInfo);
constinit const ClassInfo kTXWSDLBase64BinaryInfo = Framework("TXWSDLBase64Binary", ClassShape::kStream, &kTXWSDLStreamInfo);

}  // namespace market
