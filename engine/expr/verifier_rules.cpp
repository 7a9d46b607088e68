/*
 * Decides which operand types an operator, a pair of arguments or a cast accepts, and which type
 * an operator yields. A type is a data type code with a subtype, and it is matched against sets of
 * allowed codes. The rule functions check one operand, usually let its type choose the set for the
 * other, and return either nothing or the failing operand with the set it should have matched,
 * which DataTypesToText can turn into message text. The result functions do not repeat these
 * checks, so a result type alone does not show that a pair is allowed.
 */
#include "engine/expr/verifier_rules.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "engine/expr/exp_types.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// The two lists are independent: a set accepts each listed type with each listed subtype and
// cannot tie a subtype to one type. Numeric, for instance, also accepts a Float with the AutoInc
// subtype. A code beyond the bitset's size makes set() throw.
TTypeSet MakeSet(std::initializer_list<uint8_t> Types, std::initializer_list<uint8_t> SubTypes) {
  TTypeSet Set;
  for (uint8_t t : Types) Set.DataTypes.set(t);
  for (uint8_t s : SubTypes) Set.SubTypes.set(s);
  return Set;
}

// Covers Integer and Word too: these are the types whose sums and products become Integer.
// LargeInt stays out because it makes the result LargeInt.
bool IsSmallIntKind(uint8_t t) { return t == kTypeSmallInt || t == kTypeInteger || t == kTypeWord; }
bool IsIntegerKind(uint8_t t) { return IsSmallIntKind(t) || t == kTypeLargeInt; }
bool IsNumericKind(uint8_t t) { return IsIntegerKind(t) || t == kTypeFloat || t == kTypeBCD; }
bool IsStringOrMemo(TTypeRef t) {
  return t.DataType == kTypeString || (t.DataType == kTypeBlob && t.SubType == kSubTypeMemo);
}

// "as String": a String right operand must be StrOnly, any other StrOrMemo.
const TTypeSet& AsString(TTypeRef Right) {
  return Right.DataType == kTypeString ? typesets::StrOnly : typesets::StrOrMemo;
}

// Operand is 0 for the left, only or source operand and 1 for the right operand or cast target. An
// empty result means the type is accepted.
std::optional<TRuleFailure> Need(int Operand, TTypeRef Type, const TTypeSet& Set, bool AllowUnknown) {
  if (TypeInSet(Type, Set, AllowUnknown)) return std::nullopt;
  return TRuleFailure{Operand, Set};
}

// Any without Boolean and without the Graphic subtype, so an ordering such as True < False fails
// on its left operand.
const TTypeSet kCompareLeft = MakeSet(
    {kTypeString, kTypeDate, kTypeBlob, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD,
     kTypeBytes, kTypeTime, kTypeTimeStamp, kTypeWord, kTypeVarBytes, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeMemo, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid});
const TTypeSet kAddLeft = MakeSet(
    {kTypeString, kTypeDate, kTypeBlob, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD,
     kTypeTime, kTypeTimeStamp, kTypeWord, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeMemo, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid});
// Date, Time and Timestamp are included because an integer may stand on either side of such a sum:
// 5 + Date is as valid as Date + 5.
const TTypeSet kAddRightOfInteger = MakeSet(
    {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD, kTypeTime, kTypeTimeStamp,
     kTypeWord, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeAutoInc});
const TTypeSet kSubLeft = MakeSet({kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD,
                                   kTypeTime, kTypeTimeStamp, kTypeWord, kTypeLargeInt},
                                  {0, kSubTypeMoney, kSubTypeAutoInc});
// Date minus Date and Date minus an integer are allowed. A Timestamp to the right of a Date is
// not, although a Date to the right of a Timestamp is.
const TTypeSet kSubRightOfDate =
    MakeSet({kTypeDate, kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt}, {0, kSubTypeAutoInc});
const TTypeSet kSubRightOfTime =
    MakeSet({kTypeSmallInt, kTypeInteger, kTypeTime, kTypeWord, kTypeLargeInt}, {0, kSubTypeAutoInc});
