#include "engine/storage/page.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/storage/index_file.h"

namespace nimbra {

TPage::TPage(TIndexFile& Owner)
    : TBuffer(Owner, TContentBeside{}), FIndexFile(Owner), FEntries(TPageSettings{}, static_cast<uint32_t>(Owner.BufferSize())) {}

// A page's content is its entries: the block bytes of the buffer are not
// used, so a copy of a page (a cursor's copy of its leaf, taken on every
// move to another leaf) copies the entries alone.
void TPage::Copy(const TBuffer& ToCopy) {
  const auto* page = dynamic_cast<const TPage*>(&ToCopy);
  if (page == nullptr) return TBuffer::Copy(ToCopy);
  CopyIdentity(ToCopy);
  FEntries.CopyFrom(page->FEntries);
}

void TPage::Initialize(uint8_t DefinitionPos) {
  TBuffer::Initialize(DefinitionPos);
  FEntries.Reset(FIndexFile.PageSettings(DefinitionPos), static_cast<uint32_t>(FIndexFile.BufferSize()));
}

void TPage::Read(const uint8_t* ReadBuffer) {
  if (ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  if (UseCount() > 0 || IsDirty()) return;
  const uint8_t* block = ReadBuffer;
  std::vector<uint8_t> deciphered;
  if (FIndexFile.Encrypted()) {
    // The read buffer may hold further blocks of a read-ahead; the page is
    // deciphered apart from it.
    deciphered.assign(ReadBuffer, ReadBuffer + FIndexFile.IOBlockSize());
    FIndexFile.DataTable().Decrypt(deciphered.data(), deciphered.size());
    block = deciphered.data();
  }
  if (!FEntries.Unpack(block)) FIndexFile.RaiseBuffersCorrupt();
  SetIsDirty(false);
  NewVersion();
}

void TPage::Write(uint8_t* WriteBuffer) {
  const size_t block_size = static_cast<size_t>(FIndexFile.IOBlockSize());
  // Pack writes the header and the whole data area; only what a block
  // holds beyond them is zeroed here.
  const size_t packed = kPageHeaderSize + size_t{FEntries.BufferSize()};
  if (block_size > packed) std::fill(WriteBuffer + packed, WriteBuffer + block_size, uint8_t{0});
  if (!FEntries.Pack(WriteBuffer)) FIndexFile.RaiseBuffersCorrupt();
  if (FIndexFile.Encrypted()) FIndexFile.DataTable().Encrypt(WriteBuffer, block_size);
  SetWriteFlag(false);
  SetIsDirty(false);
}

// Image: the 13-byte page header, NumberOfKeys x EntrySize entry bytes,
// then, for a text parameter page only, the BufferSize-byte data area (the
// data area of any other page is unused and restored as zeros).
void TPage::SaveImage(std::vector<uint8_t>& Image) const {
  const size_t entries = size_t{FEntries.NumberOfKeys()} * FEntries.EntrySize();
  uint8_t header[kPageHeaderSize];
  EncodePageHeader(FEntries.Header(), header);
  Image.assign(header, header + kPageHeaderSize);
  if (entries > 0) Image.insert(Image.end(), FEntries.GetKey(1), FEntries.GetKey(1) + entries);
  if (FEntries.Header().PageType == ptTextParams)
    Image.insert(Image.end(), FEntries.Data().begin(), FEntries.Data().end());
}

void TPage::RestoreImage(const std::vector<uint8_t>& Image) {
  NewVersion();
  const TPageHeader header = DecodePageHeader(Image.data());
  const size_t entries = size_t{header.NumberOfKeys} * FEntries.EntrySize();
  FEntries.Clear();
  FEntries.SetPageType(header.PageType);
  FEntries.SetLeftNumber(header.LeftNumber);
  FEntries.SetRightNumber(header.RightNumber);
  FEntries.SetNumberOfKeys(header.NumberOfKeys);
  if (entries > 0) std::memcpy(FEntries.GetKey(1), Image.data() + kPageHeaderSize, entries);
  const auto data = Image.begin() + static_cast<std::ptrdiff_t>(kPageHeaderSize + entries);
  if (header.PageType == ptTextParams) std::copy(data, Image.end(), FEntries.Data().begin());
  FEntries.CalcCompressedSize();
}

}  // namespace nimbra
