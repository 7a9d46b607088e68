// The table swap: the one routine for every place that replaces a table's
// files with new ones (a restore today; optimisation, alteration and
// upgrade later), so that a process killed at any point leaves the table
// wholly old or wholly new.
//
// Names, in the table's own folder (Live: Folder + TableName + the data,
// index or BLOB extension):
//   Live + ".partial"               a new file being written
//   Live + ".staged"                a complete new index or BLOB file
//   Live + ".staged-" M "-" K       the complete new data file; M records
//                                   where the current files go (a: aside,
//                                   deleted at the end; b: the backup
//                                   extensions; u: the upgrade extensions),
//                                   K the other files of the set ("i" or
//                                   "ib")
//   Live + ".aside"                 a current file on its way out
// None of them ends in a table, temporary, backup or upgrade extension, so
// no listing, existence check or temporary-name search takes them for a
// table.
//
// Staging: each new file is written under its partial name, synced, closed
// and renamed to its staged name, the data file last; a staged data file
// therefore exists only when its set is complete. The stager keeps the new
// data file open exclusively from its creation until the swap ends (it is
// renamed while open), so others can tell a running swap from an
// interrupted one. The data file is created (or moved in, held) before any
// other file of the set: a partial or staged file without a held data file
// is always a crash's leftover, never another process's set in the making.
//
// Swap: every current file leaves the table's names (aside, or to the
// backup or upgrade extensions, replacing older ones) before any staged
// file arrives; then the staged files take the table's names, the data file
// last; the aside files are deleted. A rename that fails moves the files
// already moved back and raises 11013. A current file the caller holds
// open exclusively (an upgrade holds the old files it converted, so that
// nobody converts them a second time meanwhile) moves under that hold; any
// other open current file refuses the swap.
//
// Recovery (RecoverTableSwap) runs before a database opens, creates,
// renames, deletes, lists or looks up a table: a staged data file nobody
// holds marks an interrupted swap, which it finishes as the staged names
// record; partial, staged and aside files without a staged data file are
// deleted. A held staged data file means a swap is running.
//
// In the in-memory database the files live in the engine's memory
// registry; nothing there outlives the process, so nothing is held.
// Errors raise the engine's codes naming the file. One thread per stager.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/storage/engine_file.h"
#include "engine/util/os_file.h"

namespace nimbra {

class TDataEngine;

enum class TSwapKind : uint8_t { Data = 0, Index = 1, Blob = 2 };
enum class TSwapMode : uint8_t { Aside, Backup, Upgrade };

// The current files of the table the swap's caller holds open exclusively.
struct TSwapHolds {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
  bool Holds(TSwapKind Kind) const {
    return Kind == TSwapKind::Data ? Data : (Kind == TSwapKind::Index ? Index : Blob);
  }
};

class TTableStager {
 public:
  // Folder with its trailing "/" (or the memory database's prefix).
  TTableStager(TDataEngine& Engine, std::string Folder, std::string TableName, bool InMemory,
               TSwapMode Mode = TSwapMode::Aside);
  // Discard unless swapped.
  ~TTableStager();
  TTableStager(const TTableStager&) = delete;
  TTableStager& operator=(const TTableStager&) = delete;

  const std::string& TableName() const { return FTableName; }
  // The table's file of that kind under its own name.
  std::string LiveName(TSwapKind Kind) const;

  // The new file of that kind, created (replacing a leftover) under its
  // partial name; write it, then Finish it. Create the data file first (see
  // Staging above).
  TEngineFile& Create(TSwapKind Kind);
  // Syncs and closes the file Create made.
  void Finish(TSwapKind Kind);
  // Creates and finishes the index, BLOB (when WithBlob) and data files as
  // copies of the table SourcePrefix names (its folder and name, without
  // an extension), read from memory when SourceInMemory. A table on disk
  // in this stager's own folder is moved instead, one rename per file (each
  // then synced; the table is gone from its names; the data file moves
  // first, opened and held); when a rename is refused (a file open
  // somewhere), the files moved go back and it is copied.
  void CopyTableFiles(const std::string& SourcePrefix, bool SourceInMemory, bool WithBlob);
  // The finished files take their staged names, the data file last, which
  // is then held. The data file must be among them.
  void Stage();
  // Replaces the table's files with the staged ones. Raises 11013 when a
  // current file cannot leave (open somewhere but in CallerHolds):
  // everything moved is moved back, and the staged set stays for Discard.
  // Aside files the caller still holds stay until the table's next
  // recovery.
  void Swap(const TSwapHolds& CallerHolds = {});
  // Deletes every partial and staged file of this stager and releases the
  // hold; what cannot be deleted is left for recovery.
  void Discard();
  bool IsStaged() const { return FStaged; }
  bool IsSwapped() const { return FSwapped; }

 private:
  std::string PartialName(TSwapKind Kind) const;
  // The move of CopyTableFiles; false (nothing moved) when a rename is refused.
  bool MoveTableFiles(const std::string& SourcePrefix, bool WithBlob);
  std::string StagedName(TSwapKind Kind) const;
  // Closes the held data file.
  void Release();

  TDataEngine& FEngine;
  std::string FFolder;
  std::string FTableName;
  bool FInMemory;
  TSwapMode FMode;
  std::array<std::unique_ptr<TEngineFile>, 3> FFiles;
  std::array<bool, 3> FFinished{};
  bool FStaged = false;
  bool FSwapped = false;
};

// Finishes or clears what an interrupted swap of TableName left in Folder
// (a name with a path or the data extension names its table). True when a
// swap of the table is running elsewhere (its staged data file is held).
bool RecoverTableSwap(TDataEngine& Engine, const std::string& Folder, const std::string& TableName, bool InMemory);
// The same for every table of the folder that has swap files.
void RecoverTableSwaps(TDataEngine& Engine, const std::string& Folder, bool InMemory);
// The engine's data, index or BLOB extension.
const std::string& SwapKindExtension(const TDataEngine& Engine, TSwapKind Kind);
// True for a name the swap gives its files (partial, staged or aside).
bool IsSwapFileName(const std::string& FileName);

}  // namespace nimbra
