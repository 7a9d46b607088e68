// The SQL parser half of TDataQuery: statement recognition, the clauses
// shared by several statements and the SELECT statement with its set
// operations. Expressions inside clauses go to the expression grammar.
#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/verifier_rules.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/number_text.h"

namespace nimbra {

namespace {

// What the expressions of each clause may hold: sub-selects pass only in WHERE, aggregates only in
// the select list and HAVING, parameters only in WHERE and join conditions.
constexpr TParseOptions kSelectItemOptions =
    pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowTableQualifier;
constexpr TParseOptions kWhereOptions =
    pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects | pmAllowTableQualifier;
constexpr TParseOptions kJoinOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;
constexpr TParseOptions kHavingOptions = pmAllowAggregates | pmAllowExtPredicates | pmAllowTableQualifier;
constexpr TParseOptions kItemOptions = pmAllowTableQualifier;

// A statement keyword, the keyword that must follow it (empty: none) and the
// statement type. CREATE and DROP choose among several and are handled apart.
struct StatementKeyword {
  std::string_view Word;
  std::string_view Second;
  uint8_t Type;
};

constexpr std::array<StatementKeyword, 18> kStatementKeywords = {{
    {"SELECT", "", kStatementSelect},
    {"INSERT", "", kStatementInsert},
    {"UPDATE", "", kStatementUpdate},
    {"DELETE", "", kStatementDelete},
    {"CREATE", "", 0},
    {"ALTER", "TABLE", kStatementAlterTable},
    {"EMPTY", "TABLE", kStatementEmptyTable},
    {"OPTIMIZE", "TABLE", kStatementOptimizeTable},
    {"EXPORT", "TABLE", kStatementExportTable},
    {"IMPORT", "TABLE", kStatementImportTable},
    {"VERIFY", "TABLE", kStatementVerifyTable},
    {"REPAIR", "TABLE", kStatementRepairTable},
    {"UPGRADE", "TABLE", kStatementUpgradeTable},
    {"DROP", "", 0},
    {"RENAME", "TABLE", kStatementRenameTable},
    {"START", "TRANSACTION", kStatementStartTransaction},
    {"ROLLBACK", "", kStatementRollback},
    {"COMMIT", "", kStatementCommit},
}};

// The text an unknown first word is refused with. It is written out by hand, so a new row in the
// table above needs its word here too.
constexpr std::string_view kAllStatementKeywords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
    "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Words that end a FROM table instead of naming its correlation.
constexpr std::array<std::string_view, 17> kFromStopWords = {
    "EXCLUSIVE", "LEFT",   "RIGHT",  "INNER",     "JOIN",   "WHERE",          "ORDER",
    "GROUP",     "HAVING", "TOP",    "RANGE",     "ENCRYPTED", "LOCALE",    "NOJOINOPTIMIZE",
    "UNION",     "INTERSECT", "EXCEPT"};

// A set operation's word with the merge type it gives alone (or with DISTINCT) and the one it
// gives with ALL.
struct MergeKeyword {
  std::string_view Word;
  TMergeType Distinct;
  TMergeType All;
};

constexpr std::array<MergeKeyword, 3> kMergeKeywords = {{
    {"UNION", mtUnion, mtUnionAll},
    {"INTERSECT", mtIntersect, mtIntersectAll},
    {"EXCEPT", mtExcept, mtExceptAll},
}};

// Restores the parser's object context when the merged query is parsed.
class ObjectContextScope {
 public:
  // The old context is saved before the body replaces it, and the destructor puts it back also
  // when parsing raises.
  ObjectContextScope(TExpressionParser& Parser, ExprQuery* Query) : FParser(Parser), FOld(Parser.ObjectContext()) {
    FParser.SetObjectContext(Query);
  }
  ~ObjectContextScope() { FParser.SetObjectContext(FOld); }
  ObjectContextScope(const ObjectContextScope&) = delete;
  ObjectContextScope& operator=(const ObjectContextScope&) = delete;

