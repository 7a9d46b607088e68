// The table properties of a cursor: from the open table, or on a closed
// cursor from the data header read straight from the data file.
#include <array>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/paths.h"

namespace nimbra {

// Version 6 only: the old layouts are read by the upgrade.
void TDataCursor::GetDataHeader(TDataHeader& Header, std::string& Password) {
  Password.clear();
  if (FIsOpen && FDataTable != nullptr) {
    FDataTable->GetDataHeader(Header);
    if (Header.Encrypted)
      if (const TDataPassword* password = DataSession().FindPasswordByDigest(Header.Digest))
        Password = password->Password();
    return;
  }
  TDataEngine& engine = DataEngine();
  TEngineFile file(engine);
  const std::string& ext = engine.DataExtension();
  file.SetFileName(FDataDirectory.Directory() + AddFileExt(FTableName, ext, ext));
  file.SetInMemory(FDataDirectory.InMemory());
  file.OpenFile();
  std::array<uint8_t, kDataHeaderSize> bytes{};
  try {
    TEngineFileSection lock(file);
    file.Seek(0, 0);
    if (file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), true) != static_cast<int32_t>(bytes.size()))
      RaiseCursorError(NIMBRA_BADSIGNATURE);
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  Header = DecodeDataHeader(bytes.data());
  if (!TDataEngine::ValidVersion(Header.VersionNum)) RaiseCursorError(NIMBRA_BADSIGNATURE);
  if (const uint16_t code = CheckFileVersion(engine, Header.VersionNum, Header.FileSignature))
    RaiseCursorError(code);
  if (!Header.Encrypted) return;
  for (;;) {
    if (const TDataPassword* password = DataSession().FindPasswordByDigest(Header.Digest)) {
      Password = password->Password();
      return;
    }
    if (!DataSession().AskForPassword()) RaiseCursorError(NIMBRA_NOTSUFFTABLERIGHTS);
  }
}

TDataHeader TDataCursor::ClosedDataHeader() {
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header;
}

uint16_t TDataCursor::PhysicalRecordSize() { return FIsOpen ? FDataTable->RecordSize() : ClosedDataHeader().RecordLength; }

uint16_t TDataCursor::PhysicalFieldCount() const { return FDataTable != nullptr ? FDataTable->FieldCount() : 0; }

uint16_t TDataCursor::BlobFieldCount() { return FIsOpen ? FDataTable->BlobFieldCount() : ClosedDataHeader().BlobFieldCount; }

int32_t TDataCursor::BlobBlockSize() { return FIsOpen ? FDataTable->BlobBlockSize() : ClosedDataHeader().BlobBlockSize; }

int32_t TDataCursor::BlobBlockBufferSize() { return BlobBlockSize() - static_cast<int32_t>(kBlockHeaderSize); }

int32_t TDataCursor::IndexPageSize() { return FIsOpen ? FDataTable->IndexPageSize() : ClosedDataHeader().IndexPageSize; }

int32_t TDataCursor::IndexPageBufferSize() { return IndexPageSize() - static_cast<int32_t>(kPageHeaderSize); }

int32_t TDataCursor::LocaleID() { return FIsOpen ? FLocaleID : ClosedDataHeader().LocaleID; }

uint16_t TDataCursor::UserMajorVersion() {
  return FIsOpen ? FDataTable->UserMajorVersion() : ClosedDataHeader().UserMajorVersion;
}

uint16_t TDataCursor::UserMinorVersion() {
  return FIsOpen ? FDataTable->UserMinorVersion() : ClosedDataHeader().UserMinorVersion;
}

std::string TDataCursor::VersionNum() {
  return TDataEngine::VersionToStr(FIsOpen ? FDataTable->VersionNum() : ClosedDataHeader().VersionNum);
}

std::string TDataCursor::Description() { return FIsOpen ? FDataTable->Description() : ClosedDataHeader().Description; }

double TDataCursor::LastUpdated() {
  return FIsOpen ? FDataTable->LastUpdated() : ClosedDataHeader().LastUpdated + kLastUpdatedOffset;
}

bool TDataCursor::Encrypted() { return FIsOpen ? FDataTable->Encrypted() : ClosedDataHeader().Encrypted; }

std::string TDataCursor::Password() {
  if (FIsOpen) return FDataTable->Password();
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return password;
}

int32_t TDataCursor::LastAutoIncID() {
  return FIsOpen ? FDataTable->GetLastAutoIncID() : ClosedDataHeader().LastAutoIncID;
}

int32_t TDataCursor::PhysicalRecordsUsed() const { return FDataTable != nullptr ? FDataTable->PhysicalRecordsUsed() : 0; }

int32_t TDataCursor::PhysicalPagesUsed() const { return FDataTable != nullptr ? FDataTable->PhysicalPagesUsed() : 0; }

int32_t TDataCursor::PhysicalBlocksUsed() const { return FDataTable != nullptr ? FDataTable->PhysicalBlocksUsed() : 0; }

}  // namespace nimbra
