// The object model: eager construction, null rules, lists, enumerations,
// the registry and the type cache.
#include <gtest/gtest.h>

#include "marketplace/class_registry.h"
#include "marketplace/finding/finding_all.h"
#include "marketplace/market_error.h"
#include "marketplace/market_test_util.h"
#include "marketplace/minitest/minitest_all.h"
#include "marketplace/rtti_cache.h"
#include "platform/rtl/exceptions.h"

namespace market::xwsdl_class_test {
namespace {

using namespace market::finding;
using namespace market::minitest;

// A class no schema registers, its list, and a class whose id is outside
// the cache.
extern const ClassInfo kLonelyInfo;
extern const ClassInfo kLonelyArrayInfo;
extern const ClassInfo kTooHighInfo;
extern const ClassInfo kSameIdInfo;
// Passing its own description to the base is all a class needs to be built; with no properties it
// gets no slots.
class Lonely : public TXWSDLClass {
 public:
  Lonely() : TXWSDLClass(&kLonelyInfo) {}
};
class LonelyArray : public TypedArray<Lonely> {
 public:
  LonelyArray() : TypedArray(&kLonelyArrayInfo) {}
};
class TooHigh : public TXWSDLClass {
 public:
  // The description can be swapped, so the same class also serves for the shared id test with
  // kSameIdInfo.
  explicit TooHigh(const ClassInfo* info = &kTooHighInfo) : TXWSDLClass(info) {}
};
TXWSDLClass* NewLonely() { return new Lonely; }
TXWSDLClass* NewLonelyArray() { return new LonelyArray; }
// The create function is set, yet nothing registers this class until a test does so. That
// separates being creatable from being found by name.
constinit const ClassInfo kLonelyInfo = {"TLonely", 19990, ClassShape::kRecord, &kTXWSDLClassInfo, nullptr, 0,
                                         nullptr, 0, nullptr, 0, false, nullptr, &NewLonely};
// The element description points at kLonelyInfo; its name is what New looks up in the registry.
constinit const ClassInfo kLonelyArrayInfo = {"TLonely_Array", 19991, ClassShape::kArray, &kTXWSDLArrayInfo,
                                              nullptr, 0, nullptr, 0, nullptr, 0, false, &kLonelyInfo,
                                              &NewLonelyArray};
constinit const ClassInfo kTooHighInfo = {"TTooHigh", 20000, ClassShape::kRecord, &kTXWSDLClassInfo, nullptr, 0,
                                          nullptr, 0, nullptr, 0, false, nullptr, nullptr};
// Repeats id 19990 of kLonelyInfo under another name, to provoke a clash in the type cache.
constinit const ClassInfo kSameIdInfo = {"TSameId", 19990, ClassShape::kRecord, &kTXWSDLClassInfo, nullptr, 0,
                                         nullptr, 0, nullptr, 0, false, nullptr, nullptr};

TEST(Records, ConstructionIsEagerAndNullRulesHold) {
  // Needed before New is called on the item list further down, because lists create their elements
  // by registered name.
  finding::registerAll();
  TeBayF_FindItemsAdvancedRequest request;
  EXPECT_TRUE(request.IsNull());
  ASSERT_NE(request.paginationInput(), nullptr);
  EXPECT_TRUE(request.paginationInput()->IsNull());
  EXPECT_TRUE(request.itemFilter()->IsNull());
  EXPECT_EQ(request.itemFilter()->Count(), 0);
  // Reaches two levels down without creating anything, which works only because construction
  // builds the nested records too.
  EXPECT_TRUE(request.affiliate()->geoTargeting()->IsNull());

  // One value set deep in the tree makes each record above it non-null, since IsNull recurses
  // through the slots.
  request.paginationInput()->entriesPerPage()->SetValue(100);
  EXPECT_FALSE(request.paginationInput()->IsNull());
  EXPECT_FALSE(request.IsNull());
  request.Clear();
  EXPECT_TRUE(request.IsNull());
  // Clear empties the values but keeps the objects, so the same accessors still lead to a live
  // element.
  EXPECT_TRUE(request.paginationInput()->entriesPerPage()->IsNull());

  // Attributes never make a record non-null.
  TeBayF_SearchResult result;
  result.count()->SetValue(3);
  EXPECT_TRUE(result.IsNull());
  // The new item has no values of its own, but a list is null only when its count is 0, so one
  // blank item is enough to make the result non-null.
  result.item()->New();
  EXPECT_FALSE(result.IsNull());
}

TEST(Values, TextNullAndTrimRules) {
  TeBayF_string s;
  EXPECT_TRUE(s.IsNull());
  EXPECT_EQ(MessageOf([&] { s.Value(); }), "TeBayF_string is Null");
  // An empty string is a value; only a text that was never set or was cleared is null.
  s.SetValue(std::string_view(""));
  EXPECT_FALSE(s.IsNull());
  EXPECT_EQ(s.Value(), "");
  s.SetValue(std::string_view("  word  "));
  EXPECT_EQ(s.Value(), "word");
  // Control characters are trimmed from both ends along with blanks, so only the x remains.
  s.SetValue(std::string_view("\t\r\n x \x01"));
  EXPECT_EQ(s.Value(), "x");
  // Clear has to reset the XML flag as well as the text, so the flag is switched on first.
  s.SetValueIsXML(true);
  s.Clear();
  EXPECT_TRUE(s.IsNull());
  EXPECT_FALSE(s.ValueIsXML());

  // Clearing keeps the attribute of a typed value; it comes back with it.
  TeBayF_SellingStatus status;
  status.currentPrice()->SetValue(1.5);
  status.currentPrice()->currencyId()->SetValue(std::string_view("EUR"));
  status.Clear();
  EXPECT_TRUE(status.currentPrice()->IsNull());
  EXPECT_EQ(status.currentPrice()->currencyId()->Value(), "EUR");
}

TEST(Enumerations, StrictTablesAndOpenText) {
  TMini_Colour colour;
  EXPECT_EQ(MessageOf([&] { colour.is_Red(); }), "TMini_Colour is Null");
  // The strict table matches exactly: wrong case, a blank on either side, an unknown word and an
  // empty text are each refused, and the refused text is quoted unchanged in the message.
  for (const char* bad : {"red", " Red", "Red ", "Blue", ""}) {
    EXPECT_EQ(MessageOf([&] { colour.SetValue(std::string_view(bad)); }),
              std::string(" Enum Value Undefined - TMini_Colour : ") + bad);
    EXPECT_TRUE(colour.IsNull());
  }
  colour.set_Green();
  EXPECT_TRUE(colour.is_Green());
  EXPECT_FALSE(colour.is_Red());
  EXPECT_THROW(colour.SetValue(std::string_view("Purple")), EXWSDLError);
  EXPECT_TRUE(colour.is_Green());  // the previous value stays

  TMini_Size size;
  // This enumeration accepts text outside its table. It is then not null, so the is_ tests answer
  // false instead of raising an error.
  size.SetValue(std::string_view("whatever"));
  EXPECT_FALSE(size.is_Small() || size.is_2() || size.is_class() || size.is_Extra_Large_());
  size.set_Extra_Large_();
  // The accessor name has underscores where the schema value has a hyphen; the stored text is the
  // schema's spelling.
  EXPECT_EQ(size.Value(), "Extra-Large");
  size.set_2();
  EXPECT_TRUE(size.is_2());

  // The Finding service's enumerations take any text.
  TeBayF_SortOrderType order;
  order.SetValue(std::string_view("NoSuchOrder"));
  EXPECT_EQ(order.Value(), "NoSuchOrder");
}

TEST(Lists, IndexRulesCapacityAndOwnership) {
  minitest::registerAll();
  TMini_Node_Array list;
  EXPECT_TRUE(list.IsNull());
  // Last on an empty list asks for index -1, so it fails the same index check as Get.
  EXPECT_THROW(list.Last(), plat::EListError);
  EXPECT_THROW(list.Get(0), plat::EListError);
  for (int i = 0; i < 3; ++i) list.New()->_label()->SetValue(std::to_string(i));
  auto extra = std::make_unique<TMini_Node>();
  extra->_label()->SetValue(std::string_view("99"));
  // The list holds 0, 1, 2 here, so index 99 is taken as 3 and the item lands at the end.
  list.Insert(99, std::move(extra));
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.LastIndex(), 3);
  EXPECT_EQ(list.Last()->_label()->Value(), "99");
  auto front = std::make_unique<TMini_Node>();
  front->_label()->SetValue(std::string_view("front"));
  list.Insert(0, std::move(front));
  // The list is now front, 0, 1, 2, 99, which the index checks below depend on.
  EXPECT_EQ(list[0]->_label()->Value(), "front");
  EXPECT_THROW(list.Insert(-1, std::make_unique<TMini_Node>()), plat::EListError);

