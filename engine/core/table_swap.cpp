/*
 * Puts a table's new data, index and BLOB files in place of its current ones through a fixed
 * series of renames, and finishes or clears such a series that was cut short. TTableStager fills
 * the new files (Create and Finish, or CopyTableFiles), Stage gives them their staged names and
 * Swap hands over to RunSwap. RecoverTableSwap calls the same RunSwap, with mode and BLOB flag
 * read back from the staged data file's name. TSwapFiles builds the names and wraps the engine's
 * file calls; TMoveLog remembers the finished moves so that a failed swap can be reversed. The
 * state that survives a crash is in the file names alone, so the order of the renames matters.
 */
#include "engine/core/table_swap.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/util/paths.h"

namespace nimbra {

const std::string& SwapKindExtension(const TDataEngine& Engine, TSwapKind Kind) {
  switch (Kind) {
    case TSwapKind::Data:
      return Engine.DataExtension();
    case TSwapKind::Index:
      return Engine.IndexExtension();
    case TSwapKind::Blob:
      break;
  }
  return Engine.BlobExtension();
}

namespace {

constexpr std::string_view kPartial = ".partial";
constexpr std::string_view kStaged = ".staged";
constexpr std::string_view kAside = ".aside";
constexpr TSwapKind kKinds[] = {TSwapKind::Data, TSwapKind::Index, TSwapKind::Blob};

// Relies on the TSwapKind values 0, 1 and 2 being the slots of the stager's three-element arrays.
size_t At(TSwapKind Kind) { return static_cast<size_t>(Kind); }

// Each mode but Backup gets the upgrade extensions here, so Aside must be handled before the call,
// as Out does.
const std::string& OutExtension(const TDataEngine& Engine, TSwapKind Kind, TSwapMode Mode) {
  const bool backup = Mode == TSwapMode::Backup;
  switch (Kind) {
    case TSwapKind::Data:
      return backup ? Engine.DataBackupExtension() : Engine.DataUpgradeExtension();
    case TSwapKind::Index:
      return backup ? Engine.IndexBackupExtension() : Engine.IndexUpgradeExtension();
    case TSwapKind::Blob:
      break;
  }
  return backup ? Engine.BlobBackupExtension() : Engine.BlobUpgradeExtension();
}

// The letter becomes part of a file name on disk and FindStagedData searches with the same
// letters. Changing one would leave a swap interrupted before the change unrecognised.
char ModeLetter(TSwapMode Mode) {
  switch (Mode) {
    case TSwapMode::Aside:
      return 'a';
    case TSwapMode::Backup:
      return 'b';
    case TSwapMode::Upgrade:
      break;
  }
  return 'u';
}

// The files of one table and the engine calls on them, on disk or in memory.
class TSwapFiles {
 public:
  // Folder and TableName are joined as they are, with no separator added, so "data/" and "T" give
  // the base "data/T".
  TSwapFiles(TDataEngine& Engine, std::string Folder, std::string TableName, bool InMemory)
      : FEngine(Engine), FBase(std::move(Folder) + std::move(TableName)), FInMemory(InMemory) {}

  std::string Live(TSwapKind Kind) const { return FBase + SwapKindExtension(FEngine, Kind); }
  std::string Partial(TSwapKind Kind) const { return Live(Kind) + std::string(kPartial); }
  std::string Staged(TSwapKind Kind) const { return Live(Kind) + std::string(kStaged); }
  std::string Aside(TSwapKind Kind) const { return Live(Kind) + std::string(kAside); }
  std::string Out(TSwapKind Kind, TSwapMode Mode) const {
    if (Mode == TSwapMode::Aside) return Aside(Kind);
    return AddFileExt(FBase + FEngine.DataExtension(), FEngine.DataExtension(), OutExtension(FEngine, Kind, Mode));
  }
  // The suffix carries what recovery needs to know: for table T with data extension ".dat", Backup
  // mode and a BLOB file give "T.dat.staged-b-ib".
  std::string StagedData(TSwapMode Mode, bool WithBlob) const {
    return Live(TSwapKind::Data) + std::string(kStaged) + "-" + ModeLetter(Mode) + (WithBlob ? "-ib" : "-i");
  }

