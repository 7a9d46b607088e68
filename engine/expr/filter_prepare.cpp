/*
 * Rebuilds an expression tree for evaluation against records. A recursive walk copies nodes,
 * prepares their children and folds operands that reference no column into constants. Operands of
 * a comparison are folded towards the type of the compared value, and only when that loses
 * nothing. Text equality and LIKE then inspect the folded constant to see whether a prefix
 * comparison can replace them, so folding has to come first. Partly built nodes sit in holders
 * until returned, which releases them when an evaluation throws. The other routines edit trees in
 * place or answer questions through one shared pre-order search.
 */
#include "engine/expr/filter_prepare.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/constant_list.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

// Passed unchanged through the whole recursion. The first three fields feed the evaluations that
// fold constants; the two flags matter only to PrepareTextComparison.
struct PrepareContext {
  void* ClientData;
  pEvaluateFieldCallback FieldCallback;
  LCID LocaleID;
  bool CaseInsensitive;
  bool NoPartialCompare;
};

// A copy of the node's own fields; no children, no arguments.
TExpToken* CopyWithoutArguments(const TExpToken* Source) {
  TExpToken* Node = Source->Arena()->NewToken();
  Node->Copy(*Source);
  // The copy must not share a child with Source, or releasing one tree would reach into the other.
  // Callers attach freshly prepared children afterwards.
  Node->ClearArguments();
  Node->LeftExpToken = nullptr;
  Node->RightExpToken = nullptr;
  return Node;
}

// Whether Converted (in the column's type) stands for exactly the value of
// Original.
bool ConvertedExactly(const TExpToken& Original, const TExpToken& Converted) {
  if (Converted.InvalidValue) return false;
  // A null has no digits to lose, and equal types mean that nothing was converted. String
  // constants compared with a String column end here.
  if (Original.IsNull || Original.DataType == Converted.DataType) return true;
  // Both sides are compared as floating-point values: 1.5 converted to an integer column no longer
  // equals 1.5 and is reported as inexact, while 300 converted to a small integer still equals
  // 300.
  if (IsNumericType(Original.DataType) && IsNumericType(Converted.DataType)) {
    return NodeFloatValue(Original) == NodeFloatValue(Converted);
  }
  if (Original.DataType == kTypeTimeStamp && Converted.DataType == kTypeDate) {
    // A date counts days and a timestamp milliseconds, 86400000 to the day. Day 2 stands for
    // exactly 172800000.0; a timestamp with any time of day left over differs and is inexact.
    return ReadNode<double>(Original) ==
           static_cast<double>(ReadNode<int32_t>(Converted)) * 86400000.0;
  }
  // A Boolean column against an integer compares "non-zero" either way.
  return true;
}

// Declared ahead because the operand helpers below and Prepare call each other.
TExpToken* Prepare(TExpToken* Token, const PrepareContext& C);

// Token serves as its own target, so the constant keeps Token's type. There is no record buffer,
// hence callers check first that Token references no column.
TExpToken* Fold(TExpToken* Token, const PrepareContext& C) {
  return EvaluateAsConstant(Token, Token, nullptr, C.ClientData, C.FieldCallback, C.LocaleID);
}

// For operands without a compared column, such as those of arithmetic, AND or a function. In Qty +
// 1 * 2 the left side is prepared and the right side becomes the constant 2.
TExpToken* PrepareOrFold(TExpToken* Token, const PrepareContext& C) {
  if (Token == nullptr) return nullptr;
  return ContainsField(Token) ? Prepare(Token, C) : Fold(Token, C);
}

