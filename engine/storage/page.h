// TPage: one cached B-tree page of an index file, a block-cache buffer
// (TBuffer) whose content is a TPageEntries: the page header and its entries
// at fixed width. Read unpacks the on-disk block (IndexPageSize bytes: the
// 13-byte header and the packed entries, page_entries.h), Write packs it.
// In an encrypted table the block is one cipher unit: Read deciphers a copy
// before unpacking, Write enciphers the packed block in place.
//
// The page's index settings come from the index file's definition of the
// position it is initialised for (positions without a definition, 128 and
// 255, give zero settings). A block that does not unpack, or a page that
// overflowed and cannot be packed, raises the index file's corruption error
// (8965); nothing is read past the block.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/buffer.h"
#include "engine/storage/page_entries.h"

namespace nimbra {

class TIndexFile;

class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile& Owner);

  // Entries, header and index settings of another page.
  void Copy(const TBuffer& ToCopy) override;
  // Zero header, no entries, the settings of DefinitionPos's index.
  void Initialize(uint8_t DefinitionPos) override;
  // A page's entries are unpacked from the block: Initialize.
  void InitializeToOverwrite(uint8_t DefinitionPos) override { Initialize(DefinitionPos); }
  // ReadBuffer and WriteBuffer hold IndexPageSize bytes.
  void Read(const uint8_t* ReadBuffer) override;
  void Write(uint8_t* WriteBuffer) override;
  // Header, fixed-width entries and the type 4 data area, unpacked.
  void SaveImage(std::vector<uint8_t>& Image) const override;
  void RestoreImage(const std::vector<uint8_t>& Image) override;

  TPageEntries& Entries() { return FEntries; }
  const TPageEntries& Entries() const { return FEntries; }

 private:
  TIndexFile& FIndexFile;
  TPageEntries FEntries;
};

}  // namespace nimbra
