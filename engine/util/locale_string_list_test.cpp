/*
 * Exercises the locale-ordered list through adding, lookup, a change of locale and the two partial
 * searches, then compares whole lists. Expected indexes matter after failed lookups too, because
 * they give the place where the search ended.
 */
#include "engine/util/locale_string_list.h"

#include <gtest/gtest.h>

#include "platform/rtl/cp1252.h"

namespace nimbra {
namespace {

TEST(LocaleStringListTest, FindUsesLocaleOrderIgnoringCase) {
  TLocaleStringList list;
  EXPECT_TRUE(list.Sorted());
  for (const char* s : {"delta", "Alpha", "charlie", "BRAVO", "alpha"}) list.Add(s);
  ASSERT_EQ(list.Count(), 4);  // duplicates (case ignored) are dropped
  EXPECT_EQ(list.Strings(0), "Alpha");
  EXPECT_EQ(list.Strings(1), "BRAVO");
  int index = -1;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 2);
  // "cat" falls between "BRAVO" and "charlie", so index 2 is where it would be inserted.
  EXPECT_FALSE(list.Find("cat", index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.IndexOf("bravo"), 1);
}

TEST(LocaleStringListTest, IcuLocaleReordersList) {
  TLocaleStringList list;
  const std::string a_umlaut = plat::Utf8ToCp1252("Äpfel");
  list.Add("Zebra");
  list.Add(a_umlaut);
  list.Add("Birne");
  EXPECT_EQ(list.Strings(2), a_umlaut);  // byte order puts 0xC4 last
  list.SetLocaleID(0x0407);
  EXPECT_EQ(list.Strings(0), a_umlaut);
  EXPECT_EQ(list.Strings(1), "Birne");
}

TEST(LocaleStringListTest, UnknownLocaleSortsInByteOrder) {
  TLocaleStringList list;
  // The list falls back to locale 0 but still ignores case, so "C" follows "b" although its raw
  // byte is smaller than both other letters.
  list.SetLocaleID(0x12345);
  for (const char* s : {"b", "C", "a"}) list.Add(s);
  EXPECT_EQ(list.Strings(0), "a");
  EXPECT_EQ(list.Strings(2), "C");
  EXPECT_EQ(list.IndexOf("B"), 1);
}

TEST(LocaleStringListTest, FindUsingPartialsAndFindPartial) {
  TLocaleStringList list;
  list.Add("MEMO*");
  list.Add("ORDERS");
  int index = -1;
  EXPECT_TRUE(list.FindUsingPartials("memory", index));
  EXPECT_EQ(index, 0);
  // The entry is cut to "MEMO", which is longer than "mem" and so sorts after it.
  EXPECT_FALSE(list.FindUsingPartials("mem", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list.FindUsingPartials("orders", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.FindUsingPartials("ordersx", index));

  TLocaleStringList names;
  for (const char* s : {"apple", "apricot", "banana", "blueberry"}) names.Add(s);
  index = 0;
  // Only "BL" counts, so the "x" cannot prevent the match with "blueberry".
  EXPECT_TRUE(names.FindPartial("BLx", index, 2));
  EXPECT_EQ(index, 3);
  index = 3;
  EXPECT_FALSE(names.FindPartial("ap", index, 2));  // the search starts at Index
  EXPECT_EQ(index, 3);
}

TEST(LocaleStringListTest, SameLocaleStringLists) {
  plat::TStringList a, b;
  EXPECT_TRUE(SameLocaleStringLists(0, &a, &b));
  EXPECT_FALSE(SameLocaleStringLists(0, &a, nullptr));
  EXPECT_FALSE(SameLocaleStringLists(0, nullptr, &a));
  a.Add("Name");
  a.Add("City");
  b.Add("NAME");
  // The counts, 2 and 1, already decide this before any string is compared.
  EXPECT_FALSE(SameLocaleStringLists(0, &a, &b));
  b.Add("city");
  EXPECT_TRUE(SameLocaleStringLists(0, &a, &b));
  plat::TStringList c;
  c.Add("city");
  c.Add("name");
  EXPECT_FALSE(SameLocaleStringLists(0, &a, &c));  // the order matters
}

}  // namespace
}  // namespace nimbra
