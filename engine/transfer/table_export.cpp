/*
 * Walks the cursor from its first record, turns the chosen fields into text and collects the lines
 * in a memory buffer that goes to a draft file whenever it fills. ExportTable guards that work: it
 * refuses an empty column list, hands remote cursors on, probes the target, then creates the
 * draft, runs the export and puts the draft in the target's place. The order matters, since the
 * target is replaced only after the draft is flushed and closed.
 */
#include "engine/transfer/table_export.h"

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/storage/engine_file.h"
#include "engine/transfer/transfer_progress.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"
#include "engine/transfer/table_transfer_remote.h"

namespace nimbra {

namespace {

constexpr size_t kExportBufferSize = 64 * 1024;

// Doubles inner quotes and adds the outer pair: a"b becomes "a""b".
std::string Quoted(std::string_view Text) {
  std::string Out = "\"";
  for (char c : Text) {
    Out.push_back(c);
    if (c == '"') Out.push_back('"');
  }
  Out.push_back('"');
  return Out;
}

// Keeps references to the cursor, the options and the file, so the three must outlive it. FBuffer
// and FValue are reused from record to record.
class TTableExport {
 public:
  TTableExport(TDataCursor& Cursor, const TExportOptions& Options, TEngineFile& File)
      : C(Cursor), O(Options), FFile(File), FProgress(Cursor, Options.SendProgress) {}

  int32_t Run() {
    const int32_t Total = C.RecordCount();
    if (O.WriteHeaders) WriteHeaderLine();
    std::vector<uint8_t> Record(C.RecordSize(), 0);
    C.SetToBegin();
    int32_t Written = 0;
    while (C.GetNextRecord(Record.data()) == kRecordRead) {
      WriteRecordLine(Record.data());
      ++Written;
      FProgress.Report(Written, Total);
    }
    // Writes the tail still in FBuffer; no destructor does this, so without it the last lines
    // would be missing from the file.
    Flush();
    FProgress.Finish();
    return Written;
  }

 private:
  void WriteHeaderLine() {
    for (size_t i = 0; i < O.Columns.size(); ++i) Append(O.Columns[i].FieldName, i + 1 == O.Columns.size());
  }

  void WriteRecordLine(const uint8_t* Record) {
    for (size_t i = 0; i < O.Columns.size(); ++i) Append(ValueText(O.Columns[i], Record), i + 1 == O.Columns.size());
  }

  std::string ValueText(const TFieldDefinition& Field, const uint8_t* Record) {
    if (Field.DataType == kTypeBlob) return {};
    // At least 10 bytes, zeroed for each value: a 4-byte integer gets 8 + 2, a field with DataSize
    // 20 gets 22.
    FValue.assign(std::max<size_t>(Field.DataSize, 8) + 2u, 0);
    bool Blank = false;
    C.GetField(Field.FieldNum, Record, FValue.data(), Blank);
    if (Blank) return {};
    std::string Text;
    if (!FieldValueToText(Field, FValue.data(), O.Formats, Text)) {
      C.DataEngine().RaiseError(NIMBRA_EXPORTERROR, {.DatabaseName = C.ProperDataDirectoryName(),
                                                     .TableName = C.ProperTableName(),
                                                     .FieldName = Field.FieldName,
                                                     .Message = "Error exporting data value"});
    }
    // With the delimiter "," and a decimal comma, 1,5 is written as "1,5"; under ";" it stays
    // bare. Strings are quoted whatever they hold.
    if (Field.DataType == kTypeString || Text.find_first_of(std::string{O.Delimiter, '"', '\r', '\n'}) != std::string::npos) {
      return Quoted(Text);
    }
    return Text;
  }

  void Append(std::string_view Item, bool EndsLine) {
    const std::string_view Tail = EndsLine ? std::string_view("\r\n") : std::string_view(&O.Delimiter, 1);
    // Flushes before the buffer would pass 65535 bytes. An item longer than that is still appended
    // whole to the emptied buffer, so FBuffer can grow beyond the constant.
    if (FBuffer.size() + Item.size() + Tail.size() > kExportBufferSize - 1) Flush();
    FBuffer.append(Item);
    FBuffer.append(Tail);
  }

  void Flush() {
    if (FBuffer.empty()) return;
    for (size_t Done = 0; Done < FBuffer.size();) {
      // Write takes a 32-bit length, so a larger buffer goes out in parts of at most 1 GiB.
      const size_t Part = std::min(FBuffer.size() - Done, size_t{1} << 30);
      FFile.Write(FBuffer.data() + Done, static_cast<int32_t>(Part));
      Done += Part;
    }
    FBuffer.clear();
  }

  TDataCursor& C;
  const TExportOptions& O;
  TEngineFile& FFile;
  TTransferProgress FProgress;
  std::string FBuffer;
  std::vector<uint8_t> FValue;
};

// 11013 when the target is open anywhere; nothing is written then.
void CheckTargetFree(TDataCursor& Cursor, const std::string& Target) {
  if (!OSFileExists(Target)) return;
  const TOSFileHandle Probe = OSFileOpen(Target, true, true, false, false);
  if (Probe == kInvalidOSFileHandle) {
    Cursor.DataEngine().RaiseError(OSErrorToEngineError(LastOSError()), {.TableName = Target});
  }
  OSFileClose(Probe);
}

// The draft beside Target; a folder that is missing or refuses it fails
// under Target's name, the file the caller named.
void CreateDraft(TDataCursor& Cursor, TEngineFile& Draft, const std::string& Target) {
  try {
    Draft.CreateFile();
  } catch (const ENIMBRAEngineError& E) {
    Cursor.DataEngine().RaiseError(E.ErrorCode(), {.TableName = Target});
  }
}

void RaiseNoFields(TDataCursor& Cursor) {
  Cursor.DataEngine().RaiseError(NIMBRA_EXPORTERROR, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                                      .TableName = Cursor.ProperTableName(),
                                                      .Message = "No fields specified for export data"});
}

}  // namespace

int32_t ExportTable(TDataCursor& Cursor, const TExportOptions& Options) {
  if (Options.Columns.empty()) RaiseNoFields(Cursor);
  if (Cursor.IsRemote()) return RemoteExportTable(Cursor, Options);
  const std::string& Target = Options.ExportToFile;
  CheckTargetFree(Cursor, Target);
  const std::string Draft = Target + ".partial";
  TEngineFile File(Cursor.DataEngine());
  File.SetFileName(Draft);
  // Stands before the try block: if the draft cannot be created, the cleanup below does not run.
  CreateDraft(Cursor, File, Target);
  try {
    TTableExport Export(Cursor, Options, File);
    const int32_t Written = Export.Run();
    File.Flush();
    File.CloseFile();
    if (!OSFileReplace(Draft, Target)) {
      Cursor.DataEngine().RaiseError(OSErrorToEngineError(LastOSError()), {.TableName = Target});
    }
    return Written;
  } catch (...) {
    // The draft is closed before it is deleted, and errors of either step are swallowed so that
    // the caller gets the first failure.
    IgnoringErrors([&] { File.CloseFile(); });
    IgnoringErrors([&] { File.DeleteFile(); });
    throw;
  }
}

}  // namespace nimbra