  bool Exists(const std::string& Name) const { return FEngine.FileExists(Name, FInMemory, false); }
  // False when one read of the folder shows no partial, staged or aside
  // file of the table (so none of them needs a check of its own).
  bool MayHaveSwapFiles() const {
    // Memory files are not in an OS folder, so the quick look is skipped and the caller checks
    // each name.
    if (FInMemory) return true;
    const size_t slash = FBase.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : FBase.substr(0, slash + 1);
    const std::string_view table = std::string_view(FBase).substr(folder.size());
    const std::vector<std::string> names = OSFolderNamesStartingWith(folder, table);
    // The prefix match is loose: for table "T" a leftover of "T2" also answers true. That costs
    // the caller some extra checks and nothing else, since those use exact names.
    return std::any_of(names.begin(), names.end(), [](const std::string& Name) { return IsSwapFileName(Name); });
  }
  // A missing file is no error, so callers can clear a name without looking first.
  void Delete(const std::string& Name) const {
    if (Exists(Name)) Check(FEngine.DeleteFile(Name, FInMemory), Name);
  }
  // A registry-aware rename: refused while the file is open anywhere.
  void Rename(const std::string& From, const std::string& To) const {
    Check(FEngine.RenameFile(From, FInMemory, To), From);
  }
  // Gives a staged file its final name, also while the stager holds it.
  void Publish(const std::string& From, const std::string& To) const {
    if (FInMemory) {
      Rename(From, To);
      return;
    }
    // Goes to the OS directly, because the engine's own rename refuses a file that is open, as the
    // staged data file is on disk.
    if (!OSFileMoveNew(From, To)) FEngine.RaiseError(NIMBRA_OSEACCES, {.TableName = To});
  }
  // Moves a file its caller holds open.
  void MoveHeld(const std::string& From, const std::string& To) const {
    Check(FEngine.MoveHeldFile(From, FInMemory, To), From);
  }
  // True when another handle holds the file exclusively or shared.
  bool Held(const std::string& Name) const {
    if (FInMemory) return false;
    const TOSFileHandle probe = OSFileOpen(Name, false, true, false, false);
    // A failed open counts as a hold only while the file still exists; one that has vanished
    // meanwhile is not held.
    if (probe == kInvalidOSFileHandle) return Exists(Name);
    OSFileClose(probe);
    return false;
  }
  void Check(int32_t Result, const std::string& Name) const {
    // Engine calls report failure as a negated error code: -11013 is raised as 11013, while zero
    // and positive results pass.
    if (Result < 0) FEngine.RaiseError(static_cast<uint16_t>(-Result), {.TableName = Name});
  }
  TDataEngine& Engine() const { return FEngine; }
  bool InMemory() const { return FInMemory; }

 private:
  TDataEngine& FEngine;
  std::string FBase;
  bool FInMemory;
};

// The moves of one swap, undone in reverse when a later one fails.
class TMoveLog {
 public:
  explicit TMoveLog(const TSwapFiles& Files) : FFiles(Files) {}
  // A current file leaving; CallerHeld: the swap's caller holds it open.
  void Away(const std::string& From, const std::string& To, bool CallerHeld) {
    // Clears the target first, so an older backup or a leftover aside file gives way to the file
    // now leaving.
    FFiles.Delete(To);
    if (CallerHeld) {
      FFiles.MoveHeld(From, To);
    } else {
      FFiles.Rename(From, To);
    }
    // Logged after the move has succeeded, so Undo does not try to reverse one that never
    // happened.
    FMoves.push_back({From, To, CallerHeld});
  }
  // The data file may be held open by its stager; the others are closed.
  void In(const std::string& From, const std::string& To, bool Held) {
    if (Held) {
      FFiles.Publish(From, To);
    } else {
      FFiles.Rename(From, To);
    }
    FMoves.push_back({From, To, false});
  }
  void Undo() {
    // Newest first, so a staged file that already arrived vacates the live name before the old
    // file returns to it. Each step ignores its own error, so one refusal does not keep the others
    // from going back.
    for (auto it = FMoves.rbegin(); it != FMoves.rend(); ++it) {
      const TMove& move = *it;
      IgnoringErrors([&] {
        if (move.CallerHeld) {
          FFiles.MoveHeld(move.To, move.From);
        } else {
          // Publish rather than Rename, since the file may be the new data file, which the stager
          // still holds open.
          FFiles.Publish(move.To, move.From);
        }
      });
    }
    FMoves.clear();
  }

