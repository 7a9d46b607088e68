/*
 * Keeps a client's login on the server apart from its connection: a session enters the host's
 * table when built, gains and loses connections through Connect and Disconnect, and leaves the
 * table when destroyed. Cursors, statements and databases are found by handles that count only
 * within their own session. The engine session calls back here for paths, rights and file names,
 * and the answers depend on the user name and client process set earlier. Once a client is gone,
 * ReleaseHoldOnOthers ends its transactions and locks and records the loss per database for
 * LostIn.
 */
#include "engine/server/server_session.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/ignoring_errors.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/configuration.h"
#include "engine/server/confined_names.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"
#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

// Resolves a relative name against the working directory, so "tmp" under /srv becomes /srv/tmp.
// The error_code overload reports failure without throwing, and the name is then returned as it
// came.
std::string ExpandedDirectory(const std::string& Directory) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(Directory, error);
  return error ? Directory : full.string();
}

}  // namespace

// ---- TSessionHost -----------------------------------------------------------

void* TSessionHost::DisplayConnect(bool, const std::string&) { return nullptr; }
void TSessionHost::DisplayReconnect(bool, const std::string&, void*) {}
void TSessionHost::DisplayLogin(const std::string&, void*) {}
void TSessionHost::DisplayLogout(void*&) {}
void TSessionHost::DisplayDisconnect(void*, const std::string&) {}

// ---- TBaseSession -----------------------------------------------------------

TBaseSession::TBaseSession(TSessionHost& Host, bool AcquireLock)
    : FHost(Host), FCreated(plat::Now()), FLastConnected(FCreated), FUserUniqueID(NewGUIDString()) {
  // When a full table makes this throw, the constructor has not finished, so the destructor does
  // not run and nothing tries to remove a session that was never added.
  FHost.Sessions().AddObject(this, AcquireLock);
}

// Runs after the derived destructor, so the handle stays taken until a server session has closed
// its engine session.
TBaseSession::~TBaseSession() { FHost.Sessions().RemoveObject(this, FReleaseLockOnFree); }

void TBaseSession::Lock(int32_t WaitCount, int32_t WaitTime) {
  if (!TryLock(WaitCount, WaitTime)) FHost.Engine().RaiseError(kSessionLockFailed, {.SessionID = Handle()});
}

bool TBaseSession::TryLock(int32_t WaitCount, int32_t WaitTime) {
  return FHost.Sessions().LockObject(this, WaitCount, WaitTime);
}

void TBaseSession::Unlock() { FHost.Sessions().UnlockObject(this); }

void TBaseSession::Connect(TSessionConnection& Connection) {
  // The Client calls below run inside FFactsSection, which is not recursive: a connection must not
  // call Describe, ProcessFact or SetUserName from them.
  Connection.SetSessionHandle(Handle());
  FConnection.store(&Connection);
  std::lock_guard<std::mutex> lock(FFactsSection);
  FUserAddress = Connection.ClientAddress();
  // The second copy outlives the connection: Disconnect clears FUserAddress but leaves this one.
  FLastAddress = FUserAddress;
  FUserProcess = Connection.ClientProcess();
  FUserThread = Connection.ClientThread();
  FIsEncrypted = Connection.ClientEncrypted();
  FLastConnected = plat::Now();
}

void TBaseSession::SetUserName(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FFactsSection);
  FUserName = Value;
}

std::string TBaseSession::ProcessFact() const {
  std::lock_guard<std::mutex> lock(FFactsSection);
  return FUserProcess;
}

void TBaseSession::Describe(TServerSessionInfo& Info) const {
  std::lock_guard<std::mutex> lock(FFactsSection);
  Info = {Handle(), FCreated, FLastConnected, FUserName, FUserAddress, FIsEncrypted, FLastAddress};
}

