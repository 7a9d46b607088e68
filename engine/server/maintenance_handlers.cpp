// Database-port handlers of table maintenance: create, alter, repair or
// verify, upgrade, empty, delete, rename, optimise, copy, import, export,
// stream load and save, index creation and deletion, and the text-index
// parameters. The first value is the cursor handle; 470 to 540 then name
// the table (a plain name, 11288 otherwise) on a closed cursor, the others
// work on the open cursor at the client's position. Each checks its right
// on the cursor's database before it reads further. Long operations report
// through the callbacks the client's flags ask for (cursor_callback_guard.h).
//
// Text-index parameters (PackTextIndexParams, UnpackTextIndexParams):
//   stop-word count 4 (-1 in a request: no list, the engine's defaults),
//   that many strings, space characters string, include characters string
//   (each the set's characters 1..255 ascending).
// Table settings block (470, 480), one value each:
//   LocaleID 4, UserMajorVersion 2, UserMinorVersion 2, Encrypted 1,
//   Password string, Description string, IndexPageSize 4, BlobBlockSize 4,
//   LastAutoIncID 4, text-index parameters.
// Structure block (470, 480):
//   field count F 2 (at most 1,024: 9492), F field definitions of 768,
//   index count I 1 (at most 30: 9487), index definitions 0..I of 768,
//   the text-index definition (slot 31) of 768.
// Import and export columns (560, 570): count F 2, F field definitions of
// 768; each names a field of the cursor by its number, whose own definition
// is used (number 0 in an import: the column is skipped).
#include <algorithm>
#include <optional>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/expr/value_convert.h"
#include "engine/server/cursor_callback_guard.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/table_stream_transfer.h"
#include "engine/util/char_sets.h"
#include "platform/rtl/string_list.h"

