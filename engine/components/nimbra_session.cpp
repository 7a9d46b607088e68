/*
 * Presents an engine session as a component that other components find by name. The engine session
 * is either started by Start or adopted by BindHandle, and FAcquiredHandle records which, because
 * Stop may close only the first kind. Settings live in fields: ConfigureHandle hands them over at
 * start, many setters also forward them to a running session, and others are refused while one is
 * active. Databases are opened and closed by reference count through OpenDatabase and
 * CloseDatabase, and the list of them is guarded by FDatabaseSection.
 */
#include "engine/components/nimbra_session.h"

#include <algorithm>
#include <memory>

#include "engine/components/engine_instance.h"
#include "engine/components/engine_text.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_db_dataset.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {
namespace {

constexpr const char kInactiveSession[] = "Cannot perform this operation on an inactive session";
constexpr const char kActiveSession[] = "Cannot perform this operation on an active session";
constexpr const char kActiveAutoSession[] = "Cannot perform this operation on the active auto-session";
constexpr const char kOnlyActiveAutoSession[] = "The active auto-session can be the only active session";
constexpr const char kAutoSessionExists[] = "This auto-session already exists";
constexpr const char kSessionNameMissing[] = "Session name is missing";
constexpr const char kSessionNameExists[] = "Session name '%s' already exists";

// A larger step count is ignored, whereas values below the two remote minimums that follow are
// raised to them.
constexpr uint16_t kMaxProgressSteps = 100;
constexpr uint16_t kMinRemoteTimeout = 60;
constexpr uint16_t kMinRemotePingInterval = 30;

using plat::SameText;

// Another session component of Owner with AutoSessionName set.
bool OwnerHoldsAutoSession(const plat::TComponent* Owner, const TNIMBRASession* Except) {
  if (Owner == nullptr) return false;
  for (int i = 0; i < Owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TNIMBRASession*>(Owner->Components(i));
    if (session != nullptr && session != Except && session->AutoSessionName()) return true;
  }
  return false;
}

// Bound by BindHandle into the engine session's slot, so that freeing an adopted engine session
// also deletes the component wrapped around it.
void FreeSessionWrapper(void* Object) { delete static_cast<TNIMBRASession*>(Object); }

}  // namespace

TNIMBRASession::TNIMBRASession(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
  StartComponentLayer();
  if (OwnerHoldsAutoSession(AOwner, this)) throw plat::EDatabaseError(kAutoSessionExists);
  FPrivateDir = GetTempDirectory();
  // Registration comes last: if the check above throws, the destructor does not run, and an entry
  // made earlier would stay in the list pointing to a dead object.
  GlobalEngineInstance().AddSession(this);
}

// The session leaves the instance's list before it changes: a walk of the
// list on another thread (the engine stopping, while an engine session and
// so its event wrapper is freed) never meets it half torn down.
TNIMBRASession::~TNIMBRASession() {
  Destroying();
  GlobalEngineInstance().RemoveSession(this);
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the engine session is released below.
  }
  // Owned (temporary) databases go while the list still exists; databases of
  // other owners hear of the removal and move to the default session.
  DestroyComponents();
  SendFreeNotifications();
  // The number is returned only at the very end, so no other session can be given it while this
  // one is still shutting down.
  if (FAutoSessionName) GlobalEngineInstance().FreeSessionNumber(FSessionNumber);
}

std::string TNIMBRASession::EngineVersion() const { return GlobalEngineInstance().EngineVersion(); }

// ---- Start and stop -------------------------------------------------------------

bool TNIMBRASession::Active() const { return FHandle.load() != nullptr; }