// Chooses the hook by user name first. Without a name the logout hook runs even if no connection
// was ever attached; with a name and no connection neither hook runs. Hooks come before the close,
// while the connection facts are still in place. The user name is kept, so the session can be
// taken over later.
void TBaseSession::Disconnect() {
  if (FUserName.empty()) {
    DisplayLogout();
  } else if (Connected()) {
    DisplayDisconnect();
  }
  TSessionConnection* connection = FConnection.load();
  // Without a connection the times and addresses stay as they are.
  if (connection == nullptr) return;
  connection->CloseConnection();
  connection->SetSessionHandle(0);
  {
    std::lock_guard<std::mutex> lock(FFactsSection);
    FLastConnected = plat::Now();
    FUserAddress.clear();
    FIsEncrypted = false;
  }
  // Cleared last, so Connected() turns false only after the address and the encryption flag are
  // reset.
  FConnection.store(nullptr);
}

// Closes but does not detach: the pointer, the handle and the facts stay until Disconnect runs.
void TBaseSession::CancelProgress() {
  if (TSessionConnection* connection = FConnection.load()) connection->CloseConnection();
}

// ---- TServerSession -----------------------------------------------------------

TServerSession::TServerSession(TSessionHost& Host, bool AcquireLock) : TBaseSession(Host, AcquireLock) {
  FDataSession = Host.Engine().StartDataSession();
  FDataSession->SetPrivateDirectory(
      ExpandedDirectory(Host.Configuration().GetServer().Settings.TemporaryDirectory));
  // Each callback casts its client data straight back to TServerSession, so the pointer registered
  // here must be of exactly that type.
  FDataSession->SetGetPathCallback(this, GetPathCallback);
  FDataSession->SetGetRightsCallback(this, GetRightsCallback);
  FDataSession->SetCheckRightsCallback(this, CheckRightsCallback);
  FDataSession->SetGetFilePathCallback(this, GetFilePathCallback);
}

// The tables are emptied before the engine session closes, since its cursors are only listed here.
// The slots, by contrast, are this session's own heap objects, while the statements they point to
// belong to their databases.
TServerSession::~TServerSession() {
  FDataCursors.ClearObjects();
  FQueryStatements.FreeObjects();
  Host().Engine().CloseDataSession(FDataSession);
}

// Searches only the databases this engine session has open; an unknown handle gives null.
TDataDirectory* TServerSession::FindDataDirectory(int32_t Handle) const {
  return static_cast<TDataDirectory*>(FDataSession->DataDirectories().FindObject(Handle));
}

void TServerSession::AddDataCursor(TDataCursor* DataCursor) { FDataCursors.AddObject(DataCursor, false); }
void TServerSession::RemoveDataCursor(TDataCursor* DataCursor) { FDataCursors.RemoveObject(DataCursor, false); }

TDataCursor* TServerSession::FindDataCursor(int32_t Handle) const {
  return static_cast<TDataCursor*>(FDataCursors.FindObject(Handle));
}

// The walk starts from handle 0, and NextObject advances both handle and object until the table
// ends.
void TServerSession::UnsyncDataCursors() {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataCursors.NextObject(handle, object)) static_cast<TDataCursor*>(object)->SetServerSynched(false);
}

// The base must run first, because it sets the address passed on to the engine session. FLost is
// left alone, so a client that reconnects can still be told what it lost.
void TServerSession::Connect(TSessionConnection& Connection) {
  TBaseSession::Connect(Connection);
  FHoldReleased.store(false);
  FDataSession->SetAddress(UserAddress());
}

void TServerSession::Disconnect() {
  TBaseSession::Disconnect();
  FDataSession->SetAddress(UserAddress());
}

// ---- What a dead session holds from the others ----------------------------------------

