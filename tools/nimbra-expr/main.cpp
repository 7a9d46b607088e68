// nimbra-expr: shows the road of one expression from text to per-row result.
//
//   nimbra-expr [--cols "Name VARCHAR(20), Qty INTEGER"] [--row "abc,3"]...
//               [--rows FILE.csv [--header]] [--sql] [--no-transform]
//               [--locale LCID] [--prepare [--case-insensitive] [--no-partial]]
//               [--old-peer] [--now "2024-05-01 12:00"] EXPRESSION
//   nimbra-expr --help
//
// Prints the parsed and the verified tree, the text form, the packed bytes
// and the result of unpacking them, the prepared tree (--prepare), then one
// line per row. Without --cols the columns are those of the expression test
// kit's table. Arguments, files and output are UTF-8; the engine sees
// Windows-1252. Exit 0 on success, 1 for an expression error, 2 for usage or
// row errors.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/testkit/column_text.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/fake_record.h"
#include "engine/util/locale_compare.h"
#include "engine/util/text_form.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace nimbra;
using plat::Cp1252ToUtf8;
using plat::Utf8ToCp1252;

// Thrown for anything the user typed wrong, from options to row values; main turns it into exit
// status 2. It does not derive from std::exception, so the handlers for engine errors further down
// let it through unchanged.
struct UsageError {
  std::string Message;
};

struct Options {
  std::string Columns;
  std::vector<std::string> Rows;
  std::string RowsFile;
  bool Header = false, Sql = false, NoTransform = false, Prepare = false;
  bool CaseInsensitive = false, NoPartial = false, OldPeer = false, Help = false;
  LCID Locale = 0;
  std::optional<std::string> Now;
  std::string Expression;
};

// Base 0 lets the prefix pick the number base, so 1031 and 0x407 give the same locale. Used must
// reach the end of the text: "1031x" converts up to the x and is refused. Text that stoul itself
// rejects lands in the empty handler and then at the same throw.
LCID ParseLocale(const std::string& Text) {
  try {
    size_t Used = 0;
    const LCID Locale = static_cast<LCID>(std::stoul(Text, &Used, 0));
    if (Used == Text.size()) return Locale;
  } catch (const std::exception&) {
  }
  throw UsageError{"option --locale: '" + Text + "' is no locale ID"};
}

// One row per option: the parser and --help both read this table, so an
// option cannot be parsed without a line of help. Value names the option's
// argument; a flag has none.
struct OptionRow {
  std::string_view Name;
  // Empty marks a flag. ParseOptions decides by this field alone whether the next argument belongs
  // to the option.
  std::string_view Value;
  std::string_view Meaning;
  // A plain function pointer, so the lambdas in the table cannot capture; all they change is the
  // Options passed in. Flags receive an empty string.
  void (*Apply)(Options&, const std::string& Value);
};

constexpr OptionRow kOptionTable[] = {
    {"--cols", "\"NAME TYPE, ...\"", "the columns, as in CREATE TABLE (default: the test kit's table)",
     [](Options& O, const std::string& V) { O.Columns = V; }},
    {"--row", "CSV", "one row of values, comma-separated; repeatable",
     [](Options& O, const std::string& V) { O.Rows.push_back(V); }},
    {"--rows", "FILE", "rows from a CSV file, one per line, after those of --row",
     [](Options& O, const std::string& V) { O.RowsFile = V; }},
    {"--header", "", "the first line of --rows names the columns and is skipped",
     [](Options& O, const std::string&) { O.Header = true; }},
    {"--sql", "", "parse and verify as an SQL expression instead of a filter",
     [](Options& O, const std::string&) { O.Sql = true; }},
    {"--no-transform", "", "with --sql: a Boolean operand of NOT, AND and OR gets no \"= TRUE\"",
     [](Options& O, const std::string&) { O.NoTransform = true; }},
    {"--locale", "LCID", "compare text under this locale (decimal or 0x hexadecimal; default 0)",
     [](Options& O, const std::string& V) { O.Locale = ParseLocale(V); }},
    {"--prepare", "", "also prepare the tree for a filter and evaluate it beside the plain one",
     [](Options& O, const std::string&) { O.Prepare = true; }},
    {"--case-insensitive", "", "with --prepare: text comparisons ignore case",
     [](Options& O, const std::string&) { O.CaseInsensitive = true; }},
    {"--no-partial", "", "with --prepare: = 'abc*' is not made a prefix comparison",
     [](Options& O, const std::string&) { O.NoPartial = true; }},
    {"--old-peer", "", "pack with the node numbering of older peers",
     [](Options& O, const std::string&) { O.OldPeer = true; }},
    {"--now", "\"YYYY-MM-DD HH:MM\"", "the clock's time for date and time functions",
     [](Options& O, const std::string& V) { O.Now = V; }},
    {"--help", "", "this text (also -h)", [](Options& O, const std::string&) { O.Help = true; }},
};

