// Registration of the Trading classes: what the one registerAll() enters in
// the class registry and in which order (the Trading classes, then the
// picture upload), lookups by name, New on every list, the Trading ids beside
// Finding's in the one type cache, and a list whose element class is not
// registered yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

#include "marketplace/class_registry.h"
#include "marketplace/finding/finding_fwd.h"
#include "marketplace/market_test_util.h"
#include "marketplace/rtti_cache.h"
#include "marketplace/trading/trading_fwd.h"
#include "marketplace/trading/trading_test_util.h"

namespace market::trading::trading_registration_test {
namespace {

using TradingRegistration = RegisteredTrading;

constexpr size_t kTradingClasses = 1788;

std::vector<const ClassInfo*> Lists() {
  std::vector<const ClassInfo*> lists;
  for (const ClassInfo* info : RegistrationOrder()) {
    if (info->shape == ClassShape::kArray) lists.push_back(info);
  }
  return lists;
}

TEST_F(TradingRegistration, TheTradingClassesThenThePictureUploadInFileOrder) {
  const size_t registered = RegisteredClasses().size();
  registerAll();  // a second call changes nothing
  EXPECT_EQ(RegisteredClasses().size(), registered);

  const auto order = RegistrationOrder();
  ASSERT_EQ(order.size(), kTradingClasses + 4);
  for (uint16_t id = 0; id < 1552; ++id) EXPECT_EQ(order[id]->id, id) << order[id]->name;
  std::set<uint16_t> lists;
  for (size_t i = 1552; i < kTradingClasses; ++i) {
    EXPECT_EQ(order[i]->shape, ClassShape::kArray) << order[i]->name;
    lists.insert(order[i]->id);
  }
  EXPECT_EQ(lists.size(), 236u);
  EXPECT_EQ(*lists.begin(), 1552);
  EXPECT_EQ(*lists.rbegin(), 1787);
  const std::vector<std::string> firstLists = {order[1552]->name, order[1553]->name, order[1554]->name,
                                              order[1555]->name};
  EXPECT_EQ(firstLists, (std::vector<std::string>{"TeBayT_DetailLevelCodeType_Array", "TeBayT_string_Array",
                                                  "TeBayT_ErrorType_Array", "TeBayT_AccountEntryType_Array"}));
  const std::vector<uint16_t> upload = {order[1788]->id, order[1789]->id, order[1790]->id, order[1791]->id};
  EXPECT_EQ(upload, (std::vector<uint16_t>{19999, 19998, 19997, 19996}));

  // The registry holds them in this order, behind whatever came before, and
  // finds each by its name.
  const auto all = RegisteredClasses();
  auto at = std::find(all.begin(), all.end(), order[0]);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i]->name, "TeBayT_" + Description().classes[i].name);
    ASSERT_NE(at, all.end());
    EXPECT_EQ(*at++, order[i]);
    EXPECT_EQ(FindRegisteredClass(order[i]->name), order[i]);
    EXPECT_EQ(FindClass(order[i]->name), order[i]);
  }
}

TEST_F(TradingRegistration, LookupsByName) {
  for (const char* name : {"TeBayT_ShippingServiceOptionsType", "TeBayT_ShippingServiceOptionsType_Array",
                           "TeBayT_EPSRequestType", "TeBayT_EPSPictureFileType", "TeBayT_EPSPictureURLType",
                           "TeBayT_EPSResponseType"}) {
    ASSERT_NE(FindRegisteredClass(name), nullptr) << name;
    EXPECT_EQ(CreateRegisteredClass(name)->ClassName(), std::string(name));
  }
  // Enumerators are nested types, not classes; the upload has no roots.
  for (const char* name : {"TeBayT_ShippingServiceOptionsType_Enumerator", "TeBayT_EPSRequest", "TeBayT_EPSResponse"}) {
    EXPECT_EQ(FindRegisteredClass(name), nullptr) << name;
    EXPECT_EQ(FindClass(name), nullptr) << name;
  }
}

