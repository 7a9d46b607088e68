#include "engine/storage/page.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/storage_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

TPage::TPage(TIndexFile& Owner)
    : TBuffer(Owner, TContentBeside{}), FIndexFile(Owner), FEntries(TPageSettings{}, static_cast<uint32_t>(Owner.BufferSize())) {
  SetDefersImage();
}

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
    FIndexFile.Table().Decrypt(deciphered.data(), deciphered.size());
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
  if (FIndexFile.Encrypted()) FIndexFile.Table().Encrypt(WriteBuffer, block_size);
  SetWriteFlag(false);
  SetIsDirty(false);
}

// Image: the 13-byte page header, From (4 bytes), the index settings the
// entries have (5 bytes: a page freed and taken by another index within
// one operation gets its own back), entries From .. NumberOfKeys, then,
// for a text parameter page only, the BufferSize-byte data area (the data
// area of any other page is unused and restored as zeros).
namespace {
constexpr size_t kImageFromAt = kPageHeaderSize;
constexpr size_t kImageSettingsAt = kImageFromAt + 4;
constexpr size_t kImageEntriesAt = kImageSettingsAt + 5;
constexpr size_t kUnitSize = 8;

void EncodeSettings(const TPageSettings& Settings, uint8_t* Out) {
  PutLE16(Out, Settings.KeySize);
  Out[2] = Settings.KeyUnique ? 1 : 0;
  Out[3] = Settings.KeyCompressionType;
  Out[4] = Settings.NoKeyStatistics ? 1 : 0;
}

TPageSettings DecodeSettings(const uint8_t* In) {
  return {GetLE16(In), In[2] != 0, In[3], In[4] != 0};
}

bool operator==(const TPageSettings& A, const TPageSettings& B) {
  return A.KeySize == B.KeySize && A.KeyUnique == B.KeyUnique && A.KeyCompressionType == B.KeyCompressionType &&
         A.NoKeyStatistics == B.NoKeyStatistics;
}
}  // namespace

void TPage::SaveImageFrom(std::vector<uint8_t>& Image, uint32_t From) const {
  const uint32_t keys = FEntries.NumberOfKeys();
  From = std::clamp<uint32_t>(From, 1, keys + 1);
  const size_t entries = size_t{keys + 1 - From} * FEntries.EntrySize();
  Image.resize(kImageEntriesAt);
  EncodePageHeader(FEntries.Header(), Image.data());
  PutLEInt32(Image.data() + kImageFromAt, static_cast<int32_t>(From));
  EncodeSettings(FEntries.Settings(), Image.data() + kImageSettingsAt);
  if (entries > 0) Image.insert(Image.end(), FEntries.GetKey(From), FEntries.GetKey(From) + entries);
  if (FEntries.Header().PageType == ptTextParams)
    Image.insert(Image.end(), FEntries.Data().begin(), FEntries.Data().end());
}

// The entries From .. the image's From - 1 still hold what they held when
// the image was taken: they go in front of the image's entries.
void TPage::WidenImage(std::vector<uint8_t>& Image, uint32_t From) const {
  const auto old_from = std::min<uint32_t>(static_cast<uint32_t>(GetLEInt32(Image.data() + kImageFromAt)),
                                           FEntries.NumberOfKeys() + 1u);
  From = std::max<uint32_t>(From, 1);
  if (From >= old_from) return;
  const size_t bytes = size_t{old_from - From} * FEntries.EntrySize();
  Image.insert(Image.begin() + static_cast<std::ptrdiff_t>(kImageEntriesAt), FEntries.GetKey(From),
               FEntries.GetKey(From) + bytes);
  PutLEInt32(Image.data() + kImageFromAt, static_cast<int32_t>(From));
}

// A unit: the entry's number and the 4 bytes of its lower-key count.
void TPage::SaveUnit(std::vector<uint8_t>& Units, uint32_t Entry) const {
  uint8_t unit[kUnitSize];
  PutLE32(unit, Entry);
  std::memcpy(unit + 4, FEntries.GetKey(Entry) + FEntries.Settings().KeySize + 4, 4);
  Units.insert(Units.end(), unit, unit + kUnitSize);
}

// Last kept first; an entry the page as the image left it lacks (never
// kept so) is passed over.
void TPage::RestoreUnits(const std::vector<uint8_t>& Units) {
  NewVersion();
  for (size_t at = Units.size() / kUnitSize * kUnitSize; at >= kUnitSize; at -= kUnitSize) {
    const uint8_t* unit = Units.data() + at - kUnitSize;
    const uint32_t entry = GetLE32(unit);
    if (entry < 1 || entry > FEntries.NumberOfKeys()) continue;
    std::memcpy(FEntries.GetKey(entry) + FEntries.Settings().KeySize + 4, unit + 4, 4);
  }
}

void TPage::RestoreImage(const std::vector<uint8_t>& Image) {
  NewVersion();
  const TPageHeader header = DecodePageHeader(Image.data());
  const auto from = static_cast<uint32_t>(GetLEInt32(Image.data() + kImageFromAt));
  const TPageSettings settings = DecodeSettings(Image.data() + kImageSettingsAt);
  if (!(settings == FEntries.Settings())) FEntries.Reset(settings, FEntries.BufferSize());
  const size_t entries = size_t{header.NumberOfKeys + 1u - from} * FEntries.EntrySize();
  if (from == 1) FEntries.Clear();
  FEntries.SetPageType(header.PageType);
  FEntries.SetLeftNumber(header.LeftNumber);
  FEntries.SetRightNumber(header.RightNumber);
  FEntries.SetNumberOfKeys(header.NumberOfKeys);
  if (entries > 0) std::memcpy(FEntries.GetKey(from), Image.data() + kImageEntriesAt, entries);
  const auto data = Image.begin() + static_cast<std::ptrdiff_t>(kImageEntriesAt + entries);
  if (header.PageType == ptTextParams) std::copy(data, Image.end(), FEntries.Data().begin());
  FEntries.CalcCompressedSize();
}

}  // namespace nimbra
