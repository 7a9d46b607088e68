// The parser half of the data-change and transaction statements: INSERT,
// UPDATE and DELETE with their COMMIT clause, START TRANSACTION, ROLLBACK
// and COMMIT. The FROM, JOIN and WHERE clauses are SELECT's
// (sql_parser.cpp); values and conditions go to the expression grammar.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// VALUES takes no table qualifier, unlike the values of an UPDATE, which can read a column of a
// particular table, as in SET a = t.b.
constexpr TParseOptions kInsertValueOptions = pmAllowExtPredicates | pmAllowParameters;
constexpr TParseOptions kUpdateValueOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;

// Words that end an UPDATE or DELETE table instead of naming its correlation.
constexpr std::array<std::string_view, 8> kChangeFromStopWords = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"};
// Without these words, "INSERT INTO Zahlen SELECT ..." would take SELECT as the table's
// correlation name.
constexpr std::array<std::string_view, 3> kInsertTargetStopWords = {"EXCLUSIVE", "VALUES", "SELECT"};
constexpr std::array<std::string_view, 2> kUpdateTargetStopWords = {"EXCLUSIVE", "SET"};

// Restores the parser's object context and error context after the SELECT
// of an INSERT, also on error.
class SubQueryScope {
 public:
  // The initializers save the old contexts before the body replaces the query, so the order
  // matters.
  SubQueryScope(TExpressionParser& Parser, TExpressionVerifier& Verifier, ExprQuery* Query)
      : FParser(Parser), FVerifier(Verifier), FOldQuery(Parser.ObjectContext()), FOldContext(Parser.ErrorContext()) {
    FParser.SetObjectContext(Query);
  }
  // This also runs when parsing the SELECT throws. The parser and the verifier both get back the
  // one context that was saved from the parser.
  ~SubQueryScope() {
    FParser.SetObjectContext(FOldQuery);
    FParser.SetErrorContext(FOldContext);
    FVerifier.SetErrorContext(FOldContext);
  }
  // A copy would restore the contexts a second time, possibly after they had been changed again.
  SubQueryScope(const SubQueryScope&) = delete;
  SubQueryScope& operator=(const SubQueryScope&) = delete;

 private:
  TExpressionParser& FParser;
  TExpressionVerifier& FVerifier;
  ExprQuery* FOldQuery;
  std::string FOldContext;
};

}  // namespace

// The token is consumed only on a match. On false the parser stands where it was, so callers can
// try optional words one after the other.
bool TDataQuery::SkipSymbol(std::string_view Word) {
  if (!Parser().CheckTokenSymbol(Word)) return false;
  Parser().NextToken();
  return true;
}

// COMMIT is the default branch, so a query type not listed here would be parsed as one. Callers
// must come here only with the six statement types.
void TDataQuery::ParseDataChangeStatement() {
  switch (FQueryType) {
    case kStatementInsert: ParseInsert(); break;
    case kStatementUpdate: ParseUpdate(); break;
    case kStatementDelete: ParseDelete(); break;
    case kStatementStartTransaction: ParseStartTransaction(); break;
    case kStatementRollback: ParseRollback(); break;
    default: ParseCommit(); break;
  }
}

// ---- Items ------------------------------------------------------------------------

TSourceTable* TDataQuery::AddTargetTable(uint16_t& NextOutputOrder) { return AddSourceTable(NextOutputOrder); }

// Without AS, a stop word is left for the clause it begins. After AS any symbol is taken as the
// name, even a stop word. EXCLUSIVE is read last, so it follows the name: "Zahlen z EXCLUSIVE".
void TDataQuery::ParseTargetCorrelationName(TSourceTable* Table, std::span<const std::string_view> StopWords) {
  TExpressionParser& P = Parser();
  const auto IsStopWord = [&] {
    for (std::string_view Word : StopWords) {
      if (P.CheckTokenSymbol(Word)) return true;
    }
    return false;
  };
  if (SkipSymbol("AS")) {
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table correlation name", false);
    Table->SetAliasName(P.TokenAsString());
    P.NextToken();
  } else if (P.TokenIsSymbol() && !IsStopWord()) {
    Table->SetAliasName(P.TokenAsString());
    P.NextToken();
  }
  if (SkipSymbol("EXCLUSIVE")) Table->FExclusive = true;
}

