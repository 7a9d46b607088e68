/*
 * Evaluates an expression tree in place: each node's result goes into its own value buffer and
 * NULL flag, where its parent reads it. EvaluateExpression packs record, callback and locale into
 * a context, and EvaluateNode walks down by token kind, evaluating operands before it calls the
 * operator routines, which expect finished operands. Comparisons and predicates give a two-byte
 * boolean; arithmetic picks its method from the operand and result types. A zero divisor makes the
 * result NULL, whereas overflow throws. As nodes are overwritten on each run, a tree serves one
 * evaluation at a time and its result must be read before the next.
 */
#include "engine/expr/exp_evaluate.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/expr/comparison_order.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/pattern_match.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

// Dates count days while Times and Timestamps count milliseconds; this factor brings a Date onto
// the same scale.
constexpr int64_t kMillisecondsPerDay = 86400000;
// Currency keeps four decimals as a scaled integer: 2.5 is held as 25000.
constexpr int64_t kCurrencyScale = 10000;

void SetBoolean(TExpToken& Node, bool Value) { WriteNode<uint16_t>(Node, Value ? 1 : 0); }
// Looks at the value bytes alone and not at IsNull; any nonzero word counts as true.
bool Word(const TExpToken& Node) { return ReadNode<uint16_t>(Node) != 0; }

bool IsDateType(uint8_t T) { return T == kTypeDate || T == kTypeTime || T == kTypeTimeStamp; }

// The currency form (value x 10,000) of a numeric node, in 128 bits.
__int128 RawCurrency(const TExpToken& Node) {
  if (Node.DataType == kTypeBCD) return NodeBcdValue(Node).Raw();
  return static_cast<__int128>(NodeInt64Value(Node)) * kCurrencyScale;
}

Currency CurrencyResult(__int128 Raw) {
  // The range is symmetric, so the smallest 64-bit integer is refused as well and an accepted
  // result can be negated without overflow.
  if (Raw > INT64_MAX || Raw < -INT64_MAX) throw plat::EOverflow("Currency overflow");
  return Currency::FromRaw(static_cast<int64_t>(Raw));
}

// N / D rounded to the nearest integer, ties to even.
__int128 DivideRounded(__int128 N, __int128 D) {
  // Division truncates toward zero, so twice the remainder is compared with the divisor to find
  // the nearer integer. 5 / 2 gives Q = 2, a tie with Q even, and stays 2; 7 / 2 gives 3, a tie
  // with Q odd, and becomes 4; -7 / 2 goes from -3 to -4. D must not be zero, which callers check
  // first.
  __int128 Q = N / D;
  __int128 R = N % D;
  const __int128 AbsR2 = (R < 0 ? -R : R) * 2;
  const __int128 AbsD = D < 0 ? -D : D;
  if (AbsR2 > AbsD || (AbsR2 == AbsD && (Q % 2) != 0)) Q += ((N < 0) != (D < 0)) ? -1 : 1;
  return Q;
}

// Milliseconds of a date-like node (a Date from its midnight).
long double DateMSecs(const TExpToken& Node) {
  switch (Node.DataType) {
    case kTypeDate: return static_cast<long double>(ReadNode<int32_t>(Node)) * kMillisecondsPerDay;
    case kTypeTime: return ReadNode<int32_t>(Node);
    default: return ReadNode<double>(Node);
  }
}

// ---- Comparison ---------------------------------------------------------------