const TTypeSet kSubRightOfStamp = MakeSet({kTypeDate, kTypeSmallInt, kTypeInteger, kTypeTime,
                                           kTypeTimeStamp, kTypeWord, kTypeLargeInt},
                                          {0, kSubTypeAutoInc});
// Date, Time, Timestamp and BLOB are absent, so casting a Date to Integer fails on the source
// operand.
const TTypeSet kCastToNumber = MakeSet(
    {kTypeString, kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD, kTypeBytes,
     kTypeWord, kTypeVarBytes, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeAutoInc, kSubTypeFixedChar});
const TTypeSet kCastToDate =
    MakeSet({kTypeString, kTypeDate, kTypeBytes, kTypeTimeStamp, kTypeVarBytes}, {0, kSubTypeFixedChar});
const TTypeSet kCastToTime =
    MakeSet({kTypeString, kTypeBytes, kTypeTime, kTypeTimeStamp, kTypeVarBytes}, {0, kSubTypeFixedChar});
const TTypeSet kCastToStamp = MakeSet(
    {kTypeString, kTypeDate, kTypeBytes, kTypeTime, kTypeTimeStamp, kTypeVarBytes},
    {0, kSubTypeFixedChar});
const TTypeSet kMemoOnly = MakeSet({kTypeBlob}, {kSubTypeMemo});

// The right set of = and <> (also IN, BETWEEN, sub-selects) by the left type;
// nil: no check.
const TTypeSet* EqualRight(TTypeRef L, TTypeRef R) {
  if (IsStringOrMemo(L)) return &AsString(R);
  switch (L.DataType) {
    case kTypeBlob: return &typesets::Nothing;
    case kTypeDate: case kTypeTimeStamp: return &typesets::DateOrStamp;
    case kTypeTime: return &typesets::TimeOnly;
    case kTypeBoolean: return &typesets::BoolOrInt;
    case kTypeSmallInt: case kTypeInteger: case kTypeWord: case kTypeLargeInt:
      return &typesets::NumericOrBool;
    case kTypeFloat: case kTypeBCD: return &typesets::Numeric;
    case kTypeBytes: case kTypeVarBytes: return &typesets::BytesKinds;
    default: return nullptr;
  }
}

// Unlike equality, an integer here does not accept a Boolean on the right. Bytes and VarBytes get
// no set, so their right operand is not checked; a Boolean on the left has already been refused by
// kCompareLeft.
const TTypeSet* OrderRight(TTypeRef L, TTypeRef R) {
  if (IsStringOrMemo(L)) return &AsString(R);
  if (L.DataType == kTypeBlob) return &typesets::Nothing;
  if (IsNumericKind(L.DataType)) return &typesets::Numeric;
  if (L.DataType == kTypeDate || L.DataType == kTypeTimeStamp) return &typesets::DateOrStamp;
  if (L.DataType == kTypeTime) return &typesets::TimeOnly;
  return nullptr;
}

// Only integers may be followed by a date or time: 5 + Date passes, while 1.5 + Date fails on the
// right operand because Float accepts just Numeric.
const TTypeSet* AddRight(TTypeRef L, TTypeRef R) {
  if (IsStringOrMemo(L)) return &AsString(R);
  if (L.DataType == kTypeBlob) return &typesets::Nothing;
  if (IsIntegerKind(L.DataType)) return &kAddRightOfInteger;
  if (L.DataType == kTypeFloat || L.DataType == kTypeBCD) return &typesets::Numeric;
  if (L.DataType == kTypeDate || L.DataType == kTypeTime || L.DataType == kTypeTimeStamp) {
    return &typesets::IntegerKinds;
  }
  return nullptr;
}

// Subtraction is not symmetric: Date - 5 passes, but 5 - Date fails because a numeric left side
// accepts only numbers.
const TTypeSet* SubRight(TTypeRef L) {
  if (IsNumericKind(L.DataType)) return &typesets::Numeric;
  if (L.DataType == kTypeDate) return &kSubRightOfDate;
  if (L.DataType == kTypeTime) return &kSubRightOfTime;
  if (L.DataType == kTypeTimeStamp) return &kSubRightOfStamp;
  return nullptr;
}

