/*
 * Turns a filter expression tree into a flat list of nodes once, then decides record by record,
 * straight from the raw bytes, whether the condition holds. Compile walks the tree through Add,
 * which pushes operands before the node that uses them and links them by their index in FNodes;
 * the bytes of text constants gather in FTexts. A node that cannot be handled gives -1, which
 * travels up until Compile returns nothing. Decide starts at FRoot, where Truth follows the yes/no
 * nodes, Value fetches or computes their operands and Compare orders them. Types, sizes and
 * offsets are checked while compiling and not again per record.
 */
#include "engine/filter/record_condition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/comparison_order.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_types.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// The stored size of a column the condition reads; 0 for any other type.
uint32_t ReadableSize(const TFieldDefinition& Field) {
  switch (Field.DataType) {
    case kTypeString:
      // Wide text gets 0 and so is refused by AddField, since the reading side views a text as
      // single bytes.
      return Field.SubType == kSubTypeWideChar ? 0 : Field.DataSize;
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeBoolean:
      return 2;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      return 4;
    case kTypeLargeInt:
    case kTypeFloat:
    case kTypeTimeStamp:
      return 8;
    default:
      return 0;
  }
}

bool IsMomentType(uint8_t DataType) {
  return DataType == kTypeDate || DataType == kTypeTime || DataType == kTypeTimeStamp;
}

// The evaluator orders a date with a timestamp and a time with a time only.
bool OrderedTogether(uint8_t Left, uint8_t Right) {
  // Meant for two moment types. Date with timestamp gives false == false and passes; time with
  // date gives true == false and is refused.
  return (Left == kTypeTime) == (Right == kTypeTime);
}

constexpr long double kMillisecondsPerDay = 86400000;

template <class T>
T Load(const uint8_t* Bytes) {
  // Copied rather than cast: a value starts one byte after its column's offset, so it may sit at
  // an address not aligned for T.
  T value;
  std::memcpy(&value, Bytes, sizeof(T));
  return value;
}

bool IsArithmetic(uint8_t Operator) { return Operator == eoADD || Operator == eoSUB || Operator == eoMUL; }

TCompareOrder TextOrder(int Compared) {
  return Compared < 0 ? TCompareOrder::Less : (Compared > 0 ? TCompareOrder::Greater : TCompareOrder::Equal);
}

}  // namespace

// The result is all or nothing: one unsupported node anywhere yields nullopt, and the partly
// filled condition is dropped with it. The root must be a yes/no node, so a bare column, even a
// Boolean one, does not compile. A given TextLocale takes precedence over the cursor's locale for
// text comparisons.
std::optional<TRecordCondition> TRecordCondition::Compile(TDataCursor& Cursor, const TExpToken* Node,
                                                          std::optional<uint32_t> TextLocale) {
  TRecordCondition condition;
  condition.FLocaleID = TextLocale.value_or(static_cast<LCID>(Cursor.LocaleID()));
  condition.FRoot = condition.Add(Cursor, Node);
  if (condition.FRoot < 0 || !condition.GivesBoolean(condition.FRoot)) return std::nullopt;
  return condition;
}

// Leaves Class and DataType as a new TNode has them; callers whose nodes yield a value set what
// they need afterwards.
TRecordCondition::TNode TRecordCondition::Operation(TKind Kind, uint8_t Operator, int32_t Left, int32_t Right,
                                                    int32_t Third) {
  TNode node;
  node.Kind = Kind;
  node.Operator = Operator;
  node.Left = Left;
  node.Right = Right;
  node.Third = Third;
  return node;
}

// Nodes refer to each other by index because push_back may move the storage; a reference into
// FNodes must not be used after another Push.
int32_t TRecordCondition::Push(const TNode& Node) {
  FNodes.push_back(Node);
  return static_cast<int32_t>(FNodes.size()) - 1;
}

