/*
 * Evaluates and describes a tree of filter conditions over one grid row. Matches and Describe each
 * start a recursion at the root: one goes through NodeHolds to ConditionHolds, which compares a
 * cell with the typed entries, the other builds the criteria text. Results are three-valued on the
 * way up: nullopt means that a condition or group has no say, and groups pass over it. Entries
 * stay as typed and are parsed anew for each comparison, so the locale passed in decides how they
 * read.
 */
#include "platform/ui/grid_filter_tree.h"

#include <cmath>
#include <optional>

#include "platform/rtl/number_text.h"
#include "platform/rtl/text_compare.h"
#include "platform/ui/grid_texts.h"

namespace plat {
namespace {

using Op = FilterOperator;

// The English words are the key that OperatorWords hands to GridText, not the text shown directly.
struct OperatorWording {
  Op op;
  const char* english;
};

// Looked up by operator, so the order here is free. A new operator needs a row, or OperatorWords
// returns an empty string for it.
constexpr OperatorWording kOperators[] = {
    {Op::Equals, "equals"}, {Op::NotEquals, "does not equal"}, {Op::Less, "is less than"},
    {Op::LessOrEqual, "is less than or equal to"}, {Op::Greater, "is greater than"},
    {Op::GreaterOrEqual, "is greater than or equal to"}, {Op::Like, "like"}, {Op::NotLike, "not like"},
    {Op::Between, "between"}, {Op::NotBetween, "not between"}, {Op::In, "in"}, {Op::NotIn, "not in"},
    {Op::Yesterday, "is yesterday"}, {Op::Today, "is today"}, {Op::Tomorrow, "is tomorrow"},
    {Op::LastWeek, "is last week"}, {Op::LastMonth, "is last month"}, {Op::LastYear, "is last year"},
    {Op::ThisWeek, "is this week"}, {Op::ThisMonth, "is this month"}, {Op::ThisYear, "is this year"},
    {Op::NextWeek, "is next week"}, {Op::NextMonth, "is next month"}, {Op::NextYear, "is next year"},
    {Op::Blank, "is blank"}, {Op::NotBlank, "is not blank"}, {Op::BeginsWith, "begins with"},
    {Op::NotBeginsWith, "does not begin with"}, {Op::EndsWith, "ends with"},
    {Op::NotEndsWith, "does not end with"}, {Op::Contains, "contains"}, {Op::NotContains, "does not contain"}};

// Relies on the enum keeping the relative date operators together from Yesterday to NextYear; an
// operator inserted between them would be treated as one of them.
bool IsDateOperator(Op op) { return op >= Op::Yesterday && op <= Op::NextYear; }

// The comparable value of a typed entry for a column kind.
std::optional<double> NumberOf(const std::string& text, GridValueKind kind, const Locale& locale) {
  if (kind == GridValueKind::Date) {
    auto day = locale.TextToDate(text);
    // Floored to the whole day, to match the floored cell value in Compare.
    return day ? std::optional<double>(std::floor(*day)) : std::nullopt;
  }
  Extended value = 0;
  if (!TryTextToFloat(text, locale.DecimalSeparator(), value)) return std::nullopt;
  return static_cast<double>(value);
}

bool ByNumber(GridValueKind kind) { return kind == GridValueKind::Number || kind == GridValueKind::Date; }

// <0, 0, >0 between a cell and an entry; nullopt when the entry does not parse.
std::optional<int> Compare(const GridValue& cell, const std::string& entry, GridValueKind kind,
                           const Locale& locale) {
  // Text and choice columns compare the display text and so give a result for whatever was typed.
  if (!ByNumber(kind)) return CompareTextUtf8(cell.text, entry);
  const auto number = NumberOf(entry, kind, locale);
  if (!number) return std::nullopt;
  // Drops the time of day, so a cell at 10.12.2026 16:48 equals the entry "10.12.2026" and is not
  // greater than it.
  const double value = kind == GridValueKind::Date ? std::floor(cell.number) : cell.number;
  return value < *number ? -1 : value > *number ? 1 : 0;
}

// The first day of the week (Monday), month or year holding `day`, and
// the first day of the next one.
std::pair<double, double> PeriodOf(double day, char unit) {
  const DateParts d = DecodeDate(day);
  if (unit == 'w') {
    // DayOfWeek counts from Sunday as 1, so Monday (2) gives 0, Thursday (5) gives 3 and Sunday
    // (1) gives 6, which puts Sunday at the end of its week.
    const int from_monday = (DayOfWeek(day) + 5) % 7;
    return {day - from_monday, day - from_monday + 7};
  }
  if (unit == 'm') {
    const double first = EncodeDate(d.Year, d.Month, 1);
    // December has no month 13 to encode, so its end is 1 January of the next year.
    return {first, d.Month == 12 ? EncodeDate(d.Year + 1, 1, 1) : EncodeDate(d.Year, d.Month + 1, 1)};
  }
  return {EncodeDate(d.Year, 1, 1), EncodeDate(d.Year + 1, 1, 1)};
}

// Expects `today` as a whole day, since the one-day operators compare for equality;
// GridFilterTree::Matches floors it beforehand.
bool InDatePeriod(double value, Op op, double today) {
  const double day = std::floor(value);
  switch (op) {
    case Op::Yesterday: return day == today - 1;
    case Op::Today: return day == today;
    case Op::Tomorrow: return day == today + 1;
    default: break;
  }
  // Whatever is not a week or month operator falls through to the year, so callers must let only
  // date operators in.
  const char unit = (op == Op::LastWeek || op == Op::ThisWeek || op == Op::NextWeek)      ? 'w'
                    : (op == Op::LastMonth || op == Op::ThisMonth || op == Op::NextMonth) ? 'm'
                                                                                         : 'y';
  auto period = PeriodOf(today, unit);
  // Steps to a neighbouring period through a day inside it, which avoids arithmetic with month
  // lengths. From 10.12.2026 the month starts on 1.12., the day before is 30.11., and PeriodOf
  // then yields all of November.
  if (op == Op::LastWeek || op == Op::LastMonth || op == Op::LastYear) period = PeriodOf(period.first - 1, unit);
  if (op == Op::NextWeek || op == Op::NextMonth || op == Op::NextYear) period = PeriodOf(period.second, unit);
  // The end is exclusive, being the first day of the following period.
  return day >= period.first && day < period.second;
}

// nullopt: the condition does not apply (its entry does not parse).
std::optional<bool> ConditionHolds(const FilterCondition& c, const GridValue& cell, GridValueKind kind,
                                   const Locale& locale, TDateTime today) {
  // An empty display text counts as blank even when the cell is not null, also in number and date
  // columns.
  const bool blank = cell.null || cell.text.empty();
  if (c.op == Op::Blank) return blank;
  if (c.op == Op::NotBlank) return !blank;
  const int needed = ValueCount(c.op);
  // Checked before the values are read, so the Between branch can index values[0] and values[1]. A
  // condition still lacking its values does not apply.
  if (needed > 0 && static_cast<int>(c.values.size()) < needed) return std::nullopt;
  if (needed < 0 && c.values.empty()) return std::nullopt;
  // On a blank cell or a column of another kind this is false, not nullopt, so the condition still
  // counts in its group.
  if (IsDateOperator(c.op)) return !blank && kind == GridValueKind::Date && InDatePeriod(cell.number, c.op, today);
  // A blank cell meets the negative operators and fails the positive ones: it does not contain
  // "Rad", and it is not less than 10 either.
  if (blank) return c.op == Op::NotEquals || c.op == Op::NotLike || c.op == Op::NotIn || c.op == Op::NotBetween ||
                    c.op == Op::NotBeginsWith || c.op == Op::NotEndsWith || c.op == Op::NotContains;
  // The conditional yields a temporary string, a copy even when a value exists; binding it to a
  // const reference keeps it alive to the end of the function.
  const std::string& first = c.values.empty() ? std::string() : c.values[0];
  auto compare = [&](const std::string& entry) { return Compare(cell, entry, kind, locale); };
  auto negate = [](std::optional<bool> b) { return b ? std::optional<bool>(!*b) : std::nullopt; };
  switch (c.op) {
    case Op::Equals: { auto r = compare(first); return r ? std::optional<bool>(*r == 0) : std::nullopt; }
    case Op::NotEquals: { auto r = compare(first); return r ? std::optional<bool>(*r != 0) : std::nullopt; }
    case Op::Less: { auto r = compare(first); return r ? std::optional<bool>(*r < 0) : std::nullopt; }
    case Op::LessOrEqual: { auto r = compare(first); return r ? std::optional<bool>(*r <= 0) : std::nullopt; }
    case Op::Greater: { auto r = compare(first); return r ? std::optional<bool>(*r > 0) : std::nullopt; }
    case Op::GreaterOrEqual: { auto r = compare(first); return r ? std::optional<bool>(*r >= 0) : std::nullopt; }
    case Op::Between:
    case Op::NotBetween: {
      auto low = compare(c.values[0]), high = compare(c.values[1]);
      if (!low || !high) return std::nullopt;
      // Both bounds belong to the range: 12,5 between 10 and 12,5 compares as 1 and 0 and is
      // inside. Bounds in reverse order, such as 20 and 10, contain nothing.
      const bool inside = *low >= 0 && *high <= 0;
      return c.op == Op::Between ? inside : !inside;
    }
    case Op::In:
    case Op::NotIn: {
      bool found = false;
      for (const std::string& entry : c.values) {
        auto r = compare(entry);
        // An entry that does not parse is passed over, and the others in the list still decide.
        found = found || (r && *r == 0);
      }
      return c.op == Op::In ? found : !found;
    }
    case Op::Like: return LikeMatch(cell.text, first);
    case Op::NotLike: return !LikeMatch(cell.text, first);
    // Prefix and suffix tests are LIKE patterns with one open end: "damen" becomes "damen%". As
    // "%" may also take nothing, a cell equal to the entry matches too.
    case Op::BeginsWith: return LikeMatch(cell.text, first + "%");
    case Op::NotBeginsWith: return negate(LikeMatch(cell.text, first + "%"));
    case Op::EndsWith: return LikeMatch(cell.text, "%" + first);
    case Op::NotEndsWith: return negate(LikeMatch(cell.text, "%" + first));
    case Op::Contains: return ContainsText(cell.text, first);
    case Op::NotContains: return !ContainsText(cell.text, first);
    default: return std::nullopt;
  }
}

std::optional<bool> NodeHolds(const FilterNode& node, const std::vector<GridValue>& row,
                              const std::vector<FilterField>& fields, const Locale& locale, TDateTime today) {
  if (!node.is_group) {
    // A negative column turns into a huge unsigned value, so the one range check below rejects it
    // as well as a column past the end.
    const auto column = static_cast<size_t>(node.condition.column);
    if (column >= row.size() || column >= fields.size()) return std::nullopt;
    return ConditionHolds(node.condition, row[column], fields[column].kind, locale, today);
  }
  const bool any = node.group == FilterGroupKind::Or || node.group == FilterGroupKind::NotOr;
  std::optional<bool> result;
  for (const FilterNode& child : node.children) {
    const auto holds = NodeHolds(child, row, fields, locale, today);
    // Leaves the result untouched, so a member without a say counts neither as true in an "Or" nor
    // as false in an "And".
    if (!holds) continue;
    // The first member that applies sets the result and later ones are joined to it; starting from
    // a fixed true or false would hide that none applied.
    result = result ? (any ? (*result || *holds) : (*result && *holds)) : *holds;
  }
  // Comes before the negation: an empty group, negated or not, stays without a say in its parent.
  if (!result) return std::nullopt;
  const bool negated = node.group == FilterGroupKind::NotAnd || node.group == FilterGroupKind::NotOr;
  return negated ? !*result : *result;
}

std::string Quoted(const std::string& value, GridValueKind kind) {
  return ByNumber(kind) ? value : "'" + value + "'";
}

std::string DescribeNode(const FilterNode& node, const std::vector<FilterField>& fields, bool top) {
  if (!node.is_group) {
    const FilterCondition& c = node.condition;
    const auto column = static_cast<size_t>(c.column);
    // A column out of range is described with an empty caption and as text.
    const FilterField field = column < fields.size() ? fields[column] : FilterField{};
    std::string text = field.caption + " " + OperatorWords(c.op);
    if (c.op == Op::Between || c.op == Op::NotBetween) {
      if (c.values.size() >= 2) {
        text += " " + Quoted(c.values[0], field.kind) + " " + GridText("and") + " " + Quoted(c.values[1], field.kind);
      }
    } else if (c.op == Op::In || c.op == Op::NotIn) {
      std::string list;
      for (const std::string& v : c.values) list += (list.empty() ? "" : ", ") + Quoted(v, field.kind);
      text += " (" + list + ")";
    } else if (ValueCount(c.op) == 1) {
      text += " " + Quoted(c.values.empty() ? std::string() : c.values[0], field.kind);
    }
    return text;
  }
  const bool any = node.group == FilterGroupKind::Or || node.group == FilterGroupKind::NotOr;
  const bool negated = node.group == FilterGroupKind::NotAnd || node.group == FilterGroupKind::NotOr;
  std::string joined;
  for (const FilterNode& child : node.children) {
    const std::string part = DescribeNode(child, fields, false);
    // Skips empty nested groups, which would otherwise leave a joining word with nothing beside
    // it.
    if (part.empty()) continue;
    if (!joined.empty()) joined += " " + GridText(any ? "OR" : "AND") + " ";
    joined += part;
  }
  if (joined.empty()) return "";
  // The parentheses show that the negation covers the whole group. The words come from "not" plus
  // the joiner, not from GroupWords.
  if (negated) return GridText("not") + " (" + joined + ")";
  // A nested group with several members needs parentheses to keep "UND" and "ODER" apart; the root
  // and a group of one do not.
  return top || node.children.size() == 1 ? joined : "(" + joined + ")";
}

}  // namespace

std::string OperatorWords(FilterOperator op) {
  for (const OperatorWording& w : kOperators) {
    if (w.op == op) return GridText(w.english);
  }
  return "";
}

std::string GroupWords(FilterGroupKind kind) {
  switch (kind) {
    case FilterGroupKind::And: return GridText("AND");
    case FilterGroupKind::Or: return GridText("OR");
    case FilterGroupKind::NotAnd: return GridText("NOT AND");
    case FilterGroupKind::NotOr: return GridText("NOT OR");
  }
  return "";
}

std::vector<FilterOperator> OperatorsFor(GridValueKind kind) {
  std::vector<Op> ops = {Op::Equals, Op::NotEquals, Op::Less, Op::LessOrEqual, Op::Greater, Op::GreaterOrEqual};
  if (kind == GridValueKind::Text || kind == GridValueKind::Choice) {
    ops.insert(ops.end(), {Op::Like, Op::NotLike});
  }
  ops.insert(ops.end(), {Op::Between, Op::NotBetween, Op::In, Op::NotIn});
  if (kind == GridValueKind::Date) {
    // Walks the enum by number and depends on the same unbroken run as IsDateOperator.
    for (int op = static_cast<int>(Op::Yesterday); op <= static_cast<int>(Op::NextYear); ++op) {
      ops.push_back(static_cast<Op>(op));
    }
  }
  ops.insert(ops.end(), {Op::Blank, Op::NotBlank});
  if (kind == GridValueKind::Text || kind == GridValueKind::Choice) {
    ops.insert(ops.end(), {Op::BeginsWith, Op::NotBeginsWith, Op::EndsWith, Op::NotEndsWith, Op::Contains,
                           Op::NotContains});
  }
  return ops;
}

// ConditionHolds uses this to reject missing values and DescribeNode to decide whether a single
// value follows the operator, so a new operator that takes no value must be added here.
int ValueCount(FilterOperator op) {
  if (op == Op::Between || op == Op::NotBetween) return 2;
  if (op == Op::In || op == Op::NotIn) return -1;
  if (op == Op::Blank || op == Op::NotBlank || IsDateOperator(op)) return 0;
  return 1;
}

bool GridFilterTree::Matches(const std::vector<GridValue>& row, const std::vector<FilterField>& fields,
                             const Locale& locale, TDateTime today) const {
  // When nothing in the tree has a say, as with an empty filter, the row is shown.
  return NodeHolds(root_, row, fields, locale, std::floor(today)).value_or(true);
}

std::string GridFilterTree::Describe(const std::vector<FilterField>& fields) const {
  return DescribeNode(root_, fields, true);
}

}  // namespace plat
