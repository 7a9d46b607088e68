// The Trading lists through their typed faces: an empty list, New, Last,
// Insert, Get and Put with their index errors, the enumerators, the element
// class names the rows spell, the elements of the enumeration rows, and the
// three records that reach themselves again through a list.
#include <gtest/gtest.h>

#include "marketplace/market_test_util.h"
#include "marketplace/trading/trading_all.h"
#include "marketplace/trading/trading_test_util.h"

namespace market::trading {
namespace {

using namespace std::string_literals;

using TradingArrays = RegisteredTrading;

// Builds the expected text, so a test also checks which index the list reports, not just that it
// fails.
std::string IndexError(int index) { return "List index out of bounds (" + std::to_string(index) + ")"; }

TEST_F(TradingArrays, AnEmptyListHasNothingToGive) {
  TeBayT_ShippingDetailsType details;
  const TeBayT_ShippingServiceOptionsType_Array& options = *details.ShippingServiceOptions();
  EXPECT_EQ(options.Count(), 0);
  EXPECT_TRUE(options.IsNull());
  // Last on an empty list asks for index Count() - 1, here 0 - 1, and the error reports that -1.
  EXPECT_EQ(MessageOf([&] { options.Last(); }), IndexError(-1));
  EXPECT_EQ(MessageOf([&] { options.Get(0); }), IndexError(0));
  TeBayT_ShippingServiceOptionsType_Enumerator walk = options.GetEnumerator();
  // The enumerator starts before the first item, at -1, so MoveNext has to come before GetCurrent.
  EXPECT_EQ(MessageOf([&] { walk.GetCurrent(); }), IndexError(-1));
  EXPECT_FALSE(walk.MoveNext());
}

TEST_F(TradingArrays, NewLastAndInsert) {
  TeBayT_ShippingServiceOptionsType_Array options;
  TeBayT_ShippingServiceOptionsType* first = options.New();
  TeBayT_ShippingServiceOptionsType* second = options.New();
  TeBayT_ShippingServiceOptionsType* third = options.New();
  ASSERT_EQ(options.Count(), 3);
  EXPECT_EQ(options.Get(2), third);
  EXPECT_EQ(options.Last(), third);
  EXPECT_TRUE(third->IsNull());
  // A new item already has its child objects, so code may go through them without a null test;
  // absence shows in IsNull instead.
  for (const TeBayT_ShippingServiceOptionsType* entry : options) {
    ASSERT_NE(entry->ShippingServiceCost(), nullptr);  // read without a test for absence
    EXPECT_TRUE(entry->ShippingServiceCost()->IsNull());
  }

  auto appended = std::make_unique<TeBayT_ShippingServiceOptionsType>();
  // The address is taken before the move, since the unique_ptr is empty afterwards.
  TeBayT_ShippingServiceOptionsType* appendedAt = appended.get();
  options.Insert(10, std::move(appended));  // above the count: appended
  auto front = std::make_unique<TeBayT_ShippingServiceOptionsType>();
  TeBayT_ShippingServiceOptionsType* frontAt = front.get();
  options.Insert(0, std::move(front));
  // A negative index is an error, while one above the count is not. The order check below also
  // shows that this failed call added nothing.
  EXPECT_EQ(MessageOf([&] { options.Insert(-1, std::make_unique<TeBayT_ShippingServiceOptionsType>()); }),
            IndexError(-1));
  const std::vector<TeBayT_ShippingServiceOptionsType*> order(options.begin(), options.end());
  // Three items come from New, index 10 appends behind them and index 0 goes in front, which gives
  // five in this order.
  EXPECT_EQ(order, (std::vector<TeBayT_ShippingServiceOptionsType*>{frontAt, first, second, third, appendedAt}));

  TeBayT_ShippingServiceOptionsType_Enumerator walk = options.GetEnumerator();
  std::vector<TeBayT_ShippingServiceOptionsType*> walked;
  while (walk.MoveNext()) walked.push_back(walk.GetCurrent());
  EXPECT_EQ(walked, order);
  // Once past the end, a further MoveNext must stay false and not start over.
  EXPECT_FALSE(walk.MoveNext());
}

TEST_F(TradingArrays, AnIndexOutsideTheListChangesNothing) {
  TeBayT_ErrorType_Array errors;
  TeBayT_ErrorType* only = errors.New();
  only->ShortMessage()->SetValue("kept");
  // With one item only index 0 is valid, so -1 and 1 test both edges.
  for (int index : {-1, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(MessageOf([&] { errors.Get(index); }), IndexError(index));
    EXPECT_EQ(MessageOf([&] { errors.Put(index, std::make_unique<TeBayT_ErrorType>()); }), IndexError(index));
    EXPECT_EQ(MessageOf([&] { errors.Delete(index); }), IndexError(index));
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors.Get(0), only);
    // The s suffix makes the expected side a std::string, so the texts are compared and not two
    // pointers.
    EXPECT_EQ(only->ShortMessage()->GetW3CStringValue(), "kept"s);
  }
  auto replacement = std::make_unique<TeBayT_ErrorType>();
  TeBayT_ErrorType* replacementAt = replacement.get();
  // The list takes over the replacement. The old pointer, only, is not read after this.
  errors.Put(0, std::move(replacement));
  EXPECT_EQ(errors.Last(), replacementAt);
}

TEST_F(TradingArrays, ElementClassNamesAsTheRowsSpellThem) {
  // The name is kept as a pointer after the temporary list it came from is gone, so it must not
  // point into that list.
  struct Case {
    const char* name;
    uint16_t id;
    std::string element;
  } cases[] = {
      {TeBayT_string_Array().GetElementClassName(), TeBayT_string_Array::kRTTIID, "TeBayT_string"},
      {TeBayT_eBayPLUSPreferenceType_Array().GetElementClassName(), TeBayT_eBayPLUSPreferenceType_Array::kRTTIID,
       "TeBayT_eBayPLUSPreferenceType"},
      {TeBayT_ErrorType_Array().GetElementClassName(), TeBayT_ErrorType_Array::kRTTIID, "TeBayT_ErrorType"},
      {TeBayT_SKUType_Array().GetElementClassName(), TeBayT_SKUType_Array::kRTTIID, "TeBayT_SKUType"},
      {TeBayT_EBaySubscriptionTypeCodeType_Array().GetElementClassName(),
       TeBayT_EBaySubscriptionTypeCodeType_Array::kRTTIID, "TeBayT_EBaySubscriptionTypeCodeType"},
  };
  // These ids stand in the same order as the cases; a case added above needs its id here, or the
  // loop reads past the array.
  const uint16_t rows[] = {1564, 1589, 1621, 1739, 1778};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].id, rows[i]);
    EXPECT_EQ(cases[i].name, cases[i].element);
  }
}