 private:
  TExpressionParser& FParser;
  ExprQuery* FOld;
};

// The constant kinds that ParseColumnItem takes as a column number.
bool IsIntegerConstant(const TExpToken& Token) {
  return Token.DataType == kTypeSmallInt || Token.DataType == kTypeInteger || Token.DataType == kTypeWord ||
         Token.DataType == kTypeLargeInt;
}

}  // namespace

// Indexed by the statement type, so the names must stand in the order of the type numbers; a
// number past the table gives "UNKNOWN".
std::string QueryTypeToStr(uint8_t QueryType) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "UNKNOWN",        "SELECT",        "INSERT",         "UPDATE",       "DELETE",       "CREATE TABLE",
      "ALTER TABLE",    "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE",
      "REPAIR TABLE",   "UPGRADE TABLE", "DROP TABLE",     "RENAME TABLE", "CREATE INDEX", "DROP INDEX",
      "START TRANSACTION", "ROLLBACK",   "COMMIT"};
  return std::string(QueryType < kNames.size() ? kNames[QueryType] : kNames[0]);
}

// ---- Recognition ----------------------------------------------------------------------

void TDataQuery::ParseQuery(ExprQuery* Calling) {
  // An open query keeps the statement it was opened with.
  if (FIsOpen) return;
  FParentQuery = static_cast<TDataQuery*>(Calling);
  TExpressionParser& P = Parser();
  if (P.SkipToken('(')) {
    FUsingParentheses = true;
    // Marked behind the "(", so the statement text starts at SELECT. In parentheses no other
    // statement is accepted.
    P.MarkStatement();
    P.MarkExpression();
    P.ErrorIfNotSymbol("SELECT");
    FQueryType = kStatementSelect;
    P.NextToken();
    SetErrorContexts();
  } else {
    P.MarkStatement();
    P.MarkExpression();
    RecogniseStatement();
  }
  const size_t Start = P.StatementMark();
  // Works by ranges of the type numbers: SELECT, then the types up to DELETE or from START
  // TRANSACTION on, then the definition statements in between. A new type must be numbered to fall
  // into the right one.
  if (FQueryType == kStatementSelect) {
    ParseSelect();
  } else if (FQueryType <= kStatementDelete || FQueryType >= kStatementStartTransaction) {
    ParseDataChangeStatement();
  } else {
    ParseDefinitionStatement();
  }
  // Queries parsed inside this one share the parser and set the statement mark to their own start;
  // putting it back makes the text cover the whole statement.
  P.SetStatementMark(Start);
  FStatementText = P.StatementAsString();
}

void TDataQuery::RecogniseStatement() {
  TExpressionParser& P = Parser();
  const StatementKeyword* Found = nullptr;
  for (const StatementKeyword& Keyword : kStatementKeywords) {
    if (P.CheckTokenSymbol(Keyword.Word)) {
      Found = &Keyword;
      break;
    }
  }
  // Raises, so Found is set from here on.
  if (Found == nullptr) P.ExpectedExpressionError(kAllStatementKeywords, false);
  P.NextToken();
  if (Found->Word == "CREATE") {
    // TABLE and INDEX are passed here, but of CREATE UNIQUE INDEX only UNIQUE is, which leaves
    // INDEX as the current token for ParseDefinitionStatement. The same goes for NOCASE.
    if (P.CheckTokenSymbol("TABLE")) FQueryType = kStatementCreateTable;
    else if (P.CheckTokenSymbol("INDEX")) FQueryType = kStatementCreateIndex;
    else if (P.CheckTokenSymbol("UNIQUE")) FQueryType = kStatementCreateIndex, FUniqueIndex = true;
    else if (P.CheckTokenSymbol("NOCASE")) FQueryType = kStatementCreateIndex, FNoCaseIndex = true;
    else P.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
    P.NextToken();
  } else if (Found->Word == "DROP") {
    if (P.CheckTokenSymbol("TABLE")) FQueryType = kStatementDropTable;
    else if (P.CheckTokenSymbol("INDEX")) FQueryType = kStatementDropIndex;
    else P.ExpectedExpressionError("TABLE or INDEX", false);
    P.NextToken();
  } else {
    FQueryType = Found->Type;
    if (!Found->Second.empty()) {
      P.ErrorIfNotSymbol(Found->Second);
      P.NextToken();
    }
  }
  SetErrorContexts();
}

