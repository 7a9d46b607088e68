/*
 * Keeps the component layer's copy of the engine settings, turns the process's engine object on
 * and off, and tracks the session components. A setting travels from its setter through a Write...
 * helper, which compares, checks that the engine is inactive, adjusts and stores; some values go
 * on to the engine object at once, while the server values wait in their fields until Activate
 * gathers them. SetActive holds FSection around the whole start or stop. Session methods hold
 * FSessionSection for brief list access and release it before stopping or deleting a session. Text
 * crosses into and out of the engine object through ToEngineText and FromEngineText.
 */
#include "engine/components/engine_instance.h"

#include <algorithm>

#include "engine/components/engine_text.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_string_list.h"
#include "engine/core/cache_budget.h"
#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "engine/server/server_factory.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {
namespace {

// The active and inactive messages are raised by CheckInactive and CheckActive; the session
// message has its %s filled with the requested name in GetSessionByName.
constexpr const char kEngineActive[] = "Cannot perform this operation when the engine is active";
constexpr const char kEngineNotActive[] = "Cannot perform this operation when the engine is not active";
constexpr const char kSessionNameNotValid[] = "Session name '%s' is not valid";

// Lower limits for WriteBufferSetting, which raises a smaller request to the limit instead of
// refusing it. Sizes and counts are limited separately, so a small size does not affect its count.
constexpr int32_t kMinDataBufferSize = 8192;
constexpr int32_t kMinDataBufferCount = 16;
constexpr int32_t kMinIndexBufferSize = 32768;
constexpr int32_t kMinIndexBufferCount = 8;
constexpr int32_t kMinBlobBufferSize = 8192;
constexpr int32_t kMinBlobBufferCount = 32;
// The largest value accepted, not a clamp: SetTableFilterIndexThreshhold drops anything above it
// and keeps the old value.
constexpr uint8_t kMaxFilterIndexThreshhold = 100;

}  // namespace

// A server engine builds its server object through the factory installed
// here, so every program on the components can serve.
TNIMBRAEngineInstance::TNIMBRAEngineInstance() {
  InstallServerFactory(Handle());
  // Until this call most setting fields hold the zero, false or empty initialisers of the class,
  // which are not the published defaults.
  RestoreDefaults();
}

// The order matters: ApplySettingsToEngine sends whatever the fields hold, so they must have their
// defaults first.
void TNIMBRAEngineInstance::RestoreDefaults() {
  SetDefaults();
  ApplySettingsToEngine();
}

TNIMBRAEngineInstance::~TNIMBRAEngineInstance() {
  try {
    // Normal shutdown, including OnShutdown. A destructor is noexcept by default, so an exception
    // escaping from a session stop or a handler would end the process; it is caught here and the
    // cleanup goes on.
    SetActive(false);
  } catch (...) {
    // The engine is reset below in any case.
  }
  // Deactivation stops the sessions but leaves them in the list; this deletes them, including
  // those that OwningSessionAt passes over.
  FreeSessions();
  // Needed when SetActive threw before reaching the reset in Deactivate, for example while
  // stopping a session. After a normal shutdown the test skips it.
  if (Handle().Initialized()) Handle().Reset();
  // Set after FreeSessions, so a number given back while the sessions are being deleted still
  // clears its slot; calls after this point are ignored by FreeSessionNumber.
  FDestroying = true;
}

// Gives a reference to the shared engine object, which is not a member of this instance. That is
// why const methods here can still act on the engine.
TDataEngine& TNIMBRAEngineInstance::Handle() const { return GetEngine(); }

