/*
 * Turns each administration operation on a remote session into one numbered request and one reply.
 * Public members supply up to two callbacks, one packing the arguments and one unpacking the
 * answer, and Call runs them around the send; ReadNames, ReadValue, ReadDouble, ReadText, ReadFlag
 * and SendUser wrap Call for the request shapes that recur. The shared state is the session
 * reference, whose connection holds the request being built and the reply being read. Values carry
 * no names here, so the order and width of the pack and unpack calls are the protocol and must
 * match the server's. On a local session Call sends nothing and results keep their starting
 * values.
 */
#include "engine/core/remote_administration.h"

#include <algorithm>

#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/request_table.h"

namespace nimbra {
namespace {

// The codes of this family (their constant names come from
// TranslateRequestConstant).
enum TAdminCode : uint16_t {
  // These numbers travel in the request, so an existing one must not be renumbered. Where
  // databases and procedures have matching operations, the procedure code is the database code
  // plus one, as in 900 and 901 or 990 and 991.
  kChangePassword = 840,
  kGetUserNames = 850,
  kAddUser = 860,
  kModifyUser = 870,
  kDeleteUser = 880,
  kGetUser = 890,
  kGetDatabaseNames = 900,
  kGetProcedureNames = 901,
  kAddDatabase = 910,
  kAddProcedure = 911,
  kModifyDatabase = 920,
  kModifyProcedure = 921,
  kDeleteDatabase = 930,
  kDeleteProcedure = 931,
  kGetDatabase = 940,
  kGetProcedure = 941,
  kGetDatabaseUserNames = 950,
  kGetProcedureUserNames = 951,
  kAddDatabaseUser = 960,
  kAddProcedureUser = 961,
  kModifyDatabaseUser = 970,
  kModifyProcedureUser = 971,
  kDeleteDatabaseUser = 980,
  kDeleteProcedureUser = 981,
  kGetDatabaseUser = 990,
  kGetProcedureUser = 991,
  kGetEventNames = 1000,
  kAddEvent = 1010,
  kModifyEvent = 1020,
  kDeleteEvent = 1030,
  kGetEvent = 1040,
  kModifyConfig = 1050,
  kGetConfig = 1060,
  kGetLogCount = 1070,
  kGetLogRecord = 1080,
  kGetServerName = 1090,
  kGetServerDescription = 1100,
  kStartServer = 1110,
  kStopServer = 1120,
  kGetUpTime = 1130,
  kGetMemoryUsage = 1140,
  kGetMainPort = 1150,
  kGetAdminPort = 1160,
  kGetMainAddress = 1170,
  kGetMainThreadCacheSize = 1171,
  kGetAdminAddress = 1180,
  kGetAdminThreadCacheSize = 1181,
  kGetSessions = 1190,
  kGetConnectedSessions = 1200,
  kGetSessionInfo = 1210,
  kDisconnectSession = 1220,
  kRemoveSession = 1230,
  kGetDateTime = 1240,
  kGetUTCDateTime = 1250,
  kCallProcedure = 1251,
};

// Servers before 4.09 keep no connection limit per user.
constexpr uint16_t kOldServerMaxConnections = 100;

// Copies the list in its order into the vector form that is handed to PackNameList; an empty list
// gives an empty vector.
std::vector<std::string> AddressNames(const plat::TStrings& List) {
  std::vector<std::string> names;
  for (int i = 0; i < List.Count(); ++i) names.push_back(List.Strings(i));
  return names;
}

// "4.44" from 44400: at least two decimals, none beyond the last digit
// that is not 0.
std::string VersionText(int64_t Version) {
  // Adding 10000 before dropping the first character keeps the leading zeros of the fraction: for
  // 40900 the remainder 900 becomes 10900, then "0900", so the text is "4.0900" and not "4.900".
  std::string text = std::to_string(Version / 10000) + "." + std::to_string(10000 + Version % 10000).substr(1);
  while (text.back() == '0' && text.size() > 4) text.pop_back();
  // Traced for 44400: "4.4400" loses two zeros and stops at "4.44". For 40000, "4.0000" stops at
  // "4.00", because the length test ends the loop while zeros still remain.
  return text;
}

}  // namespace

bool TRemoteAdministration::IsRemote() const { return FSession.IsRemote(); }

// Both numbers come from the connection object, so no request is sent. Only the version is scaled;
// the build number is appended as it is.
std::string TRemoteAdministration::GetRemoteEngineVersion() const {
  const TRemoteConnection& remote = FSession.Remote();
  return VersionText(remote.RemoteEngineVersion()) + " Build " + std::to_string(remote.RemoteEngineBuildNumber());
}

// Carries out one complete exchange for every member that talks to the server. The callbacks
// capture their caller's locals and arguments by reference, so they have to run before this
// returns. The result tells only whether a request was made; a server refusal leaves as an
// exception.
bool TRemoteAdministration::Call(uint16_t Code, const TValues& PackValues, const TValues& ReadReply) {
  // Tested before the connection is fetched, so neither callback runs on a local session and the
  // caller's preset values stand.
  if (!IsRemote()) return false;
  TRemoteConnection& remote = FSession.Remote();
  remote.Exchange([&] {
    // Comes before any packing because a pack callback may depend on the peer: SendUser asks for
    // the remote engine version to decide which fields to write.
    remote.CheckForConnection(true);
    remote.SetRequestCode(Code);
    remote.BeginPack();
    // Requests without arguments pass {}, which makes an empty std::function; calling that would
    // throw std::bad_function_call, hence the test here and the one on ReadReply.
    if (PackValues) PackValues(remote);
    remote.EndPack();
    remote.SendReceive();
    // Must precede ReadReply: a refusal is raised here, before the callback could take the reply
    // for ordinary values or touch the caller's outputs.
    remote.CheckForException();
    if (ReadReply) ReadReply(remote);
  });
  return true;
}

// Fetches a name list with any request whose reply is one list. PackValues is empty for the
// server-wide lists and packs the database or procedure name for the user lists.
void TRemoteAdministration::ReadNames(uint16_t Code, const TValues& PackValues, plat::TStrings& List,
                                      bool ClearFirst) {
  // Done outside Call, so the list is emptied on a local session too, and it stays empty if the
  // request then raises.
  if (ClearFirst) List.Clear();
  Call(Code, PackValues, [&](TRemoteConnection& R) {
    // The whole list is unpacked before the first Add, so a malformed reply adds no names. The
    // loop variable is a non-const reference so that each string can be moved out.
    for (std::string& name : UnpackNameList(R.ReplyReader())) List.Add(std::move(name));
  });
}

// T fixes the width read from the reply and has to be the width the server packed: int64_t for the
// up time, int32_t for the ports and counts. The template can stay in this source file because it
// is private and used only here.
template <typename T>
T TRemoteAdministration::ReadValue(uint16_t Code) {
  // Value-initialized to 0, which is what a local session returns.
  T value{};
  Call(Code, {}, [&](TRemoteConnection& R) { value = R.UnpackInt<T>(); });
  return value;
}

double TRemoteAdministration::ReadDouble(uint16_t Code) {
  double value = 0;
  Call(Code, {}, [&](TRemoteConnection& R) { value = R.UnpackDouble(); });
  return value;
}

// Empty text can mean either a local session or a server that sent an empty string; the caller
// can't tell them apart from the result.
std::string TRemoteAdministration::ReadText(uint16_t Code) {
  std::string text;
  Call(Code, {}, [&](TRemoteConnection& R) { text = R.UnpackString(); });
  return text;
}

// Sends one int32_t and reads one boolean. False is also the result on a local session, where
// nothing was asked.
bool TRemoteAdministration::ReadFlag(uint16_t Code, int32_t Argument) {
  bool flag = false;
  Call(Code, [&](TRemoteConnection& R) { R.PackInt<int32_t>(Argument); },
       [&](TRemoteConnection& R) { flag = R.UnpackBool(); });
  return flag;
}

// ---- Users ----------------------------------------------------------------------

void TRemoteAdministration::GetRemoteUserNames(plat::TStrings& List) { ReadNames(kGetUserNames, {}, List, true); }

void TRemoteAdministration::GetRemoteUser(std::string_view UserName, TRemoteUser& User) {
  Call(kGetUser, [&](TRemoteConnection& R) { R.PackString(UserName); },
       [&](TRemoteConnection& R) {
         // The reading order mirrors SendUser without the user name: password, description,
         // administrator flag, then the limit. A change to one side needs the same change to the
         // other.
         User.Password = R.UnpackString();
         User.Description = R.UnpackString();
         User.IsAdministrator = R.UnpackBool();
         // An older server's reply ends after the administrator flag, so reading a limit would run
         // past its values; the constant 100 is filled in instead.
         User.MaxConnections = PeerHas(R.RemoteEngineVersion(), vgUserMaxConnections) ? R.UnpackInt<uint16_t>()
                                                                                      : kOldServerMaxConnections;
       });
}

// Shared by adding and modifying, whose requests differ only in their code. The name is packed
// separately because TRemoteUser has no name field.
void TRemoteAdministration::SendUser(uint16_t Code, std::string_view UserName, const TRemoteUser& User) {
  Call(Code, [&](TRemoteConnection& R) {
    R.PackString(UserName);
    R.PackString(User.Password);
    R.PackString(User.Description);
    R.PackBool(User.IsAdministrator);
    // The same version test as in GetRemoteUser, so both directions agree on the layout. For an
    // older server the caller's limit is dropped without notice.
    if (PeerHas(R.RemoteEngineVersion(), vgUserMaxConnections)) R.PackInt<uint16_t>(User.MaxConnections);
  });
}

void TRemoteAdministration::AddRemoteUser(std::string_view UserName, const TRemoteUser& User) {
  SendUser(kAddUser, UserName, User);
}

// The request carries the whole record, not just the changes, so a caller altering one field
// should first fill User through GetRemoteUser. It holds a single name and therefore has no way to
// ask for a rename.
void TRemoteAdministration::ModifyRemoteUser(std::string_view UserName, const TRemoteUser& User) {
  SendUser(kModifyUser, UserName, User);
}

// Needs only the name and the new password, so the caller does not have to supply the description,
// flag and limit that ModifyRemoteUser sends.
void TRemoteAdministration::ModifyRemoteUserPassword(std::string_view UserName, std::string_view UserPassword) {
  Call(kChangePassword, [&](TRemoteConnection& R) {
    R.PackString(UserName);
    R.PackString(UserPassword);
  });
}

void TRemoteAdministration::DeleteRemoteUser(std::string_view UserName) {
  Call(kDeleteUser, [&](TRemoteConnection& R) { R.PackString(UserName); });
}

// ---- Databases and procedures -------------------------------------------------------

void TRemoteAdministration::GetRemoteDatabaseNames(plat::TStrings& List) {
  ReadNames(kGetDatabaseNames, {}, List, true);
}

// The reply holds just the description and the path, in that order; the name is not sent back. On
// a local session both strings keep what the caller had in them.
void TRemoteAdministration::GetRemoteDatabase(std::string_view DatabaseName, std::string& Description,
                                              std::string& ServerPath) {
  Call(kGetDatabase, [&](TRemoteConnection& R) { R.PackString(DatabaseName); },
       [&](TRemoteConnection& R) {
         Description = R.UnpackString();
         ServerPath = R.UnpackString();
       });
}

void TRemoteAdministration::AddRemoteDatabase(std::string_view DatabaseName, std::string_view Description,
                                              std::string_view ServerPath) {
  Call(kAddDatabase, [&](TRemoteConnection& R) {
    // The braced list is walked from left to right, so the name goes first, then the description
    // and the path. Reordering it would still compile, since all three have the same type, but
    // would change the request.
    for (std::string_view text : {DatabaseName, Description, ServerPath}) R.PackString(text);
  });
}

void TRemoteAdministration::ModifyRemoteDatabase(std::string_view DatabaseName, std::string_view Description,
                                                 std::string_view ServerPath) {
  Call(kModifyDatabase, [&](TRemoteConnection& R) {
    for (std::string_view text : {DatabaseName, Description, ServerPath}) R.PackString(text);
  });
}

void TRemoteAdministration::DeleteRemoteDatabase(std::string_view DatabaseName) {
  Call(kDeleteDatabase, [&](TRemoteConnection& R) { R.PackString(DatabaseName); });
}

void TRemoteAdministration::GetRemoteDatabaseUserNames(std::string_view DatabaseName, plat::TStrings& List) {
  ReadNames(kGetDatabaseUserNames, [&](TRemoteConnection& R) { R.PackString(DatabaseName); }, List, true);
}

// UserRights is written only from a reply, so on a local session it keeps the caller's value and
// should be initialized beforehand.
void TRemoteAdministration::GetRemoteDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                                                  int32_t& UserRights) {
  Call(kGetDatabaseUser,
       [&](TRemoteConnection& R) {
         R.PackString(DatabaseName);
         R.PackString(AuthorizedUser);
       },
       [&](TRemoteConnection& R) { UserRights = R.UnpackInt<int32_t>(); });
}