void TDataQuery::ParseUpdateField() {
  TExpressionParser& P = Parser();
  FUpdateFields.push_back(std::make_unique<TUpdateField>(this));
  TUpdateField& Field = *FUpdateFields.back();
  // The mark has to be set before parsing, since ExpressionAsString returns the text from there
  // on.
  P.MarkExpression();
  Field.FExpressionTokens.reset(P.ParsePrimaryExpression(pmAllowTableQualifier));
  Field.FExpressionLiteral = P.ExpressionAsString();
  const TExpToken& Token = *Field.FExpressionTokens.get();
  // The grammar also accepts primary expressions that are not columns, such as a constant. They
  // are refused here, before the alias and field name are taken from the token.
  if (Token.TokenType != etFIELD) Verifier().ExpectedExpressionError(&Token, "column name");
  Field.FAliasName = Token.SourceAlias;
  Field.FFieldName = Token.FieldName;
}

// Values are appended in the order written and belong to the field at the same position in
// FUpdateFields. The saved text is the expression as the user wrote it.
void TDataQuery::ParseUpdateValue(uint8_t Options) {
  TExpressionParser& P = Parser();
  FUpdateValues.push_back(std::make_unique<TUpdateValue>(this));
  TUpdateValue& Value = *FUpdateValues.back();
  P.MarkExpression();
  Value.FExpressionTokens.reset(P.ParseExpression1(Options));
  Value.FExpressionLiteral = P.ExpressionAsString();
}

// COMMIT INTERVAL n [FLUSH] or COMMIT FLUSH. An interval of 0 is refused
// here: execution divides by it.
void TDataQuery::ParseCommitInterval() {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("COMMIT")) return;
  if (SkipSymbol("INTERVAL")) {
    // The test is on the digits, so 00 is refused like 0. A token that is not an integer passes on
    // to ParseIntegerOption.
    if (P.CheckToken(tkInteger) && P.TokenLiteralString().find_first_not_of('0') == std::string::npos) {
      P.ExpectedExpressionError("Integer greater than 0", false);
    }
    FCommitInterval = ParseIntegerOption();
    // The flag records that the interval was written in the statement, which the number alone
    // cannot tell. Only a written interval commits inside the caller's transaction.
    FCommitIntervalSet = true;
    if (SkipSymbol("FLUSH")) FCommitFlush = true;
  } else if (SkipSymbol("FLUSH")) {
    FCommitFlush = true;
  } else {
    P.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
}

void TDataQuery::ParseNoJoinOptimize() {
  // The two optimizer words are optional, but their order is fixed by the callers: NOJOINOPTIMIZE
  // is tried first, so it is not recognized after JOINOPTIMIZECOSTS.
  if (SkipSymbol("NOJOINOPTIMIZE")) FNoJoinOptimizations = true;
}

void TDataQuery::ParseJoinOptimizeCosts() {
  if (SkipSymbol("JOINOPTIMIZECOSTS")) FJoinOptimizeCosts = true;
}

// ---- INSERT -------------------------------------------------------------------------