// One direction of the binary result table; 0 when the pair is not listed.
uint8_t ResultOneWay(uint8_t Op, uint8_t a, uint8_t b) {
  const bool AddOrSub = Op == eoADD || Op == eoSUB;
  if (Op == eoADD) {
    if (a == kTypeString && b == kTypeString) return kTypeString;
    if ((a == kTypeString || a == kTypeBlob) && b == kTypeBlob) return kTypeBlob;
  }
  if (AddOrSub && IsIntegerKind(b)) {
    if (a == kTypeDate) return kTypeDate;
    if (a == kTypeTime) return kTypeTime;
    if (a == kTypeTimeStamp) return kTypeTimeStamp;
  }
  if (Op == eoSUB) {
    // A difference of two dates or two times is a plain count, no longer a date or time. With a
    // Timestamp on the left the result is a Float.
    if ((a == kTypeDate && b == kTypeDate) || (a == kTypeTime && b == kTypeTime)) return kTypeInteger;
    if (a == kTypeTimeStamp && (b == kTypeDate || b == kTypeTime || b == kTypeTimeStamp)) {
      return kTypeFloat;
    }
  }
  if (AddOrSub || Op == eoMUL || Op == eoMOD) {
    // SmallInt + SmallInt already widens to Integer, so 30000 + 30000 is typed to hold 60000.
    if (IsSmallIntKind(a) && IsSmallIntKind(b)) return kTypeInteger;
    if (a == kTypeLargeInt && IsIntegerKind(b)) return kTypeLargeInt;
  }
  if (AddOrSub || Op == eoMUL || Op == eoDIV) {
    // Float wins over BCD: Float * BCD matches here, and BCD * Float finds no entry in this order
    // and matches after the swap. MOD is left out, being defined for integers only.
    if (a == kTypeFloat && IsNumericKind(b)) return kTypeFloat;
    if (a == kTypeBCD && (IsIntegerKind(b) || b == kTypeBCD)) return kTypeBCD;
  }
  // Division of two integers is typed Float, so 5 / 2 can be 2.5. LargeInt is no exception.
  if (Op == eoDIV && IsIntegerKind(a) && IsIntegerKind(b)) return kTypeFloat;
  return 0;
}

}  // namespace

// An undetermined type has code 0, which none of the sets in this file contains; it passes only
// when the caller allows unknown types. For a known type both the type and the subtype must be
// listed.
bool TypeInSet(TTypeRef Type, const TTypeSet& Set, bool AllowUnknownTypes) {
  if (Type.DataType == 0 && AllowUnknownTypes) return true;
  return Set.DataTypes.test(Type.DataType) && Set.SubTypes.test(Type.SubType);
}

