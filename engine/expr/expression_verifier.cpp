/*
 * Walks an expression tree, checks that operand and argument types fit their operator or function,
 * and writes the resulting type, size and decimals into the nodes. Children are handled before
 * their parent, whose type is derived from theirs; column types come from the field callback,
 * which must be set before the walk. The tree is changed on the way: text constants compared with
 * dates become date values, and Boolean-like nodes used as conditions become comparisons with
 * TRUE. A failed check raises an error at the position of the token concerned, and the changes
 * made until then remain.
 */
#include "engine/expr/expression_verifier.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/get_engine.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/datetime_literal.h"
#include "engine/expr/exp_tree.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// Upper limit for the length given in a CAST to a string or byte type; for wide strings it counts
// bytes, not characters.
constexpr int32_t kMaxDefinedLength = 512;

TTypeRef TypeOf(const TExpToken* T) { return {T->DataType, T->SubType}; }

bool IsDateTimeType(uint8_t t) { return t == kTypeDate || t == kTypeTime || t == kTypeTimeStamp; }

// Integers are included because a plain number may stand as a condition; TransformBooleanToken
// then compares it with TRUE.
bool IsBooleanLike(uint8_t t) {
  return t == kTypeBoolean || t == kTypeSmallInt || t == kTypeInteger || t == kTypeWord ||
         t == kTypeLargeInt;
}

// Size is 64 bits wide so that callers can pass sums and products of sizes without overflow; it is
// clamped to 0 through kMaxExpValueSize before it is narrowed.
void SetType(TExpToken* T, uint8_t DataType, uint8_t SubType, int64_t Size, uint8_t Decimals) {
  T->DataType = DataType;
  T->SubType = SubType;
  T->SetDataSize(static_cast<int32_t>(std::clamp<int64_t>(Size, 0, kMaxExpValueSize)));
  T->DataDecimals = Decimals;
}

void SetFixed(TExpToken* T, uint8_t DataType) { SetType(T, DataType, 0, ResultTypeSize(DataType), 0); }

// Type, subtype and size of an argument; a BLOB gives a Memo; decimals 0.
void SetLikeArgument(TExpToken* T, const TExpToken* Arg) {
  const uint8_t Sub = Arg->DataType == kTypeBlob ? kSubTypeMemo : Arg->SubType;
  SetType(T, Arg->DataType, Sub, Arg->DataSize(), 0);
}

// Unlike SetLikeArgument, this keeps the decimals and the subtype of a BLOB.
void SetAsArgument(TExpToken* T, const TExpToken* Arg) {
  SetType(T, Arg->DataType, Arg->SubType, Arg->DataSize(), Arg->DataDecimals);
}

// The text ends at the first NUL, but the search never passes the data size or the value buffer,
// whichever is smaller. A constant without a value gives an empty string.
std::string ConstantText(const TExpToken* T) {
  const auto* Begin = reinterpret_cast<const char*>(T->Value());
  if (Begin == nullptr || T->DataSize() <= 0) return {};
  const size_t Max = std::min<size_t>(static_cast<size_t>(T->DataSize()),
                                      static_cast<size_t>(T->ValueBufferSize()));
  return std::string(Begin, strnlen(Begin, Max));
}

}  // namespace

// Returns 0 for a node that is no integer constant, so a caller cannot tell that from a real 0.
// CAST lengths make use of this: a length that is not constant reads as 0 and is refused.
int64_t ConstantIntegerValue(const TExpToken* T) {
  if (T == nullptr || T->TokenType != etCONST || T->ValueBufferSize() < 8) return 0;
  const uint8_t* v = T->Value();
  uint64_t Raw = 0;
  // The bytes are stored lowest first and joined from the top down, whatever the byte order of the
  // machine. The switch then cuts to the width of the type: FF FF in the low bytes is -1 as
  // SmallInt but 65535 as Word.
  for (int i = 7; i >= 0; --i) Raw = (Raw << 8) | v[i];
  switch (T->DataType) {
    case kTypeSmallInt: return static_cast<int16_t>(Raw & 0xFFFF);
    case kTypeWord: return static_cast<uint16_t>(Raw & 0xFFFF);
    case kTypeInteger: return static_cast<int32_t>(Raw & 0xFFFFFFFFu);
    case kTypeLargeInt: return static_cast<int64_t>(Raw);
    default: return 0;
  }
}

void TExpressionVerifier::SetFieldCallback(void* ClientData, pVerifyFieldCallback FieldCallback) {
  FFieldClientData = ClientData;
  FFieldCallback = FieldCallback;
}

// ---- Reports ---------------------------------------------------------------------

void TExpressionVerifier::ExpectedTypesError(const TExpToken* T, const TTypeSet& Expected) {
  RaiseInContext(T->Line, T->Column,
                 "Expected " + DataTypesToText(Expected) + " but instead found " + T->TokenLiteral);
}

