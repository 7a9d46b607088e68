// The scanner that turns SQL text into the engine's statement text and the
// names of its ":name" parameters, one statement at a time.
//
// It works on UTF-8 bytes. White space is every byte below 33; comments are
// "--" to the end of the line and "/*" to the next "*/"; '...' and "..."
// literals (a doubled quote stays inside) and [...] names are copied whole.
// A ":" marks a parameter, its name in double quotes (a doubled double quote
// stands for one), in square brackets, or a run of name characters (A-Z,
// a-z, digits, "_", "!", "$", "@" and every byte of 128 or more); marker and
// name become "?", also when the name is empty (then no parameter is
// named). A ";" ends the statement: it is skipped, the white space and
// comments after it are copied, and the scan stops. An unterminated quote,
// bracket or comment runs to the end of the text; nothing is read past it.
//
// Lines: a line feed, a carriage return, or the pair of both count one line
// each. Columns count characters (one per UTF-8 sequence, an invalid byte
// one), so they agree with the columns the engine reports over the cp1252
// form of the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

struct TSqlScanPosition {
  size_t Pos = 0;  // byte offset into the text
  int32_t Line = 1;
  int32_t Column = 1;
};

struct TScannedStatement {
  std::string Text;                     // the statement text with "?" markers
  std::vector<std::string> ParamNames;  // in order of appearance, duplicates kept
  int32_t StartLine = 1;                // where the statement began
  int32_t StartColumn = 1;
};

// Scans the statement that begins at Position and leaves Position on the
// first character after it (after its trailing white space and comments).
TScannedStatement ScanSqlStatement(std::string_view SQL, TSqlScanPosition& Position);

}  // namespace nimbra
