// Writing a ZIP archive of whole files, as the backup does: every entry is
// a file read from disk and deflated at the fastest level, under a bare
// entry name of the caller's choosing.
//
// Crash safety: the archive is written under a temporary name in the target
// folder ("<path>.XXXXXX"), flushed with fdatasync, renamed to `path` and
// the folder synced. Nothing carrying the final name is ever partial: an
// existing archive of that name is replaced only by a complete one.
//
// Errors: any failure (a file that cannot be read, a full disk, a folder
// that cannot be written) removes the temporary file, leaves an existing
// archive of that name as it was, and raises EZipError whose text carries
// the operating system's description of the fault.
#pragma once

#include <string>
#include <vector>

#include "platform/zip/zip_archive.h"

namespace plat::zip {

struct ZipFileEntry {
  std::string name;         // the entry's name inside the archive
  std::string source_path;  // the file whose bytes it holds
};

// Always writes a new archive; the entries appear in the order given.
void WriteZipArchive(const std::string& path, const std::vector<ZipFileEntry>& entries);

}  // namespace plat::zip