void TExpressionVerifier::ExpectedExpressionError(const TExpToken* T, std::string_view Expected) {
  RaiseInContext(T->Line, T->Column,
                 "Expected " + std::string(Expected) + " but instead found " + T->TokenLiteral);
}

// Bit n of Kinds stands for the token type with ordinal n.
void TExpressionVerifier::ExpectedTokenTypesError(const TExpToken* T, std::bitset<16> Kinds) {
  RaiseInContext(T->Line, T->Column,
                 "Expected " + TokenTypesToText(Kinds) + " but instead found " + T->TokenLiteral);
}

void TExpressionVerifier::GeneralError(int32_t Line, int32_t Column, std::string_view Message) {
  RaiseInContext(Line, Column, Message);
}

void TExpressionVerifier::GeneralError(const TExpToken* T, std::string_view Message) {
  // The position comes from the node LastExpTokenInText picks for the tree, which need not be T
  // itself.
  const TExpToken* At = LastExpTokenInText(T);
  GeneralError(At->Line, At->Column, Message);
}

// ---- Checks -----------------------------------------------------------------------

void TExpressionVerifier::CheckTypes(const TExpToken* T, const TTypeSet& Valid,
                                     bool AllowUnknownTypes) {
  if (!TypeInSet(TypeOf(T), Valid, AllowUnknownTypes)) ExpectedTypesError(T, Valid);
}

void TExpressionVerifier::CheckUnaryTypes(uint8_t Operator, const TExpToken* Operand,
                                          bool AllowUnknownTypes) {
  // The rule returns something only when it rejects the operand, and then names the types it would
  // have taken.
  if (auto F = UnaryOperandRule(Operator, TypeOf(Operand), AllowUnknownTypes)) {
    ExpectedTypesError(Operand, F->Expected);
  }
}

void TExpressionVerifier::CheckBinaryTypes(uint8_t Operator, const TExpToken* Left,
                                           const TExpToken* Right, bool AllowUnknownTypes) {
  if (auto F = BinaryOperandRule(Operator, TypeOf(Left), TypeOf(Right), AllowUnknownTypes)) {
    // Operand tells which side broke the rule, so the report points at that side and not at the
    // operator.
    ExpectedTypesError(F->Operand == 0 ? Left : Right, F->Expected);
  }
}

void TExpressionVerifier::CheckArgumentTypes(const TExpToken* Left, const TExpToken* Right,
                                             bool AllowUnknownTypes) {
  if (auto F = ArgumentRule(TypeOf(Left), TypeOf(Right), AllowUnknownTypes)) {
    ExpectedTypesError(F->Operand == 0 ? Left : Right, F->Expected);
  }
}

void TExpressionVerifier::CheckCastTypes(const TExpToken* Source, const TExpToken* Dest,
                                         bool AllowUnknownTypes) {
  if (auto F = CastRule(TypeOf(Source), TypeOf(Dest), AllowUnknownTypes)) {
    ExpectedTypesError(F->Operand == 0 ? Source : Dest, F->Expected);
  }
}

void TExpressionVerifier::CheckStringTypes(const TExpToken* T, bool AllowUnknownTypes) {
  // The accepted set is chosen by the type the node has, so it can differ from one string check to
  // the next.
  CheckTypes(T, StringCheckSet(TypeOf(T)), AllowUnknownTypes);
}

void TExpressionVerifier::CheckFieldTokenType(const TExpToken* T) {
  if (T->TokenType != etFIELD) ExpectedTokenTypesError(T, std::bitset<16>().set(etFIELD));
}

void TExpressionVerifier::CheckConstantTokenType(const TExpToken* T) {
  if (T->TokenType != etCONST) ExpectedTokenTypesError(T, std::bitset<16>().set(etCONST));
}

// ---- The walk ----------------------------------------------------------------------

void TExpressionVerifier::VerifyExpression(TExpToken* Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes) {
  // The root has no parent, which TransformBooleanToken treats like a condition: with
  // TransformBooleans set, a lone Boolean column becomes a comparison.
  VerifyToken(Expression, nullptr, AllowUnknownTypes, TransformBooleans);
}

