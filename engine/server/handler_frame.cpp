// The frame every database-port handler runs in: dispatch by code, handle
// resolution, bounded reads of the values, the client's position, and the
// error reply. Handlers allocate only owned buffers (vectors, strings), so
// whatever a request allocated is freed on every path.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/confined_names.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/sql/query_statement.h"
#include "engine/wire/request_table.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {

const TServerThread::THandlerEntry* TServerThread::FindHandler(uint16_t Code) {
  static constexpr THandlerEntry kHandlers[] = {
      {50, &TServerThread::HandleGetTableNames},
      {60, &TServerThread::HandleOpenDataDirectory},
      {70, &TServerThread::HandleCloseDataDirectory},
      {80, &TServerThread::HandleAddPassword},
      {90, &TServerThread::HandleDeletePassword},
      {100, &TServerThread::HandleDeleteAllPasswords},
      {110, &TServerThread::HandleStartTransaction},
      {120, &TServerThread::HandleCommitTransaction},
      {130, &TServerThread::HandleRollbackTransaction},
      {131, &TServerThread::HandleBackup},
      {132, &TServerThread::HandleBackupInfo},
      {133, &TServerThread::HandleRestore},
      {140, &TServerThread::HandleCreateCursor},
      {150, &TServerThread::HandleOpenCursor},
      {160, &TServerThread::HandleCloseCursor},
      {170, &TServerThread::HandleFreeCursor},
      {180, &TServerThread::HandleSetIndexName},
      {190, &TServerThread::HandleSetToBegin},
      {200, &TServerThread::HandleSetToEnd},
      {210, &TServerThread::HandleSetToRecordNumber},
      {220, &TServerThread::HandleSetToCursor},
      {230, &TServerThread::HandleGetCurrentRecord},
      {240, &TServerThread::HandleCloneCurrentRecord},
      {250, &TServerThread::HandleGetNextRecord},
      {260, &TServerThread::HandleGetPriorRecord},
      {270, &TServerThread::HandleAppendRecord},
      {280, &TServerThread::HandleModifyRecord},
      {290, &TServerThread::HandleDeleteRecord},
      {300, &TServerThread::HandleCancelRecord},
      {310, &TServerThread::HandleFlushBuffers},
      {320, &TServerThread::HandleFlushOSBuffers},
      {330, &TServerThread::HandleRefresh},
      {340, &TServerThread::HandleSetToBookmark},
      {350, &TServerThread::HandleFind},
      {360, &TServerThread::HandleLocate},
      {370, &TServerThread::HandleSetRange},
      {380, &TServerThread::HandleResetRange},
      {390, &TServerThread::HandleLockTable},
      {400, &TServerThread::HandleUnlockTable},
      {410, &TServerThread::HandleUnlockRecord},
      {420, &TServerThread::HandleLockSemaphore},
      {430, &TServerThread::HandleUnlockSemaphore},
      {440, &TServerThread::HandleGetDataHeader},
      {450, &TServerThread::HandleTableExists},
      {451, &TServerThread::HandleTableSize},
      {470, &TServerThread::HandleCreateTable},
      {480, &TServerThread::HandleAlterTable},
      {490, &TServerThread::HandleRepairTable},
      {500, &TServerThread::HandleUpgradeTable},
      {510, &TServerThread::HandleEmptyTable},
      {520, &TServerThread::HandleDeleteTable},
      {530, &TServerThread::HandleRenameTable},
      {540, &TServerThread::HandleOptimizeTable},
      {550, &TServerThread::HandleCopyTable},
      {560, &TServerThread::HandleImportTable},
      {570, &TServerThread::HandleExportTable},
      {580, &TServerThread::HandleLoadFromStream},
      {590, &TServerThread::HandleSaveToStream},
      {600, &TServerThread::HandleAddPrimaryIndex},
      {610, &TServerThread::HandleAddSecondaryIndex},
      {620, &TServerThread::HandleDeleteIndex},
      {630, &TServerThread::HandleDeleteAllIndexes},
      {640, &TServerThread::HandleOpenBlob},
      {650, &TServerThread::HandleFreeBlob},
      {660, &TServerThread::HandleFreeAllBlobs},
      {670, &TServerThread::HandleGetBlob},
      {680, &TServerThread::HandlePutBlob},
      {690, &TServerThread::HandleTruncateBlob},
      {700, &TServerThread::HandleGetBlobSize},
      {710, &TServerThread::HandleTextIndexParams},
      {720, &TServerThread::HandleAddExpressionFilter},
      {730, &TServerThread::HandleAddCallbackFilter},
      {740, &TServerThread::HandleDropFilter},
      {750, &TServerThread::HandleActivateFilter},
      {760, &TServerThread::HandleDeactivateFilter},
      {790, &TServerThread::HandleCreateStatement},
      {800, &TServerThread::HandlePrepareStatement},
      {810, &TServerThread::HandleExecuteStatement},
      {820, &TServerThread::HandleFreeStatement},
      {830, &TServerThread::HandleSaveResult},
      {900, &TServerThread::HandleInformation},
      {901, &TServerThread::HandleInformation},
      {990, &TServerThread::HandleInformation},
      {1090, &TServerThread::HandleInformation},
      {1100, &TServerThread::HandleInformation},
      {1240, &TServerThread::HandleInformation},
      {1250, &TServerThread::HandleInformation},
      {1251, &TServerThread::HandleProcedure},
      {1270, &TServerThread::HandleReadRecordBlock},
      {1280, &TServerThread::HandleReadRecordBlock},
      {1290, &TServerThread::HandleReadRecordBlock},
      {1300, &TServerThread::HandleReadRecordBlock},
      {1310, &TServerThread::HandleReadRecordBlock},
      {1320, &TServerThread::HandleReadRecordBlock},
      {1330, &TServerThread::HandleRefreshRecordBlock},
      {1340, &TServerThread::HandleChangeRecordBlock},
      {1350, &TServerThread::HandleChangeRecordBlock},
      {1360, &TServerThread::HandleDeleteRecordBlock},
  };
  const auto* found = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                   [Code](const THandlerEntry& Entry) { return Entry.Code == Code; });
  return found != std::end(kHandlers) ? found : nullptr;
}