namespace nimbra {
namespace {

constexpr uint8_t kMaxSecondaryIndexes = 30;
// A wire value's length prefix: the least a counted value takes.
constexpr size_t kSmallestValue = 4;

}  // namespace

// ---- The blocks ------------------------------------------------------------------------------

void TServerThread::UnpackTextIndexParams(TNewTableDefinition& Definition) {
  const auto count = UnpackInt<int32_t>();
  if (count < -1) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  Definition.TextIndexStopWords.reset();
  if (count >= 0) {
    // Every word must be in the request: a huge count fails here, before
    // anything is allocated for it.
    if (static_cast<size_t>(count) > UnpackRemaining() / kSmallestValue) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
    Definition.TextIndexStopWords.emplace();
    for (int32_t i = 0; i < count; ++i) Definition.TextIndexStopWords->push_back(UnpackString());
  }
  Definition.TextIndexSpaceChars = StrToCharSet(UnpackString());
  Definition.TextIndexIncludeChars = StrToCharSet(UnpackString());
}

void TServerThread::PackTextIndexParams(TDataCursor& Cursor) {
  const TLocaleStringList& words = Cursor.TextStopWords();
  PackInt<int32_t>(words.Count());
  for (int i = 0; i < words.Count(); ++i) PackString(words.Strings(i));
  PackString(CharSetToStr(Cursor.TextSpaceChars()));
  PackString(CharSetToStr(Cursor.TextIncludeChars()));
}

TNewTableDefinition TServerThread::UnpackTableSettings() {
  TNewTableDefinition settings;
  settings.LocaleID = UnpackInt<int32_t>();
  settings.UserMajorVersion = UnpackInt<uint16_t>();
  settings.UserMinorVersion = UnpackInt<uint16_t>();
  settings.Encrypted = UnpackBool();
  settings.Password = UnpackString();
  settings.Description = UnpackString();
  settings.IndexPageSize = UnpackInt<int32_t>();
  settings.BlobBlockSize = UnpackInt<int32_t>();
  settings.LastAutoIncID = UnpackInt<int32_t>();
  UnpackTextIndexParams(settings);
  return settings;
}

void TServerThread::UnpackStructure(const std::string& TableName, TNewTableDefinition& Definition) {
  const auto field_count = UnpackInt<uint16_t>();
  if (field_count > kMaxFieldCount) DataServer().Engine().RaiseError(NIMBRA_FLDLIMIT, {.TableName = TableName});
  std::vector<uint8_t> bytes(kIndexDefinitionSize);
  static_assert(kFieldDefinitionSize == kIndexDefinitionSize);
  Definition.FieldDefinitions.clear();
  Definition.FieldDefinitions.reserve(field_count);
  for (uint16_t i = 0; i < field_count; ++i) {
    UnpackFixed(bytes.data(), kFieldDefinitionSize);
    Definition.FieldDefinitions.push_back(DecodeFieldDefinition(bytes.data()));
  }
  Definition.NumberOfIndexes = UnpackInt<uint8_t>();
  if (Definition.NumberOfIndexes > kMaxSecondaryIndexes) {
    DataServer().Engine().RaiseError(NIMBRA_INDEXLIMIT, {.TableName = TableName});
  }
  Definition.IndexDefinitions = {};
  for (size_t slot = 0; slot <= Definition.NumberOfIndexes; ++slot) {
    UnpackFixed(bytes.data(), kIndexDefinitionSize);
    Definition.IndexDefinitions[slot] = DecodeIndexDefinition(bytes.data());
  }
  UnpackFixed(bytes.data(), kIndexDefinitionSize);
  Definition.IndexDefinitions[kTextIndexPos] = DecodeIndexDefinition(bytes.data());
}

namespace {

// The client's column list: each entry names one of the cursor's fields by
// number (9985 for one the cursor lacks); the cursor's own definition is
// taken, so that no size or offset of the request reaches the record.
std::vector<std::optional<TFieldDefinition>> ResolveColumns(TDataCursor& Cursor,
                                                            const std::vector<TFieldDefinition>& Sent,
                                                            bool ZeroSkips) {
  std::vector<std::optional<TFieldDefinition>> columns;
  columns.reserve(Sent.size());
  for (const TFieldDefinition& field : Sent) {
    if (ZeroSkips && field.FieldNum == 0) {
      columns.emplace_back();
    } else {
      columns.emplace_back(Cursor.GetFieldDefinition(field.FieldNum));
    }
  }
  return columns;
}

std::optional<TStreamMode> StreamModeOf(uint8_t Value) {
  if (Value > static_cast<uint8_t>(TStreamMode::ChangedRecords)) return std::nullopt;
  return static_cast<TStreamMode>(Value);
}

}  // namespace

// ---- Shared steps ------------------------------------------------------------------------------

TDataCursor& TServerThread::NamedTableCursor(TServerSession& Session, TDatabaseRight Right, std::string& TableName) {
  TDataCursor& cursor = GetDataCursor(Session, TCursorState::Any);
  Session.CheckRight(cursor.DataDirectory(), Right);
  TableName = UnpackTableName(Session, cursor.DataDirectory());
  return cursor;
}

TDataCursor& TServerThread::PositionedCursor(TServerSession& Session, std::optional<TDatabaseRight> Right) {
  TDataCursor& cursor = GetDataCursor(Session);
  if (Right) Session.CheckRight(cursor.DataDirectory(), *Right);
  UnpackPosition(cursor);
  return cursor;
}

void TServerThread::ReplyCursorInfo(TDataCursor& Cursor) {
  BeginReply();
  PackCursorInfo(Cursor);
  EndPack();
}

// ---- Create and alter --------------------------------------------------------------------------

void TServerThread::HandleCreateTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drCreate, name);
  const bool temporary = UnpackBool();
  TNewTableDefinition definition = UnpackTableSettings();
  definition.OverwriteExisting = UnpackBool();
  UnpackStructure(name, definition);
  definition.LeaveOpen = false;
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  cursor.SetTemporary(temporary);
  TBusyObject busy(*this, &cursor);
  cursor.CreateTable(definition);
  BeginReply();
  EndPack();
}

void TServerThread::HandleAlterTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drAlter, name);
  TNewTableDefinition definition = UnpackTableSettings();
  TAlterTableSettings alter;
  alter.SuppressBackups = UnpackBool();
  alter.SendProgress = UnpackBool();
  alter.SendDataLost = UnpackBool();
  UnpackStructure(name, definition);
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  alter.LocaleID = definition.LocaleID;
  alter.UserMajorVersion = definition.UserMajorVersion;
  alter.UserMinorVersion = definition.UserMinorVersion;
  alter.Encrypted = definition.Encrypted;
  alter.Password = definition.Password;
  alter.Description = definition.Description;
  alter.IndexPageSize = definition.IndexPageSize;
  alter.BlobBlockSize = definition.BlobBlockSize;
  alter.LastAutoIncID = definition.LastAutoIncID;
  plat::TStringList stop_words;
  if (definition.TextIndexStopWords) {
    for (const std::string& word : *definition.TextIndexStopWords) stop_words.Add(word);
    alter.TextStopWords = &stop_words;
  }
  alter.TextSpaceChars = definition.TextIndexSpaceChars;
  alter.TextIncludeChars = definition.TextIndexIncludeChars;
  alter.Fields = std::move(definition.FieldDefinitions);
  alter.NumberOfIndexes = definition.NumberOfIndexes;
  alter.Indexes = definition.IndexDefinitions;
  alter.ConvertValue = ConvertFieldData;
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = alter.SendProgress, .DataLost = alter.SendDataLost});
  cursor.AlterTable(alter);
  BeginReply();
  EndPack();
}

// ---- Whole-table operations --------------------------------------------------------------------

