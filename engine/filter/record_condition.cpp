#include "engine/filter/record_condition.h"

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

namespace nimbra {

namespace {

// The stored size of a column the condition reads; 0 for any other type.
uint32_t ReadableSize(uint8_t DataType) {
  switch (DataType) {
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeBoolean:
      return 2;
    case kTypeInteger:
      return 4;
    case kTypeLargeInt:
    case kTypeFloat:
      return 8;
    default:
      return 0;
  }
}

template <class T>
T Load(const uint8_t* Bytes) {
  T value;
  std::memcpy(&value, Bytes, sizeof(T));
  return value;
}

bool IsArithmetic(uint8_t Operator) { return Operator == eoADD || Operator == eoSUB || Operator == eoMUL; }

}  // namespace

std::optional<TRecordCondition> TRecordCondition::Compile(TDataCursor& Cursor, const TExpToken* Node) {
  TRecordCondition condition;
  condition.FRoot = condition.Add(Cursor, Node);
  if (condition.FRoot < 0 || !condition.GivesBoolean(condition.FRoot)) return std::nullopt;
  return condition;
}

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

int32_t TRecordCondition::Push(const TNode& Node) {
  FNodes.push_back(Node);
  return static_cast<int32_t>(FNodes.size()) - 1;
}

bool TRecordCondition::GivesBoolean(int32_t Index) const {
  switch (FNodes[static_cast<size_t>(Index)].Kind) {
    case TKind::Compare:
    case TKind::Between:
    case TKind::And:
    case TKind::Or:
    case TKind::Not:
      return true;
    default:
      return false;
  }
}

int32_t TRecordCondition::Add(TDataCursor& Cursor, const TExpToken* Node) {
  if (Node == nullptr || Node->SourceObject != nullptr) return -1;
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
    default:
      return -1;
  }
}

int32_t TRecordCondition::AddField(TDataCursor& Cursor, const TExpToken* Node) {
  const TFieldDefinition* field = TFilterOptimizer(Cursor).FieldOf(Node);
  const uint32_t size = field != nullptr ? ReadableSize(field->DataType) : 0;
  if (size == 0 || field->FieldNum == kRecordIDFieldNum || field->FieldNum == kRecordHashFieldNum ||
      field->DataType != Node->DataType || field->DataSize != size ||
      field->Offset + 1u + size > Cursor.DataTable().RecordSize())
    return -1;
  TNode node = Operation(TKind::Field, 0);
  node.DataType = field->DataType;
  node.Offset = field->Offset;
  node.Class = field->DataType == kTypeFloat     ? TClass::Float
               : field->DataType == kTypeBoolean ? TClass::Boolean
                                                 : TClass::Integer;
  return Push(node);
}

int32_t TRecordCondition::AddConstant(const TExpToken* Node) {
  TNode node = Operation(TKind::Constant, 0);
  node.DataType = Node->DataType;
  TValue& value = node.Constant;
  if (Node->IsNull) {
    // A NULL of a text type would make + a concatenation.
    if (IsTextType(Node->DataType)) return -1;
    value.Null = true;
  } else if (IsIntegerType(Node->DataType)) {
    value.Integer = NodeInt64Value(*Node);
  } else if (Node->DataType == kTypeFloat) {
    value.Class = TClass::Float;
    value.Float = static_cast<double>(NodeFloatValue(*Node));
  } else if (Node->DataType == kTypeBoolean) {
    value.Class = TClass::Boolean;
    value.Integer = ReadNode<uint16_t>(*Node);
  } else {
    return -1;
  }
  node.Class = value.Class;
  return Push(node);
}

// The evaluator takes a Float operand or result through long double, two
// integers through 128 bits checked against the result's type.
int32_t TRecordCondition::AddArithmetic(TDataCursor& Cursor, const TExpToken* Node) {
  const int32_t left = Add(Cursor, Node->LeftExpToken);
  const int32_t right = left < 0 ? -1 : Add(Cursor, Node->RightExpToken);
  if (right < 0 || GivesBoolean(left) || GivesBoolean(right)) return -1;
  const TNode& l = FNodes[static_cast<size_t>(left)];
  const TNode& r = FNodes[static_cast<size_t>(right)];
  if (l.Class == TClass::Boolean || r.Class == TClass::Boolean) return -1;
  const bool float_operand = l.Class == TClass::Float || r.Class == TClass::Float;
  TNode node = Operation(TKind::Arithmetic, Node->TokenOperator, left, right);
  node.DataType = Node->DataType;
  if (Node->DataType == kTypeFloat)
    node.Class = TClass::Float;
  else if (!IsIntegerType(Node->DataType) || float_operand)
    return -1;
  return Push(node);
}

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
  if (!Comparable(operands[0], operands[1]) || !Comparable(operands[0], operands[2])) return -1;
  return Push(Operation(TKind::Between, Node->TokenOperator, operands[0], operands[1], operands[2]));
}