  // Storing the element already at an index changes nothing (ASan watches).
  TMini_Node* second = list.Get(1);
  // Builds a second owner for an object the list already owns. Put must release it without
  // deleting, or the list would hold a dangling pointer and free it twice.
  list.Put(1, std::unique_ptr<TMini_Node>(second));
  EXPECT_EQ(list.Get(1), second);
  EXPECT_EQ(second->_label()->Value(), "0");
  // This frees the node that second points to, so second must not be used from here on.
  list.Put(1, std::make_unique<TMini_Node>());
  EXPECT_TRUE(list.Get(1)->IsNull());
  // Five elements make 4 the last valid index; unlike Insert, Put does not move a high index down.
  EXPECT_THROW(list.Put(5, std::make_unique<TMini_Node>()), plat::EListError);

  list.Delete(0);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_THROW(list.Delete(4), plat::EListError);
  // The list is the blank node, 1, 2, 99 at this point; shrinking to 2 frees the last two.
  list.SetCapacity(2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_GE(list.Capacity(), 2);

  std::vector<std::string> seen;
  // The blank node stored by Put has a null label, and reading its Value would throw, so it is
  // shown as a dash.
  for (TMini_Node* node : list) seen.push_back(node->_label()->IsNull() ? "-" : node->_label()->Value());
  EXPECT_EQ(seen, (std::vector<std::string>{"-", "1"}));
  auto e = list.GetEnumerator();
  int n = 0;
  while (e.MoveNext()) n += e.GetCurrent() != nullptr;
  EXPECT_EQ(n, 2);
  // A finished enumerator stays finished: FIndex rests at 1, the last index, and the test fails
  // again.
  EXPECT_FALSE(e.MoveNext());
  list.Clear();
  EXPECT_TRUE(list.IsNull());
  EXPECT_STREQ(list.GetElementClassName(), "TMini_Node");
}

TEST(Lists, NewNeedsARegisteredElementClass) {
  LonelyArray lonely;
  // Has to run before RegisterClass below, while the name lookup still finds nothing.
  EXPECT_EQ(MessageOf([&] { lonely.New(); }), "Class TLonely is not registered");
  EXPECT_EQ(lonely.Count(), 0);
  RegisterClass(kLonelyInfo);
  RegisterClass(kLonelyInfo);  // again: no change
  EXPECT_NE(lonely.New(), nullptr);
  EXPECT_EQ(FindRegisteredClass("TLonely"), &kLonelyInfo);
  EXPECT_THROW(CreateRegisteredClass("TNoSuchClass"), EXWSDLError);
}

TEST(TypeCache, ClassIdsOutsideTheCacheAndSharedIdsAreRefused) {
  // The error comes from the base constructor, which asks the cache for an entry before it creates
  // any slots.
  EXPECT_EQ(MessageOf([] { TooHigh t; }), "Class TTooHigh has the class id 20000, outside the type cache");
  // Constructing the object enters its class in the cache, so id 19990 is taken when the second
  // description asks for it.
  Lonely lonely;  // builds slot 19990
  EXPECT_EQ(MessageOf([] { TooHigh t(&kSameIdInfo); }),
            "Class TSameId and class TLonely share the class id 19990");
}

TEST(TypeCache, EntriesAreSharedCountedFlushedAndRebuilt) {
  TKIVORTTICache& cache = RTTICache();
  TeBayF_SearchItem item;  // the entry exists now
  const uint16_t id = TeBayF_SearchItem::kRTTIID;
  // enterRTTI counts a user on each call, and each call needs its own leaveRTTI. The count of 2
  // below also shows that constructing the item left no user behind.
  PKIVORTTIInfo a = cache.enterRTTI(&item, id);
  PKIVORTTIInfo b = cache.enterRTTI(&item, id);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache.UsersOf(id), 2);
  EXPECT_EQ(a->PropCnt, 36);
  EXPECT_EQ(TKIVORTTICache::Kind(a, 0), kTypeKindClass);
  EXPECT_EQ(TKIVORTTICache::Name(a, 0), "itemId");
  EXPECT_EQ(TKIVORTTICache::ClassType(a, 0), &TeBayF_string_Info);
  EXPECT_EQ(TKIVORTTICache::AsObject(a, 0, &item), item.itemId());
  EXPECT_EQ(TKIVORTTICache::AsVariant(a, 1, &item), item.title());
  bool valid = false;
  // Names are found without regard to case. The optional flag reports success, and a name that is
  // not found gives -1.
  EXPECT_EQ(TKIVORTTICache::ByName(a, "itemid", &valid), 0);
  EXPECT_TRUE(valid);
  // With 36 properties, 35 is the last index.
  EXPECT_EQ(TKIVORTTICache::ByName(a, "EBAYPLUSENABLED"), 35);
  EXPECT_EQ(TKIVORTTICache::ByName(a, "nosuch", &valid), -1);
  EXPECT_FALSE(valid);