// AU stands for AllowUnknownTypes and TB for TransformBooleans. A null node is accepted, so
// callers can pass absent arguments.
void TExpressionVerifier::VerifyToken(TExpToken* T, TExpToken* Parent, bool AU, bool TB) {
  if (T == nullptr) return;
  // Must be set before the switch, because TransformBooleanToken looks at the parent to decide
  // whether the node is a condition.
  T->UpperExpToken = Parent;
  switch (T->TokenType) {
    case etUNARY: {
      TExpToken* Operand = T->LeftExpToken;
      // Verification may turn the operand into a comparison, but it does so inside the same node,
      // so the pointer stays good for the checks after it.
      VerifyToken(Operand, T, AU, TB);
      CheckUnaryTypes(T->TokenOperator, Operand, AU);
      SetType(T, UnaryResultType(T->TokenOperator, TypeOf(Operand)),
              UnaryResultSubType(T->TokenOperator, TypeOf(Operand)), Operand->DataSize(),
              Operand->DataDecimals);
      break;
    }
    case etBINARY: {
      TExpToken* L = T->LeftExpToken;
      TExpToken* R = T->RightExpToken;
      VerifyToken(L, T, AU, TB);
      VerifyToken(R, T, AU, TB);
      // Both directions are tried because the literal may stand on either side. This has to
      // precede the type check, which would otherwise see a string next to a date.
      VerifyDateTimeLiteral(L, R);
      VerifyDateTimeLiteral(R, L);
      CheckBinaryTypes(T->TokenOperator, L, R, AU);
      const uint8_t Type = BinaryResultType(T->TokenOperator, TypeOf(L), TypeOf(R));
      const uint8_t Sub = BinaryResultSubType(T->TokenOperator, TypeOf(L), TypeOf(R));
      const bool Texts = (L->DataType == kTypeString || L->DataType == kTypeBlob) &&
                         (R->DataType == kTypeString || R->DataType == kTypeBlob);
      // If the result type stays unknown, the node keeps the size it had.
      int64_t Size = T->DataSize();
      if (T->TokenOperator == eoADD && Texts) {
        // A string size includes one byte for the end, and the joined text needs it only once:
        // 'ab' + 'cd' gives 3 + 3 - 1 = 5.
        Size = static_cast<int64_t>(L->DataSize()) + R->DataSize() - 1;
      } else if (Type == kTypeString) {
        Size = std::max(L->DataSize(), R->DataSize());
      } else if (Type != 0) {
        Size = ResultTypeSize(Type);
      }
      // Only BCD results carry decimals, and they take the larger count of the two sides.
      const uint8_t Decimals =
          Type == kTypeBCD ? std::max(L->DataDecimals, R->DataDecimals) : uint8_t{0};
      SetType(T, Type, Sub, Size, Decimals);
      break;
    }
    case etEXTBINARY:
      VerifyExtBinary(T, AU, TB);
      break;
    case etFIELD:
      // The name "*" stands for no single column, so it is neither looked up nor given a type
      // here.
      if (T->FieldName != "*" && FFieldCallback != nullptr) {
        if (!FFieldCallback(FFieldClientData, T)) {
          ExpectedTokenTypesError(T, std::bitset<16>().set(etFIELD));
        }
        // The type the callback left in the node decides whether the column becomes a comparison,
        // so this can only follow the callback.
        TransformBooleanToken(T, TB);
      }
      break;
    case etCONST:
      TransformBooleanToken(T, TB);
      break;
    case etFUNC:
      VerifyFunction(T, AU, TB);
      break;
    default:
      break;
  }
}

// LIKE needs strings throughout, while the IN and BETWEEN forms compare argument 0 with each other
// argument. Whatever the operator, the result is a Boolean.
void TExpressionVerifier::VerifyExtBinary(TExpToken* T, bool AU, bool TB) {
  const uint8_t Op = T->TokenOperator;
  if (Op == eoLIKE || Op == eoNOTLIKE) {
    for (int32_t i = 0; i < T->ArgumentCount(); ++i) VerifyToken(T->GetArgumentExpToken(i), T, AU, TB);
    for (int32_t i = 0; i < T->ArgumentCount(); ++i) CheckStringTypes(T->GetArgumentExpToken(i), AU);
  } else if (Op == eoIN || Op == eoNOTIN || Op == eoBETWEEN || Op == eoNOTBETWEEN ||
             Op == eoSUBIN || Op == eoNOTSUBIN) {
    TExpToken* Tested = T->GetArgumentExpToken(0);
    VerifyToken(Tested, T, AU, TB);
    const int32_t Verified = VerifyConstantList(T, Tested, AU, TB);
    // Argument 0 is the tested value, so list item i corresponds to argument i + 1. If the list
    // gave way at item 2, three items are done and the loop goes on with argument 4; if the list
    // was kept, the count returned equals ArgumentCount and nothing is left to do.
    for (int32_t i = Verified + 1; i < T->ArgumentCount(); ++i) VerifyListItem(T, Tested, T->GetArgumentExpToken(i), AU, TB);
  }
  SetType(T, kTypeBoolean, 0, 2, 0);
}