void TServerThread::HandleRepairTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drMaintain, name);
  TRepairOptions options;
  options.VerifyOnly = UnpackBool();
  options.FixBlobSignatures = UnpackBool();
  options.SendProgress = UnpackBool();
  options.SendLog = UnpackBool();
  options.ForceIndexRebuild = UnpackBool();
  options.RecoverDeletedRecords = false;
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.SteppedProgress = options.SendProgress, .Log = options.SendLog});
  const bool sound = cursor.RepairTable(options);
  BeginReply();
  PackBool(sound);
  EndPack();
}

void TServerThread::HandleUpgradeTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drMaintain, name);
  const bool send_progress = UnpackBool();
  const bool send_log = UnpackBool();
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.SteppedProgress = send_progress, .Log = send_log});
  cursor.UpgradeTable(send_progress, send_log);
  BeginReply();
  EndPack();
}

void TServerThread::HandleEmptyTable(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  Session.CheckDelete(cursor.DataDirectory());
  TBusyObject busy(*this, &cursor);
  cursor.EmptyTable();
  ReplyCursorInfo(cursor);
}

void TServerThread::HandleDeleteTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drDrop, name);
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  TBusyObject busy(*this, &cursor);
  cursor.DeleteTable();
  BeginReply();
  EndPack();
}

void TServerThread::HandleRenameTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drRename, name);
  const std::string new_name = UnpackTableName(Session, cursor.DataDirectory());
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  TBusyObject busy(*this, &cursor);
  cursor.RenameTable(new_name);
  BeginReply();
  EndPack();
}

void TServerThread::HandleOptimizeTable(TServerSession& Session) {
  std::string name;
  TDataCursor& cursor = NamedTableCursor(Session, drMaintain, name);
  const std::string index_name = UnpackString();
  const bool suppress_backups = UnpackBool();
  const bool send_progress = UnpackBool();
  SetCursorTable(cursor, name);
  cursor.SetExclusive(true);
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = send_progress});
  cursor.OptimizeTable(index_name, suppress_backups, send_progress);
  BeginReply();
  EndPack();
}

// The target database goes through the session's path and rights callbacks
// (a configured database the user may read, else 11294; drCreate there,
// else 11288), so a folder path is no target.
void TServerThread::HandleCopyTable(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  Session.CheckCreate(cursor.DataDirectory());
  const std::string target_database = UnpackString();
  const std::string new_name = UnpackTableName(Session, cursor.DataDirectory());
  TCopyTableOptions options;
  options.CopyIndexes = UnpackBool();
  options.SendProgress = UnpackBool();
  options.CopyData = PeerHas(FClientVersion, vgCopyTableData) ? UnpackBool() : true;
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = options.SendProgress});
  cursor.CopyTable(target_database, new_name, options);
  ReplyCursorInfo(cursor);
}

// ---- Import, export, streams -------------------------------------------------------------------

void TServerThread::HandleImportTable(TServerSession& Session) {
  TDataCursor& cursor = PositionedCursor(Session, drInsert);
  TImportOptions options;
  options.FileToImport = UnpackConfinedFileName(Session, cursor.DataDirectory());
  options.Delimiter = static_cast<char>(UnpackInt<uint8_t>());
  const std::vector<TFieldDefinition> sent = UnpackDefinitionList();
  options.Formats.DateFormat = UnpackString();
  options.Formats.TimeFormat = UnpackString();
  options.Formats.DecSeparator = static_cast<char>(UnpackInt<uint8_t>());
  options.ReadHeaders = UnpackBool();
  options.SendProgress = UnpackBool();
  options.Columns = ResolveColumns(cursor, sent, true);
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = options.SendProgress});
  ImportTable(cursor, options);
  ReplyCursorInfo(cursor);
}

void TServerThread::HandleExportTable(TServerSession& Session) {
  TDataCursor& cursor = PositionedCursor(Session, std::nullopt);
  TExportOptions options;
  options.ExportToFile = UnpackConfinedFileName(Session, cursor.DataDirectory());
  options.Delimiter = static_cast<char>(UnpackInt<uint8_t>());
  const std::vector<TFieldDefinition> sent = UnpackDefinitionList();
  options.Formats.DateFormat = UnpackString();
  options.Formats.TimeFormat = UnpackString();
  options.Formats.DecSeparator = static_cast<char>(UnpackInt<uint8_t>());
  options.WriteHeaders = UnpackBool();
  options.SendProgress = UnpackBool();
  for (std::optional<TFieldDefinition>& column : ResolveColumns(cursor, sent, false)) {
    options.Columns.push_back(std::move(*column));
  }
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = options.SendProgress});
  ExportTable(cursor, options);
  ReplyCursorInfo(cursor);
}