 private:
  struct TMove {
    std::string From;
    std::string To;
    bool CallerHeld;
  };
  const TSwapFiles& FFiles;
  std::vector<TMove> FMoves;
};

// Every current file leaves, then the staged files arrive (data last), then
// the aside files go. InSet tells which kinds the new set has; a kind whose
// staged file is gone already arrived (an interrupted swap).
void RunSwap(const TSwapFiles& Files, TSwapMode Mode, bool WithBlob, const std::string& StagedData,
             const TSwapHolds& CallerHolds) {
  auto in_set = [&](TSwapKind Kind) { return Kind != TSwapKind::Blob || WithBlob; };
  auto staged = [&](TSwapKind Kind) { return Kind == TSwapKind::Data ? StagedData : Files.Staged(Kind); };
  TMoveLog log(Files);
  try {
    for (TSwapKind kind : kKinds) {
      // A kind of the new set without a staged file has already arrived, so its live file is the
      // new one and must stay. If a crash came after the index arrived, the rerun leaves the index
      // alone and goes on with the rest. For a set without a BLOB file this is false, so an old
      // BLOB file still leaves.
      const bool new_arrived = in_set(kind) && !Files.Exists(staged(kind));
      if (!new_arrived && Files.Exists(Files.Live(kind))) log.Away(Files.Live(kind), Files.Out(kind, Mode), CallerHolds.Holds(kind));
    }
    // While the staged data file exists, recovery can find the swap and finish it. Renaming it
    // earlier would remove that marker with other files still waiting.
    for (TSwapKind kind : {TSwapKind::Index, TSwapKind::Blob, TSwapKind::Data}) {
      if (in_set(kind) && Files.Exists(staged(kind))) {
        log.In(staged(kind), Files.Live(kind), kind == TSwapKind::Data);
      }
    }
  } catch (const ENIMBRAEngineError& e) {
    // The current files go back before the error is raised. Whatever the cause, the caller sees
    // one code, with the name of the file that failed.
    log.Undo();
    Files.Engine().RaiseError(NIMBRA_OSEACCES, {.TableName = e.ErrorTableName()});
  }
  if (Mode != TSwapMode::Aside) return;
  // The new table is already in place, so a failed delete is no reason to fail the swap;
  // DeleteLeftovers gets another try at the next recovery.
  for (TSwapKind kind : kKinds) IgnoringErrors([&] { Files.Delete(Files.Aside(kind)); });
}

// The staged data file of the table and what its name records; empty when
// there is none.
struct TStagedData {
  std::string Name;
  TSwapMode Mode = TSwapMode::Aside;
  bool WithBlob = false;
};

// Tries the six possible names, three modes by two BLOB flags, and returns the first that exists.
TStagedData FindStagedData(const TSwapFiles& Files) {
  for (TSwapMode mode : {TSwapMode::Aside, TSwapMode::Backup, TSwapMode::Upgrade}) {
    for (bool blob : {false, true}) {
      const std::string name = Files.StagedData(mode, blob);
      if (Files.Exists(name)) return {name, mode, blob};
    }
  }
  return {};
}

// To be called once no staged data file is waiting: the staged index and BLOB files deleted here
// would otherwise be missing from its set. Each delete ignores its own error, so one stuck file
// does not keep the rest.
void DeleteLeftovers(const TSwapFiles& Files) {
  for (TSwapKind kind : kKinds) {
    IgnoringErrors([&] { Files.Delete(Files.Partial(kind)); });
    IgnoringErrors([&] { Files.Delete(Files.Staged(kind)); });
    IgnoringErrors([&] { Files.Delete(Files.Aside(kind)); });
  }
}

}  // namespace

// ---- Stager ---------------------------------------------------------------------------------

TTableStager::TTableStager(TDataEngine& Engine, std::string Folder, std::string TableName, bool InMemory,
                           TSwapMode Mode)
    : FEngine(Engine), FFolder(std::move(Folder)), FTableName(std::move(TableName)), FInMemory(InMemory), FMode(Mode) {}

TTableStager::~TTableStager() {
  // Without a completed swap the new files are worthless, so leaving the scope early, also by an
  // exception, removes them.
  if (!FSwapped) Discard();
  Release();
}

std::string TTableStager::LiveName(TSwapKind Kind) const {
  return TSwapFiles(FEngine, FFolder, FTableName, FInMemory).Live(Kind);
}

std::string TTableStager::PartialName(TSwapKind Kind) const {
  return TSwapFiles(FEngine, FFolder, FTableName, FInMemory).Partial(Kind);
}

std::string TTableStager::StagedName(TSwapKind Kind) const {
  const TSwapFiles files(FEngine, FFolder, FTableName, FInMemory);
  // The data file's staged name depends on whether the BLOB file is finished, so a BLOB file must
  // be finished before Stage.
  return Kind == TSwapKind::Data ? files.StagedData(FMode, FFinished[At(TSwapKind::Blob)]) : files.Staged(Kind);
}

// The stager keeps ownership of the returned file; a second Create of the same kind replaces the
// object and ends the earlier reference.
TEngineFile& TTableStager::Create(TSwapKind Kind) {
  auto& file = FFiles[At(Kind)];
  if (file && file->IsOpen()) IgnoringErrors([&] { file->CloseFile(); });
  file = std::make_unique<TEngineFile>(FEngine);
  file->SetFileName(PartialName(Kind));
  file->SetInMemory(FInMemory);
  // Stage skips the kind until Finish marks it again, so a half-written file cannot enter the set.
  FFinished[At(Kind)] = false;
  file->CreateFile();
  return *file;
}

// The data file stays open (exclusively) until the swap ends: that open is
// the hold by which others tell a running swap from an interrupted one.
void TTableStager::Finish(TSwapKind Kind) {
  // Needs an earlier Create or move of this kind, as the slot is used without a check.
  TEngineFile& file = *FFiles[At(Kind)];
  file.Flush();
  // Index and BLOB files are closed because Stage moves them with Rename, which an open file
  // refuses. In memory the data file goes the same way, so it is closed too.
  if (Kind != TSwapKind::Data || FInMemory) file.CloseFile();
  FFinished[At(Kind)] = true;
}

bool TTableStager::MoveTableFiles(const std::string& SourcePrefix, bool WithBlob) {
  const TSwapFiles files(FEngine, FFolder, FTableName, FInMemory);
  for (auto& file : FFiles)
    if (file && file->IsOpen()) IgnoringErrors([&] { file->CloseFile(); });
  FFinished = {};
  const auto source = [&](TSwapKind Kind) { return SourcePrefix + SwapKindExtension(FEngine, Kind); };
  std::vector<TSwapKind> moved;
  try {
    // The data file first and held while it moves: no moment shows another
    // process a partial set without its hold.
    files.Delete(PartialName(TSwapKind::Data));
    auto& data = FFiles[At(TSwapKind::Data)];
    data = std::make_unique<TEngineFile>(FEngine);
    data->SetFileName(source(TSwapKind::Data));
    // The exclusive open is the hold. If the source is in use elsewhere the open fails before
    // anything has moved, and the caller copies instead.
    data->SetExclusive(true);
    data->OpenFile();
    files.MoveHeld(source(TSwapKind::Data), PartialName(TSwapKind::Data));
    data->SetFileName(PartialName(TSwapKind::Data));
    moved.push_back(TSwapKind::Data);
    for (TSwapKind kind : {TSwapKind::Index, TSwapKind::Blob}) {
      if (kind == TSwapKind::Blob && !WithBlob) continue;
      files.Delete(PartialName(kind));
      files.Rename(source(kind), PartialName(kind));
      moved.push_back(kind);
    }
  } catch (const ENIMBRAEngineError&) {
    // In reverse the data file goes back last, so the hold covers the set until the other files
    // are home.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      if (*it == TSwapKind::Data) {
        IgnoringErrors([&] { files.MoveHeld(PartialName(*it), source(*it)); });
      } else {
        IgnoringErrors([&] { files.Rename(PartialName(*it), source(*it)); });
      }
    }
    // Frees the source data file, which the copy that follows has to open.
    Release();
    return false;
  }
  // Reached once every move has succeeded. The index and BLOB files were moved closed, so they are
  // opened here for Finish to flush; the data file is still open.
  for (TSwapKind kind : moved) {
    auto& file = FFiles[At(kind)];
    if (kind != TSwapKind::Data) {
      file = std::make_unique<TEngineFile>(FEngine);
      file->SetFileName(PartialName(kind));
      file->SetInMemory(FInMemory);
      file->OpenFile();
    }
    Finish(kind);
  }
  return true;
}