// An item must fit the tested value as if the two were joined by "=". Either may be the text
// constant that takes on the date type of the other.
void TExpressionVerifier::VerifyListItem(TExpToken* T, TExpToken* Tested, TExpToken* Item, bool AU, bool TB) {
  VerifyToken(Item, T, AU, TB);
  VerifyDateTimeLiteral(Tested, Item);
  VerifyDateTimeLiteral(Item, Tested);
  CheckBinaryTypes(eoEQ, Tested, Item, AU);
}

// Each held constant is verified as its node would be, in one scratch node,
// and stored back. An item the checks leave in a shape the list cannot
// hold turns the list into arguments; the count of items verified is
// returned, so the caller verifies the arguments after them.
int32_t TExpressionVerifier::VerifyConstantList(TExpToken* T, TExpToken* Tested, bool AU, bool TB) {
  if (T->ConstantList() == nullptr) return 0;
  // The holder frees the scratch node if a check raises; on expansion, release hands it over to
  // the tree.
  ExpTokenHolder Item(T->Arena()->NewToken());
  Item->SourceObject = T->SourceObject;
  for (int32_t i = 0; i < T->ConstantList()->Count(); ++i) {
    T->ConstantList()->CopyToNode(i, *Item.get());
    VerifyListItem(T, Tested, Item.get(), AU, TB);
    if (TConstantList::Holds(*Item.get())) {
      T->ConstantList()->Set(i, *Item.get());
      T->Arena()->Recount(*T);
      continue;
    }
    // Expansion makes item i an argument at i + 1. That argument still has the value from before
    // verification, so it is freed and the verified scratch node takes its place.
    ExpandConstantList(*T);
    TExpToken* Held = T->GetArgumentExpToken(i + 1);
    FreeExpTokenTree(Held);
    Item->UpperExpToken = T;
    T->SetArgumentExpToken(i + 1, Item.release());
    return i + 1;
  }
  return T->ArgumentCount();
}

