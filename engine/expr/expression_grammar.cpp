// The grammar half of TExpressionParser: eight precedence levels, from OR
// (level 1) down to primaries and every function (level 8), and the SQL
// data types.
//
// Every level holds what it built in an ExpTokenHolder until it hands the
// subtree up, so an error anywhere frees everything of this parse.
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/get_engine.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/node_value.h"
#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/paths.h"
#include "platform/rtl/number_text.h"

namespace nimbra {

namespace {

// Clears the permission for "*" in every position where it cannot stand for all fields. The first
// operand of a level still gets the caller's options, because no operator has been seen yet;
// CheckNotAllFields catches that case once one appears.
constexpr TParseOptions WithoutAllFields(TParseOptions Options) {
  return static_cast<TParseOptions>(Options & ~pmAllowAllFields);
}

// Writes the low byte first whatever the byte order of the machine: 258 in four bytes becomes 2,
// 1, 0, 0. SetDataSize must have provided at least Size bytes before the call.
void PutLE(TExpToken* Node, uint64_t Value, int32_t Size) {
  for (int32_t i = 0; i < Size; ++i) Node->Value()[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The stored size includes the closing zero, so "abc" takes 4 bytes and an empty text 1.
void SetString(TExpToken* Node, const std::string& Text) {
  Node->DataType = kTypeString;
  Node->SetDataSize(static_cast<int32_t>(Text.size()) + 1);
  if (!Text.empty()) std::memcpy(Node->Value(), Text.data(), Text.size());
  Node->Value()[Text.size()] = 0;
}

// Restores a value on every exit.
template <typename T>
class ScopedValue {
 public:
  // The old value is captured before the new one is assigned. Since the destructor also runs when
  // a parse error unwinds, the nesting count and the query context are right again for the next
  // parse.
  ScopedValue(T& Ref, T Value) : FRef(Ref), FOld(Ref) { FRef = Value; }
  ~ScopedValue() { FRef = FOld; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& FRef;
  T FOld;
};

struct NamedOperator {
  std::string_view Name;
  TExpOperator Operator;
  // Written to a function's node as its data type while parsing; 0 means the grammar fixes no
  // type, as for ABS, whose result follows its argument.
  uint8_t PresetType;
};

constexpr std::array<NamedOperator, 8> kAggregates = {{
    {"SUM", eoSUM, 0}, {"RUNSUM", eoRUNSUM, 0}, {"COUNT", eoCOUNT, 0}, {"MIN", eoMIN, 0},
    {"MAX", eoMAX, 0}, {"AVG", eoAVG, 0}, {"STDDEV", eoSTDDEV, 0}, {"LIST", eoLIST, 0},
}};

// Functions of one argument "(" L5 ")" (LASTAUTOINC, IDENT_CURRENT: L8).
constexpr std::array<NamedOperator, 31> kOneArgumentFunctions = {{
    {"LOWER", eoLOWER, kTypeString},        {"LCASE", eoLOWER, kTypeString},
    {"UPPER", eoUPPER, kTypeString},        {"UCASE", eoUPPER, kTypeString},
    {"LENGTH", eoLENGTH, kTypeInteger},     {"ABS", eoABS, 0},
    {"ACOS", eoACOS, kTypeFloat},           {"ASIN", eoASIN, kTypeFloat},
    {"ATAN", eoATAN, kTypeFloat},           {"CEILING", eoCEILING, kTypeLargeInt},
    {"CEIL", eoCEILING, kTypeLargeInt},     {"FLOOR", eoFLOOR, kTypeLargeInt},
    {"COS", eoCOS, kTypeFloat},             {"COT", eoCOT, kTypeFloat},
    {"DEGREES", eoDEGREES, kTypeFloat},     {"EXP", eoEXP, kTypeFloat},
    {"LOG", eoLOG, kTypeFloat},             {"LOG10", eoLOG10, kTypeFloat},
    {"RADIANS", eoRADIANS, kTypeFloat},     {"SIN", eoSIN, kTypeFloat},
    {"SQRT", eoSQRT, kTypeFloat},           {"TAN", eoTAN, kTypeFloat},
    {"SIGN", eoSIGN, kTypeInteger},         {"YEARSFROMMSECS", eoMSECSYEARS, kTypeInteger},
    {"DAYSFROMMSECS", eoMSECSDAYS, kTypeInteger}, {"HOURSFROMMSECS", eoMSECSHOURS, kTypeInteger},
    {"MINSFROMMSECS", eoMSECSMINS, kTypeInteger}, {"SECSFROMMSECS", eoMSECSSECS, kTypeInteger},
    {"MSECSFROMMSECS", eoMSECSMSECS, kTypeInteger},
    {"LASTAUTOINC", eoLASTAUTOINC, kTypeInteger}, {"IDENT_CURRENT", eoIDENTCURRENT, kTypeInteger},
}};

// Functions of two arguments with a keyword or "," between them.
struct SeparatedFunction {
  std::string_view Name;
  TExpOperator Operator;
  uint8_t PresetType;
  std::string_view Keyword;  // empty: "," only
  // True where the second argument is read at level 8. A calculation there needs parentheses,
  // because a primary ends before any operator.
  bool SecondIsPrimary;
};

constexpr std::array<SeparatedFunction, 12> kTwoArgumentFunctions = {{
    {"LEFT", eoLEFT, kTypeString, "FOR", false},
    {"RIGHT", eoRIGHT, kTypeString, "FOR", false},
    {"REPEAT", eoREPEAT, kTypeString, "FOR", false},
    {"CONCAT", eoCONCAT, kTypeString, "WITH", false},
    {"POS", eoPOS, kTypeInteger, "IN", false},
    {"POSITION", eoPOS, kTypeInteger, "IN", false},
    {"OCCURS", eoOCCURS, kTypeInteger, "IN", false},
    {"POWER", eoPOWER, kTypeFloat, "TO", false},
    {"ATAN2", eoATAN2, kTypeFloat, "", false},
    {"MOD", eoMOD, 0, "", false},
    {"TEXTSEARCH", eoTEXTSEARCH, kTypeBoolean, "IN", true},
    {"TEXTOCCURS", eoTEXTOCCURS, kTypeWord, "IN", true},
}};

struct ExtractPart {
  std::string_view Name;
  TExpOperator Operator;
};

constexpr std::array<ExtractPart, 10> kExtractParts = {{
    {"YEAR", eoEXTRACTYEAR}, {"MONTH", eoEXTRACTMONTH}, {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY}, {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR}, {"MINUTE", eoEXTRACTMINUTE}, {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
}};

struct DataTypeKeyword {
  std::string_view Name;
  uint8_t DataType;
  uint8_t SubType;
  // kLength makes "(n)" mandatory, while kPrecisionScale makes "(p, s)" optional but complete once
  // it is opened.
  enum { kNone, kLength, kPrecisionScale } Arguments;
};

// Several names share one type and subtype, CHAR and CHARACTER for example, so the node does not
// tell which spelling was used.
constexpr std::array<DataTypeKeyword, 30> kDataTypes = {{
    {"SMALLINT", kTypeSmallInt, 0, DataTypeKeyword::kNone},
    {"WORD", kTypeWord, 0, DataTypeKeyword::kNone},
    {"INTEGER", kTypeInteger, 0, DataTypeKeyword::kNone},
    {"INT", kTypeInteger, 0, DataTypeKeyword::kNone},
    {"LARGEINT", kTypeLargeInt, 0, DataTypeKeyword::kNone},
    {"AUTOINC", kTypeInteger, kSubTypeAutoInc, DataTypeKeyword::kNone},
    {"DECIMAL", kTypeBCD, 0, DataTypeKeyword::kPrecisionScale},
    {"NUMERIC", kTypeBCD, 0, DataTypeKeyword::kPrecisionScale},
    {"FLOAT", kTypeFloat, 0, DataTypeKeyword::kPrecisionScale},
    {"MONEY", kTypeFloat, kSubTypeMoney, DataTypeKeyword::kNone},
    {"CHARACTER", kTypeString, kSubTypeFixedChar, DataTypeKeyword::kLength},
    {"CHAR", kTypeString, kSubTypeFixedChar, DataTypeKeyword::kLength},
    {"VARCHAR", kTypeString, 0, DataTypeKeyword::kLength},
    {"WIDECHAR", kTypeString, kSubTypeWideChar, DataTypeKeyword::kLength},
    {"GUID", kTypeString, kSubTypeGuid, DataTypeKeyword::kNone},
    {"BYTES", kTypeBytes, 0, DataTypeKeyword::kLength},
    {"BINARY", kTypeBytes, 0, DataTypeKeyword::kLength},
    {"VARBYTES", kTypeVarBytes, 0, DataTypeKeyword::kLength},
    {"VARBINARY", kTypeVarBytes, 0, DataTypeKeyword::kLength},
    {"DATE", kTypeDate, 0, DataTypeKeyword::kNone},
    {"TIME", kTypeTime, 0, DataTypeKeyword::kNone},
    {"TIMESTAMP", kTypeTimeStamp, 0, DataTypeKeyword::kNone},
    {"BOOLEAN", kTypeBoolean, 0, DataTypeKeyword::kNone},
    {"BOOL", kTypeBoolean, 0, DataTypeKeyword::kNone},
    {"BIT", kTypeBoolean, 0, DataTypeKeyword::kNone},
    {"BLOB", kTypeBlob, 0, DataTypeKeyword::kNone},
    {"LONGVARBINARY", kTypeBlob, 0, DataTypeKeyword::kNone},
    {"LONGVARCHAR", kTypeBlob, kSubTypeMemo, DataTypeKeyword::kNone},
    {"MEMO", kTypeBlob, kSubTypeMemo, DataTypeKeyword::kNone},
    {"GRAPHIC", kTypeBlob, kSubTypeGraphic, DataTypeKeyword::kNone},
}};

}  // namespace

// ---- Nodes --------------------------------------------------------------------

TExpToken* TExpressionParser::GetNewExpToken(TExpTokenType Type, TExpOperator Operator) {
  // The literal and position come from the saved token, so MarkSaveToken must have run at the
  // token where the node begins. The literal reaches from there through the current token, which
  // is why callers create the node before or after NextToken with care. The caller has to hold the
  // result or attach it before anything can raise an error.
  TExpToken* Node = FArena.NewToken();
  Node->TokenType = Type;
  Node->TokenOperator = Operator;
  Node->TokenLiteral = SaveTokenLiteralString();
  Node->Line = CurSaveTokenLine();
  Node->Column = CurSaveTokenColumn();
  Node->SourceObject = FObjectContext;
  return Node;
}

// Call this once all children are attached and finished, because the height is one more than the
// highest child. In a + b * c the product has height 2 and the sum 3. Leaves skip this call and
// keep their initial height. When the limit is exceeded the caller's holder still owns the node
// and frees it with its children.
void TExpressionParser::FinishNode(TExpToken* Node) {
  int32_t Height = 0;
  auto Take = [&Height](const TExpToken* Child) {
    if (Child != nullptr) Height = std::max(Height, Child->Height);
  };
  Take(Node->LeftExpToken);
  Take(Node->RightExpToken);
  for (int32_t i = 0; i < Node->ArgumentCount(); ++i) Take(Node->GetArgumentExpToken(i));
  Node->Height = Height + 1;
  if (Node->Height > kMaxParseTreeHeight) {
    GeneralError(CurLine(), CurColumn(), "Expression nested too deeply");
  }
}

// A "*" is accepted as a first operand before the parser knows what follows. This refuses it as
// soon as an operator does, as in * + 1.
void TExpressionParser::CheckNotAllFields(const TExpToken* Token) {
  if (Token->TokenType == etFIELD && Token->FieldName == "*") InvalidExpressionError(true);
}

// Lets LEFT(a FOR 2) and LEFT(a, 2) share one path. Expected is the wording for the error and
// normally names both forms.
void TExpressionParser::SkipSeparator(std::string_view Keyword, std::string_view Expected) {
  if (CheckTokenSymbol(Keyword) || CheckToken(',')) {
    NextToken();
    return;
  }
  ExpectedExpressionError(Expected, false);
}

// ---- Levels 1 to 3: OR, AND, NOT -------------------------------------------------

TExpToken* TExpressionParser::ParseExpression1(TParseOptions Options) {
  // The loop makes the operator left-associative: a OR b OR c becomes (a OR b) OR c. A long chain
  // therefore adds height rather than recursion, and FinishNode is what limits it.
  ExpTokenHolder Left(ParseExpression2(Options));
  while (CheckTokenSymbol("OR")) {
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    ExpTokenHolder Node(GetNewExpToken(etBINARY, eoOR));
    Node->DataType = kTypeBoolean;
    NextToken();
    // Left moves into the node before the right side is parsed, so an error there frees both
    // through one holder.
    Node->LeftExpToken = Left.release();
    Node->RightExpToken = ParseExpression2(WithoutAllFields(Options));
    FinishNode(Node.get());
    Left.reset(Node.release());
  }
  return Left.release();
}

// Works like level 1 one step tighter, so a OR b AND c groups as a OR (b AND c).
TExpToken* TExpressionParser::ParseExpression2(TParseOptions Options) {
  ExpTokenHolder Left(ParseExpression3(Options));
  while (CheckTokenSymbol("AND")) {
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    ExpTokenHolder Node(GetNewExpToken(etBINARY, eoAND));
    Node->DataType = kTypeBoolean;
    NextToken();
    Node->LeftExpToken = Left.release();
    Node->RightExpToken = ParseExpression3(WithoutAllFields(Options));
    FinishNode(Node.get());
    Left.reset(Node.release());
  }
  return Left.release();
}

// NOT covers one whole comparison: NOT a = 1 AND b reads as (NOT (a = 1)) AND b.
TExpToken* TExpressionParser::ParseExpression3(TParseOptions Options) {
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(Options);
  MarkSaveToken();
  ExpTokenHolder Node(GetNewExpToken(etUNARY, eoNOT));
  Node->DataType = kTypeBoolean;
  NextToken();
  Node->LeftExpToken = ParseExpression4(WithoutAllFields(Options));
  FinishNode(Node.get());
  return Node.release();
}

// ---- Level 4: one comparison ------------------------------------------------------

TExpToken* TExpressionParser::ParseExpression4(TParseOptions Options) {
  ExpTokenHolder Left(ParseExpression5(Options));
  return ParseComparison(Left.release(), Options);
}

// Takes ownership of LeftOperand at once and returns it unchanged when no comparison follows. At
// most one comparison is read: in a = b = c the second "=" is left as the current token for the
// caller.
TExpToken* TExpressionParser::ParseComparison(TExpToken* LeftOperand, TParseOptions Options) {
  ExpTokenHolder Left(LeftOperand);
  const TParseOptions Inner = WithoutAllFields(Options);
  const bool Ext = (Options & pmAllowExtPredicates) != 0;
  ExpTokenHolder Node;

  // Expects the last character of the operator to be current, so the literal covers both
  // characters of "<=". The right side is a level 5 expression, so a = b + 1 compares a with the
  // sum.
  auto Binary = [&](TExpOperator Op) {
    Node.reset(GetNewExpToken(etBINARY, Op));
    Node->DataType = kTypeBoolean;
    NextToken();
    Node->LeftExpToken = Left.release();
    Node->RightExpToken = ParseExpression5(Inner);
  };

  if (CheckToken('=')) {
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    Binary(eoEQ);
  } else if (CheckToken('<') || CheckToken('>')) {
    CheckNotAllFields(Left.get());
    // Remembered now because NextToken replaces the character. The second character then decides:
    // "<>" and "><" both mean not equal, "=" gives the inclusive form, and anything else already
    // belongs to the right operand.
    const bool Less = CheckToken('<');
    MarkSaveToken();
    NextToken();
    if (CheckToken(Less ? '>' : '<')) {
      Binary(eoNE);
    } else if (CheckToken('=')) {
      Binary(Less ? eoLE : eoGE);
    } else {
      // The operator is the saved token alone: its literal ends before the
      // token now current.
      Node.reset(GetNewExpToken(etBINARY, Less ? eoLT : eoGT));
      Node->TokenLiteral = Less ? "<" : ">";
      Node->DataType = kTypeBoolean;
      Node->LeftExpToken = Left.release();
      Node->RightExpToken = ParseExpression5(Inner);
    }
  } else if (CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("IN") ||
             CheckTokenSymbol("NOT")) {
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    // After an operand, NOT has to introduce LIKE, BETWEEN or IN. That is checked before the
    // option below, so a NOT x reports the missing expression even where these predicates are not
    // allowed.
    const bool Negated = CheckTokenSymbol("NOT");
    if (Negated) {
      NextToken();
      if (!CheckTokenSymbol("LIKE") && !CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("IN")) {
        ExpectedExpressionError("expression", false);
      }
    }
    if (!Ext) InvalidExpressionError(Negated);
    if (CheckTokenSymbol("LIKE")) {
      Node.reset(GetNewExpToken(etEXTBINARY, Negated ? eoNOTLIKE : eoLIKE));
      Node->DataType = kTypeBoolean;
      NextToken();
      Node->AddArgument(Left.release());
      Node->AddArgument(ParseExpression5(Inner));
      // The escape text is an optional third argument, so a LIKE node has either two or three.
      if (CheckTokenSymbol("ESCAPE")) {
        NextToken();
        Node->AddArgument(ParseExpression8(Inner));
      }
    } else if (CheckTokenSymbol("BETWEEN")) {
      Node.reset(GetNewExpToken(etEXTBINARY, Negated ? eoNOTBETWEEN : eoBETWEEN));
      Node->DataType = kTypeBoolean;
      NextToken();
      Node->AddArgument(Left.release());
      Node->AddArgument(ParseExpression5(Inner));
      // The bounds are read at level 5, which stops before AND. In a BETWEEN 1 AND 2 AND b the
      // first AND is taken here, and the second is left for level 2.
      if (!CheckTokenSymbol("AND")) ExpectedExpressionError("AND", false);
      NextToken();
      Node->AddArgument(ParseExpression5(Inner));
    } else {
      Node.reset(GetNewExpToken(etEXTBINARY, Negated ? eoNOTIN : eoIN));
      Node->DataType = kTypeBoolean;
      NextToken();
      // The tested operand is argument 0. ParseInList relies on this: a count of 1 means that no
      // list item has become an argument so far.
      Node->AddArgument(Left.release());
      ErrorIfNotSkipToken('(');
      if (CheckTokenSymbol("SELECT")) {
        // Only the word after the parenthesis tells a sub-select from a list, so the operator set
        // above is corrected here.
        Node->TokenOperator = Negated ? eoNOTSUBIN : eoSUBIN;
        ParseSubSelect(Node.get(), Options);
      } else {
        ParseInList(Node.get(), Inner);
      }
      ErrorIfNotSkipToken(')');
    }
  } else if (CheckTokenSymbol("IS")) {
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    NextToken();
    bool Negated = false;
    if (CheckTokenSymbol("NOT")) {
      Negated = true;
      NextToken();
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
    } else if (!CheckTokenSymbol("NULL")) {
      ExpectedExpressionError("NULL or NOT", false);
    }
    if (!Ext) InvalidExpressionError(true);
    // IS NULL has no operator of its own: it becomes an equality, and IS NOT NULL an inequality,
    // with a NULL constant on the right.
    Node.reset(GetNewExpToken(etBINARY, Negated ? eoNE : eoEQ));
    Node->DataType = kTypeBoolean;
    Node->LeftExpToken = Left.release();
    TExpToken* Null = GetNewExpToken(etCONST, eoNOTDEFINED);
    Node->RightExpToken = Null;
    // GetNewExpToken gave the constant the text of the IS phrase, which already belongs to the
    // comparison node.
    Null->TokenLiteral.clear();
    Null->IsNull = true;
    NextToken();
  } else {
    return Left.release();
  }
  FinishNode(Node.get());
  return Node.release();
}

// Constants go into the node's constant list as they come, so that a long
// list never holds a node per item; the first item that is not a constant
// (a column, a parameter, a calculation) turns the list back into
// arguments.
void TExpressionParser::ParseInList(TExpToken* Node, TParseOptions Options) {
  ExpTokenHolder Lone;
  do {
    // True until the first item is stored as an argument. From then on every item goes in as an
    // argument, which keeps the order: (1, 2, b) first collects 1 and 2, then b expands them and
    // the arguments are the operand, 1, 2 and b.
    if (Node->ArgumentCount() == 1) {
      if (Lone.get() == nullptr) {
        Lone.reset(FArena.NewToken());
        Lone->TokenType = etCONST;
        Lone->SourceObject = FObjectContext;
      }
      if (ParseLoneConstant(*Lone.get())) {
        if (!TConstantList::Holds(*Lone.get())) {
          ExpandConstantList(*Node);
          // Lone is overwritten by the next item, so a value that the list cannot hold needs a
          // node of its own. The continue jumps to the loop condition, which still consumes the
          // comma.
          Node->AddArgument(CopyExpTokenTree(Lone.get(), FArena));
          continue;
        }
        if (Node->ConstantList() == nullptr) Node->SetConstantList(std::make_unique<TConstantList>());
        Node->ConstantList()->Add(*Lone.get());
        // Adding to the list creates no node, so the arena has to recount this one before its byte
        // limit is checked. Without that, a very long list would grow unnoticed.
        FArena.Recount(*Node);
        FArena.CheckByteLimit();
        continue;
      }
    }
    ExpTokenHolder Item(ParseExpression5(Options));
    // A parameter looks like a constant but must keep its node, because the statement has
    // registered that node to receive a value later. A constant whose query context differs from
    // the IN node's also stays a separate argument.
    const bool Constant = Node->ArgumentCount() == 1 && TConstantList::Holds(*Item.get()) &&
                          Item->TokenLiteral != "?" && Item->SourceObject == Node->SourceObject;
    if (!Constant) {
      ExpandConstantList(*Node);
      Node->AddArgument(Item.release());
      continue;
    }
    if (Node->ConstantList() == nullptr) Node->SetConstantList(std::make_unique<TConstantList>());
    Node->ConstantList()->Add(*Item.get());
    FArena.Recount(*Node);
  } while (SkipToken(','));
}

// A number or text standing alone as a list item ("," or ")" after it) is
// read into Item, one node reused for every such item, instead of into a
// node of its own: the same fields the primary expression gives it.
bool TExpressionParser::ParseLoneConstant(TExpToken& Item) {
  if (Token() != tkInteger && Token() != tkNumber && Token() != tkString) return false;
  // Looks ahead in the text without moving the scanner, so returning false leaves the item for the
  // ordinary parser. 1 + 2 is turned away at "+". A comment before the comma also leads to the
  // ordinary path.
  size_t Next = FPtr;
  while (At(Next) != 0 && static_cast<unsigned char>(At(Next)) <= ' ') ++Next;
  if (At(Next) != ',' && At(Next) != ')') return false;
  MarkSaveToken();
  ClearNodeValue(Item);
  Item.TokenLiteral = SaveTokenLiteralString();
  Item.Line = CurSaveTokenLine();
  Item.Column = CurSaveTokenColumn();
  Item.DataType = 0;
  // Must be reset because ReadNumber does not touch it: in ('', 5) the empty text sets IsNull, and
  // 5 would otherwise inherit it.
  Item.IsNull = false;
  if (Token() == tkString) {
    ReadString(Item);
  } else {
    ReadNumber(Item);
  }
  NextToken();
  return true;
}

void TExpressionParser::ParseSubSelect(TExpToken* Node, TParseOptions Options) {
  // A sub-query has to be registered with an enclosing query, so without a query context it is
  // refused even when the option is set.
  if ((Options & pmAllowSubSelects) == 0 || FObjectContext == nullptr) {
    InvalidExpressionError(false);
  }
  // A sub-select nests like a parenthesis: its parse recurses through the
  // whole grammar again.
  ScopedValue<int32_t> Nesting(FNesting, FNesting + 1);
  if (FNesting > kMaxParseNesting) GeneralError(CurLine(), CurColumn(), "Expression nested too deeply");
  MarkSaveToken();
  TExpToken* Holder = GetNewExpToken(etFIELD, eoNOTDEFINED);
  // Attached before the query is parsed, so an error inside the sub-select frees it together with
  // Node.
  Node->AddArgument(Holder);
  ExprQuery* Calling = FObjectContext;
  ExprQuery* SubQuery = Calling->AddSubSelect();
  Holder->SourceObject = SubQuery;
  {
    // Nodes made while the sub-query is parsed must carry it as their SourceObject. The scope ends
    // before the rest of the outer expression is read, and an error restores the outer query too.
    ScopedValue<ExprQuery*> Context(FObjectContext, SubQuery);
    SubQuery->ParseQuery(Calling);
  }
  // Taken after parsing, when the extent of the statement is known.
  Holder->TokenLiteral = SubQuery->StatementText();
}

// ---- Levels 5 to 7: sums, products, signs -----------------------------------------

TExpToken* TExpressionParser::ParseExpression5(TParseOptions Options) {
  ExpTokenHolder Left(ParseExpression6(Options));
  for (;;) {
    TExpOperator Op;
    if (CheckToken('+')) Op = eoADD;
    else if (CheckToken('-')) Op = eoSUB;
    else if (CheckToken('|')) Op = eoADD;
    else break;
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    if (CheckToken('|')) {
      NextToken();
      // Checks the second bar without skipping it, so that the node's literal covers both. The
      // NextToken below moves past it.
      ErrorIfNotToken('|');
    }
    ExpTokenHolder Node(GetNewExpToken(etBINARY, Op));
    // Read while Left still holds the operand; after the release below the holder is empty. The
    // type is provisional, since the right operand is not yet known.
    Node->DataType = Left->DataType;
    NextToken();
    Node->LeftExpToken = Left.release();
    Node->RightExpToken = ParseExpression6(WithoutAllFields(Options));
    FinishNode(Node.get());
    Left.reset(Node.release());
  }
  return Left.release();
}

TExpToken* TExpressionParser::ParseExpression6(TParseOptions Options) {
  ExpTokenHolder Left(ParseExpression7(Options));
  for (;;) {
    TExpOperator Op;
    if (CheckToken('*')) Op = eoMUL;
    else if (CheckToken('/')) Op = eoDIV;
    else if (CheckTokenSymbol("MOD")) Op = eoMOD;
    else break;
    CheckNotAllFields(Left.get());
    MarkSaveToken();
    ExpTokenHolder Node(GetNewExpToken(etBINARY, Op));
    Node->DataType = Left->DataType;
    NextToken();
    Node->LeftExpToken = Left.release();
    Node->RightExpToken = ParseExpression7(WithoutAllFields(Options));
    FinishNode(Node.get());
    Left.reset(Node.release());
  }
  return Left.release();
}

// Takes one sign and then a primary, so -a * b is (-a) * b, and - -5 is refused because level 8
// knows no sign.
TExpToken* TExpressionParser::ParseExpression7(TParseOptions Options) {
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(Options);
  const char Sign = Token();
  MarkSaveToken();
  ExpTokenHolder Node(GetNewExpToken(etUNARY, Sign == '-' ? eoMINUS : eoPLUS));
  NextToken();
  Node->LeftExpToken = ParseExpression8(WithoutAllFields(Options));
  Node->DataType = Node->LeftExpToken->DataType;
  // Joins the sign directly to the operand's text, so "- 5" is recorded as "-5". The number itself
  // stays a positive constant below the sign node.
  Node->TokenLiteral = std::string(1, Sign) + Node->LeftExpToken->TokenLiteral;
  FinishNode(Node.get());
  return Node.release();
}

// ---- Level 8: primaries ---------------------------------------------------------------

TExpToken* TExpressionParser::ParseExpression8(TParseOptions Options) {
  ScopedValue<int32_t> Nesting(FNesting, FNesting + 1);
  // The extra level is for the innermost operand: with a limit of 2, ((a)) opens three primaries
  // and still passes. Parentheses, function arguments and CASE all come through here, so this one
  // check bounds their recursion.
  if (FNesting > kMaxParseNesting + 1) {
    GeneralError(CurLine(), CurColumn(), "Expression nested too deeply");
  }
  // ParsePrimary and the functions it calls take their literal and position from this mark.
  MarkSaveToken();
  return ParsePrimary(Options);
}

TExpToken* TExpressionParser::ParsePrimary(TParseOptions Options) {
  switch (Token()) {
    case tkInteger:
    case tkNumber:
      return ParseNumber();
    case tkString: {
      ExpTokenHolder Node(GetNewExpToken(etCONST, eoNOTDEFINED));
      ReadString(*Node.get());
      NextToken();
      return Node.release();
    }
    case tkCharCode:
      return ParseCharCode();
    case tkBracketName:
    case tkQuotedName:
      return ParseColumn(Options);
    case tkIdentifier:
      return ParseIdentifier(Options);
    case '(': {
      NextToken();
      // Returns the inner tree itself, so parentheses affect grouping but leave no node. Starting
      // again at level 1 allows full conditions inside.
      ExpTokenHolder Inner(ParseExpression1(WithoutAllFields(Options)));
      ErrorIfNotSkipToken(')');
      return Inner.release();
    }
    case '*': {
      if ((Options & pmAllowAllFields) == 0) InvalidExpressionError(false);
      ExpTokenHolder Node(GetNewExpToken(etFIELD, eoNOTDEFINED));
      Node->FieldName = "*";
      NextToken();
      return Node.release();
    }
    case '?': {
      if ((Options & pmAllowParameters) == 0) InvalidExpressionError(false);
      ExpTokenHolder Node(GetNewExpToken(etCONST, eoNOTDEFINED));
      // A parameter counts as NULL until the statement stores a value in it.
      Node->IsNull = true;
      NextToken();
      // The owner receives the node's address in parse order while the tree keeps ownership, so
      // this node must not be replaced by a copy later in the parse.
      if (FOwner != nullptr) FOwner->AddConstantParameter(Node.get());
      return Node.release();
    }
    default:
      ExpectedExpressionError("expression", false);
  }
}

void TExpressionParser::ReadString(TExpToken& Node) {
  const std::string Text = TokenAsString();
  SetString(&Node, Text);
  // An empty text constant is treated as NULL, though its value still holds the closing zero.
  Node.IsNull = Text.empty();
}

TExpToken* TExpressionParser::ParseNumber() {
  ExpTokenHolder Node(GetNewExpToken(etCONST, eoNOTDEFINED));
  ReadNumber(*Node.get());
  NextToken();
  return Node.release();
}

void TExpressionParser::ReadNumber(TExpToken& Target) {
  const std::string Text = TokenLiteralString();
  TExpToken* Node = &Target;
  int32_t Int32;
  int64_t Int64;
  // Tries the narrowest type first: 5 takes four bytes, 3000000000 eight, and 9223372036854775808
  // no longer fits an integer and becomes a float. Signs are handled outside, so in -2147483648
  // the digits alone are tested and become a 64-bit constant.
  if (Token() == tkInteger && plat::TryTextToInt(Text, Int32)) {
    Node->DataType = kTypeInteger;
    Node->SetDataSize(4);
    PutLE(Node, static_cast<uint32_t>(Int32), 4);
  } else if (Token() == tkInteger && plat::TryTextToInt64(Text, Int64)) {
    Node->DataType = kTypeLargeInt;
    Node->SetDataSize(8);
    PutLE(Node, static_cast<uint64_t>(Int64), 8);
  } else {
    // from_chars reads "." as the decimal point whatever the locale, and
    // reports values beyond the double range instead of an infinity.
    double Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Ptr, Error] = std::from_chars(Text.data(), End, Value);
    // The number must be used up to its last character: for 12E the conversion stops before the E,
    // so the literal is refused. 1E999 fails as out of range.
    if (Error != std::errc() || Ptr != End) ExpectedExpressionError("numeric expression", false);
    // The bit pattern is copied to an integer so that PutLE can store the float in the same byte
    // order as the integers.
    uint64_t Bits;
    std::memcpy(&Bits, &Value, 8);
    Node->DataType = kTypeFloat;
    Node->SetDataSize(8);
    PutLE(Node, Bits, 8);
  }
}

TExpToken* TExpressionParser::ParseCharCode() {
  const std::string Digits = TokenLiteralString().substr(1);
  int32_t Code = -1;
  // Limiting the length to three digits rules out overflow. #065 gives the one-character text "A",
  // while #256, a bare # and the four-digit #0065 are refused. Unlike an empty text, #0 is not
  // NULL.
  if (!Digits.empty() && Digits.size() <= 3) {
    Code = 0;
    for (char c : Digits) Code = Code * 10 + (c - '0');
  }
  if (Code < 0 || Code > 255) ExpectedExpressionError("character constant", false);
  ExpTokenHolder Node(GetNewExpToken(etCONST, eoNOTDEFINED));
  SetString(Node.get(), std::string(1, static_cast<char>(Code)));
  NextToken();
  return Node.release();
}

TExpToken* TExpressionParser::ParseColumn(TParseOptions Options) {
  ExpTokenHolder Node(GetNewExpToken(etFIELD, eoNOTDEFINED));
  const std::string First = TrimBlanks(TokenAsString());
  // Assumed to be the column until a dot follows; then it becomes the table part, and FieldName is
  // replaced below.
  Node->FieldName = First;
  NextToken();
  if (!CheckToken('.')) return Node.release();
  if ((Options & pmAllowTableQualifier) == 0) InvalidExpressionError(false);
  NextToken();
  std::string Second;
  if (TokenIsSymbol()) {
    Second = TrimBlanks(TokenAsString());
  } else if (CheckToken('*')) {
    // t.* needs two permissions, the table qualifier checked above and all-fields here.
    if ((Options & pmAllowAllFields) == 0) InvalidExpressionError(false);
    Second = "*";
  } else {
    ExpectedExpressionError("identifier", false);
  }
  // Taken again now that the second name is current, so the literal covers the qualified name and
  // not just its first part.
  Node->TokenLiteral = SaveTokenLiteralString();
  Node->SourceAlias =
      ExtractTableName(First, GetEngine().DataExtension());
  Node->FieldName = Second;
  NextToken();
  return Node.release();
}

// The order decides what a bare name means: aggregate, built-in function, registered function,
// then column. A column named like a function has to be bracketed or quoted, because those tokens
// go straight to ParseColumn.
TExpToken* TExpressionParser::ParseIdentifier(TParseOptions Options) {
  const TParseOptions Inner = WithoutAllFields(Options);
  for (const NamedOperator& Aggregate : kAggregates) {
    if (!CheckTokenSymbol(Aggregate.Name)) continue;
    if ((Options & pmAllowAggregates) == 0) InvalidExpressionError(false);
    ExpTokenHolder Node(GetNewExpToken(etFUNC, Aggregate.Operator));
    NextToken();
    ErrorIfNotSkipToken('(');
    // COUNT is the one aggregate that adds the all-fields permission, so COUNT(*) parses while
    // SUM(*) is refused. Even here COUNT(*) + * fails, since nothing outside the parentheses gains
    // it.
    Node->AddArgument(ParseExpression5(Aggregate.Operator == eoCOUNT
                                           ? static_cast<TParseOptions>(Options | pmAllowAllFields)
                                           : Inner));
    if (Aggregate.Operator == eoLIST && SkipToken(',')) Node->AddArgument(ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    FinishNode(Node.get());
    return Node.release();
  }
  if (TExpToken* Function = ParseFunction(Options)) return Function;
  // Looked up only after the built-in names failed, so a registered function cannot replace one of
  // them.
  if (const TFunctionDefinition* Def = GetEngine().GetFunctionDefinitionByName(TokenLiteralString())) {
    return ParseCustomFunction(Options, *Def);
  }
  return ParseColumn(Options);
}

// Built-in functions and the keywords TRUE, FALSE, NULL; nil when the
// identifier is none of them.
TExpToken* TExpressionParser::ParseFunction(TParseOptions Options) {
  const TParseOptions Inner = WithoutAllFields(Options);
  ExpTokenHolder Node;
  // Creates the node while the function's name is still current, so its literal is the name alone,
  // and then steps past it. An operator that depends on the name must be chosen before this call.
  auto Begin = [&](TExpOperator Op, uint8_t Type) {
    Node.reset(GetNewExpToken(etFUNC, Op));
    Node->DataType = Type;
    NextToken();
  };
  // The height check runs before the release, so a tree that is too high is still freed by Node.
  auto Finish = [&]() {
    FinishNode(Node.get());
    return Node.release();
  };

  for (const NamedOperator& F : kOneArgumentFunctions) {
    if (!CheckTokenSymbol(F.Name)) continue;
    Begin(F.Operator, F.PresetType);
    ErrorIfNotSkipToken('(');
    const bool Primary = F.Operator == eoLASTAUTOINC || F.Operator == eoIDENTCURRENT;
    Node->AddArgument(Primary ? ParseExpression8(Inner) : ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  for (const SeparatedFunction& F : kTwoArgumentFunctions) {
    if (!CheckTokenSymbol(F.Name)) continue;
    Begin(F.Operator, F.PresetType);
    ErrorIfNotSkipToken('(');
    // Level 5 leaves keywords such as IN to the separator. Read at level 1, the first argument of
    // POS('a' IN Name) would swallow IN as a predicate.
    Node->AddArgument(ParseExpression5(Inner));
    if (F.Keyword.empty()) {
      ErrorIfNotSkipToken(',');
    } else {
      SkipSeparator(F.Keyword, std::string(F.Keyword) + " or ,");
    }
    Node->AddArgument(F.SecondIsPrimary ? ParseExpression8(Inner) : ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("SUBSTRING")) {
    Begin(eoSUBSTRING, kTypeString);
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression5(Inner));
    SkipSeparator("FROM", "FROM or ,");
    Node->AddArgument(ParseExpression5(Inner));
    // The length is optional: SUBSTRING(s FROM 1) has two arguments and SUBSTRING(s FROM 1 FOR 2)
    // three.
    if (CheckTokenSymbol("FOR") || CheckToken(',')) {
      NextToken();
      Node->AddArgument(ParseExpression5(Inner));
    }
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("REPLACE")) {
    Begin(eoREPLACE, kTypeString);
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression5(Inner));
    SkipSeparator("WITH", "WITH or ,");
    Node->AddArgument(ParseExpression5(Inner));
    SkipSeparator("IN", "IN or ,");
    Node->AddArgument(ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("ROUND") || CheckTokenSymbol("TRUNCATE") || CheckTokenSymbol("TRUNC")) {
    Begin(CheckTokenSymbol("ROUND") ? eoROUND : eoTRUNCATE, 0);
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression5(Inner));
    if (CheckTokenSymbol("TO") || CheckToken(',')) {
      NextToken();
      Node->AddArgument(ParseExpression8(Inner));
    }
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("TRIM")) {
    // Starts as BOTH and is corrected by the word inside the parentheses, which is mandatory. The
    // characters to trim come first and the text second.
    Begin(eoTRIMBOTH, kTypeString);
    ErrorIfNotSkipToken('(');
    if (CheckTokenSymbol("LEADING")) Node->TokenOperator = eoTRIMLEADING;
    else if (CheckTokenSymbol("TRAILING")) Node->TokenOperator = eoTRIMTRAILING;
    else if (!CheckTokenSymbol("BOTH")) ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
    NextToken();
    Node->AddArgument(ParseExpression8(Inner));
    SkipSeparator("FROM", "FROM or ,");
    Node->AddArgument(ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("LTRIM") || CheckTokenSymbol("RTRIM") || CheckTokenSymbol("ALLTRIM")) {
    const TExpOperator Op = CheckTokenSymbol("LTRIM")   ? eoTRIMLEADING
                            : CheckTokenSymbol("RTRIM") ? eoTRIMTRAILING
                                                        : eoTRIMBOTH;
    Begin(Op, kTypeString);
    // LTRIM(Name) is built as if it were TRIM(LEADING ' ' FROM Name), so the short forms need no
    // separate evaluation. The blank has no text of its own to point to and borrows the function's
    // position.
    TExpToken* Blank = FArena.NewToken();
    Node->AddArgument(Blank);
    Blank->TokenType = etCONST;
    Blank->TokenLiteral = "' '";
    Blank->Line = Node->Line;
    Blank->Column = Node->Column;
    Blank->SourceObject = FObjectContext;
    SetString(Blank, " ");
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("EXTRACT")) {
    // The undefined operator marks that no part has matched yet; if it is still there after the
    // loop, the word is not a known part.
    Begin(eoNOTDEFINED, kTypeInteger);
    ErrorIfNotSkipToken('(');
    for (const ExtractPart& Part : kExtractParts) {
      if (CheckTokenSymbol(Part.Name)) Node->TokenOperator = Part.Operator;
    }
    if (Node->TokenOperator == eoNOTDEFINED) {
      ExpectedExpressionError(
          "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
    }
    NextToken();
    SkipSeparator("FROM", "FROM or ,");
    Node->AddArgument(ParseExpression5(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("CAST")) {
    Begin(eoCAST, 0);
    ErrorIfNotSkipToken('(');
    // Read at level 1, so a condition can be cast too. The target type is then written into the
    // CAST node itself, and a length or precision follows the operand as further arguments.
    Node->AddArgument(ParseExpression1(Inner));
    SkipSeparator("AS", "AS or ,");
    ParseDataTypeExpression(Node.get(), Inner, false);
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("IF") || CheckTokenSymbol("IFNULL")) {
    const bool IsIf = CheckTokenSymbol("IF");
    // The first argument of IF is a condition, so LIKE, BETWEEN, IN and IS NULL are enabled inside
    // it even where the caller did not allow them. IFNULL keeps the caller's setting. Both take
    // three arguments.
    const TParseOptions ArgOptions =
        IsIf ? static_cast<TParseOptions>(Options | pmAllowExtPredicates) : Inner;
    Begin(IsIf ? eoIF : eoIFNULL, 0);
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression1(ArgOptions));
    SkipSeparator("THEN", "THEN or ,");
    Node->AddArgument(ParseExpression1(ArgOptions));
    SkipSeparator("ELSE", "ELSE or ,");
    Node->AddArgument(ParseExpression1(ArgOptions));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("NULLIF")) {
    Begin(eoNULLIF, 0);
    ErrorIfNotSkipToken('(');
    Node->AddArgument(ParseExpression1(Inner));
    ErrorIfNotSkipToken(',');
    Node->AddArgument(ParseExpression1(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("COALESCE")) {
    Begin(eoCOALESCE, 0);
    ErrorIfNotSkipToken('(');
    // One argument is enough; the loop below adds one for each further comma.
    Node->AddArgument(ParseExpression1(Inner));
    while (SkipToken(',')) Node->AddArgument(ParseExpression1(Inner));
    ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("CASE")) return ParseCase(Options);
  struct NoArgument {
    std::string_view Name;
    TExpOperator Operator;
    uint8_t Type;
    int32_t Size;
  };
  static constexpr std::array<NoArgument, 5> kNoArgument = {{
      {"PI", eoPI, kTypeFloat, 0},
      {"CURRENT_DATE", eoCURDATE, kTypeDate, 4},
      {"CURRENT_TIME", eoCURTIME, kTypeTime, 4},
      {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, kTypeTimeStamp, 8},
      {"CURRENT_GUID", eoCURGUID, kTypeString, 39},
  }};
  for (const NoArgument& F : kNoArgument) {
    if (!CheckTokenSymbol(F.Name)) continue;
    Begin(F.Operator, F.Type);
    // A size of 0 in the table leaves the node's data size unset, as for PI.
    if (F.Size > 0) Node->SetDataSize(F.Size);
    // The parentheses may be omitted, but once opened they must be closed at once: CURRENT_DATE
    // and CURRENT_DATE() are the same.
    if (SkipToken('(')) ErrorIfNotSkipToken(')');
    return Finish();
  }
  if (CheckTokenSymbol("RAND")) {
    Begin(eoRAND, kTypeFloat);
    // Four forms are accepted: RAND, RAND(), RAND(10) and RAND(RANGE 10). The last two build the
    // same node.
    if (SkipToken('(')) {
      if (!CheckToken(')')) {
        if (CheckTokenSymbol("RANGE")) NextToken();
        Node->AddArgument(ParseExpression5(Inner));
      }
      ErrorIfNotSkipToken(')');
    }
    return Finish();
  }
  if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
    // Read before NextToken replaces the word. Booleans are stored in two bytes.
    const bool Value = CheckTokenSymbol("TRUE");
    Node.reset(GetNewExpToken(etCONST, eoNOTDEFINED));
    Node->DataType = kTypeBoolean;
    Node->SetDataSize(2);
    PutLE(Node.get(), Value ? 1 : 0, 2);
    NextToken();
    return Node.release();
  }
  if (CheckTokenSymbol("NULL")) {
    Node.reset(GetNewExpToken(etCONST, eoNOTDEFINED));
    // NULL gets no data type here, since the constant alone does not show one.
    Node->IsNull = true;
    NextToken();
    return Node.release();
  }
  // Nothing has been consumed at this point, so the caller can go on to try the same token as a
  // registered function or a column.
  return nullptr;
}

// Keeps conditions and results in two parallel lists below the CASE node, with the ELSE value last
// among the results. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END gives the conditions x = 1 and x =
// 2 and the results 'a', 'b' and NULL, so results outnumber conditions by one.
TExpToken* TExpressionParser::ParseCase(TParseOptions Options) {
  const TParseOptions Inner = WithoutAllFields(Options);
  ExpTokenHolder Node(GetNewExpToken(etFUNC, eoCASE));
  TExpToken* Conditions = GetNewExpToken(etFUNC, eoCASEOPTION);
  Node->AddArgument(Conditions);
  TExpToken* Results = GetNewExpToken(etFUNC, eoCASERESULT);
  Node->AddArgument(Results);
  NextToken();
  ExpTokenHolder Selector;
  // Anything other than WHEN directly after CASE is the selector. The test below then requires at
  // least one WHEN in both forms.
  if (!CheckTokenSymbol("WHEN")) Selector.reset(ParseExpression1(Inner));
  if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN", false);
  while (CheckTokenSymbol("WHEN")) {
    NextToken();
    ExpTokenHolder Condition(ParseExpression1(Inner));
    if (Selector.get() != nullptr) {
      ExpTokenHolder Equal(FArena.NewToken());
      Equal->TokenType = etBINARY;
      Equal->TokenOperator = eoEQ;
      Equal->TokenLiteral = "=";
      Equal->DataType = kTypeBoolean;
      Equal->Line = Condition->Line;
      Equal->Column = Condition->Column;
      Equal->SourceObject = FObjectContext;
      // Each comparison owns its operands, so every WHEN gets its own copy of the selector; the
      // original is freed when the function returns.
      Equal->LeftExpToken = CopyExpTokenTree(Selector.get(), FArena);
      Equal->RightExpToken = Condition.release();
      FinishNode(Equal.get());
      Condition.reset(Equal.release());
    }
    Conditions->AddArgument(Condition.release());
    if (!CheckTokenSymbol("THEN")) ExpectedExpressionError("THEN", false);
    NextToken();
    Results->AddArgument(ParseExpression1(Inner));
  }
  if (CheckTokenSymbol("ELSE")) {
    NextToken();
    Results->AddArgument(ParseExpression1(Inner));
  } else {
    // A missing ELSE is filled in as NULL, so the last result exists in every CASE.
    TExpToken* Null = FArena.NewToken();
    Results->AddArgument(Null);
    Null->TokenType = etCONST;
    Null->TokenLiteral = "NULL";
    Null->IsNull = true;
    Null->Line = CurLine();
    Null->Column = CurColumn();
    Null->SourceObject = FObjectContext;
  }
  if (!CheckTokenSymbol("END")) ExpectedExpressionError("END", false);
  NextToken();
  // The two lists come first because the height of the CASE node is taken from theirs.
  FinishNode(Conditions);
  FinishNode(Results);
  FinishNode(Node.get());
  return Node.release();
}

TExpToken* TExpressionParser::ParseCustomFunction(TParseOptions Options,
                                                  const TFunctionDefinition& Def) {
  const TParseOptions Inner = WithoutAllFields(Options);
  ExpTokenHolder Node(GetNewExpToken(etFUNC, eoCUSTOMFUNC));
  // The result type comes from the registration, so it is known before an argument has been read.
  Node->DataType = Def.ResultType;
  Node->SubType = Def.ResultSubType;
  Node->SetDataSize(GetValueBufferSize(Def.ResultType, Def.ResultSubType));
  NextToken();
  ErrorIfNotSkipToken('(');
  // Reads exactly the registered number of arguments; one too few fails at the comma, one too many
  // at the closing parenthesis. A function without parameters still needs its empty parentheses.
  for (int32_t i = 0; i < Def.ParamCount; ++i) {
    if (i > 0) ErrorIfNotSkipToken(',');
    Node->AddArgument(ParseExpression1(Inner));
  }
  ErrorIfNotSkipToken(')');
  FinishNode(Node.get());
  return Node.release();
}

// ---- SQL data types ---------------------------------------------------------------------

bool TExpressionParser::ParseDataTypeExpression(TExpToken* FieldToken, TParseOptions Options,
                                                bool IgnoreMissing) {
  const TParseOptions Inner = WithoutAllFields(Options);
  const DataTypeKeyword* Found = nullptr;
  for (const DataTypeKeyword& K : kDataTypes) {
    if (CheckTokenSymbol(K.Name)) {
      Found = &K;
      break;
    }
  }
  if (Found == nullptr) {
    // Returns before the node or the token has been touched, so the caller can treat the same
    // token as something else.
    if (IgnoreMissing) return false;
    ExpectedExpressionError("SQL data type", false);
  }
  FieldToken->DataType = Found->DataType;
  FieldToken->SubType = Found->SubType;
  NextToken();
  // IDENTITY is accepted after INTEGER and INT only: AUTOINC already has the subtype, and the
  // other types fail the test.
  if (Found->DataType == kTypeInteger && Found->SubType == 0 && CheckTokenSymbol("IDENTITY")) {
    FieldToken->SubType = kSubTypeAutoInc;
    NextToken();
  }
  if (Found->Arguments == DataTypeKeyword::kLength) {
    ErrorIfNotSkipToken('(');
    // Slot 1 is used even if slot 0 is empty: in a CAST slot 0 holds the operand. VARCHAR(20) puts
    // 20 in slot 1, and DECIMAL(10, 2) puts 10 in slot 1 and 2 in slot 2.
    FieldToken->SetArgumentExpToken(1, ParseExpression8(Inner));
    ErrorIfNotSkipToken(')');
  } else if (Found->Arguments == DataTypeKeyword::kPrecisionScale && SkipToken('(')) {
    FieldToken->SetArgumentExpToken(1, ParseExpression8(Inner));
    ErrorIfNotSkipToken(',');
    FieldToken->SetArgumentExpToken(2, ParseExpression8(Inner));
    ErrorIfNotSkipToken(')');
  }
  return true;
}

}  // namespace nimbra
