// TTableAlteration: a closed, exclusive, writable table given a new
// structure (TDataCursor::AlterTable).
//
// The guards (10031, 10253, 11013) and the structure checks (table_
// structure.h: sizes rounded up to multiples of 8) run before anything
// changes. The method is the cheapest that reaches the new structure:
//   - full rebuild when the encryption, the password, the page or block
//     size, the locale, the number of fields or any field's stored form
//     (TTableStructure::FieldDefinitionChanged) differ;
//   - else an index rebuild in place when the number of secondary indexes,
//     the full-text parameters or any index that must be rebuilt
//     (TTableStructure::IndexNeedsRebuild) differ;
//   - else only the definitions and the data header are written.
//
// Index rebuild in place: the index file is first copied to the index
// backup extension in the table's own folder, so that the data file and
// that copy form the complete old table at every moment. Surplus indexes go
// from the highest down, new and changed ones are emptied and redefined,
// then every live record's keys go into the changed indexes in physical
// order (unique ones probed first). A record a unique index rejects (9729)
// is removed (TDataCursor::DiscardRecord, every key of it) when the
// data-lost callback answers Continue (or after StopAsking); an answer to
// stop puts the copy back, reloads the table's buffers and ends without an
// error. Without a callback such a record stops the alteration the same way
// and its error is raised: no record is dropped unasked. Any other failure
// also puts the copy back and passes on. When completed the copy is kept
// (backup) or removed (SuppressBackups), and the definitions and the data
// header are written as for the definitions-only method.
//
// The full rebuild writes a new table and swaps it in (table_rewrite.h).
// Where the new indexes' keys fit the sorted build's budget, the records
// are appended without their keys and the indexes built from the sorted
// keys at the end (sorted_index_build.h); when a unique index would then
// hold a key twice, that new table is dropped and the copy runs again with
// each record's keys inserted as it is appended, so the duplicates are
// asked about in physical order. The questions the first copy asked are
// not asked again: their answers stand. Every live record is copied field
// by field, a new field taking the value
// of the old field with its FieldNum: a field that is gone asks
// dlFieldDeletion, a value that does not convert (ConvertValue failing or
// raising: a number that does not fit never wraps) dlFieldConversion, both
// with the old field's name; a memo narrows into a string field to its
// first 512 characters (and the string's size); a non-BLOB value into a
// BLOB field becomes its content. These values are lost when the callback
// (or its absence) lets the copy go on. Each record is appended with its
// record ID, the new unique indexes, validity checks and auto-increment
// applied; a record the append refuses asks dlKeyViolation (9729, the index
// name), dlValidityCheckFail (9730..9732, the field name) or dlUnknown, and
// is left out on Continue. Without a callback such a record stops the
// alteration, the new table is deleted and its error raised. An answer to
// stop deletes the new table without an error. Either way the old table
// stays byte for byte as it was. A new password the session does not know
// is in force for the run only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/table_rewrite.h"
#include "engine/cursor/table_structure.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"

namespace plat {
class TStrings;
}

namespace nimbra {

class TDataCursor;
class TSortedIndexBuild;
struct TDataTableDefinition;

// The data-lost callback's causes during an alteration.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// A value converted in place between field types (the expression layer's
// ConvertFieldData): false, or an exception, for a value that does not
// convert. Buffer holds at least 513 bytes and both sizes.
using pValueConverter = bool (*)(uint8_t SrcType, int32_t SrcSize, uint8_t SrcDecimals, uint8_t DestType,
                                 int32_t DestSize, uint8_t DestDecimals, void* Buffer);

// The new structure. LastAutoIncID -1 keeps the table's; a nil stop-word
// list keeps the table's words; an empty character set keeps the table's
// set. Each field's FieldNum names the stored field its data comes from;
// index key fields use those numbers too.
struct TAlterTableSettings {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password{};
  std::string Description{};
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncID = -1;
  const plat::TStrings* TextStopWords = nullptr;
  TCharSet TextSpaceChars{};
  TCharSet TextIncludeChars{};
  bool SuppressBackups = false;
  bool SendProgress = false;
  bool SendDataLost = false;
  std::vector<TFieldDefinition> Fields{};
  uint8_t NumberOfIndexes = 0;
  TIndexSlots Indexes{};
  // Nil: a value whose type or size changes does not convert.
  pValueConverter ConvertValue = nullptr;
};

enum class TAlterMethod : uint8_t { DefinitionsOnly, IndexRebuild, FullRebuild };

class TTableAlteration {
 public:
  TTableAlteration(TDataCursor& Cursor, TAlterTableSettings Settings);
  void Run();
  // The method chosen by the last Run (for callers that report it).
  TAlterMethod Method() const { return FMethod; }