// Judges by node kind and not by value class: a Boolean column or constant is an operand here, not
// a condition, and gives false.
bool TRecordCondition::GivesBoolean(int32_t Index) const {
  switch (FNodes[static_cast<size_t>(Index)].Kind) {
    case TKind::Compare:
    case TKind::Between:
    case TKind::TextMatch:
    case TKind::And:
    case TKind::Or:
    case TKind::Not:
      return true;
    default:
      return false;
  }
}

// Returns the index of the node built for this subtree, or -1. Recursion runs through the Add
// methods for each kind, so a missing child (null) is refused here for all of them.
int32_t TRecordCondition::Add(TDataCursor& Cursor, const TExpToken* Node) {
  // A statement's nodes carry their query (SourceObject) and compile as
  // any other: the evaluator reads their columns from this cursor's record
  // by field number all the same.
  if (Node == nullptr) return -1;
  const uint8_t op = Node->TokenOperator;
  switch (Node->TokenType) {
    case etFIELD:
      return AddField(Cursor, Node);
    case etCONST:
      return AddConstant(Node);
    case etUNARY:
      return op == eoNOT ? AddLogic(Cursor, Node) : -1;
    case etBINARY:
      if (op == eoAND || op == eoOR) return AddLogic(Cursor, Node);
      if (IsCompareOperator(op)) return AddCompare(Cursor, op, Node->LeftExpToken, Node->RightExpToken);
      return IsArithmetic(op) ? AddArithmetic(Cursor, Node) : -1;
    case etEXTBINARY:
      return op == eoBETWEEN || op == eoNOTBETWEEN ? AddBetween(Cursor, Node) : -1;
    case etCOMPARE:
      return AddTextMatch(Cursor, Node);
    default:
      return -1;
  }
}

// Accepts a column only when the expression and the table definition agree on its type and size,
// because FieldValue later reads the bytes without checks.
int32_t TRecordCondition::AddField(TDataCursor& Cursor, const TExpToken* Node) {
  const TFieldDefinition* field = TFilterOptimizer(Cursor).FieldOf(Node);
  const uint32_t size = field != nullptr ? ReadableSize(*field) : 0;
  // The size test comes first because it also covers a null field. One byte before the value holds
  // the NULL flag, hence the extra 1: a four-byte integer at offset 8 takes bytes 8 to 12 and
  // needs a record of at least 13 bytes.
  if (size == 0 || field->FieldNum == kRecordIDFieldNum || field->FieldNum == kRecordHashFieldNum ||
      field->DataType != Node->DataType || field->DataSize != size ||
      field->Offset + 1u + size > Cursor.DataTable().RecordSize())
    return -1;
  TNode node = Operation(TKind::Field, 0);
  node.DataType = field->DataType;
  node.Offset = field->Offset;
  node.Size = size;
  node.Class = field->DataType == kTypeFloat     ? TClass::Float
               : field->DataType == kTypeBoolean ? TClass::Boolean
               : field->DataType == kTypeString  ? TClass::Text
               : IsMomentType(field->DataType)   ? TClass::Moment
                                                 : TClass::Integer;
  return Push(node);
}

