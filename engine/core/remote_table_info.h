// What a server's replies tell a client of a remote table, read into the
// table's files (which open no file of their own): the static information
// once, when a cursor opens the table, and the variable counters with every
// cursor reply. The bytes are the file formats' (data_records.h,
// index_records.h, blob_records.h) inside the wire's messages.
//
// Errors: NIMBRA_UNCOMPRESS (15002), naming the table, for a count past its
// bound (checked before anything is allocated by it) and for a value of
// another width than its field (the reader's). A reply that fails leaves the
// file's header and definitions as they were.
#pragma once

#include <cstdint>

#include "engine/storage/data_file.h"

namespace nimbra {

class TBlobFile;
class TDataPassword;
class TIndexFile;
class TWireReader;

// The 512-byte data header; from servers of 4.16 on the table password (a
// non-empty one becomes Password); then FieldCount definitions of 768 bytes
// each, every field taken over. More than 1,024 fields: 15002.
void UnpackDataFileInfo(TWireReader& Reader, int64_t RemoteEngineVersion, TDataFile& File, TDataPassword& Password);
// The 512-byte index header, definitions 0 to IndexCount, then the full-text
// definition (slot 31), 768 bytes each. The page size is the data file's, so
// the data file unpacks first. An IndexCount above 30: 15002.
void UnpackIndexFileInfo(TWireReader& Reader, TIndexFile& File);
// The 512-byte BLOB header.
void UnpackBlobFileInfo(TWireReader& Reader, TBlobFile& File);
// Four values: records used, LastAutoIncID, the last-updated date-time (the
// stored value + 693594.0) and RecordCount; read only, the caller keeps
// them (TDataFile::SetVariableTableInfo) once their reply passed its checks.
TVariableTableInfo ReadVariableTableInfo(TWireReader& Reader);

}  // namespace nimbra