// Takes the text read since MarkExpression, so it must run after the statement's keywords are
// passed and before anything marks a new expression. "alter table" becomes "ALTER TABLE SQL
// statement", for the errors of parser and verifier alike.
void TDataQuery::SetErrorContexts() {
  std::string Context = Parser().ExpressionAsString();
  UpperCaseLocale(0, Context.data());
  Context += " SQL statement";
  Parser().SetErrorContext(Context);
  Verifier().SetErrorContext(Context);
}

// ---- Shared clauses ---------------------------------------------------------------------

std::string TDataQuery::ParseTableName() {
  TExpressionParser& P = Parser();
  if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table name", false);
  std::string Name = P.TokenAsString();
  P.NextToken();
  // One database part may stand before the name. Both come back joined by "\" as one string, which
  // TSourceTable::SetTableName splits again.
  if (P.SkipToken('\\')) {
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table name", false);
    Name += "\\" + P.TokenAsString();
    P.NextToken();
  }
  return Name;
}

void TDataQuery::ParseEndOfStatement() {
  TExpressionParser& P = Parser();
  // The semicolon is optional at the end of the text; what follows one is not looked at here.
  if (P.SkipToken(';') || P.CheckToken(tkEnd)) return;
  P.ExpectedExpressionError("end of statement", false);
}

int32_t TDataQuery::ParseIntegerOption() {
  const int32_t Value = IntegerOptionValue();
  Parser().NextToken();
  return Value;
}

// Leaves the number as the current token, so that ParseLocale can still refuse its value while the
// parser stands on it; ParseIntegerOption is the variant that moves on.
int32_t TDataQuery::IntegerOptionValue() {
  TExpressionParser& P = Parser();
  int32_t Value = 0;
  if (!P.CheckToken(tkInteger) || !plat::TryTextToInt(P.TokenLiteralString(), Value)) {
    P.ExpectedExpressionError("Integer", false);
  }
  return Value;
}

void TDataQuery::ParseWhere() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("WHERE")) return;
  P.NextToken();
  FWhereExpressionTokens.reset(P.ParseExpression1(kWhereOptions));
  FHasWhereExpression = true;
}

void TDataQuery::ParseHaving() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("HAVING")) return;
  P.NextToken();
  FHavingExpressionTokens.reset(P.ParseExpression1(kHavingOptions));
  FHasHavingExpression = FHavingResult = true;
}

// Reads one item of GROUP BY or ORDER BY, which is either a column name or the number of a result
// column. Other constants and all other expressions raise an error naming what was expected.
void TDataQuery::ParseColumnItem(TClauseColumn& Target) {
  TExpressionParser& P = Parser();
  P.MarkExpression();
  Target.FExpressionTokens.reset(P.ParsePrimaryExpression(kItemOptions));
  Target.FExpressionLiteral = P.ExpressionAsString();
  const TExpToken& Token = *Target.FExpressionTokens.get();
  if (Token.TokenType == etFIELD) {
    Target.FAliasName = Token.SourceAlias;
    Target.FFieldName = Token.FieldName;
  } else if (Token.TokenType == etCONST && IsIntegerConstant(Token)) {
    const int64_t Number = ConstantIntegerValue(&Token);
    // The field number has 16 bits, and a bare cast would turn 65537 into 1, a column that may
    // well exist. Numbers outside the range, negative ones included, become 65535 instead.
    Target.FFieldNum = static_cast<uint16_t>(Number < 0 || Number > 65535 ? 65535 : Number);
  } else if (Token.TokenType == etCONST) {
    Verifier().ExpectedTypesError(&Token, typesets::IntegerKinds);
  } else {
    Verifier().ExpectedTokenTypesError(&Token, (1u << etFIELD) | (1u << etCONST));
  }
}

void TDataQuery::ParseGroupBy() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("GROUP")) return;
  P.NextToken();
  P.ErrorIfNotSymbol("BY");
  P.NextToken();
  FGroupedResult = true;
  do {
    FGroupByFields.push_back(std::make_unique<TGroupByField>(this));
    ParseColumnItem(*FGroupByFields.back());
  } while (P.SkipToken(','));
}