// Operand compared with Column: prepared when it references a column, else
// folded to the column's type when that is exact, else to its own type (a
// float beyond every integer included).
TExpToken* PrepareCompared(const TExpToken* Column, TExpToken* Operand, const PrepareContext& C) {
  if (Operand == nullptr) return nullptr;
  if (ContainsField(Operand)) return Prepare(Operand, C);
  // The first fold stays outside the try block below, so an error in the expression itself, such
  // as SQRT(-1), leaves the routine. Its result is kept as the fallback for a conversion that
  // fails or is inexact.
  ExpTokenHolder Own(Fold(Operand, C));
  if (Column == nullptr) return Own.release();
  ExpTokenHolder Converted;
  try {
    Converted.reset(EvaluateAsConstant(Column, Own.get(), nullptr, C.ClientData, C.FieldCallback,
                                       C.LocaleID));
  } catch (const plat::EInvalidOp&) {
    // Only the conversion failed here; the value itself is good and is compared in its own type.
    return Own.release();
  }
  // For Small = 1.5 the converted value has lost its fraction, so the comparison keeps 1.5. For
  // Small = 300 the converted constant is returned and the holder frees the first one.
  if (!ConvertedExactly(*Own.get(), *Converted.get())) return Own.release();
  return Converted.release();
}

// Builds a two-byte Boolean holding 1. The node belongs to the caller, who links it into a tree.
TExpToken* TrueConstant(ExpTokenArena& Arena) {
  TExpToken* Node = Arena.NewToken();
  Node->TokenType = etCONST;
  Node->TokenLiteral = "TRUE";
  Node->DataType = kTypeBoolean;
  Node->SetDataSize(2);
  WriteNode<uint16_t>(*Node, 1);
  return Node;
}

// True for UPPER(Name) against UPPER('x'), false when one side uses LOWER or no case function. It
// has to see the unprepared operands, since folding turns UPPER('x') into a plain constant.
bool SameCaseFunctions(const TExpToken* Column, const TExpToken* Other) {
  return IsCaseFunctionOfField(Column) && IsCaseFunction(Other) &&
         Column->TokenOperator == Other->TokenOperator;
}

// Filter comparisons with a text constant: = 'abc*' compares a prefix.
void PrepareTextComparison(TExpToken* Node, const PrepareContext& C) {
  TExpToken* Right = Node->RightExpToken;
  // Node is already prepared, so a right operand without columns has become a constant by now, and
  // changing it leaves the source tree alone.
  if (Right == nullptr || Right->TokenType != etCONST || Right->DataType != kTypeString) return;
  if (Node->TokenOperator != eoEQ && Node->TokenOperator != eoNE) return;
  // A copy, because the constant's text is overwritten at the end from a slice of this string.
  const std::string Text(NodeText(*Right));
  const bool Partial = HasOnlyTrailingWildcard(Text, '*', 0);
  // With neither a case rule nor a prefix to apply, the plain binary comparison does the job.
  if (!C.CaseInsensitive && !Partial) return;
  Node->TokenType = etCOMPARE;
  Node->CaseInsensitive = C.CaseInsensitive;
  Node->PartialLength = 0;
  // With partial comparison switched off, the asterisk stays in the constant as an ordinary
  // character and PartialLength 0 asks for a comparison of the whole text.
  if (!Partial || C.NoPartialCompare) return;
  // For 'abc**' the last other character is at index 2, giving length 3. A text of asterisks alone
  // has no such character and gives 0.
  const size_t Length = Text.find_last_not_of('*') == std::string::npos
                            ? 0
                            : Text.find_last_not_of('*') + 1;
  if (Length == 0) {
    // = '*' matches every record and <> '*' none.
    Node->TokenType = etBINARY;
    // The operator stays as it was, so = becomes TRUE = TRUE and <> becomes TRUE <> TRUE. The
    // column is gone from the node, which is why its value, null or not, no longer matters. Right
    // dangles after this, hence the immediate return.
    FreeExpTokenTree(Node->LeftExpToken);
    FreeExpTokenTree(Node->RightExpToken);
    Node->LeftExpToken = TrueConstant(*Node->Arena());
    Node->RightExpToken = TrueConstant(*Node->Arena());
    return;
  }
  // 'abc**' ends up as the constant 'abc' with PartialLength 3.
  Node->PartialLength = static_cast<int32_t>(Length);
  SetNodeText(*Right, std::string_view(Text).substr(0, Length));
}