TCompareOrder CompareNodes(const TExpToken& L, const TExpToken& R, LCID LocaleID) {
  // The first type family that fits both sides decides. Pairs that can only be the same or
  // different, such as Booleans, give Equal or Unequal without an order, and a pair no family
  // covers, such as text with a number, gives None.
  const uint8_t LT = L.DataType, RT = R.DataType;
  if (IsTextType(LT) && IsTextType(RT)) {
    const int C = CompareLocaleText(LocaleID, NodeText(L), NodeText(R), 0, false);
    return C < 0 ? TCompareOrder::Less : (C > 0 ? TCompareOrder::Greater : TCompareOrder::Equal);
  }
  // Date and Timestamp mix, since both convert to milliseconds on one scale: day 2 equals the
  // Timestamp 172800000. A Time has no day and compares only with another Time.
  const bool LDateStamp = LT == kTypeDate || LT == kTypeTimeStamp;
  const bool RDateStamp = RT == kTypeDate || RT == kTypeTimeStamp;
  if ((LDateStamp && RDateStamp) || (LT == kTypeTime && RT == kTypeTime)) {
    return CompareOrderOf(DateMSecs(L), DateMSecs(R));
  }
  const bool LBool = LT == kTypeBoolean, RBool = RT == kTypeBoolean;
  // An integer beside a Boolean is reduced to zero or nonzero, so 5 equals TRUE.
  if ((LBool && (RBool || IsIntegerType(RT))) || (RBool && IsIntegerType(LT))) {
    const bool A = LBool ? Word(L) : NodeInt64Value(L) != 0;
    const bool B = RBool ? Word(R) : NodeInt64Value(R) != 0;
    return A == B ? TCompareOrder::Equal : TCompareOrder::Unequal;
  }
  if (IsNumericType(LT) && IsNumericType(RT)) {
    // BCD against an integer stays exact in 128 bits, both sides scaled by 10,000. Only a Float
    // partner forces floating point, and then the Float is scaled up to match: 2.5 becomes 25000.
    if (LT == kTypeBCD || RT == kTypeBCD) {
      if (LT == kTypeFloat || RT == kTypeFloat) {
        const long double A = LT == kTypeFloat ? NodeFloatValue(L) * kCurrencyScale
                                               : static_cast<long double>(RawCurrency(L));
        const long double B = RT == kTypeFloat ? NodeFloatValue(R) * kCurrencyScale
                                               : static_cast<long double>(RawCurrency(R));
        return CompareOrderOf(A, B);
      }
      return CompareOrderOf(RawCurrency(L), RawCurrency(R));
    }
    if (LT == kTypeFloat || RT == kTypeFloat) return CompareOrderOf(NodeFloatValue(L), NodeFloatValue(R));
    return CompareOrderOf(NodeInt64Value(L), NodeInt64Value(R));
  }
  const bool LBytes = LT == kTypeBytes || LT == kTypeVarBytes;
  const bool RBytes = RT == kTypeBytes || RT == kTypeVarBytes;
  if (LBytes && RBytes) {
    const size_t Count = std::min(NodeValueBytes(L), static_cast<size_t>(R.ValueBufferSize()));
    const bool Same = Count == 0 || std::memcmp(L.Value(), R.Value(), Count) == 0;
    return Same ? TCompareOrder::Equal : TCompareOrder::Unequal;
  }
  return TCompareOrder::None;
}

void EvaluateComparison(TExpOperator Op, TExpToken& L, TExpToken& R, TExpToken& Result,
                        LCID LocaleID) {
  // NULL is settled before the values are looked at: two NULLs are equal, one NULL is unequal to a
  // value. The exception is text under <, <=, > or >=, where a NULL operand is compared by the
  // text its node holds.
  const bool Ordering = Op != eoEQ && Op != eoNE;
  const bool TextPair = IsTextType(L.DataType) && IsTextType(R.DataType);
  if (!(Ordering && TextPair) && (L.IsNull || R.IsNull)) {
    SetBoolean(Result, ComparisonPasses(Op, NullCompareOrder(L.IsNull && R.IsNull)));
    return;
  }
  SetBoolean(Result, ComparisonPasses(Op, CompareNodes(L, R, LocaleID)));
}

// ---- Arithmetic ------------------------------------------------------------------

void Concatenate(TExpToken& L, TExpToken& R, TExpToken& Result) {
  // A and B are views into the operand nodes, so Result has to be a different node; writing its
  // buffer would otherwise destroy text still to be copied.
  const std::string_view A = NodeText(L), B = NodeText(R);
  const size_t Length = A.size() + B.size();
  CheckValueSize(static_cast<int64_t>(Length) + 1);
  // Fills at least the declared size and always leaves room for a closing zero byte. 'ab' + 'c' in
  // a result of size 10 writes 3 characters and 7 zero bytes, so nothing of an earlier, longer
  // value remains.
  const size_t Size = std::max<size_t>(static_cast<size_t>(std::max(Result.DataSize(), 0)), Length + 1);
  if (Result.DataType == kTypeBlob && static_cast<int32_t>(Length) > Result.DataSize()) {
    Result.SetDataSize(static_cast<int32_t>(Length));
  }
  uint8_t* P = NodeBufferFor(Result, Size);
  if (!A.empty()) std::memcpy(P, A.data(), A.size());
  if (!B.empty()) std::memcpy(P + A.size(), B.data(), B.size());
  std::memset(P + Length, 0, Size - Length);
}

