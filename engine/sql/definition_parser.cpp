// The parser half of the definition and maintenance statements: CREATE and
// ALTER TABLE with column definitions, attributes, constraints and table
// options; CREATE and DROP INDEX; DROP, RENAME, EMPTY, OPTIMIZE, EXPORT,
// IMPORT, VERIFY, REPAIR and UPGRADE TABLE. Options and attributes are read
// in one fixed order each; one out of order ends its list, and the statement
// then fails at it.
#include <array>
#include <string>
#include <string_view>

#include "engine/expr/exp_evaluate.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/node_value.h"
#include "engine/expr/verifier_rules.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/number_text.h"

namespace nimbra {

namespace {

// The error text in ParseColumns spells this number out, so the two must change together.
constexpr size_t kMaxTransferColumns = 1024;
// The upper bound for values that are cast to int32_t after the check.
constexpr int64_t kMaxInt32 = 2147483647;

// Words that end CREATE TABLE's column list.
constexpr std::array<std::string_view, 10> kColumnListEnds = {
    "CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE", "ENCRYPTED", "USER"};
// Each of these words also stands in kColumnListEnds, so CREATE TABLE's column loop stops where a
// constraint begins.
constexpr std::array<std::string_view, 4> kConstraintStarts = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
// Words after a REDEFINE column name that are no new column name.
constexpr std::array<std::string_view, 22> kRedefineNameEnds = {
    "AT",       "DESCRIPTION", "NOT",  "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM",  "CHARCASE",    "COMPRESS", "TEXT", "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",     "LOCALE",      "ENCRYPTED", "USER", "LAST",   "NOBACKUP"};

// Only looks at the current token and consumes nothing; the caller decides what to do with the
// word.
template <size_t N>
bool AtAnyOf(TExpressionParser& P, const std::array<std::string_view, N>& Words) {
  for (std::string_view Word : Words) {
    if (P.CheckTokenSymbol(Word)) return true;
  }
  return false;
}

struct CompressionWord {
  std::string_view Word;
  uint8_t Level;
};
// The level is what the index item stores, so a word's place in this list has no meaning.
constexpr std::array<CompressionWord, 4> kIndexCompressions = {
    {{"FULL", 3}, {"DUPBYTE", 1}, {"TRAILBYTE", 2}, {"NONE", 0}}};

}  // namespace

void TDataQuery::ParseDefinitionStatement() {
  // Statements without a case of their own share ParseTableStatement, which looks at FQueryType
  // again for their extra clauses. EXPORT and IMPORT share one method in the same way.
  switch (FQueryType) {
    case kStatementCreateTable: ParseCreateTable(); break;
    case kStatementAlterTable: ParseAlterTable(); break;
    case kStatementCreateIndex: ParseCreateIndex(); break;
    case kStatementDropIndex: ParseDropIndex(); break;
    case kStatementExportTable:
    case kStatementImportTable: ParseTransferTable(); break;
    default: ParseTableStatement(); break;
  }
}

// ---- Common clauses -----------------------------------------------------------------

int64_t TDataQuery::ParseBoundedInteger(int64_t Min, int64_t Max, std::string_view Expected) {
  TExpressionParser& P = Parser();
  int64_t Value = 0;
  // A token that is no integer, a number too large for 64 bits and a value outside Min to Max all
  // give the same error. COMPRESS 256 fails here, for example, as its range is 0 to 255. Callers
  // cast the result to a narrower type, which loses nothing only while Max fits that type.
  if (!P.CheckToken(tkInteger) || !plat::TryTextToInt64(P.TokenLiteralString(), Value) || Value < Min || Value > Max) {
    P.ExpectedExpressionError(Expected, false);
  }
  P.NextToken();
  return Value;
}

// Without IF nothing is consumed and the result is false. Once IF has been read there is no way
// back: EXISTS must follow.
bool TDataQuery::ParseIfExists() {
  if (!SkipSymbol("IF")) return false;
  Parser().ErrorIfNotSymbol("EXISTS");
  Parser().NextToken();
  return true;
}

// Works like ParseIfExists, but both NOT and EXISTS are required after IF.
bool TDataQuery::ParseIfNotExists() {
  if (!SkipSymbol("IF")) return false;
  Parser().ErrorIfNotSymbol("NOT");
  Parser().NextToken();
  Parser().ErrorIfNotSymbol("EXISTS");
  Parser().NextToken();
  return true;
}

// ---- Columns ------------------------------------------------------------------------------

void TDataQuery::ParseColumnDefinition(TCreateField& Item, bool TypeRequired) {
  TExpressionParser& P = Parser();
  // REDEFINE may call this twice for one item. The first call fills FFieldName; the second finds
  // it filled and stores its name, text and tokens as the new ones. For REDEFINE a b INTEGER, a
  // goes to FFieldName and b to FNewFieldName.
  const bool NewName = !Item.FFieldName.empty();
  ExpTokenHolder& Holder = NewName ? Item.FNewExpressionTokens : Item.FExpressionTokens;
  // The mark has to be set before the expression is parsed, because ExpressionAsString returns the
  // text from there on.
  P.MarkExpression();
  Holder.reset(P.ParsePrimaryExpression(0));
  TExpToken* Token = Holder.get();
  (NewName ? Item.FNewExpressionLiteral : Item.FExpressionLiteral) = P.ExpressionAsString();
  // The parser accepts any primary expression here, so a literal or a function call is turned away
  // only by this check.
  if (Token->TokenType != etFIELD) Verifier().ExpectedExpressionError(Token, "column name");
  (NewName ? Item.FNewFieldName : Item.FFieldName) = Token->FieldName;
  // With an optional type and none given, the item's type, length and decimals stay as they were.
  // The name has already been stored by then.
  if (!P.ParseDataTypeExpression(Token, 0, !TypeRequired)) return;
  Verifier().VerifyDataTypeToken(Token);
  Item.FDataType = Token->DataType;
  Item.FSubType = Token->SubType;
  // A string's data size is one more than its length, so a size of 11 gives length 10. The byte
  // types below use the size unchanged.
  if (Token->DataType == kTypeString) Item.FLength = static_cast<uint16_t>(Token->DataSize() - 1);
  if (Token->DataType == kTypeBytes || Token->DataType == kTypeVarBytes) {
    Item.FLength = static_cast<uint16_t>(Token->DataSize());
  }
  if (Token->DataType == kTypeBCD) Item.FDecimals = Token->DataDecimals;
}

void TDataQuery::ParseColumnAttributes(TCreateField& Item) {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("DESCRIPTION")) ParseDescription(Item.FDescription, Item.FDescriptionSet);
  // FRequiredSet tells an explicit NULLABLE from a column that says nothing, since FRequired is
  // false in both cases. The other Set flags serve the same purpose.
  if (SkipSymbol("NOT")) {
    P.ErrorIfNotSymbol("NULL");
    P.NextToken();
    Item.FRequired = Item.FRequiredSet = true;
  } else if (SkipSymbol("NULLABLE")) {
    Item.FRequired = false;
    Item.FRequiredSet = true;
  }
  // The attribute makes an index over this one column and adds it to the statement's list, next to
  // the field. "c0 INTEGER UNIQUE" gives a unique index named c0; with PRIMARY KEY no name is set.
  if (P.CheckTokenSymbol("PRIMARY") || P.CheckTokenSymbol("UNIQUE")) {
    TCreateIndex& Index = AddCreateIndex(P.CurLine(), P.CurColumn());
    if (SkipSymbol("UNIQUE")) {
      Index.FUnique = true;
      Index.FIndexName = Item.FFieldName;
    } else {
      P.NextToken();
      P.ErrorIfNotSymbol("KEY");
      P.NextToken();
    }
    // The index field gets only the column's name and text. Unlike one made by ParseIndexField it
    // has no expression tokens, so code that walks the fields can't count on them.
    Index.FFieldsList.push_back(std::make_unique<TCreateIndexField>(this));
    Index.FFieldsList.back()->FFieldName = Item.FFieldName;
    Index.FFieldsList.back()->FExpressionLiteral = Item.FExpressionLiteral;
  }
  if (SkipSymbol("DEFAULT")) {
    // The value is kept as text; whether it suits the column's type is not checked here. The same
    // holds for the minimum and maximum.
    Item.FDefaultValue = ParseDefaultValue("default expression");
    Item.FDefaultValueSet = true;
  }
  if (SkipSymbol("MIN") || SkipSymbol("MINIMUM")) {
    Item.FMinimumValue = ParseDefaultValue("minimum expression");
    Item.FMinimumValueSet = true;
  }
  if (SkipSymbol("MAX") || SkipSymbol("MAXIMUM")) {
    Item.FMaximumValue = ParseDefaultValue("maximum expression");
    Item.FMaximumValueSet = true;
  }
  if (SkipSymbol("CHARCASE")) {
    if (SkipSymbol("UPPER")) Item.FCharCase = 2;
    else if (SkipSymbol("LOWER")) Item.FCharCase = 1;
    else if (SkipSymbol("NOCHANGE")) Item.FCharCase = 0;
    else P.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
    Item.FCharCaseSet = true;
  }
  if (SkipSymbol("COMPRESS")) {
    Item.FCompression = static_cast<uint8_t>(ParseBoundedInteger(0, 255));
    Item.FCompressionSet = true;
  }
}