// The literal prefix a LIKE pattern stands for when it is that prefix
// followed only by "%"; false when the pattern is anything else.
bool LikePrefix(std::string_view Pattern, char Escape, std::string& Prefix) {
  if (!HasOnlyTrailingWildcard(Pattern, '%', Escape)) return false;
  // Also refuses an escaped underscore; such a pattern simply stays a LIKE.
  if (Pattern.find('_') != std::string_view::npos) return false;
  Prefix.clear();
  size_t i = 0;
  for (; i < Pattern.size(); ++i) {
    const char Ch = Pattern[i];
    // The character after an escape is taken literally. With "\" as escape, ab\%% yields a, b and
    // a literal %, then stops at the % at index 4, leaving the prefix "ab%".
    if (Escape != 0 && Ch == Escape) {
      if (i + 1 >= Pattern.size()) return false;
      Prefix += Pattern[++i];
    } else if (Ch == '%') {
      break;
    } else {
      Prefix += Ch;
    }
  }
  // Needed because HasOnlyTrailingWildcard looks back just one character. In a\\%b% it takes the
  // first % for escaped, but the loop above reads an escaped backslash followed by a real
  // wildcard, so the "b" found here rejects the pattern.
  if (Pattern.find_first_not_of('%', i) != std::string_view::npos) return false;
  // An empty prefix would give PartialLength 0, which means a comparison of the whole text.
  return !Prefix.empty();
}

void PrepareLike(TExpToken* Source, TExpToken* Node, const PrepareContext& C) {
  TExpToken* Value = Source->GetArgumentExpToken(0);
  TExpToken* Pattern = Source->GetArgumentExpToken(1);
  TExpToken* Escape = Source->GetArgumentExpToken(2);
  // Decided from the source arguments, before the pattern is folded and its case function
  // disappears.
  Node->CaseInsensitive = SameCaseFunctions(Value, Pattern);
  Node->AddArgument(Value ? Prepare(Value, C) : nullptr);
  // A pattern without columns becomes a constant; a String result keeps its type whatever Value's
  // type is. A pattern that references a column can differ from row to row, so the node remains a
  // LIKE.
  Node->AddArgument(Pattern == nullptr       ? nullptr
                    : ContainsField(Pattern) ? Prepare(Pattern, C)
                                             : EvaluateAsConstant(Value, Pattern, nullptr,
                                                                  C.ClientData, C.FieldCallback,
                                                                  C.LocaleID));
  char EscapeChar = 0;
  if (Escape != nullptr) {
    TExpToken* PreparedEscape = Prepare(Escape, C);
    Node->AddArgument(PreparedEscape);
    const std::string_view EscapeText = PreparedEscape ? NodeText(*PreparedEscape) : "";
    // Only the first character counts; 0 means that the pattern has no escape.
    EscapeChar = EscapeText.empty() ? 0 : EscapeText[0];
  }
  TExpToken* NewPattern = Node->GetArgumentExpToken(1);
  if (Node->GetArgumentExpToken(0) == nullptr || NewPattern == nullptr ||
      NewPattern->TokenType != etCONST || NewPattern->DataType != kTypeString) {
    return;
  }
  std::string Prefix;
  if (!LikePrefix(NodeText(*NewPattern), EscapeChar, Prefix)) return;
  // From here the node changes shape from an argument list to a left and right operand. LIKE turns
  // into equality and NOT LIKE into inequality, both limited to the prefix length.
  Node->TokenType = etCOMPARE;
  Node->TokenOperator = Node->TokenOperator == eoLIKE ? eoEQ : eoNE;
  Node->LeftExpToken = Node->GetArgumentExpToken(0);
  Node->RightExpToken = NewPattern;
  TExpToken* PreparedEscape = Node->GetArgumentExpToken(2);
  // A comparison has no place for the escape, so it is freed before its link is lost. Clearing the
  // list then leaves the value and the pattern reachable through the operand links alone.
  FreeExpTokenTree(PreparedEscape);
  Node->ClearArguments();
  Node->PartialLength = static_cast<int32_t>(Prefix.size());
  // Stores the text without escapes and wildcards, so that its length agrees with PartialLength.
  SetNodeText(*NewPattern, Prefix);
}

