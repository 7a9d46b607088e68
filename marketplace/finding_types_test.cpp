// The generated Finding types: registration, ids, attributes, element order.
#include <gtest/gtest.h>

#include <set>

#include "marketplace/class_registry.h"
#include "marketplace/finding/finding_all.h"
#include "marketplace/rtti_cache.h"
#include "platform/rtl/exceptions.h"

namespace market::finding {
namespace {

// Pins the numbering: 85 element classes take even ids from 4500, then 16 list classes follow,
// each with its element's id plus 1.
TEST(FindingTypes, RegistersTheClassesInOrderWithTheirIds) {
  registerAll();
  registerAll();  // idempotent
  const auto order = RegistrationOrder();
  ASSERT_EQ(order.size(), 101u);
  const std::vector<std::string> lists = {
      "string", "anyURI", "token", "AspectValueHistogram", "Aspect", "AspectFilter", "ExtensionType",
      "CategoryHistogram", "ConditionHistogram", "DomainFilter", "ErrorParameter", "ErrorData",
      "ItemFilter", "OutputSelectorType", "ItemAttribute", "SearchItem"};
  std::set<uint16_t> ids;
  for (size_t k = 0; k < 85; ++k) {
    // For the last one, k = 84, this gives 4500 + 168 = 4668, which is checked again below.
    EXPECT_EQ(order[k]->id, 4500 + 2 * k) << order[k]->name;
    EXPECT_EQ(order[k]->element, nullptr);
    ids.insert(order[k]->id);
  }
  for (size_t k = 0; k < lists.size(); ++k) {
    // Lists start at position 85, after the element classes, in the order of the names above.
    const ClassInfo* list = order[85 + k];
    EXPECT_EQ(std::string(list->name), "TeBayF_" + lists[k] + "_Array");
    ASSERT_NE(list->element, nullptr);
    EXPECT_EQ(list->id, list->element->id + 1) << list->name;
    ids.insert(list->id);
  }
  // 85 + 16 = 101 distinct values, so no id is used twice.
  EXPECT_EQ(ids.size(), 101u);
  // 4503 would be the list id of the second class, 4502, which has no list; such odd ids stay
  // unused.
  EXPECT_EQ(ids.count(4503), 0u);
  EXPECT_EQ(std::string(order[0]->name), "TeBayF_string");
  EXPECT_EQ(std::string(order[84]->name), "TeBayF_UnitPriceInfo");
  EXPECT_EQ(order[84]->id, 4668);

  // Registered under their names, in the same order.
  const auto registered = RegisteredClasses();
  // The registry is shared by the whole process and may hold other classes first, so the
  // comparison starts where the first Finding class is found and expects the rest without gaps.
  auto at = std::find(registered.begin(), registered.end(), order[0]);
  ASSERT_NE(at, registered.end());
  for (const ClassInfo* info : order) {
    ASSERT_NE(at, registered.end());
    EXPECT_EQ(*at++, info);
    EXPECT_EQ(FindRegisteredClass(info->name), info);
    EXPECT_EQ(FindClass(info->name), info);
  }
  EXPECT_EQ(FindClass("TeBayF_Nothing"), nullptr);
  EXPECT_EQ(TeBayF_SearchItem::kRTTIID, 4654);
  EXPECT_EQ(TeBayF_SearchItem().RTTIID(), 4654);
}

// Collects the classes with a non-zero attribute count, so an attribute added to or dropped from a
// class fails the comparison. The map sorts by name, which makes registration order irrelevant
// here.
TEST(FindingTypes, EightClassesHaveAttributes) {
  std::map<std::string, std::vector<std::string>> withAttributes;
  for (const ClassInfo* info : RegistrationOrder()) {
    if (info->attributeCount > 0) {
      withAttributes[info->name].assign(info->attributes, info->attributes + info->attributeCount);
    }
  }
  EXPECT_EQ(withAttributes, (std::map<std::string, std::vector<std::string>>{
                                {"TeBayF_Amount", {"currencyId"}},
                                {"TeBayF_Aspect", {"_name"}},
                                {"TeBayF_AspectValueHistogram", {"valueName"}},
                                {"TeBayF_Distance", {"_unit"}},
                                {"TeBayF_ErrorParameter", {"_name"}},
                                {"TeBayF_GalleryURL", {"gallerySize"}},
                                {"TeBayF_ProductId", {"_type"}},
                                {"TeBayF_SearchResult", {"count"}},
                            }));
}

// The names come from the type cache, which numbers a class's properties from 0 to PropCnt - 1;
// the sequence is compared exactly, so a moved property fails.
TEST(FindingTypes, ElementOrderOfTheAdvancedSearchRequest) {
  RTTIEntry entry(TeBayF_FindItemsAdvancedRequest_Info);
  std::vector<std::string> names;
  for (int i = 0; i < entry->PropCnt; ++i) names.push_back(TKIVORTTICache::Name(entry.get(), i));
  EXPECT_EQ(names, (std::vector<std::string>{"paginationInput", "buyerPostalCode", "affiliate", "sortOrder",
                                             "keywords", "categoryId", "itemFilter", "aspectFilter",
                                             "outputSelector", "descriptionSearch", "domainFilter"}));
  EXPECT_TRUE(TeBayF_FindItemsAdvancedRequest_Info.InheritsFrom(&TeBayF_BaseServiceRequest_Info));
  EXPECT_TRUE(TeBayF_GetVersionResponse_Info.InheritsFrom(&TeBayF_BaseServiceResponse_Info));
  // The negative case: the version response shares the general response base but does not descend
  // from the Finding one.
  EXPECT_FALSE(TeBayF_GetVersionResponse_Info.InheritsFrom(&TeBayF_BaseFindingServiceResponse_Info));
}

TEST(FindingTypes, ListsCreateCompleteElements) {
  // Lists create their elements through the registry, so registration comes before New.
  registerAll();
  TeBayF_SearchItem_Array items;
  TeBayF_SearchItem* item = items.New();
  ASSERT_NE(item, nullptr);
  // A new element counts as null although its nested objects can be reached; walking down to the
  // price must not change that for the price either.
  EXPECT_TRUE(item->IsNull());
  EXPECT_NE(item->sellingStatus()->currentPrice()->currencyId(), nullptr);
  EXPECT_TRUE(item->sellingStatus()->currentPrice()->IsNull());
  EXPECT_TRUE(item->paymentMethod()->IsNull());
  // One element was added, so index 1 is the first position past the end.
  EXPECT_THROW(items.Get(1), plat::EListError);
  EXPECT_STREQ(items.GetElementClassName(), "TeBayF_SearchItem");
  TeBayF_SearchItem_Enumerator e = items.GetEnumerator();
  // The enumerator has to be advanced once before GetCurrent gives the first element, which is the
  // same object New returned.
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), item);
}

}  // namespace
}  // namespace market::finding
