// Import, export and table streams of a cursor of a remote session, each one
// request on the open cursor at its position; the server reads and writes
// the text files in its own folder. Progress arrives as callback 2.
//   import (560) and export (570): file name, delimiter 1, columns (count 2,
//     the field definitions of 768; an import column the file skips is a
//     definition of field number 0), date format, time format, decimal
//     separator 1, read or write headers 1, SendProgress 1; the reply is the
//     cursor information;
//   load (580): stream size 4, the stream, mode 1 and, after SendProgress 1,
//     SendErrors 1 (both for servers from 4.17 on; SendErrors when the load
//     has a change handler, which then answers the server's callback 8 for
//     each change of a change set it cannot store); the reply is the cursor
//     information;
//   save (590): mode 1 (servers from 4.17 on), SendProgress 1; the reply is
//     the stream size 4, the stream and the cursor information.
// The import returns the records it added as the cursor's record count tells
// them; the export the cursor's record count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/table_stream_transfer.h"

namespace nimbra {

int32_t RemoteImportTable(TDataCursor& Cursor, const TImportOptions& Options);
int32_t RemoteExportTable(TDataCursor& Cursor, const TExportOptions& Options);
std::vector<uint8_t> RemoteSaveToStream(TDataCursor& Cursor, TStreamMode Mode, bool SendProgress);
void RemoteLoadFromStream(TDataCursor& Cursor, const uint8_t* Source, size_t SourceSize,
                          const TStreamLoadOptions& Options);

}  // namespace nimbra