// Each held constant is folded as an argument would be and held again: a
// constant is never a case function, so the comparison keeps its case.
// A folded item the list cannot hold turns the list into arguments.
void PrepareHeldConstants(TExpToken* Source, TExpToken* Node, const PrepareContext& C) {
  TExpToken* Value = Source->GetArgumentExpToken(0);
  Node->CaseInsensitive = false;
  Node->AddArgument(Value ? Prepare(Value, C) : nullptr);
  // Starts empty; items are added in source order as long as the list can hold them.
  Node->SetConstantList(std::make_unique<TConstantList>());
  ForEachInListItem(*Source, [&](TExpToken& Item) {
    // Every item is judged by itself: in Qty IN (1, 2.5, 3) the 2.5 keeps its own type while 1 and
    // 3 take the column's.
    ExpTokenHolder Folded(PrepareCompared(Value, &Item, C));
    if (Node->ConstantList() != nullptr && TConstantList::Holds(*Folded.get())) {
      Node->ConstantList()->Add(*Folded.get());
      Node->Arena()->Recount(*Node);
    } else {
      // Items already collected move to the arguments before this one is appended, which keeps
      // their order.
      ExpandConstantList(*Node);
      Folded->UpperExpToken = Node;
      Node->AddArgument(Folded.release());
    }
    return true;
  });
}

void PrepareExtBinary(TExpToken* Source, TExpToken* Node, const PrepareContext& C) {
  // Checked first because held constants are not arguments: the loops below would see the tested
  // value and miss the list.
  if (Source->ConstantList() != nullptr) {
    PrepareHeldConstants(Source, Node, C);
    return;
  }
  switch (Source->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: PrepareLike(Source, Node, C); return;
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      TExpToken* Value = Source->GetArgumentExpToken(0);
      // The comparison ignores case only if the value and every other argument use the same case
      // function. UPPER(Name) IN (UPPER('a'), 'b') stays case-sensitive because of 'b'.
      bool Insensitive = IsCaseFunctionOfField(Value);
      for (int32_t i = 1; i < Source->ArgumentCount(); ++i) {
        Insensitive = Insensitive && SameCaseFunctions(Value, Source->GetArgumentExpToken(i));
      }
      Node->CaseInsensitive = Insensitive;
      Node->AddArgument(Value ? Prepare(Value, C) : nullptr);
      // Each list item or bound is folded separately, so one bound of a BETWEEN can be a constant
      // while the other still references a column.
      for (int32_t i = 1; i < Source->ArgumentCount(); ++i) {
        Node->AddArgument(PrepareCompared(Value, Source->GetArgumentExpToken(i), C));
      }
      return;
    }
    case eoSUBIN:
    case eoNOTSUBIN:
      Node->AddArgument(Prepare(Source->GetArgumentExpToken(0), C));
      Node->AddArgument(Prepare(Source->GetArgumentExpToken(1), C));
      return;
    default: return;
  }
}

