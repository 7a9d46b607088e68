/*
 * Writes and reads small ZIP archives through libzip, holding its handles in unique_ptr so that a
 * thrown error releases them. Writing registers the bytes as an entry and leaves the real work to
 * zip_close; reading checks the announced size of entry 0 against the limit, then collects the
 * data in a growing buffer. Failures become exceptions that name the path.
 */
#include "platform/zip/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace plat::zip {
namespace {

// The text belongs to the error object, so it is copied before zip_error_fini releases it.
std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ArchiveCloser {
  // Discarding closes the archive without writing pending changes, so an early exit while writing
  // does not touch the target file.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::unique_ptr<zip_t, ArchiveCloser> OpenForReading(const std::string& path) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    // These codes mean the file could not be reached or read; the rest, such as content that is
    // not a ZIP archive, become EZipError.
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
      throw EFOpenError("Cannot open file \"" + path + "\". " + ErrorText(code));
    }
    throw EZipError("\"" + path + "\" is not a readable ZIP archive: " + ErrorText(code));
  }
  return archive;
}

}  // namespace

void WriteSingleEntryZip(const std::string& path, const std::string& entryName,
                         std::string_view bytes) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + ErrorText(code));
  }
  // Does not return. It takes the message from the archive handle, so it must run before the
  // handle is released.
  const auto fail = [&](const std::string& what) {
    throw EZipError(what + " \"" + path + "\": " + zip_strerror(archive.get()));
  };
  // The final 0 tells libzip not to free the buffer. It is not copied either, so bytes must stay
  // valid until zip_close has read it.
  zip_source_t* source = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
  if (source == nullptr) fail("Cannot write ZIP archive");
  const zip_int64_t index =
      zip_file_add(archive.get(), entryName.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    // The archive takes over the source only when zip_file_add succeeds; after a failure it still
    // belongs to this function.
    zip_source_free(source);
    fail("Cannot write ZIP archive");
  }
  if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
    fail("Cannot write ZIP archive");
  }
  // A failed zip_close leaves the handle open for the deleter to discard; a successful one frees
  // it, so it must then be released.
  if (zip_close(archive.get()) != 0) fail("Cannot write ZIP archive");
  archive.release();  // closed successfully: nothing left to discard
}

std::string ReadFirstZipEntry(const std::string& path, uint64_t maxSize) {
  std::unique_ptr<zip_t, ArchiveCloser> archive = OpenForReading(path);
  if (zip_get_num_entries(archive.get(), 0) < 1) {
    throw EZipError("The ZIP archive \"" + path + "\" has no entries");
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size field means something only when its bit is set in valid.
  if (zip_stat_index(archive.get(), 0, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    throw EZipError("Cannot read the ZIP archive \"" + path + "\": " + zip_strerror(archive.get()));
  }
  if (stat.size > maxSize) {
    throw EZipError("The first entry of the ZIP archive \"" + path + "\" is too large (" +
                    std::to_string(stat.size) + " bytes)");
  }
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), 0, 0));
  if (!file) {
    throw EZipError("Cannot read the ZIP archive \"" + path + "\": " + zip_strerror(archive.get()));
  }
  // One byte more than announced shows an entry that lies about its size.
  // The buffer doubles with the data that really arrives, so a header that
  // announces a huge entry costs no memory up front.
  const size_t wanted = static_cast<size_t>(stat.size) + 1;
  // For an entry of 3 MiB the buffer grows from 1 MiB to 2 MiB and then to 3 MiB plus one byte,
  // the cap set by wanted.
  constexpr size_t kFirstBuffer = 1 << 20;
  std::string bytes(std::min(wanted, kFirstBuffer), '\0');
  size_t filled = 0;
  for (;;) {
    // Because filled is still below wanted here, this adds room, and zip_fread is not asked for
    // zero bytes, whose result would look like the end.
    if (filled == bytes.size()) bytes.resize(std::min(wanted, bytes.size() * 2));
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      throw EZipError("The ZIP archive \"" + path + "\" is corrupt: " + zip_file_strerror(file.get()));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    if (filled == wanted) {
      throw EZipError("The first entry of the ZIP archive \"" + path + "\" is larger than announced");
    }
  }
  // An entry shorter than announced is accepted and cut to what arrived.
  bytes.resize(filled);
  return bytes;
}

uint64_t CountZipEntries(const std::string& path) {
  // The temporary handle lives until the end of this statement, so the archive is open during the
  // call and closed right after.
  const zip_int64_t count = zip_get_num_entries(OpenForReading(path).get(), 0);
  if (count < 0) throw EZipError("Cannot read the ZIP archive \"" + path + "\"");
  return static_cast<uint64_t>(count);
}

}  // namespace plat::zip
