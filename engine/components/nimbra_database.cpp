/*
 * Connects a component to an engine database through a session and runs transactions, SQL, backup
 * and restore on the handle it gets. The constructor attaches the component to a session;
 * DoConnect looks the session up again by name, activates it and stores the opened directory in
 * FHandle, which the transaction and backup calls check before use. AttachTo keeps the session's
 * database list and the free notifications in step with FSession. DoDisconnect closes the datasets
 * first and then either closes the engine database or, for an acquired one, only lets go of it.
 */
#include "engine/components/nimbra_database.h"

#include <mutex>

#include "engine/components/engine_instance.h"
#include "engine/components/engine_text.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_db_dataset.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/util/paths.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// Texts with %s go through Raise, which fills in the name; the others are thrown as they stand.
constexpr const char kClosedDatabase[] = "Cannot perform this operation on a closed database";
constexpr const char kOpenDatabase[] = "Cannot perform this operation on an open database";
constexpr const char kDatabaseNameMissing[] = "Database name is missing";
constexpr const char kDatabaseNameNotValid[] = "Database name '%s' is not valid";
constexpr const char kDatabaseNameExists[] = "Database name '%s' already exists";
constexpr const char kTransactionActive[] = "Database '%s' already has an active transaction";
constexpr const char kNoTransaction[] = "Database '%s' has no active transaction";
constexpr const char kSessionNameNotValid[] = "Session name '%s' is not valid";

[[noreturn]] void Raise(const char* Pattern, const std::string& Name) {
  throw plat::EDatabaseError(plat::FormatText(Pattern, {Name}));
}

// Stored texts may hold Windows paths.
std::string ForwardSlashes(const std::string& Value) { return ConvertPathDelimiters(Value); }

// Slashes inside the name stay: "/a/b/" becomes "a/b". A value of nothing but slashes becomes
// empty.
std::string TrimSlashes(const std::string& Value) {
  size_t first = Value.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return Value.substr(first, Value.find_last_not_of('/') - first + 1);
}

// Blanks trimmed, trailing "/" dropped, but "/" stays "/".
std::string NormalizeDirectory(const std::string& Value) {
  std::string folder = TrimBlanks(ForwardSlashes(Value));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// BindHandle hands this to the database's slot, which holds the component as a void pointer and
// needs a function that knows its type to delete it.
void FreeDatabaseWrapper(void* Object) { delete static_cast<TNIMBRADatabase*>(Object); }

// Databases attach to and detach from their sessions on any thread (the
// engine's wrappers for row triggers all join the default session, from
// the threads of whichever sessions fire them). The session guards its
// database list itself; this guards the notification lists, and nothing is
// locked while it is held.
std::mutex& NotificationMutex() {
  static std::mutex mutex;
  return mutex;
}

void ProgressRelay(void* ClientData, const std::string& Step, uint16_t PercentDone);
void LogRelay(void* ClientData, const std::string& LogMessage);

}  // namespace

TNIMBRADatabase::TNIMBRADatabase(plat::TComponent* AOwner) : plat::TCustomConnection(AOwner) {
  StartComponentLayer();
  TNIMBRASession* session = FindOwnersAutoSession(AOwner);
  if (session == nullptr) session = dynamic_cast<TNIMBRASession*>(AOwner);
  if (session == nullptr) session = &GlobalSession();
  // Taking over the name of the chosen session lets a later ResolveSession look for this same
  // session.
  FSessionName = session->SessionName();
  AttachTo(session);
}

TNIMBRADatabase::~TNIMBRADatabase() {
  // Comes first because Notification and ResolveSession test IsDestroying and must not attach a
  // dying component to a session again.
  Destroying();
  try {
    // Disconnecting has to happen in this destructor: once the base destructor runs, virtual calls
    // no longer reach DoDisconnect of this class.
    SetConnected(false);
  } catch (...) {
    // A destructor cannot report; the engine database stays with its session.
  }
  AttachTo(nullptr);
}

std::string TNIMBRADatabase::EngineVersion() const { return kEngineVersion; }