void TDataQuery::ParseOrderBy() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("ORDER")) {
    // The first query of a set operation in a sub-select comes through here twice, from
    // ParseSelect and from ParseMergeQueries; the test of FOrderedResult keeps the automatic order
    // from being added a second time.
    if (FSubSelectType == stSubSelect && !FOrderedResult) AddAutomaticOrderBy();
    return;
  }
  // The automatic order was added before the set operations were read; an ORDER BY written behind
  // them replaces it.
  if (FAutoOrderedResult) {
    FOrderByFields.clear();
    FAutoOrderedResult = false;
  }
  P.NextToken();
  P.ErrorIfNotSymbol("BY");
  P.NextToken();
  do {
    FOrderByFields.push_back(std::make_unique<TOrderByField>(this));
    TOrderByField& Item = *FOrderByFields.back();
    ParseColumnItem(Item);
    if (P.CheckTokenSymbol("DESC") || P.CheckTokenSymbol("DESCENDING")) {
      Item.FDescending = true;
      P.NextToken();
      // Taken again so that the item's text includes the direction word.
      Item.FExpressionLiteral = P.ExpressionAsString();
    } else if (P.CheckTokenSymbol("ASC") || P.CheckTokenSymbol("ASCENDING")) {
      P.NextToken();
      Item.FExpressionLiteral = P.ExpressionAsString();
    }
    FOrderedResult = true;
  } while (P.SkipToken(','));
  // Stands once behind the last item and holds for the whole order.
  if (P.CheckTokenSymbol("NOCASE")) {
    FOrderByCaseInsensitive = true;
    P.NextToken();
  }
}

// A sub-select without ORDER BY is ordered by its first column.
void TDataQuery::AddAutomaticOrderBy() {
  FOrderedResult = FAutoOrderedResult = true;
  FOrderByCaseInsensitive = false;
  auto Item = std::make_unique<TOrderByField>(this);
  Item->FExpressionLiteral = "1";
  Item->FFieldNum = 1;
  // Builds by hand the constant that parsing ORDER BY 1 would give. The size is set before the
  // value is written, and the integer is stored low byte first, so byte 0 carries the 1.
  TExpToken* One = FQueryStatement->Arena().NewToken();
  One->TokenType = etCONST;
  One->TokenLiteral = "1";
  One->DataType = kTypeInteger;
  One->SetDataSize(4);
  One->Value()[0] = 1;
  Item->FExpressionTokens.reset(One);
  FOrderByFields.push_back(std::move(Item));
}

void TDataQuery::ParseSelectOptions() {
  // The order of the options is fixed: TOP written behind LOCALE is not picked up by this call and
  // stays as the next token.
  TExpressionParser& P = Parser();
  ParseTop();
  ParseLocale();
  ParseEncryption();
  if (P.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    FNoJoinOptimizations = true;
    P.NextToken();
  }
  if (P.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
    FJoinOptimizeCosts = true;
    P.NextToken();
  }
}

void TDataQuery::ParseTop() {
  if (!Parser().CheckTokenSymbol("TOP")) return;
  Parser().NextToken();
  FTopRows = ParseIntegerOption();
}

void TDataQuery::ParseLocale() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("LOCALE")) return;
  P.NextToken();
  TDataEngine& Engine = DataDirectory().DataEngine();
  if (P.CheckTokenSymbol("CODE")) {
    P.NextToken();
    // Tested ahead of IntegerOptionValue so that the error asks for a locale code and not just for
    // an integer.
    if (!P.CheckToken(tkInteger)) P.ExpectedExpressionError("locale code", false);
    const int32_t Code = IntegerOptionValue();
    if (!TEngineLocales::IsValidLocale(static_cast<LCID>(Code))) P.ExpectedExpressionError("locale code", false);
    FLocaleID = Code;
    P.NextToken();
  } else {
    if (!P.TokenIsSymbol() || !Engine.IsValidLocaleConstant(P.TokenAsString())) {
      P.ExpectedExpressionError("locale constant", false);
    }
    FLocaleID = static_cast<int32_t>(Engine.ConvertLocaleConstantToID(P.TokenAsString()));
    P.NextToken();
  }
  FLocaleIDSet = true;
}