 private:
  void CheckStructure();
  void LoadEffectiveSettings();
  TAlterMethod ChooseMethod();
  bool TextParamsDiffer();
  void WriteDefinitions();
  // True when completed; false after an answer to stop.
  bool RebuildIndexes();
  void BackupIndexInFolder();
  // The slots redefined, each emptied first.
  std::vector<uint8_t> RedefineIndexes();
  void EmptySlot(uint8_t Pos);
  void SelectIndex(uint8_t Pos);
  void VisitRecords(const std::vector<uint8_t>& Changed, std::vector<int32_t>& Drops, bool& Completed);
  // The changed indexes built from their sorted keys (sorted_index_build.h);
  // false, with nothing written, when a unique one would hold a key twice.
  bool BuildSorted(const std::vector<uint8_t>& Changed);
  // Asks about a rejected record: true to drop it and go on. Without a
  // callback the current index's duplicate error is raised.
  bool AskToDrop(uint8_t Cause, const std::string& Context);
  void ReportProgress(int32_t Done, int32_t Total);
  void FullRebuild();
  enum class TRewriteResult : uint8_t { Replaced, Stopped, Refused };
  // The new table written and swapped in; with Sorted (when the keys fit
  // the budget) its indexes are built from their sorted keys, and Refused
  // (the old table untouched) when a unique one would hold a key twice.
  TRewriteResult RewriteTable(bool Sorted);
  TDataTableDefinition NewTableDefinition();
  // False when an answer stopped the copy. Keys: nil inserts each record's
  // keys as it is appended.
  bool CopyRecords(TDataCursor& Target, TSortedIndexBuild* Keys);
  std::vector<const TFieldDefinition*> StoredBytesPlan(TDataCursor& Target);
  bool CopyField(uint16_t OldPos, uint8_t* Record, TDataCursor& Target, uint8_t* NewRecord);
  bool ConvertInto(const TFieldDefinition& Old, const TFieldDefinition& New, std::vector<uint8_t>& Value);
  bool AppendCopy(TDataCursor& Target, uint8_t* NewRecord, TSortedIndexBuild* Keys);
  // Asks about a value or record that cannot be kept (without a callback
  // the answer is to go on): true to go on. A question a refused sorted
  // copy asked already takes that answer again.
  bool AskLost(uint8_t Cause, const std::string& Context);

  TDataCursor& C;
  TAlterTableSettings S;
  TAlterMethod FMethod = TAlterMethod::DefinitionsOnly;
  std::vector<TFieldDefinition> FStoredFields;
  int32_t FLastAutoIncID = 0;
  std::array<bool, kIndexDefinitionCount> FNeedsRebuild{};
  bool FStopAsking = false;
  bool FContinue = true;
  struct TLostAnswer {
    bool Continue;
    bool StopAsking;
  };
  std::vector<TLostAnswer> FAnswers;  // every answer, in the order asked
  std::vector<TLostAnswer> FReplay;   // a refused copy's answers, taken again
  size_t FReplayed = 0;
  uint16_t FReported = 0;
  TBlobReadAhead FReadAhead;  // the copy's, anew for each
};

}  // namespace nimbra