void TRemoteAdministration::AddRemoteDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                                                  int32_t Rights) {
  Call(kAddDatabaseUser, [&](TRemoteConnection& R) {
    R.PackString(DatabaseName);
    R.PackString(AuthorizedUser);
    // The rights go last, after both names, as one int32_t passed through unchanged;
    // GetRemoteDatabaseUser reads them back at the same width.
    R.PackInt<int32_t>(Rights);
  });
}

void TRemoteAdministration::ModifyRemoteDatabaseUser(std::string_view DatabaseName,
                                                     std::string_view AuthorizedUser, int32_t Rights) {
  Call(kModifyDatabaseUser, [&](TRemoteConnection& R) {
    R.PackString(DatabaseName);
    R.PackString(AuthorizedUser);
    R.PackInt<int32_t>(Rights);
  });
}

void TRemoteAdministration::DeleteRemoteDatabaseUser(std::string_view DatabaseName,
                                                     std::string_view AuthorizedUser) {
  Call(kDeleteDatabaseUser, [&](TRemoteConnection& R) {
    R.PackString(DatabaseName);
    R.PackString(AuthorizedUser);
  });
}

void TRemoteAdministration::GetRemoteProcedureNames(plat::TStrings& List) {
  ReadNames(kGetProcedureNames, {}, List, true);
}