// Assigns the fields directly instead of using the setters, so it raises no error while the engine
// is active. The session list and the session numbers are left as they are.
void TNIMBRAEngineInstance::SetDefaults() {
  Events.Clear();
  FFunctions.Clear();
  FEngineType = kDefaultEngineType;
  FEngineSignature = kDefaultEngineSignature;
  FLargeFileSupport = kDefaultLargeFileSupport;
  FFilterRecordCounts = true;
  FLockFileName = kDefaultLockFileName;
  FMaxTableDataBufferSize = kDefaultMaxDataBufferSize;
  FMaxTableDataBufferCount = kDefaultMaxDataBufferCount;
  FMaxTableIndexBufferSize = kDefaultMaxIndexBufferSize;
  FMaxTableIndexBufferCount = kDefaultMaxIndexBufferCount;
  FMaxTableBlobBufferSize = kDefaultMaxBlobBufferSize;
  FMaxTableBlobBufferCount = kDefaultMaxBlobBufferCount;
  FTableDataExtension = kDefaultDataExtension;
  FTableIndexExtension = kDefaultIndexExtension;
  FTableBlobExtension = kDefaultBlobExtension;
  FTableDataBackupExtension = kDefaultDataBackupExtension;
  FTableIndexBackupExtension = kDefaultIndexBackupExtension;
  FTableBlobBackupExtension = kDefaultBlobBackupExtension;
  FTableDataUpgradeExtension = kDefaultDataUpgradeExtension;
  FTableIndexUpgradeExtension = kDefaultIndexUpgradeExtension;
  FTableBlobUpgradeExtension = kDefaultBlobUpgradeExtension;
  FTableDataTempExtension = kDefaultDataTempExtension;
  FTableIndexTempExtension = kDefaultIndexTempExtension;
  FTableBlobTempExtension = kDefaultBlobTempExtension;
  FCreateTempTablesInDatabase = kDefaultTempTablesInDataDirectory;
  FTableFilterIndexThreshhold = kDefaultFilterIndexThreshhold;
  // The read, write and transaction locks start from one shared wait time and, on the next line,
  // one shared retry count; afterwards each is set on its own.
  FTableReadLockWaitTime = FTableWriteLockWaitTime = FTableTransLockWaitTime = kDefaultLockWaitTime;
  FTableReadLockRetryCount = FTableWriteLockRetryCount = FTableTransLockRetryCount = kDefaultLockRetries;
  FTableMaxReadLockCount = kDefaultMaxReadLockCount;
  FServerName = kDefaultServerName;
  FServerDescription = kDefaultServerDescription;
  FServerMainAddress = kDefaultServerMainAddress;
  FServerMainPort = kDefaultServerMainPort;
  FServerMainThreadCacheSize = kDefaultServerMainThreadCacheSize;
  FServerAdminAddress = kDefaultServerAdminAddress;
  FServerAdminPort = kDefaultServerAdminPort;
  FServerAdminThreadCacheSize = kDefaultServerAdminThreadCacheSize;
  FServerEncryptedOnly = kDefaultServerEncryptedOnly;
  FServerEncryptionPassword = kDefaultServerEncryptionPassword;
  FServerConfigFileName = kDefaultServerConfigFileName;
  FServerConfigPassword = kDefaultServerConfigPassword;
  // Empty handlers are skipped by Activate and Deactivate. Since construction and RestoreDefaults
  // both pass through here, handlers have to be assigned after them.
  OnStartup = nullptr;
  OnShutdown = nullptr;
}

// A new instance finds the engine object as an earlier instance left it:
// the object goes back to the state a new engine object has.
void TNIMBRAEngineInstance::ApplySettingsToEngine() {
  TDataEngine& engine = Handle();
  // With the engine running, RestoreDefaults therefore resets the fields of this instance and
  // leaves the engine's own values alone. The server fields are not sent below either; Activate
  // passes them in TServerStartParams.
  if (engine.Initialized()) return;
  engine.SetIsServer(FEngineType == etServer);
  engine.SetSignature(ToEngineText(FEngineSignature));
  engine.SetLargeFileSupport(FLargeFileSupport);
  engine.SetLockFileName(ToEngineText(FLockFileName));
  engine.SetMaxDataBufferSize(FMaxTableDataBufferSize);
  engine.SetMaxDataBufferCount(FMaxTableDataBufferCount);
  engine.SetMaxIndexBufferSize(FMaxTableIndexBufferSize);
  engine.SetMaxIndexBufferCount(FMaxTableIndexBufferCount);
  engine.SetMaxBlobBufferSize(FMaxTableBlobBufferSize);
  engine.SetMaxBlobBufferCount(FMaxTableBlobBufferCount);
  engine.SetDataExtension(FTableDataExtension);
  engine.SetIndexExtension(FTableIndexExtension);
  engine.SetBlobExtension(FTableBlobExtension);
  engine.SetDataBackupExtension(FTableDataBackupExtension);
  engine.SetIndexBackupExtension(FTableIndexBackupExtension);
  engine.SetBlobBackupExtension(FTableBlobBackupExtension);
  engine.SetDataUpgradeExtension(FTableDataUpgradeExtension);
  engine.SetIndexUpgradeExtension(FTableIndexUpgradeExtension);
  engine.SetBlobUpgradeExtension(FTableBlobUpgradeExtension);
  engine.SetDataTempExtension(FTableDataTempExtension);
  engine.SetIndexTempExtension(FTableIndexTempExtension);
  engine.SetBlobTempExtension(FTableBlobTempExtension);
  engine.SetTempTablesInDataDirectory(FCreateTempTablesInDatabase);
  engine.SetFilterIndexThreshhold(FTableFilterIndexThreshhold);
  engine.SetReadLockWaitTime(FTableReadLockWaitTime);
  engine.SetReadLockRetries(FTableReadLockRetryCount);
  engine.SetWriteLockWaitTime(FTableWriteLockWaitTime);
  engine.SetWriteLockRetries(FTableWriteLockRetryCount);
  engine.SetTransLockWaitTime(FTableTransLockWaitTime);
  engine.SetTransLockRetries(FTableTransLockRetryCount);
  engine.SetMaxReadLockCount(FTableMaxReadLockCount);
}

