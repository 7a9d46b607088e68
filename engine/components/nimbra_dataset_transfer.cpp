// TNIMBRADataSet: the shared routines behind ImportTable, ExportTable,
// LoadFromStream and SaveToStream, with their progress relays.
#include "engine/components/dataset_event_relays.h"
#include "engine/components/dataset_texts.h"
#include "engine/components/nimbra_dataset.h"
#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/table_stream_transfer.h"
#include "platform/data/database_error.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/streams.h"

namespace nimbra {

using namespace plat;
namespace texts = dataset_texts;

namespace {

TTextFormats FormatsOf(const TDataSetTransferOptions& Options) {
  TTextFormats formats;
  formats.DateFormat = Options.DateFormat;
  formats.TimeFormat = Options.TimeFormat;
  formats.DecSeparator = Options.DecSeparator;
  return formats;
}

}  // namespace

// An empty list is returned when headers are on. Otherwise the list has one entry per requested
// name, in the order given, so a column's place in the file matches its place here.
std::vector<std::optional<TFieldDefinition>> TNIMBRADataSet::SelectImportFields(
    TDataCursor& Cursor, const TDataSetTransferOptions& Options) {
  // The count is checked before the headers test, so an overlong list raises even when headers
  // make the names unused.
  if (Options.Fields.size() > kMaxTransferFields) DatabaseError(texts::kTooManyTransferFields, this);
  std::vector<std::optional<TFieldDefinition>> columns;
  if (Options.Headers) return columns;
  if (Options.Fields.empty()) {
    for (const TFieldDefinition& def : Cursor.FieldDefinitions()) columns.emplace_back(def);
    return columns;
  }
  for (const std::string& name : Options.Fields) {
    const std::string engine_name = Utf8ToCp1252(name);
    // An unknown name keeps its slot as an empty entry instead of being dropped. With Fields of
    // ID, Foo, Name and no field Foo, the result is ID, empty, Name, and Name still lines up with
    // the third column.
    if (Cursor.FieldExists(engine_name))
      columns.emplace_back(Cursor.GetFieldDefinitionByName(engine_name));
    else
      columns.emplace_back(std::nullopt);
  }
  return columns;
}

// Does nothing on a closed dataset, whose cursor has no record window to bring back in line.
// Import and load pass true because they can change the records; export and save pass false.
void TNIMBRADataSet::AfterTransfer(bool ResyncWindow) {
  if (!Active()) return;
  CursorPosChanged();
  UpdateCursorPos();
  if (ResyncWindow) Resync(false, false);
}

void TNIMBRADataSet::ImportFromFile(TDataCursor& Cursor, const TDataSetTransferOptions& Options) {
  if (Active()) CheckBrowseMode();
  TImportOptions o;
  o.Columns = SelectImportFields(Cursor, Options);
  o.FileToImport = Options.FileName;
  o.Delimiter = Options.Delimiter;
  o.Formats = FormatsOf(Options);
  o.ReadHeaders = Options.Headers;
  o.SendProgress = static_cast<bool>(OnImportProgress);
  try {
    // The relay lives inside the try block, so it is destroyed before AfterTransfer runs, both on
    // success and when an exception unwinds.
    TProgressRelay relay(Cursor, *this, OnImportProgress);
    nimbra::ImportTable(Cursor, o);
  } catch (...) {
    AfterTransfer(true);
    throw;
  }
  AfterTransfer(true);
}

void TNIMBRADataSet::ExportToFile(TDataCursor& Cursor, const TDataSetTransferOptions& Options) {
  if (Active()) CheckBrowseMode();
  if (Options.Fields.size() > kMaxTransferFields) DatabaseError(texts::kTooManyTransferFields, this);
  TExportOptions o;
  // No names means the cursor's full field list. Named fields are looked up directly, without the
  // empty placeholders an import allows.
  if (Options.Fields.empty())
    o.Columns = Cursor.FieldDefinitions();
  else
    for (const std::string& name : Options.Fields) o.Columns.push_back(Cursor.GetFieldDefinitionByName(Utf8ToCp1252(name)));
  o.ExportToFile = Options.FileName;
  o.Delimiter = Options.Delimiter;
  o.Formats = FormatsOf(Options);
  o.WriteHeaders = Options.Headers;
  o.SendProgress = static_cast<bool>(OnExportProgress);
  try {
    TProgressRelay relay(Cursor, *this, OnExportProgress);
    nimbra::ExportTable(Cursor, o);
  } catch (...) {
    AfterTransfer(false);
    throw;
  }
  AfterTransfer(false);
}

void TNIMBRADataSet::LoadCursorFromStream(TDataCursor& Cursor, TStream& Stream) {
  if (Active()) CheckBrowseMode();
  // A size of zero or less gives an empty block.
  const int64_t size = Stream.Size();
  std::vector<uint8_t> block(static_cast<size_t>(size > 0 ? size : 0));
  // The whole stream is loaded, wherever its position stood. Reading happens before the try, so a
  // failed read leaves the cursor untouched and needs no resync.
  Stream.SetPosition(0);
  Stream.ReadBuffer(block.data(), block.size());
  TStreamLoadOptions o;
  o.SendProgress = static_cast<bool>(OnLoadFromStreamProgress);
  try {
    TProgressRelay relay(Cursor, *this, OnLoadFromStreamProgress);
    nimbra::LoadFromStream(Cursor, block.data(), block.size(), o);
  } catch (...) {
    AfterTransfer(true);
    throw;
  }
  AfterTransfer(true);
}

void TNIMBRADataSet::SaveCursorToStream(TDataCursor& Cursor, TStream& Stream) {
  if (Active()) CheckBrowseMode();
  // The block is built completely before the stream is touched, so a failing save leaves the
  // stream's old content in place.
  std::vector<uint8_t> block;
  try {
    TProgressRelay relay(Cursor, *this, OnSaveToStreamProgress);
    block = nimbra::SaveToStream(Cursor, TStreamMode::AllRecords, static_cast<bool>(OnSaveToStreamProgress));
  } catch (...) {
    AfterTransfer(false);
    throw;
  }
  // Truncating first keeps a shorter block from leaving the tail of older, longer content behind
  // it.
  Stream.SetSize(0);
  Stream.SetPosition(0);
  Stream.WriteBuffer(block.data(), block.size());
  AfterTransfer(false);
}

}  // namespace nimbra