// Returns a new tree owned by the caller, or null for null. A comparison reached directly is
// copied even if neither side has a column; whether to fold a whole subtree is decided by the
// caller through PrepareOrFold, or by the unary case.
TExpToken* Prepare(TExpToken* Token, const PrepareContext& C) {
  if (Token == nullptr) return nullptr;
  switch (Token->TokenType) {
    case etUNARY: {
      // NOT (1 = 2) becomes a single constant here.
      if (!ContainsField(Token->LeftExpToken)) return Fold(Token, C);
      ExpTokenHolder Node(CopyWithoutArguments(Token));
      Node->LeftExpToken = Prepare(Token->LeftExpToken, C);
      return Node.release();
    }
    case etBINARY: {
      ExpTokenHolder Node(CopyWithoutArguments(Token));
      // AND, OR and arithmetic have no column whose type the operands should take, so each side
      // folds to its own type.
      if (!IsCompareOperator(Token->TokenOperator)) {
        Node->LeftExpToken = PrepareOrFold(Token->LeftExpToken, C);
        Node->RightExpToken = PrepareOrFold(Token->RightExpToken, C);
        return Node.release();
      }
      TExpToken* Left = Token->LeftExpToken;
      Node->CaseInsensitive = SameCaseFunctions(Left, Token->RightExpToken);
      Node->LeftExpToken = Prepare(Left, C);
      // The left operand sets the target type. Both operands must be in place before the text
      // step, which reads the folded right side.
      Node->RightExpToken = PrepareCompared(Left, Token->RightExpToken, C);
      PrepareTextComparison(Node.get(), C);
      return Node.release();
    }
    case etEXTBINARY: {
      ExpTokenHolder Node(CopyWithoutArguments(Token));
      PrepareExtBinary(Token, Node.get(), C);
      return Node.release();
    }
    case etFIELD:
    case etCONST: return CopyWithoutArguments(Token);
    case etFUNC: {
      ExpTokenHolder Node(CopyWithoutArguments(Token));
      // A null argument is added as null, so later arguments keep their positions.
      for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
        Node->AddArgument(PrepareOrFold(Token->GetArgumentExpToken(i), C));
      }
      return Node.release();
    }
    // Node types without a case end here, etCOMPARE among them: a tree that has already been
    // prepared must not be passed in again.
    default: return nullptr;
  }
}

// The walk of the searches: True at the first node Hit accepts; Skip stops
// the descent below a node.
template <class HitFn, class SkipFn>
const TExpToken* Search(const TExpToken* T, HitFn Hit, SkipFn Skip) {
  if (T == nullptr) return nullptr;
  // Hit is asked before Skip, so a node that matches is found even where the descent would stop.
  if (Hit(T)) return T;
  if (Skip(T)) return nullptr;
  switch (T->TokenType) {
    case etUNARY: return Search(T->LeftExpToken, Hit, Skip);
    case etBINARY:
    case etCOMPARE:
      if (const TExpToken* Found = Search(T->LeftExpToken, Hit, Skip)) return Found;
      return Search(T->RightExpToken, Hit, Skip);
    case etEXTBINARY:
    case etFUNC:
      for (int32_t i = 0; i < T->ArgumentCount(); ++i) {
        if (const TExpToken* Found = Search(T->GetArgumentExpToken(i), Hit, Skip)) return Found;
      }
      return nullptr;
    default: return nullptr;
  }
}

bool IsField(const TExpToken* T) { return T->TokenType == etFIELD; }
bool Never(const TExpToken*) { return false; }

}  // namespace

TExpToken* EvaluateAsConstant(const TExpToken* TargetToken, TExpToken* Token,
                              const void* RecordBuffer, void* ClientData,
                              pEvaluateFieldCallback FieldCallback, LCID LocaleID) {
  ExpTokenHolder Node(Token->Arena()->NewToken());
  Node->TokenType = etCONST;
  // The result is left in Token's own value and copied from there, so the new node does not depend
  // on Token afterwards.
  EvaluateExpression(Token, RecordBuffer, ClientData, FieldCallback, LocaleID);
  Node->CopyValue(*Token);
  if (Node->DataType == kTypeString || Node->DataType == TargetToken->DataType) {
    return Node.release();
  }
  bool Overflow = false;
  if (!Node->IsNull) {
    // Both scratch buffers are zero-filled and at least 40 bytes long, whatever the value's size.
    // The inner max keeps a negative data size from turning into a huge unsigned one.
    std::vector<uint8_t> Converted(
        std::max<size_t>(40, static_cast<size_t>(std::max(TargetToken->DataSize(), 0))), 0);
    std::vector<uint8_t> Source(std::max<size_t>(40, NodeValueBytes(*Node.get())), 0);
    std::memcpy(Source.data(), Node->Value(), NodeValueBytes(*Node.get()));
    ConvertConstantValue(Node->DataType, Source.data(), TargetToken->DataType, Overflow,
                         Converted.data(), TargetToken->DataDecimals);
    // The node is resized before its byte count is taken, and the min below keeps the copy inside
    // the Converted buffer.
    Node->SetDataSize(TargetToken->DataSize());
    const size_t Bytes = NodeValueBytes(*Node.get());
    if (Bytes > 0) std::memcpy(Node->Value(), Converted.data(), std::min(Bytes, Converted.size()));
  } else {
    Node->SetDataSize(TargetToken->DataSize());
    ClearNodeValue(*Node.get());
  }
  // The type changes only now because the conversion above still needed the old one as its source
  // type.
  Node->DataType = TargetToken->DataType;
  Node->SubType = TargetToken->SubType;
  Node->DataDecimals = TargetToken->DataDecimals;
  Node->InvalidValue = Overflow;
  return Node.release();
}

