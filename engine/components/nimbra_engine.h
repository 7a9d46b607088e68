// TNIMBRAEngine: the engine component. Every engine component of the process
// shares the one engine instance (GlobalEngineInstance()).
//
// Lifecycle: the first engine component creates the instance; a process-wide
// count of engine components decides when it goes: the component that brings
// the count to zero frees the instance (which deactivates the engine and
// frees every session component still registered) and clears it, also when
// freeing raises. The global engine component of the component layer
// (GlobalEngine()) is that last one at process end.
//
// Settings, sessions, text indexing, locales and server administration are
// the instance's, forwarded: two engine components always show the same
// values.
#pragma once

#include <string>

#include "engine/components/engine_instance.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/number_text.h"
#include "platform/rtl/component.h"

namespace nimbra {

// The component keeps no copy of a setting. Apart from FStreamedActive, what it shows is read from
// the instance at the moment of the call, so no two components have to be kept in step. Most
// forwarders are const even where they change something, because the change lands in the instance
// and not in this object; a const TNIMBRAEngine& is therefore no promise that the engine stays as
// it is.
class TNIMBRAEngine : public plat::TComponent {
 public:
  // The owner may be left out, so a component can be a plain local variable. Since constructing
  // one counts towards the process-wide number of engine components, explicit keeps a TComponent
  // pointer from turning into a temporary engine component unnoticed.
  explicit TNIMBRAEngine(plat::TComponent* AOwner = nullptr);
  // Overrides the virtual base destructor, so deleting through a plat::TComponent pointer also
  // gives back this component's share of the instance. With two components alive, destroying one
  // leaves the instance running for the other; destroying the second ends it. References taken
  // through the getters below must not be used after that.
  ~TNIMBRAEngine() override;

  // Returns a mutable reference from a const method, which is what lets the const forwarders below
  // start servers or change users. The inline forwarders ask for it again on each call and store
  // nothing, so none of them can hold on to an instance that has been freed.
  TNIMBRAEngineInstance& Instance() const;

  // While a description is being read, only remembered (and the instance
  // set inactive); Loaded applies it.
  bool Active() const { return Instance().Active(); }
  // Switches the shared engine, not just this component: after first.SetActive(true),
  // second.Active() is true as well. Configure before activating, because a setting such as the
  // main port is refused with plat::EDatabaseError while the engine is active.
  void SetActive(bool Value);
  // Runs once the description has been read and hands the remembered FStreamedActive on. Applying
  // it this late matters because settings may follow Active in the description, and an engine that
  // was already active would refuse them.
  void Loaded() override;
  // Comes from the constant kEngineVersion and not from the instance, so it needs no lookup and is
  // the same for all engine components.
  std::string EngineVersion() const { return kEngineVersion; }
  // Drops its argument on purpose of the signature: the version is a constant, so a text assigned
  // here is accepted without error and does not show in EngineVersion() afterwards.
  void SetEngineVersion(const std::string&) {}