void TTableStager::CopyTableFiles(const std::string& SourcePrefix, bool SourceInMemory, bool WithBlob) {
  // True when both tables are on disk and nothing after the folder contains a separator. With the
  // folder "db/", the source "db/T1" is moved, while "db/old/T1" is copied.
  const bool beside = !FInMemory && !SourceInMemory && SourcePrefix.compare(0, FFolder.size(), FFolder) == 0 &&
                      SourcePrefix.find_first_of("/\\", FFolder.size()) == std::string::npos;
  if (beside && MoveTableFiles(SourcePrefix, WithBlob)) return;
  // The data file first: its open is the hold (see Create).
  for (TSwapKind kind : {TSwapKind::Data, TSwapKind::Index, TSwapKind::Blob}) {
    if (kind == TSwapKind::Blob && !WithBlob) continue;
    TEngineFile from(FEngine);
    from.SetFileName(SourcePrefix + SwapKindExtension(FEngine, kind));
    from.SetInMemory(SourceInMemory);
    from.SetReadOnly(true);
    from.OpenFile();
    Create(kind).CopyFrom(from, from.GetSize(), nullptr, nullptr, 0);
    from.CloseFile();
    Finish(kind);
  }
}

void TTableStager::Stage() {
  const TSwapFiles files(FEngine, FFolder, FTableName, FInMemory);
  for (TSwapKind kind : {TSwapKind::Index, TSwapKind::Blob, TSwapKind::Data}) {
    // A kind that was not finished, such as the BLOB file of a table without one, is not part of
    // the set.
    if (!FFinished[At(kind)]) continue;
    files.Delete(StagedName(kind));
    if (kind == TSwapKind::Data) {
      files.Publish(PartialName(kind), StagedName(kind));
    } else {
      files.Rename(PartialName(kind), StagedName(kind));
    }
  }
  FStaged = true;
}

