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
#include <iostream>
#include <string>
#include <vector>

#include "tools/nimbra-sql/script_runner.h"

int main(int argc, char** argv) {
  return nimbra::sqltool::RunTool(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}