// A Boolean against a Float has no order the evaluator knows.
bool TRecordCondition::Comparable(int32_t Left, int32_t Right) const {
  const TClass l = FNodes[static_cast<size_t>(Left)].Class;
  const TClass r = FNodes[static_cast<size_t>(Right)].Class;
  return !((l == TClass::Boolean && r == TClass::Float) || (l == TClass::Float && r == TClass::Boolean));
}

int32_t TRecordCondition::AddLogic(TDataCursor& Cursor, const TExpToken* Node) {
  const int32_t left = Add(Cursor, Node->LeftExpToken);
  if (left < 0 || !GivesBoolean(left)) return -1;
  if (Node->TokenType == etUNARY) return Push(Operation(TKind::Not, eoNOT, left));
  const int32_t right = Add(Cursor, Node->RightExpToken);
  if (right < 0 || !GivesBoolean(right)) return -1;
  return Push(Operation(Node->TokenOperator == eoAND ? TKind::And : TKind::Or, Node->TokenOperator, left, right));
}

// ---- Deciding -----------------------------------------------------------------------------------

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
      return node.Constant;
    default:
      return Computed(node, Record);
  }
}

bool TRecordCondition::Truth(int32_t Index, const uint8_t* Record) const {
  const TNode& node = FNodes[static_cast<size_t>(Index)];
  switch (node.Kind) {
    case TKind::Compare: {
      const TValue left = Value(node.Left, Record);
      return Compare(node.Operator, left, Value(node.Right, Record));
    }
    case TKind::Between: {
      const TValue value = Value(node.Left, Record);
      const TValue low = Value(node.Right, Record);
      const TValue high = Value(node.Third, Record);
      const bool inside = Compare(eoGE, value, low) && Compare(eoLE, value, high);
      return node.Operator == eoNOTBETWEEN ? !inside : inside;
    }
    case TKind::And:
      return Truth(node.Left, Record) && Truth(node.Right, Record);
    case TKind::Or:
      return Truth(node.Left, Record) || Truth(node.Right, Record);
    case TKind::Not:
      return !Truth(node.Left, Record);
    default:
      return false;
  }
}

TRecordCondition::TValue TRecordCondition::FieldValue(const TNode& Node, const uint8_t* Record) {
  TValue value;
  value.Null = Record[Node.Offset] == 0;
  value.Class = Node.Class;
  const uint8_t* bytes = Record + Node.Offset + 1;
  switch (Node.DataType) {
    case kTypeSmallInt:
      value.Integer = Load<int16_t>(bytes);
      break;
    case kTypeWord:
    case kTypeBoolean:
      value.Integer = Load<uint16_t>(bytes);
      break;
    case kTypeInteger:
      value.Integer = Load<int32_t>(bytes);
      break;
    case kTypeLargeInt:
      value.Integer = Load<int64_t>(bytes);
      break;
    default:
      value.Float = Load<double>(bytes);
      break;
  }
  return value;
}

TRecordCondition::TValue TRecordCondition::Computed(const TNode& Node, const uint8_t* Record) const {
  const TValue left = Value(Node.Left, Record);
  return Arithmetic(Node, left, Value(Node.Right, Record));
}

bool TRecordCondition::Compare(uint8_t Operator, const TValue& Left, const TValue& Right) {
  const auto op = static_cast<TExpOperator>(Operator);
  if (Left.Null || Right.Null) return ComparisonPasses(op, NullCompareOrder(Left.Null && Right.Null));
  TCompareOrder order;
  if (Left.Class == TClass::Boolean || Right.Class == TClass::Boolean)
    order = (Left.Integer != 0) == (Right.Integer != 0) ? TCompareOrder::Equal : TCompareOrder::Unequal;
  else if (Left.Class == TClass::Float || Right.Class == TClass::Float)
    order = CompareOrderOf(Left.Class == TClass::Float ? static_cast<long double>(Left.Float) : Left.Integer,
                    Right.Class == TClass::Float ? static_cast<long double>(Right.Float) : Right.Integer);
  else
    order = CompareOrderOf(Left.Integer, Right.Integer);
  return ComparisonPasses(op, order);
}

// As the evaluator: NULL in, NULL out; a Float result through long double
// (CheckedFloat raises for infinity and NaN), an integer one in 128 bits
// checked against the result's type (CheckedInteger raises).
TRecordCondition::TValue TRecordCondition::Arithmetic(const TNode& Node, const TValue& Left, const TValue& Right) {
  TValue result;
  result.Class = Node.Class;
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
  const __int128 a = Left.Integer;
  const __int128 b = Right.Integer;
  result.Integer = CheckedInteger(Node.DataType, Node.Operator == eoADD   ? a + b
                                                 : Node.Operator == eoSUB ? a - b
                                                                          : a * b);
  return result;
}

}  // namespace nimbra
