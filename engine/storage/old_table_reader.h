// TOldTableReader: the bounded reader of a table of version 0 to 5 (the
// layouts of old_data_header.h and old_table_layout.h), for its upgrade.
// Old files are untrusted: Load reads the header, the field definitions,
// the index definitions page, the version-5 parameter page chain and the
// BLOB header, and bounds every count, length and offset before anything
// uses it; CheckBlobPositions walks every record's BLOB references and
// every block's links. A bad value raises, naming the table:
//   12036 (NIMBRA_BADSIGNATURE)  a data header cut short or a version above 5
//   8961 (NIMBRA_HEADERCORRUPT)  field count past the definitions area or the
//                                file, a field outside the record, a record
//                                count past the file, a BLOB field count that
//                                does not match the fields
//   8963 (NIMBRA_MEMOCORRUPT)    BLOB header cut short, block size out of
//                                range, a BLOB position off the block grid or
//                                past the ending block
//   8965 (NIMBRA_INDEXCORRUPT)   definitions page cut short, an index count
//                                past the page, a key field count past its 16
//                                slots or a key field beyond the fields, a
//                                parameter chain that leaves the file or loops
// Nothing is written; the reader only reads through its sources. Encrypted
// content is unscrambled with pair B (kOldContentScramble) as it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/blob_records.h"
#include "engine/storage/old_data_header.h"
#include "engine/storage/old_table_layout.h"

namespace nimbra {

class TStorageEngine;
class TEngineFile;

// One old file's bytes. ReadAt is only called inside 0 .. Size().
class TOldFileSource {
 public:
  virtual ~TOldFileSource() = default;
  virtual int64_t Size() const = 0;
  virtual void ReadAt(int64_t Offset, uint8_t* Out, size_t Count) const = 0;
};

// A file held in memory.
class TOldBytesSource final : public TOldFileSource {
 public:
  explicit TOldBytesSource(std::string_view Bytes) : FBytes(Bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }
  void ReadAt(int64_t Offset, uint8_t* Out, size_t Count) const override;

 private:
  std::string_view FBytes;
};

// A file read through an engine file the caller has opened (and closes
// after the reader is done); its size is taken once, here.
class TOldEngineFileSource final : public TOldFileSource {
 public:
  explicit TOldEngineFileSource(TEngineFile& File);
  int64_t Size() const override { return FSize; }
  void ReadAt(int64_t Offset, uint8_t* Out, size_t Count) const override;

 private:
  TEngineFile& FFile;
  int64_t FSize;
};

struct TOldTableSources {
  const TOldFileSource* Data = nullptr;
  const TOldFileSource* Index = nullptr;  // null: no index file
  const TOldFileSource* Blob = nullptr;   // null: no BLOB file
};

class TOldTableReader {
 public:
  TOldTableReader(TStorageEngine& Engine, std::string DatabaseName, std::string TableName, TOldTableSources Files);

  // Raises as listed above; Signature is the engine's file signature for
  // the header's current form.
  void Load(const TMD5Digest& Signature);
  void CheckBlobPositions() const;

  const TOldDataHeader& Header() const { return FHeader; }
  uint8_t Version() const { return FHeader.Header.VersionNum; }
  const std::vector<TOldFieldDefinition>& Fields() const { return FFields; }
  bool HasIndexFile() const { return FFiles.Index != nullptr; }
  const TOldIndexPage& IndexPage() const { return FIndexPage; }
  // The version-5 parameter pages in chain order.
  const std::vector<int32_t>& ParameterPages() const { return FParameterPages; }
  const TOldBlobHeader& BlobHeader() const { return FBlobHeader; }
  // Records 1 .. RecordCount (next ending record - 1).
  int32_t RecordCount() const { return FRecordCount; }
  // The ending block as a block number (blocks 1 .. EndingBlock - 1).
  int32_t EndingBlock() const { return FEndingBlock; }

  // Record N, unscrambled, RecordLength bytes.
  void ReadRecord(int32_t N, std::vector<uint8_t>& Out) const;
  // Block N, unscrambled, its links as block numbers; Data gets the rest.
  void ReadBlock(int32_t N, TBlockHeader& Header, std::vector<uint8_t>& Data) const;
  // Parameter page Page (4096 bytes), unscrambled.
  void ReadParameterPage(int32_t Page, std::vector<uint8_t>& Out) const;
  // A stored BLOB position (a field's first block, a link, the free head)
  // as a block number 1 .. EndingBlock - 1, 0 staying 0; 8963 off the
  // grid or past the blocks.
  int32_t BlobBlockNumber(int32_t Stored) const;

 private:
  [[noreturn]] void Raise(uint16_t Code) const;
  void Read(const TOldFileSource& File, int64_t Offset, uint8_t* Out, size_t Count, uint16_t Code) const;
  void Unscramble(uint8_t* Bytes, size_t Count) const;
  void LoadHeader(const TMD5Digest& Signature);
  void LoadFields();
  void LoadIndexPage();
  void CheckKeyFields(uint8_t Count, const std::array<uint16_t, kOldKeyFieldSlots>& Fields) const;
  void LoadParameterChain();
  void LoadBlobHeader();
  int64_t RecordsOffset() const;
  // A stored position as a block number, unchecked but for the grid.
  int64_t StoredBlockNumber(int32_t Stored) const;

  TStorageEngine& FEngine;
  std::string FDatabaseName;
  std::string FTableName;
  TOldTableSources FFiles;
  TOldDataHeader FHeader;
  std::vector<TOldFieldDefinition> FFields;
  TOldIndexPage FIndexPage;
  std::vector<int32_t> FParameterPages;
  TOldBlobHeader FBlobHeader;
  int32_t FRecordCount = 0;
  int32_t FEndingBlock = 1;
};

}  // namespace nimbra
