// TDataDirectory's requests to the server for a remote database (contract
// in data_directory.h).
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/remote_connection.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/request_table.h"
#include "platform/rtl/string_list.h"

namespace nimbra {
// Sends a database's operations to the server and takes in the replies. UnpackOpenReply stores the
// handle that RemoteRequest then puts in front of the values of each request, so the open reply
// has to be read before any of them can name the database. While a reply is awaited, filter,
// progress and log messages come back through CallbackHandler to this object. Reply values are
// read into locals first and reach members or the caller's outputs only after the reader has
// finished, so a reply that breaks off leaves no half-read result.
void TDataDirectory::UnpackOpenReply(TRemoteConnection& Remote) {
  const auto remote_id = Remote.UnpackInt<int32_t>();
  const bool read_only = Remote.UnpackBool();
  FRemoteID = remote_id;
  FReadOnly = read_only;
}

void TDataDirectory::CloseRemote() { RemoteRequest(REQUEST_CLOSEDATADIR, {}); }

TDirectoryCursor* TDataDirectory::FindCursorByRemoteID(int32_t ID) const {
  // Without this check a zero would match the first cursor in the list whose RemoteCursorID() is
  // 0.
  if (ID == 0) return nullptr;
  for (TDirectoryCursor* cursor : FDataCursorList)
    if (cursor->RemoteCursorID() == ID) return cursor;
  return nullptr;
}

// A handle in the message decides the cursor; Asker counts only when that handle is 0. If neither
// gives a cursor, the answer is false and no filter runs.
bool TDataDirectory::AnswerFilterCallback(const TCallbackMessage& Message, TDirectoryCursor* Asker) const {
  TDirectoryCursor* cursor = Message.CursorHandle != 0 ? FindCursorByRemoteID(Message.CursorHandle) : Asker;
  return cursor != nullptr && cursor->CallFilterCallback(Message);
}

// The result tells whether the type was handled, not what was answered: only the filter case sets
// Answer.Flag.
bool TDataDirectory::AnswerRemoteCallback(const TCallbackMessage& Message, TCallbackAnswer& Answer) {
  switch (Message.Type) {
    case ctFilterRecord:
      Answer.Flag = AnswerFilterCallback(Message, nullptr);
      return true;
    case ctSteppedProgress:
      DoSteppedProgress(Message.Text, Message.PercentDone);
      return true;
    case ctLogMessage:
      DoLog(Message.Text);
      return true;
    default:
      return false;
  }
}

// The function holds a bare this pointer, so it must not be called after the directory is gone.
std::function<bool(const TCallbackMessage&, TCallbackAnswer&)> TDataDirectory::CallbackHandler() {
  return [this](const TCallbackMessage& Message, TCallbackAnswer& Answer) {
    return AnswerRemoteCallback(Message, Answer);
  };
}

// Adds neither a code nor the handle, unlike RemoteRequest, so the request must already be packed.
void TDataDirectory::SendReceive() { FDataSession.Remote().SendReceive(CallbackHandler()); }

void TDataDirectory::RemoteRequest(uint16_t Code, const std::function<void(TRemoteConnection&)>& PackValues,
                                   const std::function<void(TRemoteConnection&)>& ReadReply) {
  FDataSession.Remote().Request(
      Code,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        // Callers pass {} when the handle is the whole request; calling an empty std::function
        // would throw.
        if (PackValues) PackValues(R);
      },
      ReadReply, CallbackHandler());
}

void TDataDirectory::ListRemoteTableNames(plat::TStrings& TableNameList) {
  std::vector<std::string> names;
  RemoteRequest(REQUEST_GETTABLENAMES, {}, [&](TRemoteConnection& R) { names = UnpackNameList(R.ReplyReader()); });
  // Appends without clearing, so a caller that wants only the server's names must empty the list
  // first.
  for (std::string& name : names) TableNameList.Add(std::move(name));
}

bool TDataDirectory::RemoteTableExists(const std::string& SearchTableName) {
  bool exists = false;
  RemoteRequest(REQUEST_TABLEEXISTS, [&](TRemoteConnection& R) { R.PackString(SearchTableName); },
                [&](TRemoteConnection& R) { exists = R.UnpackBool(); });
  return exists;
}