void TNIMBRASession::SetActive(bool Value) {
  // While properties are being loaded the wish is only remembered, because the name and other
  // settings may not have arrived yet. Loaded acts on it afterwards.
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (!Value) {
    Stop();
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(GlobalEngineInstance().SessionStartSection());
  // Asked again under the lock, since another thread may have started the session after the first
  // test. Without this, two engine sessions could be started and the first handle lost.
  if (!Active()) Start();
}

void TNIMBRASession::Start() {
  GlobalEngineInstance().SetActive(true);
  // The handler runs before the name check and while the session is still inactive, so it can
  // supply a missing session name.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) throw plat::EDatabaseError(kSessionNameMissing);
  // Any other session brings the global session up first; the comparison keeps the global one from
  // starting itself again.
  if (this != &GlobalSession()) GlobalSession().SetActive(true);
  TDataSession* session = GlobalEngineInstance().Handle().StartDataSession();
  // The handle is stored before configuration so that Stop can find and close the engine session
  // when a later step throws. OnShutdown fires in that case too.
  FHandle = session;
  FAcquiredHandle = false;
  try {
    ConfigureHandle(*session);
    if (FSessionType == stRemote) {
      StartRemote(*session);
    } else {
      session->SetIsRemote(false);
    }
  } catch (...) {
    Stop();
    throw;
  }
}

void TNIMBRASession::ConfigureHandle(TDataSession& Session) {
  // The engine name carries the number a second time for auto-named sessions: component Session1
  // with number 0 has the session name Session1_1 and becomes Session1_1_0 here.
  Session.SetName(ToEngineText(FSessionName + "_" + std::to_string(FSessionNumber)));
  Session.SetPrivateDirectory(FPrivateDir);
  Session.SetStrictChangeDetection(FStrictChangeDetection);
  Session.SetForceBufferFlush(FForceBufferFlush);
  Session.SetLockRetries(FLockRetryCount);
  Session.SetLockWait(FLockWaitTime);
  Session.SetLockProtocol(FLockProtocol);
  Session.SetProgress(FProgressSteps);
  // The callback is a static function, so this object travels along as its client data and is cast
  // back in PasswordCallback.
  Session.SetPasswordCallback(this, &TNIMBRASession::PasswordCallback);
  Session.SetInsideEngine(true);
}

// Databases close first, while the handle still exists. An adopted session only gives up its
// callback slot and lives on in the engine; one that Start created is closed for good. The handle
// is null before OnShutdown fires, so the handler already sees an inactive session.
void TNIMBRASession::Stop() {
  CloseDatabases();
  if (FAcquiredHandle) {
    FHandle.load()->CallbackSessionObject().Release();
    FAcquiredHandle = false;
  } else {
    StopRemote(*FHandle.load());
    GlobalEngineInstance().Handle().CloseDataSession(FHandle);
  }
  FHandle = nullptr;
  if (OnShutdown) OnShutdown(*this);
}

void TNIMBRASession::CloseDatabases() {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Walks from the end and tests the index again because deleting a temporary database can shorten
  // the list. The mutex is recursive, so a DetachDatabase call made on this thread during the
  // delete does not deadlock.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TNIMBRADatabase* database = FDatabases[i];
    // A database that adopted its handle is left open, as the session did not open that handle.
    if (database->AcquiredHandle()) continue;
    if (database->Temporary()) {
      delete database;
    } else {
      database->Close();
    }
  }
}

TDataSession* TNIMBRASession::Handle() {
  // Asking for the handle starts an inactive session, so callers that merely want to look should
  // test Active() first.
  SetActive(true);
  return FHandle;
}

// Adopts a session the engine already runs. Settings flow the opposite way from ConfigureHandle:
// the fields are overwritten with the engine's values. The component must be inactive, as an
// existing handle would otherwise be replaced without being closed.
void TNIMBRASession::BindHandle(TDataSession& Session) {
  if (Active()) throw plat::EDatabaseError(kActiveSession);
  FSessionName = FromEngineText(Session.Name());
  FPrivateDir = Session.PrivateDirectory();
  FStrictChangeDetection = Session.StrictChangeDetection();
  FForceBufferFlush = Session.ForceBufferFlush();
  FLockRetryCount = Session.LockRetries();
  FLockWaitTime = Session.LockWait();
  FLockProtocol = Session.LockProtocol();
  FProgressSteps = Session.Progress();
  FHandle = &Session;
  FAcquiredHandle = true;
  Session.SetPasswordCallback(this, &TNIMBRASession::PasswordCallback);
  Session.CallbackSessionObject().Bind(this, &FreeSessionWrapper);
}

void TNIMBRASession::Loaded() {
  plat::TComponent::Loaded();
  // The name is derived before the start because Start rejects an empty name and SetSessionName
  // refuses changes once the session is active.
  if (FAutoSessionName) DeriveAutoSessionName();
  const bool value = FStreamedActive;
  FStreamedActive = false;
  if (value) SetActive(true);
}

void TNIMBRASession::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  plat::TComponent::Notification(AComponent, Operation);
  // With an automatic name, a database component added later receives the current session name at
  // once; RenameSiblings reaches those that are already there.
  if (Operation != plat::TOperation::opInsert || !FAutoSessionName) return;
  if (auto* database = dynamic_cast<TNIMBRADatabase*>(AComponent)) database->SetSessionName(FSessionName);
}