TEST_F(TradingArrays, EnumerationElementsAreOpenButTheDetailLevel) {
  TeBayT_GetItemRequest request;
  TeBayT_DetailLevelCodeType* level = request.DetailLevel()->New();
  EXPECT_TRUE(level->IsNull());
  // The detail level takes only its listed values. The refused text must leave it null, and the
  // expected message starts with a blank.
  EXPECT_EQ(MessageOf([&] { level->SetValue("ReturnEverything"); }),
            " Enum Value Undefined - TeBayT_DetailLevelCodeType : ReturnEverything");
  EXPECT_TRUE(level->IsNull());
  level->set_ReturnAll();
  EXPECT_TRUE(level->is_ReturnAll());

  int openRows = 0;
  for (const ClassInfo* info : RegistrationOrder()) {
    // The shape is tested first, so the element is looked at for lists only.
    if (info->shape != ClassShape::kArray || !info->element->InheritsFrom(&kTXWSDLEnumInfo)) continue;
    // The strict enumeration tested above would raise on the unlisted text below.
    if (info->id == TeBayT_DetailLevelCodeType_Array::kRTTIID) continue;
    SCOPED_TRACE(info->name);
    const std::unique_ptr<TXWSDLClass> list(info->create());
    // The list owns the new item, so the reference is valid only while list lives, to the end of
    // this pass.
    auto& element = static_cast<TXWSDLType&>(*static_cast<TXWSDLArray&>(*list).New());
    element.SetValue("Unlisted Text");
    EXPECT_EQ(element.GetW3CStringValue(), "Unlisted Text"s);
    ++openRows;
  }
  // The count keeps the loop from passing without having tested anything; it changes when an open
  // enumeration list is added or removed.
  EXPECT_EQ(openRows, 25);
}

// Construction ends: the way back to the record's own class passes through
// a list, and a list starts empty.
TEST_F(TradingArrays, RecordsThatReachThemselvesThroughAList) {
  TeBayT_SellingManagerFolderDetailsType folder;
  EXPECT_EQ(folder.ChildFolder()->Count(), 0);
  TeBayT_SellingManagerFolderDetailsType* child = folder.ChildFolder()->New();
  EXPECT_EQ(child->ChildFolder()->Count(), 0);

  TeBayT_StoreCustomCategoryType category;
  EXPECT_EQ(category.ChildCategory()->Count(), 0);
  EXPECT_EQ(category.ChildCategory()->New()->ChildCategory()->Count(), 0);

  TeBayT_TransactionType transaction;
  ASSERT_NE(transaction.ContainingOrder()->TransactionArray(), nullptr);
  // The way back to the record's own class runs through the containing order and its transaction
  // array to this list, where construction stops.
  TeBayT_TransactionType_Array& transactions = *transaction.ContainingOrder()->TransactionArray()->Transaction();
  EXPECT_EQ(transactions.Count(), 0);
  EXPECT_EQ(transaction.SlotCount(), 72u);
  // Walking down through the nested objects has set no value, so the record is still null.
  EXPECT_TRUE(transaction.IsNull());
  // New adds an item to the inner list, and that item again ends in an empty list of its own.
  EXPECT_EQ(transactions.New()->ContainingOrder()->TransactionArray()->Transaction()->Count(), 0);
  // The one item, itself without a value, is enough to make the outermost record not null, through
  // each level between them.
  EXPECT_FALSE(transaction.IsNull());  // a list with an item is not null
}

}  // namespace
}  // namespace market::trading
