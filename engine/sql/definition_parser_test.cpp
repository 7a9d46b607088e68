// The grammar of the definition and maintenance statements: tables of
// statements with the records the parser built (columns, indexes, options),
// written as text, or the engine's message with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_test_fixture.h"
#include "engine/sql/query_statement.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::definition_parser_test {
namespace {

// Writes one column item as text: action, existence clause, name, type, then attributes. The order
// is fixed here and not taken from the statement, so expected strings must follow it. An attribute
// prints only when its Set flag is on, which keeps an empty value apart from a clause that was not
// written: "b CHAR(20) NOT NULL DEFAULT ''" gives "b 1/31 len 20 NOT NULL DEFAULT ''", while a
// column without DEFAULT prints nothing for it.
std::string DescribeField(const TCreateField& F) {
  // The columns of CREATE TABLE carry none of the three flags and get no prefix, which sets them
  // apart from the actions of ALTER TABLE.
  std::string Text = F.FAddField ? "ADD " : F.FRedefineField ? "REDEFINE " : F.FDropField ? "DROP " : "";
  if (F.FOnlyIfExists) Text += "IF EXISTS ";
  if (F.FOnlyIfNotExists) Text += "IF NOT EXISTS ";
  Text += F.FFieldName;
  if (!F.FNewFieldName.empty()) Text += "->" + F.FNewFieldName;
  // Data type 0 stands for an item without a type, as in "REDEFINE c NOT NULL". Length and
  // decimals print inside this branch, so they appear only beside a type.
  if (F.FDataType != 0) {
    Text += " " + std::to_string(F.FDataType) + "/" + std::to_string(F.FSubType);
    // Zero is left out here and for the decimals: DATE reads "2/0", VARCHAR(40) reads "1/0 len 40"
    // and NUMERIC(10, 4) reads "8/0 dec 4".
    if (F.FLength != 0) Text += " len " + std::to_string(F.FLength);
    if (F.FDecimals != 0) Text += " dec " + std::to_string(F.FDecimals);
  }
  // Positions count from 1, so 0 is free to mean that no AT clause was written.
  if (F.FAtPos != 0) Text += " AT " + std::to_string(F.FAtPos);
  if (F.FDescriptionSet) Text += " DESC '" + F.FDescription + "'";
  // Three outcomes: NOT NULL, NULLABLE, or nothing when neither was written. The difference
  // matters to REDEFINE, where preparation replaces the stored Required value only if the Set flag
  // is on.
  if (F.FRequiredSet) Text += F.FRequired ? " NOT NULL" : " NULLABLE";
  if (F.FDefaultValueSet) Text += " DEFAULT '" + F.FDefaultValue + "'";
  if (F.FMinimumValueSet) Text += " MIN '" + F.FMinimumValue + "'";
  if (F.FMaximumValueSet) Text += " MAX '" + F.FMaximumValue + "'";
  if (F.FCharCaseSet) Text += " CASE " + std::to_string(F.FCharCase);
  if (F.FCompressionSet) Text += " COMPRESS " + std::to_string(F.FCompression);
  return Text;
}

// Writes one index item as text. The brackets stay even around an empty name, so a primary key
// shows as "[]"; a name given with CONSTRAINT before PRIMARY KEY does not reach the record, and
// "CONSTRAINT pk ... PRIMARY KEY (Id)" still expects "[]".
std::string DescribeIndex(const TCreateIndex& I) {
  std::string Text = I.FAddIndex ? "ADD " : I.FRedefineIndex ? "REDEFINE " : I.FDropIndex ? "DROP " : "";
  Text += "[" + I.FIndexName + "]";
  if (I.FUnique) Text += " UNIQUE";
  if (I.FCaseInsensitive) Text += " NOCASE";
  Text += " (";
  for (size_t i = 0; i < I.FFieldsList.size(); ++i) {
    // Ascending order has no mark, so "a ASC" and a plain "a" both print "a"; only descending key
    // columns are labelled.
    Text += (i > 0 ? ", " : "") + I.FFieldsList[i]->FFieldName + (I.FFieldsList[i]->FDescending ? " DESC" : "");
  }
  Text += ")";
  // Shows the stored number and not the keyword: COMPRESS DUPBYTE prints 1 and COMPRESS FULL
  // prints 3. Level 0 prints nothing.
  if (I.FCompressionLevel != 0) Text += " COMPRESS " + std::to_string(I.FCompressionLevel);
  if (I.FNoKeyStats) Text += " NOKEYSTATS";
  // The position is part of the expected text because preparation reports some index errors at
  // FLine and FColumn. For CREATE INDEX it is the index name, as in "CREATE INDEX i", where i
  // stands at 1:14; for a primary key it is the first word of the constraint after any ADD, DROP
  // or REDEFINE.
  return Text + " @" + std::to_string(I.FLine) + ":" + std::to_string(I.FColumn);
}

// Writes the table options in a fixed order, whatever order the statement used: "USER MINOR
// VERSION 2 USER MAJOR VERSION 1" prints " MAJOR 1 MINOR 2". Each option brings its own leading
// space, so the result can be appended to other text and is empty if no option was written.
std::string DescribeOptions(const TDataQuery& Q) {
  std::string Text;
  if (Q.FCreateTextIndex != nullptr) Text += " TEXT " + DescribeIndex(*Q.FCreateTextIndex);
  // The words are quoted one by one to show how the clause was split: 'der ' + 'die  das' is
  // joined first and then gives three words, with the double space adding no empty one.
  if (Q.FStopWordsSet) {
    Text += " STOP";
    for (const std::string& Word : Q.FStopWords) Text += " '" + Word + "'";
  }
  // The characters are kept as a set, so they come back in character order and not as written: ' '
  // + #9 prints the tab before the space.
  if (Q.FSpaceCharsSet) Text += " SPACE '" + CharSetToStr(Q.FSpaceChars) + "'";
  if (Q.FIncludeCharsSet) Text += " INCLUDE '" + CharSetToStr(Q.FIncludeChars) + "'";
  if (Q.FDescriptionSet) Text += " DESCRIPTION '" + Q.FDescription + "'";
  if (Q.FIndexPageSizeSet) Text += " PAGE " + std::to_string(Q.FIndexPageSize);
  if (Q.FBlobBlockSizeSet) Text += " BLOCK " + std::to_string(Q.FBlobBlockSize);
  // The Set flag is needed because 0 is a value that can be written: LOCALE CODE 0 must print
  // "LOCALE 0" and not vanish.
  if (Q.FLocaleIDSet) Text += " LOCALE " + std::to_string(Q.FLocaleID);
  if (Q.FEncryptedSet) Text += " ENCRYPTED '" + Q.FEncryptionPassword + "'";
  if (Q.FUserMajorVersionSet) Text += " MAJOR " + std::to_string(Q.FUserMajorVersion);
  if (Q.FUserMinorVersionSet) Text += " MINOR " + std::to_string(Q.FUserMinorVersion);
  // This option has no Set flag. A negative number means it was not written, so a written 0 would
  // still print.
  if (Q.FLastAutoInc >= 0) Text += " LAST " + std::to_string(Q.FLastAutoInc);
  if (Q.FNoBackups) Text += " NOBACKUP";
  return Text;
}

// Writes the file clauses of EXPORT TABLE and IMPORT TABLE. File and delimiter print
// unconditionally, so a statement without a DELIMITER clause shows the comma it falls back to. A
// longer delimiter expression keeps its first character only: ';' + 'x' expects ';'.
std::string DescribeTransfer(const TDataQuery& Q) {
  std::string Text = " FILE " + Q.FResultFile + " DELIMITER '" + std::string(1, Q.FDelimiter) + "'";
  if (Q.FResultExclusive) Text += " EXCLUSIVE";
  if (Q.FHeaders) Text += " HEADERS";
  for (const std::string& Name : Q.FFields) Text += " [" + Name + "]";
  if (!Q.FDateFormat.empty()) Text += " DATE '" + Q.FDateFormat + "'";
  if (!Q.FTimeFormat.empty()) Text += " TIME '" + Q.FTimeFormat + "'";
  // A zero character means that no DECIMAL clause was written. The one-character string is needed
  // for the join, since adding a char to a literal would move the pointer instead of appending.
  if (Q.FDecSeparator != 0) Text += " DECIMAL '" + std::string(1, Q.FDecSeparator) + "'";
  return Text;
}

// Turns a whole parsed statement into the one line that the tables below compare. Columns are
// listed before indexes, whatever their order in the statement, and each item follows a semicolon.
// The index name of both DROP INDEX and OPTIMIZE TABLE sits in FResultIndexName, so "OPTIMIZE
// TABLE t ON i" reads "OPTIMIZE TABLE t.i".
std::string DescribeDefinition(const TDataQuery& Q) {
  std::string Text = QueryTypeToStr(Q.FQueryType);
  if (Q.FOnlyIfExists) Text += " IF EXISTS";
  if (Q.FOnlyIfNotExists) Text += " IF NOT EXISTS";
  Text += " " + Q.FResultTableName;
  if (!Q.FResultIndexName.empty()) Text += "." + Q.FResultIndexName;
  if (!Q.FNewResultTableName.empty()) Text += " TO " + Q.FNewResultTableName;
  if (Q.FForceIndexRebuild) Text += " FORCEINDEXREBUILD";
  for (const auto& F : Q.FCreateFields) Text += "; " + DescribeField(*F);
  for (const auto& I : Q.FCreateIndexes) Text += "; " + DescribeIndex(*I);
  // DescribeTransfer prints a file and a delimiter even when neither was given, so without this
  // test both would turn up in the text of the other statements.
  if (Q.FQueryType == kStatementExportTable || Q.FQueryType == kStatementImportTable) Text += DescribeTransfer(Q);
  return Text + DescribeOptions(Q);
}

// Ties the shared fixture to DescribeDefinition, so a case needs just two strings: a statement,
// and either its description or an error text.
class DefinitionParserTest : public sql_test::ParseFixture {
 protected:
  std::string Parse(std::string_view Sql) { return ParseWith(DescribeDefinition, Sql); }
};

using sql_test::ParseCase;
// The result of a failed parse starts with this prefix, so an error cannot pass for the
// description of a statement.
constexpr std::string_view kError = sql_test::kParseError;

// One column of each data type of the type table.
TEST_F(DefinitionParserTest, DataTypes) {
  // Expected values are data type, subtype, then length or decimals. Synonyms must give the same
  // numbers: BOOLEAN, BOOL and BIT are 4/0, INTEGER IDENTITY and AUTOINC are 6/29. GUID gets
  // length 38 without an argument, while FLOAT(10, 2) accepts two arguments and keeps neither.
  const ParseCase Cases[] = {
      {"CHAR(10)", "1/31 len 10"},     {"CHARACTER(3)", "1/31 len 3"}, {"VARCHAR(40)", "1/0 len 40"},
      {"WIDECHAR(5)", "1/32 len 5"},   {"GUID", "1/50 len 38"},       {"DATE", "2/0"},
      {"TIME", "10/0"},                {"TIMESTAMP", "11/0"},         {"BOOLEAN", "4/0"},
      {"BOOL", "4/0"},                 {"BIT", "4/0"},                {"SMALLINT", "5/0"},
      {"WORD", "12/0"},                {"INTEGER", "6/0"},            {"INT", "6/0"},
      {"INTEGER IDENTITY", "6/29"},    {"AUTOINC", "6/29"},           {"LARGEINT", "18/0"},
      {"FLOAT", "7/0"},                {"FLOAT(10, 2)", "7/0"},       {"MONEY", "7/21"},
      {"DECIMAL", "8/0"},              {"NUMERIC(10, 4)", "8/0 dec 4"}, {"BYTES(8)", "9/0 len 8"},
      {"BINARY(2)", "9/0 len 2"},      {"VARBYTES(9)", "15/0 len 9"}, {"VARBINARY(1)", "15/0 len 1"},
      {"BLOB", "3/0"},                 {"LONGVARBINARY", "3/0"},      {"LONGVARCHAR", "3/22"},
      {"MEMO", "3/22"},                {"GRAPHIC", "3/26"},
  };
  for (const ParseCase& C : Cases) {
    // Wraps the type in a table with the single column c, so "CHAR(10)" expects "CREATE TABLE t; c
    // 1/31 len 10". The statement is streamed into the failure because EXPECT_EQ lets the loop go
    // on, and the message has to name its row.
    EXPECT_EQ(Parse("CREATE TABLE t (c " + std::string(C.Sql) + ")"), "CREATE TABLE t; c " + std::string(C.Expected))
        << C.Sql;
  }
}

TEST_F(DefinitionParserTest, CreateTable) {
  // Defaults and bounds are stored as text, not evaluated: "+1" keeps its sign and CURRENT_DATE
  // stays a word. UNIQUE on a column makes an index named after that column, PRIMARY KEY on a
  // column an unnamed one. Table options may follow the last column with or without a comma. An
  // empty column list parses; preparation turns it down later, through the lower field bound in
  // CheckDefinitionBounds.
  const ParseCase Cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (a INTEGER NOT NULL, b CHAR(20) NOT NULL DEFAULT '', c MEMO COMPRESS 6)",
       "CREATE TABLE IF NOT EXISTS t; a 6/0 NOT NULL; b 1/31 len 20 NOT NULL DEFAULT ''; c 3/22 COMPRESS 6"},
      {"CREATE TABLE t (a INTEGER DESCRIPTION 'Nummer' NULLABLE PRIMARY KEY DEFAULT -5 MIN +1 MAXIMUM 9.5 "
       "CHARCASE UPPER COMPRESS 255)",
       "CREATE TABLE t; a 6/0 DESC 'Nummer' NULLABLE DEFAULT '-5' MIN '+1' MAX '9.5' CASE 2 COMPRESS 255; [] (a) "
       "@1:57"},
      {"CREATE TABLE t (d DATE DEFAULT CURRENT_DATE, s VARCHAR(5) DEFAULT 'abc' CHARCASE LOWER, "
       "b BOOLEAN DEFAULT TRUE)",
       "CREATE TABLE t; d 2/0 DEFAULT 'CURRENT_DATE'; s 1/0 len 5 DEFAULT 'abc' CASE 1; b 4/0 DEFAULT 'TRUE'"},
      {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b DESC, a ASC) COMPRESS FULL NOKEYSTATS)",
       "CREATE TABLE t; a 6/0; b 6/0; [a] UNIQUE (a) @1:27; [] (b DESC, a) COMPRESS 3 NOKEYSTATS @1:46"},
      {"CREATE TABLE t (Id INTEGER, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (Id) COMPRESS DUPBYTE)",
       "CREATE TABLE t; Id 6/0; [] UNIQUE NOCASE (Id) COMPRESS 1 @1:29"},
      {"CREATE TABLE t (Id INTEGER, UNIQUE PRIMARY KEY (Id) COMPRESS FULL USER MAJOR VERSION 3)",
       "CREATE TABLE t; Id 6/0; [] UNIQUE (Id) COMPRESS 3 @1:29 MAJOR 3"},
      {"CREATE TABLE [Meine Tabelle] (\"a b\" INTEGER, [c] INTEGER)", "CREATE TABLE Meine Tabelle; a b 6/0; c 6/0"},
      {"CREATE TABLE t (a INTEGER, DESCRIPTION 'x')", "CREATE TABLE t; a 6/0 DESCRIPTION 'x'"},
      {"CREATE TABLE t (a VARCHAR(9), TEXT INDEX (a) STOP WORDS 'der ' + 'die  das' SPACE CHARS ' ' + #9 "
       "INCLUDE CHARS 'ab' DESCRIPTION 'x' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 0 "
       "ENCRYPTED WITH 'pw' USER MINOR VERSION 2 USER MAJOR VERSION 1 LAST AUTOINC 100)",
       "CREATE TABLE t; a 1/0 len 9 TEXT [] (a) @1:42 STOP 'der' 'die' 'das' SPACE '\t ' INCLUDE 'ab' "
       "DESCRIPTION 'x' PAGE 8192 BLOCK 1024 LOCALE 0 ENCRYPTED 'pw' MAJOR 1 MINOR 2 LAST 100"},
      {"CREATE TABLE t (a INTEGER TEXT INDEX ())", "CREATE TABLE t; a 6/0 TEXT [] () @1:38"},
      {"CREATE TABLE t ()", "CREATE TABLE t"},
  };
  for (const ParseCase& C : Cases) EXPECT_EQ(Parse(C.Sql), C.Expected) << C.Sql;
}