TExpToken* PrepareFilterExpression(TExpToken* Token, void* ClientData,
                                   pEvaluateFieldCallback FieldCallback, LCID LocaleID,
                                   bool CaseInsensitive, bool NoPartialCompare) {
  return Prepare(Token, PrepareContext{ClientData, FieldCallback, LocaleID, CaseInsensitive,
                                       NoPartialCompare});
}

bool HasOnlyTrailingWildcard(std::string_view Text, char W, char E) {
  if (Text.empty()) return false;
  const bool HasEscape = E != 0;
  // A leading wildcard is acceptable only if nothing else follows: '***' passes, '*abc' fails.
  if (Text[0] == W && !(HasEscape && W == E)) {
    return Text.find_first_not_of(W) == std::string_view::npos;
  }
  const size_t Last = Text.size() - 1;
  if (Text[Last] != W || (HasEscape && Last > 0 && Text[Last - 1] == E)) return false;
  // Walks back over the closing run. In ab\%% it stops at index 3 and so includes the escaped %;
  // LikePrefix later separates the literal from the wildcard.
  size_t RunStart = Last;
  while (RunStart > 0 && Text[RunStart - 1] == W) --RunStart;
  for (size_t i = 0; i < RunStart; ++i) {
    if (Text[i] != W) continue;
    // An earlier wildcard has to be escaped, as in a\%b%. At index 1, as in \%a%, it is refused
    // even so, and the pattern stays a LIKE.
    if (!(HasEscape && i >= 2 && Text[i - 1] == E)) return false;
  }
  return true;
}

TExpOperator ReverseCompareOperator(const TExpToken* Token) {
  switch (Token->TokenOperator) {
    case eoGT: return eoLT;
    case eoLT: return eoGT;
    case eoGE: return eoLE;
    case eoLE: return eoGE;
    default: return Token->TokenOperator;
  }
}

// Both operands keep the same parent, so no parent link has to change.
TExpToken* SwapOperands(TExpToken* Token) {
  std::swap(Token->LeftExpToken, Token->RightExpToken);
  return Token;
}

// The plain symbols follow the operator so that plan text reads right.
TExpToken* ReverseComparison(TExpToken* Token) {
  static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
      {"<", ">"}, {">", "<"}, {"<=", ">="}, {">=", "<="}};
  const TExpOperator Reversed = ReverseCompareOperator(Token);
  if (Reversed != Token->TokenOperator) {
    for (const auto& [From, To] : kSymbols) {
      if (Token->TokenLiteral == From) {
        Token->TokenLiteral = To;
        // Without the break, "<" changed to ">" would match the next pair and be turned back.
        break;
      }
    }
  }
  Token->TokenOperator = Reversed;
  return SwapOperands(Token);
}

namespace {
// The parent's link that holds Child.
TExpToken** ParentSlot(TExpToken* Child) {
  // Null for a root and for a child held as an argument; ArgumentSlot covers the latter.
  TExpToken* Parent = Child->UpperExpToken;
  if (Parent == nullptr) return nullptr;
  if (Parent->LeftExpToken == Child) return &Parent->LeftExpToken;
  if (Parent->RightExpToken == Child) return &Parent->RightExpToken;
  return nullptr;
}
int32_t ArgumentSlot(TExpToken* Child) {
  TExpToken* Parent = Child->UpperExpToken;
  for (int32_t i = 0; Parent && i < Parent->ArgumentCount(); ++i) {
    if (Parent->GetArgumentExpToken(i) == Child) return i;
  }
  return -1;
}
void SetParentLink(TExpToken* Parent, TExpToken** Slot, int32_t Arg, TExpToken* Value) {
  if (Slot != nullptr) {
    *Slot = Value;
  } else if (Parent != nullptr && Arg >= 0) {
    Parent->SetArgumentExpToken(Arg, Value);
  }
}
}  // namespace

