// Database-port handlers of the session's databases: table names, open and
// close, table passwords, transactions, backup, backup information and
// restore, and the server-information requests.
//
//   code  values after the database handle             reply
//   50    none                                        count 4, names
//   60    (no handle) name, KeepTablesOpen 1 (4.17)   handle 4, ReadOnly 1
//   70    none                                        empty
//   80    (no handle) password                        empty
//   90    (no handle) password                        empty
//   100   (no handle) none                            empty
//   110   count 4 and table names (4.06)              empty
//   120   ReleaseLocks 1, ForceFlush 1                empty
//   130   none                                        empty
//   131   file, description, Compression 1, count 4   succeeded 1
//         and names, SendProgress 1, SendLog 1
//   132   file                                        succeeded 1, description,
//                                                     date-time 8, count 4, names
//   133   file, count 4 and names, SendProgress 1,    succeeded 1
//         SendLog 1
// Backup files are plain names inside the database folder.
#include <functional>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/directory_statement.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/configuration.h"
#include "engine/server/confined_names.h"
#include "engine/server/data_server.h"
#include "engine/server/server_callbacks.h"
#include "engine/server/server_thread.h"
#include "engine/util/paths.h"
#include "platform/rtl/string_list.h"

namespace nimbra {
namespace {

// Appends without clearing, so callers pass a fresh list.
void FillList(plat::TStrings& List, const std::vector<std::string>& Names) {
  for (const std::string& name : Names) List.Add(name);
}

// The way back from FillList: copies the lines into the vector that PackNameList takes.
std::vector<std::string> ListLines(const plat::TStrings& List) {
  std::vector<std::string> lines;
  for (int i = 0; i < List.Count(); ++i) lines.push_back(List.Strings(i));
  return lines;
}

}  // namespace

void TServerThread::HandleGetTableNames(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  plat::TStringList names;
  // The names are complete before BeginReply, so an error while listing comes before any part of
  // the reply is packed.
  directory.ListTableNames(names, false);
  BeginReply();
  PackNameList(ListLines(names));
  EndPack();
}

void TServerThread::HandleOpenDataDirectory(TServerSession& Session) {
  const std::string name = UnpackString();
  // Older clients don't send this byte; reading it regardless would run past the end of their
  // request.
  const bool keep_tables_open = PeerHas(FClientVersion, vgKeepTablesOpen) ? UnpackBool() : false;
  TDataSession& data_session = Session.DataSession();
  TConfiguration& config = DataServer().Configuration();
  TDataDirectory* directory = nullptr;
  int32_t rights = 0;
  if (IsMemoryDatabase(name)) {
    // An in-memory database is opened without asking the configuration: the client's process name
    // takes the place of the folder, and the rights are the full administration rights.
    directory = data_session.OpenDataDirectory(name, Session.UserProcess(), keep_tables_open, true, false);
    rights = static_cast<int32_t>(TConfiguration::GetAdminRights());
  } else {
    std::string path;
    // Looks the name up for this user and fills path. The open below relies on RaiseError leaving
    // by exception, since path has no value otherwise.
    if (!config.CheckForDatabase(Session.UserName(), name, path)) {
      DataServer().Engine().RaiseError(NIMBRA_REMOTENODB, {.RemoteName = DataServer().Name(), .DatabaseName = name});
    }
    directory = data_session.OpenDataDirectory(name, path, keep_tables_open, true, true);
    rights = static_cast<int32_t>(config.GetDatabaseRights(Session.UserName(), name));
  }
  try {
    // The rights are set before the handle is packed, so the client can't use the database without
    // them.
    directory->SetServerRights(rights);
    BeginReply();
    PackInt<int32_t>(directory->Handle());
    PackBool(directory->ReadOnly());
    EndPack();
  } catch (...) {
    // The client has not received the handle and so could not close the database itself; the open
    // is undone here before the error goes on. The objects are forgotten first, because the close
    // may free the directory.
    ForgetDirectoryObjects(Session, *directory);
    data_session.CloseDataDirectory(directory, true);
    throw;
  }
}

// Only when this close frees the database do its objects leave the tables.
void TServerThread::ForgetDirectoryObjects(TServerSession& Session, TDataDirectory& Directory) {
  // Runs before the close, so the count still includes the use about to end: with 2, another
  // opening remains and everything stays; with 1, the database goes.
  if (Directory.UseCount() > 1) return;
  Session.ForgetLost(Directory);
  for (TDirectoryCursor* registered : Directory.DataCursorList()) {
    auto* cursor = static_cast<TDataCursor*>(registered);
    // A cursor on the directory's list need not be in the session's table. It is removed only when
    // its handle leads back to this very object, so an entry for another cursor is not taken out
    // by mistake.
    if (Session.FindDataCursor(cursor->Handle()) == cursor) Session.RemoveDataCursor(cursor);
  }
  for (TDirectoryStatement* statement : Directory.QueryStatementList()) Session.RemoveQueryStatement(statement);
}

void TServerThread::HandleCloseDataDirectory(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  // Must come before the close, which may free the directory together with the lists walked here.
  ForgetDirectoryObjects(Session, directory);
  // The directory may be gone after this call, so the reply below uses nothing of it.
  Session.DataSession().CloseDataDirectory(&directory, true);
  BeginReply();
  EndPack();
}

void TServerThread::HandleAddPassword(TServerSession& Session) {
  // The password is unpacked as the argument, so a request that can't be read raises before the
  // session changes.
  Session.DataSession().AddPassword(UnpackString());
  BeginReply();
  EndPack();
}

void TServerThread::HandleDeletePassword(TServerSession& Session) {
  Session.DataSession().DeletePassword(UnpackString());
  BeginReply();
  EndPack();
}

void TServerThread::HandleDeleteAllPasswords(TServerSession& Session) {
  Session.DataSession().DeleteAllPasswords();
  BeginReply();
  EndPack();
}

void TServerThread::HandleStartTransaction(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  std::vector<std::string> tables;
  // For an older client the list stays empty, the same as when a newer one sends a count of 0.
  if (PeerHas(FClientVersion, vgTransactionTables)) tables = UnpackNameList();
  for (const std::string& table : tables) {
    // The names come from the client and must be plain ones, without a path. One bad name refuses
    // the whole request before any transaction starts.
    if (!IsPlainName(table)) {
      DataServer().Engine().RaiseError(NIMBRA_REMOTENOTAUTH,
                                       {.UserName = Session.UserName(), .DatabaseName = directory.Name()});
    }
  }
  plat::TStringList list;
  FillList(list, tables);
  // An empty list is passed as nullptr, so "no tables named" has one form only. The pointer leads
  // to a local list and is good just for this call.
  directory.StartTransaction(true, tables.empty() ? nullptr : &list);
  BeginReply();
  EndPack();
}

void TServerThread::HandleCommitTransaction(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  // The request holds ReleaseLocks first, but CommitTransaction takes force_flush first. Both are
  // bool, so a mix-up would compile unnoticed; two separate statements also fix the reading order,
  // which call arguments would not.
  const bool release_locks = UnpackBool();
  const bool force_flush = UnpackBool();
  directory.CommitTransaction(force_flush, release_locks, true);
  BeginReply();
  EndPack();
}

void TServerThread::HandleRollbackTransaction(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  Session.ForgetLost(directory);
  directory.RollbackTransaction(true);
  BeginReply();
  EndPack();
}

void TServerThread::HandleBackup(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  // The right is checked before the rest of the request is read.
  Session.CheckBackup(directory);
  const std::string file = UnpackConfinedFileName(Session, directory);
  const std::string description = UnpackString();
  const auto compression = UnpackInt<uint8_t>();
  plat::TStringList tables;
  // The names must be unpacked before RunWithDirectoryCallbacks, which reads the two flags that
  // follow them in the request.
  FillList(tables, UnpackNameList());
  ReplySucceeded(RunWithDirectoryCallbacks(directory, [&](bool SendProgress, bool SendLog) {
    return directory.Backup(file, description, compression, tables, SendProgress, SendLog);
  }));
}

// The flags SendProgress and SendLog, then Run with the callbacks they ask
// for, the database marked busy for nested requests.
bool TServerThread::RunWithDirectoryCallbacks(TDataDirectory& Directory,
                                              const std::function<bool(bool, bool)>& Run) {
  // These flags are the last values of the request, so the caller must have unpacked all others by
  // now.
  const bool send_progress = UnpackBool();
  const bool send_log = UnpackBool();
  // Both guards end with this scope, also when Run raises: the callbacks go first, then the busy
  // mark, in reverse order of their declaration.
  TBusyObject busy(*this, &Directory);
  TDirectoryCallbackGuard callbacks(Directory, this, send_progress, send_log);
  return Run(send_progress, send_log);
}

// Its argument is worked out before the call, so the backup or restore is over and its callbacks
// are removed when BeginReply runs.
void TServerThread::ReplySucceeded(bool Succeeded) {
  BeginReply();
  PackBool(Succeeded);
  EndPack();
}

void TServerThread::HandleBackupInfo(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  // Reading what a backup contains asks for the restore right, not the backup right.
  Session.CheckRestore(directory);
  const std::string file = UnpackConfinedFileName(Session, directory);
  std::string description;
  plat::TDateTime date_time = 0;
  plat::TStringList tables;
  const bool succeeded = directory.BackupInfo(file, description, date_time, tables);
  BeginReply();
  // The other values are packed even after a failure, so the reply has one layout and the client
  // must look at this flag first.
  PackBool(succeeded);
  PackString(description);
  PackDouble(date_time);
  PackNameList(ListLines(tables));
  EndPack();
}

void TServerThread::HandleRestore(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  Session.CheckRestore(directory);
  const std::string file = UnpackConfinedFileName(Session, directory);
  // Unlike a backup request, this one has no description or compression between the file and the
  // names.
  plat::TStringList tables;
  FillList(tables, UnpackNameList());
  ReplySucceeded(RunWithDirectoryCallbacks(directory, [&](bool SendProgress, bool SendLog) {
    return directory.Restore(file, tables, SendProgress, SendLog);
  }));
}

void TServerThread::HandleInformation(TServerSession& Session) {
  // The request's own code goes along, so one function can answer the different information
  // requests; the port tells it where the request came in.
  HandleInformationRequest(RequestCode(), Session.UserName(), TServerPort::Database);
}

}  // namespace nimbra
