/*
 * Implements the session as the owner of two collections: its open databases, kept in a handle
 * table, and its passwords, kept in a list of those in force and a stack of parked ones. Opening
 * first searches the table and creates a database only when none matches; closing undoes one open,
 * and the last close frees. A remote session takes another branch in the same public methods,
 * where databases are matched by name and password calls become requests. Each callback is stored
 * as a procedure with its client data and is reached through a small caller that tests for a null
 * procedure. Entering and leaving an engine callback swaps the password callback through a saved
 * pair.
 */
#include "engine/core/data_session.h"

#include <climits>
#include <cstdlib>

#include "engine/core/abandoned_temp_tables.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/core/ignoring_errors.h"
#include "engine/wire/request_table.h"
#include "engine/util/locale_compare.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

// The folder's real path with a trailing "/"; the text itself when the
// folder does not exist (yet).
std::string CanonicalFolder(const std::string& Folder) {
  // realpath writes into the caller's buffer here, which POSIX requires to hold PATH_MAX bytes.
  char resolved[PATH_MAX];
  if (realpath(Folder.c_str(), resolved) == nullptr) return Folder;
  // realpath returns no trailing slash for an ordinary folder, while the folders compared with
  // this result carry one, so it is added back to keep both sides of the comparison in the same
  // form.
  return AddTrailingBackslash(resolved);
}

// The folder a local database opened under Name and Path lives in, with its
// trailing "/".
std::string LocalDatabaseFolder(std::string_view Name, std::string_view Path) {
  const std::string trimmed = TrimBlanks(Path);
  // A memory database keeps an empty path as it is and never takes the current directory, so where
  // the process runs has no influence on which memory database is found.
  if (IsMemoryDatabase(Name)) return AddTrailingBackslash(trimmed);
  return AddTrailingBackslash(trimmed.empty() ? TrimBlanks(GetCurrentDirectoryName()) : trimmed);
}

}  // namespace

TDataSession::TDataSession(TDataEngine& Engine) : FDataEngine(Engine), FPrivateDirectory(GetTempDirectory()) {
  // FPrivateDirectory is already set by the initializer list at this point, so the cleanup works
  // on the temporary folder just read.
  RemoveAbandonedTempTables(FDataEngine, FPrivateDirectory);
}

// The order matters: databases are reset while passwords and connection still exist, and FRemote
// goes last because the databases hold a reference to this session and Remote() dereferences that
// pointer.
TDataSession::~TDataSession() {
  FCallbackSessionObject.Free();
  // An exception leaving a destructor ends the process, so each pass is guarded. They are guarded
  // separately, so a failure in the first pass does not skip the second.
  IgnoringErrors([this] { ResetDataDirectories(false); });
  IgnoringErrors([this] { ResetDataDirectories(true); });
  // A remote session's databases go without requests: the server frees
  // them with the connection.
  FRemote->Shutdown();
  // Parking first gathers both collections on the stack, so one clear frees them all.
  // DeleteAllPasswords would not do here, since for a remote session it sends a request.
  ParkAllPasswords();
  FPasswordStack.clear();
  FDataDirectories.FreeObjects();
  FRemote.reset();
}

// Handle 0 starts the walk from the beginning, so a single step is enough to tell whether the
// table holds anything.
bool TDataSession::HasOpenDirectories() const {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  return FDataDirectories.NextObject(handle, object);
}