void TRemoteAdministration::GetRemoteProcedure(std::string_view ProcedureName, std::string& Description) {
  Call(kGetProcedure, [&](TRemoteConnection& R) { R.PackString(ProcedureName); },
       [&](TRemoteConnection& R) { Description = R.UnpackString(); });
}

void TRemoteAdministration::AddRemoteProcedure(std::string_view ProcedureName, std::string_view Description) {
  Call(kAddProcedure, [&](TRemoteConnection& R) {
    R.PackString(ProcedureName);
    R.PackString(Description);
  });
}

void TRemoteAdministration::ModifyRemoteProcedure(std::string_view ProcedureName, std::string_view Description) {
  Call(kModifyProcedure, [&](TRemoteConnection& R) {
    R.PackString(ProcedureName);
    R.PackString(Description);
  });
}

void TRemoteAdministration::DeleteRemoteProcedure(std::string_view ProcedureName) {
  Call(kDeleteProcedure, [&](TRemoteConnection& R) { R.PackString(ProcedureName); });
}

void TRemoteAdministration::GetRemoteProcedureUserNames(std::string_view ProcedureName, plat::TStrings& List) {
  ReadNames(kGetProcedureUserNames, [&](TRemoteConnection& R) { R.PackString(ProcedureName); }, List, true);
}