// A constraint value: a keyword constant, or a string, integer or number
// with an optional sign; its text as written (a string without quotes).
std::string TDataQuery::ParseDefaultValue(std::string_view Kind) {
  TExpressionParser& P = Parser();
  static constexpr std::array<std::string_view, 6> kKeywords = {
      "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE", "FALSE"};
  // A keyword is stored as its own text and not evaluated, so CURRENT_DATE remains that word in
  // the definition.
  if (AtAnyOf(P, kKeywords)) {
    std::string Text = P.TokenLiteralString();
    P.NextToken();
    return Text;
  }
  std::string Sign;
  if (P.CheckToken('-') || P.CheckToken('+')) {
    Sign = P.TokenLiteralString();
    P.NextToken();
  }
  if (!P.CheckToken(tkString) && !P.CheckToken(tkInteger) && !P.CheckToken(tkNumber)) {
    P.ExpectedExpressionError(Kind, false);
  }
  // The sign is a token of its own and is joined to the number without a gap: "- 5" gives "-5".
  std::string Text = Sign + (P.CheckToken(tkString) ? P.TokenAsString() : P.TokenLiteralString());
  P.NextToken();
  return Text;
}

// ---- Indexes -------------------------------------------------------------------------------

TCreateIndex& TDataQuery::AddCreateIndex(int32_t Line, int32_t Column) {
  // The list owns the index through a pointer, so the returned reference stays valid when more
  // indexes are added.
  FCreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
  TCreateIndex& Index = *FCreateIndexes.back();
  Index.FLine = Line;
  Index.FColumn = Column;
  return Index;
}

