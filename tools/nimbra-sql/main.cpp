// nimbra-sql: runs SQL scripts against a database folder.
//
//   nimbra-sql [--live] [--plan] [--max-rows N] [--password PW] [--private DIR]
//              [--stable] [--echo] [--bail] [-c SQL] DIR [SCRIPT.sql ...]
//
//   nimbra-sql --remote HOST:PORT --user NAME [--database NAME] [--encrypt]
//              [options as above] DIR [SCRIPT.sql ...]
//
// DIR is a database folder (created when missing) or "Memory". Remote, the
// scripts run through a remote session on the server at HOST:PORT, logged
// in as NAME with the password in NIMBRA_REMOTE_PASSWORD (--encrypt: an
// encrypted connection), in the server's database NAME (default DIR); DIR
// is then only the name the script gives its own database (".save DIR").
// The fixture directives work through remote cursors. Without
// SCRIPT and -c the script comes from standard input. Statements end at ";"
// outside literals, names and comments (the engine's scanner finds it);
// each is prepared with its line and column in the script, so errors name
// script positions. A line starting with "." where a statement would start
// is a directive:
//   .table NAME (Col TYPE, ...) [PRIMARY (Col [DESC], ...)]
//   .index TABLE NAME [UNIQUE] [NOCASE] (Col [DESC], ...)   (before its rows)
//   .rows TABLE   then CSV lines (an empty field is NULL; a BLOB column takes
//                 the field's text) and .end
//                 (these three are the test kit's table builder, testkit/table_script.h)
//   .plan on|off   .live on|off   .maxrows N
//   .save DIR TABLE   the last SELECT's result saved as TABLE in DIR (the
//                     database folder, another folder or "Memory")
//   .params TYPE VALUE, ...   values of the next statement's "?" in order:
//                     a type of the column grammar (MEMO for long text),
//                     then a value ('text' in quotes, a number, or NULL)
//   .describe TABLE   the table's columns, indexes and properties (the last
//                     statement and its result are freed first)
// --password adds a password to the session (encrypted tables), --private
// sets the session's private directory (canned results live there).
// A SELECT prints "name TYPE" per column (hidden ones left out) joined by
// " | ", one line per row
// in the result's order (values in the engine's text form, NULL, memos with
// \n \r \t \\ escaped, other BLOBs and bytes in hex cut after 64 bytes),
// then "(N rows, live)" or "(N rows, canned)"; VERIFY and REPAIR print
// their log lines as "log: <line>"; an error prints
// "ERROR <code>: <message>" (an error that is not the engine's, such as
// an integer overflow, with 11279, the code a server gives it) and the
// script goes on; with the plan on, its lines follow. --stable
// masks the database folder (remote: the database's name, or its folder on
// the server), timestamps and the plan's seconds. UTF-8
// outside, Windows-1252 inside. Exit 0, 1 when a statement failed, 2 for
// usage, file, directive or row errors (named with their line).
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/nimbra-sql/script_runner.h"

namespace {

using namespace nimbra::sqltool;

constexpr const char* kUsage =
    "usage: nimbra-sql [--live] [--plan] [--max-rows N] [--password PW] [--private DIR] [--stable] [--echo] "
    "[--bail] [-c SQL] DIR [SCRIPT.sql ...]\n"
    "       nimbra-sql --remote HOST:PORT --user NAME [--database NAME] [--encrypt] [options] DIR [SCRIPT.sql ...]\n"
    "       (remote: the password in NIMBRA_REMOTE_PASSWORD)\n";

Options ParseOptions(int argc, char** argv) {
  Options O;
  for (int i = 1; i < argc; ++i) {
    const std::string A = argv[i];
    const auto Next = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{A + " needs a value"};
      return argv[++i];
    };
    if (A == "--live") O.Live = true;
    else if (A == "--plan") O.Plan = true;
    else if (A == "--max-rows") O.MaxRows = Number(Next(), A);
    else if (A == "--stable") O.Stable = true;
    else if (A == "--echo") O.Echo = true;
    else if (A == "--bail") O.Bail = true;
    else if (A == "-c") O.Command = Next();
    else if (A == "--password") O.Password = Next();
    else if (A == "--private") O.Private = Next();
    else if (A == "--remote") O.Remote = Next();
    else if (A == "--user") O.User = Next();
    else if (A == "--database") O.Database = Next();
    else if (A == "--encrypt") O.Encrypt = true;
    else if (!A.empty() && A[0] == '-') throw UsageError{"unknown option " + A};
    else if (O.Dir.empty()) O.Dir = A;
    else O.Scripts.push_back(A);
  }
  if (O.Dir.empty()) throw UsageError{"no database folder given"};
  if (O.Remote) {
    if (O.User.empty()) throw UsageError{"--remote needs --user"};
    if (O.Remote->rfind(':') == std::string::npos) throw UsageError{"--remote needs HOST:PORT"};
    if (O.Database.empty()) O.Database = O.Dir;
  }
  return O;
}

// The whole stream in one string, read in blocks: no second copy.
std::string ReadAll(std::istream& In) {
  std::string Text;
  char Block[65536];
  while (In.read(Block, sizeof Block) || In.gcount() > 0) Text.append(Block, static_cast<size_t>(In.gcount()));
  return Text;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
  try {
    const Options O = ParseOptions(argc, argv);
    Runner R(O, std::cout);
    bool Ok = true;
    if (O.Command) {
      Ok = R.RunScript(*O.Command);
    } else if (O.Scripts.empty()) {
      Ok = R.RunScript(ReadAll(std::cin));
    }
    for (const std::string& Script : O.Scripts) {
      std::ifstream In(Script);
      if (!In) throw UsageError{"cannot read " + Script};
      Ok = R.RunScript(ReadAll(In)) && Ok;
      if (!Ok && O.Bail) break;
    }
    return Ok ? 0 : 1;
  } catch (const UsageError& E) {
    std::cerr << "nimbra-sql: " << E.Message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& E) {
    std::cerr << "nimbra-sql: " << E.what() << "\n";
    return 2;
  }
}
