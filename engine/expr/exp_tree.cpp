/*
 * Walks expression trees along their left, right and argument links to free, copy, compare,
 * renumber or check them. The public walkers accept nil, so a missing child can be passed straight
 * in, while CheckNode expects a node and its callers test for nil first. An IN may keep its
 * constants in a constant list instead of argument nodes; copying, comparing, renumbering and
 * checking each have a branch for that form, so a change to how items are held touches all of
 * them.
 */
#include "engine/expr/exp_tree.h"

#include <vector>

#include "engine/expr/constant_list.h"

namespace nimbra {

void FreeExpTokenTree(TExpToken*& Token) {
  if (Token == nullptr) return;
  std::vector<TExpToken*> Pending{Token};
  Token = nullptr;
  while (!Pending.empty()) {
    TExpToken* Node = Pending.back();
    Pending.pop_back();
    if (Node->LeftExpToken != nullptr) Pending.push_back(Node->LeftExpToken);
    if (Node->RightExpToken != nullptr) Pending.push_back(Node->RightExpToken);
    for (int32_t i = 0; i < Node->ArgumentCount(); ++i) {
      if (TExpToken* Arg = Node->GetArgumentExpToken(i)) Pending.push_back(Arg);
    }
    // The children are already on the stack, so the node's links are no longer needed. DeleteToken
    // removes this one node only, which is why the walk has to collect the children itself.
    Node->Arena()->DeleteToken(Node);
  }
}

TExpToken* CopyExpTokenTree(const TExpToken* Token, ExpTokenArena& Arena) {
  if (Token == nullptr) return nullptr;
  ExpTokenHolder Copy(Arena.NewToken());
  Copy->Copy(*Token);
  Copy->Line = Token->Line;
  Copy->Column = Token->Column;
  Copy->Height = Token->Height;
  // The shallow links point into the source: cut them before anything can
  // fail, so the holder never frees the source's nodes.
  Copy->LeftExpToken = nullptr;
  Copy->RightExpToken = nullptr;
  Copy->SetArgumentCount(Token->ArgumentCount());
  // Copy leaves the constant list out, so it is duplicated here and the two trees never share one.
  if (Token->ConstantList() != nullptr) {
    Copy->SetConstantList(std::make_unique<TConstantList>(*Token->ConstantList()));
  }
  Copy->LeftExpToken = CopyExpTokenTree(Token->LeftExpToken, Arena);
  Copy->RightExpToken = CopyExpTokenTree(Token->RightExpToken, Arena);
  // A nil entry is copied as nil at the same index, which keeps positional arguments, such as
  // those of a CAST, in place.
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
    Copy->SetArgumentExpToken(i, CopyExpTokenTree(Token->GetArgumentExpToken(i), Arena));
  }
  return Copy.release();
}

namespace {

// IN nodes of which one at least holds a constant list: equal tested values
// and items, whichever form each is in.
bool InListsEqual(const TExpToken& A, const TExpToken& B) {
  // Argument 0 is the tested value in both forms, so it can be compared before looking at how the
  // items are held.
  if (!A.Compare(B) || !ExpTokenTreesEqual(A.GetArgumentExpToken(0), B.GetArgumentExpToken(0))) return false;
  if (A.ConstantList() != nullptr && B.ConstantList() != nullptr) {
    return A.ArgumentCount() == B.ArgumentCount() && A.ConstantList()->SameItems(*B.ConstantList());
  }
  const TExpToken& Held = A.ConstantList() != nullptr ? A : B;
  const TExpToken& Nodes = A.ConstantList() != nullptr ? B : A;
  // In node form the arguments are the tested value plus the items; in held form the tested value
  // is the only argument. An IN over three constants thus has 4 arguments in one form and 1
  // argument with a list of 3 in the other, and 4 - 1 matches 3.
  if (Nodes.ArgumentCount() - 1 != Held.ConstantList()->Count() || Held.ArgumentCount() != 1) return false;
  // Starts past the tested value, so the first held item meets argument 1. Items are matched by
  // position: the same constants in another order are not equal here.
  int32_t Index = 1;
  return ForEachInListItem(Held, [&](TExpToken& Item) {
    const TExpToken* Other = Nodes.GetArgumentExpToken(Index++);
    return Other != nullptr && ExpTokenTreesEqual(&Item, Other);
  });
}

}  // namespace