// Integers and NULLs of non-moment types keep the class of a new TValue; the other branches set
// theirs.
int32_t TRecordCondition::AddConstant(const TExpToken* Node) {
  TNode node = Operation(TKind::Constant, 0);
  node.DataType = Node->DataType;
  TValue& value = node.Constant;
  if (Node->IsNull && Node->DataType != kTypeString) {
    // A NULL of a BLOB type would make + a concatenation.
    if (IsTextType(Node->DataType)) return -1;
    value.Null = true;
    // A NULL moment keeps its class and type so that Comparable still pairs it with moments only.
    if (IsMomentType(Node->DataType)) {
      value.Class = TClass::Moment;
      value.DataType = Node->DataType;
    }
  } else if (IsIntegerType(Node->DataType)) {
    value.Integer = NodeInt64Value(*Node);
  } else if (Node->DataType == kTypeFloat) {
    value.Class = TClass::Float;
    value.Float = static_cast<double>(NodeFloatValue(*Node));
  } else if (Node->DataType == kTypeBoolean) {
    value.Class = TClass::Boolean;
    value.Integer = ReadNode<uint16_t>(*Node);
  } else if (IsMomentType(Node->DataType)) {
    value.Class = TClass::Moment;
    value.DataType = Node->DataType;
    if (Node->DataType == kTypeTimeStamp)
      value.Float = ReadNode<double>(*Node);
    else
      value.Integer = ReadNode<int32_t>(*Node);
  } else if (Node->DataType == kTypeString) {
    // Kept in FTexts: a view of it is made at each read (the condition
    // moves). A NULL text ('') still has its text, which orderings compare.
    const std::string_view text = NodeText(*Node);
    value.Null = Node->IsNull;
    value.Class = TClass::Text;
    // The node stores a position and length in FTexts. If FTexts holds 'abc' and 'de' is added,
    // the node gets offset 3 and size 2.
    node.Offset = static_cast<uint32_t>(FTexts.size());
    node.Size = static_cast<uint32_t>(text.size());
    FTexts.append(text);
  } else {
    return -1;
  }
  node.Class = value.Class;
  return Push(node);
}

// The evaluator takes a Float operand or result through long double, two
// integers through 128 bits checked against the result's type.
int32_t TRecordCondition::AddArithmetic(TDataCursor& Cursor, const TExpToken* Node) {
  // After a failed left side the right one is not compiled, as the whole condition is lost anyway.
  const int32_t left = Add(Cursor, Node->LeftExpToken);
  const int32_t right = left < 0 ? -1 : Add(Cursor, Node->RightExpToken);
  // Yes/no nodes are turned away by kind because their Class was never set and says nothing about
  // them.
  if (right < 0 || GivesBoolean(left) || GivesBoolean(right)) return -1;
  const TNode& l = FNodes[static_cast<size_t>(left)];
  const TNode& r = FNodes[static_cast<size_t>(right)];
  // + of texts concatenates; dates have arithmetic of their own.
  const auto plain_number = [](TClass Class) { return Class == TClass::Integer || Class == TClass::Float; };
  if (!plain_number(l.Class) || !plain_number(r.Class)) return -1;
  const bool float_operand = l.Class == TClass::Float || r.Class == TClass::Float;
  TNode node = Operation(TKind::Arithmetic, Node->TokenOperator, left, right);
  node.DataType = Node->DataType;
  // A Float result takes any mix of integer and Float operands. An integer result takes integers
  // only, as Arithmetic then reads just the Integer member of both.
  if (Node->DataType == kTypeFloat)
    node.Class = TClass::Float;
  else if (!IsIntegerType(Node->DataType) || float_operand)
    return -1;
  return Push(node);
}

// Takes the operator and operands apart from their node; Comparable must approve the pair here,
// since Compare trusts the classes it is given.
int32_t TRecordCondition::AddCompare(TDataCursor& Cursor, uint8_t Operator, const TExpToken* Left,
                                     const TExpToken* Right) {
  const int32_t left = Add(Cursor, Left);
  const int32_t right = left < 0 ? -1 : Add(Cursor, Right);
  if (right < 0 || GivesBoolean(left) || GivesBoolean(right) || !Comparable(left, right)) return -1;
  return Push(Operation(TKind::Compare, Operator, left, right));
}