  // A flush while walks hold the entry keeps it, and it stays readable.
  cache.flush(false);
  // The flush skips an entry that still has users, so the pointers a and b stay valid for the read
  // below.
  EXPECT_EQ(cache.UsersOf(id), 2);
  EXPECT_EQ(TKIVORTTICache::Name(a, 35), "eBayPlusEnabled");
  cache.leaveRTTI(id);
  cache.leaveRTTI(id);
  EXPECT_EQ(cache.UsersOf(id), 0);
  // With the count back at 0 the entry is dropped. UsersOf then answers -1 for no entry, as
  // distinct from 0 for an entry without users. The pointers a and b are not used after this.
  cache.flush(false);
  EXPECT_EQ(cache.UsersOf(id), -1);
  TeBayF_SearchItem again;  // rebuilds it
  EXPECT_EQ(cache.UsersOf(id), 0);

  // SetObject replaces an element object; the same object is a no-op.
  auto title = std::make_unique<TeBayF_string>();
  title->SetValue(std::string_view("new"));
  RTTIEntry entry(*again.Info());
  // Slot 1 is the title, as the AsVariant check above shows. The title built by the constructor is
  // freed and the new one takes its place.
  TKIVORTTICache::SetObject(entry.get(), 1, &again, std::move(title));
  EXPECT_EQ(again.title()->Value(), "new");
  // Hands over a pointer the slot already owns, so SetObject must keep the object and not delete
  // it.
  TKIVORTTICache::SetObject(entry.get(), 1, &again, std::unique_ptr<TXWSDLClass>(again.title()));
  EXPECT_EQ(again.title()->Value(), "new");