// Leaves the old session completely before joining the new one; null only leaves. An owning
// session gets no free notification, and the same owner test on both sides keeps adding and
// removing paired. The lock covers the notification call alone, so the session's own list lock is
// not taken inside it.
void TNIMBRADatabase::AttachTo(TNIMBRASession* NewSession) {
  if (FSession != nullptr) {
    FSession->DetachDatabase(this);
    if (FSession != Owner()) {
      std::lock_guard<std::mutex> lock(NotificationMutex());
      RemoveFreeNotification(FSession);
    }
  }
  FSession = NewSession;
  if (FSession == nullptr) return;
  FSession->AttachDatabase(this);
  if (FSession != Owner()) {
    std::lock_guard<std::mutex> lock(NotificationMutex());
    FreeNotification(FSession);
  }
}

void TNIMBRADatabase::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  plat::TCustomConnection::Notification(AComponent, Operation);
  if (Operation != plat::TOperation::opRemove || AComponent != FSession) return;
  // Read now, because FSession is null by the time the answer is needed. If the default session
  // itself is going, there is no other session to move to and the component stays without one.
  const bool was_default = FSession->IsDefault();
  try {
    SetConnected(false);
  } catch (...) {
    // The session is going; its engine databases go with it.
  }
  // Detaches directly instead of through AttachTo, which would also change the notification lists.
  FSession->DetachDatabase(this);
  FSession = nullptr;
  if (was_default || IsDestroying()) return;
  FSessionName.clear();
  AttachTo(&GlobalSession());
}

// While loading, the setters store their values with few or no checks, so the session is resolved
// here once all of them are in. A session that does not exist yet is accepted until connect; a
// name already taken in the session raises.
void TNIMBRADatabase::Loaded() {
  plat::TCustomConnection::Loaded();
  ResolveSession(false);
}

// ---- Writers ----------------------------------------------------------------------

void TNIMBRADatabase::CheckOpenForChange(const std::string& Old, const std::string& New) const {
  if (Old != New && Connected()) throw plat::EDatabaseError(kOpenDatabase);
}

void TNIMBRADatabase::SetDatabaseName(const std::string& Value) {
  const std::string name = ForwardSlashes(Value);
  if (IsLoading()) {
    FDatabaseName = name;
    return;
  }
  if (name == FDatabaseName) return;
  CheckOpenForChange(FDatabaseName, name);
  // Only a temporary database may carry a path as its name. ValidateName follows before the
  // assignment, so a refused name leaves the old one in place.
  if (!FTemporary && name.find('/') != std::string::npos) Raise(kDatabaseNameNotValid, name);
  ValidateName(name);
  FDatabaseName = name;
}

void TNIMBRADatabase::SetDirectory(const std::string& Value) {
  const std::string folder = NormalizeDirectory(Value);
  // The comparison uses the normalized folder, so setting "data/" over "data" counts as no change
  // and is allowed even while connected.
  if (!IsLoading()) CheckOpenForChange(FDirectory, folder);
  FDirectory = folder;
}

void TNIMBRADatabase::SetRemoteDatabase(const std::string& Value) {
  const std::string name = TrimSlashes(ForwardSlashes(Value));
  if (!IsLoading()) CheckOpenForChange(FRemoteDatabase, name);
  FRemoteDatabase = name;
}

void TNIMBRADatabase::SetSessionName(const std::string& Value) {
  const std::string name = ForwardSlashes(Value);
  if (IsLoading()) {
    FSessionName = name;
    return;
  }
  if (name == FSessionName) return;
  CheckOpenForChange(FSessionName, name);
  // The name is kept even when no session bears it. The component then stays with its present
  // session, and the error comes at connect.
  FSessionName = name;
  ResolveSession(false);
}

void TNIMBRADatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // Closes only when neither a counted reference nor a registered dataset still uses the
  // connection.
  if (!Value && Connected() && FRefCount == 0 && DataSetCount() == 0) Close();
}