// [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) [COMPRESS ...]
// [NOKEYSTATS]; the constraint's name is not kept.
void TDataQuery::ParseTableConstraint(TCreateIndex& Item) {
  TExpressionParser& P = Parser();
  // The second step passes over the constraint's name, whatever token it is.
  if (SkipSymbol("CONSTRAINT")) P.NextToken();
  ParseIndexOptions(Item);
  P.ErrorIfNotSymbol("PRIMARY");
  P.NextToken();
  P.ErrorIfNotSymbol("KEY");
  P.NextToken();
  ParseIndexFields(Item);
  ParseIndexCompression(Item);
  ParseNoKeyStats(Item);
}

// Sets flags but never clears them, so options the caller has set beforehand survive. UNIQUE must
// come before NOCASE.
void TDataQuery::ParseIndexOptions(TCreateIndex& Item) {
  if (SkipSymbol("UNIQUE")) Item.FUnique = true;
  if (SkipSymbol("NOCASE")) Item.FCaseInsensitive = true;
}

void TDataQuery::ParseIndexFields(TCreateIndex& Item) {
  TExpressionParser& P = Parser();
  P.ErrorIfNotSkipToken('(');
  // At least one column is needed: with empty parentheses the first ParseIndexField meets ')'
  // instead of a name.
  do ParseIndexField(Item);
  while (P.SkipToken(','));
  P.ErrorIfNotSkipToken(')');
}