  // A class without element properties has an empty entry.
  RTTIEntry plain(TeBayF_string_Info);
  EXPECT_EQ(plain->PropCnt, 0);
}

TEST(TypeCache, InheritedPropertiesComeFirstAndTypeTestsWalkTheBaseChain) {
  RTTIEntry entry(TeBayF_CategoryHistogram_Info);
  std::vector<std::string> names;
  for (int i = 0; i < entry->PropCnt; ++i) names.push_back(TKIVORTTICache::Name(entry.get(), i));
  // The order matters because slot indexes follow this list: the base class's entries keep the
  // same positions in a derived record.
  EXPECT_EQ(names, (std::vector<std::string>{"categoryId", "categoryName", "count",
                                             "childCategoryHistogram", "delimiter"}));
  TeBayF_CategoryHistogram histogram;
  EXPECT_TRUE(histogram.InheritsFrom(TeBayF_Category_Info));
  EXPECT_TRUE(histogram.InheritsFrom(kTXWSDLClassInfo));
  EXPECT_FALSE(histogram.InheritsFrom(kTXWSDLTypeInfo));
  TeBayF_Amount amount;
  EXPECT_TRUE(amount.InheritsFrom(kTXWSDLDoubleInfo));
  // Attribute names match without regard to case, but only as a whole, so a prefix is not enough.
  EXPECT_TRUE(amount.IsAttributeProperty("CURRENCYID"));
  EXPECT_FALSE(amount.IsAttributeProperty("currency"));
}

}  // namespace
}  // namespace market::xwsdl_class_test