void TNIMBRADatabase::SetKeepTablesOpen(bool Value) {
  if (Connected()) throw plat::EDatabaseError(kOpenDatabase);
  FKeepTablesOpen = Value;
}

void TNIMBRADatabase::MakeTemporary(const std::string& Name, bool KeepConnectionValue) {
  // Must precede SetDatabaseName, which refuses a name with "/" for a database that is not
  // temporary.
  FTemporary = true;
  SetDatabaseName(Name);
  // In a remote session the name is the server's database. Otherwise a name such as "C:/data" is
  // also the folder to open, while a plain name or the in-memory database leaves Directory alone.
  if (FSession != nullptr && FSession->SessionType() == stRemote) {
    SetRemoteDatabase(FDatabaseName);
  } else if (FDatabaseName.find('/') != std::string::npos && !IsMemoryDatabase(FDatabaseName)) {
    SetDirectory(FDatabaseName);
  }
  FKeepConnection = KeepConnectionValue;
}

// ---- Session and names ---------------------------------------------------------------

void TNIMBRADatabase::ResolveSession(bool Required) {
  if (IsDestroying()) {
    AttachTo(nullptr);
    return;
  }
  TNIMBRASession* session = GlobalEngineInstance().FindSession(FSessionName);
  // Required is true only at connect. Every other caller accepts a missing session and keeps the
  // present attachment.
  if (session == nullptr) {
    if (Required) Raise(kSessionNameNotValid, FSessionName);
    return;
  }
  if (session != FSession) AttachTo(session);
  try {
    // Follows AttachTo because ValidateName searches the session in FSession. On a clash the
    // component stays in the new session but loses its name, so two databases never share it
    // there.
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (Required) session->SetActive(true);
}

void TNIMBRADatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TNIMBRADatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  if (!other->Temporary() || other->RefCount() > 0) Raise(kDatabaseNameExists, Name);
  // The destructor of the namesake detaches it from the session, which frees the name for this
  // component.
  delete other;
}

// ---- Connecting ------------------------------------------------------------------------

std::string TNIMBRADatabase::EngineName() const { return ToEngineText(TrimSlashes(FDatabaseName)); }

void TNIMBRADatabase::DoConnect() {
  if (Connected()) return;
  if (FDatabaseName.empty() && !FTemporary) throw plat::EDatabaseError(kDatabaseNameMissing);
  // Either raises or leaves FSession set and active, and the next line depends on both.
  ResolveSession(true);
  TDataSession& session = *FSession->Handle();
  if (session.IsRemote()) {
    // The server publishes the database under RemoteDatabase; DatabaseName
    // only names it for the datasets of this session.
    FHandle = session.OpenDataDirectory(ToEngineText(FRemoteDatabase), "", FKeepTablesOpen, false, false);
    FAcquiredHandle = false;
    return;
  }
  const std::string name = EngineName();
  std::string path = FDirectory;
  // The in-memory database has no folder of its own, so Directory is dropped and the session is
  // asked for the path.
  if (IsMemoryDatabase(name)) {
    path.clear();
    session.DoGetPath(name, path);
  }
  FHandle = session.OpenDataDirectory(name, path, FKeepTablesOpen, false, false);
  FAcquiredHandle = false;
}

void TNIMBRADatabase::DoDisconnect() {
  if (!Connected()) return;
  // The datasets' references end here: a dataset closing below releases its
  // use without closing this database a second time.
  FRefCount = 0;
  CloseDataSets();
  // An acquired database belongs to others: its slot releases this component and the database
  // stays open. An own database is closed through its session, but only while that session is
  // active; otherwise just the pointer is dropped.
  if (FAcquiredHandle) {
    FHandle->CallbackDatabaseObject().Release();
    FAcquiredHandle = false;
  } else if (FSession != nullptr && FSession->Active()) {
    FHandle->DataSession().CloseDataDirectory(FHandle, false);
  }
  FHandle = nullptr;
  // Cleared again, since code that runs while the datasets close may have taken new references.
  FRefCount = 0;
}