bool ExpTokenTreesEqual(const TExpToken* A, const TExpToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (!ExpTokenTreesEqual(A->LeftExpToken, B->LeftExpToken)) return false;
  if (!ExpTokenTreesEqual(A->RightExpToken, B->RightExpToken)) return false;
  // This has to come before the argument counts are compared: a held IN has one argument and its
  // node form has more, so the count test would reject equal lists.
  if (A->ConstantList() != nullptr || B->ConstantList() != nullptr) return InListsEqual(*A, *B);
  if (A->ArgumentCount() != B->ArgumentCount()) return false;
  for (int32_t i = 0; i < A->ArgumentCount(); ++i) {
    if (!ExpTokenTreesEqual(A->GetArgumentExpToken(i), B->GetArgumentExpToken(i))) return false;
  }
  return A->Compare(*B);
}

const TExpToken* LastExpTokenInText(const TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  switch (Token->TokenType) {
    case etUNARY:
      // A unary node without an operand stands for itself, so the result is nil only for a nil
      // Token.
      return Token->LeftExpToken ? LastExpTokenInText(Token->LeftExpToken) : Token;
    case etBINARY:
    case etCOMPARE: {
      const TExpToken* Left = LastExpTokenInText(Token->LeftExpToken);
      const TExpToken* Right = LastExpTokenInText(Token->RightExpToken);
      if (Left == nullptr) return Right ? Right : Token;
      if (Right == nullptr) return Left;
      const bool LeftLater = Left->Line > Right->Line ||
                             (Left->Line == Right->Line && Left->Column > Right->Column);
      return LeftLater ? Left : Right;
    }
    default:
      return Token;
  }
}

// Kinds not listed pass through unchanged. NodeClassToExpTokenType reverses these five pairs, so a
// pair changed here must be changed there too, or a tree would not survive the round trip.
uint8_t ExpTokenTypeToNodeClass(uint8_t Type) {
  switch (Type) {
    case etFIELD: return 4;
    case etCONST: return 5;
    case etTUPLE: return 6;
    case etFUNC: return 10;
    case etEXTBINARY: return 12;
    default: return Type;
  }
}

uint8_t NodeClassToExpTokenType(uint8_t NodeClass) {
  switch (NodeClass) {
    case 4: return etFIELD;
    case 5: return etCONST;
    case 6: return etTUPLE;
    case 10: return etFUNC;
    case 12: return etEXTBINARY;
    default: return NodeClass;
  }
}

namespace {

template <typename Map>
void Renumber(TExpToken* Token, Map map) {
  if (Token == nullptr) return;
  Renumber(Token->LeftExpToken, map);
  Renumber(Token->RightExpToken, map);
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) Renumber(Token->GetArgumentExpToken(i), map);
  // Held constants have no nodes for the recursion to visit, so their kinds are mapped inside the
  // list.
  if (TConstantList* List = Token->ConstantList()) {
    for (int32_t i = 0; i < List->Count(); ++i) List->SetTokenType(i, map(List->TokenType(i)));
  }
  Token->TokenType = static_cast<TExpTokenType>(map(Token->TokenType));
}

// Allowed argument counts of an operator in a function node, -1 = no limit.
struct ArgRange {
  int32_t Min;
  int32_t Max;
};

