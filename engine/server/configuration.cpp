/*
 * Keeps the server's configuration in memory, answers login, address and rights questions from it,
 * and saves it after administrative edits. One recursive mutex guards the shared state, because
 * methods holding it call others that lock it again. An edit changes the state first and then
 * calls Changed, which encodes the whole state and replaces the file, keeping the previous one as
 * a backup. The password has to be set before the file is read, since it determines the cipher for
 * decoding. Connection counts and the progress of events live in memory only.
 */
#include "engine/server/configuration.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/core/data_engine.h"
#include "engine/server/config_file_format.h"
#include "engine/storage/engine_file.h"
#include "engine/core/ignoring_errors.h"
#include "engine/util/os_error_map.h"
#include "engine/util/locale_compare.h"
#include "engine/util/os_file.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"
#include "engine/util/pattern_match.h"
#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

// Appended to the full target name, so "tarvosk.scf" is drafted as "tarvosk.scf.partial" in the
// same directory.
constexpr std::string_view kDraftExtension = ".partial";
constexpr std::string_view kDefaultConfigFileName = "tarvosk.scf";
constexpr std::string_view kAdminFullName = "Server Administrator";
constexpr std::string_view kAdminPassword = "QRwelko";
constexpr std::string_view kAdminDescription =
    "Default Administrator - For security reasons please remove after establishing existing users and "
    "administrators";
constexpr std::string_view kReadFailedText =
    "Configuration file corrupted or invalid, server starting using default settings";
constexpr std::string_view kWriteFailedText = "Server could not save configuration file to disk - ";

bool PatternMatches(std::string_view Value, std::string_view Pattern) {
  return WildcardMatch(Value, Pattern, false, "", false);
}

// An empty pattern list matches nothing, which CheckIPAddress relies on for both of its lists.
bool AnyMatches(std::string_view Value, const std::vector<std::string>& Patterns) {
  for (const std::string& pattern : Patterns) {
    if (PatternMatches(Value, pattern)) return true;
  }
  return false;
}

// Byte for byte, in time that depends only on the lengths.
bool SamePassword(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered with OR instead of returning at the first one: 'A' against 'B' leaves
  // 0x41 ^ 0x42 = 0x03, and no later byte can clear it.
  for (size_t i = 0; i < A.size(); ++i) difference |= static_cast<unsigned char>(A[i] ^ B[i]);
  return difference == 0;
}

// The rights of the first entry, in the list's order, whose pattern matches.
template <typename TEntry>
TRightsSet Authorize(const TConfigList<TEntry>& Entries, std::string_view UserName) {
  // Rights of several matching entries are not combined. With entries "*" and "anna", "*" sorts
  // first and alone decides for anna. A user matching no entry gets 0, no rights.
  for (const auto& [pattern, entry] : Entries) {
    if (PatternMatches(UserName, pattern)) return entry.Rights;
  }
  return 0;
}

// Appends in key order without clearing List, so a caller wanting only these names passes an empty
// one.
template <typename TItem>
void AppendNames(const TConfigList<TItem>& Items, std::vector<std::string>& List) {
  for (const auto& entry : Items) List.push_back(entry.first);
}

// A relative path is resolved against the process's current directory at the time of the call:
// "data" under "/srv" gives "/srv/data". If that fails, the path comes back as it was given.
std::string ExpandPath(const std::string& Path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(ConvertPathDelimiters(Path), error);
  return error ? Path : full.string();
}

// An empty path, an existing directory or one that could be created.
bool DirectoryAccepted(const std::string& DataPath) {
  if (DataPath.empty()) return true;
  const std::string full = ExpandPath(DataPath);
  std::error_code error;
  // Asked first because create_directories returns false when there was nothing to create, which
  // would turn an existing directory into a refusal.
  if (std::filesystem::is_directory(full, error)) return true;
  return std::filesystem::create_directories(full, error) && !error;
}

// TEntry can't be deduced and must be named by the caller. False means either that the item
// doesn't exist or that it already has an entry for User, whose rights then stay as they are.
template <typename TEntry, typename TItem>
bool AddEntry(TConfigList<TItem>& Items, const std::string& Name, const std::string& User, TRightsSet Rights) {
  auto item = Items.find(Name);
  return item != Items.end() && item->second.AuthorizedUsers.emplace(User, TEntry{Rights}).second;
}