// ---- Transactions --------------------------------------------------------------------

// A start whose reply was lost (11276) may have begun the transaction on
// the server while this side has none: a quiet rollback, which the server
// ignores outside a transaction, leaves neither side in one.
void TDataDirectory::StartRemoteTransaction(const plat::TStrings* TablesList) {
  try {
    RemoteRequest(REQUEST_STARTTRANS, [&](TRemoteConnection& R) {
      // A peer without this feature gets the handle alone, with no list after it.
      if (!PeerHas(R.RemoteEngineVersion(), vgTransactionTables)) return;
      if (TablesList != nullptr) {
        PackNameList(R.RequestWriter(), *TablesList);
      } else {
        // No list is sent as an empty one, so a peer with the feature finds a list in both cases.
        PackNameList(R.RequestWriter(), std::vector<std::string>());
      }
    });
  } catch (const ENIMBRAEngineError& error) {
    // Only a lost connection leaves the outcome in doubt. The rollback's own failure must not
    // replace the start's error, which is rethrown below.
    if (error.ErrorCode() == NIMBRA_REMOTECOMMLOST) IgnoringErrors([this] { RemoteRequest(REQUEST_ROLLBACKTRANS, {}); });
    throw;
  }
}

void TDataDirectory::CommitRemoteTransaction(bool ForceFlush, bool ReleaseLocks) {
  RemoteRequest(REQUEST_COMMITTRANS, [&](TRemoteConnection& R) {
    // The order on the wire is the reverse of the parameters: ForceFlush false with ReleaseLocks
    // true goes out as 1, then 0.
    R.PackBool(ReleaseLocks);
    R.PackBool(ForceFlush);
  });
}

// ---- Backup and restore ------------------------------------------------------------------

bool TDataDirectory::RemoteBackup(const std::string& BackupName, const std::string& BackupDescription,
                                  uint8_t Compression, const plat::TStrings& BackupTables, bool SendProgress,
                                  bool SendLog) {
  // Has to come before the backup request, because a running transaction may need a commit request
  // of its own first.
  CheckTransaction();
  bool succeeded = false;
  RemoteRequest(
      REQUEST_BACKUP,
      [&](TRemoteConnection& R) {
        R.PackString(BackupName);
        R.PackString(BackupDescription);
        R.PackInt<uint8_t>(Compression);
        PackNameList(R.RequestWriter(), BackupTables);
        R.PackBool(SendProgress);
        R.PackBool(SendLog);
      },
      [&](TRemoteConnection& R) { succeeded = R.UnpackBool(); });
  return succeeded;
}

bool TDataDirectory::RemoteBackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                      plat::TDateTime& BackupDateTime, plat::TStrings& BackupTables) {
  // Cleared before the request, so after a failure the list is empty while the description and
  // date keep their old values.
  BackupTables.Clear();
  bool succeeded = false;
  std::string description;
  double date_time = 0;
  std::vector<std::string> names;
  RemoteRequest(REQUEST_BACKUPINFO, [&](TRemoteConnection& R) { R.PackString(BackupName); },
                [&](TRemoteConnection& R) {
                  // The other three values are read even when this flag is false, so the reply
                  // must carry all four.
                  succeeded = R.UnpackBool();
                  description = R.UnpackString();
                  date_time = R.UnpackDouble();
                  names = UnpackNameList(R.ReplyReader());
                });
  BackupDescription = std::move(description);
  BackupDateTime = date_time;
  for (std::string& name : names) BackupTables.Add(std::move(name));
  return succeeded;
}

bool TDataDirectory::RemoteRestore(const std::string& BackupName, const plat::TStrings& BackupTables,
                                   bool SendProgress, bool SendLog) {
  CheckTransaction();
  bool succeeded = false;
  RemoteRequest(
      REQUEST_RESTORE,
      [&](TRemoteConnection& R) {
        // The same order as a backup request, but without description and compression.
        R.PackString(BackupName);
        PackNameList(R.RequestWriter(), BackupTables);
        R.PackBool(SendProgress);
        R.PackBool(SendLog);
      },
      [&](TRemoteConnection& R) { succeeded = R.UnpackBool(); });
  return succeeded;
}

}  // namespace nimbra