// ---- Settings ---------------------------------------------------------------------

void TNIMBRASession::CheckInactiveSession() const {
  if (Active()) throw plat::EDatabaseError(kActiveSession);
}

void TNIMBRASession::CheckActiveSession() const {
  if (!Active()) throw plat::EDatabaseError(kInactiveSession);
}

template <typename T>
void TNIMBRASession::WriteInactiveOnly(T& Field, const T& Value) {
  // Writing the value already held is accepted even on an active session; only a real change
  // throws.
  if (Field == Value) return;
  CheckInactiveSession();
  Field = Value;
}

void TNIMBRASession::SetSessionName(const std::string& Value) {
  if (FSessionName == Value) return;
  // With an automatic name only DeriveAutoSessionName may rename the session, and it sets the
  // updating flag to get past this check.
  if (FAutoSessionName && !FUpdatingAutoSessionName) throw plat::EDatabaseError(kActiveAutoSession);
  CheckInactiveSession();
  // An empty name skips the duplicate search and is allowed here, but Start will not run with it.
  TNIMBRASession* other = Value.empty() ? nullptr : GlobalEngineInstance().FindSession(Value);
  if (other != nullptr && other != this) {
    throw plat::EDatabaseError(plat::FormatText(kSessionNameExists, {Value}));
  }
  FSessionName = Value;
}

void TNIMBRASession::SetAutoSessionName(bool Value) {
  if (FAutoSessionName == Value) return;
  // Switching off works on an active session as well and keeps the last derived name. Only the
  // number goes back to the instance, and -1 marks that none is held.
  if (!Value) {
    GlobalEngineInstance().FreeSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
    return;
  }
  CheckInactiveSession();
  if (Owner() != nullptr) {
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* session = dynamic_cast<TNIMBRASession*>(Owner()->Components(i));
      // Any other session under the same owner blocks the switch, whether or not it has an
      // automatic name itself.
      if (session != nullptr && session != this) throw plat::EDatabaseError(kOnlyActiveAutoSession);
    }
  }
  FSessionNumber = GlobalEngineInstance().AllocSessionNumber();
  FAutoSessionName = true;
  DeriveAutoSessionName();
}

void TNIMBRASession::SetName(const std::string& NewName) {
  plat::TComponent::SetName(NewName);
  if (FAutoSessionName) DeriveAutoSessionName();
}

void TNIMBRASession::DeriveAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // Adds one to the number, so a component named Session1 with number 0 becomes Session1_1. The
    // flag is cleared on both the normal and the failing path; left set, it would let outside
    // callers rename the session.
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  RenameSiblings();
}

// Returns the first match in component order, or null when there is no owner or no automatic
// session.
TNIMBRASession* FindOwnersAutoSession(const plat::TComponent* Owner) {
  if (Owner == nullptr) return nullptr;
  for (int i = 0; i < Owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TNIMBRASession*>(Owner->Components(i));
    if (session != nullptr && session->AutoSessionName()) return session;
  }
  return nullptr;
}

// Passes the new name on to the databases and datasets of the same owner. Those whose name already
// matches are skipped, so their setter is not called needlessly.
void TNIMBRASession::RenameSiblings() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    plat::TComponent* sibling = Owner()->Components(i);
    if (auto* database = dynamic_cast<TNIMBRADatabase*>(sibling)) {
      if (!SameText(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
    } else if (auto* dataset = dynamic_cast<TNIMBRADBDataSet*>(sibling)) {
      if (!SameText(dataset->SessionName(), FSessionName)) dataset->SetSessionName(FSessionName);
    }
  }
}

void TNIMBRASession::SetForceBufferFlush(bool Value) {
  // The field is kept for the next start, and a running session gets the value immediately. The
  // other setters that test Active() work the same way.
  FForceBufferFlush = Value;
  if (Active()) FHandle.load()->SetForceBufferFlush(Value);
}

void TNIMBRASession::SetLockRetryCount(uint8_t Value) {
  FLockRetryCount = Value;
  if (Active()) FHandle.load()->SetLockRetries(Value);
}

void TNIMBRASession::SetLockWaitTime(uint16_t Value) {
  FLockWaitTime = Value;
  if (Active()) FHandle.load()->SetLockWait(Value);
}

void TNIMBRASession::SetLockProtocol(TLockProtocol Value) {
  FLockProtocol = Value;
  if (Active()) FHandle.load()->SetLockProtocol(Value);
}