void TDataQuery::ParseIndexField(TCreateIndex& Item) {
  TExpressionParser& P = Parser();
  Item.FFieldsList.push_back(std::make_unique<TCreateIndexField>(this));
  TCreateIndexField& Field = *Item.FFieldsList.back();
  P.MarkExpression();
  Field.FExpressionTokens.reset(P.ParsePrimaryExpression(0));
  Field.FExpressionLiteral = P.ExpressionAsString();
  const TExpToken* Token = Field.FExpressionTokens.get();
  if (Token->TokenType != etFIELD) Verifier().ExpectedExpressionError(Token, "column name");
  Field.FFieldName = Token->FieldName;
  // Ascending is the default, so ASC and ASCENDING are accepted but leave no trace in the field.
  if (SkipSymbol("DESC") || SkipSymbol("DESCENDING")) Field.FDescending = true;
  else if (!SkipSymbol("ASC")) SkipSymbol("ASCENDING");
}

void TDataQuery::ParseIndexCompression(TCreateIndex& Item) {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("COMPRESS")) return;
  // Without COMPRESS the level keeps its initial value, while COMPRESS NONE writes 0. After
  // COMPRESS one of the four words is required.
  for (const CompressionWord& Word : kIndexCompressions) {
    if (SkipSymbol(Word.Word)) {
      Item.FCompressionLevel = Word.Level;
      return;
    }
  }
  P.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
}

void TDataQuery::ParseNoKeyStats(TCreateIndex& Item) {
  if (SkipSymbol("NOKEYSTATS")) Item.FNoKeyStats = true;
}

// ---- Table options ----------------------------------------------------------------------------

void TDataQuery::ParseCreateTableOptions() {
  TExpressionParser& P = Parser();
  // The parsers of TEXT and DESCRIPTION step over their keyword unchecked, so the check has to be
  // made here. The methods below test for their own first word and return if it is missing.
  if (P.CheckTokenSymbol("TEXT")) ParseTextIndex();
  if (P.CheckTokenSymbol("DESCRIPTION")) ParseDescription(FDescription, FDescriptionSet);
  ParseIndexPageSize();
  ParseBlobBlockSize();
  ParseLocale();
  ParseEncryption();
  // Called twice so that a major and a minor version can both be given, in either order. If the
  // same one is given twice, the later value wins.
  ParseUserVersion();
  ParseUserVersion();
  ParseLastAutoInc();
}

void TDataQuery::ParseAlterTableOptions() {
  ParseCreateTableOptions();
  ParseNoBackup();
}

void TDataQuery::ParseTextIndex() {
  TExpressionParser& P = Parser();
  P.NextToken();
  P.ErrorIfNotSymbol("INDEX");
  P.NextToken();
  // The text index is held apart from FCreateIndexes, so code that goes through that list doesn't
  // meet it.
  FCreateTextIndex = std::make_unique<TCreateIndex>(this);
  FCreateTextIndex->FTextIndex = true;
  FCreateTextIndex->FLine = P.CurLine();
  FCreateTextIndex->FColumn = P.CurColumn();
  P.ErrorIfNotSkipToken('(');
  // TEXT INDEX () is valid and gives a text index without fields, unlike the column list of an
  // ordinary index.
  if (!P.CheckToken(')')) {
    do ParseIndexField(*FCreateTextIndex);
    while (P.SkipToken(','));
  }
  P.ErrorIfNotSkipToken(')');
  if (SkipSymbol("STOP")) {
    P.ErrorIfNotSymbol("WORDS");
    P.NextToken();
    FStopWords = ParseStopWords();
    // The flag records that the clause was given: a string of blanks yields no words, yet still
    // counts as a list that was set. The two character sets below follow the same rule.
    FStopWordsSet = true;
  }
  if (SkipSymbol("SPACE")) {
    P.ErrorIfNotSymbol("CHARS");
    P.NextToken();
    FSpaceChars = ParseCharList();
    FSpaceCharsSet = true;
  }
  if (SkipSymbol("INCLUDE")) {
    P.ErrorIfNotSymbol("CHARS");
    P.NextToken();
    FIncludeChars = ParseCharList();
    FIncludeCharsSet = true;
  }
}