// The evaluator computes the value and both bounds before it compares.
int32_t TRecordCondition::AddBetween(TDataCursor& Cursor, const TExpToken* Node) {
  if (Node->ArgumentCount() != 3) return -1;
  int32_t operands[3];
  for (int32_t i = 0; i < 3; ++i) {
    operands[i] = Add(Cursor, Node->GetArgumentExpToken(i));
    if (operands[i] < 0 || GivesBoolean(operands[i])) return -1;
  }
  // The value is checked against each bound, but the bounds not against each other, because they
  // are never compared.
  if (!Comparable(operands[0], operands[1]) || !Comparable(operands[0], operands[2])) return -1;
  return Push(Operation(TKind::Between, Node->TokenOperator, operands[0], operands[1], operands[2]));
}

// A Boolean against a Float has no order the evaluator knows; a text is
// compared with a text only, a date, time or timestamp with one that the
// evaluator orders it with.
bool TRecordCondition::Comparable(int32_t Left, int32_t Right) const {
  // Boolean with integer is allowed: Compare then looks only at whether each side is zero.
  const TNode& left = FNodes[static_cast<size_t>(Left)];
  const TNode& right = FNodes[static_cast<size_t>(Right)];
  const TClass l = left.Class;
  const TClass r = right.Class;
  if ((l == TClass::Text) != (r == TClass::Text)) return false;
  if ((l == TClass::Moment) != (r == TClass::Moment)) return false;
  if (l == TClass::Moment) return OrderedTogether(left.DataType, right.DataType);
  return !((l == TClass::Boolean && r == TClass::Float) || (l == TClass::Float && r == TClass::Boolean));
}

// A prepared = or <> of a text over a prefix or without regard to case
// (the evaluator decides no other operator of this form).
int32_t TRecordCondition::AddTextMatch(TDataCursor& Cursor, const TExpToken* Node) {
  const uint8_t op = Node->TokenOperator;
  if (op != eoEQ && op != eoNE) return -1;
  const int32_t left = Add(Cursor, Node->LeftExpToken);
  const int32_t right = left < 0 ? -1 : Add(Cursor, Node->RightExpToken);
  if (right < 0 || FNodes[static_cast<size_t>(left)].Class != TClass::Text ||
      FNodes[static_cast<size_t>(right)].Class != TClass::Text)
    return -1;
  TNode node = Operation(TKind::TextMatch, op, left, right);
  node.CaseInsensitive = Node->CaseInsensitive;
  // Clamped before narrowing so that the length cannot wrap: 70000 becomes 65535, where a plain
  // cast would give 4464, and a negative length becomes 0.
  node.PartialLength = static_cast<uint16_t>(std::clamp(Node->PartialLength, 0, 65535));
  return Push(node);
}

// NOT has its operand on the left side. Add lets only AND and OR through as binary operators here,
// so whatever is not AND is OR.
int32_t TRecordCondition::AddLogic(TDataCursor& Cursor, const TExpToken* Node) {
  const int32_t left = Add(Cursor, Node->LeftExpToken);
  if (left < 0 || !GivesBoolean(left)) return -1;
  if (Node->TokenType == etUNARY) return Push(Operation(TKind::Not, eoNOT, left));
  const int32_t right = Add(Cursor, Node->RightExpToken);
  if (right < 0 || !GivesBoolean(right)) return -1;
  return Push(Operation(Node->TokenOperator == eoAND ? TKind::And : TKind::Or, Node->TokenOperator, left, right));
}

// ---- Deciding
// -----------------------------------------------------------------------------------

// Operands are computed left to right, as the evaluator does, so that the
// first error it would raise is the one raised here.
bool TRecordCondition::Decide(const uint8_t* Record) const { return Truth(FRoot, Record); }

// Fields and constants without a call of their own (most operands are).
inline TRecordCondition::TValue TRecordCondition::Value(int32_t Index, const uint8_t* Record) const {
  const TNode& node = FNodes[static_cast<size_t>(Index)];
  switch (node.Kind) {
    case TKind::Field:
      return FieldValue(node, Record);
    case TKind::Constant:
      return node.Class == TClass::Text ? ConstantValue(node) : node.Constant;
    // Only Arithmetic nodes arrive here, because the Add methods refuse yes/no nodes as operands.
    default:
      return Computed(node, Record);
  }
}