// Returns a pointer into the static table, or nullptr when the name is no option. -h is mapped
// here, so the table needs no second row for it.
const OptionRow* FindOption(std::string_view Name) {
  if (Name == "-h") Name = "--help";
  for (const OptionRow& Row : kOptionTable) {
    if (Row.Name == Name) return &Row;
  }
  return nullptr;
}

std::string UsageText() {
  std::string Text =
      "usage: nimbra-expr [OPTION]... EXPRESSION\n"
      "\n"
      "Shows the road of one filter expression (or SQL expression, --sql) from\n"
      "text to its result for each row. Prints the parsed and the verified tree,\n"
      "the text form, the packed bytes and whether they unpack to the same tree,\n"
      "the prepared tree (--prepare), then \"row N: RESULT\" for each row.\n"
      "\n"
      "  EXPRESSION  the expression, in double or single quotes for the shell\n";
  for (const OptionRow& Row : kOptionTable) {
    std::string Left = "  " + std::string(Row.Name);
    if (!Row.Value.empty()) Left += " " + std::string(Row.Value);
    Text += Left + "\n      " + std::string(Row.Meaning) + "\n";
  }
  Text +=
      "\n"
      "Arguments, files and output are UTF-8; the engine sees Windows-1252.\n"
      "Exit 0 on success, 1 for an expression error, 2 for bad usage or a row\n"
      "that does not convert.\n";
  return Text;
}

// Options and the expression may come in any order. An option with a value takes the next argument
// whatever it looks like: "--row --sql" makes a row with the text "--sql". A repeated --row adds a
// row, while a repeated --cols, --rows, --locale or --now replaces the earlier value.
Options ParseOptions(int argc, char** argv) {
  Options O;
  bool HaveExpression = false;
  for (int i = 1; i < argc; ++i) {
    const std::string A = argv[i];
    if (const OptionRow* Row = FindOption(A)) {
      if (Row->Value.empty()) {
        Row->Apply(O, "");
        continue;
      }
      if (i + 1 >= argc) throw UsageError{"option " + A + " needs a value"};
      Row->Apply(O, argv[++i]);
    } else if (A.size() > 1 && A[0] == '-' && A[1] == '-') {
      throw UsageError{"unknown option " + A};
    } else if (!HaveExpression) {
      O.Expression = A;
      HaveExpression = true;
    } else {
      throw UsageError{"more than one expression: " + A};
    }
  }
  // --help needs no expression, but a bad option beside it still throws before the help is
  // printed.
  if (!HaveExpression && !O.Help) throw UsageError{"no expression given"};
  return O;
}

// ---- Columns ---------------------------------------------------------------

std::vector<std::string> ColumnNames;  // storage of the names FakeColumn views
// Filled once by DefineColumns, before Run makes the rows and verifies the expression;
// VerifyColumn and MakeRow both read it, so a column has the same position for both.
std::vector<exprtest::FakeColumn> Columns;

