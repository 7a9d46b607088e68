// Every generated Trading class against its description: created by name;
// id, name, shape, base chain, properties, attribute list and value table as
// described; written, read back and written again with equal bytes (the
// round trip); freed without a leak (LeakSanitizer checks at exit). One test
// per check, each over all classes. Registration: trading_registration_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "marketplace/class_registry.h"
#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_fwd.h"
#include "marketplace/trading/trading_test_util.h"
#include "marketplace/xwsdl_binary.h"
#include "marketplace/xwsdl_type.h"

namespace market::trading::trading_classes_test {
namespace {

using schema::Kind;
using schema::SchemaClass;

std::string Full(const std::string& name) { return "TeBayT_" + name; }

const SchemaClass* Find(const std::string& name) {
  for (const SchemaClass& c : Description().classes) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The framework class at the root of a described class's base chain.
std::string FrameworkBase(const SchemaClass& c) {
  switch (c.kind) {
    case Kind::kEnum:
      return "TXWSDLEnum";
    case Kind::kList:
      return "TXWSDLArray";
    default:
      return c.base.empty() ? "TXWSDLClass" : c.base;
  }
}

// The base chain's names as the description gives them, most derived first.
std::vector<std::string> DescribedChain(const SchemaClass& c) {
  std::vector<std::string> chain = {Full(c.name)};
  const SchemaClass* at = &c;
  while (const SchemaClass* base = Find(at->base)) {
    chain.push_back(Full(base->name));
    at = base;
  }
  chain.push_back(FrameworkBase(*at));
  return chain;
}

std::vector<std::string> GeneratedChain(const ClassInfo& info, size_t length) {
  std::vector<std::string> chain;
  for (const ClassInfo* c = &info; c != nullptr && chain.size() < length; c = c->base) chain.push_back(c->name);
  return chain;
}

// Attribute names, base entries first.
std::vector<std::string> DescribedAttributes(const SchemaClass& c) {
  std::vector<std::string> names;
  if (const SchemaClass* base = Find(c.base)) names = DescribedAttributes(*base);
  for (const schema::Member& m : c.members) {
    if (m.attribute) names.push_back(m.name);
  }
  return names;
}

ClassShape DescribedShape(const SchemaClass& c) {
  if (c.kind == Kind::kList) return ClassShape::kArray;
  if (c.kind == Kind::kEnum) return ClassShape::kValue;
  const SchemaClass* at = &c;
  while (const SchemaClass* base = Find(at->base)) at = base;
  if (at->kind != Kind::kSimple) return ClassShape::kRecord;
  return at->base == "TXWSDLBase64Binary" ? ClassShape::kStream : ClassShape::kValue;
}

using TradingClasses = RegisteredTrading;

TEST_F(TradingClasses, EveryClassIsCreatedByNameAsDescribed) {
  for (const SchemaClass& c : Description().classes) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TXWSDLClass> obj = CreateRegisteredClass(Full(c.name));
    const ClassInfo& info = *obj->Info();
    EXPECT_EQ(obj->RTTIID(), c.id);
    EXPECT_EQ(obj->ClassName(), Full(c.name));
    EXPECT_EQ(info.shape, DescribedShape(c));
    const std::vector<std::string> chain = DescribedChain(c);
    EXPECT_EQ(GeneratedChain(info, chain.size()), chain);
    const auto attributes = obj->_InternalPropertyAsAttibuteArray();
    EXPECT_EQ(std::vector<std::string>(attributes.begin(), attributes.end()), DescribedAttributes(c));
    ASSERT_EQ(info.propCount, c.members.size());
    for (size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ(info.props[i].name, c.members[i].name);
      EXPECT_EQ(info.props[i].type->name, Full(c.members[i].type) + (c.members[i].list ? "_Array" : ""));
    }
    ASSERT_EQ(info.valueCount, c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(info.values[i], c.values[i]);
    EXPECT_EQ(info.customValue, c.kind == Kind::kEnum && !c.strict);
    if (c.kind == Kind::kList) {
      EXPECT_EQ(info.element->name, Full(c.element));
    }
    EXPECT_TRUE(obj->IsNull());
  }
}

// A value text of the class's kind: an enumeration's first table value, or
// any text when it holds no table.
std::string SampleText(const ClassInfo& info) {
  if (info.InheritsFrom(&kTXWSDLEnumInfo)) return info.valueCount > 0 ? info.values[0] : "AnyText";
  if (info.InheritsFrom(&kTXWSDLBooleanInfo)) return "true";
  if (info.InheritsFrom(&kTXWSDLIntInfo)) return "7";
  if (info.InheritsFrom(&kTXWSDLLongInfo)) return "1234567890123";
  if (info.InheritsFrom(&kTXWSDLSingleInfo) || info.InheritsFrom(&kTXWSDLDoubleInfo)) return "2.5";
  if (info.InheritsFrom(&kTXWSDLDateTimeInfo)) return "2024-05-01T10:20:30.000Z";
  if (info.InheritsFrom(&kTXWSDLDurationInfo)) return "P1DT2H";
  if (info.InheritsFrom(&kTXWSDLDateInfo)) return "2024-05-01";
  if (info.InheritsFrom(&kTXWSDLTimeInfo)) return "10:20:30";
  return "some text";
}

// Fills every value, attribute and list (one item each) down to a small depth.
void Fill(TXWSDLClass& obj, int depth) {
  constexpr int kDepth = 3;
  switch (obj.Info()->shape) {
    case ClassShape::kValue:
      static_cast<TXWSDLType&>(obj).SetValue(SampleText(*obj.Info()));
      break;
    case ClassShape::kStream:
      static_cast<TXWSDLStream&>(obj).LoadFromString("\x01\x02 bytes");
      break;
    case ClassShape::kArray:
      if (depth < kDepth) Fill(*static_cast<TXWSDLArray&>(obj).New(), depth + 1);
      break;
    case ClassShape::kRecord:
      break;
  }
  for (size_t i = 0; i < obj.SlotCount() && depth < kDepth; ++i) Fill(*obj.Slot(i), depth + 1);
}

TEST_F(TradingClasses, EveryClassSurvivesARoundTripThroughXml) {
  for (const SchemaClass& c : Description().classes) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TXWSDLClass> obj = CreateRegisteredClass(Full(c.name));
    if (c.kind == Kind::kList) {
      // A list has no element of its own: its holder writes each item under
      // the holder's property name. Here: New gives one item of its class.
      Fill(*obj, 0);
      ASSERT_EQ(static_cast<TXWSDLArray&>(*obj).Count(), 1);
      EXPECT_EQ(static_cast<TXWSDLArray&>(*obj).Get(0)->ClassName(), Full(c.element));
      continue;
    }
    Fill(*obj, 0);
    const std::string first = SaveXml(*obj, c.name);
    const std::unique_ptr<TXWSDLClass> copy = CreateRegisteredClass(Full(c.name));
    LoadXml(*copy, first);
    EXPECT_EQ(copy->IsNull(), obj->IsNull());
    EXPECT_EQ(SaveXml(*copy, c.name), first);
  }
}

}  // namespace
}  // namespace market::trading::trading_classes_test
