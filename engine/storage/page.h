// TPage: one cached B-tree page of an index file, a block-cache buffer
// (TBuffer) whose content is a TPageEntries: the page header and its entries
// at fixed width. Read unpacks the on-disk block (IndexPageSize bytes: the
// 13-byte header and the packed entries, page_entries.h), Write packs it.
// In an encrypted table the block is one cipher unit: Read deciphers a copy
// before unpacking, Write enciphers the packed block in place.
//
// Every change of a page's entries or header goes through ChangeEntries,
// which tells the block cache which entries may change (TBuffer::
// BeforeChange): inside an operation bracket the page's before-image is
// taken there, at the first change, and covers the entries from the lowest
// one a change named on (a change names the lowest entry it moves, writes
// or removes; the header is always kept). A change of one entry's
// lower-key count alone goes through ChangeLowerKeyCount, which keeps that
// count by itself where the image does not cover the entry (TBuffer::
// BeforeChangeInPlace). Entries lets nothing change.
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
  void SaveImage(std::vector<uint8_t>& Image) const override { SaveImageFrom(Image, 1); }
  void RestoreImage(const std::vector<uint8_t>& Image) override;
  // The header and entries From .. NumberOfKeys (a rollback leaves the
  // entries below From as they are).
  void SaveImageFrom(std::vector<uint8_t>& Image, uint32_t From) const override;
  void WidenImage(std::vector<uint8_t>& Image, uint32_t From) const override;

  const TPageEntries& Entries() const { return FEntries; }
  // The entries to change from entry From on (1: any of them); a change
  // of the header alone names NumberOfKeys + 1 (ChangeHeader).
  TPageEntries& ChangeEntries(uint32_t From = 1) {
    BeforeChange(From);
    return FEntries;
  }
  TPageEntries& ChangeHeader() { return ChangeEntries(FEntries.NumberOfKeys() + 1u); }
  // Entry Entry's lower-key count to change, nothing else: no entry
  // moves, the header and the other bytes stay. Where the image does not
  // cover the entry, the count alone is kept (SaveUnit); an entry the page
  // lacks is ChangeEntries'.
  TPageEntries& ChangeLowerKeyCount(uint32_t Entry) {
    if (Entry < 1 || Entry > FEntries.NumberOfKeys()) return ChangeEntries(Entry);
    BeforeChangeInPlace(Entry);
    return FEntries;
  }
  void SaveUnit(std::vector<uint8_t>& Units, uint32_t Entry) const override;
  void RestoreUnits(const std::vector<uint8_t>& Units) override;

 private:
  TIndexFile& FIndexFile;
  TPageEntries FEntries;
};

}  // namespace nimbra