void TNIMBRADatabase::BindHandle(TDataDirectory& Directory) {
  if (Connected()) throw plat::EDatabaseError(kOpenDatabase);
  // Name and folder are assigned directly, without the setters' checks for "/" and for namesakes,
  // because they describe a database that is already open.
  FDatabaseName = FromEngineText(Directory.Name());
  FDirectory = NormalizeDirectory(Directory.Directory());
  FHandle = &Directory;
  // Makes DoDisconnect detach instead of closing the engine database.
  FAcquiredHandle = true;
  Directory.CallbackDatabaseObject().Bind(this, &FreeDatabaseWrapper);
}

void TNIMBRADatabase::CloseDataSets() {
  while (DataSetCount() > 0) {
    // Count and dataset are fetched anew on each pass, because a closing dataset unregisters
    // itself and may take others with it.
    const int count = DataSetCount();
    plat::TDataSet* dataset = GetDataSet(count - 1);
    // A component disconnects: a prepared query also frees its statement,
    // which the engine database frees with itself right after.
    if (auto* component = dynamic_cast<TNIMBRADBDataSet*>(dataset)) component->Disconnect();
    else dataset->Close();
    // A dataset that stays registered after closing is let go here, so the
    // loop always ends.
    if (DataSetCount() == count && GetDataSet(count - 1) == dataset) UnRegisterClient(dataset);
  }
}

// ---- SQL ------------------------------------------------------------------------------------

int32_t TNIMBRADatabase::Execute(const std::string& SQL, const TNIMBRAParams* Params, TNIMBRAQuery* Query) {
  Open();
  std::unique_ptr<TNIMBRAQuery> temporary;
  if (Query == nullptr) {
    temporary = std::make_unique<TNIMBRAQuery>();
    Query = temporary.get();
  }
  // A query passed in may still be open or prepared for another database, so it lets go before its
  // session and database names change.
  Query->Disconnect();
  Query->SetSessionName(FSession != nullptr ? FSession->SessionName() : FSessionName);
  Query->SetDatabaseName(FDatabaseName);
  Query->SetSQL(SQL);
  if (Params != nullptr) Query->Params().AssignValues(*Params);
  try {
    Query->ExecSQL();
  } catch (...) {
    // Even after a failure the caller's query is left closed, and the error still reaches the
    // caller.
    Query->Close();
    throw;
  }
  Query->Close();
  // Read after Close, so this relies on the query keeping its row count when it closes.
  return Query->RowsAffected();
}

// ---- Transactions ------------------------------------------------------------------------

bool TNIMBRADatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

void TNIMBRADatabase::CheckConnected() const {
  if (!Connected()) throw plat::EDatabaseError(kClosedDatabase);
}

// Wanted is the state the caller needs: true for Commit and Rollback, false for StartTransaction.
// The connection is checked first because FHandle is dereferenced right after.
void TNIMBRADatabase::CheckTransactionState(bool Wanted) const {
  CheckConnected();
  if (Wanted && !FHandle->InTransaction()) Raise(kNoTransaction, FDatabaseName);
  if (!Wanted && FHandle->InTransaction()) Raise(kTransactionActive, FDatabaseName);
}

void TNIMBRADatabase::StartTransaction(const plat::TStrings* Tables) {
  CheckTransactionState(false);
  // Runs before the engine starts the transaction, so an exception from the handler prevents it.
  // OnCommit and OnRollback run afterwards, and only when the engine call did not throw.
  if (OnStartTransaction) OnStartTransaction(*this);
  if (Tables == nullptr || Tables->Count() == 0) {
    FHandle->StartTransaction(false, nullptr);
    return;
  }
  // The converted names live in this local list, which stays alive for the whole engine call.
  plat::TStringList names;
  ToEngineList(*Tables, names);
  FHandle->StartTransaction(false, &names);
}

void TNIMBRADatabase::Commit(bool ForceFlush) {
  CheckTransactionState(true);
  FHandle->CommitTransaction(ForceFlush, true, false);
  if (OnCommit) OnCommit(*this);
}

