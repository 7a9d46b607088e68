/*
 * Gives access to one cached block of a BLOB file: its bytes are deciphered on the way in and
 * enciphered on the way out, and between the two its header and data area are edited in place.
 * Each data call first goes through Content, which rejects a bad stored Length before any byte is
 * touched, and a refused request ends in RaiseLengthError. The header setters decode the whole
 * header, change one field and hand it to SetHeader. Edits set the dirty flag.
 */
#include "engine/storage/blob_block.h"

#include "engine/storage/storage_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_table.h"
#include "engine/storage/blob_file.h"

namespace nimbra {

// The content is the whole image, header and data area, beside the object.
TBlock::TBlock(TBufferedFile& Owner, uint8_t* Content, int32_t BlockSize)
    : TBuffer(Owner, Content, BlockSize), FDataSize(BlockSize - static_cast<int32_t>(kBlockHeaderSize)) {}

void TBlock::Read(const uint8_t* ReadBuffer) {
  // The content is taken unless the buffer is held, dirty or flagged.
  const bool taken = !ReadFlag() && UseCount() == 0 && !IsDirty();
  TBuffer::Read(ReadBuffer);
  const TBlobFile& file = static_cast<const TBlobFile&>(BufferedFile());
  // Content that was not taken is already plain in the cache, and deciphering it a second time
  // would garble it.
  if (taken && file.Encrypted()) file.Table().Decrypt(Buffer(), static_cast<size_t>(Size()));
}

void TBlock::Write(uint8_t* WriteBuffer) {
  TBuffer::Write(WriteBuffer);
  const TBlobFile& file = static_cast<const TBlobFile&>(BufferedFile());
  // The cipher runs last and on WriteBuffer, over the header as well as the data.
  if (file.Encrypted()) file.Table().Encrypt(WriteBuffer, static_cast<size_t>(Size()));
}

void TBlock::SetHeader(const TBlockHeader& Value) {
  if (Value == Header()) return;
  EncodeBlockHeader(Value, Buffer());
  SetIsDirty(true);
}

void TBlock::SetTotalLength(int32_t Value) {
  TBlockHeader header = Header();
  header.TotalLength = Value;
  SetHeader(header);
}

void TBlock::SetSignature(int32_t Value) {
  TBlockHeader header = Header();
  header.Signature = Value;
  SetHeader(header);
}

void TBlock::SetPrevNumber(int32_t Value) {
  TBlockHeader header = Header();
  header.PrevNumber = Value;
  SetHeader(header);
}

void TBlock::SetNextNumber(int32_t Value) {
  TBlockHeader header = Header();
  header.NextNumber = Value;
  SetHeader(header);
}

// This does not go through Content, which would raise on the very block whose stored Length is too
// large.
void TBlock::SetLength(uint16_t Value) {
  TBlockHeader header = Header();
  header.Length = Value;
  SetHeader(header);
}

TBlockContent TBlock::Content() {
  TBlockContent content(Buffer(), static_cast<uint32_t>(FDataSize));
  if (!content.Valid()) BufferedFile().RaiseBuffersCorrupt();
  return content;
}

void TBlock::RaiseLengthError() {
  TBufferedFile& file = BufferedFile();
  file.DataEngine().RaiseError(NIMBRA_INVALIDBLOBLEN,
                               {.DatabaseName = file.ProperDataDirectoryName(), .TableName = file.TableName()});
}

uint16_t TBlock::GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest) {
  uint16_t got = 0;
  if (Content().GetBlockData(Offset, LengthToGet, Dest, got) != 0) RaiseLengthError();
  return got;
}

uint16_t TBlock::AppendBlockData(uint32_t LengthToGet, std::vector<uint8_t>& Value) {
  const uint8_t* bytes = nullptr;
  uint16_t got = 0;
  // Peeking yields a pointer into the block, so the bytes are copied once. With Length 300 and a
  // request for 400 in a 494-byte data area, 300 are appended.
  if (Content().PeekBlockData(0, LengthToGet, bytes, got) != 0) RaiseLengthError();
  Value.insert(Value.end(), bytes, bytes + got);
  return got;
}

uint16_t TBlock::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source) {
  if (Content().PutBlockData(Offset, LengthToSet, Source) != 0) RaiseLengthError();
  // Unlike the header setters, this marks the block dirty even when the same bytes are put again.
  SetIsDirty(true);
  return static_cast<uint16_t>(LengthToSet);
}

void TBlock::TruncateBlockData(uint32_t Offset) {
  if (Content().TruncateBlockData(Offset) != 0) RaiseLengthError();
  SetIsDirty(true);
}

}  // namespace nimbra
