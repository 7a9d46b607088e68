// ImportTable: appends the records of a delimited text file to a cursor's
// table, one record per line (the cursor's ImportTable; SQL's IMPORT TABLE,
// the components and the server call it).
//
// The file: lines end in CR LF or in LF alone (a CR not followed by LF is an
// error); values are separated by Options.Delimiter and may be quoted (the
// tokens of TImportParser, engine/expr/import_parser.h). It holds the
// engine's bytes as they stand; a file starting with the UTF-8 byte-order
// mark is refused. Empty lines are skipped; a line with fewer values than
// columns, or an empty column, leaves those fields as InitRecord made them
// (their default, else NULL). Values are cut to 512 characters before they
// are converted; BLOB columns become NULL.
//
// Columns: Options.Columns, one entry per text column (an empty entry skips
// the column); with ReadHeaders the first line names the columns instead
// (field names, any case, quoted or not) and Columns is not read.
//
// Errors: 11309 (NIMBRA_IMPORTERROR) with the tokenizer's or the import's
// detail ("No fields specified", "Invalid number of fields", "Line too long",
// "Unsupported text encoding (UTF-8 byte order mark)", "Invalid character
// #0") and the line and column in the error record, plus the field's name
// for a value that does not convert; 9985 for a header naming an unknown
// field (before any record); file errors from the file layer (11010 missing,
// 11013 opened elsewhere). The records of the lines before the failing one
// stay appended, each whole (no transaction of its own: import inside a
// transaction for all or nothing); nothing of the failing line is stored.
// The cursor is refreshed in every case.
//
// Performance: the file is read in chunks of ChunkSize bytes; a line longer
// than a chunk grows the buffer, up to 16 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/transfer/field_value_text.h"

namespace nimbra {

inline constexpr size_t kImportChunkSize = 64 * 1024;
inline constexpr size_t kMaxImportLineSize = 16 * 1024 * 1024;

struct TImportOptions {
  std::string FileToImport;
  char Delimiter = ',';
  std::vector<std::optional<TFieldDefinition>> Columns{};
  TTextFormats Formats{};
  bool ReadHeaders = false;
  bool SendProgress = false;
  size_t ChunkSize = kImportChunkSize;
};

// The number of records appended.
int32_t ImportTable(TDataCursor& Cursor, const TImportOptions& Options);

}  // namespace nimbra
