// The table properties of a cursor: from the open table, or on a closed
// cursor from the data header read straight from the data file.
#include <array>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/old_data_header.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/paths.h"

namespace nimbra {

// The open table's header, or the data file's: version 6 as stored,
// versions 0 to 5 rebuilt from their 127-byte header.
void TDataCursor::GetDataHeader(TDataHeader& Header, std::string& Password) {
  // Emptied first so that no path leaves an old value behind: an unencrypted table gives an empty
  // password.
  Password.clear();
  // The server is asked only while the cursor is closed; an open one answers from its table.
  if (!FIsOpen && IsRemote()) return FRemote->GetDataHeader(Header, Password);
  if (FIsOpen && FDataTable != nullptr) {
    FDataTable->GetDataHeader(Header);
    // On an open table an unknown password is no error: Password just stays empty and nobody is
    // asked, unlike the closed path below.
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
  int32_t got = 0;
  try {
    // The section ends with the try block, so it is left before the file is closed, both after a
    // normal read and when the read throws.
    TEngineFileSection lock(file);
    file.Seek(0, 0);
    got = file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), true);
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  // Byte 8 exists only if at least 9 bytes were read. With 8 or fewer, the zero-filled array would
  // pass for version 0, which is a valid one, so 0xFF is used to have the file refused.
  const uint8_t version = got > 8 ? bytes[8] : 0xFF;
  if (!TDataEngine::ValidVersion(version)) RaiseCursorError(NIMBRA_BADSIGNATURE);
  // Must come before the full-length test: an old file may hold as little as its 127-byte header,
  // which that test would reject.
  if (version < kCurrentTableVersion) return GetOldDataHeader(bytes.data(), got, Header, Password);
  if (got != static_cast<int32_t>(bytes.size())) RaiseCursorError(NIMBRA_BADSIGNATURE);
  Header = DecodeDataHeader(bytes.data());
  if (const uint16_t code = CheckFileVersion(engine, Header.VersionNum, Header.FileSignature))
    RaiseCursorError(code);
  if (!Header.Encrypted) return;
  // Looks the password up by digest and asks again after each answer that does not match; only a
  // refusal to answer ends the loop with an error.
  for (;;) {
    if (const TDataPassword* password = DataSession().FindPasswordByDigest(Header.Digest)) {
      Password = password->Password();
      return;
    }
    if (!DataSession().AskForPassword()) RaiseCursorError(NIMBRA_NOTSUFFTABLERIGHTS);
  }
}

// An encrypted old table names its password in its header: the session
// must know it (asked for through its callback while it does not).
void TDataCursor::GetOldDataHeader(const uint8_t* Bytes, int32_t Size, TDataHeader& Header, std::string& Password) {
  // The old header has its own minimum size, checked before decoding so that no bytes beyond those
  // read are interpreted.
  if (Size < static_cast<int32_t>(kOldDataHeaderSize)) RaiseCursorError(NIMBRA_BADSIGNATURE);
  const TOldDataHeader old = DecodeOldDataHeader(Bytes, DataEngine().SignatureDigest());
  Header = old.Header;
  if (!Header.Encrypted) return;
  // The table's password is known from its header, yet it is given out only once the session has
  // it too.
  while (!DataSession().CheckForPassword(old.Password))
    if (!DataSession().AskForPassword()) RaiseCursorError(NIMBRA_NOTSUFFTABLERIGHTS);
  Password = old.Password;
}

// Reads the header anew on each call and may ask for a password if the table is encrypted. Code
// that needs several properties of a closed table should call GetDataHeader once.
TDataHeader TDataCursor::ClosedDataHeader() {
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header;
}

uint16_t TDataCursor::PhysicalRecordSize() { return FIsOpen ? FDataTable->RecordSize() : ClosedDataHeader().RecordLength; }

// Tests the table pointer and not FIsOpen, so without a table the answer is 0 and no file is read.
uint16_t TDataCursor::PhysicalFieldCount() const { return FDataTable != nullptr ? FDataTable->FieldCount() : 0; }

uint16_t TDataCursor::BlobFieldCount() { return FIsOpen ? FDataTable->BlobFieldCount() : ClosedDataHeader().BlobFieldCount; }

int32_t TDataCursor::BlobBlockSize() { return FIsOpen ? FDataTable->BlobBlockSize() : ClosedDataHeader().BlobBlockSize; }

// What is left for data in a block after its header; IndexPageBufferSize does the same for pages.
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
  // The value stored in the header needs kLastUpdatedOffset added, while the table's own is used
  // as it is.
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

// With no table this is 0, so the bounds test in RefreshCurrentRecord rejects any positive record
// number.
int32_t TDataCursor::PhysicalRecordsUsed() const { return FDataTable != nullptr ? FDataTable->PhysicalRecordsUsed() : 0; }

int32_t TDataCursor::PhysicalPagesUsed() const { return FDataTable != nullptr ? FDataTable->PhysicalPagesUsed() : 0; }

int32_t TDataCursor::PhysicalBlocksUsed() const { return FDataTable != nullptr ? FDataTable->PhysicalBlocksUsed() : 0; }

}  // namespace nimbra