void TTableStager::Swap(const TSwapHolds& CallerHolds) {
  const TSwapFiles files(FEngine, FFolder, FTableName, FInMemory);
  // When this raises, FSwapped stays false and the staged files remain, so Discard or the
  // destructor still clears them.
  RunSwap(files, FMode, FFinished[At(TSwapKind::Blob)], StagedName(TSwapKind::Data), CallerHolds);
  FSwapped = true;
  Release();
}

void TTableStager::Discard() {
  // The data file may still be open under the hold, so it is closed before its names are deleted.
  Release();
  const TSwapFiles files(FEngine, FFolder, FTableName, FInMemory);
  for (TSwapKind kind : kKinds) {
    auto& file = FFiles[At(kind)];
    // An empty slot means this stager never made a file of that kind, so it leaves those names
    // alone.
    if (!file) continue;
    if (file->IsOpen()) IgnoringErrors([&] { file->CloseFile(); });
    IgnoringErrors([&] { files.Delete(PartialName(kind)); });
    if (FStaged) IgnoringErrors([&] { files.Delete(StagedName(kind)); });
  }
  FStaged = false;
}

void TTableStager::Release() {
  auto& data = FFiles[At(TSwapKind::Data)];
  if (data && data->IsOpen()) IgnoringErrors([&] { data->CloseFile(); });
}