namespace typesets {
// The WideChar subtype is not listed, which is why CastRule has to exempt it as a target.
const TTypeSet Any = MakeSet(
    {kTypeString, kTypeDate, kTypeBlob, kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeFloat,
     kTypeBCD, kTypeBytes, kTypeTime, kTypeTimeStamp, kTypeWord, kTypeVarBytes, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeMemo, kSubTypeGraphic, kSubTypeAutoInc, kSubTypeFixedChar,
     kSubTypeGuid});
const TTypeSet StrOnly = MakeSet({kTypeString}, {0, kSubTypeFixedChar, kSubTypeGuid});
const TTypeSet StrOrMemo =
    MakeSet({kTypeString, kTypeBlob}, {0, kSubTypeMemo, kSubTypeFixedChar, kSubTypeGuid});
const TTypeSet Numeric =
    MakeSet({kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD, kTypeWord, kTypeLargeInt},
            {0, kSubTypeMoney, kSubTypeAutoInc});
const TTypeSet NumericOrBool = MakeSet(
    {kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD, kTypeWord, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeAutoInc});
const TTypeSet IntegerKinds =
    MakeSet({kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt}, {0, kSubTypeAutoInc});
const TTypeSet BoolOrInt = MakeSet(
    {kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt}, {0, kSubTypeAutoInc});
const TTypeSet Bool = MakeSet({kTypeBoolean}, {0});
const TTypeSet DateOrStamp = MakeSet({kTypeDate, kTypeTimeStamp}, {0});
const TTypeSet TimeOnly = MakeSet({kTypeTime}, {0});
const TTypeSet DateTimeKinds = MakeSet({kTypeDate, kTypeTime, kTypeTimeStamp}, {0});
const TTypeSet BytesKinds = MakeSet({kTypeBytes, kTypeVarBytes}, {0});
// Refuses every known type. Turned into text it gives "NULL expression", since only the leading
// word is left.
const TTypeSet Nothing = MakeSet({}, {});
const TTypeSet Blob = MakeSet({kTypeBlob}, {0, kSubTypeMemo, kSubTypeGraphic});
const TTypeSet StringNumericDateTime = MakeSet(
    {kTypeString, kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD, kTypeTime,
     kTypeTimeStamp, kTypeWord, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid});
const TTypeSet NumericDateTime = MakeSet(
    {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBCD, kTypeTime, kTypeTimeStamp,
     kTypeWord, kTypeLargeInt},
    {0, kSubTypeMoney, kSubTypeAutoInc});
}  // namespace typesets

// Any type other than String, numbers included, gets the memo set, so a failure then reads "NULL,
// Memo expression".
TTypeSet StringCheckSet(TTypeRef Type) {
  return Type.DataType == kTypeString ? typesets::StrOnly : kMemoOnly;
}

std::optional<TRuleFailure> UnaryOperandRule(uint8_t Operator, TTypeRef Operand, bool AllowUnknown) {
  if (Operator == eoNOT) return Need(0, Operand, typesets::Bool, AllowUnknown);
  if (Operator == eoMINUS || Operator == eoPLUS) {
    return Need(0, Operand, typesets::Numeric, AllowUnknown);
  }
  return std::nullopt;
}

// LeftSet is filled for every operator that reaches the checks, since the default case returns
// early. RightSet may stay null, which means the right operand is not checked.
std::optional<TRuleFailure> BinaryOperandRule(uint8_t Operator, TTypeRef L, TTypeRef R,
                                              bool AllowUnknown) {
  const TTypeSet* LeftSet = nullptr;
  const TTypeSet* RightSet = nullptr;
  switch (Operator) {
    case eoEQ: case eoNE:
      LeftSet = &typesets::Any;
      RightSet = EqualRight(L, R);
      break;
    case eoLT: case eoGT: case eoLE: case eoGE:
      LeftSet = &kCompareLeft;
      RightSet = OrderRight(L, R);
      break;
    case eoAND: case eoOR:
      LeftSet = &typesets::Bool;
      // The right set is chosen only for a Boolean left side. Any other known type fails on the
      // left first, and an unknown one that is let through says nothing about its partner.
      if (L.DataType == kTypeBoolean) RightSet = &typesets::Bool;
      break;
    case eoADD:
      LeftSet = &kAddLeft;
      RightSet = AddRight(L, R);
      break;
    case eoSUB:
      LeftSet = &kSubLeft;
      RightSet = SubRight(L);
      break;
    case eoMUL: case eoDIV:
      LeftSet = &typesets::Numeric;
      if (IsNumericKind(L.DataType)) RightSet = &typesets::Numeric;
      break;
    case eoMOD:
      LeftSet = &typesets::IntegerKinds;
      if (IsIntegerKind(L.DataType)) RightSet = &typesets::IntegerKinds;
      break;
    default:
      return std::nullopt;
  }
  // The left operand is reported first, since the right set was derived from its type and would
  // mislead if that type is itself wrong.
  if (auto Failure = Need(0, L, *LeftSet, AllowUnknown)) return Failure;
  if (RightSet != nullptr) return Need(1, R, *RightSet, AllowUnknown);
  return std::nullopt;
}