  // ---- Settings (the instance's, shared by every engine component) -------------
  TEngineType EngineType() const { return Instance().EngineType(); }
  // The type reaches further than this section. On a client engine the administration calls below
  // are accepted while the engine is active but act on nothing, so code that administers a server
  // has to set the type first.
  void SetEngineType(TEngineType Value) { Instance().SetEngineType(Value); }
  const std::string& EngineSignature() const { return Instance().EngineSignature(); }
  // The string getters hand on a reference, not a copy. The text belongs to the shared side, where
  // another component may set it anew, so a caller that compares old and new values should copy
  // the old one into its own std::string before setting.
  void SetEngineSignature(const std::string& Value) { Instance().SetEngineSignature(Value); }
  bool LargeFileSupport() const { return Instance().LargeFileSupport(); }
  void SetLargeFileSupport(bool Value) { Instance().SetLargeFileSupport(Value); }
  bool FilterRecordCounts() const { return Instance().FilterRecordCounts(); }
  void SetFilterRecordCounts(bool Value) { Instance().SetFilterRecordCounts(Value); }
  const std::string& LockFileName() const { return Instance().LockFileName(); }
  void SetLockFileName(const std::string& Value) { Instance().SetLockFileName(Value); }
  int32_t MaxTableDataBufferSize() const { return Instance().MaxTableDataBufferSize(); }
  // The buffer sizes and counts are signed and go through as given, zero and negative numbers
  // included. No limit is tested at this level, so a caller must not read a completed call here as
  // proof of a range check in this class.
  void SetMaxTableDataBufferSize(int32_t Value) { Instance().SetMaxTableDataBufferSize(Value); }
  int32_t MaxTableDataBufferCount() const { return Instance().MaxTableDataBufferCount(); }
  void SetMaxTableDataBufferCount(int32_t Value) { Instance().SetMaxTableDataBufferCount(Value); }
  int32_t MaxTableIndexBufferSize() const { return Instance().MaxTableIndexBufferSize(); }
  void SetMaxTableIndexBufferSize(int32_t Value) { Instance().SetMaxTableIndexBufferSize(Value); }
  int32_t MaxTableIndexBufferCount() const { return Instance().MaxTableIndexBufferCount(); }
  void SetMaxTableIndexBufferCount(int32_t Value) { Instance().SetMaxTableIndexBufferCount(Value); }
  int32_t MaxTableBlobBufferSize() const { return Instance().MaxTableBlobBufferSize(); }
  void SetMaxTableBlobBufferSize(int32_t Value) { Instance().SetMaxTableBlobBufferSize(Value); }
  int32_t MaxTableBlobBufferCount() const { return Instance().MaxTableBlobBufferCount(); }
  void SetMaxTableBlobBufferCount(int32_t Value) { Instance().SetMaxTableBlobBufferCount(Value); }
  const std::string& TableDataExtension() const { return Instance().TableDataExtension(); }
  // The text may read back differently from how it was set, since the instance keeps the extension
  // with its leading dot: setting "dat2" gives ".dat2". Compare with the dotted form, or a check
  // for "has it changed" will report a change each time.
  void SetTableDataExtension(const std::string& Value) { Instance().SetTableDataExtension(Value); }
  const std::string& TableIndexExtension() const { return Instance().TableIndexExtension(); }
  void SetTableIndexExtension(const std::string& Value) { Instance().SetTableIndexExtension(Value); }
  const std::string& TableBlobExtension() const { return Instance().TableBlobExtension(); }
  void SetTableBlobExtension(const std::string& Value) { Instance().SetTableBlobExtension(Value); }
  const std::string& TableDataBackupExtension() const { return Instance().TableDataBackupExtension(); }
  void SetTableDataBackupExtension(const std::string& Value) { Instance().SetTableDataBackupExtension(Value); }
  const std::string& TableIndexBackupExtension() const { return Instance().TableIndexBackupExtension(); }
  void SetTableIndexBackupExtension(const std::string& Value) { Instance().SetTableIndexBackupExtension(Value); }
  const std::string& TableBlobBackupExtension() const { return Instance().TableBlobBackupExtension(); }
  void SetTableBlobBackupExtension(const std::string& Value) { Instance().SetTableBlobBackupExtension(Value); }
  const std::string& TableDataUpgradeExtension() const { return Instance().TableDataUpgradeExtension(); }
  void SetTableDataUpgradeExtension(const std::string& Value) { Instance().SetTableDataUpgradeExtension(Value); }
  const std::string& TableIndexUpgradeExtension() const { return Instance().TableIndexUpgradeExtension(); }
  void SetTableIndexUpgradeExtension(const std::string& Value) { Instance().SetTableIndexUpgradeExtension(Value); }
  const std::string& TableBlobUpgradeExtension() const { return Instance().TableBlobUpgradeExtension(); }
  void SetTableBlobUpgradeExtension(const std::string& Value) { Instance().SetTableBlobUpgradeExtension(Value); }
  const std::string& TableDataTempExtension() const { return Instance().TableDataTempExtension(); }
  void SetTableDataTempExtension(const std::string& Value) { Instance().SetTableDataTempExtension(Value); }
  const std::string& TableIndexTempExtension() const { return Instance().TableIndexTempExtension(); }
  void SetTableIndexTempExtension(const std::string& Value) { Instance().SetTableIndexTempExtension(Value); }
  const std::string& TableBlobTempExtension() const { return Instance().TableBlobTempExtension(); }
  void SetTableBlobTempExtension(const std::string& Value) { Instance().SetTableBlobTempExtension(Value); }
  bool CreateTempTablesInDatabase() const { return Instance().CreateTempTablesInDatabase(); }
  void SetCreateTempTablesInDatabase(bool Value) { Instance().SetCreateTempTablesInDatabase(Value); }
  uint8_t TableFilterIndexThreshhold() const { return Instance().TableFilterIndexThreshhold(); }
  // The parameter is eight bits wide, so a larger integer is cut down before the instance sees it:
  // 300 arrives as 300 - 256 = 44. Check the range before calling if the number comes from a wider
  // type.
  void SetTableFilterIndexThreshhold(uint8_t Value) { Instance().SetTableFilterIndexThreshhold(Value); }
  uint16_t TableReadLockWaitTime() const { return Instance().TableReadLockWaitTime(); }
  // The lock times and counts are unsigned 16-bit values. An int is reduced on the way in, so
  // 70000 arrives as 70000 - 65536 = 4464, and -1 arrives as 65535, the longest value there is and
  // not "none".
  void SetTableReadLockWaitTime(uint16_t Value) { Instance().SetTableReadLockWaitTime(Value); }
  uint16_t TableReadLockRetryCount() const { return Instance().TableReadLockRetryCount(); }
  void SetTableReadLockRetryCount(uint16_t Value) { Instance().SetTableReadLockRetryCount(Value); }
  uint16_t TableWriteLockWaitTime() const { return Instance().TableWriteLockWaitTime(); }
  void SetTableWriteLockWaitTime(uint16_t Value) { Instance().SetTableWriteLockWaitTime(Value); }
  uint16_t TableWriteLockRetryCount() const { return Instance().TableWriteLockRetryCount(); }
  void SetTableWriteLockRetryCount(uint16_t Value) { Instance().SetTableWriteLockRetryCount(Value); }
  uint16_t TableTransLockWaitTime() const { return Instance().TableTransLockWaitTime(); }
  void SetTableTransLockWaitTime(uint16_t Value) { Instance().SetTableTransLockWaitTime(Value); }
  uint16_t TableTransLockRetryCount() const { return Instance().TableTransLockRetryCount(); }
  void SetTableTransLockRetryCount(uint16_t Value) { Instance().SetTableTransLockRetryCount(Value); }
  uint16_t TableMaxReadLockCount() const { return Instance().TableMaxReadLockCount(); }
  void SetTableMaxReadLockCount(uint16_t Value) { Instance().SetTableMaxReadLockCount(Value); }
  const std::string& ServerName() const { return Instance().ServerName(); }
  void SetServerName(const std::string& Value) { Instance().SetServerName(Value); }
  const std::string& ServerDescription() const { return Instance().ServerDescription(); }
  void SetServerDescription(const std::string& Value) { Instance().SetServerDescription(Value); }
  const std::string& ServerMainAddress() const { return Instance().ServerMainAddress(); }
  void SetServerMainAddress(const std::string& Value) { Instance().SetServerMainAddress(Value); }
  int32_t ServerMainPort() const { return Instance().ServerMainPort(); }
  // Refused with plat::EDatabaseError while the engine is active, and the old value stays: with
  // 4711 set and the engine active, setting 1 raises and both components still show 4711.
  // Deactivate first, bearing in mind that this stops the engine for the other components too.
  void SetServerMainPort(int32_t Value) { Instance().SetServerMainPort(Value); }
  int32_t ServerMainThreadCacheSize() const { return Instance().ServerMainThreadCacheSize(); }
  void SetServerMainThreadCacheSize(int32_t Value) { Instance().SetServerMainThreadCacheSize(Value); }
  const std::string& ServerAdminAddress() const { return Instance().ServerAdminAddress(); }
  // The administration server has its own address, port and thread cache settings beside those of
  // the main server, so moving one of the two servers leaves the settings of the other as they
  // were.
  void SetServerAdminAddress(const std::string& Value) { Instance().SetServerAdminAddress(Value); }
  int32_t ServerAdminPort() const { return Instance().ServerAdminPort(); }
  void SetServerAdminPort(int32_t Value) { Instance().SetServerAdminPort(Value); }
  int32_t ServerAdminThreadCacheSize() const { return Instance().ServerAdminThreadCacheSize(); }
  void SetServerAdminThreadCacheSize(int32_t Value) { Instance().SetServerAdminThreadCacheSize(Value); }
  bool ServerEncryptedOnly() const { return Instance().ServerEncryptedOnly(); }
  void SetServerEncryptedOnly(bool Value) { Instance().SetServerEncryptedOnly(Value); }
  const std::string& ServerEncryptionPassword() const { return Instance().ServerEncryptionPassword(); }
  void SetServerEncryptionPassword(const std::string& Value) { Instance().SetServerEncryptionPassword(Value); }
  const std::string& ServerConfigFileName() const { return Instance().ServerConfigFileName(); }
  void SetServerConfigFileName(const std::string& Value) { Instance().SetServerConfigFileName(Value); }
  const std::string& ServerConfigPassword() const { return Instance().ServerConfigPassword(); }
  void SetServerConfigPassword(const std::string& Value) { Instance().SetServerConfigPassword(Value); }
  // ---- Events (the instance's handlers, engine_events.h) ----------------------------
  TEngineEvents& Events() const { return Instance().Events; }
  // Gives the shared list itself, so edits act at once for the other components. A list bound to
  // an instance asks it to be inactive before a change (CheckInactive), which makes adding or
  // renaming functions a step to finish before SetActive(true).
  TNIMBRAFunctions& Functions() const { return Instance().Functions(); }
  void SetFunctions(const TNIMBRAFunctions& Value) { Instance().SetFunctions(Value); }
  // A reference to the handler, which is why there is no setter: a caller assigns through it, as
  // in engine.OnStartup() = handler. That replaces the one handler the instance has, also for the
  // other engine components.
  TNIMBRAEngineInstance::TNotifyEvent& OnStartup() const { return Instance().OnStartup; }
  TNIMBRAEngineInstance::TNotifyEvent& OnShutdown() const { return Instance().OnShutdown; }