TEST_F(DefinitionParserTest, AlterTable) {
  // The comma decides who owns a clause: after "ADD c INTEGER AT 1," the DESCRIPTION belongs to
  // the table and prints as DESCRIPTION, where a column's own would print as DESC. A second name
  // after REDEFINE is the new column name, shown as "b->c2", and a type may follow it or be left
  // out. Dropping the primary key records an index item without key columns. ALTER TABLE with no
  // action at all is accepted.
  const ParseCase Cases[] = {
      {"ALTER TABLE t ADD c INTEGER AT 1, DESCRIPTION 'neu'", "ALTER TABLE t; ADD c 6/0 AT 1 DESCRIPTION 'neu'"},
      {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER NOT NULL, REDEFINE b c2 VARCHAR(5) AT 2, "
       "DROP COLUMN IF EXISTS d NOBACKUP",
       "ALTER TABLE IF EXISTS t; ADD IF NOT EXISTS c 6/0 NOT NULL; REDEFINE b->c2 1/0 len 5 AT 2; "
       "DROP IF EXISTS d NOBACKUP"},
      {"ALTER TABLE t REDEFINE a INTEGER, REDEFINE b b2, REDEFINE c NOT NULL",
       "ALTER TABLE t; REDEFINE a 6/0; REDEFINE b->b2; REDEFINE c NOT NULL"},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (a) COMPRESS FULL",
       "ALTER TABLE t; DROP [] () @1:20; ADD [] (a) COMPRESS 3 @1:37"},
      {"ALTER TABLE t DROP CONSTRAINT x PRIMARY KEY, REDEFINE CONSTRAINT y UNIQUE PRIMARY KEY (b DESC)",
       "ALTER TABLE t; DROP [] () @1:20; REDEFINE [] UNIQUE (b DESC) @1:55"},
      {"ALTER TABLE t USER MAJOR VERSION 2 LAST AUTOINC 7", "ALTER TABLE t MAJOR 2 LAST 7"},
      {"ALTER TABLE t", "ALTER TABLE t"},
  };
  for (const ParseCase& C : Cases) EXPECT_EQ(Parse(C.Sql), C.Expected) << C.Sql;
}

