// TPageEntries: the content of one B-tree page of an index file, its header
// and its entries, and the packing of the entries to and from the page's
// on-disk bytes. The cached page object of the index file holds one.
//
// In memory every entry has the same width, KeySize + 10 bytes:
//   0        KeySize  key (internal entries: the child page's first key)
//   KeySize  4        leaf: record number; internal: child page number
//   +4       4        internal: lower-key count (when statistics are kept)
//   +8       1        d: leading bytes equal to the previous entry's key
//   +9       1        t: trailing zero bytes cut from the key
// so searches index entries directly and shifts move whole entries.
//
// On disk (from byte 13 of the page, after the 13-byte TPageHeader; bytes
// after the last entry carry no meaning):
//   internal, statistics      key + child (4) + lower-key count (4)
//   internal, no statistics   key + child (4)
//   leaf icNone               key + record (4)
//   leaf icDuplicateByte      d (1) + key bytes d.. + record (4)
//   leaf icTrailingByte       t (1) + key bytes + record (4)
//   leaf icFull               d (1) + t (1) + key bytes from d + record (4)
//   type 4                    the whole data area, unchanged
// With a trailing count the cut bytes are zero; a non-unique key's last 4
// bytes (the RecordID) are never cut: the stored part is the key up to
// KeySize - t - 4, then those 4 bytes (icFull with KeySize - d <= 4 stores
// the bytes from d as they are, t 0). The first entry's d is always 0.
// CompressedSize of a compressed leaf is the sum of the packed entry sizes:
// KeySize - d + 5, KeySize - t + 5, KeySize - d - t + 6; 0 for other pages.
//
// Unpack checks what it reads before using it: NumberOfKeys times the
// smallest packed entry of the page's kind must fit the data area, every
// entry must end inside it, and d and t must describe bytes of the key; a
// page that fails is refused (the index file raises its corruption error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

// The settings of the page's index, from its definition (zero for the
// positions without one).
struct TPageSettings {
  uint16_t KeySize = 0;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = icNone;
  bool NoKeyStatistics = false;
};

class TPageEntries {
 public:
  // BufferSize is the page's data area: IndexPageSize - 13.
  TPageEntries(const TPageSettings& Settings, uint32_t BufferSize);

  const TPageSettings& Settings() const { return FSettings; }
  uint32_t BufferSize() const { return FBufferSize; }
  uint32_t EntrySize() const { return FSettings.KeySize + 10u; }

  const TPageHeader& Header() const { return FHeader; }
  uint8_t PageType() const { return FHeader.PageType; }
  void SetPageType(uint8_t Value) { FHeader.PageType = Value; }
  uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
  // Resizes the entry array; new entries are zero.
  void SetNumberOfKeys(uint16_t Value);
  int32_t LeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(int32_t Value) { FHeader.LeftNumber = Value; }
  int32_t RightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(int32_t Value) { FHeader.RightNumber = Value; }
  uint16_t CompressedSize() const { return FHeader.CompressedSize; }

  bool IsLeaf() const { return FHeader.PageType == ptLeaf || FHeader.PageType == ptRootLeaf; }
  bool IsCompressedLeaf() const { return IsLeaf() && FSettings.KeyCompressionType != icNone; }
  uint32_t MaximumKeys() const;
  bool PageDataOverflowed() const;