  // ---- Sessions, text indexing and locales (the instance's) -------------------------
  TNIMBRASession* FindSession(const std::string& SessionName) const { return Instance().FindSession(SessionName); }
  void GetSessionNames(plat::TStrings& List) const { Instance().GetSessionNames(List); }
  // The result refers to a session registered with the instance. Sessions still registered are
  // freed together with it, so the reference must not outlive the last engine component.
  TNIMBRASession& OpenSession(const std::string& SessionName) const { return Instance().OpenSession(SessionName); }
  int SessionCount() const { return Instance().SessionCount(); }
  TNIMBRASession* Sessions(int Index) const { return Instance().Sessions(Index); }
  TNIMBRASession& SessionList(const std::string& SessionName) const { return Instance().SessionList(SessionName); }
  // WordList is the caller's object and receives the result. SpaceChars and IncludeChars are both
  // strings and Occurrences and PartialWords both bools, so swapped arguments compile without a
  // warning; keep the order given here, which for the two character sets is also the order of
  // GetDefaultTextIndexParams.
  void BuildWordList(const std::string& TableName, const std::string& FieldName, const std::string& WordBuffer,
                     TNIMBRAStringList& WordList, const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords) const {
    Instance().BuildWordList(TableName, FieldName, WordBuffer, WordList, SpaceChars, IncludeChars, Occurrences,
                             PartialWords);
  }
  // Static, also in the instance class, so it can be called without an engine component at hand.
  // The three arguments are outputs; the last two can be passed on to BuildWordList as its
  // SpaceChars and IncludeChars.
  static void GetDefaultTextIndexParams(plat::TStrings& StopWordsList, std::string& TextSpaceChars,
                                        std::string& TextIncludeChars) {
    TNIMBRAEngineInstance::GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
  }
  bool IsValidLocale(uint32_t LocaleID) const { return Instance().IsValidLocale(LocaleID); }
  // A locale has two forms here, a 32-bit number and the text of a constant, and each has its own
  // check. Use this one before converting a text that comes from outside, and IsValidLocale for
  // numbers.
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const {
    return Instance().IsValidLocaleConstant(LocaleConstant);
  }
  uint32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
    return Instance().ConvertLocaleConstantToID(LocaleConstant);
  }
  std::string ConvertIDToLocaleConstant(uint32_t LocaleID) const {
    return Instance().ConvertIDToLocaleConstant(LocaleID);
  }
  void GetLocaleNames(plat::TStrings& List) const { Instance().GetLocaleNames(List); }