// Serves both a column and the table. The caller must have checked for DESCRIPTION, since the
// first step drops the current token without looking at it. After it only the end of the statement
// is refused; another token's text is taken as the description.
void TDataQuery::ParseDescription(std::string& Text, bool& Set) {
  TExpressionParser& P = Parser();
  P.NextToken();
  if (P.CheckToken(tkEnd)) P.ExpectedExpressionError("description", false);
  Text = P.TokenAsString();
  Set = true;
  P.NextToken();
}

void TDataQuery::ParseIndexPageSize() {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("INDEX")) return;
  P.ErrorIfNotSymbol("PAGE");
  P.NextToken();
  P.ErrorIfNotSymbol("SIZE");
  P.NextToken();
  // Zero is accepted. The flag, not the value, tells whether a size was given.
  FIndexPageSize = static_cast<int32_t>(ParseBoundedInteger(0, kMaxInt32));
  FIndexPageSizeSet = true;
}

void TDataQuery::ParseBlobBlockSize() {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("BLOB")) return;
  P.ErrorIfNotSymbol("BLOCK");
  P.NextToken();
  P.ErrorIfNotSymbol("SIZE");
  P.NextToken();
  FBlobBlockSize = static_cast<int32_t>(ParseBoundedInteger(0, kMaxInt32));
  FBlobBlockSizeSet = true;
}

void TDataQuery::ParseUserVersion() {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("USER")) return;
  // Which of the two it is has to be noted before the token is consumed, because the number comes
  // only after VERSION.
  const bool Major = P.CheckTokenSymbol("MAJOR");
  if (!Major && !P.CheckTokenSymbol("MINOR")) P.ExpectedExpressionError("MAJOR or MINOR", false);
  P.NextToken();
  P.ErrorIfNotSymbol("VERSION");
  P.NextToken();
  const auto Version = static_cast<uint16_t>(ParseBoundedInteger(0, 65535));
  (Major ? FUserMajorVersion : FUserMinorVersion) = Version;
  (Major ? FUserMajorVersionSet : FUserMinorVersionSet) = true;
}

void TDataQuery::ParseLastAutoInc() {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("LAST")) return;
  P.ErrorIfNotSymbol("AUTOINC");
  P.NextToken();
  FLastAutoInc = static_cast<int32_t>(ParseBoundedInteger(0, kMaxInt32));
  // This option has no Set flag of its own; it marks the structure as altered instead.
  FStructureAltered = true;
}

void TDataQuery::ParseNoBackup() {
  if (SkipSymbol("NOBACKUP")) FNoBackups = true;
}

// A string expression of constants, evaluated at once.
std::string TDataQuery::ParseConstantString() {
  TExpressionParser& P = Parser();
  // The tree is verified and its type checked before it is evaluated. There is no record behind
  // the expression, which is why evaluation gets no context, and the tree is freed when the method
  // returns.
  ExpTokenHolder Tree(P.ParseExpression1(0));
  TExpressionVerifier& V = Verifier();
  V.SetFieldCallback(nullptr, nullptr);
  V.VerifyExpression(Tree.get(), false, false);
  V.CheckTypes(Tree.get(), typesets::StrOnly, false);
  EvaluateExpression(Tree.get(), nullptr, nullptr, nullptr, 0);
  // A NULL result becomes an empty string, so callers need no case for it.
  return Tree->IsNull ? std::string() : std::string(NodeText(*Tree.get()));
}