void TDataQuery::ParseInsert() {
  // The target is added first and takes the first output order. Its duplicate check has to wait
  // until the correlation name has been read.
  TExpressionParser& P = Parser();
  P.ErrorIfNotSymbol("INTO");
  P.NextToken();
  uint16_t NextOutputOrder = 1;
  TSourceTable* Target = AddTargetTable(NextOutputOrder);
  ParseTargetCorrelationName(Target, kInsertTargetStopWords);
  CheckDuplicateAlias(Target);
  bool SelectInParentheses = false;
  // A parenthesis after the target opens either a column list or the SELECT itself; the next word
  // decides. After a column list the source must start with VALUES or SELECT directly, without
  // another parenthesis.
  if (P.SkipToken('(')) {
    if (P.CheckTokenSymbol("SELECT")) {
      SelectInParentheses = true;
    } else {
      do ParseUpdateField();
      while (P.SkipToken(','));
      P.ErrorIfNotSkipToken(')');
    }
  }
  // With no column list, a single "*" entry takes its place, so FUpdateFields is never empty after
  // this point.
  if (FUpdateFields.empty()) {
    FUpdateFields.push_back(std::make_unique<TUpdateField>(this));
    FUpdateFields.back()->FFieldName = "*";
    FUpdateFields.back()->FExpressionLiteral = "*";
  }
  if (SelectInParentheses) {
    ParseInsertSource();
    // The closing parenthesis is taken before the COMMIT clause, which belongs to the INSERT and
    // not to the SELECT.
    P.ErrorIfNotSkipToken(')');
  } else {
    ParseInsertSource();
  }
  ParseCommitInterval();
  ParseEndOfStatement();
}

void TDataQuery::ParseInsertSource() {
  TExpressionParser& P = Parser();
  if (SkipSymbol("VALUES")) {
    P.ErrorIfNotSkipToken('(');
    // One row of values is read. The closing parenthesis ends it, and the caller goes on with the
    // COMMIT clause.
    do ParseUpdateValue(kInsertValueOptions);
    while (P.SkipToken(','));
    P.ErrorIfNotSkipToken(')');
    return;
  }
  if (!P.CheckTokenSymbol("SELECT")) P.ExpectedExpressionError("VALUES or SELECT", false);
  auto Query = std::make_unique<TDataQuery>(FQueryStatement);
  Query->FWantLiveResult = true;
  Query->FSubSelectType = stInsertSelect;
  // The plain pointer is taken before the move, which leaves Query empty. Ownership then lies with
  // this query, and Select stays usable for parsing.
  TDataQuery* Select = Query.get();
  AddSubQuery(std::move(Query));
  // The scope must be set up before ParseQuery and last until it returns, so that names inside the
  // SELECT are resolved against the subquery and the INSERT's context is back for the COMMIT
  // clause.
  SubQueryScope Scope(P, Verifier(), Select);
  Select->ParseQuery(this);
}

// ---- UPDATE and DELETE ----------------------------------------------------------------

void TDataQuery::ParseUpdate() {
  TExpressionParser& P = Parser();
  uint16_t NextOutputOrder = 1;
  TSourceTable* Target = AddTargetTable(NextOutputOrder);
  ParseTargetCorrelationName(Target, kUpdateTargetStopWords);
  CheckDuplicateAlias(Target);
  P.ErrorIfNotSymbol("SET");
  P.NextToken();
  do {
    // The column is read as a primary expression, which stops before '='. A full expression could
    // take "Wert = 0" as a comparison. Field and value are appended in pairs, so both lists have
    // the same length.
    ParseUpdateField();
    P.ErrorIfNotSkipToken('=');
    ParseUpdateValue(kUpdateValueOptions);
  } while (P.SkipToken(','));
  // The FROM list goes on counting with the same NextOutputOrder, so its tables are numbered after
  // the target.
  if (SkipSymbol("FROM")) ParseUpdateFromList(NextOutputOrder);
  ParseWhere();
  ParseCommitInterval();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
  ParseEndOfStatement();
}