// False means that the operator does not belong in a function node; Range is then left as it was.
bool FuncArgRange(uint8_t Op, ArgRange& Range) {
  switch (Op) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG:
    case eoSTDDEV: case eoUPPER: case eoLOWER: case eoLENGTH: case eoABS: case eoACOS:
    case eoASIN: case eoATAN: case eoCEILING: case eoCOS: case eoCOT: case eoDEGREES:
    case eoEXP: case eoFLOOR: case eoLOG: case eoLOG10: case eoRADIANS: case eoSIN:
    case eoSQRT: case eoTAN: case eoSIGN: case eoMSECSYEARS: case eoMSECSDAYS:
    case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS: case eoMSECSMSECS:
    case eoLASTAUTOINC: case eoIDENTCURRENT: case eoEXTRACTYEAR: case eoEXTRACTMONTH:
    case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      Range = {1, 1};
      return true;
    case eoLIST: case eoROUND: case eoTRUNCATE:
      Range = {1, 2};
      return true;
    case eoLEFT: case eoRIGHT: case eoREPEAT: case eoCONCAT: case eoPOS: case eoOCCURS:
    case eoPOWER: case eoATAN2: case eoMOD: case eoTEXTSEARCH: case eoTEXTOCCURS:
    case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH:
      Range = {2, 2};
      return true;
    case eoSUBSTRING: case eoNULLIF:
      Range = {2, 3};
      return true;
    case eoREPLACE: case eoIF: case eoIFNULL:
      Range = {3, 3};
      return true;
    case eoCAST:
      Range = {1, 3};
      return true;
    case eoCOALESCE: case eoCASEOPTION: case eoCASERESULT:
      Range = {1, -1};
      return true;
    case eoCASE:
      Range = {2, 2};
      return true;
    case eoPI: case eoCURDATE: case eoCURTIME: case eoCURTIMESTAMP: case eoCURGUID:
      Range = {0, 0};
      return true;
    case eoRAND:
      Range = {0, 1};
      return true;
    case eoCUSTOMFUNC:
      Range = {0, 64};
      return true;
    default:
      return false;
  }
}

// The sub-select operators fill Range but still return AllowSubSelects, so with false the node is
// refused whatever its argument count.
bool ExtArgRange(uint8_t Op, bool AllowSubSelects, ArgRange& Range) {
  switch (Op) {
    case eoLIKE: case eoNOTLIKE: Range = {2, 3}; return true;
    case eoBETWEEN: case eoNOTBETWEEN: Range = {3, 3}; return true;
    case eoIN: case eoNOTIN: Range = {2, -1}; return true;
    case eoSUBIN: case eoNOTSUBIN: Range = {2, 2}; return AllowSubSelects;
    default: return false;
  }
}

bool NilArgumentAllowed(const TExpToken* Token, int32_t Index) {
  // A CAST's size arguments are optional and positional.
  return Token->TokenOperator == eoCAST && Index > 0;
}