// Checks a second value against the type of the first. It follows the equality rules except for
// BLOBs: a BLOB that is not a memo accepts other BLOBs here, while equality refuses them all.
std::optional<TRuleFailure> ArgumentRule(TTypeRef L, TTypeRef R, bool AllowUnknown) {
  if (auto Failure = Need(0, L, typesets::Any, AllowUnknown)) return Failure;
  const TTypeSet* RightSet = nullptr;
  if (L.DataType == kTypeString) {
    RightSet = &AsString(R);
  } else if (L.DataType == kTypeBlob) {
    if (L.SubType == kSubTypeMemo) {
      RightSet = R.DataType == kTypeString ? &typesets::StrOnly : &kMemoOnly;
    } else {
      RightSet = &typesets::Blob;
    }
  } else {
    RightSet = EqualRight(L, R);
  }
  if (RightSet != nullptr) return Need(1, R, *RightSet, AllowUnknown);
  return std::nullopt;
}

// The target is operand 1 and is checked before the source. String, Bytes, VarBytes and BLOB
// targets fall to the default, which accepts any source.
std::optional<TRuleFailure> CastRule(TTypeRef Source, TTypeRef Target, bool AllowUnknown) {
  // Every type the grammar can name is a target, WIDECHAR included.
  const bool WideTarget = Target.DataType == kTypeString && Target.SubType == kSubTypeWideChar;
  if (!WideTarget) {
    if (auto Failure = Need(1, Target, typesets::Any, AllowUnknown)) return Failure;
  }
  switch (Target.DataType) {
    case kTypeBoolean: case kTypeSmallInt: case kTypeInteger: case kTypeFloat: case kTypeBCD:
    case kTypeWord: case kTypeLargeInt:
      return Need(0, Source, kCastToNumber, AllowUnknown);
    case kTypeDate:
      return Need(0, Source, kCastToDate, AllowUnknown);
    case kTypeTime:
      return Need(0, Source, kCastToTime, AllowUnknown);
    case kTypeTimeStamp:
      return Need(0, Source, kCastToStamp, AllowUnknown);
    default:
      return std::nullopt;
  }
}

uint8_t UnaryResultType(uint8_t Operator, TTypeRef Operand) {
  if (Operator == eoNOT) return kTypeBoolean;
  if (Operator == eoMINUS || Operator == eoPLUS) return Operand.DataType;
  return 0;
}

// The sign operators keep the subtype, so a negated money value stays money.
uint8_t UnaryResultSubType(uint8_t Operator, TTypeRef Operand) {
  return Operator == eoMINUS || Operator == eoPLUS ? Operand.SubType : 0;
}

uint8_t BinaryResultType(uint8_t Operator, TTypeRef L, TTypeRef R) {
  if (IsCompareOperator(Operator) || Operator == eoAND || Operator == eoOR) return kTypeBoolean;
  if (Operator != eoADD && Operator != eoSUB && Operator != eoMUL && Operator != eoDIV &&
      Operator != eoMOD) {
    return 0;
  }
  if (uint8_t Result = ResultOneWay(Operator, L.DataType, R.DataType)) return Result;
  // The swap also applies to subtraction, so Integer - Date yields Date here although
  // BinaryOperandRule refuses it. Check the operands before relying on the result.
  return ResultOneWay(Operator, R.DataType, L.DataType);
}

uint8_t BinaryResultSubType(uint8_t Operator, TTypeRef L, TTypeRef R) {
  if (Operator == eoADD && (L.DataType == kTypeBlob || R.DataType == kTypeBlob)) return kSubTypeMemo;
  if (Operator == eoADD || Operator == eoSUB || Operator == eoMUL || Operator == eoDIV) {
    // One money operand is enough, but the right type must be numeric. MOD is not in the list, and
    // other subtypes are dropped: AutoInc + 1 is a plain Integer.
    if ((L.SubType == kSubTypeMoney || R.SubType == kSubTypeMoney) && IsNumericKind(R.DataType)) {
      return kSubTypeMoney;
    }
  }
  return 0;
}

