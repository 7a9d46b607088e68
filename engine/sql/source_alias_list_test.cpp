// TSourceAliasStringList: correlation names sorted and found with case
// ignored; a name is in the list once.
#include "engine/sql/source_alias_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace nimbra {

TEST(SourceAliasStringListTest, AnEmptyListFindsNothingAndInsertsAtTheStart) {
  TSourceAliasStringList List;
  // Starts at -1 so that the 0 below proves Find writes the insert position even when it finds
  // nothing.
  int Index = -1;
  EXPECT_FALSE(List.Find("a", Index));
  EXPECT_EQ(Index, 0);
}

TEST(SourceAliasStringListTest, NamesAreSortedAndFoundWithCaseIgnored) {
  TSourceAliasStringList List;
  for (const char* Name : {"items", "Bids", "SELLERS", "a_1"}) List.Add(Name);
  std::vector<std::string> Order;
  for (int i = 0; i < List.Count(); ++i) Order.push_back(List.Strings(i));
  EXPECT_EQ(Order, (std::vector<std::string>{"a_1", "Bids", "items", "SELLERS"}));

  struct Case {
    const char* Name;
    bool Found;
    int Index;
  };
  // For a name that is absent Index is where it would go: "item" sorts before "items" at 2,
  // "itemsx" right after it at 3.
  for (const Case& C : {Case{"ITEMS", true, 2}, Case{"bids", true, 1}, Case{"Sellers", true, 3},
                        Case{"item", false, 2}, Case{"itemsx", false, 3}, Case{"zz", false, 4}}) {
    int Index = -1;
    EXPECT_EQ(List.Find(C.Name, Index), C.Found) << C.Name;
    EXPECT_EQ(Index, C.Index) << C.Name;
  }
  // Differs from the stored "items" only in case; the count after it shows that the refused Add
  // left nothing behind.
  EXPECT_THROW(List.Add("Items"), plat::EListError);
  EXPECT_EQ(List.Count(), 4);
}

}  // namespace nimbra