TEST_F(DefinitionParserTest, IndexAndTableStatements) {
  // UNIQUE and NOCASE may come in either order and give the same record. DROP INDEX accepts a
  // table without an index name, and a closing semicolon is allowed. File names may be quoted,
  // bracketed or a bare word; #9 in the last row is the tab character.
  const ParseCase Cases[] = {
      {"CREATE INDEX i ON t (a, b DESCENDING) COMPRESS FULL", "CREATE INDEX t; [i] (a, b DESC) COMPRESS 3 @1:14"},
      {"CREATE UNIQUE INDEX IF NOT EXISTS i ON t (a) NOKEYSTATS",
       "CREATE INDEX IF NOT EXISTS t; [i] UNIQUE (a) NOKEYSTATS @1:35"},
      {"CREATE UNIQUE NOCASE INDEX i ON t (a)", "CREATE INDEX t; [i] UNIQUE NOCASE (a) @1:28"},
      {"CREATE NOCASE UNIQUE INDEX i ON t (a)", "CREATE INDEX t; [i] UNIQUE NOCASE (a) @1:28"},
      {"DROP INDEX t.i", "DROP INDEX t.i"},
      {"DROP INDEX IF EXISTS t.PRIMARY", "DROP INDEX IF EXISTS t.PRIMARY"},
      {"DROP INDEX t", "DROP INDEX t"},
      {"DROP TABLE IF EXISTS t", "DROP TABLE IF EXISTS t"},
      {"EMPTY TABLE t", "EMPTY TABLE t"},
      {"VERIFY TABLE Memory\\t", "VERIFY TABLE Memory\\t"},
      {"UPGRADE TABLE t;", "UPGRADE TABLE t"},
      {"REPAIR TABLE t FORCEINDEXREBUILD", "REPAIR TABLE t FORCEINDEXREBUILD"},
      {"OPTIMIZE TABLE IF EXISTS t ON i NOBACKUP", "OPTIMIZE TABLE IF EXISTS t.i NOBACKUP"},
      {"OPTIMIZE TABLE t", "OPTIMIZE TABLE t"},
      {"RENAME TABLE t TO u", "RENAME TABLE t TO u"},
      {"EXPORT TABLE t TO \"/tmp/t.txt\"", "EXPORT TABLE t FILE /tmp/t.txt DELIMITER ','"},
      {"EXPORT TABLE t EXCLUSIVE TO [t.txt] DELIMITER ';' + 'x' WITH HEADERS COLUMNS (a, [b c]) "
       "DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','",
       "EXPORT TABLE t FILE t.txt DELIMITER ';' EXCLUSIVE HEADERS [a] [b c] DATE 'dd.mm.yyyy' TIME 'hh:mm' "
       "DECIMAL ','"},
      {"IMPORT TABLE IF EXISTS t FROM datei DELIMITER #9", "IMPORT TABLE IF EXISTS t FILE datei DELIMITER '\t'"},
  };
  for (const ParseCase& C : Cases) EXPECT_EQ(Parse(C.Sql), C.Expected) << C.Sql;
}

