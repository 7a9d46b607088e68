#include "engine/storage/page.h"

#include <algorithm>

#include "engine/storage/index_file.h"

namespace nimbra {

TPage::TPage(TIndexFile& Owner)
    : TBuffer(Owner), FIndexFile(Owner), FEntries(TPageSettings{}, static_cast<uint32_t>(Owner.BufferSize())) {}

void TPage::Copy(const TBuffer& ToCopy) {
  TBuffer::Copy(ToCopy);
  if (const auto* page = dynamic_cast<const TPage*>(&ToCopy)) FEntries = page->FEntries;
}

void TPage::Initialize(uint8_t DefinitionPos) {
  TBuffer::Initialize(DefinitionPos);
  FEntries = TPageEntries(FIndexFile.PageSettings(DefinitionPos), static_cast<uint32_t>(FIndexFile.BufferSize()));
}

void TPage::Read(const uint8_t* ReadBuffer) {
  if (ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  if (UseCount() > 0 || IsDirty()) return;
  if (!FEntries.Unpack(ReadBuffer)) FIndexFile.RaiseBuffersCorrupt();
  SetIsDirty(false);
}

void TPage::Write(uint8_t* WriteBuffer) {
  const size_t block_size = static_cast<size_t>(FIndexFile.IOBlockSize());
  std::fill(WriteBuffer, WriteBuffer + block_size, uint8_t{0});
  if (!FEntries.Pack(WriteBuffer)) FIndexFile.RaiseBuffersCorrupt();
  SetWriteFlag(false);
  SetIsDirty(false);
}

}  // namespace nimbra
