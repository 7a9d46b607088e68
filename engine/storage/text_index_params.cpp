/*
 * Turns stop words and two character sets into fixed-size page areas and back. TStreamWriter and
 * TStreamReader apply the same page-break test, so the reader moves on where the writer did
 * without any marker in the data; a change to one must be made in the other. Packing and unpacking
 * must also take the items in the same order.
 */
#include "engine/storage/text_index_params.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/le_bytes.h"

namespace nimbra {

namespace {

constexpr uint32_t kSetSize = 32;

class TStreamWriter {
 public:
  TStreamWriter(uint32_t BufferSize, std::vector<std::vector<uint8_t>>& Pages)
      : FBufferSize(BufferSize), FPages(Pages) {
    // Starts with one zeroed area: whatever Pages held before is dropped, and the bytes after the
    // last item stay zero.
    FPages.assign(1, std::vector<uint8_t>(BufferSize, 0));
  }
  bool Put(const void* Data, uint32_t Length) {
    if (Length > FBufferSize) return false;
    // An item that ends exactly at the area's end still fits: with 40 bytes, 4 bytes at 36 stay,
    // while at 37 they open a new page.
    if (FAt + Length > FBufferSize) {
      FPages.emplace_back(FBufferSize, 0);
      FAt = 0;
    }
    if (Length > 0) std::memcpy(FPages.back().data() + FAt, Data, Length);
    FAt += Length;
    return true;
  }
  bool PutInt(int32_t Value) {
    uint8_t bytes[4];
    PutLEInt32(bytes, Value);
    return Put(bytes, 4);
  }

 private:
  uint32_t FBufferSize;
  std::vector<std::vector<uint8_t>>& FPages;
  uint32_t FAt = 0;
};

class TStreamReader {
 public:
  explicit TStreamReader(const std::function<const TPageEntries*()>& NextPage) : FNextPage(NextPage) {}
  // Length bytes at the current place or at the start of the next page.
  const uint8_t* Take(uint32_t Length) {
    if (FPage == nullptr || FAt + Length > FPage->BufferSize()) {
      FPage = FNextPage();
      FAt = 0;
      if (FPage == nullptr || FPage->PageType() != ptTextParams || Length > FPage->BufferSize()) return nullptr;
    }
    // The pointer leads into the page itself, so callers decode or copy the bytes before they take
    // the next item.
    const uint8_t* p = FPage->Data().data() + FAt;
    FAt += Length;
    return p;
  }
  bool TakeInt(int32_t& Value) {
    const uint8_t* p = Take(4);
    if (p != nullptr) Value = GetLEInt32(p);
    return p != nullptr;
  }
  // A length, checked against the data area.
  bool TakeLength(int32_t& Length) {
    // TakeInt comes first because its success guarantees that FPage is set.
    return TakeInt(Length) && Length >= 0 && static_cast<uint32_t>(Length) <= FPage->BufferSize();
  }

 private:
  const std::function<const TPageEntries*()>& FNextPage;
  const TPageEntries* FPage = nullptr;
  uint32_t FAt = 0;
};

bool TakeSet(TStreamReader& Reader, TCharSet& Set) {
  int32_t length = 0;
  if (!Reader.TakeLength(length)) return false;
  const uint8_t* p = Reader.Take(static_cast<uint32_t>(length));
  if (p == nullptr) return false;
  Set = TCharSet{};
  // A stored length other than 32 is accepted: a shorter one fills only the first bytes of the
  // fresh set, a longer one is consumed whole but only 32 bytes are kept.
  std::memcpy(Set.Bits.data(), p, std::min<uint32_t>(static_cast<uint32_t>(length), kSetSize));
  return true;
}

}  // namespace

bool PackTextIndexParams(const TTextIndexParams& Params, uint32_t BufferSize,
                         std::vector<std::vector<uint8_t>>& Pages) {
  TStreamWriter w(BufferSize, Pages);
  if (!w.PutInt(static_cast<int32_t>(Params.StopWords.size()))) return false;
  for (const std::string& word : Params.StopWords) {
    // Tested before the size is narrowed to 32 bits, so that a huge size cannot wrap into one that
    // fits.
    if (word.size() > BufferSize) return false;
    if (!w.PutInt(static_cast<int32_t>(word.size())) || !w.Put(word.data(), static_cast<uint32_t>(word.size())))
      return false;
  }
  return w.PutInt(kSetSize) && w.Put(Params.SpaceChars.Bits.data(), kSetSize) && w.PutInt(kSetSize) &&
         w.Put(Params.IncludeChars.Bits.data(), kSetSize);
}

bool UnpackTextIndexParams(const std::function<const TPageEntries*()>& NextPage, TTextIndexParams& Params) {
  TStreamReader r(NextPage);
  // Filled apart and moved to Params at the end, so a refused stream leaves the caller's value as
  // it was.
  TTextIndexParams read;
  int32_t count = 0;
  if (!r.TakeInt(count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t length = 0;
    if (!r.TakeLength(length)) return false;
    const uint8_t* p = r.Take(static_cast<uint32_t>(length));
    if (p == nullptr) return false;
    read.StopWords.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
  }
  if (!TakeSet(r, read.SpaceChars) || !TakeSet(r, read.IncludeChars)) return false;
  Params = std::move(read);
  return true;
}

}  // namespace nimbra
