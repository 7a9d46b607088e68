// TTableRewrite: the new table of a rewrite (optimisation, full-rebuild
// alteration), built in the temporary database and then put in the place
// of the source cursor's table.
//
// The temporary database: for a table of the in-memory database the
// session's database "Memory" with the folder "Temp"; when the engine keeps
// temporary tables in the data directory, the table's own folder;
// otherwise the session's private directory.
//
// Replace closes both tables, stages the new files into the table's own
// folder (one copy pass each, so a private directory on another file
// system works as well as one beside the table) and swaps them in through
// the table swap (table_swap.h): the old files go to the backup extensions,
// or with SuppressBackups (and in the in-memory database) to aside names
// that are deleted at the end. A kill at any point leaves the old table or
// the new one under the table's names, never a mix, never none.
//
// Until Replace has swapped, the destructor undoes everything the rewrite
// made: the new cursor is closed, the temporary table deleted, staged files
// removed, the temporary database closed; the source table is left byte for
// byte as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbra {

class TDataCursor;
class TDataDirectory;
struct TDataTableDefinition;
struct TFieldDefinition;

// The temporary database of a rewrite (above), opened through the source
// cursor's session; the caller closes it (CloseDataDirectory).
TDataDirectory* OpenRewriteDatabase(TDataCursor& Source);

// The guards of every rewrite: a running transaction committed, then
// 10031 (open), 10253 (not exclusive), 11013 (read-only).
void CheckRewriteGuards(const TDataCursor& Cursor);

// The rewritten table's cursor, opened for the run and closed again in
// every case (a close that fails leaves the run's own error or result).
class TOpenForRewrite {
 public:
  explicit TOpenForRewrite(TDataCursor& Cursor);
  ~TOpenForRewrite();
  TOpenForRewrite(const TOpenForRewrite&) = delete;
  TOpenForRewrite& operator=(const TOpenForRewrite&) = delete;

 private:
  TDataCursor& FCursor;
};

class TTableRewrite {
 public:
  // Source: open, exclusive.
  explicit TTableRewrite(TDataCursor& Source);
  ~TTableRewrite();
  TTableRewrite(const TTableRewrite&) = delete;
  TTableRewrite& operator=(const TTableRewrite&) = delete;

  // Creates the new table and opens an exclusive cursor on it in physical
  // order that keeps the record IDs it is given and runs no triggers. With
  // AlteringStructure its fields are found by number.
  TDataCursor& Create(const TDataTableDefinition& Definition, bool AlteringStructure);
  TDataCursor& NewCursor() const { return *FNew; }
  // Closes both cursors and swaps the new table in.
  void Replace(bool SuppressBackups);

 private:
  void DropNewTable();

  TDataCursor& FSource;
  TDataDirectory* FTemp = nullptr;
  std::string FTempName;
  bool FCreated = false;
  bool FSwapped = false;
  std::unique_ptr<TDataCursor> FNew;
};

// The definition of a new table with the source's fields, indexes and
// header values (the source cursor open).
TDataTableDefinition CopyTableDefinition(TDataCursor& Source);

// One stored field's value from a source record into the new record, of
// the same type: NULL stays NULL, a BLOB's content is read whole and
// written into a new BLOB of the new record. SourcePos is the field's
// position in the source; TargetField the field as the new cursor finds it.
void CopyFieldValue(TDataCursor& Source, uint16_t SourcePos, uint8_t* SourceRecord, TDataCursor& Target,
                    uint16_t TargetField, uint8_t* TargetRecord);
// Whether a stored field's bytes (its null byte and value) go from a
// record of one table into a record of another as they stand: both of one
// type, subtype, size and scale (a BCD's decimals), not a BLOB, the record
// ID or hash, nor computed, the target mapping no letter case, each inside
// its record. For a value in
// its stored form (as every put leaves it) the bytes are those that
// PutPhysicalField of GetPhysicalField's value stores.
bool CopiesStoredBytes(const TFieldDefinition& From, size_t FromRecordSize, const TFieldDefinition& To,
                       size_t ToRecordSize);
void CopyStoredBytes(const TFieldDefinition& From, const uint8_t* FromRecord, const TFieldDefinition& To,
                     uint8_t* ToRecord);
// BLOB blocks First .. First + Count - 1 into the cache with one read, as
// far as none of them is cached yet (a read ahead of the BLOB values that
// follow); a First outside the file is left to the value's own read.
void ReadBlocksAhead(TDataCursor& Cursor, int32_t First, int32_t Count);
// Records read in the file's order mostly hold BLOBs in the BLOB file's
// order: the value of a field, when its first block is not cached, is read
// with the blocks after it (a walk's read-ahead), which the next records'
// values find. A value whose first block lies in the stretch read ahead
// last is left to its own read without asking the cache first.
class TBlobReadAhead {
 public:
  void Before(TDataCursor& Cursor, const TFieldDefinition& Field, const uint8_t* Record);

 private:
  int32_t FFirst = 0;  // the stretch read ahead last: FFirst .. FEnd - 1
  int32_t FEnd = 0;
};
// A BLOB's whole content: read from its chain, or where only a handle
// reads it (TCursorBlobs::ReadStoredValue) opened for reading and freed
// again.
std::vector<uint8_t> ReadBlobValue(TDataCursor& Cursor, uint16_t Field, uint8_t* Record, bool UsePhysicalFields);
void WriteBlobValue(TDataCursor& Cursor, uint16_t Field, uint8_t* Record, const std::vector<uint8_t>& Value,
                    bool UsePhysicalFields);

}  // namespace nimbra