TDataDirectory* TDataSession::OpenDataDirectory(std::string_view DataDirectoryName,
                                                std::string_view DataDirectoryPath, bool KeepSharedTablesOpen,
                                                bool NoRemoteCall, bool CompareNames) {
  if (FIsRemote) return OpenRemoteDataDirectory(DataDirectoryName, KeepSharedTablesOpen, NoRemoteCall);
  const bool in_memory = IsMemoryDatabase(DataDirectoryName);
  const std::string folder = LocalDatabaseFolder(DataDirectoryName, DataDirectoryPath);
  // The key is computed once for the request, while each open database's folder is resolved again
  // during the search. With /srv/shop a symbolic link to /data/shop, a database opened as
  // "/data/shop" is found again through "/srv/shop", because both resolve to "/data/shop/".
  const std::string key = in_memory ? TrimBlanks(folder) : CanonicalFolder(folder);
  const std::string name = TrimBlanks(DataDirectoryName);
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object)) {
    auto* directory = static_cast<TDataDirectory*>(object);
    // Memory and disk databases never match each other, even when their folder texts are equal;
    // the two kinds also use different keys.
    if (directory->InMemory() != in_memory) continue;
    const bool same_folder = in_memory ? SameTextIgnoreCase(TrimBlanks(directory->Directory()), key)
                                       : CanonicalFolder(directory->Directory()) == key;
    if (!same_folder) continue;
    // Without CompareNames the first database of the folder in handle order is taken, whatever its
    // name.
    if (CompareNames && !SameTextIgnoreCase(TrimBlanks(directory->Name()), name)) continue;
    // Every successful open counts once, so each needs its own CloseDataDirectory.
    // KeepSharedTablesOpen has no effect on this path; the database keeps the setting it was
    // created with.
    directory->IncUseCount();
    return directory;
  }
  // The new database gets the folder as given, trimmed and with its delimiter, not the resolved
  // path, which serves only for comparison.
  return AddDataDirectory(std::make_unique<TDataDirectory>(*this, DataDirectoryName, folder), KeepSharedTablesOpen);
}

TDataDirectory* TDataSession::AddDataDirectory(std::unique_ptr<TDataDirectory> Directory, bool KeepSharedTablesOpen) {
  // The object is registered while the unique_ptr still owns it. If the table is full and raises,
  // the database is freed on the way out; releasing it earlier would leak it.
  FDataDirectories.AddObject(Directory.get(), false);
  TDataDirectory* opened = Directory.release();
  opened->IncUseCount();
  opened->SetKeepTablesOpen(KeepSharedTablesOpen);
  return opened;
}

TDataDirectory* TDataSession::FindRemoteDataDirectory(std::string_view DataDirectoryName) const {
  const std::string name = TrimBlanks(DataDirectoryName);
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object)) {
    auto* directory = static_cast<TDataDirectory*>(object);
    if (SameTextIgnoreCase(TrimBlanks(directory->Name()), name)) return directory;
  }
  return nullptr;
}

// A database already open here is only counted once more: the server
// counts each open request, and only the last close here tells it.
TDataDirectory* TDataSession::OpenRemoteDataDirectory(std::string_view DataDirectoryName, bool KeepSharedTablesOpen,
                                                      bool NoRemoteCall) {
  if (TDataDirectory* found = FindRemoteDataDirectory(DataDirectoryName)) {
    found->IncUseCount();
    return found;
  }
  auto created = std::make_unique<TDataDirectory>(*this, DataDirectoryName, std::string());
  // The request runs before the database enters the table, so an error from the server frees the
  // new object and leaves the session's open databases unchanged.
  if (!NoRemoteCall) {
    FRemote->Request(
        REQUEST_OPENDATADIR,
        [&](TRemoteConnection& R) {
          R.PackString(DataDirectoryName);
          // The flag is sent only to an engine whose version has it, since both ends must agree on
          // the layout of the request.
          if (PeerHas(R.RemoteEngineVersion(), vgKeepTablesOpen)) R.PackBool(KeepSharedTablesOpen);
        },
        [&](TRemoteConnection& R) { created->UnpackOpenReply(R); });
  }
  return AddDataDirectory(std::move(created), KeepSharedTablesOpen);
}

void TDataSession::CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool NoRemoteCall) {
  // Reading the handle and the count needs a live object: the null test covers a missing database,
  // not a pointer kept after the last close.
  if (ExistingDataDirectory == nullptr || ExistingDataDirectory->Handle() == 0 ||
      ExistingDataDirectory->UseCount() == 0) {
    return;
  }
  ExistingDataDirectory->DecUseCount();
  // With two opens, the first close lowers the count from 2 to 1 and stops here; the second
  // reaches 0 and goes on. While a reset is running the object must outlive this call, so it stays
  // in the table even at 0.
  if (ExistingDataDirectory->UseCount() > 0 || ExistingDataDirectory->Resetting()) return;
  // Taken out of the table first, so that no search or walk can reach the database while it is
  // being closed. From the next line on the unique_ptr owns it and frees it even if Reset raises.
  FDataDirectories.RemoveObject(ExistingDataDirectory, false);
  std::unique_ptr<TDataDirectory> freed(ExistingDataDirectory);
  if (FIsRemote && !NoRemoteCall) IgnoringErrors([&] { freed->CloseRemote(); });
  freed->Reset(false);
}