void TNIMBRASession::SetPrivateDir(const std::string& Value) {
  if (FPrivateDir == Value) return;
  FPrivateDir = Value;
  if (Active()) FHandle.load()->SetPrivateDirectory(Value);
}

void TNIMBRASession::SetProgressSteps(uint16_t Value) {
  // Too large a value is dropped without an error: 100 is taken, 101 leaves the earlier setting in
  // place.
  if (Value > kMaxProgressSteps) return;
  FProgressSteps = Value;
  if (Active()) FHandle.load()->SetProgress(Value);
}

void TNIMBRASession::SetStrictChangeDetection(bool Value) {
  FStrictChangeDetection = Value;
  if (Active()) FHandle.load()->SetStrictChangeDetection(Value);
}

// The session type decides in Start whether StartRemote runs, so a change during a running session
// could not take effect and is refused.
void TNIMBRASession::SetSessionType(TSessionType Value) { WriteInactiveOnly(FSessionType, Value); }
void TNIMBRASession::SetRemoteEncryption(bool Value) { WriteInactiveOnly(FRemoteEncryption, Value); }
void TNIMBRASession::SetRemoteEncryptionPassword(const std::string& Value) {
  WriteInactiveOnly(FRemoteEncryptionPassword, Value);
}
void TNIMBRASession::SetRemoteCompression(uint8_t Value) {
  FRemoteCompression = Value;
  if (Active()) FHandle.load()->Remote().Settings().Compression = Value;
}
void TNIMBRASession::SetRemoteTrace(bool Value) {
  FRemoteTrace = Value;
  if (Active()) FHandle.load()->Remote().Settings().Tracing = Value;
}
void TNIMBRASession::SetRemotePing(bool Value) {
  FRemotePing = Value;
  if (Active()) FHandle.load()->Remote().SetPing(Value);
}
void TNIMBRASession::SetRemoteHost(const std::string& Value) { WriteInactiveOnly(FRemoteHost, Value); }
void TNIMBRASession::SetRemoteAddress(const std::string& Value) { WriteInactiveOnly(FRemoteAddress, Value); }
void TNIMBRASession::SetRemotePort(int32_t Value) { WriteInactiveOnly(FRemotePort, Value); }
void TNIMBRASession::SetRemoteService(const std::string& Value) { WriteInactiveOnly(FRemoteService, Value); }
void TNIMBRASession::SetRemoteUser(const std::string& Value) { WriteInactiveOnly(FRemoteUser, Value); }
void TNIMBRASession::SetRemotePassword(const std::string& Value) { WriteInactiveOnly(FRemotePassword, Value); }
void TNIMBRASession::SetRemoteTimeout(uint16_t Value) {
  // Small values are raised, not rejected: 10 becomes 60, while 90 stays 90. The running session
  // receives the adjusted value.
  FRemoteTimeout = std::max(Value, kMinRemoteTimeout);
  if (Active()) FHandle.load()->Remote().Settings().TimeOut = FRemoteTimeout;
}
void TNIMBRASession::SetRemotePingInterval(uint16_t Value) {
  // Works like the timeout with its own floor, so 10 becomes 30.
  FRemotePingInterval = std::max(Value, kMinRemotePingInterval);
  if (Active()) FHandle.load()->Remote().SetPingInterval(FRemotePingInterval);
}

// ---- Databases --------------------------------------------------------------------

TNIMBRADatabase& TNIMBRASession::OpenDatabase(const std::string& DatabaseName) {
  SetActive(true);
  TNIMBRADatabase* database = FindDatabase(DatabaseName);
  // Holds a new temporary database until Open has succeeded, so a failed open deletes it. When an
  // existing database was found it stays empty, and the release below does nothing.
  std::unique_ptr<TNIMBRADatabase> created;
  if (database == nullptr) {
    created = std::make_unique<TNIMBRADatabase>(this);
    created->MakeTemporary(DatabaseName, FKeepConnections);
    database = created.get();
  }
  database->Open();
  created.release();
  // Each successful call adds one reference, which the caller must give back through
  // CloseDatabase.
  database->AddReference();
  return *database;
}

void TNIMBRASession::CloseDatabase(TNIMBRADatabase* Database) {
  if (Database == nullptr || Database->RefCount() == 0) return;
  Database->DropReference();
  // Nothing closes while references remain or the connection is to be kept. For example, two opens
  // and one close leave a count of 1 and the database open.
  if (Database->RefCount() > 0 || Database->KeepConnection()) return;
  if (!Database->Temporary()) {
    Database->Close();
  } else if (!Database->IsDestroying()) {
    // Temporary databases exist only for their users and are deleted with the last reference,
    // unless destruction is already under way, when a second delete would be fatal.
    delete Database;
  }
}