TRecordCondition::TValue TRecordCondition::ConstantValue(const TNode& Node) const {
  TValue value = Node.Constant;
  value.Text = std::string_view(FTexts).substr(Node.Offset, Node.Size);
  return value;
}

// Works in two values only: NULLs are settled inside the comparisons, so NOT is a plain negation.
bool TRecordCondition::Truth(int32_t Index, const uint8_t* Record) const {
  const TNode& node = FNodes[static_cast<size_t>(Index)];
  switch (node.Kind) {
    case TKind::Compare: {
      // Held in a local first because C++ does not fix the order in which call arguments are
      // evaluated; with both calls in the argument list the right side's error could come first.
      const TValue left = Value(node.Left, Record);
      return Compare(node.Operator, left, Value(node.Right, Record));
    }
    case TKind::Between: {
      const TValue value = Value(node.Left, Record);
      const TValue low = Value(node.Right, Record);
      const TValue high = Value(node.Third, Record);
      const bool inside = Compare(eoGE, value, low) && Compare(eoLE, value, high);
      // NOT BETWEEN is the exact opposite, so a NULL operand that makes the range test fail makes
      // this one pass. For 5 between 1 and 10, inside is true and NOT BETWEEN gives false.
      return node.Operator == eoNOTBETWEEN ? !inside : inside;
    }
    case TKind::TextMatch:
      return TextMatches(node, Record);
    case TKind::And:
      // A false left side settles the AND, so the right side is not computed and an arithmetic
      // error in it is not raised; OR does the same after a true one.
      return Truth(node.Left, Record) && Truth(node.Right, Record);
    case TKind::Or:
      return Truth(node.Left, Record) || Truth(node.Right, Record);
    case TKind::Not:
      return !Truth(node.Left, Record);
    // Not reached for a compiled condition, since Compile and AddLogic admit only yes/no nodes.
    default:
      return false;
  }
}

// Record must have the layout AddField checked against. A flag byte of 0 means NULL; the value is
// loaded regardless. A text is a view into Record, so it must not outlive the record buffer.
TRecordCondition::TValue TRecordCondition::FieldValue(const TNode& Node, const uint8_t* Record) {
  TValue value;
  value.Null = Record[Node.Offset] == 0;
  value.Class = Node.Class;
  value.DataType = Node.DataType;
  const uint8_t* bytes = Record + Node.Offset + 1;
  switch (Node.DataType) {
    case kTypeString:
      // Stored bytes also under a NULL, as the evaluator reads them.
      value.Text = std::string_view(reinterpret_cast<const char*>(bytes), Node.Size);
      break;
    case kTypeSmallInt:
      value.Integer = Load<int16_t>(bytes);
      break;
    // Read as unsigned, so a stored 65535 stays 65535 and does not become -1.
    case kTypeWord:
    case kTypeBoolean:
      value.Integer = Load<uint16_t>(bytes);
      break;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      value.Integer = Load<int32_t>(bytes);
      break;
    case kTypeLargeInt:
      value.Integer = Load<int64_t>(bytes);
      break;
    // Float and timestamp columns, both stored as a double.
    default:
      value.Float = Load<double>(bytes);
      break;
  }
  return value;
}

TRecordCondition::TValue TRecordCondition::Computed(const TNode& Node, const uint8_t* Record) const {
  // The left side goes into a local first for the same reason as in Truth.
  const TValue left = Value(Node.Left, Record);
  return Arithmetic(Node, left, Value(Node.Right, Record));
}