// User is looked up as a key here, not matched as a pattern: "a*" changes the entry stored as "a*"
// and no other.
template <typename TItem>
bool ModifyEntry(TConfigList<TItem>& Items, const std::string& Name, const std::string& User, TRightsSet Rights) {
  auto item = Items.find(Name);
  if (item == Items.end()) return false;
  auto entry = item->second.AuthorizedUsers.find(User);
  if (entry == item->second.AuthorizedUsers.end()) return false;
  entry->second.Rights = Rights;
  return true;
}

template <typename TItem>
bool DeleteEntry(TConfigList<TItem>& Items, const std::string& Name, const std::string& User) {
  auto item = Items.find(Name);
  return item != Items.end() && item->second.AuthorizedUsers.erase(User) > 0;
}

// Reads the rights stored under this very key, whereas Authorize finds those that apply to a user.
// Rights is left untouched when the result is false.
template <typename TItem>
bool GetEntry(const TConfigList<TItem>& Items, const std::string& Name, const std::string& User, TRightsSet& Rights) {
  auto item = Items.find(Name);
  if (item == Items.end()) return false;
  auto entry = item->second.AuthorizedUsers.find(User);
  if (entry == item->second.AuthorizedUsers.end()) return false;
  Rights = entry->second.Rights;
  return true;
}

// The result tells a missing item (false) from an item without entries (true, nothing appended).
template <typename TItem>
bool GetEntryNames(const TConfigList<TItem>& Items, const std::string& Name, std::vector<std::string>& List) {
  auto item = Items.find(Name);
  if (item == Items.end()) return false;
  AppendNames(item->second.AuthorizedUsers, List);
  return true;
}

// Writes the bytes to a draft beside Target and only then puts it in Target's place, so a failure
// while writing leaves the old Target whole. Any error after the draft is created removes the
// draft and goes on to the caller.
void WriteDraftAndReplace(TDataEngine& Engine, const std::string& Target, const std::vector<uint8_t>& Bytes) {
  const std::string draft = Target + std::string(kDraftExtension);
  TEngineFile out(Engine);
  out.SetFileName(draft);
  out.SetExclusive(true);
  // Outside the try block: if the draft can't be created, there is nothing of ours to close or
  // delete.
  out.CreateFile();
  try {
    out.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    out.Flush();
    // Closed before the replace, as some platforms refuse to rename a file that is still open.
    out.CloseFile();
    if (!OSFileReplace(draft, Target)) Engine.RaiseError(OSErrorToEngineError(LastOSError()), {.TableName = Target});
  } catch (...) {
    // Errors of the cleanup are swallowed so that the rethrow below reports the original failure.
    // The close comes first and separately, so the deletion is tried even if closing fails.
    IgnoringErrors([&] { out.CloseFile(); });
    IgnoringErrors([&] { out.DeleteFile(); });
    throw;
  }
}

}  // namespace

// Sets up the default file name, cipher and temporary directory but reads no file; until
// ReadFromFile or SetDefault runs there are no users and no authorized addresses, so logins and
// address checks fail.
TConfiguration::TConfiguration(TDataEngine& Engine)
    : FEngine(Engine), FConfigFileName(kDefaultConfigFileName) {
  SetPassword(kDefaultConfigPassword);
  FState.Settings.TemporaryDirectory = GetTempDirectory();
}

TConfiguration::~TConfiguration() = default;

// The callback runs with FSection held, so a slow one holds up other threads using the
// configuration.
void TConfiguration::SetLogCallback(TLogCallback Callback) {
  TLock lock(FSection);
  FLog = std::move(Callback);
}

// Neither loads nor saves; the next read or write uses the new name, and the backup name follows
// it.
void TConfiguration::SetConfigFileName(const std::string& FileName) {
  TLock lock(FSection);
  FConfigFileName = FileName;
}

std::string TConfiguration::ConfigFileName() const {
  TLock lock(FSection);
  return FConfigFileName;
}

std::string TConfiguration::BackupFileName() const {
  TLock lock(FSection);
  return AddFileExt(FConfigFileName, kConfigFileExtension, kConfigBackupExtension);
}