// Date, Time and Timestamp arithmetic.
void DateArithmetic(TExpOperator Op, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const uint8_t RT = Result.DataType;
  // The result type chosen for the node selects the form: a Float takes the difference in
  // milliseconds, an Integer of two date-like operands the difference of their 32-bit values,
  // which is days for two Dates.
  if (RT == kTypeFloat) {
    WriteNode<double>(Result, CheckedFloat(DateMSecs(L) - DateMSecs(R)));
    return;
  }
  if (RT == kTypeInteger && IsDateType(L.DataType) && IsDateType(R.DataType)) {
    WriteCheckedInteger(Result, __int128{ReadNode<int32_t>(L)} - ReadNode<int32_t>(R));
    return;
  }
  // A date-like operand moved by an integer.
  const bool LeftDate = IsDateType(L.DataType);
  // The integer may stand on either side, and its unit is that of the date-like operand: days for
  // a Date, milliseconds for a Time or Timestamp. Date 10 minus 3 gives Signed = -3 and stores 7.
  const TExpToken& Base = LeftDate ? L : R;
  const __int128 Delta = NodeInt64Value(LeftDate ? R : L);
  const __int128 Signed = Op == eoSUB ? -Delta : Delta;
  if (Base.DataType == kTypeTimeStamp) {
    WriteNode<double>(Result, CheckedFloat(ReadNode<double>(Base) + static_cast<long double>(Signed)));
  } else {
    WriteNode<int32_t>(Result, static_cast<int32_t>(CheckedInteger(kTypeInteger, ReadNode<int32_t>(Base) + Signed)));
  }
}

// Returns false for a zero divisor.
bool FloatArithmetic(TExpOperator Op, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const long double A = NodeFloatValue(L), B = NodeFloatValue(R);
  long double V;
  switch (Op) {
    case eoADD: V = A + B; break;
    case eoSUB: V = A - B; break;
    case eoMUL: V = A * B; break;
    default:
      // Leaves before anything is written, and the caller turns false into NULL.
      if (B == 0) return false;
      V = A / B;
      break;
  }
  WriteNode<double>(Result, CheckedFloat(V));
  return true;
}

bool BcdArithmetic(TExpOperator Op, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  // Both operands are brought to the scale of 10,000 first; the branches below differ in how they
  // get back to a single scale after multiplying or dividing.
  const __int128 A = RawCurrency(L), B = RawCurrency(R);
  const bool LBcd = L.DataType == kTypeBCD, RBcd = R.DataType == kTypeBCD;
  uint8_t Decimals = LBcd ? L.DataDecimals : R.DataDecimals;
  __int128 V;
  switch (Op) {
    case eoADD: V = A + B; break;
    case eoSUB: V = A - B; break;
    case eoMUL:
      // Two scaled factors carry the scale twice, so one is divided out: 2.5 * 1.5 is 25000 *
      // 15000 = 375000000, then 37500, which is 3.75. An integer factor is used unscaled and needs
      // no rounding: 25000 * 3 = 75000.
      V = (LBcd && RBcd) ? DivideRounded(A * B, kCurrencyScale)
                         : (LBcd ? A * NodeInt64Value(R) : B * NodeInt64Value(L));
      break;
    default:
      if (B == 0) return false;
      if (!LBcd) {
        // The dividend is scaled twice because the divisor's own scale cancels one: 3 / 1.5 is
        // 300000000 / 15000 = 20000, which is 2. The largest 64-bit dividend still fits 128 bits.
        V = DivideRounded(static_cast<__int128>(NodeInt64Value(L)) * kCurrencyScale * kCurrencyScale, B);
        Decimals = R.DataDecimals;
      } else if (!RBcd) {
        // An integer divisor has no scale to cancel: 2.5 / 2 is 25000 / 2 = 12500, which is 1.25.
        V = DivideRounded(A, NodeInt64Value(R));
      } else {
        V = DivideRounded(A * kCurrencyScale, B);
      }
      break;
  }
  WriteNodeBcd(Result, CurrencyResult(V), Decimals);
  return true;
}