TNIMBRADatabase* TNIMBRASession::FindDatabase(const std::string& DatabaseName) const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  for (TNIMBRADatabase* database : FDatabases) {
    // A permanent database without a name cannot be the one asked for, so even a search for an
    // empty name passes it by.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (SameText(database->DatabaseName(), DatabaseName)) return database;
  }
  return nullptr;
}

void TNIMBRASession::DropConnections() {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // Removes temporary databases that nobody references but that stayed open because their
    // connection was kept. Those still in use are left alone.
    if (i < FDatabases.size() && FDatabases[i]->Temporary() && FDatabases[i]->RefCount() == 0) delete FDatabases[i];
  }
}

void TNIMBRASession::GetDatabaseNames(plat::TStrings& List) const {
  std::vector<std::string> names;
  {
    // The names are copied under the lock, and sorting and filling the caller's list happen after
    // it is released, so code reacting to list changes does not run while the lock is held.
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    for (TNIMBRADatabase* database : FDatabases) {
      if (!database->Temporary()) names.push_back(database->DatabaseName());
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return plat::CompareTextUtf8(a, b) < 0; });
  List.BeginUpdate();
  List.Clear();
  for (std::string& name : names) List.Add(std::move(name));
  List.EndUpdate();
}

void TNIMBRASession::GetTableNames(const std::string& DatabaseName, plat::TStrings& List) {
  List.BeginUpdate();
  // Emptied before the database is opened, so a failure leaves no names from an earlier call
  // behind.
  List.Clear();
  List.EndUpdate();
  TNIMBRADatabase& database = OpenDatabase(DatabaseName);
  plat::TStringList names;
  try {
    database.Handle()->ListTableNames(names);
  } catch (...) {
    // The reference taken by OpenDatabase is given back on failure too; otherwise the count would
    // never reach zero.
    CloseDatabase(&database);
    throw;
  }
  CloseDatabase(&database);
  FromEngineList(names, List);
}

int TNIMBRASession::DatabaseCount() const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  return static_cast<int>(FDatabases.size());
}

TNIMBRADatabase* TNIMBRASession::Databases(int Index) const {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // An index outside the list throws std::out_of_range; a negative one turns into a huge unsigned
  // value and is caught the same way.
  return FDatabases.at(static_cast<size_t>(Index));
}

void TNIMBRASession::AttachDatabase(TNIMBRADatabase* Database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  // Attaching the same database twice keeps a single entry, so the count and the walks over the
  // list see it once.
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end()) FDatabases.push_back(Database);
}

void TNIMBRASession::DetachDatabase(TNIMBRADatabase* Database) {
  std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
  std::erase(FDatabases, Database);
}

// ---- Passwords ----------------------------------------------------------------------

void TNIMBRASession::AddPassword(const std::string& Password) {
  // Passwords are not stored in the component, so there must be a running engine session to take
  // them. Unlike Handle(), this does not start one but throws.
  CheckActiveSession();
  FHandle.load()->AddPassword(ToEngineText(Password));
}

void TNIMBRASession::RemovePassword(const std::string& Password) {
  CheckActiveSession();
  FHandle.load()->DeletePassword(ToEngineText(Password));
}

void TNIMBRASession::RemoveAllPasswords() {
  CheckActiveSession();
  FHandle.load()->DeleteAllPasswords();
}

bool TNIMBRASession::GetPassword() {
  if (!OnPassword) return false;
  // Starts as false, so a handler that does nothing declines, just as a missing handler does.
  bool proceed = false;
  OnPassword(*this, proceed);
  return proceed;
}

bool TNIMBRASession::PasswordCallback(void* ClientData) {
  return static_cast<TNIMBRASession*>(ClientData)->GetPassword();
}

void TNIMBRASession::SendProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort) {
  // Progress is passed on only from an adopted session inside a server engine. In other cases the
  // call returns quietly and Abort keeps the caller's value.
  if (!FAcquiredHandle || FHandle == nullptr || !GlobalEngineInstance().Handle().IsServer()) return;
  FHandle.load()->DoProcedureProgress(ToEngineText(Status), PercentDone, Abort);
}

}  // namespace nimbra
