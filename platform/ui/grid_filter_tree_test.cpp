/*
 * Checks the filter tree by building small trees, matching them against one-row inputs and
 * comparing their German descriptions. The helpers build conditions, groups and rows over the same
 * three columns, and a fixed day stands in for the current date, so the relative date operators
 * give the same answers whenever the tests run. The tables put a single condition in an "And"
 * group; the last test covers joining, negation and nesting.
 */
#include "platform/ui/grid_filter_tree.h"

#include <gtest/gtest.h>

#include "platform/ui/grid_texts.h"

namespace plat {
namespace {

using Op = FilterOperator;

// The position is the column number used by Condition, and Row must supply its values in the same
// order.
const std::vector<FilterField> kFields = {
    {"Titel", GridValueKind::Text}, {"Preis", GridValueKind::Number}, {"Ende", GridValueKind::Date}};
// Its week runs from Monday 7.12. to Sunday 13.12., and its month is the last of the year, so
// "next month" crosses into 2027.
const TDateTime kToday = EncodeDate(2026, 12, 10);  // a Thursday

FilterNode Condition(int column, Op op, std::vector<std::string> values = {}) {
  FilterNode node;
  node.condition = {column, op, std::move(values)};
  return node;
}

FilterNode Group(FilterGroupKind kind, std::vector<FilterNode> children) {
  FilterNode node;
  node.is_group = true;
  node.group = kind;
  node.children = std::move(children);
  return node;
}

std::vector<GridValue> Row(const char* title, double price, TDateTime end) {
  // "p" and "e" only keep the cells from counting as blank, which goes by the text; the
  // comparisons use the numbers.
  return {{false, title, 0}, {false, "p", price}, {false, "e", end}};
}

TEST(GridFilterTree, ConditionsByOperatorAndKind) {
  InstallGridTexts();
  GermanLocale locale;
  // The end lies in the afternoon of kToday, so the rows for Today, Equals and Less also prove
  // that the time of day is ignored.
  const auto row = Row("Damenrad alt", 12.5, kToday + 0.7);
  struct Case {
    FilterNode condition;
    bool match;
  } cases[] = {
      {Condition(1, Op::Equals, {"12,5"}), true},
      {Condition(1, Op::Greater, {"10"}), true},
      {Condition(1, Op::LessOrEqual, {"12"}), false},
      {Condition(1, Op::Between, {"10", "12,5"}), true},
      {Condition(1, Op::NotBetween, {"10", "12,5"}), false},
      {Condition(1, Op::In, {"3", "12,5"}), true},
      {Condition(1, Op::NotIn, {"3", "12,5"}), false},
      {Condition(0, Op::Contains, {"RAD"}), true},
      {Condition(0, Op::NotContains, {"rad"}), false},
      {Condition(0, Op::BeginsWith, {"damen"}), true},
      {Condition(0, Op::EndsWith, {"alt"}), true},
      {Condition(0, Op::NotEndsWith, {"alt"}), false},
      {Condition(0, Op::Like, {"D_men%"}), true},
      {Condition(0, Op::Equals, {"damenrad ALT"}), true},
      {Condition(0, Op::Blank), false},
      {Condition(0, Op::NotBlank), true},
      {Condition(2, Op::Today), true},
      {Condition(2, Op::Yesterday), false},
      {Condition(2, Op::ThisWeek), true},
      {Condition(2, Op::LastWeek), false},
      {Condition(2, Op::ThisMonth), true},
      {Condition(2, Op::NextYear), false},
      {Condition(2, Op::Equals, {"10.12.2026"}), true},
      {Condition(2, Op::Less, {"10.12.2026"}), false},
      // An entry that does not parse filters nothing.
      {Condition(1, Op::Equals, {"zwölf"}), true},
  };
  for (const Case& c : cases) {
    // The condition needs a group around it: the tree's constructor marks its root as a group, so
    // a bare condition passed as root would act as an empty filter.
    GridFilterTree tree(Group(FilterGroupKind::And, {c.condition}));
    EXPECT_EQ(tree.Matches(row, kFields, locale, kToday), c.match) << tree.Describe(kFields);
  }
}

TEST(GridFilterTree, RelativeDatePeriods) {
  InstallGridTexts();
  GermanLocale locale;
  struct Case {
    TDateTime end;
    Op op;
    bool match;
  } cases[] = {
      {EncodeDate(2026, 12, 7), Op::ThisWeek, true},    // Monday
      {EncodeDate(2026, 12, 6), Op::ThisWeek, false},   // Sunday before
      {EncodeDate(2026, 12, 6), Op::LastWeek, true},
      {EncodeDate(2026, 12, 14), Op::NextWeek, true},
      {EncodeDate(2026, 11, 30), Op::LastMonth, true},
      {EncodeDate(2027, 1, 31), Op::NextMonth, true},
      {EncodeDate(2025, 1, 1), Op::LastYear, true},
      {EncodeDate(2026, 12, 11), Op::Tomorrow, true},
  };
  for (const Case& c : cases) {
    GridFilterTree tree(Group(FilterGroupKind::And, {Condition(2, c.op)}));
    // Noon is added so that dates on the edge of a period are tested with a time of day. For
    // LastWeek the period is 30.11. up to, but not including, 7.12., which holds Sunday the 6th.
    EXPECT_EQ(tree.Matches(Row("a", 1, c.end + 0.5), kFields, locale, kToday), c.match)
        << tree.Describe(kFields) << " " << c.end;
  }
}

TEST(GridFilterTree, GroupsJoinNegateAndDescribeThemselves) {
  InstallGridTexts();
  GermanLocale locale;
  GridFilterTree tree(Group(FilterGroupKind::Or, {Condition(1, Op::Greater, {"10"}),
                                                  Condition(0, Op::Contains, {"Rad"})}));
  EXPECT_EQ(tree.Describe(kFields), "Preis ist größer als 10 ODER Titel beinhaltet 'Rad'");
  EXPECT_TRUE(tree.Matches(Row("Rad", 5, kToday), kFields, locale, kToday));
  EXPECT_TRUE(tree.Matches(Row("Uhr", 50, kToday), kFields, locale, kToday));
  // Neither member holds here: 5 is not above 10 and "Uhr" lacks "Rad". The same row passes below
  // once the group is negated.
  EXPECT_FALSE(tree.Matches(Row("Uhr", 5, kToday), kFields, locale, kToday));

  // Changes the group in place through Root(); its conditions stay, and the next calls see the new
  // kind at once.
  tree.Root().group = FilterGroupKind::NotOr;
  EXPECT_TRUE(tree.Matches(Row("Uhr", 5, kToday), kFields, locale, kToday));
  EXPECT_EQ(tree.Describe(kFields), "nicht (Preis ist größer als 10 ODER Titel beinhaltet 'Rad')");

  GridFilterTree nested(Group(FilterGroupKind::And,
                              {Condition(2, Op::Blank),
                               Group(FilterGroupKind::Or, {Condition(1, Op::Between, {"1", "2"}),
                                                           Condition(0, Op::In, {"a", "b"})})}));
  // Only the inner group gets parentheses. Numbers stand bare while text values are quoted, and
  // "ist leer" takes no value.
  EXPECT_EQ(nested.Describe(kFields), "Ende ist leer UND (Preis zwischen 1 und 2 ODER Titel in ('a', 'b'))");
  GridFilterTree empty;
  // Without members the root has no result, and the row is let through.
  EXPECT_TRUE(empty.Matches(Row("x", 1, kToday), kFields, locale, kToday));
  EXPECT_EQ(empty.Describe(kFields), "");
}

}  // namespace
}  // namespace plat
