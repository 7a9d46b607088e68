// The full-text index parameters as the byte stream kept in the chain of
// type 4 pages of an index file (the first page is the data root of slot
// 31, further pages follow through RightNumber). Each page's whole data
// area belongs to the stream, which holds, little-endian:
//   int32 number of stop words
//   per stop word: int32 length L (at most the data area), L bytes
//   int32 32, the 32-byte set of space characters
//   int32 32, the 32-byte set of include characters
// No item is split across pages: a length or a data piece that does not
// fit the rest of a page starts at the beginning of the next one.
//
// The reader refuses (the caller raises the index corruption error) a page
// of the chain that is not of type 4, a negative word count, a length that
// is negative or above the data area, and a chain that ends early. Nothing
// is allocated from a count before its bytes have been read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/page_entries.h"
#include "engine/util/char_sets.h"

namespace nimbra {

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;

  bool operator==(const TTextIndexParams&) const = default;
};

// The stream cut into data areas of BufferSize bytes, one per page of the
// chain. False when a stop word is longer than a data area.
bool PackTextIndexParams(const TTextIndexParams& Params, uint32_t BufferSize,
                         std::vector<std::vector<uint8_t>>& Pages);

// NextPage hands out the chain's pages in order, nullptr when it ends.
bool UnpackTextIndexParams(const std::function<const TPageEntries*()>& NextPage, TTextIndexParams& Params);

}  // namespace nimbra