bool IntegerArithmetic(TExpOperator Op, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const int64_t A = NodeInt64Value(L), B = NodeInt64Value(R);
  // Two 64-bit operands: their sum, difference and product fit 128 bits.
  switch (Op) {
    case eoADD: WriteCheckedInteger(Result, __int128{A} + B); return true;
    case eoSUB: WriteCheckedInteger(Result, __int128{A} - B); return true;
    case eoMUL: WriteCheckedInteger(Result, __int128{A} * B); return true;
    case eoMOD:
      if (B == 0) return false;
      // Any remainder by -1 is 0. It is answered without dividing, because the smallest 64-bit
      // integer % -1 overflows in C++.
      WriteNodeInteger(Result, B == -1 ? 0 : static_cast<uint64_t>(A % B));
      return true;
    default:
      if (B == 0) return false;
      // Integer division keeps its fraction and gives a Float: 7 / 2 stores 3.5.
      WriteNode<double>(Result, CheckedFloat(static_cast<long double>(A) / B));
      return true;
  }
}

void EvaluateArithmetic(TExpOperator Op, TExpToken& L, TExpToken& R, TExpToken& Result) {
  // Tested before the NULL check: adding text never gives NULL, and a NULL operand adds the text
  // its node holds.
  if (Op == eoADD && (IsTextType(L.DataType) || IsTextType(R.DataType))) {
    Result.IsNull = false;
    Concatenate(L, R, Result);
    return;
  }
  if (L.IsNull || R.IsNull) {
    Result.IsNull = true;
    ClearNodeValue(Result);
    return;
  }
  bool Done;
  // The order matters: dates first, then Float, then BCD, with integers last, so a mixed pair is
  // computed in the first of these forms present. A Float result type sends even two integers
  // through FloatArithmetic.
  if (IsDateType(L.DataType) || IsDateType(R.DataType)) {
    DateArithmetic(Op, L, R, Result);
    Done = true;
  } else if (Result.DataType == kTypeFloat || L.DataType == kTypeFloat || R.DataType == kTypeFloat) {
    Done = FloatArithmetic(Op, L, R, Result);
  } else if (L.DataType == kTypeBCD || R.DataType == kTypeBCD) {
    Done = BcdArithmetic(Op, L, R, Result);
  } else {
    Done = IntegerArithmetic(Op, L, R, Result);
  }
  // A zero divisor: NULL, the value left as it was.
  if (!Done) Result.IsNull = true;
}

// ---- Predicates --------------------------------------------------------------------

void EvaluateLike(TExpToken& Node, const TEvaluateContext& C) {
  TExpToken* Value = Node.GetArgumentExpToken(0);
  TExpToken* Pattern = Node.GetArgumentExpToken(1);
  TExpToken* Escape = Node.GetArgumentExpToken(2);
  if (Value == nullptr || Pattern == nullptr) return;
  EvaluateNode(Value, C);
  EvaluateNode(Pattern, C);
  // The escape node is read as it stands, without being evaluated, and only its first byte is
  // used; 0 stands for no escape character.
  const std::string_view EscapeText = Escape ? NodeText(*Escape) : std::string_view();
  const char EscapeChar = EscapeText.empty() ? 0 : EscapeText[0];
  bool Match = false;
  // A NULL value or pattern matches nothing, so LIKE answers False and NOT LIKE answers True.
  if (!Value->IsNull && !Pattern->IsNull) {
    Match = LikeMatch(C.LocaleID, NodeCString(*Value), NodeCString(*Pattern), EscapeChar);
  }
  SetBoolean(Node, Node.TokenOperator == eoNOTLIKE ? !Match : Match);
}

// Held constants: searched when the list can answer, else compared one by
// one as argument nodes would be.
bool HeldConstantsContain(TExpToken& Node, TExpToken& Value, LCID LocaleID) {
  const TConstantList& List = *Node.ConstantList();
  // A search can make the list allocate, for instance for its search order, even through a const
  // reference. The arena's count of this node is brought up to date only when the size has
  // changed.
  const size_t Before = List.HeapBytes();
  const std::optional<bool> Searched = List.Contains(Value, LocaleID);
  if (List.HeapBytes() != Before) Node.Arena()->Recount(Node);
  // No value means the list cannot answer for this pair of types or locale state by searching, so
  // each item is compared in turn.
  if (Searched.has_value()) return *Searched;
  bool Found = false;
  ForEachInListItem(Node, [&](TExpToken& Item) {
    // Node doubles as the scratch place for each comparison's boolean; EvaluateIn writes the final
    // answer over it. Returning false from the lambda ends the walk at the first match.
    EvaluateBinaryOperator(eoEQ, Value, Item, Node, LocaleID);
    Found = Word(Node);
    return !Found;
  });
  return Found;
}

