// TBlock: one cached block of a BLOB file (TBlobFile). The buffer holds the
// block's whole on-disk image, the 18-byte TBlockHeader followed by the data
// area of BufferSize (= block size - 18) bytes, so the cache's rollback and
// flush move header and data together.
//
// The data operations are TBlockContent's: a stored Length past the data
// area is the file's corruption error (8963) the moment the block's data is
// used, so no copy ever runs past the block; lengths past the data area
// given by callers raise 10029. The header writers mark the block dirty only
// when the value changes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/blob_records.h"
#include "engine/storage/block_content.h"
#include "engine/storage/buffer.h"

namespace nimbra {

class TBlock : public TBuffer {
 public:
  // The block's whole image (BlockSize bytes, the file's IOBlockSize) at
  // Content, in the file's slab (TBufferedFile::NewSlabBuffer).
  TBlock(TBufferedFile& Owner, uint8_t* Content, int32_t BlockSize);

  // The block's bytes, deciphered / enciphered as one unit when the table
  // is encrypted.
  void Read(const uint8_t* ReadBuffer) override;
  void Write(uint8_t* WriteBuffer) override;

  TBlockHeader Header() const { return DecodeBlockHeader(Buffer()); }
  uint16_t Length() const { return Header().Length; }
  int32_t TotalLength() const { return Header().TotalLength; }
  int32_t Signature() const { return Header().Signature; }
  int32_t PrevNumber() const { return Header().PrevNumber; }
  int32_t NextNumber() const { return Header().NextNumber; }
  void SetTotalLength(int32_t Value);
  void SetSignature(int32_t Value);
  void SetPrevNumber(int32_t Value);
  void SetNextNumber(int32_t Value);
  // The stored Length alone (a repair's correction), the data kept.
  void SetLength(uint16_t Value);

  // Returns the bytes copied: min(LengthToGet, Length - Offset).
  uint16_t GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest);
  // The same bytes from data offset 0 appended to Value (a value read block
  // by block is not zero-filled before it is copied).
  uint16_t AppendBlockData(uint32_t LengthToGet, std::vector<uint8_t>& Value);
  // Length := Offset + LengthToSet; returns LengthToSet.
  uint16_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source);
  // Length := Offset, the rest of the data area zeroed.
  void TruncateBlockData(uint32_t Offset);

 private:
  void SetHeader(const TBlockHeader& Value);
  // The block's content over its buffer; a stored Length past the data
  // area raises 8963.
  TBlockContent Content();
  void RaiseLengthError();

  int32_t FDataSize;
};

}  // namespace nimbra