// ---- Activation ---------------------------------------------------------------

bool TNIMBRAEngineInstance::Active() const {
  // Another thread asking during a start or stop waits here until SetActive has finished, so it
  // does not see a half-completed change.
  std::lock_guard<std::recursive_mutex> lock(FSection);
  return Handle().Initialized();
}

void TNIMBRAEngineInstance::SetActive(bool Value) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  // Asking for the current state is a no-op: a second SetActive(true) does not run OnStartup or
  // start the listeners again.
  if (Value == Handle().Initialized()) return;
  if (Value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TNIMBRAEngineInstance::Activate() {
  // Runs before any field is read and while the engine is still inactive, so the handler can
  // change settings and have them take effect in this same start. If it throws, nothing has been
  // started yet.
  if (OnStartup) OnStartup(*this);
  TServerStartParams server;
  server.ServerName = ToEngineText(FServerName);
  server.ServerDescription = ToEngineText(FServerDescription);
  server.ServerMainAddress = ToEngineText(FServerMainAddress);
  server.ServerMainPort = FServerMainPort;
  server.ServerMainThreadCacheSize = FServerMainThreadCacheSize;
  server.ServerAdminAddress = ToEngineText(FServerAdminAddress);
  server.ServerAdminPort = FServerAdminPort;
  server.ServerAdminThreadCacheSize = FServerAdminThreadCacheSize;
  server.ServerEncryptedOnly = FServerEncryptedOnly;
  server.ServerEncryptionPassword = ToEngineText(FServerEncryptionPassword);
  server.ServerConfigFileName = FServerConfigFileName;
  server.ServerConfigPassword = ToEngineText(FServerConfigPassword);
  // Must come before the listeners. The server values are handed over in client mode too, since
  // the engine type is not tested here.
  Handle().Initialize(ToEngineText(FLockFileName), server);
  StartServerListeners();
}

// Both do nothing in client mode. A listener that cannot start leaves the
// engine stopped, as it was before the activation.
void TNIMBRAEngineInstance::StartServerListeners() {
  // One try covers both calls, so a failure of the main listener also undoes an admin listener
  // already started. The original exception goes on to the caller of SetActive, and OnShutdown is
  // not run on this path.
  try {
    Handle().StartAdminServer();
    Handle().StartMainServer();
  } catch (...) {
    Handle().Reset();
    throw;
  }
}

void TNIMBRAEngineInstance::Deactivate() {
  // Sessions are stopped while the engine is still initialised. If one throws, neither the reset
  // nor OnShutdown is reached.
  CloseSessions();
  Handle().Reset();
  // Runs after the reset, the reverse of OnStartup, which runs before Initialize. The activation
  // lock is still held, so other threads calling Active wait for the handler to return.
  if (OnShutdown) OnShutdown(*this);
}

// The lock is taken and released inside Active, so the check describes the engine at that moment
// and does not hold it in that state for the caller.
void TNIMBRAEngineInstance::CheckActive() const {
  if (!Active()) throw plat::EDatabaseError(kEngineNotActive);
}

void TNIMBRAEngineInstance::CheckInactive() const {
  if (Active()) throw plat::EDatabaseError(kEngineActive);
}

// ---- Settings -------------------------------------------------------------------

template <typename T, typename Forward>
void TNIMBRAEngineInstance::WriteSetting(T& Field, T Value, Forward ForwardToEngine) {
  // Comparing before CheckInactive lets a caller write the present value back while the engine is
  // running, for instance when it reapplies a whole set of settings.
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
  ForwardToEngine(Handle());
}

// For values the engine takes at start: nothing is forwarded here, and Activate reads the field. A
// value written while inactive thus has no effect on the engine before the next activation.
template <typename T>
void TNIMBRAEngineInstance::WriteStoredSetting(T& Field, const T& Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// Compares the raw request, then clamps. With the data size minimum of 8192, a request of 5000
// stores 8192 and one of 20000 stores 20000; zero and negative values also become the minimum. If
// the field already holds 8192, a request of 5000 still differs from it and so raises while the
// engine is active.
void TNIMBRAEngineInstance::WriteBufferSetting(int32_t& Field, int32_t Value, int32_t Minimum,
                                               void (TDataEngine::*ForwardToEngine)(int32_t)) {
  if (Field == Value) return;
  CheckInactive();
  Field = std::max(Value, Minimum);
  (Handle().*ForwardToEngine)(Field);
}

void TNIMBRAEngineInstance::WriteExtension(std::string& Field, const std::string& Value, const char* SettingName,
                                           void (TDataEngine::*ForwardToEngine)(std::string_view)) {
  if (Field == Value) return;
  CheckInactive();
  // The empty test also protects the front() call below, which is undefined on an empty string.
  // Because CheckInactive comes first, a bad extension given to a running engine raises the active
  // error instead of this one.
  if (Value.empty() || Value == ".") {
    throw plat::EDatabaseError(plat::FormatText("The file extension '%s' of %s is not valid", {Value, SettingName}));
  }
  // The stored form begins with a dot: "dat" becomes ".dat", and ".dat" stays as it is. The
  // comparison at the top uses the text as given, so writing "dat" over ".dat" does not count as
  // unchanged.
  Field = Value.front() == '.' ? Value : "." + Value;
  (Handle().*ForwardToEngine)(ToEngineText(Field));
}

// Adapts a member function pointer to the callable WriteSetting expects. No limit is applied, so
// the whole uint16_t range is accepted, zero included.
void TNIMBRAEngineInstance::WriteLockSetting(uint16_t& Field, uint16_t Value,
                                             void (TDataEngine::*ForwardToEngine)(uint16_t)) {
  WriteSetting(Field, Value, [&](TDataEngine& engine) { (engine.*ForwardToEngine)(Value); });
}

void TNIMBRAEngineInstance::SetEngineType(TEngineType Value) {
  // The engine object knows just a yes or no: etServer gives true and any other type false.
  WriteSetting(FEngineType, Value, [&](TDataEngine& engine) { engine.SetIsServer(Value == etServer); });
}

void TNIMBRAEngineInstance::SetEngineSignature(const std::string& Value) {
  WriteSetting(FEngineSignature, Value, [&](TDataEngine& engine) { engine.SetSignature(ToEngineText(Value)); });
}

void TNIMBRAEngineInstance::SetLargeFileSupport(bool Value) {
  WriteSetting(FLargeFileSupport, Value, [&](TDataEngine& engine) { engine.SetLargeFileSupport(Value); });
}

void TNIMBRAEngineInstance::SetLockFileName(const std::string& Value) { WriteStoredSetting(FLockFileName, Value); }

void TNIMBRAEngineInstance::SetMaxTableDataBufferSize(int32_t Value) {
  WriteBufferSetting(FMaxTableDataBufferSize, Value, kMinDataBufferSize, &TDataEngine::SetMaxDataBufferSize);
}
void TNIMBRAEngineInstance::SetMaxTableDataBufferCount(int32_t Value) {
  WriteBufferSetting(FMaxTableDataBufferCount, Value, kMinDataBufferCount, &TDataEngine::SetMaxDataBufferCount);
}
void TNIMBRAEngineInstance::SetMaxTableIndexBufferSize(int32_t Value) {
  WriteBufferSetting(FMaxTableIndexBufferSize, Value, kMinIndexBufferSize, &TDataEngine::SetMaxIndexBufferSize);
}
void TNIMBRAEngineInstance::SetMaxTableIndexBufferCount(int32_t Value) {
  WriteBufferSetting(FMaxTableIndexBufferCount, Value, kMinIndexBufferCount, &TDataEngine::SetMaxIndexBufferCount);
}
void TNIMBRAEngineInstance::SetMaxTableBlobBufferSize(int32_t Value) {
  WriteBufferSetting(FMaxTableBlobBufferSize, Value, kMinBlobBufferSize, &TDataEngine::SetMaxBlobBufferSize);
}
void TNIMBRAEngineInstance::SetMaxTableBlobBufferCount(int32_t Value) {
  WriteBufferSetting(FMaxTableBlobBufferCount, Value, kMinBlobBufferCount, &TDataEngine::SetMaxBlobBufferCount);
}

// Goes through the single setters, so each value is compared and clamped on its own; a DataCount
// of 4 becomes 16. On a running engine the first value that differs raises, and since those before
// it were equal, no setting has changed.
void TNIMBRAEngineInstance::SetTableCacheBudget(const TCacheBudget& Budget) {
  SetMaxTableDataBufferSize(Budget.DataSize);
  SetMaxTableDataBufferCount(Budget.DataCount);
  SetMaxTableIndexBufferSize(Budget.IndexSize);
  SetMaxTableIndexBufferCount(Budget.IndexCount);
  SetMaxTableBlobBufferSize(Budget.BlobSize);
  SetMaxTableBlobBufferCount(Budget.BlobCount);
}

void TNIMBRAEngineInstance::SetTableDataExtension(const std::string& Value) {
  WriteExtension(FTableDataExtension, Value, "TableDataExtension", &TDataEngine::SetDataExtension);
}
void TNIMBRAEngineInstance::SetTableIndexExtension(const std::string& Value) {
  WriteExtension(FTableIndexExtension, Value, "TableIndexExtension", &TDataEngine::SetIndexExtension);
}
void TNIMBRAEngineInstance::SetTableBlobExtension(const std::string& Value) {
  WriteExtension(FTableBlobExtension, Value, "TableBlobExtension", &TDataEngine::SetBlobExtension);
}
void TNIMBRAEngineInstance::SetTableDataBackupExtension(const std::string& Value) {
  WriteExtension(FTableDataBackupExtension, Value, "TableDataBackupExtension", &TDataEngine::SetDataBackupExtension);
}
void TNIMBRAEngineInstance::SetTableIndexBackupExtension(const std::string& Value) {
  WriteExtension(FTableIndexBackupExtension, Value, "TableIndexBackupExtension",
                 &TDataEngine::SetIndexBackupExtension);
}
void TNIMBRAEngineInstance::SetTableBlobBackupExtension(const std::string& Value) {
  WriteExtension(FTableBlobBackupExtension, Value, "TableBlobBackupExtension", &TDataEngine::SetBlobBackupExtension);
}
void TNIMBRAEngineInstance::SetTableDataUpgradeExtension(const std::string& Value) {
  WriteExtension(FTableDataUpgradeExtension, Value, "TableDataUpgradeExtension",
                 &TDataEngine::SetDataUpgradeExtension);
}
void TNIMBRAEngineInstance::SetTableIndexUpgradeExtension(const std::string& Value) {
  WriteExtension(FTableIndexUpgradeExtension, Value, "TableIndexUpgradeExtension",
                 &TDataEngine::SetIndexUpgradeExtension);
}
void TNIMBRAEngineInstance::SetTableBlobUpgradeExtension(const std::string& Value) {
  WriteExtension(FTableBlobUpgradeExtension, Value, "TableBlobUpgradeExtension",
                 &TDataEngine::SetBlobUpgradeExtension);
}
void TNIMBRAEngineInstance::SetTableDataTempExtension(const std::string& Value) {
  WriteExtension(FTableDataTempExtension, Value, "TableDataTempExtension", &TDataEngine::SetDataTempExtension);
}
void TNIMBRAEngineInstance::SetTableIndexTempExtension(const std::string& Value) {
  WriteExtension(FTableIndexTempExtension, Value, "TableIndexTempExtension", &TDataEngine::SetIndexTempExtension);
}
void TNIMBRAEngineInstance::SetTableBlobTempExtension(const std::string& Value) {
  WriteExtension(FTableBlobTempExtension, Value, "TableBlobTempExtension", &TDataEngine::SetBlobTempExtension);
}

void TNIMBRAEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
  WriteSetting(FCreateTempTablesInDatabase, Value,
               [&](TDataEngine& engine) { engine.SetTempTablesInDataDirectory(Value); });
}

void TNIMBRAEngineInstance::SetTableFilterIndexThreshhold(uint8_t Value) {
  if (FTableFilterIndexThreshhold == Value) return;
  CheckInactive();
  // An out-of-range value is ignored without an error: 100 is stored, 101 leaves the field and the
  // engine as they were. The active check comes first, so on a running engine even such a value
  // raises.
  if (Value > kMaxFilterIndexThreshhold) return;
  FTableFilterIndexThreshhold = Value;
  Handle().SetFilterIndexThreshhold(Value);
}

void TNIMBRAEngineInstance::SetTableReadLockWaitTime(uint16_t Value) {
  WriteLockSetting(FTableReadLockWaitTime, Value, &TDataEngine::SetReadLockWaitTime);
}
void TNIMBRAEngineInstance::SetTableReadLockRetryCount(uint16_t Value) {
  WriteLockSetting(FTableReadLockRetryCount, Value, &TDataEngine::SetReadLockRetries);
}
void TNIMBRAEngineInstance::SetTableWriteLockWaitTime(uint16_t Value) {
  WriteLockSetting(FTableWriteLockWaitTime, Value, &TDataEngine::SetWriteLockWaitTime);
}
void TNIMBRAEngineInstance::SetTableWriteLockRetryCount(uint16_t Value) {
  WriteLockSetting(FTableWriteLockRetryCount, Value, &TDataEngine::SetWriteLockRetries);
}
void TNIMBRAEngineInstance::SetTableTransLockWaitTime(uint16_t Value) {
  WriteLockSetting(FTableTransLockWaitTime, Value, &TDataEngine::SetTransLockWaitTime);
}
void TNIMBRAEngineInstance::SetTableTransLockRetryCount(uint16_t Value) {
  WriteLockSetting(FTableTransLockRetryCount, Value, &TDataEngine::SetTransLockRetries);
}

void TNIMBRAEngineInstance::SetTableMaxReadLockCount(uint16_t Value) {
  if (FTableMaxReadLockCount == Value) return;
  CheckInactive();
  // Zero is ignored and the previous count kept, unlike the buffer counts, which are raised to a
  // minimum.
  if (Value == 0) return;
  FTableMaxReadLockCount = Value;
  Handle().SetMaxReadLockCount(Value);
}

void TNIMBRAEngineInstance::SetServerName(const std::string& Value) { WriteStoredSetting(FServerName, Value); }
void TNIMBRAEngineInstance::SetServerDescription(const std::string& Value) {
  WriteStoredSetting(FServerDescription, Value);
}
void TNIMBRAEngineInstance::SetServerMainAddress(const std::string& Value) {
  WriteStoredSetting(FServerMainAddress, Value);
}
void TNIMBRAEngineInstance::SetServerMainPort(int32_t Value) { WriteStoredSetting(FServerMainPort, Value); }
void TNIMBRAEngineInstance::SetServerMainThreadCacheSize(int32_t Value) {
  WriteStoredSetting(FServerMainThreadCacheSize, Value);
}
void TNIMBRAEngineInstance::SetServerAdminAddress(const std::string& Value) {
  WriteStoredSetting(FServerAdminAddress, Value);
}
void TNIMBRAEngineInstance::SetServerAdminPort(int32_t Value) { WriteStoredSetting(FServerAdminPort, Value); }
void TNIMBRAEngineInstance::SetServerAdminThreadCacheSize(int32_t Value) {
  WriteStoredSetting(FServerAdminThreadCacheSize, Value);
}
void TNIMBRAEngineInstance::SetServerEncryptedOnly(bool Value) { WriteStoredSetting(FServerEncryptedOnly, Value); }
void TNIMBRAEngineInstance::SetServerEncryptionPassword(const std::string& Value) {
  WriteStoredSetting(FServerEncryptionPassword, Value);
}
void TNIMBRAEngineInstance::SetServerConfigFileName(const std::string& Value) {
  WriteStoredSetting(FServerConfigFileName, Value);
}
void TNIMBRAEngineInstance::SetServerConfigPassword(const std::string& Value) {
  WriteStoredSetting(FServerConfigPassword, Value);
}

// ---- Session list -----------------------------------------------------------------

void TNIMBRAEngineInstance::AddSession(TNIMBRASession* ASession) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // Tested and added under one lock, so two sessions arriving together cannot both find the list
  // empty. ASession must not be null, because its flag is written here.
  if (FSessions.empty()) ASession->FDefault = true;
  FSessions.push_back(ASession);
}