  // ---- Text conversions ------------------------------------------------------------
  // The engine's locale-independent value texts (engine/util/text_form.h,
  // sql_text.h) for UTF-8 text. Parsers raise plat::EConvertError quoting
  // the input as given. QuotedSQLStr's result always reads back, as one SQL
  // string literal, as its input (the callers' guard against injection).
  static std::string QuotedSQLStr(const std::string& Value);
  // Writes year, month and day with leading zeros, as in 2024-02-29, the form AnsiStrToDate reads,
  // so a date survives the way there and back.
  static std::string DateToAnsiStr(plat::TDateTime Value);
  // MilitaryTime picks the 24-hour clock. Five minutes past midnight, 5/1440 of a day, gives
  // "00:05" with true and "12:05 AM" with false: the hour 0 is written as 12 on the 12-hour clock.
  // Fractions of a second are left out, so 10:30:00.25 gives "10:30".
  static std::string TimeToAnsiStr(plat::TDateTime Value, bool MilitaryTime);
  static std::string DateTimeToAnsiStr(plat::TDateTime Value, bool MilitaryTime);
  // The month and day must exist: "2024-02-29" is accepted as 2024 is a leap year, while
  // "2024-13-01" raises "'2024-13-01' is not a valid date".
  static plat::TDateTime AnsiStrToDate(const std::string& Value);
  // An hour outside the day is an error and does not roll over into the next day: "25:00" raises
  // instead of giving 01:00.
  static plat::TDateTime AnsiStrToTime(const std::string& Value);
  static plat::TDateTime AnsiStrToDateTime(const std::string& Value);
  static std::string BooleanToAnsiStr(bool Value);
  // Upper and lower case make no difference, so "true" and "FALSE" are both read, and so is the
  // "True" that BooleanToAnsiStr writes. Other words are not guessed at: "yes" raises.
  static bool AnsiStrToBoolean(const std::string& Value);
  static std::string FloatToAnsiStr(plat::Extended Value);
  static plat::Extended AnsiStrToFloat(const std::string& Value);
  // Currency has its own pair, so an amount need not be turned into an Extended first just to be
  // written or read.
  static std::string CurrToAnsiStr(plat::Currency Value);
  static plat::Currency AnsiStrToCurr(const std::string& Value);