std::vector<std::string> TDataQuery::ParseStopWords() {
  const std::string Text = ParseConstantString();
  std::vector<std::string> Words;
  size_t Pos = 0;
  // Words are separated by one or more blanks. In "der  die " the first word runs from 0 to 3 and
  // the second from 5 to 8; from 8 on only a blank is left, and the loop ends. Other white space
  // doesn't separate, and repeated words are kept.
  while (Pos < Text.size()) {
    const size_t Start = Text.find_first_not_of(' ', Pos);
    if (Start == std::string::npos) break;
    // The last word may have no blank behind it; find then returns npos, which the minimum turns
    // into the end of the text.
    const size_t End = std::min(Text.find(' ', Start), Text.size());
    Words.push_back(Text.substr(Start, End - Start));
    Pos = End;
  }
  return Words;
}

TCharSet TDataQuery::ParseCharList() {
  TCharSet Set;
  // A plain char can be negative for bytes above 127, so it is made unsigned before it goes into
  // the set. Repeated characters have no further effect.
  for (char C : ParseConstantString()) Set.Include(static_cast<unsigned char>(C));
  return Set;
}

// Only the first character counts, so "ab" gives 'a'. An empty or NULL text gives the zero
// character.
char TDataQuery::ParseDelimiterChar() {
  const std::string Text = ParseConstantString();
  return Text.empty() ? '\0' : Text.front();
}

char TDataQuery::ParseDecimalChar() { return ParseDelimiterChar(); }

// ---- CREATE TABLE and ALTER TABLE -----------------------------------------------------

void TDataQuery::ParseCreateTable() {
  TExpressionParser& P = Parser();
  FOnlyIfNotExists = ParseIfNotExists();
  FResultTableName = ParseTableName();
  P.ErrorIfNotSkipToken('(');
  // A comma followed by one of the end words closes the column list. The comma thus decides whose
  // DESCRIPTION or UNIQUE it is: without one it belongs to the last column, after one to the
  // table. An empty list passes the parser, and the statement is refused later.
  while (!AtAnyOf(P, kColumnListEnds) && !P.CheckToken(')')) {
    FCreateFields.push_back(std::make_unique<TCreateField>(this));
    TCreateField& Item = *FCreateFields.back();
    ParseColumnDefinition(Item, true);
    if (!P.CheckToken(',')) ParseColumnAttributes(Item);
    if (!P.SkipToken(',')) break;
  }
  // One table constraint at most. Further unique keys are given as column attributes.
  if (AtAnyOf(P, kConstraintStarts)) ParseTableConstraint(AddCreateIndex(P.CurLine(), P.CurColumn()));
  ParseCreateTableOptions();
  P.ErrorIfNotSkipToken(')');
  ParseEndOfStatement();
}

void TDataQuery::ParseAlterTable() {
  TExpressionParser& P = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // The loop may run zero times, so ALTER TABLE with nothing but a table name is valid and parses
  // to no change. After a comma without an action word the table options are tried.
  while (P.CheckTokenSymbol("ADD") || P.CheckTokenSymbol("REDEFINE") || P.CheckTokenSymbol("DROP")) {
    ParseAlterAction();
    if (!P.SkipToken(',')) break;
  }
  ParseAlterTableOptions();
  ParseEndOfStatement();
}