void TNIMBRAEngineInstance::RemoveSession(TNIMBRASession* ASession) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // Compares pointers without touching the session, so removing one that is not listed does
  // nothing. The default flag is not passed to another session.
  std::erase(FSessions, ASession);
}

// Sessions are stopped and freed outside the list lock (see FSessionSection).
void TNIMBRAEngineInstance::CloseSessions() {
  // The index is unsigned, so the test happens before the decrement: a count of 3 visits 2, 1, 0
  // and stops. The count is read once; if the list shrinks meanwhile, OwningSessionAt answers
  // nullptr for an index past the end.
  for (size_t i = static_cast<size_t>(SessionCount()); i-- > 0;) {
    if (TNIMBRASession* session = OwningSessionAt(i)) session->SetActive(false);
  }
}

TNIMBRASession* TNIMBRAEngineInstance::OwningSessionAt(size_t Index) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // A session with AcquiredHandle set uses an engine session it does not own, so CloseSessions
  // must leave it running.
  if (Index >= FSessions.size() || FSessions[Index]->AcquiredHandle()) return nullptr;
  return FSessions[Index];
}

void TNIMBRAEngineInstance::FreeSessions() {
  // Asks for the last session anew each round instead of iterating, because a deletion changes the
  // list. LastSession has released the lock by the time the session is deleted.
  while (TNIMBRASession* session = LastSession()) {
    delete session;
    // A session leaves the list in its destructor; one that did not is
    // taken out here so that the loop ends.
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    // The pointer is compared, not followed, as the session is already gone. If the destructor
    // removed it, the back is a different session or the list is empty, and nothing is popped.
    if (!FSessions.empty() && FSessions.back() == session) FSessions.pop_back();
  }
}