// The same exchange as GetRemoteDatabaseUser under the procedure code, with the procedure name in
// place of the database name.
void TRemoteAdministration::GetRemoteProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                                                   int32_t& UserRights) {
  Call(kGetProcedureUser,
       [&](TRemoteConnection& R) {
         R.PackString(ProcedureName);
         R.PackString(AuthorizedUser);
       },
       [&](TRemoteConnection& R) { UserRights = R.UnpackInt<int32_t>(); });
}

void TRemoteAdministration::AddRemoteProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                                                   int32_t Rights) {
  Call(kAddProcedureUser, [&](TRemoteConnection& R) {
    R.PackString(ProcedureName);
    R.PackString(AuthorizedUser);
    R.PackInt<int32_t>(Rights);
  });
}

void TRemoteAdministration::ModifyRemoteProcedureUser(std::string_view ProcedureName,
                                                      std::string_view AuthorizedUser, int32_t Rights) {
  Call(kModifyProcedureUser, [&](TRemoteConnection& R) {
    R.PackString(ProcedureName);
    R.PackString(AuthorizedUser);
    R.PackInt<int32_t>(Rights);
  });
}

void TRemoteAdministration::DeleteRemoteProcedureUser(std::string_view ProcedureName,
                                                      std::string_view AuthorizedUser) {
  Call(kDeleteProcedureUser, [&](TRemoteConnection& R) {
    R.PackString(ProcedureName);
    R.PackString(AuthorizedUser);
  });
}

// ---- Events ---------------------------------------------------------------------------

void TRemoteAdministration::GetRemoteEventNames(plat::TStrings& List) { ReadNames(kGetEventNames, {}, List, true); }