void TDataSession::ResetDataDirectories(bool ResetCursors) {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object)) static_cast<TDataDirectory*>(object)->Reset(ResetCursors);
}

// The fallback is worked out on each call and never stored, so with no folder set the result
// follows later changes of the current directory.
std::string TDataSession::PrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  return AddTrailingBackslash(TrimBlanks(GetCurrentDirectoryName()));
}

void TDataSession::SetPrivateDirectory(std::string_view Value) {
  if (Value.empty()) {
    FPrivateDirectory.clear();
    return;
  }
  const std::string folder = AddTrailingBackslash(TrimBlanks(Value));
  // The comparison uses the normalized text, so " /data/temp " after "/data/temp/" counts as no
  // change and does not run the cleanup again.
  if (folder == FPrivateDirectory) return;
  FPrivateDirectory = folder;
  RemoveAbandonedTempTables(FDataEngine, FPrivateDirectory);
}

std::string TDataSession::GetRemoteLocation() const { return FIsRemote ? FRemote->GetRemoteLocation() : std::string(); }

void TDataSession::SetIsRemote(bool Value) {
  if (!Connected()) FIsRemote = Value;
}

// Both conditions are read at each call, so the answer turns false while an engine callback runs
// on this session and true again afterwards.
bool TDataSession::IsServer() const { return FDataEngine.IsServer() && !InsideEngine(); }

void TDataSession::SetGetPathCallback(void* ClientData, pGetPathCallback Callback) {
  FGetPathClientData = ClientData;
  FGetPathCallback = Callback;
}

void TDataSession::SetGetFilePathCallback(void* ClientData, pGetFilePathCallback Callback) {
  FGetFilePathClientData = ClientData;
  FGetFilePathCallback = Callback;
}

void TDataSession::SetGetRightsCallback(void* ClientData, pGetRightsCallback Callback) {
  FGetRightsClientData = ClientData;
  FGetRightsCallback = Callback;
}

void TDataSession::SetCheckRightsCallback(void* ClientData, pCheckRightsCallback Callback) {
  FCheckRightsClientData = ClientData;
  FCheckRightsCallback = Callback;
}

void TDataSession::SetPasswordCallback(void* ClientData, pPasswordCallback Callback) {
  FPasswordClientData = ClientData;
  FPasswordCallback = Callback;
}

void TDataSession::SetProcedureProgressCallback(void* ClientData, pProcedureProgressCallback Callback) {
  FProcedureProgressClientData = ClientData;
  FProcedureProgressCallback = Callback;
}

// Path is passed by reference and keeps the caller's value when no callback is installed, so the
// caller must fill in its default first. Rights in DoGetRights and Abort in DoProcedureProgress
// work the same way.
void TDataSession::DoGetPath(const std::string& DataDirectoryName, std::string& Path) {
  if (FGetPathCallback != nullptr) FGetPathCallback(FGetPathClientData, DataDirectoryName, Path);
}

void TDataSession::DoGetRights(const std::string& DataDirectoryName, int32_t& Rights) {
  if (FGetRightsCallback != nullptr) FGetRightsCallback(FGetRightsClientData, DataDirectoryName, Rights);
}

void TDataSession::DoCheckRights(TDataDirectory* DataDirectory, uint8_t RightToCheck) {
  if (FCheckRightsCallback != nullptr) FCheckRightsCallback(FCheckRightsClientData, DataDirectory, RightToCheck);
}

void TDataSession::DoGetFilePath(TDataDirectory& DataDirectory, const std::string& FileName, std::string& Path) {
  if (FGetFilePathCallback != nullptr) FGetFilePathCallback(FGetFilePathClientData, DataDirectory, FileName, Path);
}

void TDataSession::DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort) {
  if (FProcedureProgressCallback != nullptr) {
    FProcedureProgressCallback(FProcedureProgressClientData, Status, PercentDone, Abort);
  }
}

bool TDataSession::AskForPassword() {
  return FPasswordCallback != nullptr && FPasswordCallback(FPasswordClientData);
}

