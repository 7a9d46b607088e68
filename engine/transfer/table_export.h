// ExportTable: writes a cursor's records, in its current order and within
// its range and filters, as a delimited text file (the cursor's
// ExportTable; SQL's EXPORT TABLE, the components and the server call it).
//
// Each record is one line ended by CR LF, its values in the order of
// Options.Columns, separated by Options.Delimiter; with WriteHeaders a first
// line holds the field names, unquoted. String values are written in double
// quotes, a double quote inside doubled; a value of another type is quoted
// the same way only when its text holds the delimiter, a double quote, CR or
// LF (a decimal comma under the delimiter ","). NULL values (and so empty
// strings) and BLOB fields are empty columns. String values holding CR or
// LF are written inside their quotes, but the import refuses such a line.
//
// The file is written under a temporary name in the target's folder
// (Target + ".partial"), flushed and renamed over the target when complete:
// a failure removes the temporary file and leaves an existing target as it
// was. A target open elsewhere fails with 11013 before anything is written.
//
// Errors: 11310 (NIMBRA_EXPORTERROR) with "No fields specified for export
// data", or "Error exporting data value" and the field's name for a value
// that cannot be written; file errors from the file layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/transfer/field_value_text.h"

namespace nimbra {

struct TExportOptions {
  std::string ExportToFile;
  char Delimiter = ',';
  std::vector<TFieldDefinition> Columns{};
  TTextFormats Formats{};
  bool WriteHeaders = false;
  bool SendProgress = false;
};

// The number of records written.
int32_t ExportTable(TDataCursor& Cursor, const TExportOptions& Options);

}  // namespace nimbra