// The 16 bytes of the password's MD5 digest become the cipher key. The file isn't rewritten here:
// it stays under the old key until the next save, so a read in between would use the wrong one.
void TConfiguration::SetPassword(std::string_view Value) {
  TLock lock(FSection);
  if (FCipher.Bytes() != 0 && SameTextIgnoreCase(Value, FPassword)) return;
  FPassword = std::string(Value);
  FDigest = MD5String(FPassword);
  uint8_t key[16];
  MD5DigestToBytes(FDigest, key);
  FCipher = FEngine.CryptoInit(key, sizeof key);
}

std::string TConfiguration::Password() const {
  TLock lock(FSection);
  return FPassword;
}

bool TConfiguration::IsDirty() const {
  TLock lock(FSection);
  return FIsDirty;
}

// Returns a copy, so the caller can go through it without the lock and won't see later edits.
TConfigState TConfiguration::State() const {
  TLock lock(FSection);
  return FState;
}

void TConfiguration::Log(const std::string& Text) const {
  if (FLog) FLog(Text);
}

// Call with FSection held and after the edit, since WriteToFile encodes the state as it then
// stands. A failed save is logged, not thrown: the edit stays in effect in memory, its method
// still returns true, and FIsDirty remains set for the next attempt.
void TConfiguration::Changed() {
  FIsDirty = true;
  WriteToFile();
}

// ---- File -------------------------------------------------------------------

std::vector<uint8_t> TConfiguration::LoadFile() {
  TEngineFile in(FEngine);
  in.SetFileName(FConfigFileName);
  in.SetExclusive(true);
  in.OpenFile();
  // Declared after the file object, so it is destroyed first, while that object still exists.
  TEngineFileSection section(in);
  const int64_t size = in.GetSize();
  // Checked before the allocation and before the size is narrowed to 32 bits for Read.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxConfigFileBytes) {
    throw EConfigDamaged("configuration file size out of range");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.Seek(0, 0);
  // An empty file skips the read, as data() of an empty vector may be null; the decoder then gets
  // zero bytes.
  if (size > 0) in.Read(bytes.data(), static_cast<int32_t>(size), false);
  return bytes;
}

// Replaces the state with the decoded file, or falls back to defaults if the file is missing or
// can't be read. Errors derived from std::exception are logged and don't reach the caller, so the
// server can start either way.
void TConfiguration::ReadFromFile() {
  TLock lock(FSection);
  if (!OSFileExists(FConfigFileName)) {
    SetDefault();
  } else {
    try {
      FState = DecodeConfigFile(LoadFile(), FEngine, FCipher);
    } catch (const std::exception&) {
      Log(std::string(kReadFailedText));
      // SetDefault only adds to the address and user lists, so the state is emptied first to leave
      // nothing but defaults.
      FState = TConfigState{};
      SetDefault();
    }
  }
  // Defaults count as unchanged too: they aren't written to disk until some edit calls Changed.
  FIsDirty = false;
}

// The backup comes first, so if reading the current file or writing its copy fails, the exception
// leaves the current file alone. The copy is of raw bytes and stays encoded under the key it was
// saved with.
void TConfiguration::SaveFile(const std::vector<uint8_t>& Bytes) {
  if (OSFileExists(FConfigFileName)) WriteDraftAndReplace(FEngine, BackupFileName(), LoadFile());
  WriteDraftAndReplace(FEngine, FConfigFileName, Bytes);
}

void TConfiguration::WriteToFile() {
  TLock lock(FSection);
  if (!FIsDirty) return;
  try {
    SaveFile(EncodeConfigFile(FState, FEngine, FCipher));
    // Reached only if every step of the save succeeded; otherwise the flag stays set and a later
    // WriteToFile tries again.
    FIsDirty = false;
  } catch (const std::exception& e) {
    Log(std::string(kWriteFailedText) + e.what());
  }
}

