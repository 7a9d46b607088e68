// A minimal ZIP layer on libzip: an archive with one deflated entry is
// written, the first entry of an archive is read back, and the entries of an
// archive are counted. Archives of whole files: zip_file_writer.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/exceptions.h"

namespace plat::zip {

// An archive that cannot be written, is corrupt, has no entries, or whose
// first entry is larger than the reader accepts.
class EZipError : public plat::EStreamError {
 public:
  using plat::EStreamError::EStreamError;
};

inline constexpr uint64_t kMaxEntrySize = 512ull * 1024 * 1024;

// Creates (or replaces) the archive at path with the single entry
// entryName holding bytes, compressed with deflate. libzip writes a temporary
// file and renames it, so a failed write leaves an older archive intact.
void WriteSingleEntryZip(const std::string& path, const std::string& entryName,
                         std::string_view bytes);

// The bytes of the archive's first entry (index 0). A missing or unreadable
// file raises EFOpenError; anything wrong with the archive raises EZipError.
std::string ReadFirstZipEntry(const std::string& path, uint64_t maxSize = kMaxEntrySize);

// The number of entries in the archive's central directory; errors as
// ReadFirstZipEntry.
uint64_t CountZipEntries(const std::string& path);

}  // namespace plat::zip
