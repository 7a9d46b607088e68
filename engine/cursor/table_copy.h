// TTableCopy: a cursor's table copied into a new table of the same or
// another database: its structure, with CopyIndexes its indexes, with
// CopyData its records.
//
// The source cursor keeps the table read lock for the whole copy (a closed
// cursor is opened for it and closed again). The target database is named
// as the caller gives it:
//   - in a server session: "" is the cursor's own database name, else the
//     name without surrounding "\" or "/"; the session's get-path callback
//     gives its folder, the get-rights callback the user's rights on it, and
//     the check-rights callback refuses (raises) without drCreate;
//   - otherwise: "" is the cursor's own database, "Memory" the in-memory
//     database (its path through the get-path callback), any other name a
//     folder.
// A table of that name there is replaced.
//
// Fields: every field of the cursor that is not hidden, in order, numbered
// anew from 1; a computed field becomes a stored field holding the computed
// values. The copy keeps a map from each source field to its copied field:
// values move through it, and an index is copied when every key field is a
// copied field (or the record ID or hash), its key fields renumbered. A
// primary index that cannot be copied leaves the copy the automatic one.
//
// Records: the cursor's visible records in its order, each with its record
// ID, auto-increment values and BLOB contents; the record hash is kept
// where the copy's record layout equals the source's and computed anew
// where fields were left out or computed fields stored. The copy's last
// record ID and last auto-increment ID are the source's. Progress
// (SendProgress) goes to the source cursor's progress callback in steps of
// the session's progress percentage, ending in 100.
//
// Each record is appended under its own savepoint. A failure leaves the target as far as it was created and
// filled, every record before the failing one kept (its indexes hold the
// keys of exactly those records), and the source as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/table_rewrite.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
struct TNewTableDefinition;

struct TCopyTableOptions {
  bool CopyIndexes = true;
  bool SendProgress = false;
  bool CopyData = true;
};

class TTableCopy {
 public:
  explicit TTableCopy(TDataCursor& Source) : FSource(Source) {}

  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 const TCopyTableOptions& Options);

 private:
  // The target database, opened through the session (closed by the caller).
  TDataDirectory* OpenTargetDirectory(const std::string& NewDataDirectoryName);
  TDataDirectory* OpenServerDirectory(const std::string& Name);
  // The structure of the copy; fills FCopiedFrom.
  TNewTableDefinition CopyDefinition(bool CopyIndexes);
  void CopyIndexDefinitions(TNewTableDefinition& Definition);
  // The key fields renumbered to the copy's fields; false when one of them
  // is not copied.
  bool MapKeyFields(TIndexDefinition& Index) const;
  void CopyRecords(TDataCursor& Target, bool SendProgress);
  // Fills FStoredBytesTo.
  void PlanStoredBytes(TDataCursor& Target);
  void CopyValues(TDataCursor& Target, uint8_t* SourceRecord, uint8_t* TargetRecord);
  void CopyBlob(TDataCursor& Target, uint16_t SourcePos, uint8_t* SourceRecord, uint16_t TargetPos,
                uint8_t* TargetRecord);
  // True when the target's records are laid out as the source's.
  bool SameRecordLayout(TDataCursor& Target);

  TDataCursor& FSource;
  // The source field position (1-based) of each copied field, in order.
  std::vector<uint16_t> FCopiedFrom;
  // Per copied field: the target's field when its bytes are copied as they
  // stand (CopiesStoredBytes), else nil.
  std::vector<const TFieldDefinition*> FStoredBytesTo;
  TBlobReadAhead FReadAhead;
};

}  // namespace nimbra