// Resets settings and limits completely, but adds to the lists: addresses, users, databases and
// the rest already present are kept. It neither marks the state dirty nor saves it.
void TConfiguration::SetDefault() {
  TLock lock(FSection);
  std::vector<std::string>& authorized = FState.AuthorizedAddresses;
  // Without an authorized pattern CheckIPAddress would refuse every address. The search keeps
  // repeated calls from adding "*" twice.
  if (std::find(authorized.begin(), authorized.end(), "*") == authorized.end()) authorized.push_back("*");
  FState.Settings = TConfigSettings{};
  FState.Settings.TemporaryDirectory = GetTempDirectory();
  FState.Limits = TConfigLimits{};
  TConfigUser admin{.FullName = std::string(kAdminFullName), .Password = std::string(kAdminPassword),
                    .Description = std::string(kAdminDescription), .Administrator = true};
  // If an account of this name exists, emplace leaves it alone, with its password and rights.
  FState.Users.emplace(std::string(kDefaultAdminName), std::move(admin));
}

// Makes sure the configured temporary directory exists, creating it if needed and otherwise
// switching to the system's. The switch isn't marked as a change, so it reaches the file only with
// a later edit.
void TConfiguration::CheckTemporaryDirectory() {
  TLock lock(FSection);
  std::string& directory = FState.Settings.TemporaryDirectory;
  std::error_code error;
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return;
  std::filesystem::create_directories(directory, error);
  // The error of the creation is tested before is_directory reuses the same variable and
  // overwrites it.
  if (error || !std::filesystem::is_directory(directory, error)) directory = GetTempDirectory();
}

// ---- Server settings and access ------------------------------------------------

TConfigServer TConfiguration::GetServer() const {
  TLock lock(FSection);
  return {FState.Settings, FState.AuthorizedAddresses, FState.BlockedAddresses};
}

// Replaces settings and both address lists as a whole, so a caller changing one value starts from
// GetServer. Limits are not part of this and keep their values.
void TConfiguration::ModifyServer(const TConfigServer& Server) {
  TLock lock(FSection);
  FState.Settings = Server.Settings;
  FState.AuthorizedAddresses = Server.AuthorizedAddresses;
  FState.BlockedAddresses = Server.BlockedAddresses;
  Changed();
}

TConfigLimits TConfiguration::GetLimits() const {
  TLock lock(FSection);
  return FState.Limits;
}

void TConfiguration::ModifyLimits(const TConfigLimits& Limits) {
  TLock lock(FSection);
  FState.Limits = Limits;
  Changed();
}

bool TConfiguration::CheckIPAddress(std::string_view RemoteIPAddress) const {
  TLock lock(FSection);
  return AnyMatches(RemoteIPAddress, FState.AuthorizedAddresses) &&
         !AnyMatches(RemoteIPAddress, FState.BlockedAddresses);
}

// The name is compared without regard to case, the password byte for byte. An unknown user and a
// wrong password give the same false. Connections aren't counted here but in
// CheckUserMaxConnections.
bool TConfiguration::LoginUser(std::string_view UserToLogin, std::string_view PasswordToUse) const {
  TLock lock(FSection);
  auto user = FState.Users.find(std::string(UserToLogin));
  return user != FState.Users.end() && SamePassword(user->second.Password, PasswordToUse);
}

bool TConfiguration::CheckForAdministrator(std::string_view UserName) const {
  TLock lock(FSection);
  auto user = FState.Users.find(std::string(UserName));
  return user != FState.Users.end() && user->second.Administrator;
}

// Checks the limit and takes a connection in one step under the lock, so two logins can't both get
// the last place. Each true result needs a later DisconnectUser to give the place back.
bool TConfiguration::CheckUserMaxConnections(std::string_view UserName) {
  TLock lock(FSection);
  auto user = FState.Users.find(std::string(UserName));
  // With a limit of 100, the 100th connection passes (99 + 1 > 100 is false) and the next is
  // refused. The sum is an int, so a count of 65535 doesn't wrap to 0. A limit of 0 refuses
  // everyone.
  if (user == FState.Users.end() || user->second.CurConnections + 1 > user->second.MaxConnections) return false;
  ++user->second.CurConnections;
  return true;
}

void TConfiguration::DisconnectUser(std::string_view UserName) {
  TLock lock(FSection);
  auto user = FState.Users.find(std::string(UserName));
  // The count may already be 0, for instance when the user was deleted and added again while
  // connected; the test keeps it from wrapping to 65535.
  if (user != FState.Users.end() && user->second.CurConnections > 0) --user->second.CurConnections;
}

// ---- Users ------------------------------------------------------------------------

