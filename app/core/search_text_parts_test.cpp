// The search assistant's split of a search text into its fields and the
// join of the fields back into a search text.
#include "app/core/search_text_parts.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

// Builds the expected fields in the order of the struct's members; the spelling fields default to
// empty so that a case names only what it needs.
SearchTextParts Parts(std::string include, std::string exclude, std::string s1 = "", std::string s2 = "",
                      std::string s3 = "") {
  return {std::move(include), std::move(exclude), {std::move(s1), std::move(s2), std::move(s3)}};
}

TEST(SplitSearchText, FillsTheFieldsByTheCharacterRules) {
  struct Case {
    const char* text;
    SearchTextParts parts;
  };
  // In the first case the blank inside the quotes does not split the phrase, and the comma inside
  // the parentheses stays in the group.
  const Case cases[] = {
      {R"(Kinder* -buch (rad,wagen) "VW Käfer")", Parts(R"(Kinder* "VW Käfer")", "buch", "rad,wagen")},
      {"(a,b) (c) (d) (e)", Parts("", "", "a,b", "c", "d")},  // a fourth group is dropped
      {"-(a,b)", Parts("", "a,b")},
      {R"(-"x y" z)", Parts("z", R"("x y")")},
      {"a,b  c", Parts("a b c", "")},
      {"  - ", Parts("", "")},                  // a lone "-" adds nothing
      {R"(a "b c)", Parts(R"(a "b c)", "")},   // an unbalanced quote runs to the end
      {"a (b c", Parts("a b c", "")},          // an unbalanced group too, and is no group
      {"Größe ü*", Parts("Größe ü*", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSearchText(c.text), c.parts) << c.text;
}

TEST(JoinSearchText, BuildsTheTextFromTheFields) {
  struct Case {
    SearchTextParts parts;
    const char* text;
  };
  // In the first case "a, b" becomes "a b", each excluded word gets its own "-", and the blank in
  // "x y" becomes a comma. The case with a blank second spelling shows that an empty group leaves
  // no gap.
  const Case cases[] = {
      {Parts("a, b", "c d", "x y"), "a b -c -d (x,y)"},
      {Parts("", "a,b"), "-a -b"},
      {Parts("k", R"("VW Käfer" golf)"), R"(k -"VW Käfer" -golf)"},
      {Parts("", "", R"("a b"  c)"), R"(("a b",c))"},
      {Parts("  ", "", "", " ", "z"), "(z)"},
      {Parts("", ""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinSearchText(c.parts), c.text) << c.text;
}

TEST(SearchTextParts, RoundTripsTheAssistantsExample) {
  const char* text = R"(Kinder* -buch (rad,wagen) "VW Käfer")";
  // The quoted phrase moves ahead of "-buch" because all included words are written first.
  EXPECT_EQ(JoinSearchText(SplitSearchText(text)), R"(Kinder* "VW Käfer" -buch (rad,wagen))");
  // The excluded group is stored as "a,b", and joining turns the comma into a blank, so it comes
  // back as two excluded words.
  EXPECT_EQ(JoinSearchText(SplitSearchText("-(a,b)")), "-a -b");
}

TEST(SearchTextParts, AnyTextIsFalseOnlyWithAllFieldsEmpty) {
  EXPECT_FALSE(Parts("", "").AnyText());
  EXPECT_TRUE(Parts("", "", "", "", "x").AnyText());
  // Even a lone "-" typed into a field counts, since only emptiness is tested.
  EXPECT_TRUE(Parts("", "-").AnyText());
}

TEST(SearchTextParts, ALongTextKeepsItsFirstThreeGroups) {
  std::string text;
  // Adds pairs such as "w0 -x0 " until the text has at least 10000 bytes, so the groups come after
  // many ordinary parts.
  for (int i = 0; text.size() < 10000; ++i) text += "w" + std::to_string(i) + " -x" + std::to_string(i) + " ";
  text += "(a,b) (c,d) (e,f) (g,h)";
  const SearchTextParts parts = SplitSearchText(text);
  EXPECT_EQ(parts.spellings, (std::array<std::string, 3>{"a,b", "c,d", "e,f"}));
  // The second split must give the same fields although joining has moved all the excluded words
  // behind the included ones.
  const SearchTextParts again = SplitSearchText(JoinSearchText(parts));
  EXPECT_EQ(again.include, parts.include);
  EXPECT_EQ(again.exclude, parts.exclude);
  EXPECT_EQ(again.spellings, parts.spellings);
}

}  // namespace
}  // namespace hammerlook