TNIMBRASession* TNIMBRAEngineInstance::LastSession() const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  return FSessions.empty() ? nullptr : FSessions.back();
}

int TNIMBRAEngineInstance::SessionCount() const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  return static_cast<int>(FSessions.size());
}

TNIMBRASession* TNIMBRAEngineInstance::Sessions(int Index) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // at() throws std::out_of_range for a bad index. A negative one is covered too, since -1
  // converts to the largest size_t.
  return FSessions.at(static_cast<size_t>(Index));
}

TNIMBRASession* TNIMBRAEngineInstance::FindSession(const std::string& SessionName) const {
  // Answered before the list lock is taken, so GlobalSession() is not called under it. An empty
  // name therefore never gives nullptr, and GetSessionByName cannot raise for it.
  if (SessionName.empty()) return &GlobalSession();
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  for (TNIMBRASession* session : FSessions) {
    // The search follows the order in which sessions were added, so of two names differing just in
    // case the earlier session wins.
    if (plat::CompareTextUtf8(session->SessionName(), SessionName) == 0) return session;
  }
  return nullptr;
}

TNIMBRASession& TNIMBRAEngineInstance::GetSessionByName(const std::string& SessionName) const {
  TNIMBRASession* session = FindSession(SessionName);
  if (session == nullptr) throw plat::EDatabaseError(plat::FormatText(kSessionNameNotValid, {SessionName}));
  return *session;
}