void TConfiguration::GetUserList(std::vector<std::string>& List) const {
  TLock lock(FSection);
  AppendNames(FState.Users, List);
}

// A taken name, in whatever case, returns false without touching the existing user or writing the
// file. FullName isn't among the fields set here and stays empty.
bool TConfiguration::AddUser(const std::string& UserName, const TConfigUserFields& Fields) {
  TLock lock(FSection);
  TConfigUser user{.Password = Fields.Password, .Description = Fields.Description,
                   .Administrator = Fields.Administrator, .MaxConnections = Fields.MaxConnections};
  if (!FState.Users.emplace(UserName, std::move(user)).second) return false;
  Changed();
  return true;
}

// Edits the user in place, so FullName and the count of open connections survive. A limit lowered
// below that count closes nothing; it only refuses new connections until enough have ended.
bool TConfiguration::ModifyUser(const std::string& UserName, const TConfigUserFields& Fields) {
  TLock lock(FSection);
  auto user = FState.Users.find(UserName);
  if (user == FState.Users.end()) return false;
  user->second.Password = Fields.Password;
  user->second.Description = Fields.Description;
  user->second.Administrator = Fields.Administrator;
  user->second.MaxConnections = Fields.MaxConnections;
  Changed();
  return true;
}

bool TConfiguration::ModifyUserPassword(const std::string& UserName, const std::string& UserPassword) {
  TLock lock(FSection);
  auto user = FState.Users.find(UserName);
  if (user == FState.Users.end()) return false;
  user->second.Password = UserPassword;
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(const std::string& UserName) {
  TLock lock(FSection);
  if (FState.Users.erase(UserName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetUser(const std::string& UserName, TConfigUserFields& Fields) const {
  TLock lock(FSection);
  auto user = FState.Users.find(UserName);
  if (user == FState.Users.end()) return false;
  Fields = {user->second.Password, user->second.Description, user->second.Administrator,
            user->second.MaxConnections};
  return true;
}

// ---- Databases ----------------------------------------------------------------------

void TConfiguration::GetDatabaseList(std::string_view UserName, bool CheckForAdmin,
                                     std::vector<std::string>& List) const {
  TLock lock(FSection);
  // With CheckForAdmin false the list is unfiltered and UserName isn't looked at. With it true,
  // administrators see all databases and others just those where their matching entry includes
  // reading.
  const bool all = !CheckForAdmin || CheckForAdministrator(UserName);
  for (const auto& [name, database] : FState.Databases) {
    if (all || (Authorize(database.AuthorizedUsers, UserName) & RightBit(drRead))) List.push_back(name);
  }
}

void TConfiguration::GetAllDatabaseList(std::vector<std::string>& List) const {
  TLock lock(FSection);
  AppendNames(FState.Databases, List);
}

bool TConfiguration::GetDatabaseUserList(const std::string& DatabaseName, std::vector<std::string>& List) const {
  TLock lock(FSection);
  return GetEntryNames(FState.Databases, DatabaseName, List);
}

// Decides whether the user may open the database and, if so, yields its directory. An unknown
// database and a missing read right both give false and leave DataPath unchanged.
bool TConfiguration::CheckForDatabase(std::string_view UserName, const std::string& DatabaseName,
                                      std::string& DataPath) const {
  TLock lock(FSection);
  auto database = FState.Databases.find(DatabaseName);
  if (database == FState.Databases.end()) return false;
  if (!CheckForAdministrator(UserName) && !(Authorize(database->second.AuthorizedUsers, UserName) & RightBit(drRead))) {
    return false;
  }
  // Expanded at each call because the path is stored as entered; a relative one follows the
  // current directory, and an empty one means that directory itself.
  DataPath = database->second.Path.empty() ? GetCurrentDirectoryName() : ExpandPath(database->second.Path);
  return true;
}

TRightsSet TConfiguration::GetDatabaseRights(std::string_view UserName, const std::string& DatabaseName) const {
  TLock lock(FSection);
  // Tested before the lookup, so an administrator gets full rights even for a name that isn't in
  // the list, where others get 0.
  if (CheckForAdministrator(UserName)) return GetAdminRights();
  auto database = FState.Databases.find(DatabaseName);
  return database == FState.Databases.end() ? 0 : Authorize(database->second.AuthorizedUsers, UserName);
}

bool TConfiguration::AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                 const std::string& DataPath, bool& DirectoryError) {
  TLock lock(FSection);
  DirectoryError = false;
  // The name is tested before the directory, because DirectoryAccepted may create one on disk and
  // a taken name should leave no trace.
  if (FState.Databases.count(DatabaseName) != 0) return false;
  DirectoryError = !DirectoryAccepted(DataPath);
  if (DirectoryError) return false;
  // Only the delimiters are converted; the path isn't made absolute, so GetDatabase returns it
  // nearly as entered.
  FState.Databases.emplace(DatabaseName,
                           TConfigDatabase{.Path = ConvertPathDelimiters(DataPath), .Description = DatabaseDescription});
  Changed();
  return true;
}

// Both checks come before the first assignment, so a refusal changes nothing in the state.
// DirectoryError tells a rejected directory from an unknown database. The list of authorized users
// is kept.
bool TConfiguration::ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                    const std::string& DataPath, bool& DirectoryError) {
  TLock lock(FSection);
  DirectoryError = false;
  auto database = FState.Databases.find(DatabaseName);
  if (database == FState.Databases.end()) return false;
  DirectoryError = !DirectoryAccepted(DataPath);
  if (DirectoryError) return false;
  database->second.Description = DatabaseDescription;
  database->second.Path = ConvertPathDelimiters(DataPath);
  Changed();
  return true;
}

// Removes the configuration item together with its user entries; nothing in its directory is
// touched.
bool TConfiguration::DeleteDatabase(const std::string& DatabaseName) {
  TLock lock(FSection);
  if (FState.Databases.erase(DatabaseName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                 std::string& DataPath) const {
  TLock lock(FSection);
  auto database = FState.Databases.find(DatabaseName);
  if (database == FState.Databases.end()) return false;
  DatabaseDescription = database->second.Description;
  DataPath = database->second.Path;
  return true;
}

// AuthorizedUser may be a name or a pattern and isn't checked against the user list.
bool TConfiguration::AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                     TRightsSet Rights) {
  TLock lock(FSection);
  if (!AddEntry<TConfigDatabaseUser>(FState.Databases, DatabaseName, AuthorizedUser, Rights)) return false;
  Changed();
  return true;
}

// Rights replaces the stored set instead of adding to it: 1 given over a stored 5 leaves 1.
bool TConfiguration::ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                        TRightsSet Rights) {
  TLock lock(FSection);
  if (!ModifyEntry(FState.Databases, DatabaseName, AuthorizedUser, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) {
  TLock lock(FSection);
  if (!DeleteEntry(FState.Databases, DatabaseName, AuthorizedUser)) return false;
  Changed();
  return true;
}

// Returns what this entry stores; for the rights a user really has, GetDatabaseRights applies
// patterns and the administrator flag.
bool TConfiguration::GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                     TRightsSet& UserRights) const {
  TLock lock(FSection);
  return GetEntry(FState.Databases, DatabaseName, AuthorizedUser, UserRights);
}

// ---- Server procedures ----------------------------------------------------------------

void TConfiguration::GetProcedureList(std::string_view UserName, bool CheckForAdmin,
                                      std::vector<std::string>& List) const {
  TLock lock(FSection);
  const bool all = !CheckForAdmin || CheckForAdministrator(UserName);
  for (const auto& [name, procedure] : FState.Procedures) {
    if (all || (Authorize(procedure.AuthorizedUsers, UserName) & RightBit(prExecute))) List.push_back(name);
  }
}

void TConfiguration::GetAllProcedureList(std::vector<std::string>& List) const {
  TLock lock(FSection);
  AppendNames(FState.Procedures, List);
}

bool TConfiguration::GetProcedureUserList(const std::string& ProcedureName, std::vector<std::string>& List) const {
  TLock lock(FSection);
  return GetEntryNames(FState.Procedures, ProcedureName, List);
}

// The procedure has to exist even for an administrator, unlike in GetDatabaseRights. Others need
// the execute right in the first entry that matches them.
bool TConfiguration::CheckForProcedure(std::string_view UserName, const std::string& ProcedureName) const {
  TLock lock(FSection);
  auto procedure = FState.Procedures.find(ProcedureName);
  if (procedure == FState.Procedures.end()) return false;
  return CheckForAdministrator(UserName) ||
         (Authorize(procedure->second.AuthorizedUsers, UserName) & RightBit(prExecute)) != 0;
}

bool TConfiguration::AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  TLock lock(FSection);
  if (!FState.Procedures.emplace(ProcedureName, TConfigProcedure{.Description = ProcedureDescription}).second) {
    return false;
  }
  Changed();
  return true;
}

// Changes the description only; the user entries stay.
bool TConfiguration::ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  TLock lock(FSection);
  auto procedure = FState.Procedures.find(ProcedureName);
  if (procedure == FState.Procedures.end()) return false;
  procedure->second.Description = ProcedureDescription;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(const std::string& ProcedureName) {
  TLock lock(FSection);
  if (FState.Procedures.erase(ProcedureName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const {
  TLock lock(FSection);
  auto procedure = FState.Procedures.find(ProcedureName);
  if (procedure == FState.Procedures.end()) return false;
  ProcedureDescription = procedure->second.Description;
  return true;
}

bool TConfiguration::AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                      TRightsSet Rights) {
  TLock lock(FSection);
  if (!AddEntry<TConfigProcedureUser>(FState.Procedures, ProcedureName, AuthorizedUser, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                         TRightsSet Rights) {
  TLock lock(FSection);
  if (!ModifyEntry(FState.Procedures, ProcedureName, AuthorizedUser, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) {
  TLock lock(FSection);
  if (!DeleteEntry(FState.Procedures, ProcedureName, AuthorizedUser)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                      TRightsSet& UserRights) const {
  TLock lock(FSection);
  return GetEntry(FState.Procedures, ProcedureName, AuthorizedUser, UserRights);
}

// ---- Scheduled events ----------------------------------------------------------------------

void TConfiguration::GetEventList(std::vector<std::string>& List) const {
  TLock lock(FSection);
  AppendNames(FState.Events, List);
}

// The event starts with LastRun 0, which means never, and not in progress.
bool TConfiguration::AddEvent(const std::string& EventName, const TConfigSchedule& Schedule) {
  TLock lock(FSection);
  if (!FState.Events.emplace(EventName, TConfigEvent{.Schedule = Schedule}).second) return false;
  Changed();
  return true;
}

// Only the schedule is replaced, so the last run and a run in progress are still known afterwards.
bool TConfiguration::ModifyEvent(const std::string& EventName, const TConfigSchedule& Schedule) {
  TLock lock(FSection);
  auto event = FState.Events.find(EventName);
  if (event == FState.Events.end()) return false;
  event->second.Schedule = Schedule;
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(const std::string& EventName) {
  TLock lock(FSection);
  if (FState.Events.erase(EventName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetEvent(const std::string& EventName, TConfigSchedule& Schedule, plat::TDateTime& LastRun,
                              bool& InProgress) const {
  TLock lock(FSection);
  auto event = FState.Events.find(EventName);
  if (event == FState.Events.end()) return false;
  Schedule = event->second.Schedule;
  LastRun = event->second.LastRun;
  InProgress = event->second.InProgress;
  return true;
}

// Marks the start or end of a run. Changed isn't called, because neither the flag nor StartRun is
// stored in the file.
bool TConfiguration::ModifyEventInProgress(const std::string& EventName, bool EventInProgress) {
  TLock lock(FSection);
  auto event = FState.Events.find(EventName);
  if (event == FState.Events.end()) return false;
  event->second.InProgress = EventInProgress;
  // Stamped at the start only, so that clearing the flag leaves the time for ModifyEventLastRun.
  if (EventInProgress) event->second.StartRun = plat::Now();
  return true;
}

// Records when the run began, not when it ended: started at 02:00 and finished at 02:20, LastRun
// is 02:00. ModifyEventInProgress must have been called with true before, or StartRun is still 0
// and the event counts as never run.
bool TConfiguration::ModifyEventLastRun(const std::string& EventName) {
  TLock lock(FSection);
  auto event = FState.Events.find(EventName);
  if (event == FState.Events.end()) return false;
  event->second.LastRun = event->second.StartRun;
  Changed();
  return true;
}

}  // namespace nimbra
