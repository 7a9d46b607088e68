// TTableFiles: a table's data, index and BLOB files as the inspector reads
// them. The index and BLOB files are found beside the data file by the
// engine's extensions. Every file is opened read-only with a plain open: no
// share lock, no byte-range lock, nothing written, so a table another
// process holds exclusively, or one the engine refuses to open, still shows.
//
// Open reads the three headers and both definition areas through the shared
// decoders; what fails is kept as a load error of its part (the command that
// needs the part prints it) and the rest is read anyway. The units are read
// on demand, each deciphered on its own when the table is encrypted and a
// matching password was given (data header plain; definition area one unit;
// each record; BLOB header; each block; index header; index definition area
// one unit; each page).
//
// The counts of units in use are the headers' values, cut to what the files
// hold, and 0 when the header's unit size cannot serve a cache (the engine's
// bounds). Every walk a command makes is bounded by them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_password.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/page_entries.h"
#include "tools/nimbra-inspect/inspect_report.h"

namespace nimbra::inspect {

// One file opened for reading only, without any lock.
class TReadOnlyFile {
 public:
  TReadOnlyFile() = default;
  ~TReadOnlyFile();
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

  // False (errno kept) when the file cannot be opened.
  bool Open(const std::string& Path);
  bool IsOpen() const { return FHandle >= 0; }
  const std::string& Path() const { return FPath; }
  int64_t Size() const { return FSize; }
  // Exactly Count bytes at Offset; false when the file ends first.
  bool ReadAt(int64_t Offset, uint8_t* Buffer, size_t Count) const;

 private:
  int FHandle = -1;
  int64_t FSize = 0;
  std::string FPath;
};

// Why a part of the table could not be read (Code 0: it was read).
struct TLoadError {
  uint16_t Code = 0;
  std::string Text;
  explicit operator bool() const { return Code != 0; }
};

class TTableFiles {
 public:
  explicit TTableFiles(std::string DataPath);

  // False when the data file itself cannot be opened (the caller's usage
  // error); everything else becomes load errors and findings.
  bool Open(const std::optional<std::string>& Password);

  const TReadOnlyFile& DataFile() const { return FData; }
  const TReadOnlyFile& IndexFile() const { return FIndex; }
  const TReadOnlyFile& BlobFile() const { return FBlob; }
  bool HasBlobFile() const { return FBlob.IsOpen(); }

  // A part that could not be read at all: its error, else Code 0.
  TLoadError DataHeaderError;  // the data file's first 512 bytes
  TLoadError FieldsError;      // the definition area (and every record)
  TLoadError IndexError;       // index header and definition area
  TLoadError BlobError;        // BLOB header
  // What is wrong in a part that was read (version, signature, counts);
  // the header command prints them, the dump goes on.
  std::vector<TLoadError> DataFindings;
  std::vector<TLoadError> IndexFindings;
  std::vector<TLoadError> BlobFindings;
  // Why fewer units are served than the header names (unit size out of
  // range, count past the file); the commands that walk them print them.
  std::vector<TLoadError> RecordFindings;
  std::vector<TLoadError> PageFindings;
  std::vector<TLoadError> BlockFindings;

  TDataHeader DataHeader;
  std::vector<TFieldDefinition> Fields;  // field 1 first
  std::unique_ptr<TIndexDefinitions> Indexes;
  TBlobHeader BlobHeader;

  // Units in use: the header's count cut to the file (0 when its part did
  // not load or its unit size serves no cache).
  int32_t RecordsInUse() const { return FRecordsInUse; }
  int32_t PagesInUse() const { return FPagesInUse; }
  int32_t BlocksInUse() const { return FBlocksInUse; }
  uint32_t RecordLength() const { return DataHeader.RecordLength; }
  uint32_t PageSize() const { return static_cast<uint32_t>(DataHeader.IndexPageSize); }
  uint32_t BlockSize() const { return static_cast<uint32_t>(DataHeader.BlobBlockSize); }

  // The unit's bytes, deciphered; false for a number outside 1..in use or
  // a failed read.
  bool ReadRecord(int32_t Number, std::vector<uint8_t>& Bytes) const;
  bool ReadPage(int32_t Number, std::vector<uint8_t>& Bytes) const;
  bool ReadBlock(int32_t Number, std::vector<uint8_t>& Bytes) const;

  // The page settings of an index slot, and whether its values may drive
  // keys and pages at all (the engine's bounds).
  bool SlotUsable(uint8_t Slot) const { return Indexes != nullptr && Indexes->SlotUsable(Slot); }
  TPageSettings PageSettings(uint8_t Slot) const;

 private:
  void LoadDataHeader();
  bool LoadPassword(const std::optional<std::string>& Password);
  void LoadFields();
  void LoadIndexFile();
  void LoadBlobFile();
  void Decipher(uint8_t* Bytes, size_t Count) const;
  int32_t UnitsInUse(const TReadOnlyFile& File, int64_t HeaderSize, uint32_t UnitSize, int32_t NextEnding,
                     const char* Unit, uint16_t Code, std::vector<TLoadError>& Findings) const;
  bool ReadUnit(const TReadOnlyFile& File, int64_t HeaderSize, uint32_t UnitSize, int32_t InUse, int32_t Number,
                std::vector<uint8_t>& Bytes) const;

  std::string FDataPath;
  TReadOnlyFile FData;
  TReadOnlyFile FIndex;
  TReadOnlyFile FBlob;
  std::unique_ptr<TDataPassword> FPassword;  // the table is encrypted and the password fits
  int32_t FRecordsInUse = 0;
  int32_t FPagesInUse = 0;
  int32_t FBlocksInUse = 0;
};

// Prints the load error of a part; true when the part loaded.
bool Loaded(TReport& Report, const TLoadError& Error);
void PrintFindings(TReport& Report, const std::vector<TLoadError>& Findings);

}  // namespace nimbra::inspect
