/*
 * Holds one B-tree page as a header and a flat array of equal-width entries, and converts it to
 * and from its packed block. Unpack rebuilds whole keys, the editing methods shift whole entries,
 * and Pack writes them out using the d and t bytes kept in each entry. Pack does not work d and t
 * out itself, so on a compressed leaf UpdateCompression has to run after an insert and before the
 * matching delete. CompressedSize follows the same calls and decides whether a compressed leaf has
 * overflowed.
 */
#include "engine/storage/page_entries.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/le_bytes.h"
#include "engine/util/buffers.h"

namespace nimbra {

namespace {
// Upper limit of d and t, which take one byte each. A longer run is cut only in part: a 300-byte
// key equal to its predecessor gets d 254 and packs to 300 - 254 + 5 = 51 bytes under
// icDuplicateByte.
constexpr uint16_t kMaxCount = 254;
}

TPageEntries::TPageEntries(const TPageSettings& Settings, uint32_t BufferSize)
    : FSettings(Settings), FBufferSize(BufferSize) {}

void TPageEntries::Clear() {
  FHeader = TPageHeader{};
  FEntries.clear();
  FData.clear();
}

std::vector<uint8_t>& TPageEntries::Data() {
  if (FData.size() < FBufferSize) FData.resize(FBufferSize, 0);
  return FData;
}

void TPageEntries::Reset(const TPageSettings& Settings, uint32_t BufferSize) {
  FSettings = Settings;
  FBufferSize = BufferSize;
  FHeader = TPageHeader{};
  FEntries.clear();
  FData.clear();
}

void TPageEntries::CopyFrom(const TPageEntries& Other) {
  // Decided before the fields below are overwritten, since it needs this page's old type and size.
  // A changed size also forces the copy, so that no data area of the old length stays behind.
  const bool data = FHeader.PageType == ptTextParams || Other.FHeader.PageType == ptTextParams ||
                    FBufferSize != Other.FBufferSize;
  FSettings = Other.FSettings;
  FBufferSize = Other.FBufferSize;
  FHeader = Other.FHeader;
  FEntries.assign(Other.FEntries.begin(), Other.FEntries.end());
  if (data) FData.assign(Other.FData.begin(), Other.FData.end());
}

void TPageEntries::SetNumberOfKeys(uint16_t Value) {
  FHeader.NumberOfKeys = Value;
  // Shrinking drops the last entries. CompressedSize is not touched here.
  FEntries.resize(size_t{Value} * EntrySize(), 0);
}

uint32_t TPageEntries::MaximumKeys() const {
  // The width is that of an uncompressed entry on disk, not the KeySize + 10 of memory: a 10-byte
  // key with counts takes 18 bytes, so 1011 bytes hold 56 entries.
  const uint32_t width = FSettings.KeySize + (KeepsCounts() ? 8u : 4u);
  return FBufferSize / width;
}

bool TPageEntries::PageDataOverflowed() const {
  // For a compressed leaf the answer is only as current as the last UpdateCompression or
  // CalcCompressedSize.
  if (IsCompressedLeaf()) return FHeader.CompressedSize > FBufferSize;
  return NumberOfKeys() > MaximumKeys();
}

// A page fills up key by key: its entry array is sized once for a full page
// of unpacked entries. A packed leaf holds more: beyond that the array grows
// by doubling, not by one entry per insert.
void TPageEntries::ReserveEntry() {
  if (FEntries.size() + EntrySize() <= FEntries.capacity()) return;
  // One entry more than MaximumKeys, because an insert may take the page past its limit before
  // PageDataOverflowed is asked.
  const size_t full = size_t{MaximumKeys() + 1} * EntrySize();
  if (FEntries.capacity() < full) FEntries.reserve(full);
}

void TPageEntries::InsertKey(const uint8_t* Key, uint32_t& KeyCounter) {
  // A counter past the end is lowered, so the key is appended.
  const uint32_t at = std::min<uint32_t>(KeyCounter, NumberOfKeys());
  ReserveEntry();
  // The new entry starts as zeros, so its number, count, d and t hold 0 until they are set. Key is
  // read only after this shift and must therefore not point into this page's own entries.
  FEntries.insert(FEntries.begin() + static_cast<ptrdiff_t>(size_t{at} * EntrySize()), EntrySize(), 0);
  ++FHeader.NumberOfKeys;
  KeyCounter = at + 1;
  std::memcpy(Entry(KeyCounter), Key, FSettings.KeySize);
}

void TPageEntries::AppendLeafEntry(const uint8_t* Key, int32_t Number) {
  ReserveEntry();
  const size_t at = FEntries.size();
  FEntries.resize(at + EntrySize());
  uint8_t* entry = FEntries.data() + at;
  std::memcpy(entry, Key, FSettings.KeySize);
  PutLEInt32(entry + FSettings.KeySize, Number);
  // The count goes up first, because UpdateCompression ignores an entry number above NumberOfKeys.
  ++FHeader.NumberOfKeys;
  UpdateCompression(NumberOfKeys(), true, false);
}

void TPageEntries::MoveEntriesTo(uint32_t From, TPageEntries& To) {
  if (From < 1 || From > NumberOfKeys()) return;
  // To must be another page, since growing its array would invalidate this iterator. With 10
  // entries and From 4, seven move and three stay. The d and t bytes travel unchanged and neither
  // CompressedSize is adjusted, which is left to the caller.
  const auto first = FEntries.begin() + static_cast<ptrdiff_t>(size_t{From - 1} * EntrySize());
  const size_t moved = static_cast<size_t>(FEntries.end() - first);
  const size_t full = size_t{To.MaximumKeys() + 1} * To.EntrySize();
  To.FEntries.reserve(std::max(To.FEntries.size() + moved, full));
  To.FEntries.insert(To.FEntries.end(), first, FEntries.end());
  To.FHeader.NumberOfKeys = static_cast<uint16_t>(To.FHeader.NumberOfKeys + NumberOfKeys() - From + 1);
  FEntries.erase(first, FEntries.end());
  FHeader.NumberOfKeys = static_cast<uint16_t>(From - 1);
}

void TPageEntries::UpdateKey(const uint8_t* Key, uint32_t KeyCounter) {
  // Only the key bytes change; the number, count, d and t of the entry stay as they were.
  if (KeyCounter >= 1 && KeyCounter <= NumberOfKeys()) std::memcpy(Entry(KeyCounter), Key, FSettings.KeySize);
}

void TPageEntries::DeleteKey(uint32_t& KeyCounter) {
  if (KeyCounter >= 1 && KeyCounter <= NumberOfKeys()) {
    const auto from = FEntries.begin() + static_cast<ptrdiff_t>(size_t{KeyCounter - 1} * EntrySize());
    FEntries.erase(from, from + EntrySize());
    --FHeader.NumberOfKeys;
  }
  // The counter stays on the entry that moved up, unless the last one went: deleting 2 of 3 leaves
  // 2, deleting 3 of 3 leaves 2, and deleting a sole entry leaves 0.
  if (KeyCounter > NumberOfKeys()) KeyCounter = NumberOfKeys();
}

int32_t TPageEntries::GetRecordNumber(uint32_t KeyCounter) const {
  if (KeyCounter < 1 || KeyCounter > NumberOfKeys()) return 0;
  return GetLEInt32(Entry(KeyCounter) + FSettings.KeySize);
}

void TPageEntries::SetRecordNumber(uint32_t KeyCounter, int32_t Value) {
  if (KeyCounter >= 1 && KeyCounter <= NumberOfKeys()) PutLEInt32(Entry(KeyCounter) + FSettings.KeySize, Value);
}

int32_t TPageEntries::GetLowerKeyCount(uint32_t KeyCounter) const {
  if (KeyCounter < 1 || KeyCounter > NumberOfKeys()) return 0;
  // A leaf entry stands for exactly one key, itself.
  if (IsLeaf()) return 1;
  return GetLEInt32(Entry(KeyCounter) + FSettings.KeySize + 4);
}

void TPageEntries::SetLowerKeyCount(uint32_t KeyCounter, int32_t Value) {
  if (!KeepsCounts() || KeyCounter < 1 || KeyCounter > NumberOfKeys()) return;
  PutLEInt32(Entry(KeyCounter) + FSettings.KeySize + 4, Value);
}

int32_t TPageEntries::TotalLowerKeyCount() const {
  if (IsLeaf()) return NumberOfKeys();
  // The bound is exclusive, so one past the last entry sums them all.
  return GetPageKeyCount(NumberOfKeys() + 1u);
}

// Every descent that counts sums a prefix of each inner page it passes: the
// counts are read in one pass along the entries, not entry by entry.
int32_t TPageEntries::GetPageKeyCount(uint32_t KeyCounter) const {
  // The result counts the keys before entry KeyCounter. On a leaf that is KeyCounter - 1, not
  // limited by NumberOfKeys.
  if (IsLeaf()) return KeyCounter > 0 ? static_cast<int32_t>(KeyCounter - 1) : 0;
  uint32_t sum = 0;  // unsigned: damaged counts wrap instead of overflowing
  const uint32_t last = std::min<uint32_t>(KeyCounter, NumberOfKeys() + 1u);
  // Covers KeyCounter 0 and 1 and the empty page, which has no first entry to point at.
  if (last <= 1) return 0;
  const size_t stride = EntrySize();
  const uint8_t* count = Entry(1) + FSettings.KeySize + 4;
  for (uint32_t k = 1; k < last; ++k, count += stride) sum += static_cast<uint32_t>(GetLEInt32(count));
  return static_cast<int32_t>(sum);
}

// d of entry k against Previous (none: d 0) and its t, as the compression
// type uses them.
void TPageEntries::ComputeCounts(uint32_t k, const uint8_t* Previous) {
  const uint16_t size = FSettings.KeySize;
  const uint8_t type = FSettings.KeyCompressionType;
  uint8_t* e = Entry(k);
  // d is settled before t, because icFull may cut zeros only from the bytes after d; otherwise
  // both could claim the same byte and d + t could exceed the key size.
  uint16_t d = 0, t = 0;
  if ((type == icDuplicateByte || type == icFull) && Previous != nullptr)
    d = CountEqualLeadingBytes(Previous, e, std::min<uint16_t>(size, kMaxCount));
  if (type == icTrailingByte || type == icFull) {
    const uint16_t from = type == icFull ? d : 0;
    if (FSettings.KeyUnique) {
      if (size > from) t = CountTrailingZeroBytes(e + size - 1, std::min<uint16_t>(size - from, kMaxCount));
    } else if (size - from >= 5) {
      // Counting starts just before the RecordID. The 9-byte key 01 80 03 00 00 and four RecordID
      // zeros gives t 2, not 6.
      t = CountTrailingZeroBytes(e + size - 5, std::min<uint16_t>(size - from - 4, kMaxCount));
    }
  }
  e[size + 8] = static_cast<uint8_t>(d);
  e[size + 9] = static_cast<uint8_t>(t);
}

uint32_t TPageEntries::PackedSize(uint32_t k) const {
  // The constants below are the 4-byte record number plus one byte for each stored count. A 5-byte
  // key with d 4 takes 5 - 4 + 5 = 6 bytes under icDuplicateByte.
  const uint32_t size = FSettings.KeySize, d = DuplicateCount(k), t = TrailingCount(k);
  switch (FSettings.KeyCompressionType) {
    case icDuplicateByte:
      return size - d + 5;
    case icTrailingByte:
      return size - t + 5;
    case icFull:
      return size - d - t + 6;
    default:
      return 0;
  }
}

void TPageEntries::UpdateCompression(uint32_t k, bool Inserted, bool KeepSize) {
  if (!IsCompressedLeaf()) {
    FHeader.CompressedSize = 0;
    return;
  }
  if (k < 1 || k > NumberOfKeys()) return;
  // Where d is used, an entry's packed size depends on the key before it, so a change at k also
  // changes entry k + 1.
  const bool chained = FSettings.KeyCompressionType != icTrailingByte;
  // Signed, because the subtractions can pass below zero when earlier calls used KeepSize.
  int32_t size = FHeader.CompressedSize;
  if (Inserted) {
    ComputeCounts(k, k > 1 ? Entry(k - 1) : nullptr);
    size += static_cast<int32_t>(PackedSize(k));
    if (chained && k < NumberOfKeys()) {
      // The successor's old size has to come off before ComputeCounts overwrites the d and t it is
      // calculated from.
      size -= static_cast<int32_t>(PackedSize(k + 1));
      ComputeCounts(k + 1, Entry(k));
      size += static_cast<int32_t>(PackedSize(k + 1));
    }
  } else {
    // Both entries are still in place here. With ABCD1 and ABCD2 under icFull, deleting the first
    // gives 18 - 11 - 7 + 11 = 11.
    size -= static_cast<int32_t>(PackedSize(k));
    if (chained && k < NumberOfKeys()) {
      size -= static_cast<int32_t>(PackedSize(k + 1));
      // Entry k + 1 is compared with the entry that will precede it.
      ComputeCounts(k + 1, k > 1 ? Entry(k - 1) : nullptr);
      size += static_cast<int32_t>(PackedSize(k + 1));
    }
  }
  if (!KeepSize) FHeader.CompressedSize = static_cast<uint16_t>(std::clamp(size, 0, 0xFFFF));
}

void TPageEntries::CalcCompressedSize() {
  if (!IsCompressedLeaf()) {
    FHeader.CompressedSize = 0;
    return;
  }
  uint32_t size = 0;
  // Adds up the stored d and t; it does not compare keys again.
  for (uint32_t k = 1; k <= NumberOfKeys(); ++k) size += PackedSize(k);
  FHeader.CompressedSize = static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF));
}

