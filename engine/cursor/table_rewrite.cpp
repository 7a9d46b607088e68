#include "engine/cursor/table_rewrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/util/paths.h"

namespace nimbra {

TDataDirectory* OpenRewriteDatabase(TDataCursor& Source) {
  TDataSession& session = Source.DataSession();
  TDataDirectory& own = Source.DataDirectory();
  if (own.InMemory()) return session.OpenDataDirectory("Memory", "Temp", false, true, false);
  if (Source.DataEngine().TempTablesInDataDirectory())
    return session.OpenDataDirectory(own.Name(), own.Directory(), false, true, false);
  return session.OpenDataDirectory("Private", session.PrivateDirectory(), false, true, false);
}

void CheckRewriteGuards(const TDataCursor& Cursor) {
  Cursor.CheckTransaction();
  Cursor.CheckNotOpen();
  Cursor.CheckExclusive();
  Cursor.CheckNotReadOnly();
}

TOpenForRewrite::TOpenForRewrite(TDataCursor& Cursor) : FCursor(Cursor) { FCursor.OpenCursor(false, false); }

TOpenForRewrite::~TOpenForRewrite() { IgnoringErrors([&] { FCursor.CloseCursor(false); }); }

TTableRewrite::TTableRewrite(TDataCursor& Source) : FSource(Source), FTemp(OpenRewriteDatabase(Source)) {}

TTableRewrite::~TTableRewrite() {
  if (!FSwapped) DropNewTable();
  FNew.reset();
  IgnoringErrors([&] { FSource.DataSession().CloseDataDirectory(FTemp, true); });
}

void TTableRewrite::DropNewTable() {
  if (FNew) IgnoringErrors([&] { FNew->CloseCursor(false); });
  if (FCreated) IgnoringErrors([&] { FTemp->DeleteDataTable(FTempName); });
  FCreated = false;
}

TDataCursor& TTableRewrite::Create(const TDataTableDefinition& Definition, bool AlteringStructure) {
  TDataEngine& engine = FSource.DataEngine();
  FTempName = ExtractTableName(FTemp->GetTempDataTableName(), engine.DataExtension());
  TDataTable* table = FTemp->CreateDataTable(FTempName, Definition, false, false, false);
  FCreated = true;
  FTemp->CloseDataTable(table, false, false, false, false);
  FNew = std::make_unique<TDataCursor>(*FTemp, true);
  FNew->SetTableName(FTempName);
  FNew->SetErrorTableName(FSource.ProperTableName());
  FNew->SetExclusive(true);
  FNew->SetAlteringStructure(AlteringStructure);
  FNew->OpenCursor(false, false);
  FNew->SetSuppressRecordIDs(true);
  FNew->SetSuppressTriggers(true);
  FNew->SetIndexPos(kNoIndexPos);
  return *FNew;
}

void TTableRewrite::Replace(bool SuppressBackups) {
  TDataEngine& engine = FSource.DataEngine();
  TDataDirectory& own = FSource.DataDirectory();
  const std::string table = FSource.TableName();
  const bool with_blob = FNew->DataTable().BlobFieldCount() > 0;
  FNew->CloseCursor(false);
  // A database that keeps its tables open would hold the old files open
  // across the swap; the table leaves its list here.
  const bool keep = own.KeepTablesOpen();
  own.SetKeepTablesOpen(false);
  try {
    FSource.CloseCursor(false);
  } catch (...) {
    own.SetKeepTablesOpen(keep);
    throw;
  }
  own.SetKeepTablesOpen(keep);
  const TSwapMode mode = SuppressBackups || own.InMemory() ? TSwapMode::Aside : TSwapMode::Backup;
  TTableStager stager(engine, own.Directory(), table, own.InMemory(), mode);
  stager.CopyTableFiles(FTemp->Directory() + FTempName, FTemp->InMemory(), with_blob);
  stager.Stage();
  stager.Swap();
  FSwapped = true;
  DropNewTable();
}

TDataTableDefinition CopyTableDefinition(TDataCursor& Source) {
  TDataTable& table = Source.DataTable();
  TDataTableDefinition d;
  d.LocaleID = table.LocaleID();
  d.UserMajorVersion = table.UserMajorVersion();
  d.UserMinorVersion = table.UserMinorVersion();
  d.Encrypted = table.Encrypted();
  d.Password = table.Password();
  d.Description = table.Description();
  d.IndexPageSize = table.IndexPageSize();
  d.BlobBlockSize = table.BlobBlockSize();
  d.LastAutoIncID = table.GetLastAutoIncID();
  for (uint16_t pos = 1; pos <= table.FieldCount(); ++pos) d.FieldDefinitions.push_back(*table.GetFieldDefinitionByPos(pos));
  d.NumberOfIndexes = table.IndexCount();
  for (uint8_t pos = 0; pos <= d.NumberOfIndexes && pos < kTextIndexPos; ++pos)
    d.IndexDefinitions[pos] = *table.GetIndexDefinition(pos);
  d.IndexDefinitions[kTextIndexPos] = *table.GetIndexDefinition(kTextIndexPos);
  return d;
}

bool CopiesStoredBytes(const TFieldDefinition& From, size_t FromRecordSize, const TFieldDefinition& To,
                       size_t ToRecordSize) {
  const auto stored = [](const TFieldDefinition& Field, size_t RecordSize) {
    return Field.DataType != kTypeBlob && !Field.ExpressionField && Field.FieldNum != kRecordIDFieldNum &&
           Field.FieldNum != kRecordHashFieldNum && size_t{Field.Offset} + Field.DataSize + 1u <= RecordSize;
  };
  return stored(From, FromRecordSize) && stored(To, ToRecordSize) && From.DataType == To.DataType &&
         From.SubType == To.SubType && From.DataSize == To.DataSize &&
         From.DataDecimals == To.DataDecimals && To.CharCase == 0;
}

void CopyStoredBytes(const TFieldDefinition& From, const uint8_t* FromRecord, const TFieldDefinition& To,
                     uint8_t* ToRecord) {
  std::memcpy(ToRecord + To.Offset, FromRecord + From.Offset, To.DataSize + 1u);
}

void ReadBlocksAhead(TDataCursor& Cursor, int32_t First, int32_t Count) {
  if (First < 1 || First > Cursor.PhysicalBlocksUsed()) return;
  TBlock* block = nullptr;
  if (Cursor.Block(First, true, TBufferedFile::kDirectionForward, Count, block)) Cursor.PutBlock(block);
}

void TBlobReadAhead::Before(TDataCursor& Cursor, const TFieldDefinition& Field, const uint8_t* Record) {
  if (Field.Offset + 5u > Cursor.RecordSize()) return;
  const int32_t first = GetLEInt32(Record + Field.Offset + 1);
  if (first >= FFirst && first < FEnd) return;
  const int32_t blocks = TBufferedFile::kMaxRunReadBytes / std::max<int32_t>(Cursor.BlobBlockSize(), 1);
  ReadBlocksAhead(Cursor, first, blocks);
  FFirst = first;
  FEnd = first + blocks;
}

std::vector<uint8_t> ReadBlobValue(TDataCursor& Cursor, uint16_t Field, uint8_t* Record, bool UsePhysicalFields) {
  std::vector<uint8_t> value;
  if (Cursor.Blobs().ReadStoredValue(Field, Record, UsePhysicalFields, value)) return value;
  int32_t size = 0;
  Cursor.OpenBlob(Field, Record, kBlobRead, UsePhysicalFields, false, size);
  value.resize(static_cast<size_t>(size));
  int32_t got = 0;
  try {
    Cursor.GetBlob(Field, Record, 0, value.data(), size, got, UsePhysicalFields);
  } catch (...) {
    IgnoringErrors([&] { Cursor.FreeBlob(Field, Record, UsePhysicalFields, false); });
    throw;
  }
  Cursor.FreeBlob(Field, Record, UsePhysicalFields, false);
  value.resize(static_cast<size_t>(got));
  return value;
}

void WriteBlobValue(TDataCursor& Cursor, uint16_t Field, uint8_t* Record, const std::vector<uint8_t>& Value,
                    bool UsePhysicalFields) {
  int32_t size = 0;
  Cursor.OpenBlob(Field, Record, kBlobReadWrite, UsePhysicalFields, false, size);
  Cursor.PutBlob(Field, Record, 0, Value.data(), static_cast<int32_t>(Value.size()), UsePhysicalFields);
}

void CopyFieldValue(TDataCursor& Source, uint16_t SourcePos, uint8_t* SourceRecord, TDataCursor& Target,
                    uint16_t TargetField, uint8_t* TargetRecord) {
  const TFieldDefinition& field = Source.GetPhysicalFieldDefinitionByPos(SourcePos);
  std::vector<uint8_t> value(std::max<size_t>(field.DataSize, 8) + 1u, 0);
  bool blank = true;
  Source.GetPhysicalField(SourcePos, SourceRecord, value.data(), blank);
  if (blank) {
    Target.PutPhysicalField(TargetField, TargetRecord, nullptr, false);
  } else if (field.DataType == kTypeBlob) {
    WriteBlobValue(Target, TargetField, TargetRecord, ReadBlobValue(Source, SourcePos, SourceRecord, true), true);
  } else {
    Target.PutPhysicalField(TargetField, TargetRecord, value.data(), false);
  }
}

}  // namespace nimbra
