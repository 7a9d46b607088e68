// The engine's file registries: one base file per name and process.
#include "engine/storage/storage_engine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "engine/storage/base_file.h"
#include "engine/storage/engine_compare.h"
#include "engine/storage/error_codes.h"
#include "engine/util/os_file.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"
#include "engine/util/pattern_match.h"

namespace nimbra {
namespace {

// Registry locks wait 1 ms between tries.
constexpr int32_t kRegistryWait = 1;

// Holds a registry's section for writing or for reading.
template <bool Write>
class TRegistryGuard {
 public:
  // The section is entered here and left in the destructor, so every early return in the methods
  // below releases it without a call of its own.
  explicit TRegistryGuard(TReadWriteSection& Section) : FSection(Section) {
    if constexpr (Write) {
      FSection.BeginWrite(kRegistryWait);
    } else {
      FSection.BeginRead(kRegistryWait);
    }
  }
  ~TRegistryGuard() {
    if constexpr (Write) {
      FSection.EndWrite();
    } else {
      FSection.EndRead();
    }
  }
  // A copy would end the section a second time for a single begin.
  TRegistryGuard(const TRegistryGuard&) = delete;
  TRegistryGuard& operator=(const TRegistryGuard&) = delete;

 private:
  // A reference, so the registry has to outlive the guard.
  TReadWriteSection& FSection;
};
using TRegistryWriteGuard = TRegistryGuard<true>;
using TRegistryReadGuard = TRegistryGuard<false>;

// The entry comes first, so a negative result means that it sorts before the key. Each registry is
// kept in this order; a change here must keep it the same for the search and for the inserts that
// use its result.
int CompareRegistryKeys(bool IsMemory, std::string_view Entry, std::string_view Key) {
  return IsMemory ? CompareTextIgnoreCase(Entry, Key) : CompareFileName(Entry, Key);
}

// An empty string stands for a path that realpath can't resolve, for example because a part of it
// is missing.
std::string RealPath(const std::string& Path) {
  char resolved[PATH_MAX];
  return realpath(Path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The real path of an existing file; for a file yet to be made, the real
// path of its directory plus its name.
std::string CanonicalFileName(const std::string& FileName) {
  const std::string resolved = ResolveFileName(FileName);
  std::string real = RealPath(resolved);
  if (!real.empty()) return real;
  const size_t slash = resolved.rfind('/');
  // A slash at position 0 means the parent is the root, which is spelled out because substr(0, 0)
  // would be empty.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : resolved.substr(0, slash));
  const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  real = RealPath(dir);
  // With no real directory either, the resolved name itself has to serve as the key.
  if (real.empty()) return resolved;
  // If /data/link leads to /vol/a, the new file /data/link/x.dat gets the key /vol/a/x.dat. Under
  // the root no second slash is added.
  return real == "/" ? real + name : real + "/" + name;
}

}  // namespace

// Different spellings of one physical file, relative or through a link, come down to one key and
// so to one base file. Memory names are just trimmed, with no look at the disk. Callers build the
// key before they enter the section.
std::string TStorageEngine::RegistryKey(std::string_view Value, bool IsMemory) const {
  std::string trimmed = TrimBlanks(Value);
  return IsMemory ? trimmed : CanonicalFileName(trimmed);
}

// A binary search that needs the caller to hold the section. On a miss IndexPos is the place where
// the key has to be inserted to keep the order: with a, c, e and the key d, c moves low to 2, e
// moves high to 2, and the result is 2, between c and e.
bool TStorageEngine::FindFile(std::string_view Key, bool IsMemory, size_t& IndexPos) {
  const auto& files = Registry(IsMemory).Files;
  size_t low = 0;
  size_t high = files.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int order = CompareRegistryKeys(IsMemory, files[mid]->FileName(), Key);
    if (order == 0) {
      IndexPos = mid;
      return true;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  IndexPos = low;
  return false;
}

// The new file is not registered yet; the caller inserts it or lets it go. The factory is read
// without a guard here, because callers that want a physical file already hold the section under
// which SetPhysicalFileFactory changes it.
std::unique_ptr<TBaseFile> TStorageEngine::NewBaseFile(bool IsMemory, const std::string& Key) {
  std::unique_ptr<TBaseFile> file;
  if (IsMemory) {
    file = std::make_unique<TMemoryFile>(this);
  } else if (FPhysicalFileFactory) {
    file = FPhysicalFileFactory(this);
  } else {
    file = std::make_unique<TPhysicalFile>(this);
  }
  file->SetFileName(Key);
  return file;
}

// Files registered earlier stay as they are; the factory counts for files made from now on.
void TStorageEngine::SetPhysicalFileFactory(TPhysicalFileFactory Factory) {
  TRegistryWriteGuard guard(FPhysicalFiles.Section);
  FPhysicalFileFactory = std::move(Factory);
}

// Entries with a use count of 0 are counted too, such as memory files that were closed but kept.
int TStorageEngine::RegisteredFileCount(bool IsMemory) {
  TRegistryReadGuard guard(Registry(IsMemory).Section);
  return static_cast<int>(Registry(IsMemory).Files.size());
}

// For a physical file the disk is asked, so files that were never opened are found as well. A
// memory file exists just as long as its registry entry. The last argument has no influence.
bool TStorageEngine::FileExists(std::string_view Value, bool IsMemory, bool) {
  if (!IsMemory) return OSFileExists(TrimBlanks(Value));
  TRegistryReadGuard guard(FMemoryFiles.Section);
  size_t pos;
  return FindFile(TrimBlanks(Value), true, pos);
}

void TStorageEngine::GetFileNames(bool IsMemory, std::string_view DirMask, bool IncludePath,
                                  bool IncludeExtensions, plat::TStrings& List) {
  List.Clear();
  if (!IsMemory) {
    GetFileList(List, std::string(DirMask), IncludeExtensions);
    return;
  }
  TRegistryReadGuard guard(FMemoryFiles.Section);
  for (const auto& file : FMemoryFiles.Files) {
    const std::string& name = file->FileName();
    // The mask is held against the whole name with its path, before path and extension are cut
    // off.
    if (!WildcardMatch(name, DirMask, false, "", false)) continue;
    // Memory names are not made canonical, so either kind of slash can end the path.
    size_t slash = name.find_last_of("/\\");
    const std::string path = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!IncludeExtensions) base = RemoveFileExt(base, "");
    List.Add(IncludePath ? ConvertPathDelimiters(path) + base : base);
  }
}

// Counts up until a name is free: thread 1234567 with the extension .tmp tries 123450.tmp, then
// 123451.tmp. The name is not reserved, as FileExists has left the section by then; CreateFile
// still has to make the file.
std::string TStorageEngine::GetTempFileName(std::string_view TempDirectory, std::string_view Extension,
                                            bool IsMemory, bool IsHidden) {
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  const std::string dir = AddTrailingBackslash(TempDirectory);
  for (uint64_t i = 0;; ++i) {
    std::string candidate = dir + prefix + std::to_string(i) + std::string(Extension);
    if (!FileExists(candidate, IsMemory, IsHidden)) return candidate;
  }
}

int32_t TStorageEngine::CreateFile(std::string_view Value, bool IsMemory, TBaseFile*& NewFile, bool IsTemporary,
                                   bool IsHidden) {
  NewFile = nullptr;
  const std::string key = RegistryKey(Value, IsMemory);
  TFileRegistry& registry = Registry(IsMemory);
  TRegistryWriteGuard guard(registry.Section);
  size_t pos;
  if (FindFile(key, IsMemory, pos)) {
    TBaseFile* file = registry.Files[pos].get();
    // A file in use can't be created anew. An idle entry is reused, so its place in the order
    // stays the same.
    if (file->UseCount() != 0) return -static_cast<int32_t>(NIMBRA_OSEACCES);
    file->SetExclusive(true);
    file->SetTemporary(IsTemporary);
    file->SetHidden(IsHidden);
    NewFile = file;
    return file->CreateNew();
  }
  std::unique_ptr<TBaseFile> file = NewBaseFile(IsMemory, key);
  file->SetExclusive(true);
  file->SetTemporary(IsTemporary);
  file->SetHidden(IsHidden);
  const int32_t result = file->CreateNew();
  // A file that could not be created is freed here and never enters the registry.
  if (result < 0) return result;
  // The pointer is taken before the move empties the unique_ptr. It stays good when the vector
  // grows, since the entries own their files through pointers. The position is still right because
  // the section was held since the search.
  NewFile = file.get();
  registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(pos), std::move(file));
  return result;
}

// A shared open of a file already open keeps the handle's mode: the caller
// learns it is read-only when the shared handle is, whatever it asked for.
int32_t TStorageEngine::OpenFile(std::string_view Value, bool IsMemory, TBaseFile*& NewFile, bool& IsMarkedReadOnly,
                                 bool& IsReadOnly, bool IsExclusive, bool IsTemporary, bool IsHidden) {
  NewFile = nullptr;
  const std::string key = RegistryKey(Value, IsMemory);
  TFileRegistry& registry = Registry(IsMemory);
  TRegistryWriteGuard guard(registry.Section);
  size_t pos;
  TBaseFile* file = nullptr;
  int32_t result;
  bool asked_read_only = false;
  if (FindFile(key, IsMemory, pos)) {
    file = registry.Files[pos].get();
    if (file->UseCount() > 0) {
      // One exclusive side is enough to refuse, be it the present holder or the new caller.
      if (file->Exclusive() || IsExclusive) return -static_cast<int32_t>(NIMBRA_OSEACCES);
      // The flags of a file in use are left alone, so the wish is only remembered for the answer
      // at the end.
      asked_read_only = IsReadOnly;
    } else {
      file->SetExclusive(IsExclusive);
      file->SetTemporary(IsTemporary);
      file->SetHidden(IsHidden);
      file->SetReadOnly(IsReadOnly);
    }
    result = file->Open();
    if (result < 0) return result;
  } else {
    // A memory file lives only in the registry; without an entry there is nothing to open.
    if (IsMemory) return -static_cast<int32_t>(NIMBRA_OSENOENT);
    std::unique_ptr<TBaseFile> created = NewBaseFile(false, key);
    created->SetExclusive(IsExclusive);
    created->SetTemporary(IsTemporary);
    created->SetHidden(IsHidden);
    created->SetReadOnly(IsReadOnly);
    result = created->Open();
    if (result < 0) return result;
    file = created.get();
    registry.Files.insert(registry.Files.begin() + static_cast<ptrdiff_t>(pos), std::move(created));
  }
  NewFile = file;
  IsMarkedReadOnly = file->MarkedReadOnly();
  // A caller that asked for read-only on a shared writable handle is told read-only, and so is one
  // that asked to write on a read-only handle.
  IsReadOnly = asked_read_only || file->ReadOnly();
  return result;
}

int32_t TStorageEngine::CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
  if (ExistingFile == nullptr) return -static_cast<int32_t>(NIMBRA_OSENOENT);
  TFileRegistry& registry = Registry(IsMemory);
  TRegistryWriteGuard guard(registry.Section);
  // Found by identity: a stale pointer of a freed file is never touched.
  auto it = std::find_if(registry.Files.begin(), registry.Files.end(),
                         [ExistingFile](const auto& f) { return f.get() == ExistingFile; });
  if (it == registry.Files.end() || ExistingFile->UseCount() == 0) return -static_cast<int32_t>(NIMBRA_OSENOENT);
  const size_t pos = static_cast<size_t>(it - registry.Files.begin());
  ExistingFile->Close(FileHandle);
  // After the last close a physical file leaves the registry, and a temporary one is deleted
  // first, while its object still exists. Other memory files stay registered, ready for the next
  // open. Once erased, the caller's pointer is dead.
  if (ExistingFile->UseCount() == 0 && (ExistingFile->Temporary() || !IsMemory)) {
    if (ExistingFile->Temporary()) ExistingFile->Delete();
    registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(pos));
  }
  return 0;
}

