/*
 * Loads an old table's header, field and index definitions and BLOB header, then hands out its
 * records, BLOB blocks and parameter pages one at a time, unscrambled if the header marks the
 * content as encrypted. Load has to run first, because the later calls work from the version,
 * lengths and limits it stores. Bytes come in through Read, which compares the wanted range with
 * the source's size before asking the source for it. A failed check ends in Raise, which does not
 * return, so the code after a check can rely on the value.
 */
#include "engine/storage/old_table_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/storage_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/scramble.h"

namespace nimbra {

namespace {

constexpr int32_t kOldIndexPage = 4096;
constexpr size_t kParameterLinkOffset = 7;
// The index count byte leaves out position 0, so a page at this limit holds 31 definitions.
constexpr uint8_t kMaxOldIndexCount = 30;  // secondary positions 1 .. 30

}  // namespace

void TOldBytesSource::ReadAt(int64_t Offset, uint8_t* Out, size_t Count) const {
  std::memcpy(Out, FBytes.data() + Offset, Count);
}

TOldEngineFileSource::TOldEngineFileSource(TEngineFile& File) : FFile(File), FSize(File.GetSize()) {}

void TOldEngineFileSource::ReadAt(int64_t Offset, uint8_t* Out, size_t Count) const {
  // Seek and Read are two steps on one file position, so the section is held across both.
  TEngineFileSection section(FFile);
  FFile.Seek(Offset, 0);
  FFile.Read(Out, static_cast<int32_t>(Count), false);
}

TOldTableReader::TOldTableReader(TStorageEngine& Engine, std::string DatabaseName, std::string TableName,
                                 TOldTableSources Files)
    : FEngine(Engine), FDatabaseName(std::move(DatabaseName)), FTableName(std::move(TableName)), FFiles(Files) {}

void TOldTableReader::Raise(uint16_t Code) const {
  FEngine.RaiseError(Code, {.DatabaseName = FDatabaseName, .TableName = FTableName});
}

void TOldTableReader::Read(const TOldFileSource& File, int64_t Offset, uint8_t* Out, size_t Count,
                           uint16_t Code) const {
  // The count is compared with what is left after Offset rather than added to it, so a huge offset
  // cannot overflow the sum. A 127-byte read at 0 of a 100-byte file raises, while a zero-byte
  // read exactly at the end passes.
  if (Offset < 0 || Offset > File.Size() || static_cast<int64_t>(Count) > File.Size() - Offset) Raise(Code);
  File.ReadAt(Offset, Out, Count);
}

void TOldTableReader::Unscramble(uint8_t* Bytes, size_t Count) const {
  if (!FHeader.Header.Encrypted) return;
  ScrambleBuffer(Bytes, static_cast<int32_t>(Count), kOldContentScramble.Key, kOldContentScramble.Seed);
}

// The order matters: the header supplies the version, sizes and encryption flag for the rest, and
// the field list must be complete before the index page's key fields are checked against it. Call
// it once per reader, since the field and parameter page lists are appended to and not cleared.
void TOldTableReader::Load(const TMD5Digest& Signature) {
  LoadHeader(Signature);
  LoadFields();
  if (FFiles.Index != nullptr) LoadIndexPage();
  if (FHeader.Header.BlobFieldCount > 0) LoadBlobHeader();
}

void TOldTableReader::LoadHeader(const TMD5Digest& Signature) {
  uint8_t bytes[kOldDataHeaderSize];
  Read(*FFiles.Data, 0, bytes, sizeof bytes, NIMBRA_BADSIGNATURE);
  // The version byte is tested before decoding, so a table already in the current version is not
  // taken for an old one. The header does not go through Unscramble, whose flag is only known once
  // the header is decoded.
  if (bytes[8] >= kCurrentTableVersion) Raise(NIMBRA_BADSIGNATURE);
  FHeader = DecodeOldDataHeader(bytes, Signature);
}

int64_t TOldTableReader::RecordsOffset() const {
  // Records start right after the definitions: four fields put them at 127 + 4 x 768 = 3199 in
  // version 3, and at 127 + 4 x 265 = 1187 in version 2.
  return static_cast<int64_t>(kOldDataHeaderSize) +
         static_cast<int64_t>(FHeader.Header.FieldCount) * static_cast<int64_t>(OldFieldDefinitionSize(Version()));
}

void TOldTableReader::LoadFields() {
  const TDataHeader& h = FHeader.Header;
  // These limits also serve the arithmetic below: a record length of at least 9 keeps the division
  // by it valid, and definitions that end inside the file keep the room for records from going
  // negative.
  if (h.FieldCount == 0 || h.FieldCount > kMaxFieldCount || h.RecordLength < kOldRecordPrefixSize ||
      RecordsOffset() > FFiles.Data->Size())
    Raise(NIMBRA_HEADERCORRUPT);
  const size_t size = OldFieldDefinitionSize(Version());
  std::vector<uint8_t> bytes(size);
  uint16_t blobFields = 0;
  for (uint16_t i = 0; i < h.FieldCount; ++i) {
    Read(*FFiles.Data, kOldDataHeaderSize + static_cast<int64_t>(i) * size, bytes.data(), size, NIMBRA_HEADERCORRUPT);
    Unscramble(bytes.data(), size);
    TOldFieldDefinition f = DecodeOldFieldDefinition(bytes.data(), Version());
    const bool knownType = f.DataType >= 1 && f.DataType <= kTypeMax;
    // The extra 1 is the field's null byte. A 4-byte integer at offset 39 of a 44-byte record just
    // fits (39 + 1 + 4 = 44); at offset 40 it raises. ReadRecord's callers can therefore index a
    // record by field offset.
    if (!knownType || f.Offset < kOldRecordPrefixSize || f.Offset + 1 + OldFieldDataSize(f, Version()) > h.RecordLength)
      Raise(NIMBRA_HEADERCORRUPT);
    if (f.DataType == kTypeBlob) ++blobFields;
    FFields.push_back(std::move(f));
  }
  if (blobFields != h.BlobFieldCount || h.NextEndingRecord < 1) Raise(NIMBRA_HEADERCORRUPT);
  // The header stores the number after the last record, so 3 means two records and 1 means an
  // empty table. Only whole records count as room, and a file longer than its records need is
  // accepted.
  FRecordCount = h.NextEndingRecord - 1;
  const int64_t room = (FFiles.Data->Size() - RecordsOffset()) / h.RecordLength;
  if (FRecordCount > room) Raise(NIMBRA_HEADERCORRUPT);
}

void TOldTableReader::LoadIndexPage() {
  std::vector<uint8_t> page(OldIndexDefinitionsPageSize(Version()));
  Read(*FFiles.Index, 0, page.data(), page.size(), NIMBRA_INDEXCORRUPT);
  Unscramble(page.data(), page.size());
  // The count byte is checked on the raw page because decoding builds count + 1 definitions from
  // it and relies on the caller for this bound.
  if (page[13] > kMaxOldIndexCount || size_t{page[13]} + 1 > OldIndexDefinitionCapacity(Version()))
    Raise(NIMBRA_INDEXCORRUPT);
  FIndexPage = DecodeOldIndexPage(page.data(), Version());
  // With NoUserPrimary set, position 0 is skipped, so its key fields stay unchecked and must not
  // be used as field numbers.
  for (size_t i = FIndexPage.NoUserPrimary ? 1 : 0; i < FIndexPage.Indexes.size(); ++i)
    CheckKeyFields(FIndexPage.Indexes[i].KeyFieldCount, FIndexPage.Indexes[i].KeyFields);
  if (Version() != 5) return;
  CheckKeyFields(FIndexPage.TextFieldCount, FIndexPage.TextFields);
  LoadParameterChain();
}

void TOldTableReader::CheckKeyFields(uint8_t Count, const std::array<uint16_t, kOldKeyFieldSlots>& Fields) const {
  if (Count > kOldKeyFieldSlots) Raise(NIMBRA_INDEXCORRUPT);
  // Key fields are numbered from 1, so 0 is as wrong as a number past the last field. Slots from
  // Count on are not looked at.
  for (uint8_t k = 0; k < Count; ++k)
    if (Fields[k] == 0 || Fields[k] > FFields.size()) Raise(NIMBRA_INDEXCORRUPT);
}

void TOldTableReader::LoadParameterChain() {
  const int64_t pages = FFiles.Index->Size() / kOldIndexPage;
  // Page 0 is the definitions page, so valid links run from 1 to pages - 1. Marking visited pages
  // makes a looping chain raise instead of running forever; a link of 0 ends the chain.
  std::vector<bool> seen(static_cast<size_t>(std::max<int64_t>(pages, 1)), false);
  for (int32_t page = FIndexPage.FirstParameterPage; page != 0;) {
    if (page < 1 || page >= pages || seen[static_cast<size_t>(page)]) Raise(NIMBRA_INDEXCORRUPT);
    seen[static_cast<size_t>(page)] = true;
    FParameterPages.push_back(page);
    std::vector<uint8_t> bytes;
    ReadParameterPage(page, bytes);
    page = GetLEInt32(bytes.data() + kParameterLinkOffset);
  }
}

void TOldTableReader::ReadParameterPage(int32_t Page, std::vector<uint8_t>& Out) const {
  Out.resize(kOldIndexPage);
  Read(*FFiles.Index, static_cast<int64_t>(Page) * kOldIndexPage, Out.data(), Out.size(), NIMBRA_INDEXCORRUPT);
  Unscramble(Out.data(), Out.size());
}

void TOldTableReader::LoadBlobHeader() {
  const int32_t size = FHeader.Header.BlobBlockSize;
  // The size limits come before the divisions by the block size here and in StoredBlockNumber.
  if (FFiles.Blob == nullptr || size < kMinBlobBlockSize || size > kMaxBlobBlockSize) Raise(NIMBRA_MEMOCORRUPT);
  uint8_t bytes[kOldBlobHeaderSize];
  Read(*FFiles.Blob, 0, bytes, sizeof bytes, NIMBRA_MEMOCORRUPT);
  Unscramble(bytes, sizeof bytes);
  FBlobHeader = DecodeOldBlobHeader(bytes);
  const int64_t blocks = (FFiles.Blob->Size() - kOldBlobHeaderSize) / size;
  // A stored 0 means no blocks yet and is read as 1. The ending block is one past the last block,
  // so with three blocks in the file it may be at most 4.
  const int64_t ending = FBlobHeader.EndingBlock == 0 ? 1 : StoredBlockNumber(FBlobHeader.EndingBlock);
  if (ending < 1 || ending > blocks + 1) Raise(NIMBRA_MEMOCORRUPT);
  FEndingBlock = static_cast<int32_t>(ending);
  // Called only for its check of the free head. FEndingBlock must be set before this, since
  // BlobBlockNumber measures against it.
  BlobBlockNumber(FBlobHeader.FreeBlock);
}

int64_t TOldTableReader::StoredBlockNumber(int32_t Stored) const {
  if (!OldBlobPositionsAreOffsets(Version())) return Stored;
  // With 64-byte blocks, offset 704 gives 192 past the header and so block 4, while 705 leaves a
  // remainder of 1 and raises. The subtraction is done in 64 bits so that a very negative value
  // cannot overflow.
  const int64_t past = int64_t{Stored} - kOldBlobHeaderSize;
  if (past < 0 || past % FHeader.Header.BlobBlockSize != 0) Raise(NIMBRA_MEMOCORRUPT);
  return past / FHeader.Header.BlobBlockSize + 1;
}

int32_t TOldTableReader::BlobBlockNumber(int32_t Stored) const {
  if (Stored == 0) return 0;
  const int64_t number = StoredBlockNumber(Stored);
  if (number < 1 || number >= FEndingBlock) Raise(NIMBRA_MEMOCORRUPT);
  return static_cast<int32_t>(number);
}

void TOldTableReader::ReadRecord(int32_t N, std::vector<uint8_t>& Out) const {
  const uint16_t length = FHeader.Header.RecordLength;
  Out.resize(length);
  if (N < 1 || N > FRecordCount) Raise(NIMBRA_HEADERCORRUPT);
  Read(*FFiles.Data, RecordsOffset() + static_cast<int64_t>(N - 1) * length, Out.data(), length, NIMBRA_HEADERCORRUPT);
  Unscramble(Out.data(), Out.size());
}

void TOldTableReader::ReadBlock(int32_t N, TBlockHeader& Header, std::vector<uint8_t>& Data) const {
  const int32_t size = FHeader.Header.BlobBlockSize;
  if (N < 1 || N >= FEndingBlock) Raise(NIMBRA_MEMOCORRUPT);
  uint8_t head[kBlockHeaderSize];
  const int64_t at = kOldBlobHeaderSize + static_cast<int64_t>(N - 1) * size;
  Read(*FFiles.Blob, at, head, sizeof head, NIMBRA_MEMOCORRUPT);
  // Header and data are unscrambled by separate calls, each starting from the same key and seed.
  Unscramble(head, sizeof head);
  Data.resize(static_cast<size_t>(size) - kBlockHeaderSize);
  Read(*FFiles.Blob, at + static_cast<int64_t>(kBlockHeaderSize), Data.data(), Data.size(), NIMBRA_MEMOCORRUPT);
  Unscramble(Data.data(), Data.size());
  Header = DecodeBlockHeader(head);
  // Besides turning offsets into numbers, this raises on a link that hits no block, which is the
  // check CheckBlobPositions depends on.
  Header.PrevNumber = BlobBlockNumber(Header.PrevNumber);
  Header.NextNumber = BlobBlockNumber(Header.NextNumber);
}

void TOldTableReader::CheckBlobPositions() const {
  if (FHeader.Header.BlobFieldCount == 0) return;
  std::vector<uint8_t> record;
  for (int32_t n = 1; n <= FRecordCount; ++n) {
    ReadRecord(n, record);
    // A zero null byte means the field has no value, so the position after it is not examined.
    for (const TOldFieldDefinition& f : FFields)
      if (f.DataType == kTypeBlob && record[f.Offset] != 0) BlobBlockNumber(GetLEInt32(record.data() + f.Offset + 1));
  }
  TBlockHeader header;
  std::vector<uint8_t> data;
  // Blocks are visited by number, not along their links, so the walk ends even if links form a
  // circle. The results are dropped; only the checks in ReadBlock matter.
  for (int32_t b = 1; b < FEndingBlock; ++b) ReadBlock(b, header, data);
}

}  // namespace nimbra
