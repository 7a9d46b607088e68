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
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/table_structure.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"

namespace plat {
class TStrings;
}

namespace nimbra {

class TDataCursor;

// The data-lost callback's causes during an alteration.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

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
  // The slots redefined, each emptied first.
  std::vector<uint8_t> RedefineIndexes();
  void EmptySlot(uint8_t Pos);
  void SelectIndex(uint8_t Pos);
  void VisitRecords(const std::vector<uint8_t>& Changed, std::vector<int32_t>& Drops, bool& Completed);
  // Asks about a rejected record; true to drop it and go on.
  bool AskToDrop(uint8_t Cause, const std::string& Context);
  void ReportProgress(int32_t Done, int32_t Total);
  void FullRebuild();

  TDataCursor& C;
  TAlterTableSettings S;
  TAlterMethod FMethod = TAlterMethod::DefinitionsOnly;
  std::vector<TFieldDefinition> FStoredFields;
  int32_t FLastAutoIncID = 0;
  std::array<bool, kIndexDefinitionCount> FNeedsRebuild{};
  bool FStopAsking = false;
  bool FContinue = true;
  uint16_t FReported = 0;
};

}  // namespace nimbra