TEST_F(TradingRegistration, NewOnEveryListYieldsTheRegisteredElementClass) {
  const std::vector<const ClassInfo*> lists = Lists();
  ASSERT_EQ(lists.size(), 236u);
  for (const ClassInfo* info : lists) {
    SCOPED_TRACE(info->name);
    EXPECT_EQ(FindRegisteredClass(info->element->name), info->element);
    const std::unique_ptr<TXWSDLClass> obj(info->create());
    auto& list = static_cast<TXWSDLArray&>(*obj);
    EXPECT_STREQ(list.GetElementClassName(), info->element->name);
    const TXWSDLClass* element = list.New();
    EXPECT_EQ(element->Info(), info->element);
    EXPECT_EQ(list.Count(), 1);
  }
  // The derived class, not its base, with both attribute objects.
  const auto refunds = CreateRegisteredClass("TeBayT_RefundLineType_Array");
  const TXWSDLClass& line = *static_cast<TXWSDLArray&>(*refunds).New();
  EXPECT_STREQ(line.ClassName(), "TeBayT_RefundLineType");
  EXPECT_EQ(Attributes(line), (std::vector<std::string>{"currencyID", "_type"}));
  ASSERT_EQ(line.SlotCount(), 2u);
  EXPECT_STREQ(line.Slot(0)->ClassName(), "TeBayT_CurrencyCodeType");
  EXPECT_STREQ(line.Slot(1)->ClassName(), "TeBayT_RefundLineTypeCodeType");
  const auto tokens = CreateRegisteredClass("TeBayT_token_Array");
  EXPECT_STREQ(static_cast<TXWSDLArray&>(*tokens).New()->ClassName(), "TeBayT_token");
}

TEST_F(TradingRegistration, TradingAndFindingIdsAreDisjointInTheOneTypeCache) {
  finding::registerAll();
  std::set<uint16_t> trading;
  for (const ClassInfo* info : RegistrationOrder()) trading.insert(info->id);
  ASSERT_EQ(trading.size(), kTradingClasses + 4);
  size_t findingClasses = 0;
  for (const ClassInfo* info : finding::RegistrationOrder()) {
    EXPECT_EQ(trading.count(info->id), 0u) << info->name;
    ++findingClasses;
  }
  EXPECT_GT(findingClasses, 0u);
  // One cache entry per id, each built from its own class.
  for (auto order : {RegistrationOrder(), finding::RegistrationOrder()}) {
    for (const ClassInfo* info : order) {
      RTTIEntry entry(*info);
      EXPECT_EQ(entry->TypeData, info) << info->name;
    }
  }
}

// Before registerAll() no list can make its elements: New raises the named
// error, and a reply with a list element fails its read, without a crash.
// Runs in a fresh process, where nothing is registered yet.
void ReadBeforeRegistration() {
  if (FindRegisteredClass("TeBayT_ErrorType") != nullptr) {
    std::cerr << "already registered";
    std::exit(2);
  }
  std::string newError, readError;
  {
    const std::unique_ptr<TXWSDLClass> errors(TeBayT_ErrorType_Array_Info.create());
    newError = MessageOf([&] { static_cast<TXWSDLArray&>(*errors).New(); });
    const std::unique_ptr<TXWSDLClass> reply(TeBayT_GetItemResponse_Info.create());
    readError = MessageOf([&] {
      LoadXml(*reply, std::string(kXmlDeclaration) +
                          "<r><Ack>Failure</Ack><Errors><ShortMessage>x</ShortMessage></Errors></r>");
    });
  }
  std::cerr << newError << "|" << readError;
  std::exit(0);
}

TEST(TradingUnregistered, AListCannotMakeItsElementsBeforeRegistration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReadBeforeRegistration(), testing::ExitedWithCode(0),
              "Class TeBayT_ErrorType is not registered.XMLStreamToXWSDLObject : SAX Parsing Exception");
}

}  // namespace
}  // namespace market::trading::trading_registration_test