void TNIMBRADatabase::Rollback() {
  CheckTransactionState(true);
  FHandle->RollbackTransaction(false);
  if (OnRollback) OnRollback(*this);
}

// ---- Backup and restore --------------------------------------------------------------------

namespace {

void ProgressRelay(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  // ClientData is the pair on the stack of WithRelays. The type in this cast must match the pair
  // declared there exactly, and the pointer is good only while that call runs.
  auto* relay = static_cast<std::pair<TNIMBRADatabase*, const TNIMBRADatabase::TProgressEvent*>*>(ClientData);
  (*relay->second)(*relay->first, FromEngineText(Step), PercentDone);
}

void LogRelay(void* ClientData, const std::string& LogMessage) {
  auto* relay = static_cast<std::pair<TNIMBRADatabase*, const TNIMBRADatabase::TLogEvent*>*>(ClientData);
  (*relay->second)(*relay->first, FromEngineText(LogMessage));
}

}  // namespace

// Installs the relays of the assigned events for the call only and removes
// them on every path.
template <typename Body>
bool TNIMBRADatabase::WithRelays(const TProgressEvent& Progress, const TLogEvent& Log, Body body) {
  CheckConnected();
  std::pair<TNIMBRADatabase*, const TProgressEvent*> progress{this, &Progress};
  std::pair<TNIMBRADatabase*, const TLogEvent*> log{this, &Log};
  TDataDirectory& directory = *FHandle;
  // Only assigned events get a relay, as calling an empty std::function would throw
  // std::bad_function_call in the middle of the engine's work.
  if (Progress) directory.SetSteppedProgressCallback(&progress, &ProgressRelay);
  if (Log) directory.SetLogCallback(&log, &LogRelay);
  // Clears both callbacks even when only one was installed. Without it the engine would keep
  // pointers to the two pairs above after they have gone out of scope.
  const auto remove = [&] {
    directory.SetSteppedProgressCallback(nullptr, nullptr);
    directory.SetLogCallback(nullptr, nullptr);
  };
  try {
    const bool result = body(directory);
    remove();
    return result;
  } catch (...) {
    remove();
    throw;
  }
}

bool TNIMBRADatabase::Backup(const std::string& BackupName, const std::string& BackupDescription,
                             uint8_t Compression, const plat::TStrings& BackupTables) {
  plat::TStringList tables;
  // Table names and description are converted for the engine, while BackupName goes through
  // unchanged because it is a path.
  ToEngineList(BackupTables, tables);
  return WithRelays(OnBackupProgress, OnBackupLog, [&](TDataDirectory& directory) {
    // A server relays progress and log lines only when asked to.
    return directory.Backup(BackupName, ToEngineText(BackupDescription), Compression, tables,
                            static_cast<bool>(OnBackupProgress), static_cast<bool>(OnBackupLog));
  });
}

bool TNIMBRADatabase::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                 plat::TDateTime& BackupDateTime, plat::TStrings& BackupTables) {
  CheckConnected();
  std::string description;
  plat::TStringList tables;
  // The engine fills local texts, which are converted afterwards. The caller's outputs are
  // overwritten even when the result is false, so the result has to be checked before they are
  // used.
  const bool result = FHandle->BackupInfo(BackupName, description, BackupDateTime, tables);
  BackupDescription = FromEngineText(description);
  FromEngineList(tables, BackupTables);
  return result;
}

bool TNIMBRADatabase::Restore(const std::string& BackupName, const plat::TStrings& BackupTables) {
  plat::TStringList tables;
  ToEngineList(BackupTables, tables);
  // Takes the same path as Backup but with the restore events, so backup handlers hear nothing of
  // a restore.
  return WithRelays(OnRestoreProgress, OnRestoreLog, [&](TDataDirectory& directory) {
    return directory.Restore(BackupName, tables, static_cast<bool>(OnRestoreProgress), static_cast<bool>(OnRestoreLog));
  });
}

}  // namespace nimbra