void TDataQuery::ParseEncryption() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("ENCRYPTED")) return;
  P.NextToken();
  P.ErrorIfNotSymbol("WITH");
  P.NextToken();
  if (!P.TokenIsString()) P.ExpectedExpressionError("String", false);
  FEncryptionPassword = P.TokenAsString();
  // An empty password turns encryption off, while FEncryptedSet still records that the clause was
  // written.
  FEncrypted = !FEncryptionPassword.empty();
  FEncryptedSet = true;
  P.NextToken();
}

// ---- SELECT ---------------------------------------------------------------------------------

void TDataQuery::ParseSelect() {
  TExpressionParser& P = Parser();
  // SELECT @@IDENTITY is a complete statement: no FROM, no other clause and no set operation may
  // follow it.
  if (P.SkipToken('@')) {
    P.ErrorIfNotSkipToken('@');
    P.ErrorIfNotSymbol("IDENTITY");
    P.NextToken();
    FIdentityOnly = true;
    ParseEndOfStatement();
    return;
  }
  // Every row is kept by default, so ALL sets no flag.
  if (P.CheckTokenSymbol("ALL")) P.NextToken();
  if (P.CheckTokenSymbol("DISTINCT")) {
    FDistinctResult = true;
    P.NextToken();
  }
  do ParseResultField();
  while (P.SkipToken(','));
  // True for a lone star only; "*, X" makes two result fields and does not count.
  FSelectAllColumns = FResultFields.size() == 1 && FResultFields.front()->FieldName() == "*";
  ParseInto();
  P.ErrorIfNotSymbol("FROM");
  P.NextToken();
  ParseFromList();
  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  // An ORDER BY behind a merged query orders the combined result, so it is left for the first
  // query, which reads it in ParseMergeQueries.
  if (FMergeType == mtNone) ParseOrderBy();
  ParseSelectOptions();
  // Due before any set operation, as in "(SELECT ...) UNION SELECT ...".
  if (FUsingParentheses) P.ErrorIfNotSkipToken(')');
  // A merged query stops here and leaves the next set operation to the first query's loop. The
  // chain stays flat: in A UNION B EXCEPT C both B and C become merge queries of A.
  if (FMergeType != mtNone) return;
  // A written ORDER BY closes the query to set operations; the automatic one of a sub-select does
  // not.
  if (!FOrderedResult || FAutoOrderedResult) ParseMergeQueries();
  // A sub-select is followed by the rest of the statement around it, so only a query standing
  // alone must be at the end.
  if (FSubSelectType == stNone) ParseEndOfStatement();
}

void TDataQuery::ParseResultField() {
  TExpressionParser& P = Parser();
  FResultFields.push_back(std::make_unique<TResultField>(this));
  TResultField& Field = *FResultFields.back();
  P.MarkExpression();
  Field.FExpressionTokens.reset(P.ParseExpression1(kSelectItemOptions));
  Field.FExpressionLiteral = P.ExpressionAsString();
  const TExpToken& Expression = *Field.FExpressionTokens.get();
  if (Expression.TokenType == etFIELD) {
    Field.FAliasName = Expression.SourceAlias;
    Field.SetFieldName(Expression.FieldName);
  }
  ClassifyResultField(Field);
  const bool As = P.CheckTokenSymbol("AS");
  // Without AS a bare word is the result name, unless it is INTO or FROM, which carry the
  // statement on: in "X Total FROM A" the column is named Total.
  if (!As && !(P.TokenIsSymbol() && !P.CheckTokenSymbol("INTO") && !P.CheckTokenSymbol("FROM"))) return;
  if (As) P.NextToken();
  P.MarkExpression();
  Field.FResultExpressionTokens.reset(P.ParsePrimaryExpression(pmAllowTableQualifier));
  Field.FResultExpressionLiteral = P.ExpressionAsString();
  const TExpToken& Name = *Field.FResultExpressionTokens.get();
  // The name goes through the expression grammar, which would also take a constant, so anything
  // but a plain column name is refused here.
  if (Name.TokenType != etFIELD) Verifier().ExpectedExpressionError(&Name, "column name");
  Field.FResultName = Name.FieldName;
  Field.FAutoResultName = false;
}