// The first item names the target again (its alias and EXCLUSIVE apply to
// it); the others are source tables as in SELECT.
void TDataQuery::ParseUpdateFromList(uint16_t& NextOutputOrder) {
  TExpressionParser& P = Parser();
  TSourceTable* Target = MasterSourceTable();
  int32_t OpenParentheses = 0;
  SkipOpenParentheses(OpenParentheses);
  const auto Mismatch = [&](std::string_view Expected, int32_t Line, int32_t Column, const std::string& Found) {
    P.GeneralError(Line, Column, "Expected " + std::string(Expected) + " but instead found " + Found);
  };
  // The position and text are saved before the name is consumed, so that the error points at the
  // name and not at the token after it.
  int32_t Line = P.CurLine();
  int32_t Column = P.CurColumn();
  std::string Literal = P.TokenLiteralString();
  // This table serves only for the comparison and is not added to the query; otherwise the target
  // would be in the list twice.
  TSourceTable Again(this);
  Again.SetTableName(ParseTableName());
  if (!SameTextIgnoreCase(Again.TableName(), Target->TableName())) Mismatch("UPDATE table name", Line, Column, Literal);
  const bool As = SkipSymbol("AS");
  if (As && !P.TokenIsSymbol()) P.ExpectedExpressionError("table correlation name", false);
  bool StopWord = false;
  for (std::string_view Word : kChangeFromStopWords) StopWord = StopWord || P.CheckTokenSymbol(Word);
  // With an alias present, the saved position moves on to it. Without one, a mismatch is reported
  // at the table name.
  if (As || (P.TokenIsSymbol() && !StopWord)) {
    Line = P.CurLine();
    Column = P.CurColumn();
    Literal = P.TokenLiteralString();
    Again.SetAliasName(P.TokenAsString());
    P.NextToken();
  }
  if (!SameTextIgnoreCase(Again.AliasName(), Target->AliasName())) {
    Mismatch("UPDATE table correlation name", Line, Column, Literal);
  }
  // The flag goes to the real target, because Again is dropped at the end of this method.
  if (SkipSymbol("EXCLUSIVE")) Target->FExclusive = true;
  ParseJoins(NextOutputOrder, OpenParentheses);
  while (P.SkipToken(',')) {
    // A comma joins tables without a JOIN clause, so the result has to be marked as joined here.
    FJoinedResult = true;
    SkipOpenParentheses(OpenParentheses);
    TSourceTable* Table = AddSourceTable(NextOutputOrder);
    ParseTargetCorrelationName(Table, kChangeFromStopWords);
    CheckDuplicateAlias(Table);
    ParseJoins(NextOutputOrder, OpenParentheses);
  }
}

void TDataQuery::ParseDelete() {
  TExpressionParser& P = Parser();
  P.ErrorIfNotSymbol("FROM");
  P.NextToken();
  uint16_t NextOutputOrder = 1;
  int32_t OpenParentheses = 0;
  // The parenthesis count is shared by the whole list, since one opened before an item may be
  // closed while its joins are parsed. FJoinedResult is set only once a comma shows that a second
  // item follows.
  for (;;) {
    SkipOpenParentheses(OpenParentheses);
    TSourceTable* Table = AddSourceTable(NextOutputOrder);
    ParseTargetCorrelationName(Table, kChangeFromStopWords);
    CheckDuplicateAlias(Table);
    ParseJoins(NextOutputOrder, OpenParentheses);
    if (!P.SkipToken(',')) break;
    FJoinedResult = true;
  }
  // The clauses are accepted in this order only. A COMMIT clause before WHERE would leave WHERE to
  // the end-of-statement check.
  ParseWhere();
  ParseCommitInterval();
  ParseNoJoinOptimize();
  ParseJoinOptimizeCosts();
  ParseEndOfStatement();
}

// ---- Transactions -------------------------------------------------------------------

void TDataQuery::ParseStartTransaction() {
  // The list is emptied first, so without WITH it is empty and no names from an earlier parse
  // remain. "WITH a, b" gives two entries.
  FTransactionTables.clear();
  if (SkipSymbol("WITH")) {
    do FTransactionTables.push_back(ParseTableName());
    while (Parser().SkipToken(','));
  }
  ParseEndOfStatement();
}

void TDataQuery::ParseRollback() {
  // WORK is optional and has no effect, so the result is ignored.
  SkipSymbol("WORK");
  ParseEndOfStatement();
}

void TDataQuery::ParseCommit() {
  SkipSymbol("WORK");
  // FLUSH comes after WORK, as in COMMIT WORK FLUSH, and sets the same flag as the COMMIT FLUSH
  // clause of a data change.
  if (SkipSymbol("FLUSH")) FCommitFlush = true;
  ParseEndOfStatement();
}

}  // namespace nimbra