void TDataQuery::ParseAlterAction() {
  TExpressionParser& P = Parser();
  const bool Add = SkipSymbol("ADD");
  const bool Drop = !Add && SkipSymbol("DROP");
  // The caller has made sure that one of the three words is current, so what is neither ADD nor
  // DROP is REDEFINE.
  if (!Add && !Drop) P.NextToken();  // REDEFINE
  // DROP looks only for CONSTRAINT and PRIMARY. After it UNIQUE and NOCASE don't start a
  // constraint and are read as a column name.
  if (Drop ? P.CheckTokenSymbol("CONSTRAINT") || P.CheckTokenSymbol("PRIMARY") : AtAnyOf(P, kConstraintStarts)) {
    TCreateIndex& Index = AddCreateIndex(P.CurLine(), P.CurColumn());
    Index.FAddIndex = Add;
    Index.FDropIndex = Drop;
    Index.FRedefineIndex = !Add && !Drop;
    // ADD and REDEFINE need the whole constraint with its columns. For DROP the words PRIMARY KEY
    // are enough, with an optional constraint name that is skipped.
    if (!Drop) return ParseTableConstraint(Index);
    if (SkipSymbol("CONSTRAINT")) P.NextToken();
    P.ErrorIfNotSymbol("PRIMARY");
    P.NextToken();
    P.ErrorIfNotSymbol("KEY");
    P.NextToken();
    return;
  }
  FCreateFields.push_back(std::make_unique<TCreateField>(this));
  TCreateField& Item = *FCreateFields.back();
  SkipSymbol("COLUMN");
  Item.FAddField = Add;
  Item.FDropField = Drop;
  Item.FRedefineField = !Add && !Drop;
  // The condition fits the action: a column to be added may exist already, while one to be dropped
  // or redefined may be missing.
  if (Add) Item.FOnlyIfNotExists = ParseIfNotExists();
  else Item.FOnlyIfExists = ParseIfExists();
  ParseColumnDefinition(Item, Add);
  if (Drop) return;
  // After REDEFINE and a column name, a word that can't continue the clause is taken as the new
  // name. In "REDEFINE a AT 2" the word AT prevents that, while in "REDEFINE a b" b is read as a
  // name by the second call. An attribute word missing from the list would be read as a name as
  // well.
  const bool NameEnds = P.CheckToken(tkEnd) || P.CheckToken(';') || P.CheckToken(',') ||
                        AtAnyOf(P, kRedefineNameEnds);
  if (Item.FRedefineField && !NameEnds) ParseColumnDefinition(Item, false);
  // A comma ends this action; ParseAlterTable consumes it and goes on with the next one.
  if (P.CheckToken(',')) return;
  if (SkipSymbol("AT")) Item.FAtPos = static_cast<uint16_t>(ParseBoundedInteger(0, 65535));
  ParseColumnAttributes(Item);
}

// ---- CREATE INDEX and DROP INDEX ---------------------------------------------------------------

void TDataQuery::ParseCreateIndex() {
  TExpressionParser& P = Parser();
  TCreateIndex& Item = AddCreateIndex(P.CurLine(), P.CurColumn());
  // Options read before this method was called arrive in these two flags. ParseIndexOptions can
  // add to them, as in CREATE UNIQUE NOCASE INDEX.
  Item.FUnique = FUniqueIndex;
  Item.FCaseInsensitive = FNoCaseIndex;
  ParseIndexOptions(Item);
  // With an option, INDEX is still to come. Without one it has been consumed already, and the
  // current token is IF or the index name.
  if (Item.FUnique || Item.FCaseInsensitive) {
    P.ErrorIfNotSymbol("INDEX");
    P.NextToken();
  }
  FOnlyIfNotExists = ParseIfNotExists();
  if (!P.TokenIsSymbol()) P.ExpectedExpressionError("index name", false);
  Item.FIndexName = P.TokenAsString();
  // Moves the position from the start of the clause to the index name.
  Item.FLine = P.CurLine();
  Item.FColumn = P.CurColumn();
  P.NextToken();
  P.ErrorIfNotSymbol("ON");
  P.NextToken();
  FResultTableName = ParseTableName();
  ParseIndexFields(Item);
  ParseIndexCompression(Item);
  ParseNoKeyStats(Item);
  ParseEndOfStatement();
}

void TDataQuery::ParseDropIndex() {
  TExpressionParser& P = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // The index is named as table.index. Without the dot FResultIndexName is left as it was, and
  // parsing goes on.
  if (P.SkipToken('.')) {
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("index name", false);
    FResultIndexName = P.TokenAsString();
    P.NextToken();
  }
  ParseEndOfStatement();
}

// ---- The other table statements ------------------------------------------------------------------