int32_t TStorageEngine::RenameFile(std::string_view Value, bool IsMemory, std::string_view NewName) {
  return RenameRegistered(Value, IsMemory, NewName, false);
}

int32_t TStorageEngine::MoveHeldFile(std::string_view Value, bool IsMemory, std::string_view NewName) {
  return RenameRegistered(Value, IsMemory, NewName, true);
}

// Both public renames end here; CallerHolds lets a file in use be moved through MoveHeld, while a
// plain rename needs a use count of 0.
int32_t TStorageEngine::RenameRegistered(std::string_view Value, bool IsMemory, std::string_view NewName,
                                         bool CallerHolds) {
  const std::string key = RegistryKey(Value, IsMemory);
  const std::string new_key = RegistryKey(NewName, IsMemory);
  TFileRegistry& registry = Registry(IsMemory);
  TRegistryWriteGuard guard(registry.Section);
  const auto rename = [&](TBaseFile& File) { return CallerHolds ? File.MoveHeld(new_key) : File.Rename(new_key); };
  size_t pos;
  // The new name must not be registered, not even by the file itself: a memory file Orders can't
  // become ORDERS, as case is ignored.
  if (FindFile(new_key, IsMemory, pos)) return -static_cast<int32_t>(NIMBRA_OSEACCES);
  if (FindFile(key, IsMemory, pos)) {
    TBaseFile* file = registry.Files[pos].get();
    if (!CallerHolds && file->UseCount() > 0) return -static_cast<int32_t>(NIMBRA_OSEACCES);
    const int32_t result = rename(*file);
    if (result >= 0) Rekey(registry, pos, new_key, IsMemory);
    return result;
  }
  if (IsMemory) return -static_cast<int32_t>(NIMBRA_OSENOENT);
  // A physical file that isn't registered is renamed through a short-lived base file, which is
  // gone after this line.
  return rename(*NewBaseFile(false, key));
}