uint32_t TPageEntries::SmallestPackedEntry() const {
  // A lower bound that lets Unpack test a key count before sizing anything from it. A 600-byte key
  // under icFull still needs 6 + 600 - 508 = 98 bytes.
  const uint32_t size = FSettings.KeySize;
  if (!IsLeaf()) return size + (FSettings.NoKeyStatistics ? 4u : 8u);
  switch (FSettings.KeyCompressionType) {
    case icDuplicateByte:
    case icTrailingByte:
      return 5 + (size > kMaxCount ? size - kMaxCount : 0);
    case icFull:
      return 6 + (size > 2u * kMaxCount ? size - 2u * kMaxCount : 0);
    default:
      return size + 4;
  }
}

bool TPageEntries::Pack(uint8_t* Block, uint32_t* Length) const {
  EncodePageHeader(FHeader, Block);
  uint8_t* out = Block + kPageHeaderSize;
  if (FHeader.PageType == ptTextParams) {
    // The data area may be shorter than BufferSize or empty; the missing bytes are written as
    // zeros.
    const size_t stored = std::min<size_t>(FData.size(), FBufferSize);
    if (stored > 0) std::memcpy(out, FData.data(), stored);
    std::memset(out + stored, 0, FBufferSize - stored);
    if (Length != nullptr) *Length = FBufferSize;
    return true;
  }
  const uint32_t size = FSettings.KeySize;
  const uint8_t type = IsLeaf() ? FSettings.KeyCompressionType : uint8_t{icNone};
  const uint32_t counts = type == icFull ? 2 : (type == icNone ? 0 : 1);
  const uint32_t tail = IsLeaf() ? 4u : (FSettings.NoKeyStatistics ? 4u : 8u);
  uint32_t at = 0;
  for (uint32_t k = 1; k <= NumberOfKeys(); ++k) {
    const uint8_t* e = Entry(k);
    // The first entry is written whole whatever its d byte says, as the reader has no earlier key
    // to take bytes from.
    const uint32_t d = (type == icDuplicateByte || type == icFull) && k > 1 ? e[size + 8] : 0;
    const uint32_t t = (type == icTrailingByte || type == icFull) ? e[size + 9] : 0;
    const bool suffix = !FSettings.KeyUnique && t > 0;
    // Keeps the unsigned subtraction below from wrapping.
    if (d + t > size || (suffix && d + t + 4 > size)) return false;
    const uint32_t head = size - d - t - (suffix ? 4 : 0);
    // Tested before the entry's first byte is written. On false the block already holds the header
    // and the earlier entries, so its content must not be used.
    if (at + counts + head + (suffix ? 4 : 0) + tail > FBufferSize) return false;
    if (type == icDuplicateByte || type == icFull) out[at++] = static_cast<uint8_t>(d);
    if (type == icTrailingByte || type == icFull) out[at++] = static_cast<uint8_t>(t);
    if (t == 0) {
      // Nothing cut at the end: the key's bytes and the entry's tail lie
      // side by side in memory as on disk.
      std::memcpy(out + at, e + d, head + tail);
      at += head + tail;
      continue;
    }
    std::memcpy(out + at, e + d, head);
    at += head;
    if (suffix) {
      std::memcpy(out + at, e + size - 4, 4);
      at += 4;
    }
    std::memcpy(out + at, e + size, tail);
    at += tail;
  }
  // Only the bytes after the last entry are zeroed: the entries cover the rest.
  std::memset(out + at, 0, FBufferSize - at);
  if (Length != nullptr) *Length = at;
  return true;
}