void TRemoteAdministration::GetRemoteEvent(std::string_view EventName, TServerEvent& Event) {
  Call(kGetEvent, [&](TRemoteConnection& R) { R.PackString(EventName); },
       [&](TRemoteConnection& R) {
         // Reads into a local first, so a reply that fails to unpack partway leaves the caller's
         // Event as it was.
         TServerEvent read = UnpackServerEvent(R.ReplyReader());
         // The last run time follows the packed event as a separate double, so it has to be read
         // after UnpackServerEvent. Adding and modifying pack nothing after the event itself.
         read.EventLastRun = R.UnpackDouble();
         Event = std::move(read);
       });
}

void TRemoteAdministration::AddRemoteEvent(std::string_view EventName, const TServerEvent& Event) {
  Call(kAddEvent, [&](TRemoteConnection& R) {
    R.PackString(EventName);
    PackServerEvent(R.RequestWriter(), Event);
  });
}

void TRemoteAdministration::ModifyRemoteEvent(std::string_view EventName, const TServerEvent& Event) {
  Call(kModifyEvent, [&](TRemoteConnection& R) {
    R.PackString(EventName);
    PackServerEvent(R.RequestWriter(), Event);
  });
}

void TRemoteAdministration::DeleteRemoteEvent(std::string_view EventName) {
  Call(kDeleteEvent, [&](TRemoteConnection& R) { R.PackString(EventName); });
}

// ---- Settings and log ---------------------------------------------------------------------

void TRemoteAdministration::GetRemoteConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses,
                                            plat::TStrings& BlockedAddresses) {
  Call(kGetConfig, {}, [&](TRemoteConnection& R) {
    // Everything, both address lists included, is unpacked into locals before any argument
    // changes, so a malformed reply leaves all three arguments untouched.
    TServerConfig read;
    read.DenyLogins = R.UnpackBool();
    // Five consecutive 16-bit values share one loop over pointers to their fields. The order must
    // stay that of the list in ModifyRemoteConfig, as nothing in the values would reveal a swap.
    for (uint16_t* value : {&read.MaxConnections, &read.ConnectTimeout, &read.DeadSessionInterval,
                            &read.DeadSessionExpires, &read.MaxDeadSessions}) {
      *value = R.UnpackInt<uint16_t>();
    }
    read.TempDirectory = R.UnpackString();
    // The authorized list comes before the blocked one. Both have the same form, so exchanging
    // these two reads would silently swap their meanings.
    std::vector<std::string> authorized = UnpackNameList(R.ReplyReader());
    std::vector<std::string> blocked = UnpackNameList(R.ReplyReader());
    Config = std::move(read);
    // Adds to what the lists already hold; a caller that refreshes its settings with the same
    // lists must clear them first or the addresses appear twice.
    for (std::string& address : authorized) AuthorizedAddresses.Add(std::move(address));
    for (std::string& address : blocked) BlockedAddresses.Add(std::move(address));
  });
}

// Sends the full configuration and both complete lists, in the order GetRemoteConfig reads them.
// To change one setting, read the configuration first and send it back with that field altered.
void TRemoteAdministration::ModifyRemoteConfig(const TServerConfig& Config, const plat::TStrings& AuthorizedAddresses,
                                               const plat::TStrings& BlockedAddresses) {
  Call(kModifyConfig, [&](TRemoteConnection& R) {
    R.PackBool(Config.DenyLogins);
    for (uint16_t value : {Config.MaxConnections, Config.ConnectTimeout, Config.DeadSessionInterval,
                           Config.DeadSessionExpires, Config.MaxDeadSessions}) {
      R.PackInt<uint16_t>(value);
    }
    R.PackString(Config.TempDirectory);
    PackNameList(R.RequestWriter(), AddressNames(AuthorizedAddresses));
    PackNameList(R.RequestWriter(), AddressNames(BlockedAddresses));
  });
}

int32_t TRemoteAdministration::GetRemoteLogCount() { return ReadValue<int32_t>(kGetLogCount); }

TDataLogRecord TRemoteAdministration::GetRemoteLogRecord(int32_t Number) {
  // Decoding an all-zero block gives the record defined contents, and this is what a local session
  // returns.
  TDataLogRecord record = DecodeDataLogRecord(TDataLogRecordBytes{});
  Call(kGetLogRecord, [&](TRemoteConnection& R) { R.PackInt<int32_t>(Number); },
       [&](TRemoteConnection& R) {
         TDataLogRecordBytes bytes;
         // Takes exactly the size of the encoded record, which DecodeDataLogRecord then turns into
         // fields; the fixed block is the unit here, not the separate values.
         R.UnpackFixed(bytes.data(), bytes.size());
         record = DecodeDataLogRecord(bytes);
       });
  return record;
}