namespace {

// Ends the database's transaction and gives back what its tables hold; what
// the client lost there.
TServerSession::TLost ReleaseDirectoryHold(TDataDirectory& Directory) {
  using TLost = TServerSession::TLost;
  // The result keeps the heavier loss: a transaction is recorded even if its rollback raised, and
  // locks found afterwards do not replace it.
  TLost lost = TLost::Nothing;
  if (Directory.InTransaction()) {
    IgnoringErrors([&] { Directory.RollbackTransaction(true); });
    lost = TLost::Transaction;
  }
  for (int32_t index = 0; index < Directory.DataTableCount(); ++index) {
    TDataTable& table = Directory.DataTable(index);
    if (!table.HoldsUserLocks()) continue;
    // Two separate guards, so an error while unlocking records does not keep the semaphores held
    // or stop the loop over the other tables.
    IgnoringErrors([&] { table.UnlockAll(false); });
    IgnoringErrors([&] { table.UnlockAllSemaphores(); });
    if (lost == TLost::Nothing) lost = TLost::Locks;
  }
  return lost;
}

}  // namespace

bool TServerSession::ReleaseHoldOnOthers() {
  FHoldReleased.store(true);
  bool held = false;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataSession->DataDirectories().NextObject(handle, object)) {
    auto& directory = *static_cast<TDataDirectory*>(object);
    const TLost lost = ReleaseDirectoryHold(directory);
    // Leaves before the map is touched, as operator[] would add an entry for a database that lost
    // nothing.
    if (lost == TLost::Nothing) continue;
    held = true;
    TLost& kept = FLost[&directory];
    // The enum is ordered by weight. If an earlier pass stored Transaction (2) and this one finds
    // Locks (1), Transaction stays until ForgetLost.
    kept = std::max(kept, lost);
  }
  return held;
}

// Entries are keyed by the database's address, so ForgetLost has to run before a database goes;
// otherwise a later one at the same address would inherit the loss.
TServerSession::TLost TServerSession::LostIn(const TDataDirectory& Directory) const {
  const auto it = FLost.find(&Directory);
  return it != FLost.end() ? it->second : TLost::Nothing;
}

// The unique_ptr holds the slot while the table takes it, so a table that refuses it does not leak
// it. The handle returned belongs to the slot, not to the statement.
int32_t TServerSession::AddQueryStatement(TDirectoryStatement* Statement) {
  auto slot = std::make_unique<TStatementSlot>(Statement);
  FQueryStatements.AddObject(slot.get(), false);
  FStatementSlots[Statement] = slot.get();
  return slot.release()->Handle();
}

void TServerSession::SetStatementResult(TDirectoryStatement* Statement, TDataCursor* Result) {
  auto it = FStatementSlots.find(Statement);
  if (it == FStatementSlots.end()) return;
  TStatementSlot& slot = *it->second;
  // Setting the same cursor again changes nothing, so its handle stays valid for the client.
  if (slot.Result == Result) return;
  // The old cursor is removed only if the table still lists this very object under its handle;
  // RemoveDataCursor may have taken it out already.
  if (slot.Result != nullptr && FindDataCursor(slot.Result->Handle()) == slot.Result) RemoveDataCursor(slot.Result);
  slot.Result = Result;
  if (Result != nullptr) AddDataCursor(Result);
}

TDataCursor* TServerSession::StatementResult(const TDirectoryStatement* Statement) const {
  auto it = FStatementSlots.find(Statement);
  return it != FStatementSlots.end() ? it->second->Result : nullptr;
}

bool TServerSession::IsStatementResult(const TDataCursor* Cursor) const {
  return std::any_of(FStatementSlots.begin(), FStatementSlots.end(),
                     [Cursor](const auto& Entry) { return Entry.second->Result == Cursor; });
}

// The order matters: SetStatementResult needs the map entry to find the result cursor, the slot
// must leave the table before it is deleted, and the entry goes last because it supplies the
// pointer. The statement itself is not freed.
void TServerSession::RemoveQueryStatement(TDirectoryStatement* Statement) {
  auto it = FStatementSlots.find(Statement);
  if (it == FStatementSlots.end()) return;
  SetStatementResult(Statement, nullptr);
  FQueryStatements.RemoveObject(it->second, false);
  delete it->second;
  FStatementSlots.erase(it);
}