void TDataSession::AddPassword(std::string_view Password) {
  if (FIsRemote) {
    FRemote->Request(REQUEST_ADDPASSWORD, [&](TRemoteConnection& R) { R.PackString(Password); });
    return;
  }
  if (Password.empty() || CheckForPassword(Password)) return;
  for (auto parked = FPasswordStack.begin(); parked != FPasswordStack.end(); ++parked) {
    if ((*parked)->ComparePassword(Password)) {
      // Moving the unique_ptr keeps the object's address, so pointers handed out before stay
      // valid. The password joins the end of the list: with a and b in force, deleting a and
      // adding it again gives b, a.
      FPasswordList.push_back(std::move(*parked));
      FPasswordStack.erase(parked);
      // The erase invalidates the iterator, so the loop must not continue after it.
      return;
    }
  }
  auto password = std::make_unique<TDataPassword>(FDataEngine, this);
  // Initialize may raise, so the object joins the list only afterwards; until then the local
  // unique_ptr frees it.
  password->Initialize(Password);
  FPasswordList.push_back(std::move(password));
}

void TDataSession::DeletePassword(std::string_view Password) {
  if (FIsRemote) {
    FRemote->Request(REQUEST_DELPASSWORD, [&](TRemoteConnection& R) { R.PackString(Password); });
    return;
  }
  for (auto entry = FPasswordList.begin(); entry != FPasswordList.end(); ++entry) {
    // One match is enough, since AddPassword refuses a text already in force and the list
    // therefore holds each text at most once.
    if ((*entry)->ComparePassword(Password)) {
      FPasswordStack.push_back(std::move(*entry));
      FPasswordList.erase(entry);
      return;
    }
  }
}

void TDataSession::DeleteAllPasswords() {
  if (FIsRemote) {
    FRemote->Request(REQUEST_DELALLPASSWORDS, {});
    return;
  }
  ParkAllPasswords();
}

void TDataSession::ParkAllPasswords() {
  while (!FPasswordList.empty()) {
    // Passwords are taken from the back, so they land on the stack in reverse: a, b in the list
    // become b, a. The order there decides nothing, as parked passwords are looked up by text.
    FPasswordStack.push_back(std::move(FPasswordList.back()));
    FPasswordList.pop_back();
  }
}

// The session keeps ownership of the result. The pointer survives parking and re-adding, and ends
// with the session.
TDataPassword* TDataSession::GetDataPassword(std::string_view Password) const {
  for (const auto& entry : FPasswordList) {
    if (entry->ComparePassword(Password)) return entry.get();
  }
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const std::array<uint8_t, 16>& Digest) const {
  for (const auto& entry : FPasswordList) {
    if (entry->CompareDigest(Digest)) return entry.get();
  }
  return nullptr;
}

// Of the session's own callbacks, just the progress and password ones take the new pointer; those
// for paths and rights keep the client data they were installed with.
void TDataSession::CheckCallbacks(void* NewClientData) {
  if (FProcedureProgressCallback != nullptr) FProcedureProgressClientData = NewClientData;
  if (InsideEngine()) {
    // Inside an engine callback the live pair may belong to that callback, so the saved pair is
    // moved instead; it takes effect when InsideEngineChanged restores it.
    if (FSavePasswordCallback != nullptr) FSavePasswordClientData = NewClientData;
  } else if (FPasswordCallback != nullptr) {
    FPasswordClientData = NewClientData;
  }
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object)) {
    static_cast<TDataDirectory*>(object)->CheckCallbacks(NewClientData);
  }
}

void TDataSession::InsideEngineChanged(bool Value) {
  if (Value) {
    // The live pair is copied, not cleared, so the host's password callback can still be asked
    // while the engine callback runs.
    FSavePasswordClientData = FPasswordClientData;
    FSavePasswordCallback = FPasswordCallback;
  } else {
    // Restoring overwrites whatever was installed meanwhile, even when the saved procedure is
    // null. Clearing the saved pair then leaves no stale pointer behind.
    FPasswordClientData = FSavePasswordClientData;
    FPasswordCallback = FSavePasswordCallback;
    FSavePasswordClientData = nullptr;
    FSavePasswordCallback = nullptr;
  }
}

}  // namespace nimbra