TEST_F(DefinitionParserTest, Errors) {
  // A wrong token gives "Expected ... but instead found ...", while a statement that ends too
  // early gives "Missing ..." one column past its last character: "ALTER TABLE t ADD c" has 19
  // characters and reports column 20. The integer rows go one beyond a limit: 256, 65536,
  // 4294967296 and 2147483648. Other rows pin the order of clauses, such as NOT NULL before
  // DEFAULT. INDEX PAGE SIZE after a comma fails because INDEX is then read as a column name.
  const ParseCase Cases[] = {
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 1024)",
       "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement at line 1, column 34"},
      {"CREATE TABLE t (a INTEGER LOCALE CODE 0 DESCRIPTION 'x')",
       "Expected ) but instead found DESCRIPTION in CREATE TABLE SQL statement at line 1, column 41"},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 NOT NULL)",
       "Expected ) but instead found NOT in CREATE TABLE SQL statement at line 1, column 37"},
      {"CREATE TABLE t (a VARCHAR(5) CHARCASE MIXED)",
       "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement at line 1, "
       "column 39"},
      {"CREATE TABLE t (a INTEGER DEFAULT x)",
       "Expected default expression but instead found x in CREATE TABLE SQL statement at line 1, column 35"},
      {"CREATE TABLE t (a INTEGER MIN -)",
       "Expected minimum expression but instead found ) in CREATE TABLE SQL statement at line 1, column 32"},
      {"CREATE TABLE t (a INTEGER MAX NULL)",
       "Expected maximum expression but instead found NULL in CREATE TABLE SQL statement at line 1, column 31"},
      {"CREATE TABLE t (a INTEGER PRIMARY)",
       "Expected KEY but instead found ) in CREATE TABLE SQL statement at line 1, column 34"},
      {"CREATE TABLE t (a INTEGER NOT)",
       "Expected NULL but instead found ) in CREATE TABLE SQL statement at line 1, column 30"},
      {"CREATE TABLE t (a)", "Expected SQL data type but instead found ) in CREATE TABLE SQL statement at line 1, "
                             "column 18"},
      {"CREATE TABLE t ('a' INTEGER)",
       "Expected column name but instead found 'a' in CREATE TABLE SQL statement at line 1, column 17"},
      {"CREATE TABLE t (a CHAR)", "Expected ( but instead found ) in CREATE TABLE SQL statement at line 1, column 23"},
      {"CREATE TABLE t (a CHAR(0))",
       "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement at "
       "line 1, column 17"},
      {"CREATE TABLE t (a DECIMAL(10, 5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in CREATE TABLE "
       "SQL statement at line 1, column 31"},
      {"CREATE TABLE t (a INTEGER COMPRESS 256)",
       "Expected Integer but instead found 256 in CREATE TABLE SQL statement at line 1, column 36"},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 65536)",
       "Expected Integer but instead found 65536 in CREATE TABLE SQL statement at line 1, column 46"},
      {"CREATE TABLE t (a INTEGER USER VERSION 1)",
       "Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL statement at line 1, column 32"},
      {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 4294967296)",
       "Expected Integer but instead found 4294967296 in CREATE TABLE SQL statement at line 1, column 43"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC 2147483648)",
       "Expected Integer but instead found 2147483648 in CREATE TABLE SQL statement at line 1, column 40"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)",
       "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE TABLE SQL statement at line 1, "
       "column 53"},
      {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))",
       "Expected PRIMARY but instead found KEY in CREATE TABLE SQL statement at line 1, column 35"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)",
       "Expected ( but instead found a in CREATE TABLE SQL statement at line 1, column 40"},
      {"CREATE TABLE t (a VARCHAR(5) TEXT INDEX (a) STOP WORDS 5)",
       "Expected NULL, FixedChar, GUID, or String expression but instead found 5 in CREATE TABLE SQL statement at line 1, column 56"},
      {"CREATE TABLE t (a INTEGER", "Missing ) in CREATE TABLE SQL statement at line 1, column 26"},
      {"CREATE TABLE IF EXISTS t (a INTEGER)",
       "Expected NOT but instead found EXISTS in CREATE TABLE SQL statement at line 1, column 17"},
      {"ALTER TABLE t REDEFINE c PRIMARY KEY",
       "Expected end of statement but instead found KEY in ALTER TABLE SQL statement at line 1, column 34"},
      {"ALTER TABLE t ADD c INTEGER AT 65536",
       "Expected Integer but instead found 65536 in ALTER TABLE SQL statement at line 1, column 32"},
      {"ALTER TABLE t ADD c", "Missing SQL data type in ALTER TABLE SQL statement at line 1, column 20"},
      {"ALTER TABLE t DROP PRIMARY", "Missing KEY in ALTER TABLE SQL statement at line 1, column 27"},
      {"ALTER TABLE t ADD c INTEGER NOBACKUP DESCRIPTION 'x'",
       "Expected end of statement but instead found DESCRIPTION in ALTER TABLE SQL statement at line 1, column 38"},
      {"CREATE UNIQUE i ON t (a)", "Expected INDEX but instead found i in CREATE UNIQUE SQL statement at line 1, "
                                   "column 15"},
      {"CREATE INDEX 'i' ON t (a)",
       "Expected index name but instead found 'i' in CREATE INDEX SQL statement at line 1, column 14"},
      {"CREATE INDEX i t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement at line 1, column 16"},
      {"DROP INDEX t.i IF EXISTS",
       "Expected end of statement but instead found IF in DROP INDEX SQL statement at line 1, column 16"},
      {"DROP INDEX t.'i'", "Expected index name but instead found 'i' in DROP INDEX SQL statement at line 1, column 14"},
      {"OPTIMIZE TABLE t ON 'i'",
       "Expected index name but instead found 'i' in OPTIMIZE TABLE SQL statement at line 1, column 21"},
      {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement at line 1, column 16"},
      {"REPAIR TABLE t FORCE", "Expected end of statement but instead found FORCE in REPAIR TABLE SQL statement at "
                               "line 1, column 16"},
      {"EXPORT TABLE t TO /tmp/t.txt",
       "Expected file name but instead found / in EXPORT TABLE SQL statement at line 1, column 19"},
      {"EXPORT TABLE t TO x WITH COLUMNS (a)",
       "Expected HEADERS but instead found COLUMNS in EXPORT TABLE SQL statement at line 1, column 26"},
      {"EXPORT TABLE t TO x COLUMNS (a,)",
       "Expected column name but instead found ) in EXPORT TABLE SQL statement at line 1, column 32"},
      {"EXPORT TABLE t TO x DATE 5",
       "Expected date format string but instead found 5 in EXPORT TABLE SQL statement at line 1, column 26"},
      {"IMPORT TABLE t FROM x TIME hh",
       "Expected time format string but instead found hh in IMPORT TABLE SQL statement at line 1, column 28"},
      {"IMPORT TABLE t TO x", "Expected FROM but instead found TO in IMPORT TABLE SQL statement at line 1, column 16"},
      {"IMPORT TABLE t FROM x DECIMAL ',' DELIMITER ';'",
       "Expected end of statement but instead found DELIMITER in IMPORT TABLE SQL statement at line 1, column 35"},
  };
  for (const ParseCase& C : Cases) {
    // The whole message is compared, column included, so editing a statement in the table means
    // counting its column again.
    EXPECT_EQ(Parse(C.Sql), std::string(kError) + std::string(C.Expected)) << C.Sql;
  }
}

TEST_F(DefinitionParserTest, AColumnListTakesAtMost1024Names) {
  // The closing parenthesis is left off so that the list can grow. With c0 here and c1 to c1023
  // from the loop, it holds exactly 1024 names.
  std::string Sql = "EXPORT TABLE t TO x COLUMNS (c0";
  for (int i = 1; i < 1024; ++i) Sql += ", c" + std::to_string(i);
  // Twelve characters are the length of "EXPORT TABLE", enough to tell success from an error text
  // without spelling out 1024 names.
  EXPECT_EQ(Parse(Sql + ")").substr(0, 12), "EXPORT TABLE");
  EXPECT_EQ(statement_.DataQuery()->FFields.size(), 1024u);
  Sql += ", c1024)";
  // The error points at the first name too many. The statement ends in "c1024)", six characters,
  // so with the parenthesis at column size() the c stands at size() - 5.
  EXPECT_EQ(Parse(Sql), std::string(kError) + "Maximum number of columns (1024) exceeded in EXPORT TABLE SQL "
                                              "statement at line 1, column " + std::to_string(Sql.size() - 5));
}

}  // namespace
}  // namespace nimbra::definition_parser_test