// The callback that resolves a column name, used by the SQL verifier and the filter compiler
// alike. It writes number, type, size and decimals into the field's token; false means that no
// column has the name. The first match wins if --cols names a column twice.
bool VerifyColumn(void*, TExpToken* Field) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (!SameTextIgnoreCase(Columns[i].Name, Field->FieldName)) continue;
    // Field numbers start at 1 while Columns starts at 0: the second column, at index 1, gets
    // number 2.
    Field->FieldNumber = static_cast<uint16_t>(i + 1);
    Field->SourceAlias.clear();
    Field->DataType = Columns[i].DataType;
    Field->SubType = Columns[i].SubType;
    Field->SetDataSize(Columns[i].Size);
    Field->DataDecimals = Columns[i].Decimals;
    return true;
  }
  return false;
}

void DefineColumns(const std::string& Text) {
  if (Text.empty()) {
    Columns = exprtest::FakeTable::Columns();
    return;
  }
  const std::vector<std::string> Parts = exprtest::SplitTopLevel(Utf8ToCp1252(Text));
  // FakeColumn only views its name, so the strings must not move once a column points at them.
  // Each part adds at most one name, and reserving that many keeps push_back from reallocating the
  // vector.
  ColumnNames.reserve(Parts.size());
  for (const std::string& Part : Parts) {
    exprtest::ColumnType Column;
    try {
      Column = exprtest::ParseColumnDefinition(Part);
    } catch (const std::exception& E) {
      // The definition was converted to Windows-1252 before parsing, so a message that quotes it
      // is converted back for the terminal.
      throw UsageError{Cp1252ToUtf8(E.what())};
    }
    ColumnNames.push_back(Column.Name);
    // The view must be of the stored copy: Column is local to this turn of the loop, and its Name
    // is gone when the turn ends.
    Columns.push_back({ColumnNames.back(), Column.DataType, Column.SubType, Column.Size, Column.Decimals});
  }
}

// ---- Rows ---------------------------------------------------------------------

exprtest::FakeRecord MakeRow(const std::string& Line, size_t Number) {
  exprtest::FakeRecord Row(Columns);
  const auto Fields = exprtest::SplitCsv(Utf8ToCp1252(Line));
  // Too many fields would index past Columns below. Too few are accepted: "abc" for two columns
  // sets the first and leaves the second as the new record has it.
  if (Fields.size() > Columns.size()) {
    throw UsageError{"row " + std::to_string(Number) + ": " + std::to_string(Fields.size()) +
                     " fields for " + std::to_string(Columns.size()) + " columns"};
  }
  for (size_t c = 0; c < Fields.size(); ++c) {
    // A field without a value is not written, so its column stays as the record was constructed.
    if (!Fields[c]) continue;
    const std::string Where =
        "row " + std::to_string(Number) + ", column " + Cp1252ToUtf8(std::string(Columns[c].Name));
    // Conversion can fail in two ways. A false result becomes a UsageError, which the handler
    // below does not catch; an exception of the runtime library is caught and rethrown with the
    // row and column in front.
    try {
      if (!Row.SetTextAt(static_cast<int32_t>(c), *Fields[c])) {
        throw UsageError{Where + ": '" + Cp1252ToUtf8(*Fields[c]) + "' is no " +
                         FieldTypeToSQLStr(Columns[c].DataType, Columns[c].SubType, Columns[c].Size,
                                           Columns[c].Decimals) + " value"};
      }
    } catch (const plat::Exception& E) {
      throw UsageError{Where + ": " + E.what()};
    }
  }
  return Row;
}

// Collects the lines of --row first, then those of the file. Row numbers in messages count through
// both: after two --row options the file's first data line is row 3, with the header left out of
// the count. Blank lines are kept as rows.
std::vector<std::string> RowLines(const Options& O) {
  std::vector<std::string> Lines = O.Rows;
  if (!O.RowsFile.empty()) {
    std::ifstream In(O.RowsFile);
    if (!In) throw UsageError{"cannot read " + O.RowsFile};
    std::string Line;
    bool First = true;
    while (std::getline(In, Line)) {
      if (First && O.Header) {
        First = false;
        continue;
      }
      First = false;
      // getline removes only the line feed, so where the stream hands over a CRLF ending the
      // carriage return would become part of the last field.
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      Lines.push_back(Line);
    }
  }
  return Lines;
}

// ---- Output -------------------------------------------------------------------