  // Entries are numbered from 1.
  uint8_t* GetKey(uint32_t KeyCounter) { return Entry(KeyCounter); }
  const uint8_t* GetKey(uint32_t KeyCounter) const { return Entry(KeyCounter); }
  // A new entry after KeyCounter (0: in front) holding KeySize bytes of Key;
  // KeyCounter becomes its number.
  void InsertKey(const uint8_t* Key, uint32_t& KeyCounter);
  // A leaf's new last entry holding Key and record Number, with its d, t
  // and CompressedSize: what InsertKey after the last entry, SetRecordNumber
  // and UpdateCompression leave, in one step.
  void AppendLeafEntry(const uint8_t* Key, int32_t Number);
  // Entries From .. NumberOfKeys, all their bytes, moved to the end of To
  // (a page of the same settings): this page keeps the ones before From.
  void MoveEntriesTo(uint32_t From, TPageEntries& To);
  void UpdateKey(const uint8_t* Key, uint32_t KeyCounter);
  // KeyCounter is lowered to the new NumberOfKeys when it passes it.
  void DeleteKey(uint32_t& KeyCounter);
  int32_t GetRecordNumber(uint32_t KeyCounter) const;
  // GetRecordNumber without its check, for a walk's inner loop: KeyCounter
  // must lie within 1..NumberOfKeys.
  int32_t RecordNumberOf(uint32_t KeyCounter) const { return GetLEInt32(Entry(KeyCounter) + FSettings.KeySize); }
  void SetRecordNumber(uint32_t KeyCounter, int32_t Value);
  int32_t GetLowerKeyCount(uint32_t KeyCounter) const;
  void SetLowerKeyCount(uint32_t KeyCounter, int32_t Value);
  void IncLowerKeyCount(uint32_t KeyCounter) { SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) + 1); }
  void DecLowerKeyCount(uint32_t KeyCounter) { SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) - 1); }
  int32_t TotalLowerKeyCount() const;
  int32_t GetPageKeyCount(uint32_t KeyCounter) const;
  uint8_t DuplicateCount(uint32_t KeyCounter) const { return Entry(KeyCounter)[FSettings.KeySize + 8]; }
  uint8_t TrailingCount(uint32_t KeyCounter) const { return Entry(KeyCounter)[FSettings.KeySize + 9]; }

  // Keeps d, t and CompressedSize right after entry KeyCounter was inserted
  // (Inserted) or before it is deleted; KeepSize leaves CompressedSize to a
  // later CalcCompressedSize. Sets CompressedSize 0 on other pages.
  void UpdateCompression(uint32_t KeyCounter, bool Inserted, bool KeepSize);
  void CalcCompressedSize();

  // The type 4 page's data area (BufferSize bytes). Other pages do not use
  // it, so it is allocated at its first use: the constant view may be
  // shorter (empty), its missing bytes being zero.
  std::vector<uint8_t>& Data();
  const std::vector<uint8_t>& Data() const { return FData; }

  // Block holds 13 + BufferSize bytes. Pack returns false when the entries
  // do not fit (an overflowed page is never written); Unpack returns false
  // for a damaged page and leaves the content empty.
  // Length, when given, receives the bytes of packed entries.
  bool Pack(uint8_t* Block, uint32_t* Length = nullptr) const;
  bool Unpack(const uint8_t* Block);

  // Zero header and no entries.
  void Clear();
  // As a new object of these settings and size, keeping the memory it has
  // (a cached page taken for another page or index).
  void Reset(const TPageSettings& Settings, uint32_t BufferSize);
  // Settings, header and entries of Other; the type 4 data area only when
  // either page is of that type (it means nothing on other pages).
  void CopyFrom(const TPageEntries& Other);

 private:
  uint8_t* Entry(uint32_t KeyCounter) { return FEntries.data() + (KeyCounter - 1) * size_t{EntrySize()}; }
  const uint8_t* Entry(uint32_t KeyCounter) const {
    return FEntries.data() + (KeyCounter - 1) * size_t{EntrySize()};
  }
  bool KeepsCounts() const { return !IsLeaf() && !FSettings.NoKeyStatistics; }
  // Room for one more entry, the array sized once for a full page.
  void ReserveEntry();
  void ComputeCounts(uint32_t KeyCounter, const uint8_t* Previous);
  uint32_t PackedSize(uint32_t KeyCounter) const;
  uint32_t SmallestPackedEntry() const;
  bool UnpackEntries(const uint8_t* Data);

  TPageSettings FSettings;
  uint32_t FBufferSize;
  TPageHeader FHeader;
  std::vector<uint8_t> FEntries;
  std::vector<uint8_t> FData;
};

}  // namespace nimbra
