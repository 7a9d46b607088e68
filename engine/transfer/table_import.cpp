/*
 * Reads a text file in chunks, splits it into tokens and appends a record for each line that has
 * content. ReadChunks fills FBuffer, ParseCompleteLines passes on whole lines and keeps the rest,
 * and ParseText drives the parser, with TakeValue storing values in FRecord and FinishLine
 * appending it. FColumns maps text columns to fields and comes from the options or from the header
 * line, which must be read before the first value.
 */
#include "engine/transfer/table_import.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/expr/import_parser.h"
#include "engine/storage/engine_file.h"
#include "engine/transfer/transfer_progress.h"
#include "engine/util/field_type_codes.h"
#include "engine/transfer/table_transfer_remote.h"

namespace nimbra {

namespace {

constexpr size_t kMaxImportValueLength = 512;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

class TTableImport {
 public:
  TTableImport(TDataCursor& Cursor, const TImportOptions& Options)
      : C(Cursor),
        O(Options),
        FFile(Cursor.DataEngine()),
        FProgress(Cursor, Options.SendProgress),
        FReader(Options.Formats) {
    FParser.SetFieldDelimiter(Options.Delimiter);
    FParser.SetErrorCode(NIMBRA_IMPORTERROR);
    FParser.SetErrorDBName(Cursor.ProperDataDirectoryName());
    FParser.SetErrorTableName(Cursor.ProperTableName());
    FParser.SetErrorContext("import data");
    FHeaderLine = Options.ReadHeaders;
    if (!Options.ReadHeaders) FColumns = Options.Columns;
  }

  int32_t Run() {
    OpenFile();
    FRecord.assign(C.RecordSize(), 0);
    C.InitRecord(FRecord.data());
    // Checked after the file is opened, so a missing file is reported first. The parser has no
    // text yet and gets an empty one before it raises the error.
    if (FColumns.empty() && !O.ReadHeaders) {
      FParser.SetExpression({});
      FParser.InvalidError("No fields specified");
    }
    ReadChunks();
    FProgress.Finish();
    return FAppended;
  }

  ~TTableImport() {
    // Also runs while an error is on its way out, when a second exception would end the program.
    IgnoringErrors([&] { FFile.CloseFile(); });
  }

 private:
  void OpenFile() {
    FFile.SetFileName(O.FileToImport);
    FFile.SetExclusive(true);
    FFile.SetReadOnly(true);
    FFile.OpenFile();
    FFileSize = FFile.GetSize();
  }

  void ReadChunks() {
    // A ChunkSize of 0 becomes 1, and the upper bound of 1 MiB keeps the casts to int32_t in
    // range.
    const size_t Chunk = std::clamp<size_t>(O.ChunkSize, 1, kImportChunkSize * 16);
    bool Last = false;
    while (!Last) {
      const size_t Had = FBuffer.size();
      FBuffer.resize(Had + Chunk);
      const int32_t Got = FFile.Read(FBuffer.data() + Had, static_cast<int32_t>(Chunk), true);
      FBuffer.resize(Had + static_cast<size_t>(std::max(Got, 0)));
      FBytesRead += std::max(Got, 0);
      // A short read marks the end. A file of exactly 131072 bytes takes two full reads of 64 KiB
      // and a third that returns nothing.
      Last = Got < static_cast<int32_t>(Chunk);
      ParseCompleteLines(Last);
      FProgress.Report(FBytesRead, FFileSize);
    }
  }

  // Parses the buffer through its last line end (all of it in the last
  // chunk) and keeps the unfinished line for the next chunk.
  void ParseCompleteLines(bool Last) {
    if (!FEncodingChecked) {
      // With very small chunks the mark may arrive in pieces, so nothing is parsed until three
      // bytes are there or the file has ended.
      if (FBuffer.size() < kUtf8ByteOrderMark.size() && !Last) return;
      CheckEncoding();
    }
    // With "1,a\r\n2,b" in the buffer, End is 5 and "2,b" waits for the next chunk.
    const size_t LastLineEnd = FBuffer.rfind('\n');
    const size_t End = Last ? FBuffer.size() : (LastLineEnd == std::string::npos ? 0 : LastLineEnd + 1);
    // Measuring the first line is enough: what was kept from earlier chunks belongs to it, and
    // later lines lie within the newest chunk.
    const size_t FirstLineEnd = std::min(FBuffer.find('\n'), FBuffer.size());
    if (FirstLineEnd > kMaxImportLineSize) {
      FParser.SetExpression({}, FLine);
      FParser.InvalidError("Line too long");
    }
    if (End == 0 && !Last) return;
    ParseText(std::string_view(FBuffer.data(), End), Last);
    FBuffer.erase(0, End);
  }