void Print(const std::string& Cp1252Text) { std::cout << Cp1252ToUtf8(Cp1252Text); }

void PrintPacked(TExpToken* Tree, bool OldPeer) {
  std::vector<uint8_t> Bytes;
  // The renumbering changes the tree in place, so it is undone right after packing. The comparison
  // below and the later evaluation in Run work on this same tree and need its own token types.
  if (OldPeer) ExpTokenTypesToNodeClasses(Tree);
  PackExpTokenTree(Tree, Bytes);
  if (OldPeer) NodeClassesToExpTokenTypes(Tree);
  std::cout << "packed: " << Bytes.size() << " bytes" << (OldPeer ? " (old-peer numbering)" : "")
            << "\n";
  char Line[32];
  for (size_t i = 0; i < Bytes.size(); ++i) {
    // Starts a new line with the offset in hexadecimal at each 16th byte; byte 16 opens the second
    // line as 000010.
    if (i % 16 == 0) {
      std::snprintf(Line, sizeof Line, "%s%06zx:", i ? "\n" : "", i);
      std::cout << Line;
    }
    std::snprintf(Line, sizeof Line, " %02x", Bytes[i]);
    std::cout << Line;
  }
  std::cout << "\n";
  // Declared ahead of the unpacked tree and destroyed at the end of the function, so it still
  // exists when the tree is freed.
  ExpTokenArena Arena;
  TExpToken* Again = nullptr;
  const int32_t Used = UnpackExpTokenTree(Bytes, Arena, Again, OldPeer);
  std::cout << "unpacked: "
            << (Used == 0 ? "refused"
                          : ExpTokenTreesEqual(Tree, Again) ? "equal tree" : "DIFFERENT tree")
            << "\n";
  FreeExpTokenTree(Again);
}

// A clock that stands still at the time of --now, so date and time functions give the same result
// for each row and each run. UTC is derived from the local time, and sleeping returns at once.
struct FixedClock : plat::Clock {
  explicit FixedClock(plat::TDateTime Now) : FNow(Now) {}
  plat::TDateTime NowLocal() override { return FNow; }
  plat::TDateTime NowUtc() override { return plat::LocalToUtc(FNow); }
  uint64_t TickMs() override { return 0; }
  void SleepFor(int64_t) override {}
  plat::TDateTime FNow;
};

// Evaluation leaves its result in the root node, from where it is read as text; the next row
// overwrites it. An exception becomes the text of this row, so later rows are still evaluated and
// the exit status stays 0.
std::string ResultText(TExpToken* Tree, exprtest::FakeRecord& Row, LCID Locale) {
  try {
    EvaluateExpression(Tree, &Row, nullptr, exprtest::FakeRecord::EvaluateField, Locale);
    return Cp1252ToUtf8(exprtest::NodeValueText(*Tree));
  } catch (const std::exception& E) {
    return std::string("error: ") + E.what();
  }
}

