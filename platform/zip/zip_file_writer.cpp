#include "platform/zip/zip_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/rtl/sys_error.h"

namespace plat::zip {
namespace {

constexpr zip_uint32_t kFastestDeflate = 1;

// The end-of-central-directory record of an archive without entries:
// signature "PK\5\6", then disk numbers, entry counts, directory size and
// offset and comment length, all zero.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

struct ArchiveDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

[[noreturn]] void RaiseWriteError(const std::string& path, const std::string& reason) {
  throw EZipError("Cannot write ZIP archive \"" + path + "\": " + reason);
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The reserved temporary name beside the archive; removed unless the
// archive was committed under its final name.
class TemporaryArchive {
 public:
  explicit TemporaryArchive(const std::string& final_path) : final_path_(final_path) {
    path_ = final_path + ".XXXXXX";
    const int fd = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) RaiseWriteError(final_path_, SysErrorMessage(errno));
    // libzip gives the archive the mode of the file it replaces.
    ::fchmod(fd, 0644);
    ::close(fd);
  }

  // libzip writes no file for an archive without entries: the archive is
  // then its end record alone.
  void WriteEmptyArchive() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) RaiseWriteError(final_path_, SysErrorMessage(errno));
    const ssize_t written = ::write(fd, kEmptyArchive, sizeof kEmptyArchive);
    const int write_error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(sizeof kEmptyArchive)) {
      RaiseWriteError(final_path_, SysErrorMessage(written < 0 ? write_error : ENOSPC));
    }
  }
  ~TemporaryArchive() {
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  const std::string& path() const { return path_; }

  // Flushes the finished archive, gives it its final name and makes the
  // rename durable.
  void Commit() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseWriteError(final_path_, SysErrorMessage(errno));
    const int synced = ::fdatasync(fd);
    const int sync_error = errno;
    ::close(fd);
    if (synced != 0) RaiseWriteError(final_path_, SysErrorMessage(sync_error));
    if (::rename(path_.c_str(), final_path_.c_str()) != 0) {
      RaiseWriteError(final_path_, SysErrorMessage(errno));
    }
    committed_ = true;
    const int folder = ::open(FolderOf(final_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }

 private:
  std::string final_path_;
  std::string path_;
  bool committed_ = false;
};

void AddFileEntry(zip_t* archive, const ZipFileEntry& entry, const std::string& archive_path) {
  // Opened here, so that a file that cannot be read is named in the error;
  // the source owns the stream from now on.
  FILE* file = std::fopen(entry.source_path.c_str(), "rbe");
  if (file == nullptr) RaiseWriteError(archive_path, entry.source_path + ": " + SysErrorMessage(errno));
  zip_source_t* source = zip_source_filep(archive, file, 0, -1);
  if (source == nullptr) {
    std::fclose(file);
    RaiseWriteError(archive_path, entry.source_path + ": " + zip_strerror(archive));
  }
  const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    RaiseWriteError(archive_path, entry.name + ": " + zip_strerror(archive));
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               kFastestDeflate) != 0) {
    RaiseWriteError(archive_path, zip_strerror(archive));
  }
}

}  // namespace

void WriteZipArchive(const std::string& path, const std::vector<ZipFileEntry>& entries) {
  TemporaryArchive temporary(path);
  if (entries.empty()) {
    temporary.WriteEmptyArchive();
    temporary.Commit();
    return;
  }
  int code = 0;
  // libzip writes the archive to a file of its own beside the temporary
  // one, which it renames over it when complete or removes on failure.
  std::unique_ptr<zip_t, ArchiveDiscarder> archive(
      zip_open(temporary.path().c_str(), ZIP_TRUNCATE, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    RaiseWriteError(path, text);
  }
  for (const ZipFileEntry& entry : entries) AddFileEntry(archive.get(), entry, path);
  if (zip_close(archive.get()) != 0) RaiseWriteError(path, zip_strerror(archive.get()));
  archive.release();  // closed: nothing left to discard
  temporary.Commit();
}

}  // namespace plat::zip