void TServerThread::HandleSessionRequest(uint16_t RequestCode, TServerSession& Session) {
  const THandlerEntry* entry = FindHandler(RequestCode);
  if (entry == nullptr) {
    PackInvalidRequest();
    return;
  }
  FAdditionalInfo.clear();
  try {
    (this->*entry->Handle)(Session);
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName(), FAdditionalInfo);
  }
}

// ---- Handle resolution -------------------------------------------------------------------

void TServerThread::RaiseInvalidRequest() {
  DataServer().Engine().RaiseError(NIMBRA_REMOTEINVREQUEST, {.RemoteName = DataServer().Name()});
}

namespace {

// What a client may still do in a database whose hold it lost: close and
// free what it opened there, and roll back.
bool AllowedAfterLoss(uint16_t Code) {
  switch (Code) {
    case REQUEST_CLOSEDATADIR:
    case REQUEST_ROLLBACKTRANS:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_FREESTMT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A database whose transaction or locks were given up while the client was
// away (TServerSession::ReleaseHoldOnOthers): a request the client sends
// there believing it still holds them must not run without them. It gets
// NIMBRA_REMOTECOMMLOST (11276), the client's own answer to a change that
// may or may not have been applied: after a lost transaction until the
// client rolls it back, after lost locks once.
void TServerThread::CheckNothingLost(TServerSession& Session, const TDataDirectory& Directory) {
  const TServerSession::TLost lost = Session.LostIn(Directory);
  if (lost == TServerSession::TLost::Nothing || AllowedAfterLoss(Reader().Header().Code)) return;
  if (lost == TServerSession::TLost::Locks) Session.ForgetLost(Directory);
  DataServer().Engine().RaiseError(NIMBRA_REMOTECOMMLOST, {.RemoteName = DataServer().Name()});
}

TDataDirectory& TServerThread::GetDataDirectory(TServerSession& Session) {
  TDataDirectory* directory = Session.FindDataDirectory(UnpackInt<int32_t>());
  if (directory == nullptr || IsBusyObject(directory)) RaiseInvalidRequest();
  CheckNothingLost(Session, *directory);
  return *directory;
}

TDataCursor& TServerThread::GetDataCursor(TServerSession& Session, TCursorState State) {
  TDataCursor* cursor = Session.FindDataCursor(UnpackInt<int32_t>());
  if (cursor == nullptr || IsBusyObject(cursor)) RaiseInvalidRequest();
  CheckNothingLost(Session, cursor->DataDirectory());
  // The engine's cursor operations need a table: a closed cursor only opens,
  // closes, is freed or reads a header.
  if (State == TCursorState::Open && (!cursor->IsOpen() || !cursor->HasDataTable())) RaiseInvalidRequest();
  return *cursor;
}

TDirectoryStatement& TServerThread::GetQueryStatement(TServerSession& Session) {
  TDirectoryStatement* statement = Session.FindQueryStatement(UnpackInt<int32_t>());
  if (statement == nullptr || IsBusyObject(statement)) RaiseInvalidRequest();
  CheckNothingLost(Session, static_cast<TQueryStatement*>(statement)->DataDirectory());
  return *statement;
}

// ---- Bounded values ------------------------------------------------------------------------

std::vector<uint8_t> TServerThread::UnpackRecord(const TDataCursor& Cursor) {
  std::vector<uint8_t> record(Cursor.RecordSize());
  UnpackFixed(record.data(), record.size());
  return record;
}

std::vector<uint8_t> TServerThread::UnpackBookmark(TDataCursor& Cursor) {
  std::vector<uint8_t> bookmark(Cursor.BookmarkSize());
  UnpackFixed(bookmark.data(), bookmark.size());
  return bookmark;
}

std::vector<uint8_t> TServerThread::UnpackKey(const TDataCursor& Cursor) {
  // The engine's key routines read up to the largest key; the client's
  // bytes fill the cursor's key size.
  std::vector<uint8_t> key(kMaxKeySize, 0);
  UnpackFixed(key.data(), Cursor.KeySize());
  return key;
}

void TServerThread::UnpackPosition(TDataCursor& Cursor) {
  const std::vector<uint8_t> bookmark = UnpackBookmark(Cursor);
  const bool was_bof = UnpackBool();
  const bool was_eof = UnpackBool();
  Cursor.VerifyBookmarkPosition(bookmark.data(), was_bof, was_eof);
}

std::string TServerThread::UnpackTableName(const TServerSession& Session, const TDataDirectory& Directory) {
  std::string name = UnpackString();
  if (!IsPlainName(name)) {
    DataServer().Engine().RaiseError(NIMBRA_REMOTENOTAUTH,
                                     {.UserName = Session.UserName(), .DatabaseName = Directory.Name()});
  }
  return name;
}

void TServerThread::SetCursorTable(TDataCursor& Cursor, const std::string& TableName) {
  // A cursor that made a temporary table frees the table it closes: under
  // another name it would free a table the user may not drop.
  if (!SameTextIgnoreCase(TableName, Cursor.TableName())) Cursor.SetTemporary(false);
  Cursor.SetTableName(TableName);
}

std::string TServerThread::UnpackConfinedFileName(const TServerSession& Session, const TDataDirectory& Directory) {
  return Session.ConfinedFilePath(Directory, UnpackString());
}

// A count and that many strings; every string must be in the request, so a
// huge count fails at the first missing value.
}  // namespace nimbra