// Sets up columns, clock and rows, then parses, verifies, prints, optionally prepares, and
// evaluates row by row. Rows are converted before the expression is looked at, so a bad row ends
// the run with status 2 and no tree printed.
int Run(const Options& O) {
  DefineColumns(O.Columns);
  std::unique_ptr<FixedClock> Clock;
  // Declared after Clock and so destroyed before it: the override ends while the clock it refers
  // to still exists.
  std::unique_ptr<plat::ScopedClockOverride> ClockScope;
  if (O.Now) {
    try {
      Clock = std::make_unique<FixedClock>(AnsiStrToDateTime(*O.Now));
    } catch (const std::exception&) {
      throw UsageError{"option --now: '" + *O.Now + "' is no date and time"};
    }
    ClockScope = std::make_unique<plat::ScopedClockOverride>(*Clock);
  }
  std::vector<exprtest::FakeRecord> Rows;
  const std::vector<std::string> Lines = RowLines(O);
  for (size_t i = 0; i < Lines.size(); ++i) Rows.push_back(MakeRow(Lines[i], i + 1));

  const std::string Text = Utf8ToCp1252(O.Expression);
  exprtest::RegisterTestFunctions();
  // Must stay above the holders of the trees, which are destroyed in reverse order and so release
  // their nodes before the arena goes.
  ExpTokenArena Arena;
  exprtest::FakeStatement Statement;
  TExpressionParser Parser(O.Sql ? &Statement : nullptr, Arena);
  exprtest::FakeQuery Query(&Parser);
  const uint16_t Code = O.Sql ? NIMBRA_SQLPARSE : NIMBRA_INVALIDFILTER;
  const std::string_view Context = O.Sql ? "SQL statement" : "filter expression";
  Parser.SetErrorCode(Code);
  Parser.SetErrorContext(Context);
  Parser.SetErrorTableName("expr");
  if (O.Sql) Parser.SetObjectContext(&Query);
  ExpTokenHolder Parsed, Verified;
  try {
    Parser.SetExpression(Text, 1, 1);
    Parser.NextToken();
    Parsed.reset(Parser.ParseExpression1(O.Sql ? exprtest::kAllOptions : pmAllowExtPredicates));
    if (O.Sql) {
      // The verifier changes the tree it is given, for example through VerifyColumn, so it works
      // on a copy and the parsed form can still be printed.
      Verified.reset(CopyExpTokenTree(Parsed.get(), Arena));
      TExpressionVerifier Verifier;
      Verifier.SetErrorCode(Code);
      Verifier.SetErrorContext(Context);
      Verifier.SetErrorTableName("expr");
      Verifier.SetFieldCallback(nullptr, VerifyColumn);
      Verifier.SetQueryContext(&Query);
      Verifier.VerifyExpression(Verified.get(), !O.NoTransform, true);
    } else {
      // The filter road compiles from the text again instead of using Parsed, which in this mode
      // serves only for the printout.
      Verified.reset(CompileFilterExpression(
          Text, Arena, TFilterCompileContext{.TableName = "expr", .FieldCallback = VerifyColumn}));
    }
  } catch (const std::exception& E) {
    // Nothing has been printed to standard output yet, so an expression that parses but does not
    // verify shows only the error.
    std::cerr << E.what() << "\n";
    return 1;
  }
  std::cout << "parsed:\n";
  Print(DumpExpTokenTree(Parsed.get()));
  std::cout << "verified:\n";
  Print(DumpExpTokenTree(Verified.get()));
  std::cout << "text: ";
  Print(ExpTokenToText(Verified.get()) + "\n");
  PrintPacked(Verified.get(), O.OldPeer);
  ExpTokenHolder Prepared;
  if (O.Prepare) {
    try {
      // Yields a tree of its own; Verified is kept, because each row is evaluated with both.
      Prepared.reset(PrepareFilterExpression(Verified.get(), nullptr,
                                             exprtest::FakeRecord::EvaluateField, O.Locale,
                                             O.CaseInsensitive, O.NoPartial));
    } catch (const std::exception& E) {
      std::cerr << "preparing: " << E.what() << "\n";
      return 1;
    }
    std::cout << "prepared:\n";
    Print(DumpExpTokenTree(Prepared.get()));
  }
  for (size_t r = 0; r < Rows.size(); ++r) {
    const std::string Plain = ResultText(Verified.get(), Rows[r], O.Locale);
    std::cout << "row " << r + 1 << ": " << Plain;
    if (O.Prepare) {
      const std::string Ready = ResultText(Prepared.get(), Rows[r], O.Locale);
      // Compares the printed results, so two trees that fail with the same message count as equal.
      std::cout << " | prepared: " << Ready << (Ready == Plain ? "" : "  DIFFERENT");
    }
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

// UsageError needs its own handler because it is no std::exception. Other exceptions that reach
// this point, such as one from converting the arguments, also give status 2; status 1 comes only
// from Run.
int main(int argc, char** argv) {
  try {
    const Options O = ParseOptions(argc, argv);
    if (O.Help) {
      std::cout << UsageText();
      return 0;
    }
    return Run(O);
  } catch (const UsageError& E) {
    std::cerr << "nimbra-expr: " << E.Message << "\n";
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "nimbra-expr: " << E.what() << "\n";
    return 2;
  }
}