std::vector<TFieldDefinition> TServerThread::UnpackDefinitionList() {
  const auto count = UnpackInt<uint16_t>();
  if (count > UnpackRemaining() / (kSmallestValue + kFieldDefinitionSize)) {
    DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  }
  std::vector<TFieldDefinition> fields;
  fields.reserve(count);
  std::vector<uint8_t> bytes(kFieldDefinitionSize);
  for (uint16_t i = 0; i < count; ++i) {
    UnpackFixed(bytes.data(), bytes.size());
    fields.push_back(DecodeFieldDefinition(bytes.data()));
  }
  return fields;
}

// The stream's size must equal its bytes; mode 2 with SendErrors asks the
// client about every change that fails (type 8), no other mode asks.
void TServerThread::HandleLoadFromStream(TServerSession& Session) {
  TDataCursor& cursor = PositionedCursor(Session, drInsert);
  const std::span<const uint8_t> stream = UnpackSizedBytes();
  const bool versioned = PeerHas(FClientVersion, vgStreamMode);
  const std::optional<TStreamMode> mode = StreamModeOf(versioned ? UnpackInt<uint8_t>() : 0);
  const bool send_progress = UnpackBool();
  const bool send_errors = versioned ? UnpackBool() : false;
  if (!mode) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  const bool ask = *mode == TStreamMode::ChangedRecords && send_errors;
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = send_progress, .CacheError = ask});
  LoadFromStream(cursor, stream.data(), stream.size(),
                 {.Mode = *mode,
                  .SendProgress = send_progress,
                  .ChangeClientData = ask ? &cursor : nullptr,
                  .ChangeHandler = ask ? ReportChangeToCursor : nullptr});
  ReplyCursorInfo(cursor);
}

void TServerThread::HandleSaveToStream(TServerSession& Session) {
  TDataCursor& cursor = PositionedCursor(Session, std::nullopt);
  const std::optional<TStreamMode> mode =
      StreamModeOf(PeerHas(FClientVersion, vgStreamMode) ? UnpackInt<uint8_t>() : 0);
  const bool send_progress = UnpackBool();
  if (!mode) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  std::vector<uint8_t> stream;
  {
    TBusyObject busy(*this, &cursor);
    TCursorCallbackGuard callbacks(cursor, *this, {.Progress = send_progress});
    stream = SaveToStream(cursor, *mode, send_progress);
  }
  BeginReply();
  PackInt<int32_t>(static_cast<int32_t>(stream.size()));
  Pack(stream.data(), stream.size());
  PackCursorInfo(cursor);
  EndPack();
}

// ---- Indexes and the text-index parameters -----------------------------------------------------

void TServerThread::HandleAddPrimaryIndex(TServerSession& Session) { HandleAddIndex(Session, true); }
void TServerThread::HandleAddSecondaryIndex(TServerSession& Session) { HandleAddIndex(Session, false); }

void TServerThread::HandleAddIndex(TServerSession& Session, bool Primary) {
  TDataCursor& cursor = PositionedCursor(Session, drCreate);
  std::vector<uint8_t> bytes(kIndexDefinitionSize);
  UnpackFixed(bytes.data(), bytes.size());
  const TIndexDefinition definition = DecodeIndexDefinition(bytes.data());
  TIndexBuildOptions options;
  options.SuppressKeyViolation = false;
  options.SendProgress = UnpackBool();
  options.SendDataLost = PeerHas(FClientVersion, vgIndexDataLost) ? UnpackBool() : false;
  TBusyObject busy(*this, &cursor);
  TCursorCallbackGuard callbacks(cursor, *this, {.Progress = options.SendProgress, .DataLost = options.SendDataLost});
  if (Primary) {
    cursor.AddPrimaryIndex(definition, options);
  } else {
    cursor.AddSecondaryIndex(definition, options);
  }
  ReplyCursorInfo(cursor);
}

void TServerThread::HandleDeleteIndex(TServerSession& Session) {
  TDataCursor& cursor = PositionedCursor(Session, drDrop);
  const std::string index_name = UnpackString();
  TBusyObject busy(*this, &cursor);
  cursor.DeleteIndex(index_name);
  ReplyCursorInfo(cursor);
}

void TServerThread::HandleDeleteAllIndexes(TServerSession& Session) {
  TDataCursor& cursor = PositionedCursor(Session, drDrop);
  TBusyObject busy(*this, &cursor);
  cursor.DeleteAllIndexes();
  ReplyCursorInfo(cursor);
}

// Loaded anew from the table, unless the cursor holds parameters it has
// not written yet.
void TServerThread::HandleTextIndexParams(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  if (!cursor.TextParamsDirty()) cursor.ReadTextIndexParams();
  BeginReply();
  PackTextIndexParams(cursor);
  EndPack();
}

}  // namespace nimbra