// Texts are ordered by their bytes also when NULL; only = and <> take the
// NULL rule.
bool TRecordCondition::Compare(uint8_t Operator, const TValue& Left, const TValue& Right) const {
  const auto op = static_cast<TExpOperator>(Operator);
  // Comparable guarantees that a text on the left has a text on the right. A NULL text < 'a'
  // compares the texts here, while NULL = 'a' falls through to the NULL rule below.
  if (Left.Class == TClass::Text && ((op != eoEQ && op != eoNE) || !(Left.Null || Right.Null)))
    return ComparisonPasses(op, TextOrder(CompareLocaleText(FLocaleID, Left.Text, Right.Text, 0, false)));
  if (Left.Null || Right.Null) return ComparisonPasses(op, NullCompareOrder(Left.Null && Right.Null));
  TCompareOrder order;
  if (Left.Class == TClass::Moment)
    order = CompareOrderOf(Milliseconds(Left), Milliseconds(Right));
  else if (Left.Class == TClass::Boolean || Right.Class == TClass::Boolean)
    order = (Left.Integer != 0) == (Right.Integer != 0) ? TCompareOrder::Equal : TCompareOrder::Unequal;
  else if (Left.Class == TClass::Float || Right.Class == TClass::Float)
    order = CompareOrderOf(Left.Class == TClass::Float ? static_cast<long double>(Left.Float) : Left.Integer,
                           Right.Class == TClass::Float ? static_cast<long double>(Right.Float) : Right.Integer);
  else
    order = CompareOrderOf(Left.Integer, Right.Integer);
  return ComparisonPasses(op, order);
}

bool TRecordCondition::TextMatches(const TNode& Node, const uint8_t* Record) const {
  const TValue left = Value(Node.Left, Record);
  const TValue right = Value(Node.Right, Record);
  // Two NULLs match and a single NULL does not, so with one NULL side = gives false and <> gives
  // true.
  const bool equal = left.Null || right.Null ? left.Null && right.Null
                                             : CompareLocaleText(FLocaleID, left.Text, right.Text, Node.PartialLength,
                                                                 Node.CaseInsensitive) == 0;
  return Node.Operator == eoEQ ? equal : !equal;
}

// A date from its midnight, as the evaluator counts them.
long double TRecordCondition::Milliseconds(const TValue& Moment) {
  // Brings dates and timestamps to one scale: day 2 becomes 172800000 and equals a timestamp
  // holding exactly that number. Times are already in milliseconds and meet only other times.
  switch (Moment.DataType) {
    case kTypeDate: return static_cast<long double>(Moment.Integer) * kMillisecondsPerDay;
    case kTypeTime: return static_cast<long double>(Moment.Integer);
    default: return Moment.Float;
  }
}

// As the evaluator: NULL in, NULL out; a Float result through long double
// (CheckedFloat raises for infinity and NaN), an integer one in 128 bits
// checked against the result's type (CheckedInteger raises).
TRecordCondition::TValue TRecordCondition::Arithmetic(const TNode& Node, const TValue& Left, const TValue& Right) {
  TValue result;
  result.Class = Node.Class;
  // Tested before any computing, so a NULL operand can never raise an overflow error.
  if (Left.Null || Right.Null) {
    result.Null = true;
    return result;
  }
  if (Node.Class == TClass::Float) {
    const long double a = Left.Class == TClass::Float ? Left.Float : Left.Integer;
    const long double b = Right.Class == TClass::Float ? Right.Float : Right.Integer;
    result.Float = CheckedFloat(Node.Operator == eoADD ? a + b : Node.Operator == eoSUB ? a - b : a * b);
    return result;
  }
  // Widened first so that the operation itself cannot overflow: the product of two 64-bit integers
  // is at most 2^126 in size. The check then sees the true result, such as 40000 for 200 * 200,
  // which a 16-bit signed type cannot hold.
  const __int128 a = Left.Integer;
  const __int128 b = Right.Integer;
  result.Integer = CheckedInteger(Node.DataType, Node.Operator == eoADD   ? a + b
                                                 : Node.Operator == eoSUB ? a - b
                                                                          : a * b);
  return result;
}

}  // namespace nimbra