  void CheckEncoding() {
    FEncodingChecked = true;
    if (std::string_view(FBuffer).substr(0, kUtf8ByteOrderMark.size()) != kUtf8ByteOrderMark) return;
    FParser.SetExpression({});
    FParser.InvalidError("Unsupported text encoding (UTF-8 byte order mark)");
  }

  void ParseText(std::string_view Text, bool Last) {
    FParser.SetExpression(Text, FLine);
    for (;;) {
      const char Token = FParser.NextToken();
      if (Token == itEnd) {
        // A last line without a line end is still stored; in earlier chunks the text stops right
        // after a line end, so nothing is pending.
        if (Last) FinishLine();
        break;
      }
      if (Token == '\r' || Token == '\n') {
        if (Token == '\r' && FParser.NextToken() != '\n') FParser.ExpectedTokenError('\n');
        FinishLine();
        FParser.IncLine();
      } else if (Token == O.Delimiter) {
        // A delimiter alone counts as content: the line "," appends a record of initial values,
        // while an empty line appends none.
        FHasContent = true;
        ++FColumn;
      } else {
        TakeValue();
      }
    }
    FLine = FParser.CurLine();
  }

  void FinishLine() {
    if (FHeaderLine) {
      if (FColumns.empty()) FParser.InvalidError("No fields specified");
      FHeaderLine = false;
    } else if (FHasContent) {
      C.AppendRecord(FRecord.data(), {.RefreshFilter = false});
      ++FAppended;
      // Starts the next line from fresh values, so that a short line does not inherit fields from
      // the one before.
      C.InitRecord(FRecord.data());
    }
    FColumn = 0;
    FHasContent = false;
  }

  void TakeValue() {
    FHasContent = true;
    if (FHeaderLine) {
      FColumns.emplace_back(C.GetFieldDefinitionByName(FParser.TokenAsString()));
      return;
    }
    // Raised by a value, not by a delimiter: with two columns "1,2," passes and "1,2,3" fails.
    if (FColumn >= FColumns.size()) FParser.InvalidError("Invalid number of fields");
    if (!FColumns[FColumn]) return;
    const TFieldDefinition& Field = *FColumns[FColumn];
    if (Field.DataType == kTypeBlob) {
      C.PutField(Field.FieldNum, FRecord.data(), nullptr, false, false);
      return;
    }
    const std::string_view Text = FParser.TokenText(FTokenScratch);
    // Longer text is cut without an error: of 600 characters the first 512 are converted.
    if (!FReader.Read(Field, Text.substr(0, kMaxImportValueLength))) {
      FParser.InvalidExpressionError(Field.FieldName);
    }
    C.PutField(Field.FieldNum, FRecord.data(), FReader.Value(), false, false);
  }

  TDataCursor& C;
  const TImportOptions& O;
  TEngineFile FFile;
  TTransferProgress FProgress;
  TImportParser FParser;
  TFieldTextReader FReader;
  std::vector<std::optional<TFieldDefinition>> FColumns;
  std::vector<uint8_t> FRecord;
  std::string FBuffer;
  std::string FTokenScratch;
  int64_t FFileSize = 0;
  int64_t FBytesRead = 0;
  int32_t FLine = 1;
  size_t FColumn = 0;
  bool FHeaderLine = false;
  bool FHasContent = false;
  bool FEncodingChecked = false;
  int32_t FAppended = 0;
};

}  // namespace

int32_t ImportTable(TDataCursor& Cursor, const TImportOptions& Options) {
  if (Cursor.IsRemote()) return RemoteImportTable(Cursor, Options);
  try {
    TTableImport Import(Cursor, Options);
    const int32_t Appended = Import.Run();
    Cursor.ForceRefresh();
    return Appended;
  } catch (...) {
    // Records of earlier lines may already be in the table, so the cursor is refreshed here too; a
    // failure of that must not hide the import's own error.
    IgnoringErrors([&] { Cursor.ForceRefresh(); });
    throw;
  }
}

}  // namespace nimbra
