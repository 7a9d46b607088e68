#include "engine/transfer/table_transfer_remote.h"

#include <climits>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_records.h"
#include "engine/wire/request_table.h"

namespace nimbra {
namespace {

void PackColumns(TRemoteConnection& R, const std::vector<const TFieldDefinition*>& Columns) {
  R.PackInt<uint16_t>(static_cast<uint16_t>(Columns.size()));
  std::vector<uint8_t> bytes(kFieldDefinitionSize, 0);
  const TFieldDefinition skipped{};
  for (const TFieldDefinition* column : Columns) {
    EncodeFieldDefinition(column != nullptr ? *column : skipped, bytes.data());
    R.Pack(bytes.data(), bytes.size());
  }
}

// The values import and export share; Headers is read or written.
struct TTextFileValues {
  const std::string& FileName;
  char Delimiter;
  const std::vector<const TFieldDefinition*>& Columns;
  const TTextFormats& Formats;
  bool Headers;
  bool SendProgress;
};

void PackTextFileValues(TRemoteConnection& R, const TTextFileValues& V) {
  R.PackString(V.FileName);
  R.PackInt<uint8_t>(static_cast<uint8_t>(V.Delimiter));
  PackColumns(R, V.Columns);
  R.PackString(V.Formats.DateFormat);
  R.PackString(V.Formats.TimeFormat);
  R.PackInt<uint8_t>(static_cast<uint8_t>(V.Formats.DecSeparator));
  R.PackBool(V.Headers);
  R.PackBool(V.SendProgress);
}

// The cursor's id and position, then Body's values; the reply's cursor
// information becomes the cursor's. First takes callbacks before the
// cursor.
template <typename F>
void PositionedRequest(TDataCursor& Cursor, uint16_t Code, F&& Body, const TCursorRemote::TCallbackFirst& First = {}) {
  TCursorRemote& remote = Cursor.Remote();
  remote.Request(
      Code,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(remote.RemoteID());
        remote.PackPosition(R);
        Body(R);
      },
      [&](TRemoteConnection& R) { remote.UnpackCursorInfo(R); }, First);
}

// A change of the load the server could not store (callback 8), handed to
// the load's change handler; the server's error arrives as its texts only.
uint8_t AnswerFailedChange(TDataCursor& Cursor, const TCallbackMessage& Message, const TStreamLoadOptions& Options) {
  if (Message.Record.size() != Cursor.RecordSize() || Message.OldRecord.size() != Cursor.RecordSize()) return 0;
  std::vector<uint8_t> record = Message.Record;
  std::vector<uint8_t> old_record = Message.OldRecord;
  const std::runtime_error error(Message.Error.Message);
  TStreamChangeError change{.RecordNumber = Message.RecordNumber,
                            .RecordBuffer = record.data(),
                            .OldRecordBuffer = old_record.data(),
                            .OperationType = Message.OperationType,
                            .Retrying = Message.Retrying,
                            .Error = &error};
  return Options.ChangeHandler(Options.ChangeClientData, change);
}

}  // namespace

int32_t RemoteImportTable(TDataCursor& Cursor, const TImportOptions& Options) {
  std::vector<const TFieldDefinition*> columns;
  for (const auto& column : Options.Columns) columns.push_back(column ? &*column : nullptr);
  const int32_t before = Cursor.RecordCount();
  PositionedRequest(Cursor, REQUEST_IMPORTTABLE, [&](TRemoteConnection& R) {
    PackTextFileValues(R, {Options.FileToImport, Options.Delimiter, columns, Options.Formats, Options.ReadHeaders,
                           Options.SendProgress});
  });
  return Cursor.RecordCount() - before;
}

int32_t RemoteExportTable(TDataCursor& Cursor, const TExportOptions& Options) {
  std::vector<const TFieldDefinition*> columns;
  for (const TFieldDefinition& column : Options.Columns) columns.push_back(&column);
  PositionedRequest(Cursor, REQUEST_EXPORTTABLE, [&](TRemoteConnection& R) {
    PackTextFileValues(R, {Options.ExportToFile, Options.Delimiter, columns, Options.Formats, Options.WriteHeaders,
                           Options.SendProgress});
  });
  return Cursor.RecordCount();
}

// A load of changed records with a change handler is sent with SendErrors,
// and the server asks about each change it cannot store (callback 8), which
// goes to the handler as on a local load; without one, or from a server
// before 4.17, the first such change is the load's error.
void RemoteLoadFromStream(TDataCursor& Cursor, const uint8_t* Source, size_t SourceSize,
                          const TStreamLoadOptions& Options) {
  if (SourceSize > static_cast<size_t>(INT32_MAX)) Cursor.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
  const bool send_errors = Options.Mode == TStreamMode::ChangedRecords && Options.ChangeHandler != nullptr;
  PositionedRequest(
      Cursor, REQUEST_LOADFROMSTREAM,
      [&](TRemoteConnection& R) {
        const bool versioned = PeerHas(R.RemoteEngineVersion(), vgStreamMode);
        R.PackInt<int32_t>(static_cast<int32_t>(SourceSize));
        R.Pack(Source, SourceSize);
        if (versioned) R.PackInt<uint8_t>(static_cast<uint8_t>(Options.Mode));
        R.PackBool(Options.SendProgress);
        if (versioned) R.PackBool(send_errors);
      },
      [&](const TCallbackMessage& Message, TCallbackAnswer& Answer) {
        if (Message.Type != ctCachedUpdateError || !send_errors) return false;
        Answer.Response = AnswerFailedChange(Cursor, Message, Options);
        return true;
      });
}

// The stream's stated size must equal its bytes (15002 otherwise).
std::vector<uint8_t> RemoteSaveToStream(TDataCursor& Cursor, TStreamMode Mode, bool SendProgress) {
  TCursorRemote& remote = Cursor.Remote();
  std::vector<uint8_t> stream;
  remote.Request(
      REQUEST_SAVETOSTREAM,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(remote.RemoteID());
        remote.PackPosition(R);
        if (PeerHas(R.RemoteEngineVersion(), vgStreamMode)) R.PackInt<uint8_t>(static_cast<uint8_t>(Mode));
        R.PackBool(SendProgress);
      },
      [&](TRemoteConnection& R) {
        const auto size = R.UnpackInt<int32_t>();
        const std::span<const uint8_t> bytes = R.UnpackBytes();
        if (size < 0 || static_cast<size_t>(size) != bytes.size()) Cursor.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
        stream.assign(bytes.begin(), bytes.end());
        remote.UnpackCursorInfo(R);
      });
  return stream;
}

}  // namespace nimbra