void TDataQuery::ParseInto() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("INTO")) return;
  // A query parsed on behalf of another, such as the second SELECT of a UNION, may not name a
  // result table.
  if (FParentQuery != nullptr) P.InvalidExpressionError(false);
  P.NextToken();
  FResultTableName = ParseTableName();
  FWantLiveResult = false;
}

void TDataQuery::ParseFromList() {
  TExpressionParser& P = Parser();
  // Counts FROM and JOIN tables together in written order: in "A, B JOIN C" they get 1, 2 and 3.
  uint16_t NextOutputOrder = 1;
  // Parentheses opened but not yet closed. ParseJoins takes closing ones after each join
  // condition, so "((A JOIN B ON ...) JOIN C ON ...)" counts up to 2 and loses one per join.
  int32_t OpenParentheses = 0;
  for (;;) {
    SkipOpenParentheses(OpenParentheses);
    TSourceTable* Table = AddSourceTable(NextOutputOrder);
    ParseCorrelationName(Table, false);
    CheckDuplicateAlias(Table);
    ParseJoins(NextOutputOrder, OpenParentheses);
    if (!P.SkipToken(',')) break;
    // Tables listed with commas make a joined result just as JOIN does.
    FJoinedResult = true;
  }
}

void TDataQuery::SkipOpenParentheses(int32_t& Count) {
  while (Parser().SkipToken('(')) ++Count;
}

TSourceTable* TDataQuery::AddSourceTable(uint16_t& NextOutputOrder) {
  TExpressionParser& P = Parser();
  // Source and extra tables share the limit. It is tested before the table is added, so exactly
  // kMaxSourceTables can be used.
  if (FSourceTables.size() + FExtraTables.size() >= kMaxSourceTables) {
    P.GeneralError(P.CurLine(), P.CurColumn(),
                   "Maximum number of tables (" + std::to_string(kMaxSourceTables) + ") exceeded");
  }
  FSourceTables.push_back(std::make_unique<TSourceTable>(this));
  TSourceTable* Table = FSourceTables.back().get();
  Table->FOutputOrder = NextOutputOrder++;
  // Taken before the name is read, so that a duplicate name is later reported at the table's own
  // position.
  Table->FLine = P.CurLine();
  Table->FColumn = P.CurColumn();
  Table->SetTableName(ParseTableName());
  return Table;
}

// AS and a name, or a bare name that is no stop word; then EXCLUSIVE.
void TDataQuery::ParseCorrelationName(TSourceTable* Table, bool JoinTable) {
  TExpressionParser& P = Parser();
  const auto IsStopWord = [&] {
    // A joined table must be followed by ON, so just these two words can end it; the longer list
    // is for tables named directly in FROM.
    if (JoinTable) return P.CheckTokenSymbol("EXCLUSIVE") || P.CheckTokenSymbol("ON");
    for (std::string_view Word : kFromStopWords) {
      if (P.CheckTokenSymbol(Word)) return true;
    }
    // In INSERT ... SELECT the word COMMIT belongs to the INSERT and must not become a correlation
    // name.
    return FSubSelectType == stInsertSelect && P.CheckTokenSymbol("COMMIT");
  };
  if (P.CheckTokenSymbol("AS")) {
    P.NextToken();
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table correlation name", false);
    Table->SetAliasName(P.TokenAsString());
    P.NextToken();
  } else if (P.TokenIsSymbol() && !IsStopWord()) {
    Table->SetAliasName(P.TokenAsString());
    P.NextToken();
  }
  if (P.CheckTokenSymbol("EXCLUSIVE")) {
    Table->FExclusive = true;
    P.NextToken();
  }
}

void TDataQuery::CheckDuplicateAlias(const TSourceTable* Table) {
  int Index = 0;
  if (FAliases.Find(Table->AliasName(), Index)) {
    // Table is already in the list and has to be left out of the search. The error points at the
    // earlier table of that name, or at Table itself when no source table matches; case is
    // ignored, as FAliases ignores it.
    const auto Earlier = std::find_if(FSourceTables.begin(), FSourceTables.end(), [&](const auto& Other) {
      return Other.get() != Table && SameTextIgnoreCase(Other->AliasName(), Table->AliasName());
    });
    const TSourceTable& At = Earlier != FSourceTables.end() ? **Earlier : *Table;
    Verifier().GeneralError(At.FLine, At.FColumn, "Duplicate table or table correlation name " + Table->AliasName());
  }
  FAliases.Add(Table->AliasName());
}