void TExpressionVerifier::VerifyFunction(TExpToken* T, bool AU, bool TB) {
  const uint8_t Op = T->TokenOperator;
  auto Arg = [T](int32_t i) { return T->GetArgumentExpToken(i); };
  auto VerifyArgs = [&](int32_t Count) {
    // Stops at the arguments the node really has, even if a larger count is asked for.
    for (int32_t i = 0; i < Count && i < T->ArgumentCount(); ++i) VerifyToken(Arg(i), T, AU, TB);
  };
  auto Present = [&](int32_t i) { return Arg(i) != nullptr; };
  // A missing argument passes, so the cases below can check optional ones without a test of their
  // own.
  auto CheckArg = [&](int32_t i, const TTypeSet& Set) {
    if (Present(i)) CheckTypes(Arg(i), Set, AU);
  };
  auto CheckStringArg = [&](int32_t i) {
    if (Present(i)) CheckStringTypes(Arg(i), AU);
  };

  // Custom functions verify their arguments against the definition, so they must leave before the
  // general pass does it a second time.
  if (Op == eoCUSTOMFUNC) {
    VerifyCustomFunction(T, AU, TB);
    return;
  }
  // Slot 2 of a NULLIF is no operand but a scratch node added further down, so it is not verified.
  // CASE handles its two arguments in its own branch.
  if (Op == eoNULLIF) {
    VerifyArgs(2);
  } else if (Op != eoCASE) {
    VerifyArgs(T->ArgumentCount());
  }

  switch (Op) {
    case eoSUM: case eoRUNSUM: case eoAVG: {
      CheckArg(0, Op == eoAVG ? typesets::NumericDateTime : typesets::Numeric);
      const TExpToken* A = Arg(0);
      const uint8_t t = A ? A->DataType : 0;
      // Small integers widen to Integer and Integer to LargeInt, since a total can outgrow the
      // type of the column. Other known types are kept; an unknown one gives Float.
      if (t == kTypeSmallInt || t == kTypeWord) SetFixed(T, kTypeInteger);
      else if (t == kTypeInteger) SetFixed(T, kTypeLargeInt);
      else if (t != 0) SetAsArgument(T, A);
      else SetFixed(T, kTypeFloat);
      break;
    }
    case eoCOUNT:
      SetFixed(T, kTypeInteger);
      break;
    case eoMIN: case eoMAX: {
      CheckArg(0, typesets::StringNumericDateTime);
      const TExpToken* A = Arg(0);
      if (A != nullptr && A->DataType != 0) {
        SetAsArgument(T, A);
        // The result is a plain value taken from the column and no longer an auto-increment column
        // itself.
        if (T->SubType == kSubTypeAutoInc) T->SubType = 0;
      } else {
        SetFixed(T, kTypeFloat);
      }
      break;
    }
    case eoSTDDEV:
      CheckArg(0, typesets::Numeric);
      SetFixed(T, kTypeFloat);
      break;
    case eoLIST:
      CheckStringArg(0);
      CheckStringArg(1);
      SetType(T, kTypeBlob, kSubTypeMemo, 8, 0);
      break;
    case eoUPPER: case eoLOWER:
      CheckStringArg(0);
      SetLikeArgument(T, Arg(0));
      break;
    case eoSUBSTRING: case eoLEFT: case eoRIGHT:
      CheckStringArg(0);
      CheckArg(1, typesets::IntegerKinds);
      CheckArg(2, typesets::IntegerKinds);
      // A part of a text is never longer than the text, so the size of the source is enough.
      SetLikeArgument(T, Arg(0));
      break;
    case eoREPLACE:
      CheckStringArg(0);
      CheckStringArg(1);
      CheckStringArg(2);
      SetLikeArgument(T, Arg(2));
      break;
    case eoPOS: case eoOCCURS:
      CheckStringArg(0);
      CheckStringArg(1);
      SetFixed(T, kTypeInteger);
      break;
    case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH:
      CheckStringArg(0);
      CheckStringArg(1);
      // Type and size follow argument 1 here, not argument 0 as for UPPER or LEFT.
      SetLikeArgument(T, Arg(1));
      break;
    case eoLENGTH:
      CheckStringArg(0);
      SetFixed(T, kTypeInteger);
      break;
    case eoREPEAT: {
      CheckStringArg(0);
      CheckArg(1, typesets::IntegerKinds);
      SetLikeArgument(T, Arg(0));
      const TExpToken* Count = Arg(1);
      if (Count != nullptr && Count->TokenType == etCONST) {
        // A negative count repeats nothing; a size beyond the largest value
        // keeps the argument's size, as for a count known only later.
        const int64_t n = std::max<int64_t>(ConstantIntegerValue(Count), 0);
        const int64_t Chars = std::max<int64_t>(Arg(0)->DataSize() - 1, 0);
        // For 'ab' repeated 3 times, Chars is 2 and the size 2 * 3 + 1 = 7. The test divides
        // instead of multiplying so that a huge count cannot overflow, and n == 0 comes first to
        // keep it from dividing by zero.
        if (n == 0 || Chars <= (kMaxExpValueSize - 1) / n) SetType(T, T->DataType, T->SubType, Chars * n + 1, 0);
      }
      break;
    }
    case eoCONCAT: {
      CheckStringArg(0);
      CheckStringArg(1);
      const TExpToken* A = Arg(0);
      const TExpToken* B = Arg(1);
      SetType(T, BinaryResultType(eoADD, TypeOf(A), TypeOf(B)),
              BinaryResultSubType(eoADD, TypeOf(A), TypeOf(B)),
              static_cast<int64_t>(A->DataSize()) + B->DataSize() - 1, 0);
      break;
    }
    case eoCAST: {
      const TExpToken* Source = Arg(0);
      // T already has the target type from the parser, so it serves as the destination of the
      // check. A NULL constant may be cast to whatever type is named.
      if (!(Source->TokenType == etCONST && Source->IsNull)) CheckCastTypes(Source, T, AU);
      VerifyDataTypeToken(T);
      TransformBooleanToken(T, TB);
      break;
    }
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      // Has to come before the check, which accepts date and time types only.
      if (Arg(0)->DataType == kTypeString) ConvertExtractText(Arg(0));
      CheckArg(0, typesets::DateTimeKinds);
      SetFixed(T, kTypeInteger);
      break;
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS: case eoSIGN:
      CheckArg(0, typesets::Numeric);
      SetFixed(T, kTypeInteger);
      break;
    case eoIF:
      CheckArg(0, typesets::BoolOrInt);
      // The condition in argument 0 has no say in the result type, which is drawn from argument 1
      // onward.
      VerifyResultArguments("IF", 1, AU, TB, T);
      break;
    case eoIFNULL:
      VerifyResultArguments("IFNULL", 1, AU, TB, T);
      break;
    case eoNULLIF: {
      // The scratch argument goes onto the NULLIF node before a Boolean
      // result could turn that node into a comparison with TRUE.
      ResultArgumentsType("NULLIF", 0, 2, AU, T);
      // A tree that is verified again still has the scratch node of the earlier pass in this slot;
      // it is freed and replaced.
      TExpToken* Old = Arg(2);
      FreeExpTokenTree(Old);
      TExpToken* Scratch = T->Arena()->NewToken();
      T->SetArgumentExpToken(2, Scratch);
      Scratch->TokenType = etCONST;
      Scratch->Line = T->Line;
      Scratch->Column = T->Column;
      Scratch->UpperExpToken = T;
      SetFixed(Scratch, kTypeBoolean);
      TransformBooleanToken(T, TB);
      break;
    }
    case eoCOALESCE:
      VerifyResultArguments("COALESCE", 0, AU, TB, T);
      break;
    case eoABS:
      CheckArg(0, typesets::Numeric);
      SetAsArgument(T, Arg(0));
      break;
    case eoROUND: case eoTRUNCATE:
      CheckArg(0, typesets::Numeric);
      CheckArg(1, typesets::IntegerKinds);
      SetAsArgument(T, Arg(0));
      break;
    case eoMOD: {
      CheckArg(0, typesets::IntegerKinds);
      CheckArg(1, typesets::IntegerKinds);
      const uint8_t Type = BinaryResultType(eoMOD, TypeOf(Arg(0)), TypeOf(Arg(1)));
      SetType(T, Type, BinaryResultSubType(eoMOD, TypeOf(Arg(0)), TypeOf(Arg(1))),
              Type != 0 ? ResultTypeSize(Type) : T->DataSize(), 0);
      break;
    }
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP:
    case eoLOG: case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN:
      CheckArg(0, typesets::Numeric);
      SetFixed(T, kTypeFloat);
      break;
    case eoATAN2: case eoPOWER:
      CheckArg(0, typesets::Numeric);
      CheckArg(1, typesets::Numeric);
      SetFixed(T, kTypeFloat);
      break;
    case eoCEILING: case eoFLOOR:
      CheckArg(0, typesets::Numeric);
      SetFixed(T, kTypeLargeInt);
      break;
    case eoPI:
      SetFixed(T, kTypeFloat);
      break;
    case eoRAND:
      CheckArg(0, typesets::IntegerKinds);
      SetFixed(T, kTypeFloat);
      break;
    case eoTEXTSEARCH: case eoTEXTOCCURS:
      CheckStringArg(0);
      CheckStringArg(1);
      // A string value is not enough here: argument 1 must be a column itself.
      CheckFieldTokenType(Arg(1));
      if (Op == eoTEXTSEARCH) {
        SetFixed(T, kTypeBoolean);
        TransformBooleanToken(T, TB);
      } else {
        SetFixed(T, kTypeInteger);
      }
      break;
    case eoLASTAUTOINC: case eoIDENTCURRENT:
      CheckStringArg(0);
      // The table name is read from the argument by AttachTable during verification, so it must be
      // known by now and cannot be computed per row.
      CheckConstantTokenType(Arg(0));
      AttachTable(T);
      SetFixed(T, kTypeInteger);
      break;
    case eoCASE:
      VerifyToken(Arg(0), T, AU, TB);
      VerifyToken(Arg(1), T, AU, TB);
      // The type of a CASE is that of its argument 1, which must have been verified first.
      SetAsArgument(T, Arg(1));
      break;
    case eoCASEOPTION:
      for (int32_t i = 0; i < T->ArgumentCount(); ++i) CheckArg(i, typesets::BoolOrInt);
      break;
    case eoCASERESULT:
      VerifyResultArguments("CASE..THEN", 0, AU, TB, T);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyCustomFunction(TExpToken* T, bool AU, bool TB) {
  // The function is looked up by the name as written in the text.
  const TFunctionDefinition* Def = GetEngine().GetFunctionDefinitionByName(T->TokenLiteral);
  if (Def != nullptr) {
    ExpTokenHolder Scratch(T->Arena()->NewToken());
    for (int32_t i = 0; i < Def->ParamCount && i < T->ArgumentCount(); ++i) {
      TExpToken* Arg = T->GetArgumentExpToken(i);
      if (Arg == nullptr) continue;
      VerifyToken(Arg, T, AU, TB);
      // CheckArgumentTypes compares two nodes, so the scratch node plays the declared parameter.
      // It borrows the position of the argument, so an error that names either side still points
      // at the argument.
      Scratch->DataType = Def->ParamDefinitions[i].DataType;
      Scratch->SubType = Def->ParamDefinitions[i].SubType;
      Scratch->Line = Arg->Line;
      Scratch->Column = Arg->Column;
      CheckArgumentTypes(Scratch.get(), Arg, AU);
    }
  }
  // No result type is set here; the decision rests on the type the node already has.
  TransformBooleanToken(T, TB);
}

void TExpressionVerifier::VerifyResultArguments(std::string_view Name, int32_t First, bool AU,
                                                 bool TB, TExpToken* T) {
  ResultArgumentsType(Name, First, T->ArgumentCount(), AU, T);
  TransformBooleanToken(T, TB);
}

// Derives one type for the arguments First to Count - 1: refuses a set of NULLs only, makes
// neighbours compatible, then copies the type of the widest argument to T.
void TExpressionVerifier::ResultArgumentsType(std::string_view Name, int32_t First, int32_t Count,
                                              bool AU, TExpToken* T) {
  (void)AU;
  bool AnyValue = false;
  for (int32_t i = First; i < Count; ++i) {
    const TExpToken* A = T->GetArgumentExpToken(i);
    if (A != nullptr && !A->IsNull) {
      AnyValue = true;
      break;
    }
  }
  // With nothing but NULLs there is no type to take. The report points at the first result
  // argument if there is one, else at the function.
  if (!AnyValue) {
    const TExpToken* At = T->GetArgumentExpToken(First);
    const std::string Message = "At least one of the " + std::string(Name) + " expression " +
                                "arguments must be a non-NULL value";
    if (At != nullptr) GeneralError(At, Message);
    GeneralError(T->Line, T->Column, Message);
  }
  // Neighbours are compared in pairs, for COALESCE with three arguments 0 with 1 and then 1 with
  // 2. A text constant next to a date becomes a date before the pair is checked. Unknown types
  // pass here whatever the caller allowed.
  for (int32_t k = First; k + 1 < Count; ++k) {
    TExpToken* A = T->GetArgumentExpToken(k);
    TExpToken* B = T->GetArgumentExpToken(k + 1);
    if (A == nullptr || B == nullptr) continue;
    VerifyDateTimeLiteral(A, B);
    VerifyDateTimeLiteral(B, A);
    CheckArgumentTypes(A, B, true);
  }
  const TExpToken* Widest = nullptr;
  for (int32_t i = First; i < Count; ++i) {
    const TExpToken* A = T->GetArgumentExpToken(i);
    if (A == nullptr) continue;
    // Only a larger size or more decimals replaces the argument held so far, so among equals the
    // first one gives the type.
    if (Widest == nullptr || A->DataSize() > Widest->DataSize() ||
        (A->DataSize() <= Widest->DataSize() && A->DataDecimals > Widest->DataDecimals)) {
      Widest = A;
    }
  }
  if (Widest != nullptr) SetAsArgument(T, Widest);
}

// A Boolean-like node that stands as a condition, at the root or under NOT, AND or OR, becomes
// "node = TRUE". For Active AND x > 1, the node of Active turns into "=" with the column on its
// left and TRUE on its right. Under any other parent it remains a plain value. The node is
// rewritten in place, because its parent and the callers still hold pointers to it.
void TExpressionVerifier::TransformBooleanToken(TExpToken* T, bool TransformBooleans) {
  if (!TransformBooleans || !IsBooleanLike(T->DataType)) return;
  const TExpToken* Parent = T->UpperExpToken;
  if (Parent != nullptr && Parent->TokenOperator != eoNOT && Parent->TokenOperator != eoAND &&
      Parent->TokenOperator != eoOR) {
    return;
  }
  ExpTokenArena& Arena = *T->Arena();
  // Kept in a holder so that it is freed should making the second node fail while T is still
  // untouched.
  ExpTokenHolder True(Arena.NewToken());
  True->TokenType = etCONST;
  True->TokenLiteral = "TRUE";
  True->Line = T->Line;
  True->Column = T->Column;
  True->SourceObject = T->SourceObject;
  SetFixed(True.get(), kTypeBoolean);
  True->Value()[0] = 1;
  True->UpperExpToken = T;
  TExpToken* Moved = Arena.NewToken();  // nothing below can fail
  Moved->Copy(*T);
  Moved->Line = T->Line;
  Moved->Column = T->Column;
  Moved->FunctionDefinition = T->FunctionDefinition;
  Moved->UpperExpToken = T;
  // The operands and arguments still name T as their parent and must now point to Moved, or later
  // looks upward would skip a level.
  if (Moved->LeftExpToken != nullptr) Moved->LeftExpToken->UpperExpToken = Moved;
  if (Moved->RightExpToken != nullptr) Moved->RightExpToken->UpperExpToken = Moved;
  for (int32_t i = 0; i < Moved->ArgumentCount(); ++i) {
    if (TExpToken* A = Moved->GetArgumentExpToken(i)) A->UpperExpToken = Moved;
  }
  T->TokenType = etBINARY;
  T->TokenOperator = eoEQ;
  T->TokenLiteral = "=";
  T->FieldName.clear();
  T->FieldNumber = 0;
  T->SourceAlias.clear();
  T->DataSource = nullptr;
  T->FunctionDefinition = nullptr;
  T->IsNull = false;
  // As a comparison, T has only a left and a right operand, so it gives up its arguments and
  // constant list.
  T->ClearArguments();
  T->TakeConstantList();
  T->LeftExpToken = Moved;
  T->RightExpToken = True.release();
  SetFixed(T, kTypeBoolean);
  // Wipes the value of a former constant, which now lives in Moved.
  std::memset(T->Value(), 0, static_cast<size_t>(T->ValueBufferSize()));
}

// Works out size and decimals of a CAST result from the target type in T. Argument 0 is the
// source, whose size is the fallback for strings and bytes without a given length.
void TExpressionVerifier::VerifyDataTypeToken(TExpToken* T) {
  const TExpToken* Arg0 = T->GetArgumentExpToken(0);
  TExpToken* Arg1 = T->GetArgumentExpToken(1);
  TExpToken* Arg2 = T->GetArgumentExpToken(2);
  const std::string LengthError = "Length argument must be greater than 0 and less than or equal to " +
                                  std::to_string(kMaxDefinedLength);
  switch (T->DataType) {
    case kTypeString:
      if (T->SubType == kSubTypeGuid) {
        T->SetDataSize(39);
      } else if (Arg1 != nullptr) {
        CheckTypes(Arg1, typesets::IntegerKinds, false);
        const int64_t Chars = ConstantIntegerValue(Arg1);
        // Wide characters take two bytes each, so 256 of them just fit the limit of 512 and 257
        // are refused.
        const int64_t Bytes = T->SubType == kSubTypeWideChar ? 2 * Chars : Chars;
        if (Bytes <= 0 || Bytes > kMaxDefinedLength) GeneralError(T, LengthError);
        // One more than the length, for the end of the string.
        T->SetDataSize(static_cast<int32_t>(Chars + 1));
      } else {
        T->SetDataSize(Arg0 != nullptr ? Arg0->DataSize() : 10);
      }
      break;
    case kTypeBCD:
      T->SetDataSize(34);
      // Without a scale argument the decimals in the node are left as they are.
      if (Arg1 != nullptr && Arg2 != nullptr) {
        CheckTypes(Arg2, typesets::IntegerKinds, false);
        const int64_t Scale = ConstantIntegerValue(Arg2);
        if (Scale < 0 || Scale > 4) {
          GeneralError(Arg2,
                       "Scale argument must be an integer less than or equal to 4 but greater "
                       "than or equal to 0");
        }
        T->DataDecimals = static_cast<uint8_t>(Scale);
      }
      break;
    case kTypeBlob:
      if (Arg0 != nullptr) T->SetDataSize(Arg0->DataSize());
      break;
    case kTypeBytes:
    case kTypeVarBytes: {
      int64_t Size = 10;
      if (Arg1 != nullptr) {
        CheckTypes(Arg1, typesets::IntegerKinds, false);
        Size = ConstantIntegerValue(Arg1);
      } else if (Arg0 != nullptr) {
        Size = Arg0->DataSize();
      }
      // Covers the size taken over from the source too, so a source above the limit needs an
      // explicit length. Unlike strings, byte values get no extra byte for an end mark.
      if (Size <= 0 || Size > kMaxDefinedLength) GeneralError(T, LengthError);
      T->SetDataSize(static_cast<int32_t>(Size));
      break;
    }
    default:
      // A size of 0 means the type has no fixed one, and the node keeps its own.
      if (int32_t Size = ResultTypeSize(T->DataType)) T->SetDataSize(Size);
      break;
  }
}

// Turns R into the date or time type of L when R is a string constant; otherwise nothing happens.
// Callers run it both ways round, and a second call finds no string left to convert. Text that
// does not convert raises an error at R.
void TExpressionVerifier::VerifyDateTimeLiteral(const TExpToken* L, TExpToken* R) {
  if (!IsDateTimeType(L->DataType) || R->TokenType != etCONST || R->DataType != kTypeString) return;
  if (!ConvertDateTimeLiteral(*R, L->DataType)) ExpectedTypesError(R, typesets::DateTimeKinds);
  R->DataType = L->DataType;
  // Size and decimals follow the type, so both sides look alike to the checks after this.
  R->SetDataSize(L->DataSize());
  R->DataDecimals = L->DataDecimals;
}

void TExpressionVerifier::ConvertExtractText(TExpToken* A) {
  // The first type that accepts the text wins, so a plain date is settled before the timestamp is
  // tried.
  for (uint8_t Type : {kTypeDate, kTypeTime, kTypeTimeStamp}) {
    if (ConvertDateTimeLiteral(*A, Type)) {
      SetFixed(A, Type);
      return;
    }
  }
  ExpectedTypesError(A, typesets::DateTimeKinds);
}

void TExpressionVerifier::AttachTable(TExpToken* T) {
  // A table attached earlier is kept, so verifying the tree again adds no second one. Without a
  // query context there is nowhere to add it and the node stays without a source.
  if (T->DataSource != nullptr || FQueryContext == nullptr) return;
  ExprSourceTable* Table = FQueryContext->AddExtraTable();
  T->DataSource = Table;
  Table->SetTableName(ConstantText(T->GetArgumentExpToken(0)));
}

}  // namespace nimbra
