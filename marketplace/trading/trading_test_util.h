// Helpers of the Trading types' tests: a fixture with every class
// registered, the description the classes are generated from, the size of an
// object tree, property and attribute names.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marketplace/rtti_cache.h"
#include "marketplace/schema/schema_model.h"
#include "marketplace/trading/trading_fwd.h"
#include "marketplace/xwsdl_class.h"
#include "testkit/build_path.h"

namespace market::trading {

// Tests that create classes by name or read XML: every class registered.
class RegisteredTrading : public testing::Test {
 protected:
  void SetUp() override { registerAll(); }
};

// trading.schema as the generator reads it, parsed once. Raises with the
// parser's file:line messages when it does not parse.
inline const schema::Schema& Description() {
  static const schema::Schema description = [] {
    std::ifstream in(testkit::BuildPath("TRADING_SCHEMA_FILE"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> errors;
    auto parsed = schema::ParseSchema(text.str(), testkit::BuildPath("TRADING_SCHEMA_FILE"), errors);
    if (!parsed)
      throw std::runtime_error(errors.empty() ? "cannot read " + testkit::BuildPath("TRADING_SCHEMA_FILE")
                                              : errors.front());
    return *parsed;
  }();
  return description;
}

// The objects of a tree: the object, its element objects and theirs, a list
// with its items.
inline size_t ObjectCount(const TXWSDLClass& obj) {
  size_t count = 1;
  if (obj.Info()->shape == ClassShape::kArray) {
    const auto& list = static_cast<const TXWSDLArray&>(obj);
    for (int i = 0; i < list.Count(); ++i) count += ObjectCount(*list.Get(i));
  }
  for (size_t i = 0; i < obj.SlotCount(); ++i) {
    if (const TXWSDLClass* element = obj.Slot(i)) count += ObjectCount(*element);
  }
  return count;
}

// A class's properties, inherited first, as the type cache lists them.
inline std::vector<std::string> PropertyNames(const ClassInfo& info) {
  RTTIEntry entry(info);
  std::vector<std::string> names;
  for (int i = 0; i < entry->PropCnt; ++i) names.push_back(TKIVORTTICache::Name(entry.get(), i));
  return names;
}

inline std::vector<std::string> Attributes(const TXWSDLClass& obj) {
  const auto list = obj._InternalPropertyAsAttibuteArray();
  return {list.begin(), list.end()};
}

}  // namespace market::trading