void TDataQuery::ParseJoins(uint16_t& NextOutputOrder, int32_t& OpenParentheses) {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("JOIN") && !P.CheckTokenSymbol("INNER") && !P.CheckTokenSymbol("LEFT") &&
      !P.CheckTokenSymbol("RIGHT")) {
    return;
  }
  for (;;) {
    // The branches pass the words before JOIN but not JOIN itself, so the one check below serves
    // them all. A plain JOIN is an inner one, and OUTER is optional after LEFT or RIGHT.
    TJoinType Type;
    if (P.CheckTokenSymbol("JOIN")) {
      Type = jtInner;
    } else if (P.CheckTokenSymbol("INNER")) {
      Type = jtInner;
      P.NextToken();
    } else if (P.CheckTokenSymbol("LEFT") || P.CheckTokenSymbol("RIGHT")) {
      Type = P.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
      P.NextToken();
      if (P.CheckTokenSymbol("OUTER")) P.NextToken();
    } else {
      break;
    }
    P.ErrorIfNotSymbol("JOIN");
    P.NextToken();
    FJoinedResult = true;
    TSourceTable* Table = AddSourceTable(NextOutputOrder);
    ParseCorrelationName(Table, true);
    CheckDuplicateAlias(Table);
    P.ErrorIfNotSymbol("ON");
    P.NextToken();
    // Owned by the local holder until the join expression exists to take it over, so a failure in
    // between does not leak the tree.
    ExpTokenHolder Condition(P.ParseExpression1(kJoinOptions));
    FJoinExpressions.push_back(std::make_unique<TJoinExpression>(this, Type, nullptr, Table));
    FJoinExpressions.back()->FJoinTokens.reset(Condition.release());
    while (OpenParentheses > 0 && P.SkipToken(')')) --OpenParentheses;
  }
  // FULL is refused outright here; otherwise it would be left over for the clauses that follow.
  if (P.CheckTokenSymbol("FULL")) P.InvalidExpressionError(false);
  // Every parenthesis opened in the FROM list so far has to be closed by now.
  if (OpenParentheses > 0) P.ExpectedTokenError(')');
}

void TDataQuery::ParseMergeQueries() {
  TExpressionParser& P = Parser();
  bool Merged = false;
  for (;;) {
    const MergeKeyword* Found = nullptr;
    for (const MergeKeyword& Keyword : kMergeKeywords) {
      if (P.CheckTokenSymbol(Keyword.Word)) Found = &Keyword;
    }
    if (Found == nullptr) break;
    P.NextToken();
    // The word alone and the word with DISTINCT give the same type.
    TMergeType Type = Found->Distinct;
    if (P.CheckTokenSymbol("ALL")) {
      Type = Found->All;
      P.NextToken();
    } else if (P.CheckTokenSymbol("DISTINCT")) {
      P.NextToken();
    }
    // ParseQuery would accept any statement, so a DELETE behind UNION must be stopped before it.
    if (!P.CheckTokenSymbol("SELECT") && !P.CheckToken('(')) P.ExpectedExpressionError("SELECT", false);
    auto Query = std::make_unique<TDataQuery>(FQueryStatement);
    Query->FWantLiveResult = true;
    Query->FMergeType = Type;
    // Kept because AddMergeQuery takes over the ownership.
    TDataQuery* Merge = Query.get();
    AddMergeQuery(std::move(Query));
    // Makes the merged query the parser's context while its SELECT is read. The scope ends with
    // each turn of the loop, so the next keyword and the closing ORDER BY are read for this query
    // again.
    ObjectContextScope Context(P, Merge);
    Merge->ParseQuery(this);
    Merged = true;
  }
  // Without a set operation the ORDER BY and options already read by ParseSelect stand.
  if (!Merged) return;
  // Behind the last SELECT these belong to the combined result, which this first query holds.
  ParseOrderBy();
  ParseSelectOptions();
}

}  // namespace nimbra