void TNIMBRAEngineInstance::GetSessionNames(plat::TStrings& List) const {
  // The names are copied under the lock and the caller's list is filled after its release, so no
  // code of that list runs while the session list is locked.
  std::vector<std::string> names;
  {
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    for (TNIMBRASession* session : FSessions) names.push_back(session->SessionName());
  }
  List.BeginUpdate();
  List.Clear();
  for (const std::string& name : names) List.Add(name);
  List.EndUpdate();
}

int32_t TNIMBRAEngineInstance::AllocSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  auto free_slot = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  // Taken before push_back, which may invalidate free_slot. With slots {true, false, true} the
  // result is 1; with {true, true} there is no free slot, one is appended and the result is 2; an
  // empty table gives 0.
  size_t number = static_cast<size_t>(free_slot - FSessionNumbers.begin());
  if (free_slot == FSessionNumbers.end()) FSessionNumbers.push_back(false);
  FSessionNumbers[number] = true;
  return static_cast<int32_t>(number);
}

void TNIMBRAEngineInstance::FreeSessionNumber(int32_t Number) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  if (FDestroying || Number < 0 || static_cast<size_t>(Number) >= FSessionNumbers.size()) return;
  // The slot is marked free but the table keeps its length, so the number can be handed out again
  // by the next search.
  FSessionNumbers[static_cast<size_t>(Number)] = false;
}