bool TPageEntries::Unpack(const uint8_t* Block) {
  Clear();
  FHeader = DecodePageHeader(Block);
  const uint8_t* data = Block + kPageHeaderSize;
  if (FHeader.PageType == ptTextParams) {
    std::memcpy(Data().data(), data, FBufferSize);
    FEntries.clear();
    FHeader.NumberOfKeys = 0;
    return true;
  }
  // The count is tested first, since UnpackEntries sizes its array from it. The product is 64 bits
  // wide because 65535 large entries can pass 32 bits.
  if (FHeader.PageType > ptTextParams ||
      uint64_t{FHeader.NumberOfKeys} * SmallestPackedEntry() > FBufferSize || UnpackEntries(data) == false) {
    Clear();
    return false;
  }
  return true;
}

bool TPageEntries::UnpackEntries(const uint8_t* in) {
  const uint32_t size = FSettings.KeySize;
  const uint8_t type = IsLeaf() ? FSettings.KeyCompressionType : uint8_t{icNone};
  const uint16_t count = FHeader.NumberOfKeys;
  // The zero fill supplies the bytes cut by t, which the loop skips.
  FEntries.assign(size_t{count} * EntrySize(), 0);
  uint32_t at = 0;
  uint32_t packed = 0;
  for (uint32_t k = 1; k <= count; ++k) {
    uint8_t* e = Entry(k);
    uint32_t d = 0, t = 0;
    const uint32_t counts = (type == icFull) ? 2 : (type == icNone ? 0 : 1);
    if (at + counts > FBufferSize) return false;
    if (type == icDuplicateByte || type == icFull) d = in[at++];
    if (type == icTrailingByte || type == icFull) t = in[at++];
    if (k == 1) d = 0;  // the first entry's stored d is not used
    if (d > size || t > size || d + t > size) return false;
    uint32_t head = size - d - t;  // key bytes before the suffix, or all of them
    const bool suffix = !FSettings.KeyUnique && t > 0;
    if (suffix) {
      // The first test keeps the second from wrapping. With KeySize 9, d 2 and t 4 only 3 bytes
      // could be cut before the RecordID, so the page is refused.
      if (size - d < 5 || t > size - d - 4) return false;
      head -= 4;
    }
    const uint32_t tail = IsLeaf() ? 4u : (FSettings.NoKeyStatistics ? 4u : 8u);
    if (at + head + (suffix ? 4u : 0u) + tail > FBufferSize) return false;
    // The previous entry is already whole, which is why entries are rebuilt strictly from first to
    // last.
    if (d > 0) std::memcpy(e, Entry(k - 1), d);
    std::memcpy(e + d, in + at, head);
    at += head;
    if (suffix) {
      std::memcpy(e + size - 4, in + at, 4);
      at += 4;
    }
    std::memcpy(e + size, in + at, tail);
    at += tail;
    e[size + 8] = static_cast<uint8_t>(d);
    e[size + 9] = static_cast<uint8_t>(t);
    if (type != icNone) packed += PackedSize(k);
  }
  // The size in the block's header is replaced by the sum of what was actually read.
  FHeader.CompressedSize = static_cast<uint16_t>(std::min<uint32_t>(packed, 0xFFFF));
  return true;
}

}  // namespace nimbra