// DROP, EMPTY, VERIFY, UPGRADE, REPAIR, OPTIMIZE and RENAME TABLE.
void TDataQuery::ParseTableStatement() {
  TExpressionParser& P = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // The type is tested first, so FORCEINDEXREBUILD is consumed only for REPAIR; after another
  // statement it is left over and ends in an error.
  if (FQueryType == kStatementRepairTable && SkipSymbol("FORCEINDEXREBUILD")) FForceIndexRebuild = true;
  if (FQueryType == kStatementOptimizeTable) {
    // The index name is optional, and NOBACKUP may follow with or without it.
    if (SkipSymbol("ON")) {
      if (!P.TokenIsSymbol()) P.ExpectedExpressionError("index name", false);
      FResultIndexName = P.TokenAsString();
      P.NextToken();
    }
    ParseNoBackup();
  }
  if (FQueryType == kStatementRenameTable) {
    P.ErrorIfNotSymbol("TO");
    P.NextToken();
    FNewResultTableName = ParseTableName();
  }
  ParseEndOfStatement();
}

// EXPORT TABLE t [EXCLUSIVE] TO file, IMPORT TABLE t [EXCLUSIVE] FROM file,
// then the text options.
void TDataQuery::ParseTransferTable() {
  TExpressionParser& P = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  if (SkipSymbol("EXCLUSIVE")) FResultExclusive = true;
  P.ErrorIfNotSymbol(FQueryType == kStatementExportTable ? "TO" : "FROM");
  P.NextToken();
  // The file name must be a symbol token, such as the double-quoted names in the tests. Whether it
  // contains a path is not checked here.
  if (!P.TokenIsSymbol()) P.ExpectedExpressionError("file name", false);
  FResultFile = P.TokenAsString();
  P.NextToken();
  ParseTextOptions();
  ParseEndOfStatement();
}

// The clauses are tried in this order, and each may be missing. DATE before DELIMITER, for
// example, leaves DELIMITER unread, and the end of the statement is then not found.
void TDataQuery::ParseTextOptions() {
  ParseDelimiter();
  ParseWithHeaders();
  ParseColumns();
  ParseDateTimeFormats();
}

// Written even when the clause is missing, so a comma is the default.
void TDataQuery::ParseDelimiter() { FDelimiter = SkipSymbol("DELIMITER") ? ParseDelimiterChar() : ','; }

void TDataQuery::ParseWithHeaders() {
  if (!SkipSymbol("WITH")) return;
  Parser().ErrorIfNotSymbol("HEADERS");
  Parser().NextToken();
  FHeaders = true;
}

void TDataQuery::ParseColumns() {
  TExpressionParser& P = Parser();
  if (!SkipSymbol("COLUMNS")) return;
  P.ErrorIfNotSkipToken('(');
  do {
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("column name", false);
    // Checked before the name is added, so 1024 names are accepted and the next one fails at its
    // own position.
    if (FFields.size() == kMaxTransferColumns) {
      P.GeneralError(P.CurLine(), P.CurColumn(), "Maximum number of columns (1024) exceeded");
    }
    FFields.push_back(P.TokenAsString());
    P.NextToken();
  } while (P.SkipToken(','));
  P.ErrorIfNotSkipToken(')');
}

void TDataQuery::ParseDateTimeFormats() {
  TExpressionParser& P = Parser();
  // Each format is optional and keeps its earlier value if left out. An unquoted word is refused.
  if (SkipSymbol("DATE")) {
    if (!P.TokenIsString()) P.ExpectedExpressionError("date format string", false);
    FDateFormat = P.TokenAsString();
    P.NextToken();
  }
  if (SkipSymbol("TIME")) {
    if (!P.TokenIsString()) P.ExpectedExpressionError("time format string", false);
    FTimeFormat = P.TokenAsString();
    P.NextToken();
  }
  // Uses the delimiter's rule, so only the first character of the text is kept.
  if (SkipSymbol("DECIMAL")) FDecSeparator = ParseDecimalChar();
}

}  // namespace nimbra