TNIMBRASession& TNIMBRAEngineInstance::OpenSession(const std::string& SessionName) {
  TNIMBRASession* session = FindSession(SessionName);
  if (session == nullptr) {
    // The unique_ptr deletes the new session if SetSessionName throws. After release() the session
    // belongs to this instance, whose FreeSessions deletes it.
    auto created = std::make_unique<TNIMBRASession>(nullptr);
    created->SetSessionName(SessionName);
    session = created.release();
  }
  // Applies to found and new sessions alike. If activation throws, a session created above is not
  // deleted here.
  session->SetActive(true);
  return *session;
}

// ---- Text indexing and locales ------------------------------------------------------

void TNIMBRAEngineInstance::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                          const std::string& WordBuffer, TNIMBRAStringList& WordList,
                                          const std::string& SpaceChars, const std::string& IncludeChars,
                                          bool Occurrences, bool PartialWords) const {
  // Kept in a local so that the pointer passed below stays valid during the call. The length must
  // be that of the converted text: "é" takes two bytes in UTF-8 but one in cp1252.
  const std::string text = ToEngineText(WordBuffer);
  Handle().BuildWordList(ToEngineText(TableName), ToEngineText(FieldName), text.data(),
                         static_cast<int64_t>(text.size()), WordList, StrToCharSet(ToEngineText(SpaceChars)),
                         StrToCharSet(ToEngineText(IncludeChars)), Occurrences, PartialWords);
}