void AppendListItem(std::string& Text, std::string_view Item) {
  if (!Text.empty()) Text += ", ";
  Text += Item;
}

namespace {

// Joins items with ", " and puts "or " before the last one when there are
// several: "a, b, or c".
std::string JoinList(std::string Start, const std::vector<std::string_view>& Items) {
  std::string Text = std::move(Start);
  for (size_t i = 0; i < Items.size(); ++i) {
    if (!Text.empty()) Text += ", ";
    if (i + 1 == Items.size() && Items.size() > 1) Text += "or ";
    Text += Items[i];
  }
  return Text;
}

}  // namespace

std::string DataTypesToText(const TTypeSet& Set) {
  struct Name {
    std::string_view Text;
    uint8_t DataType;
    uint8_t SubType;
  };
  // The order here is the order in the message. An entry is named only when its type and its
  // subtype are both in the set: Numeric yields AutoInc, Integer and Currency, but not GUID, since
  // String is missing. Keep the array size equal to the number of entries.
  static constexpr std::array<Name, 20> kNames = {{
      {"FixedChar", kTypeString, kSubTypeFixedChar}, {"GUID", kTypeString, kSubTypeGuid},
      {"String", kTypeString, 0},                    {"Bytes", kTypeBytes, 0},
      {"VarBytes", kTypeVarBytes, 0},                {"Boolean", kTypeBoolean, 0},
      {"SmallInt", kTypeSmallInt, 0},                {"Word", kTypeWord, 0},
      {"AutoInc", kTypeInteger, kSubTypeAutoInc},    {"Integer", kTypeInteger, 0},
      {"LargeInt", kTypeLargeInt, 0},                {"Currency", kTypeFloat, kSubTypeMoney},
      {"Float", kTypeFloat, 0},                      {"BCD", kTypeBCD, 0},
      {"Date", kTypeDate, 0},                        {"Time", kTypeTime, 0},
      {"Timestamp", kTypeTimeStamp, 0},              {"Memo", kTypeBlob, kSubTypeMemo},
      {"Graphic", kTypeBlob, kSubTypeGraphic},       {"BLOB", kTypeBlob, 0},
  }};
  std::vector<std::string_view> Items;
  for (const Name& N : kNames) {
    if (Set.DataTypes.test(N.DataType) && Set.SubTypes.test(N.SubType)) Items.push_back(N.Text);
  }
  return JoinList("NULL", Items) + " expression";
}

// Kinds has one bit per token kind. With no leading word, the bits for column and constant give
// "column name, or constant value".
std::string TokenTypesToText(std::bitset<16> Kinds) {
  struct Name {
    std::string_view Text;
    uint8_t Kind;
  };
  static constexpr std::array<Name, 7> kNames = {{
      {"unary operator", etUNARY},   {"binary operator", etBINARY},
      {"compare operator", etCOMPARE}, {"extended binary operator", etEXTBINARY},
      {"column name", etFIELD},      {"constant value", etCONST},
      {"function name", etFUNC},
  }};
  std::vector<std::string_view> Items;
  for (const Name& N : kNames) {
    if (Kinds.test(N.Kind)) Items.push_back(N.Text);
  }
  return JoinList("", Items);
}

// Sizes in bytes of the fixed-size encodings. String, Bytes and VarBytes give 0 because their
// length does not follow from the type, and so does an unknown code; 0 must not be taken as a
// buffer size.
int32_t ResultTypeSize(uint8_t DataType) {
  switch (DataType) {
    case kTypeDate: case kTypeInteger: case kTypeTime: return 4;
    case kTypeBlob: case kTypeFloat: case kTypeTimeStamp: case kTypeLargeInt: return 8;
    case kTypeBoolean: case kTypeSmallInt: case kTypeWord: return 2;
    case kTypeBCD: return 34;
    default: return 0;
  }
}

}  // namespace nimbra