// The entry at Pos, renamed to NewKey, moves to its sorted place.
void TStorageEngine::Rekey(TFileRegistry& Registry, size_t Pos, const std::string& NewKey, bool IsMemory) {
  std::unique_ptr<TBaseFile> moved = std::move(Registry.Files[Pos]);
  // The emptied slot must go before the search, which would otherwise read the name of a null
  // entry. Moving a to d in a, c, e leaves c, e and inserts at 1.
  Registry.Files.erase(Registry.Files.begin() + static_cast<ptrdiff_t>(Pos));
  size_t new_pos;
  // The result can be ignored: RenameRegistered has made sure that the key is free, so this yields
  // the insert position.
  FindFile(NewKey, IsMemory, new_pos);
  Registry.Files.insert(Registry.Files.begin() + static_cast<ptrdiff_t>(new_pos), std::move(moved));
}

int32_t TStorageEngine::DeleteFile(std::string_view Value, bool IsMemory) {
  const std::string key = RegistryKey(Value, IsMemory);
  TFileRegistry& registry = Registry(IsMemory);
  TRegistryWriteGuard guard(registry.Section);
  size_t pos;
  if (FindFile(key, IsMemory, pos)) {
    TBaseFile* file = registry.Files[pos].get();
    if (file->UseCount() > 0) return -static_cast<int32_t>(NIMBRA_OSEACCES);
    const int32_t result = file->Delete();
    // The entry goes whatever Delete returned; the caller still gets that result.
    registry.Files.erase(registry.Files.begin() + static_cast<ptrdiff_t>(pos));
    return result;
  }
  if (IsMemory) return -static_cast<int32_t>(NIMBRA_OSENOENT);
  return NewBaseFile(false, key)->Delete();
}

// Frees the base files whatever their use counts, so pointers handed out by OpenFile end here. A
// later CloseFile with one finds no entry and returns the not-found error.
void TStorageEngine::FreeRegistry(bool IsMemory) {
  TFileRegistry& registry = Registry(IsMemory);
  TRegistryWriteGuard guard(registry.Section);
  registry.Files.clear();
}

void TStorageEngine::FreePhysicalFiles() { FreeRegistry(false); }
void TStorageEngine::FreeMemoryFiles() { FreeRegistry(true); }

}  // namespace nimbra