bool CheckNode(const TExpToken* T, bool AllowSubSelects, int32_t Depth, int32_t MaxDepth) {
  // Tested before any child is visited, so the recursion stops one level past MaxDepth even on a
  // far deeper tree.
  if (Depth > MaxDepth) return false;
  if (T->DataSize() < 0 || T->DataSize() > T->ValueBufferSize()) return false;
  if (T->PartialLength < 0) return false;
  const uint8_t Op = T->TokenOperator;
  const bool HasLeft = T->LeftExpToken != nullptr;
  const bool HasRight = T->RightExpToken != nullptr;
  const int32_t Count = T->ArgumentCount();
  ArgRange Range{0, 0};
  switch (T->TokenType) {
    case etNULL:
    case etTUPLE:
      if (Op != eoNOTDEFINED && Op != eoTUPLE) return false;
      break;
    case etFIELD:
      if (Op != eoNOTDEFINED && Op != eoFIELD) return false;
      break;
    case etCONST:
      if (Op != eoNOTDEFINED && Op != eoCONST) return false;
      break;
    case etUNARY:
      if (Op != eoNOT && Op != eoMINUS && Op != eoPLUS) return false;
      if (!HasLeft || HasRight || Count != 0) return false;
      return CheckNode(T->LeftExpToken, AllowSubSelects, Depth + 1, MaxDepth);
    case etBINARY:
    case etCOMPARE: {
      // Logical and arithmetic operators are accepted on etBINARY only, while a compare operator
      // is accepted on both kinds. An etCOMPARE node with eoADD therefore fails.
      const bool Arith = Op == eoAND || Op == eoOR || Op == eoADD || Op == eoSUB ||
                         Op == eoMUL || Op == eoDIV || Op == eoMOD;
      if (!IsCompareOperator(Op) && !(T->TokenType == etBINARY && Arith)) return false;
      if (!HasLeft || !HasRight || Count != 0) return false;
      return CheckNode(T->LeftExpToken, AllowSubSelects, Depth + 1, MaxDepth) &&
             CheckNode(T->RightExpToken, AllowSubSelects, Depth + 1, MaxDepth);
    }
    case etEXTBINARY:
      if (!ExtArgRange(Op, AllowSubSelects, Range)) return false;
      break;
    case etFUNC:
      if (!FuncArgRange(Op, Range)) return false;
      break;
    default:
      return false;
  }
  if (T->TokenType != etEXTBINARY && T->TokenType != etFUNC) {
    return !HasLeft && !HasRight && Count == 0 && T->ConstantList() == nullptr;
  }
  if (HasLeft || HasRight) return false;
  // The held form is settled before the range test below, because its single argument is under the
  // minimum of 2 that ExtArgRange gives for eoIN.
  if (const TConstantList* List = T->ConstantList()) {
    // The tested value and at least one held constant.
    if ((Op != eoIN && Op != eoNOTIN) || Count != 1 || List->Count() == 0) return false;
    for (int32_t i = 0; i < List->Count(); ++i) {
      if (List->TokenType(i) != etCONST) return false;
    }
    return T->GetArgumentExpToken(0) != nullptr &&
           CheckNode(T->GetArgumentExpToken(0), AllowSubSelects, Depth + 1, MaxDepth);
  }
  if (Count < Range.Min || (Range.Max >= 0 && Count > Range.Max)) return false;
  for (int32_t i = 0; i < Count; ++i) {
    const TExpToken* Arg = T->GetArgumentExpToken(i);
    if (Arg == nullptr) {
      if (!NilArgumentAllowed(T, i)) return false;
      continue;
    }
    if (!CheckNode(Arg, AllowSubSelects, Depth + 1, MaxDepth)) return false;
  }
  // Both arguments can be dereferenced: the range demands exactly two and the loop above refused
  // nil ones. Three options need at least three results, and a surplus result is accepted.
  if (Op == eoCASE) {
    const TExpToken* Options = T->GetArgumentExpToken(0);
    const TExpToken* Results = T->GetArgumentExpToken(1);
    if (Options->TokenType != etFUNC || Options->TokenOperator != eoCASEOPTION) return false;
    if (Results->TokenType != etFUNC || Results->TokenOperator != eoCASERESULT) return false;
    if (Results->ArgumentCount() < Options->ArgumentCount()) return false;
  }
  if (Op == eoSUBIN || Op == eoNOTSUBIN) {
    if (T->GetArgumentExpToken(1)->TokenType != etFIELD) return false;
  }
  return true;
}

}  // namespace

void ExpTokenTypesToNodeClasses(TExpToken* Token) { Renumber(Token, ExpTokenTypeToNodeClass); }
void NodeClassesToExpTokenTypes(TExpToken* Token) { Renumber(Token, NodeClassToExpTokenType); }

// The root counts as depth 1, so a MaxDepth of 1 accepts a lone leaf and nothing with children. A
// nil tree fails.
bool CheckExpTokenTree(const TExpToken* Token, bool AllowSubSelects, int32_t MaxDepth) {
  return Token != nullptr && CheckNode(Token, AllowSubSelects, 1, MaxDepth);
}

}  // namespace nimbra
