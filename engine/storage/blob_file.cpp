/*
 * Keeps the BLOB file's header in memory as FHeader and gives the block cache of TBufferedFile its
 * block sizes, limits and new blocks. Opening reads and checks the header before the buffers are
 * set up; later changes mark FHeader dirty, and WriteHeader encodes it, enciphers it for an
 * encrypted table and writes it. The free-block chain starts in the header and runs on through the
 * blocks' own next links, so a change to it touches both.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>

#include "engine/storage/storage_engine.h"
#include "engine/storage/storage_table.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_cursor.h"
#include "engine/storage/blob_header_check.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/table_file_bounds.h"

namespace nimbra {

namespace {
constexpr uint8_t kCurrentVersion = 6;
constexpr int64_t kBlockBufferOverhead = sizeof(TBlock);
}  // namespace

TBlobFile::TBlobFile(TStorageTable& Table, const TDataFile& DataFile) : TBufferedFile(Table), FDataFile(DataFile) {}

void TBlobFile::RaiseTableError(uint16_t Code) {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName()});
}

void TBlobFile::CreateFile() {
  TEngineFile::CreateFile();
  FHeader = TBlobHeader{};
  FHeader.VersionNum = kCurrentVersion;
  FHeader.FileSignature = DataEngine().SignatureDigest();
  // NextEndingBlock is one past the last block, so 1 describes a file without blocks, in which 0
  // is the one valid block number.
  FHeader.NextEndingBlock = 1;
  FHeader.IsDirty = true;
  InitializeBuffers();
}

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  TBufferedFile::OpenFile();
  FHeader = TBlobHeader{};
  // A header that cannot be read or is refused must not leave the file open: it is closed, FHeader
  // goes back to its defaults and the error is passed on. The InitializeBuffers call below is then
  // not reached.
  try {
    ReadHeader();
    if (uint16_t code = CheckFileVersion(DataEngine(), FHeader.VersionNum, FHeader.FileSignature))
      RaiseTableError(code);
  } catch (...) {
    TEngineFile::CloseFile();
    FHeader = TBlobHeader{};
    throw;
  }
  InitializeBuffers();
}

// ---- Block cache values ----------------------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() {
  // IOBlockSize turns a bad size into 0, so the size is tested here, before a block would be built
  // from it.
  if (CheckBlobBlockSize(FDataFile.BlobBlockSize()) != 0) RaiseBuffersCorrupt();
  return NewSlabBuffer<TBlock>(IOBlockSize());
}

void TBlobFile::RaiseBuffersCorrupt() { RaiseTableError(NIMBRA_MEMOCORRUPT); }

int32_t TBlobFile::ReadAheadCount(TStorageCursor* Cursor, uint8_t) {
  return Cursor != nullptr ? std::min(Cursor->ReadAheadBlocks(), ReadAheadBuffers()) : 1;
}

void TBlobFile::CheckFileFull() {
  if (FileSize() > DataEngine().MaximumFileSize()) RaiseTableError(NIMBRA_TABLEFULL);
}

void TBlobFile::IncBlocksUsed() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

int32_t TBlobFile::MaxBufferCount() {
  const TStorageEngine& engine = DataEngine();
  int64_t count = engine.MaxBlobBufferCount();
  // The byte budget is divided by what one block costs, its data plus the TBlock object: a budget
  // of 100,000 at 600 bytes each gives 166. The result is held between 1 and the engine's count
  // limit, so a budget smaller than one block still leaves one buffer.
  if (BufferSize() > 0) count = engine.MaxBlobBufferSize() / (BufferSize() + kBlockBufferOverhead);
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(count, engine.MaxBlobBufferCount())));
}

// A block size that cannot serve blocks gives no sizes to allocate from;
// NewBuffer refuses it.
int32_t TBlobFile::IOBlockSize() {
  return CheckBlobBlockSize(FDataFile.BlobBlockSize()) == 0 ? FDataFile.BlobBlockSize() : 0;
}

int32_t TBlobFile::BufferSize() {
  const int32_t size = IOBlockSize();
  // A block size of 512 leaves 494 data bytes after the 18-byte block header. A refused size stays
  // 0 instead of going negative.
  return size > 0 ? size - static_cast<int32_t>(kBlockHeaderSize) : 0;
}

// ---- Header ------------------------------------------------------------------------

void TBlobFile::ReadHeaderBytes() {
  uint8_t bytes[kBlobHeaderSize];
  {
    TEngineFileSection section(*this);
    Seek(0, 0);
    Read(bytes, kBlobHeaderSize, false);
  }
  // The header is enciphered as one unit, so all 512 bytes are deciphered before a field is
  // decoded.
  if (Encrypted()) Table().Decrypt(bytes, kBlobHeaderSize);
  FHeader = DecodeBlobHeader(bytes);
  FHeader.IsDirty = false;
  NoteLayoutOnDisk();
}

void TBlobFile::ReadHeader() { ReadHeaderBytes(); }

// Works on a copy with the stamp and the dirty flag blanked, so two headers that differ only in
// these give the same bytes.
std::optional<TBufferedFile::THeaderLayout> TBlobFile::HeaderLayout() const {
  TBlobHeader header = FHeader;
  header.UpdateStamp = 0;
  header.IsDirty = false;
  THeaderLayout layout;
  EncodeBlobHeader(header, layout.data());
  return layout;
}

bool TBlobFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // The stamp advances before the encoding, so the bytes on disk carry the new value that
  // CheckForChanges compares.
  FHeader.UpdateStamp = IncrementCounter(FHeader.UpdateStamp);
  NoteHeaderWrite();
  uint8_t bytes[kBlobHeaderSize];
  EncodeBlobHeader(FHeader, bytes);
  if (Encrypted()) Table().Encrypt(bytes, kBlobHeaderSize);
  {
    TEngineFileSection section(*this);
    Seek(0, 0);
    Write(bytes, kBlobHeaderSize);
  }
  NoteLayoutOnDisk();
  Table().SetWrittenTo(true);
  // Cleared only after the write, so an exception from Write leaves the header dirty.
  FHeader.IsDirty = false;
  return true;
}

void TBlobFile::SetUpdateStamp(int32_t Value) { FHeader.UpdateStamp = Value; }

void TBlobFile::UpdateHeaderStamp() {
  FHeader.UpdateStamp = IncrementCounter(FHeader.UpdateStamp);
  FHeader.IsDirty = true;
  Table().SetWrittenTo(true);
}

void TBlobFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  FHeader.VersionNum = kCurrentVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

void TBlobFile::CheckHeader() {
  if (uint16_t code = CheckBlobHeader(FHeader)) RaiseTableError(code);
}

bool TBlobFile::RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) {
  // Verify works on a copy: nothing it finds may reach the file later.
  TBlobHeader header = FHeader;
  const auto log = [Cursor](const std::string& Line) {
    if (Cursor != nullptr) Cursor->DoLog(Line);
  };
  const TBlobHeaderRepair result = RepairBlobHeader(header, FDataFile.BlobBlockSize(), GetSize(), VerifyOnly, log);
  if (VerifyOnly) return result.Sound;
  if (result.CutBytes > 0) {
    {
      TEngineFileSection section(*this);
      // The empty write ends the file at this position: with 2148 bytes and CutBytes 100 it is cut
      // to 2048.
      Seek(GetSize() - result.CutBytes, 0);
      Write(nullptr, 0);
    }
    if (Table().ForceBufferFlush()) Flush();
  }
  // The corrected header is taken over after the cut, so its block count is not written ahead of
  // the file's new length. Sound still tells what was found, so a repair that fixed something
  // returns false.
  FHeader = header;
  FHeader.IsDirty = true;
  WriteHeader(true);
  return result.Sound;
}

bool TBlobFile::CheckForChanges() {
  const int32_t before = FHeader.UpdateStamp;
  // Rereading replaces all of FHeader, unwritten changes included, and clears its dirty flag.
  ReadHeaderBytes();
  return FHeader.UpdateStamp != before;
}

void TBlobFile::SaveHeaderStateTo(std::vector<uint8_t>& State) {
  State.resize(kBlobHeaderSize);
  EncodeBlobHeader(FHeader, State.data());
}

void TBlobFile::RestoreHeaderState(const std::vector<uint8_t>& State) {
  if (State.size() >= kBlobHeaderSize) FHeader = DecodeBlobHeader(State.data());
}

// ---- Free-block chain --------------------------------------------------------------

int32_t TBlobFile::NextFreeBlockNumber() const {
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t Value) {
  if (FHeader.NextFreeBlock == Value) return;
  FHeader.NextFreeBlock = Value;
  FHeader.IsDirty = true;
}

bool TBlobFile::Encrypted() const { return FDataFile.Encrypted(); }

bool TBlobFile::IsValidBlockNumber(int32_t Number) const { return nimbra::IsValidBlockNumber(FHeader, Number); }

void TBlobFile::TakeFreeBlock(const TBlock& Block) {
  // The link is tested before the header changes, so a refused block leaves the chain's head as it
  // was. A block linked to itself would be handed out again and again; a link of 0 ends the chain.
  const int32_t next = Block.NextNumber();
  if (!IsValidBlockNumber(next) || next == Block.Number()) RaiseBuffersCorrupt();
  SetNextFreeBlockNumber(next);
}

// The chain works as a stack: after freeing 4 and then 2, the header points to 2, block 2 to 4 and
// block 4 to 0. The old head must be stored in the block before the header takes the new one.
void TBlobFile::FreeBlock(TBlock& Block) {
  Block.SetPrevNumber(0);
  Block.SetNextNumber(FHeader.NextFreeBlock);
  // Even a block whose links were already zero must reach the file.
  Block.SetIsDirty(true);
  SetNextFreeBlockNumber(Block.Number());
}

void TBlobFile::TakeRemoteHeader(const TBlobHeader& Header) {
  FHeader = Header;
  FHeader.IsDirty = false;
}

}  // namespace nimbra