void EvaluateIn(TExpToken& Node, const TEvaluateContext& C) {
  TExpToken* Value = Node.GetArgumentExpToken(0);
  if (Value == nullptr) return;
  EvaluateNode(Value, C);
  if (Node.ConstantList() != nullptr) {
    const bool Found = HeldConstantsContain(Node, *Value, C.LocaleID);
    SetBoolean(Node, Node.TokenOperator == eoNOTIN ? !Found : Found);
    return;
  }
  bool Found = false;
  // Argument 0 is the tested value, so members start at 1. The loop stops at the first match and
  // later members are not evaluated, which also means that an error in them is not raised.
  for (int32_t i = 1; i < Node.ArgumentCount() && !Found; ++i) {
    TExpToken* Member = Node.GetArgumentExpToken(i);
    if (Member == nullptr) continue;
    EvaluateNode(Member, C);
    EvaluateBinaryOperator(eoEQ, *Value, *Member, Node, C.LocaleID);
    Found = Word(Node);
  }
  SetBoolean(Node, Node.TokenOperator == eoNOTIN ? !Found : Found);
}

void EvaluateBetween(TExpToken& Node, const TEvaluateContext& C) {
  TExpToken* Value = Node.GetArgumentExpToken(0);
  TExpToken* Low = Node.GetArgumentExpToken(1);
  TExpToken* High = Node.GetArgumentExpToken(2);
  if (Value == nullptr || Low == nullptr || High == nullptr) return;
  EvaluateNode(Value, C);
  EvaluateNode(Low, C);
  EvaluateNode(High, C);
  // Node holds the interim result. If the lower bound fails, its false stays and the upper
  // comparison is skipped. Bounds in reverse order, as in BETWEEN 10 AND 1, contain no number.
  EvaluateBinaryOperator(eoGE, *Value, *Low, Node, C.LocaleID);
  if (Word(Node)) EvaluateBinaryOperator(eoLE, *Value, *High, Node, C.LocaleID);
  const bool Inside = Word(Node);
  SetBoolean(Node, Node.TokenOperator == eoNOTBETWEEN ? !Inside : Inside);
}

void EvaluateSubSelectIn(TExpToken& Node) {
  TExpToken* Holder = Node.GetArgumentExpToken(1);
  ExprQuery* Query = Holder ? Holder->SourceObject : nullptr;
  bool Any = false;
  if (Query != nullptr) {
    // The filter for this node has to be built before the result table is asked for, since
    // membership is judged only by whether that table has a record. Without a query nothing is
    // found, and the negated form answers True.
    Query->BuildSubSelectFilter(&Node);
    ExprCursor* Result = Query->ResultTable();
    Any = Result != nullptr && Result->RecordCount() > 0;
  }
  SetBoolean(Node, Node.TokenOperator == eoNOTSUBIN ? !Any : Any);
}

void EvaluateExtBinary(TExpToken& Node, const TEvaluateContext& C) {
  switch (Node.TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: EvaluateLike(Node, C); break;
    case eoIN:
    case eoNOTIN: EvaluateIn(Node, C); break;
    case eoBETWEEN:
    case eoNOTBETWEEN: EvaluateBetween(Node, C); break;
    case eoSUBIN:
    case eoNOTSUBIN: EvaluateSubSelectIn(Node); break;
    default: break;
  }
}

// Unary plus or minus of an integer of type T; a negation that does not fit
// (of the smallest value, of a positive Word) raises "Integer overflow".
template <class T>
void SignInteger(const TExpToken& Operand, TExpToken& Result, uint8_t Type, bool Minus) {
  // Negates in 128 bits because the smallest value has no positive counterpart in T: the SmallInt
  // -32768 becomes 32768 here, and the range check then refuses it.
  const __int128 V = ReadNode<T>(Operand);
  WriteNode<T>(Result, static_cast<T>(CheckedInteger(Type, Minus ? -V : V)));
}