void TNIMBRAEngineInstance::GetDefaultTextIndexParams(plat::TStrings& StopWordsList, std::string& TextSpaceChars,
                                                      std::string& TextIncludeChars) {
  plat::TStringList stop_words;
  TCharSet space_chars;
  TCharSet include_chars;
  TDataEngine::GetDefaultTextIndexParams(stop_words, space_chars, include_chars);
  // Stop words are appended, so entries already in the caller's list remain, whereas the two
  // character strings are overwritten.
  for (int i = 0; i < stop_words.Count(); ++i) StopWordsList.Add(FromEngineText(stop_words.Strings(i)));
  TextSpaceChars = FromEngineText(CharSetToStr(space_chars));
  TextIncludeChars = FromEngineText(CharSetToStr(include_chars));
}

bool TNIMBRAEngineInstance::IsValidLocale(uint32_t LocaleID) const { return TDataEngine::IsValidLocale(LocaleID); }

bool TNIMBRAEngineInstance::IsValidLocaleConstant(const std::string& LocaleConstant) const {
  return Handle().IsValidLocaleConstant(ToEngineText(LocaleConstant));
}

uint32_t TNIMBRAEngineInstance::ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
  return Handle().ConvertLocaleConstantToID(ToEngineText(LocaleConstant));
}

std::string TNIMBRAEngineInstance::ConvertIDToLocaleConstant(uint32_t LocaleID) const {
  return FromEngineText(Handle().ConvertIDToLocaleConstant(LocaleID));
}

void TNIMBRAEngineInstance::GetLocaleNames(plat::TStrings& List) const {
  // The engine fills a temporary list in its own encoding, and FromEngineList then carries the
  // names over to the caller's list.
  plat::TStringList names;
  Handle().GetLocaleNames(names);
  FromEngineList(names, List);
}

}  // namespace nimbra