  // ---- Server administration (the instance's wrappers) -----------------------------
  void GetServerUserNames(plat::TStrings& List) const {
    // This and the other administration calls need an active engine; on an inactive one this
    // raises plat::EDatabaseError. On an active client engine the list is emptied, so an entry
    // left over from earlier does not pass for a user name.
    Instance().GetServerUserNames(List);
  }
  // The four values after UserName are outputs. A client engine leaves them untouched and raises
  // nothing, so what the caller put in before the call is still there afterwards. Initialise them,
  // and do not take an unchanged value for an answer of the server.
  void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections) const {
    Instance().GetServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
  }
  // A normal return is no proof that the user exists: on a client engine the call does nothing,
  // and GetServerUserNames afterwards gives an empty list. MaxConnections has 16 bits, with the
  // same reduction of larger numbers as the lock times.
  void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) const {
    Instance().AddServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
  }
  // Takes the complete user, not just what changed. To alter the description alone, read the
  // present values with GetServerUser and pass the others back as they were.
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) const {
    Instance().ModifyServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
  }
  // The short way for the most frequent single change: the description, the administrator flag and
  // the connection limit need not be known or passed.
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) const {
    Instance().ModifyServerUserPassword(UserName, UserPassword);
  }
  void DeleteServerUser(const std::string& UserName) const {
    Instance().DeleteServerUser(UserName);
  }
  void GetServerDatabaseNames(plat::TStrings& List) const {
    Instance().GetServerDatabaseNames(List);
  }
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath) const {
    Instance().GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
  }
  // Description and path are both strings, so exchanging them compiles. The order, name,
  // description, path, is the same in the get, add and modify calls.
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath) const {
    Instance().AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
  }
  void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath) const {
    Instance().ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
  }
  void DeleteServerDatabase(const std::string& DatabaseName) const {
    Instance().DeleteServerDatabase(DatabaseName);
  }
  void GetServerDatabaseUserNames(const std::string& DatabaseName, plat::TStrings& List) const {
    Instance().GetServerDatabaseUserNames(DatabaseName, List);
  }
  // UserRights is an output but keeps its old content on a client engine: rights set to {drRead,
  // drBackup} before the call are the same after it, even if a call before tried to add the user
  // with {drRead}. Start from an empty set if leftover rights could be mistaken for granted ones.
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights) const {
    Instance().GetServerDatabaseUser(DatabaseName, AuthorizedUser, UserRights);
  }
  // The rights travel as one set, so several can be given in a single call, and {drRead} names
  // just one.
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             const TDatabaseRights& RightsToAssign) const {
    Instance().AddServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
  }
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                const TDatabaseRights& RightsToAssign) const {
    Instance().ModifyServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
  }
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) const {
    Instance().DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
  }
  void GetServerProcedureNames(plat::TStrings& List) const {
    Instance().GetServerProcedureNames(List);
  }
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const {
    Instance().GetServerProcedure(ProcedureName, ProcedureDescription);
  }
  // Passes a name and a description and nothing else; the code of the procedure is not part of
  // this call.
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const {
    Instance().AddServerProcedure(ProcedureName, ProcedureDescription);
  }
  void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const {
    Instance().ModifyServerProcedure(ProcedureName, ProcedureDescription);
  }
  void DeleteServerProcedure(const std::string& ProcedureName) const {
    Instance().DeleteServerProcedure(ProcedureName);
  }
  void GetServerProcedureUserNames(const std::string& ProcedureName, plat::TStrings& List) const {
    Instance().GetServerProcedureUserNames(ProcedureName, List);
  }
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights) const {
    Instance().GetServerProcedureUser(ProcedureName, AuthorizedUser, UserRights);
  }
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              const TProcedureRights& RightsToAssign) const {
    Instance().AddServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
  }
  void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 const TProcedureRights& RightsToAssign) const {
    Instance().ModifyServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
  }
  void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) const {
    Instance().DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
  }
  void GetServerEventNames(plat::TStrings& List) const {
    Instance().GetServerEventNames(List);
  }
  // Fills the caller's Event in place. On a client engine its fields stay as they were, for
  // example a description set before the call, so use a fresh TServerEvent for each event read.
  void GetServerEvent(const std::string& EventName, TServerEvent& Event) const {
    Instance().GetServerEvent(EventName, Event);
  }
  // The name is its own argument beside Event, in the modify call too, so copying an event under
  // another name means passing the same Event with a different EventName.
  void AddServerEvent(const std::string& EventName, const TServerEvent& Event) const {
    Instance().AddServerEvent(EventName, Event);
  }
  void ModifyServerEvent(const std::string& EventName, const TServerEvent& Event) const {
    Instance().ModifyServerEvent(EventName, Event);
  }
  void DeleteServerEvent(const std::string& EventName) const {
    Instance().DeleteServerEvent(EventName);
  }
  void GetServerConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses,
                       plat::TStrings& BlockedAddresses) const {
    Instance().GetServerConfig(Config, AuthorizedAddresses, BlockedAddresses);
  }
  // Config and the two address lists are passed together. To change one item, fetch the three with
  // GetServerConfig, edit them and hand them back; an empty list given for convenience is passed
  // on as an empty list.
  void ModifyServerConfig(const TServerConfig& Config, const plat::TStrings& AuthorizedAddresses,
                          const plat::TStrings& BlockedAddresses) const {
    Instance().ModifyServerConfig(Config, AuthorizedAddresses, BlockedAddresses);
  }
  // Gives 0 on an active client engine, so a loop over the log simply does not run there.
  int32_t GetServerLogCount() const {
    return Instance().GetServerLogCount();
  }
  // On a client engine this returns an empty TLogRecord{} and does not raise, even for number 1 of
  // a log with 0 records. Ask GetServerLogCount first to tell an empty result from a real record.
  TLogRecord GetServerLogRecord(int32_t Number) const {
    return Instance().GetServerLogRecord(Number);
  }
  // The administration server and the main server are started and stopped by separate calls;
  // starting one says nothing about the other.
  void StartAdminServer() const {
    Instance().StartAdminServer();
  }
  void StopAdminServer() const {
    Instance().StopAdminServer();
  }
  void StartMainServer() const {
    Instance().StartMainServer();
  }
  void StopMainServer() const {
    Instance().StopMainServer();
  }
  plat::TDateTime GetServerUTCDateTime() const {
    return Instance().GetServerUTCDateTime();
  }
  int64_t GetServerUpTime() const {
    return Instance().GetServerUpTime();
  }
  double GetServerMemoryUsage() const {
    return Instance().GetServerMemoryUsage();
  }
  int32_t GetServerSessionCount() const {
    return Instance().GetServerSessionCount();
  }
  int32_t GetServerConnectedSessionCount() const {
    return Instance().GetServerConnectedSessionCount();
  }
  // The result tells whether Info can be used. With false, as on a client engine, Info keeps its
  // old content, so reading it without testing the result shows the session of the previous call
  // in a loop.
  bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) const {
    return Instance().GetServerSessionInfo(SessionNum, Info);
  }
  // Takes a SessionID, whereas GetServerSessionInfo takes a SessionNum. Both are int32_t, so the
  // compiler does not notice when one is passed for the other.
  bool DisconnectServerSession(int32_t SessionID) const {
    return Instance().DisconnectServerSession(SessionID);
  }
  // Reports its outcome through the result, like DisconnectServerSession, so a caller that ignores
  // it does not learn that nothing was removed.
  bool RemoveServerSession(int32_t SessionID) const {
    return Instance().RemoveServerSession(SessionID);
  }

  // The engine components alive in the process.
  static int ComponentCount();

 private:
  // The value SetActive was given while the description was being read, kept until Loaded applies
  // it. It belongs to this component alone, unlike the settings. It starts as false, so a
  // description that does not mention Active asks for no activation.
  bool FStreamedActive = false;
};

}  // namespace nimbra