// ---- Recovery -------------------------------------------------------------------------------

bool RecoverTableSwap(TDataEngine& Engine, const std::string& Folder, const std::string& TableName, bool InMemory) {
  const std::string table = ExtractTableName(TrimBlanks(TableName), Engine.DataExtension());
  if (table.empty()) return false;
  const TSwapFiles files(Engine, Folder, table, InMemory);
  // The usual case ends here after one folder read, which keeps the check cheap enough to run
  // before ordinary table operations.
  if (!files.MayHaveSwapFiles()) return false;
  // A set being written or staged: its data file is open where it is made.
  if (files.Exists(files.Partial(TSwapKind::Data)) && files.Held(files.Partial(TSwapKind::Data))) return true;
  const TStagedData staged = FindStagedData(files);
  if (!staged.Name.empty()) {
    // Another stager owns this set and will finish it, so nothing is touched, leftovers included.
    if (files.Held(staged.Name)) return true;
    // Recovery holds none of the current files, hence the empty holds: a current file open
    // elsewhere makes this raise, and the leftovers then stay for a later attempt.
    RunSwap(files, staged.Mode, staged.WithBlob, staged.Name, {});
  }
  DeleteLeftovers(files);
  return false;
}

bool IsSwapFileName(const std::string& FileName) {
  const auto ends = [&](std::string_view Suffix) {
    return FileName.size() >= Suffix.size() && FileName.compare(FileName.size() - Suffix.size(), Suffix.size(),
                                                                Suffix) == 0;
  };
  // The staged data file ends in its mode and set letters, not in ".staged", so it is recognised
  // by ".staged-" within the name.
  return ends(kPartial) || ends(kStaged) || ends(kAside) || FileName.find(std::string(kStaged) + "-") !=
                                                                 std::string::npos;
}

void RecoverTableSwaps(TDataEngine& Engine, const std::string& Folder, bool InMemory) {
  plat::TStringList names;
  Engine.GetFileNames(InMemory, Folder + "*", false, true, names);
  // A set, because one table can have several swap files and needs just one recovery.
  std::set<std::string> tables;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::string& name = names.Strings(i);
    if (!IsSwapFileName(name)) continue;
    // "T.dat.staged-a-i": the table name is what precedes the file's own
    // extension.
    for (std::string_view mark : {kPartial, kStaged, kAside}) {
      // For "T.dat.staged-a-i", ".partial" is not found and ".staged" is at 5, which leaves
      // "T.dat"; its last dot is at 1, which leaves "T". The last occurrence counts, so a table
      // name that itself contains a mark is not cut short.
      const size_t at = name.rfind(mark);
      if (at == std::string::npos || at == 0) continue;
      const std::string file = name.substr(0, at);
      const size_t ext = file.find_last_of('.');
      if (ext != std::string::npos && ext > 0) tables.insert(file.substr(0, ext));
      break;
    }
  }
  // Runs after the listing is complete, as recovery renames and deletes files in the same folder.
  // The result is not needed: a table whose swap is still running is simply left to it.
  for (const std::string& table : tables) RecoverTableSwap(Engine, Folder, table, InMemory);
}

}  // namespace nimbra
