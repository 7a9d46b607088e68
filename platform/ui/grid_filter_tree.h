// The filter builder's filter, without Qt: a root group of conditions and
// nested groups. A group joins its members with "UND" or "ODER", either of
// them negated ("NICHT UND", "NICHT ODER"); a condition compares one
// column's value with the operators of the grid texts. Describe states the
// filter in the grid's words, as the criteria line shows it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/ui/grid_filter.h"
#include "platform/ui/locale.h"

namespace plat {

enum class FilterGroupKind { And, Or, NotAnd, NotOr };

enum class FilterOperator {
  Equals, NotEquals, Less, LessOrEqual, Greater, GreaterOrEqual, Like, NotLike, Between, NotBetween,
  In, NotIn, Yesterday, Today, Tomorrow, LastWeek, LastMonth, LastYear, ThisWeek, ThisMonth, ThisYear,
  NextWeek, NextMonth, NextYear, Blank, NotBlank, BeginsWith, NotBeginsWith, EndsWith, NotEndsWith,
  Contains, NotContains
};

// The column a condition reads: its caption and its kind of value.
struct FilterField {
  std::string caption;
  GridValueKind kind = GridValueKind::Text;
  bool offered = true;  // listed in the builder's column choice
};

struct FilterCondition {
  int column = 0;
  FilterOperator op = FilterOperator::Equals;
  // One value; two for between; any number for in. As typed ("12,5",
  // "03.02.2026", "Rad").
  std::vector<std::string> values;
};

struct FilterNode {
  bool is_group = false;
  FilterGroupKind group = FilterGroupKind::And;
  std::vector<FilterNode> children;  // a group's members
  FilterCondition condition;         // a condition's
};

// "gleich", "ist heute", ... (the grid texts); the operators a kind offers.
std::string OperatorWords(FilterOperator op);
std::string GroupWords(FilterGroupKind kind);
std::vector<FilterOperator> OperatorsFor(GridValueKind kind);
int ValueCount(FilterOperator op);  // 0, 1, 2 (between) or -1 (in: any)

class GridFilterTree {
 public:
  GridFilterTree() { root_.is_group = true; }
  explicit GridFilterTree(FilterNode root) : root_(std::move(root)) { root_.is_group = true; }

  FilterNode& Root() { return root_; }
  const FilterNode& Root() const { return root_; }
  bool Empty() const { return root_.children.empty(); }
  void Clear() { root_.children.clear(); }

  // A row matches when the root group holds for its values (by column).
  // Conditions whose values do not parse are left out. `today` is the day
  // the relative date operators count from.
  bool Matches(const std::vector<GridValue>& row, const std::vector<FilterField>& fields,
               const Locale& locale, TDateTime today) const;
  // "Preis ist größer als 10 ODER Titel beinhaltet 'Rad'"; empty when empty.
  std::string Describe(const std::vector<FilterField>& fields) const;

 private:
  FilterNode root_;
};

}  // namespace plat