[[noreturn]] void RaiseColumnWithoutCallback(const TExpToken& Node) {
  GetEngine().RaiseError(
      NIMBRA_SQLPARSE,
      {.Message = "Internal error: Column \"" + Node.FieldName + "\" specified illegally",
       .Line = 0,
       .Column = 0});
}

}  // namespace

// ---- Public routines ---------------------------------------------------------------

double CheckedFloat(long double Value) {
  // NaN is tested first to get its own exception, as isfinite would reject it too. Overflow is
  // tested after narrowing, since a finite long double can become infinite as a double.
  if (std::isnan(Value)) throw plat::EInvalidOp("Invalid floating point operation");
  const double Result = static_cast<double>(Value);
  if (!std::isfinite(Result)) throw plat::EOverflow("Floating point overflow");
  return Result;
}

void CheckValueSize(int64_t Size) {
  if (Size > kMaxExpValueSize) GetEngine().RaiseError(NIMBRA_OSENOMEM);
}

const char* NodeCString(TExpToken& Node) {
  // The length is taken before the buffer is requested with one byte more, so a text that fills
  // its buffer still gets its closing zero. The pointer is good only until the node's buffer
  // changes again.
  const size_t Length = NodeText(Node).size();
  uint8_t* P = NodeBufferFor(Node, Length + 1);
  P[Length] = 0;
  return reinterpret_cast<const char*>(P);
}

void EvaluateUnaryOperator(TExpOperator Operator, TExpToken& Operand, TExpToken& Result) {
  if (Operator == eoNOT) {
    // NOT reads only the operand's value word; its NULL flag plays no part.
    SetBoolean(Result, !Word(Operand));
    return;
  }
  if (Operator != eoMINUS && Operator != eoPLUS) return;
  if (Operand.IsNull) {
    Result.IsNull = true;
    ClearNodeValue(Result);
    return;
  }
  const bool Minus = Operator == eoMINUS;
  switch (Operand.DataType) {
    // Date and Time are stored as 32-bit integers and share the Integer's range check.
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger: SignInteger<int32_t>(Operand, Result, kTypeInteger, Minus); break;
    case kTypeSmallInt: SignInteger<int16_t>(Operand, Result, kTypeSmallInt, Minus); break;
    case kTypeWord: SignInteger<uint16_t>(Operand, Result, kTypeWord, Minus); break;
    case kTypeLargeInt: SignInteger<int64_t>(Operand, Result, kTypeLargeInt, Minus); break;
    case kTypeFloat:
    case kTypeTimeStamp: {
      const double V = ReadNode<double>(Operand);
      WriteNode<double>(Result, Minus ? -V : V);
      break;
    }
    case kTypeBCD: {
      const Currency V = NodeBcdValue(Operand);
      // Only a negated value needs the range check; unary plus passes the value on unchanged.
      WriteNodeBcd(Result, Minus ? CurrencyResult(-static_cast<__int128>(V.Raw())) : V,
               Operand.DataDecimals);
      break;
    }
    default: break;
  }
}

void EvaluateBinaryOperator(TExpOperator Operator, TExpToken& Left, TExpToken& Right,
                            TExpToken& Result, LCID LocaleID) {
  // Expects evaluated operands. An operator of none of these groups leaves Result as it was.
  if (IsCompareOperator(Operator)) {
    EvaluateComparison(Operator, Left, Right, Result, LocaleID);
  } else if (Operator == eoAND) {
    SetBoolean(Result, Word(Left) && Word(Right));
  } else if (Operator == eoOR) {
    SetBoolean(Result, Word(Left) || Word(Right));
  } else if (Operator == eoADD || Operator == eoSUB || Operator == eoMUL || Operator == eoDIV ||
             Operator == eoMOD) {
    EvaluateArithmetic(Operator, Left, Right, Result);
  }
}

void EvaluateStringComparison(TExpOperator Operator, int32_t PartialLength, bool CaseInsensitive,
                              LCID LocaleID, TExpToken& Result, TExpToken& Right, TExpToken& Left) {
  // Handles only = and <>; another operator leaves Result untouched. Right comes before Left in
  // the parameter list, unlike in EvaluateBinaryOperator.
  if (Operator != eoEQ && Operator != eoNE) return;
  bool Equal;
  if (Left.IsNull || Right.IsNull) {
    Equal = Left.IsNull && Right.IsNull;
  } else if (Left.DataType == 0 || Right.DataType == 0) {
    Equal = false;
  } else {
    // Clamped before narrowing to 16 bits, which would otherwise wrap: 70000 becomes 65535 and not
    // 4464, and a negative length becomes 0.
    const uint16_t MaxLength = static_cast<uint16_t>(std::clamp(PartialLength, 0, 65535));
    Equal = CompareLocaleText(LocaleID, NodeText(Left), NodeText(Right), MaxLength,
                              CaseInsensitive) == 0;
  }
  SetBoolean(Result, Operator == eoEQ ? Equal : !Equal);
}