TDirectoryStatement* TServerSession::FindQueryStatement(int32_t Handle) const {
  auto* slot = static_cast<TStatementSlot*>(FQueryStatements.FindObject(Handle));
  return slot != nullptr ? slot->Statement : nullptr;
}

// Call after Connect, which supplies the address. The pointer returned is passed to the later
// hooks, and DisplayLogout gets it by reference so that the host can reset it.
void TServerSession::DisplayConnect() { FUserData = Host().DisplayConnect(IsEncrypted(), UserAddress()); }
void TServerSession::DisplayReconnect() { Host().DisplayReconnect(IsEncrypted(), UserAddress(), FUserData); }
void TServerSession::DisplayLogin() { Host().DisplayLogin(UserName(), FUserData); }
void TServerSession::DisplayLogout() { Host().DisplayLogout(FUserData); }
void TServerSession::DisplayDisconnect() { Host().DisplayDisconnect(FUserData, LastAddress()); }

// Tests the rights stored on the open database; the configuration is not consulted here.
void TServerSession::CheckRight(const TDataDirectory& DataDirectory, TDatabaseRight Right) const {
  if ((static_cast<uint32_t>(DataDirectory.ServerRights()) & RightBit(Right)) != 0) return;
  Host().Engine().RaiseError(NIMBRA_REMOTENOTAUTH, {.UserName = UserName(), .DatabaseName = DataDirectory.Name()});
}

std::string TServerSession::ConfinedFilePath(const TDataDirectory& DataDirectory, const std::string& FileName) const {
  const TConfinementRules rules = ConfinementRulesOf(Host().Engine(), Host().Configuration().ConfigFileName());
  // The qualified name is needed, since the member of the same name hides the free function. An
  // empty result means the name was refused.
  std::string path = nimbra::ConfinedFilePath(DataDirectory.Directory(), FileName, rules);
  if (path.empty()) {
    Host().Engine().RaiseError(NIMBRA_REMOTENOTAUTH, {.UserName = UserName(), .DatabaseName = DataDirectory.Name()});
  }
  return path;
}

// For "Memory" the path is the client process string, so a connection must have been attached
// first. Otherwise an unknown database and one closed to this user raise the same error.
void TServerSession::GetPathCallback(void* ClientData, const std::string& DataDirectoryName, std::string& Path) {
  auto* session = static_cast<TServerSession*>(ClientData);
  if (IsMemoryDatabase(DataDirectoryName)) {
    Path = session->UserProcess();
    return;
  }
  if (!session->Host().Configuration().CheckForDatabase(session->UserName(), DataDirectoryName, Path)) {
    session->Host().Engine().RaiseError(NIMBRA_REMOTENODB, {.DatabaseName = DataDirectoryName});
  }
}

void TServerSession::GetRightsCallback(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights) {
  auto* session = static_cast<TServerSession*>(ClientData);
  const TRightsSet rights = IsMemoryDatabase(DataDirectoryName)
                                ? TConfiguration::GetAdminRights()
                                : session->Host().Configuration().GetDatabaseRights(session->UserName(),
                                                                                   DataDirectoryName);
  Rights = static_cast<int32_t>(rights);
}

void TServerSession::CheckRightsCallback(void* ClientData, TDataDirectory* DataDirectory, uint8_t RightToCheck) {
  // Rights are numbered 0 to 10, with drRestore last; a higher number or a null database returns
  // without raising.
  if (DataDirectory == nullptr || RightToCheck > drRestore) return;
  static_cast<TServerSession*>(ClientData)->CheckRight(*DataDirectory, static_cast<TDatabaseRight>(RightToCheck));
}

void TServerSession::GetFilePathCallback(void* ClientData, TDataDirectory& DataDirectory, const std::string& FileName,
                                         std::string& Path) {
  Path = static_cast<TServerSession*>(ClientData)->ConfinedFilePath(DataDirectory, FileName);
}

}  // namespace nimbra