// ---- Server state ------------------------------------------------------------------------------

void TRemoteAdministration::StartRemoteServer() { Call(kStartServer, {}); }
// The {} stands for no arguments, and ReadReply is left at its empty default. The exchange still
// receives the reply and checks it, so a refusal to stop is raised here.
void TRemoteAdministration::StopRemoteServer() { Call(kStopServer, {}); }
// The one plain integer here that is read as 64 bits; reading it with int32_t would not match the
// width in the reply.
int64_t TRemoteAdministration::GetRemoteUpTime() { return ReadValue<int64_t>(kGetUpTime); }

double TRemoteAdministration::GetRemoteMemoryUsage() { return ReadDouble(kGetMemoryUsage); }

int32_t TRemoteAdministration::GetRemoteMainPort() { return ReadValue<int32_t>(kGetMainPort); }
int32_t TRemoteAdministration::GetRemoteAdminPort() { return ReadValue<int32_t>(kGetAdminPort); }
std::string TRemoteAdministration::GetRemoteMainAddress() { return ReadText(kGetMainAddress); }
int32_t TRemoteAdministration::GetRemoteMainThreadCacheSize() { return ReadValue<int32_t>(kGetMainThreadCacheSize); }
std::string TRemoteAdministration::GetRemoteAdminAddress() { return ReadText(kGetAdminAddress); }
int32_t TRemoteAdministration::GetRemoteAdminThreadCacheSize() {
  return ReadValue<int32_t>(kGetAdminThreadCacheSize);
}
std::string TRemoteAdministration::GetRemoteServerName() { return ReadText(kGetServerName); }
std::string TRemoteAdministration::GetRemoteServerDescription() { return ReadText(kGetServerDescription); }
int32_t TRemoteAdministration::GetRemoteSessionCount() { return ReadValue<int32_t>(kGetSessions); }
int32_t TRemoteAdministration::GetRemoteConnectedSessionCount() { return ReadValue<int32_t>(kGetConnectedSessions); }

bool TRemoteAdministration::GetRemoteSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) {
  bool found = false;
  Call(kGetSessionInfo, [&](TRemoteConnection& R) { R.PackInt<int32_t>(SessionNum); },
       [&](TRemoteConnection& R) {
         found = R.UnpackBool();
         // This return leaves only the callback. The session's fields are read only after a true
         // flag, so for an unknown number Info stays untouched and the method returns false.
         if (!found) return;
         TServerSessionInfo read;
         read.SessionID = R.UnpackInt<int32_t>();
         read.CreatedOn = R.UnpackDouble();
         read.LastConnectedOn = R.UnpackDouble();
         read.UserName = R.UnpackString();
         read.UserAddress = R.UnpackString();
         read.Encrypted = R.UnpackBool();
         read.LastUserAddress = R.UnpackString();
         // Assigned after the last field has been read, so Info is replaced as a whole or not at
         // all.
         Info = std::move(read);
       });
  return found;
}

// Takes a session ID, the value found in Info.SessionID, whereas GetRemoteSessionInfo is asked
// with a session number.
bool TRemoteAdministration::DisconnectRemoteSession(int32_t SessionID) {
  return ReadFlag(kDisconnectSession, SessionID);
}

bool TRemoteAdministration::RemoveRemoteSession(int32_t SessionID) { return ReadFlag(kRemoveSession, SessionID); }

double TRemoteAdministration::GetRemoteDateTime() { return ReadDouble(kGetDateTime); }

double TRemoteAdministration::GetRemoteUTCDateTime() { return ReadDouble(kGetUTCDateTime); }

// The input set is packed after the procedure name, and the reply is unpacked as a set of the same
// form. On a local session the result is a default-constructed set, with no other sign that the
// procedure did not run.
TPackedParams TRemoteAdministration::CallRemoteProcedure(std::string_view ProcedureName,
                                                         const TPackedParams& InParams) {
  TPackedParams output;
  Call(
      kCallProcedure,
      [&](TRemoteConnection& R) {
        R.PackString(ProcedureName);
        PackParameterSet(R.RequestWriter(), InParams);
      },
      [&](TRemoteConnection& R) { output = UnpackParameterSet(R.ReplyReader()); });
  return output;
}

}  // namespace nimbra