void EvaluateNode(TExpToken* Token, const TEvaluateContext& C) {
  if (Token == nullptr) return;
  TExpToken& T = *Token;
  // Cleared for each node, whereas IsNull is reset only in the branches that compute a value. A
  // constant takes the default branch and so keeps its NULL flag from one row to the next.
  T.InvalidValue = false;
  switch (T.TokenType) {
    case etUNARY:
      T.IsNull = false;
      if (T.LeftExpToken == nullptr) return;
      EvaluateNode(T.LeftExpToken, C);
      EvaluateUnaryOperator(T.TokenOperator, *T.LeftExpToken, T);
      return;
    case etBINARY: {
      T.IsNull = false;
      TExpToken* L = T.LeftExpToken;
      TExpToken* R = T.RightExpToken;
      if (L == nullptr || R == nullptr) return;
      EvaluateNode(L, C);
      if (T.TokenOperator == eoAND || T.TokenOperator == eoOR) {
        // True when the left side settles the answer: false under AND, true under OR. The right
        // side is then not evaluated, so its field callbacks do not run and its errors are not
        // raised.
        const bool Decided = (T.TokenOperator == eoAND) != Word(*L);
        if (Decided) {
          WriteNode<uint16_t>(T, NormalizeBoolean(ReadNode<uint16_t>(*L)));
          return;
        }
      }
      EvaluateNode(R, C);
      if (T.TokenOperator == eoADD && IsTextType(L->DataType) && IsTextType(R->DataType)) {
        // Each text size includes a closing zero and the sum needs only one: 3 + 3 - 1 = 5 for two
        // texts of two characters. The sum is made in 64 bits and checked before it is narrowed,
        // and at least 1 is stored. It is worked out on every evaluation, as operand sizes may
        // differ by row.
        const int64_t Size = int64_t{L->DataSize()} + R->DataSize() - 1;
        CheckValueSize(Size);
        T.SetDataSize(static_cast<int32_t>(std::max<int64_t>(Size, 1)));
        T.DataDecimals = 0;
      }
      EvaluateBinaryOperator(T.TokenOperator, *L, *R, T, C.LocaleID);
      return;
    }
    case etCOMPARE: {
      T.IsNull = false;
      TExpToken* L = T.LeftExpToken;
      TExpToken* R = T.RightExpToken;
      if (L == nullptr || R == nullptr) return;
      EvaluateNode(L, C);
      EvaluateNode(R, C);
      // The left operand's type alone picks the text comparison, the only one that honours
      // PartialLength and CaseInsensitive.
      if (IsTextType(L->DataType)) {
        EvaluateStringComparison(T.TokenOperator, T.PartialLength, T.CaseInsensitive, C.LocaleID,
                                 T, *R, *L);
      } else {
        EvaluateBinaryOperator(T.TokenOperator, *L, *R, T, C.LocaleID);
      }
      return;
    }
    case etEXTBINARY:
      T.IsNull = false;
      EvaluateExtBinary(T, C);
      return;
    case etFIELD:
      // Reset before the callback, which receives the node itself to fill in; otherwise a NULL
      // from an earlier row could remain.
      T.IsNull = false;
      if (C.FieldCallback == nullptr) RaiseColumnWithoutCallback(T);
      C.FieldCallback(C.ClientData, C.RecordBuffer, &T);
      return;
    case etFUNC:
      T.IsNull = false;
      EvaluateFunction(T, C);
      return;
    default:
      return;
  }
}

void EvaluateExpression(TExpToken* Token, const void* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, LCID LocaleID) {
  // RecordBuffer and ClientData are handed on to the field callback without being looked at here.
  // The answer is left in Token, and a null Token does nothing.
  EvaluateNode(Token, TEvaluateContext{RecordBuffer, ClientData, FieldCallback, LocaleID});
}

}  // namespace nimbra