void SwapExpTokens(TExpToken* A, TExpToken* B) {
  TExpToken* ParentA = A->UpperExpToken;
  TExpToken* ParentB = B->UpperExpToken;
  // All places are looked up before any is written. For two operands of one parent, a lookup of B
  // after B had been put in A's place would find the wrong link.
  TExpToken** SlotA = ParentSlot(A);
  TExpToken** SlotB = ParentSlot(B);
  const int32_t ArgA = SlotA ? -1 : ArgumentSlot(A);
  const int32_t ArgB = SlotB ? -1 : ArgumentSlot(B);
  SetParentLink(ParentA, SlotA, ArgA, B);
  SetParentLink(ParentB, SlotB, ArgB, A);
  std::swap(A->UpperExpToken, B->UpperExpToken);
}

void AndExpTokens(TExpToken*& Root, TExpToken* Token) {
  if (Root == nullptr) {
    Root = Token;
    return;
  }
  // Repeated calls grow the tree to the left: a third condition gives (A AND B) AND C. The new
  // root owns both sides, so the caller frees only Root.
  TExpToken* And = Root->Arena()->NewToken();
  And->TokenType = etBINARY;
  And->TokenOperator = eoAND;
  And->TokenLiteral = "AND";
  And->DataType = kTypeBoolean;
  And->SetDataSize(2);
  And->LeftExpToken = Root;
  And->RightExpToken = Token;
  Root->UpperExpToken = And;
  if (Token != nullptr) Token->UpperExpToken = And;
  Root = And;
}

bool ContainsField(const TExpToken* Token) { return Search(Token, IsField, Never) != nullptr; }

bool ContainsConstant(const TExpToken* Token) {
  // A held constant list has no nodes for the search to visit, so its presence counts as a
  // constant.
  return Search(
             Token, [](const TExpToken* T) { return T->TokenType == etCONST || T->ConstantList() != nullptr; },
             Never) != nullptr;
}

bool ContainsNonAggregateField(const TExpToken* Token) {
  // The descent stops at an aggregate: SUM(Qty) > 1 has no field outside one, while SUM(Qty) >
  // Price does.
  return Search(Token, IsField, [](const TExpToken* T) {
           return (T->TokenType == etEXTBINARY || T->TokenType == etFUNC) &&
                  IsAggregateOperator(T->TokenOperator);
         }) != nullptr;
}

bool ContainsNotOperator(const TExpToken* Token) {
  // Any other unary node ends the descent, so a NOT below a minus sign is not reported.
  return Search(
             Token,
             [](const TExpToken* T) { return T->TokenType == etUNARY && T->TokenOperator == eoNOT; },
             [](const TExpToken* T) { return T->TokenType == etUNARY; }) != nullptr;
}

bool ContainsTextSearch(const TExpToken* Token) {
  return Search(
             Token,
             [](const TExpToken* T) { return T->TokenType == etFUNC && T->TokenOperator == eoTEXTSEARCH; },
             Never) != nullptr;
}

bool ContainsAggregate(const TExpToken* Token) {
  // The search does not look below etCOMPARE nodes.
  return Search(
             Token,
             [](const TExpToken* T) {
               return T->TokenType == etFUNC && IsAggregateOperator(T->TokenOperator);
             },
             [](const TExpToken* T) { return T->TokenType == etCOMPARE; }) != nullptr;
}

TExpToken* FindFieldExpToken(TExpToken* Token) {
  // The cast only restores the access the caller already had, since Token came in as non-const.
  return const_cast<TExpToken*>(Search(Token, IsField, Never));
}

}  // namespace nimbra
