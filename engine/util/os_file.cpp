#include "engine/util/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/util/file_range_locks.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr char kHiddenAttribute[] = "user.nimbra.hidden";

thread_local int t_last_os_error = 0;

// Records Error as this thread's last OS error; returns `result` for one-line
// failure exits.
template <typename T>
T Fail(int Error, T result) {
  t_last_os_error = Error;
  return result;
}

// An open file: the descriptor and what Windows keeps per handle.
struct OpenFile {
  std::mutex mutex;
  int fd = -1;
  bool read_only_handle = false;      // opened ReadOnly: writes are refused
  bool read_only_descriptor = false;  // O_RDONLY: locks degrade to F_RDLCK
  int64_t position = 0;
  int marker = 0;
  TFileRangeLocks ranges;
};

// The process-wide handle table; handle n lives in slot n - 1.
class HandleTable {
 public:
  TOSFileHandle Add(std::shared_ptr<OpenFile> file) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto free_slot = std::find(slots_.begin(), slots_.end(), nullptr);
    if (free_slot == slots_.end()) {
      if (slots_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
      free_slot = slots_.insert(slots_.end(), nullptr);
    }
    *free_slot = std::move(file);
    return static_cast<TOSFileHandle>(free_slot - slots_.begin()) + 1;
  }

  std::shared_ptr<OpenFile> Find(TOSFileHandle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (handle < 1 || static_cast<size_t>(handle) > slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(handle) - 1];
  }

  std::shared_ptr<OpenFile> Remove(TOSFileHandle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (handle < 1 || static_cast<size_t>(handle) > slots_.size()) return nullptr;
    return std::exchange(slots_[static_cast<size_t>(handle) - 1], nullptr);
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<OpenFile>> slots_;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // never destroyed: used until exit
  return *table;
}

// Looks up an open handle and locks it; on failure `file` stays empty and the
// error is EBADF.
struct LockedFile {
  std::shared_ptr<OpenFile> file;
  std::unique_lock<std::mutex> lock;

  explicit LockedFile(TOSFileHandle handle) : file(Handles().Find(handle)) {
    if (file) {
      lock = std::unique_lock<std::mutex>(file->mutex);
      if (file->fd < 0) file.reset();  // closed by another thread meanwhile
    }
    if (!file) t_last_os_error = EBADF;
  }
  explicit operator bool() const { return file != nullptr; }
  OpenFile* operator->() const { return file.get(); }
};

// An empty name is ENOENT; a NUL inside it is EINVAL, since the OS would see
// only the text before it and act on another file.
bool CheckName(const std::string& name) {
  if (name.empty()) return Fail(ENOENT, false);
  if (name.find('\0') != std::string::npos) return Fail(EINVAL, false);
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::atomic<int64_t> g_directory_syncs{0};
std::atomic<bool> g_sync_to_disk{true};

// Makes a create, rename or delete durable. Best effort: a file system that
// cannot sync directories has nothing more to offer.
void SyncDirectoryOf(const std::string& path) {
  g_directory_syncs.fetch_add(1, std::memory_order_relaxed);
  if (!g_sync_to_disk.load(std::memory_order_relaxed)) return;
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

struct flock LockRequest(short type, int64_t offset, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return lock;
}

std::atomic<int64_t> g_lock_requests{0};
std::atomic<int64_t> g_folder_scans{0};
thread_local int t_exact_file_names = 0;

// opendir, counted for OSFolderScans.
DIR* OpenFolder(const std::string& Folder) {
  g_folder_scans.fetch_add(1, std::memory_order_relaxed);
  return opendir(Folder.c_str());
}

// F_OFD_SETLK on one range; returns 0 or the errno.
int SetOfdLock(int fd, short type, int64_t offset, int64_t length) {
  g_lock_requests.fetch_add(1, std::memory_order_relaxed);
  struct flock lock = LockRequest(type, offset, length);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True when a lock of `type` on the range would conflict with one held
// through another open file description.
bool OfdRangeHeldElsewhere(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock = LockRequest(type, offset, length);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;  // cannot tell: assume held
  return lock.l_type != F_UNLCK;
}

bool IsConflict(int error) { return error == EAGAIN || error == EACCES; }

// Opens a regular file read-write (read-only when writing is not allowed,
// unless `create`), non-blocking until fstat has shown that it is a regular
// file, close-on-exec. Returns the descriptor or -1 with the error recorded.
int OpenRegularFile(const std::string& path, bool create, bool* read_only_descriptor,
                    mode_t* mode = nullptr) {
  const int base = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  *read_only_descriptor = false;
  int fd = open(path.c_str(), base | O_RDWR | (create ? O_CREAT : 0), 0666);
  if (fd < 0 && !create &&
      (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd = open(path.c_str(), base | O_RDONLY);
    *read_only_descriptor = fd >= 0;
  }
  if (fd < 0) return Fail(errno == EISDIR ? EACCES : errno, -1);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return Fail(error, -1);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(EACCES, -1);
  }
  if (mode != nullptr) *mode = st.st_mode;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    return Fail(error, -1);
  }
  return fd;
}

// Takes the share lock on the reserved byte; on refusal closes fd and records
// a sharing violation.
bool TakeShareLock(int fd, bool exclusive, bool read_only_descriptor) {
  const short type = exclusive && !read_only_descriptor ? F_WRLCK : F_RDLCK;
  const int error = SetOfdLock(fd, type, kShareLockOffset, 1);
  if (error == 0) return true;
  close(fd);
  return Fail(IsConflict(error) ? EBUSY : error, false);
}

// A descriptor holding the exclusive share lock of a file, so that nobody can
// open it between the check and the unlink or rename that follows.
class ExclusiveProbe {
 public:
  explicit ExclusiveProbe(const std::string& path) {
    bool read_only_descriptor = false;
    int fd = OpenRegularFile(path, false, &read_only_descriptor);
    if (fd < 0 || !TakeShareLock(fd, true, read_only_descriptor)) return;
    // A read-only descriptor holds only a shared lock, which other shared
    // opens do not refuse: ask whether anybody else has the file open.
    if (read_only_descriptor && OfdRangeHeldElsewhere(fd, F_WRLCK, kShareLockOffset, 1)) {
      close(fd);
      t_last_os_error = EBUSY;
      return;
    }
    fd_ = fd;
  }
  ~ExclusiveProbe() {
    if (fd_ >= 0) close(fd_);
  }
  ExclusiveProbe(const ExclusiveProbe&) = delete;
  ExclusiveProbe& operator=(const ExclusiveProbe&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void MarkHidden(int fd, bool hidden) {
  // A file system without extended attributes keeps the file listed, which
  // is harmless, so failures are ignored.
  if (hidden) {
    fsetxattr(fd, kHiddenAttribute, "1", 1, 0);
  } else {
    fremovexattr(fd, kHiddenAttribute);
  }
}

TOSFileHandle Register(int fd, bool read_only_handle, bool read_only_descriptor) {
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  file->read_only_handle = read_only_handle;
  file->read_only_descriptor = read_only_descriptor;
  const TOSFileHandle handle = Handles().Add(std::move(file));
  if (handle < 0) {
    close(fd);
    return Fail(EMFILE, kInvalidOSFileHandle);
  }
  return handle;
}

// A lock range must be non-empty, start at 0 or above, end at INT64_MAX at
// most (a POSIX length of 0 would mean "to infinity") and keep clear of the
// reserved share and marker bytes.
bool ValidLockRange(int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || offset > kInt64Max - (length - 1)) return false;
  const int64_t last = offset + (length - 1);
  const int64_t reserved_last = kShareLockOffset + kReservedLockBytes - 1;
  return last < kShareLockOffset || offset > reserved_last;
}

// A file mask: "*" any run, "?" one character, letters case-insensitive.
bool MaskMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperCaseByte(0, static_cast<unsigned char>(pattern[p])) ==
                                         UpperCaseByte(0, static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsHidden(const std::string& path) {
  return getxattr(path.c_str(), kHiddenAttribute, nullptr, 0) >= 0;
}

// Packs a local time as a DOS date-time; -1 outside the years 1980..2107.
int32_t ToDosDateTime(time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  const uint32_t date =
      static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const uint32_t time =
      static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace

int LastOSError() { return t_last_os_error; }
void SetLastOSError(int Error) { t_last_os_error = Error; }

TExactFileNames::TExactFileNames(bool Active) : FActive(Active) { t_exact_file_names += FActive ? 1 : 0; }
TExactFileNames::~TExactFileNames() { t_exact_file_names -= FActive ? 1 : 0; }

std::string ResolveFileName(const std::string& FileName) {
  if (FileName.empty() || FileName.find('\0') != std::string::npos || t_exact_file_names > 0) return FileName;
  struct stat st {};
  if (lstat(FileName.c_str(), &st) == 0) return FileName;
  const size_t slash = FileName.rfind('/');
  const std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return FileName;
  DIR* dir = OpenFolder(DirectoryOf(FileName));
  if (dir == nullptr) return FileName;
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!SameTextIgnoreCase(name, base)) continue;
    if (!found || name < best) best = name;
    found = true;
  }
  closedir(dir);
  if (!found) return FileName;
  return FileName.substr(0, slash == std::string::npos ? 0 : slash + 1) + best;
}

TOSFileHandle OSFileOpen(const std::string& FileName, bool ReadOnly, bool Exclusive,
                         bool /*Temporary*/, bool Hidden) {
  if (!CheckName(FileName)) return kInvalidOSFileHandle;
  bool read_only_descriptor = false;
  const int fd = OpenRegularFile(ResolveFileName(FileName), false, &read_only_descriptor);
  if (fd < 0) return kInvalidOSFileHandle;
  if (read_only_descriptor && !ReadOnly) {
    // A handle that looks writable but is not would fail at its first write,
    // and its locks would no longer exclude other read-only holders.
    close(fd);
    return Fail(EACCES, kInvalidOSFileHandle);
  }
  if (!TakeShareLock(fd, Exclusive, read_only_descriptor)) return kInvalidOSFileHandle;
  if (Hidden) MarkHidden(fd, true);
  return Register(fd, ReadOnly, read_only_descriptor);
}

TOSFileHandle OSFileCreate(const std::string& FileName, bool Temporary, bool Hidden) {
  if (!CheckName(FileName)) return kInvalidOSFileHandle;
  const std::string path = ResolveFileName(FileName);
  bool read_only_descriptor = false;
  // No O_TRUNC: the file is emptied only once the exclusive share lock shows
  // that nobody has it open.
  mode_t mode = 0;
  const int fd = OpenRegularFile(path, true, &read_only_descriptor, &mode);
  if (fd < 0) return kInvalidOSFileHandle;
  if (!TakeShareLock(fd, true, false)) return kInvalidOSFileHandle;
  if ((mode & 0222) == 0) {  // the read-only attribute refuses a create-over
    close(fd);
    return Fail(EACCES, kInvalidOSFileHandle);
  }
  if (ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return Fail(error, kInvalidOSFileHandle);
  }
  MarkHidden(fd, Hidden);
  if (!Temporary) SyncDirectoryOf(path);
  return Register(fd, false, false);
}

bool OSFileClose(TOSFileHandle Handle) {
  std::shared_ptr<OpenFile> file = Handles().Remove(Handle);
  if (!file) return Fail(EBADF, false);
  std::lock_guard<std::mutex> guard(file->mutex);
  const int fd = std::exchange(file->fd, -1);
  file->ranges.Clear();
  // Closing the last descriptor of the open file description drops its share,
  // marker and range locks.
  if (close(fd) != 0 && errno != EINTR) return Fail(errno, false);
  return true;
}

bool OSFileDelete(const std::string& FileName, bool Temporary) {
  if (!CheckName(FileName)) return false;
  const std::string path = ResolveFileName(FileName);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(errno, false);
  if (S_ISDIR(st.st_mode)) return Fail(EACCES, false);
  std::unique_ptr<ExclusiveProbe> probe;
  if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & 0222) == 0) return Fail(EACCES, false);  // the read-only attribute
    probe = std::make_unique<ExclusiveProbe>(path);
    if (!probe->Held()) return false;
  }
  if (unlink(path.c_str()) != 0) return Fail(errno, false);
  probe.reset();
  if (!Temporary) SyncDirectoryOf(path);
  return true;
}

bool OSFileMoveNew(const std::string& ExistingName, const std::string& NewName) {
  if (!CheckName(ExistingName) || !CheckName(NewName)) return false;
  if (ResolveFileName(NewName) != NewName) return Fail(EEXIST, false);
  const std::string old_path = ResolveFileName(ExistingName);
  // link() refuses an existing target atomically on every local file system.
  if (link(old_path.c_str(), NewName.c_str()) != 0) return Fail(errno, false);
  unlink(old_path.c_str());
  SyncDirectoryOf(NewName);
  return true;
}

bool OSFileRename(const std::string& OldName, const std::string& NewName) {
  if (!CheckName(OldName) || !CheckName(NewName)) return false;
  const std::string old_path = ResolveFileName(OldName);
  struct stat old_st {};
  if (lstat(old_path.c_str(), &old_st) != 0) return Fail(errno, false);
  // A target in another case spelling counts as existing, unless it is the
  // file itself being renamed to another spelling.
  const std::string new_path = ResolveFileName(NewName);
  struct stat new_st {};
  if (lstat(new_path.c_str(), &new_st) == 0 &&
      (new_path == NewName || new_st.st_ino != old_st.st_ino || new_st.st_dev != old_st.st_dev)) {
    return Fail(EEXIST, false);
  }
  std::unique_ptr<ExclusiveProbe> probe;
  if (S_ISREG(old_st.st_mode)) {
    probe = std::make_unique<ExclusiveProbe>(old_path);
    if (!probe->Held()) return false;
  }
  if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return Fail(errno, false);
    // A file system without RENAME_NOREPLACE: link refuses an existing target.
    if (link(old_path.c_str(), NewName.c_str()) != 0) return Fail(errno, false);
    if (unlink(old_path.c_str()) != 0) {
      const int error = errno;
      unlink(NewName.c_str());
      return Fail(error, false);
    }
  }
  probe.reset();
  SyncDirectoryOf(old_path);
  if (DirectoryOf(old_path) != DirectoryOf(NewName)) SyncDirectoryOf(NewName);
  return true;
}

bool OSFileReplace(const std::string& ExistingName, const std::string& NewName) {
  if (!CheckName(ExistingName) || !CheckName(NewName)) return false;
  const std::string old_path = ResolveFileName(ExistingName);
  ExclusiveProbe old_probe(old_path);
  if (!old_probe.Held()) return false;
  const std::string new_path = ResolveFileName(NewName);
  struct stat new_st {};
  std::unique_ptr<ExclusiveProbe> new_probe;
  if (lstat(new_path.c_str(), &new_st) == 0 && S_ISREG(new_st.st_mode)) {
    new_probe = std::make_unique<ExclusiveProbe>(new_path);
    if (!new_probe->Held()) return false;
  }
  if (rename(old_path.c_str(), new_path.c_str()) != 0) return Fail(errno, false);
  SyncDirectoryOf(new_path);
  if (DirectoryOf(old_path) != DirectoryOf(new_path)) SyncDirectoryOf(old_path);
  return true;
}

// One OS lock of the range, which the table then holds as one range or, with
// Bytes, as a one-byte range per byte.
namespace {
bool LockRange(TOSFileHandle Handle, int64_t Offset, int64_t Length, bool Bytes) {
  LockedFile file(Handle);
  if (!file) return false;
  if (!ValidLockRange(Offset, Length)) return Fail(EINVAL, false);
  if (file->ranges.Overlaps(Offset, Length)) return Fail(EAGAIN, false);
  const short type = file->read_only_descriptor ? F_RDLCK : F_WRLCK;
  const int error = SetOfdLock(file->fd, type, Offset, Length);
  if (error != 0) return Fail(IsConflict(error) ? EAGAIN : error, false);
  if (Bytes) {
    for (int64_t byte = Offset; byte - Offset < Length; ++byte) file->ranges.Add(byte, 1);
  } else {
    file->ranges.Add(Offset, Length);
  }
  return true;
}
}  // namespace

bool OSFileLock(TOSFileHandle Handle, int64_t Offset, int64_t Length) {
  return LockRange(Handle, Offset, Length, false);
}

bool OSFileLockBytes(TOSFileHandle Handle, int64_t First, int64_t Count) {
  return LockRange(Handle, First, Count, true);
}

bool OSFileUnlock(TOSFileHandle Handle, int64_t Offset, int64_t Length) {
  LockedFile file(Handle);
  if (!file) return false;
  if (!ValidLockRange(Offset, Length)) return Fail(EINVAL, false);
  if (!file->ranges.Holds(Offset, Length)) return Fail(ENOLCK, false);
  const int error = SetOfdLock(file->fd, F_UNLCK, Offset, Length);
  if (error != 0) return Fail(error, false);
  file->ranges.Remove(Offset, Length);
  return true;
}

bool OSFileUnlockBytes(TOSFileHandle Handle, int64_t First, int64_t Count) {
  LockedFile file(Handle);
  if (!file) return false;
  if (!ValidLockRange(First, Count)) return Fail(EINVAL, false);
  if (!file->ranges.HoldsBytes(First, Count)) return Fail(ENOLCK, false);
  const int error = SetOfdLock(file->fd, F_UNLCK, First, Count);
  if (error != 0) return Fail(error, false);
  file->ranges.RemoveBytes(First, Count);
  return true;
}

int64_t OSFileLockRequests() { return g_lock_requests.load(std::memory_order_relaxed); }
int64_t OSFolderScans() { return g_folder_scans.load(std::memory_order_relaxed); }
int64_t OSDirectorySyncs() { return g_directory_syncs.load(std::memory_order_relaxed); }

void OSSetSyncToDisk(bool On) { g_sync_to_disk.store(On, std::memory_order_relaxed); }

bool OSFileClaimMarker(TOSFileHandle Handle, int Marker) {
  LockedFile file(Handle);
  if (!file) return false;
  if (Marker != kNormalModeMarker && Marker != kLargeFileModeMarker) return Fail(EINVAL, false);
  if (file->marker == Marker) return true;
  if (file->marker != 0) return Fail(EINVAL, false);
  const int other = Marker == kNormalModeMarker ? kLargeFileModeMarker : kNormalModeMarker;
  // Take ours first, then look for the other: of two processes claiming
  // different markers at once, at least one sees the other's.
  const int error = SetOfdLock(file->fd, F_RDLCK, kShareLockOffset + Marker, 1);
  if (error != 0) return Fail(error, false);
  if (OfdRangeHeldElsewhere(file->fd, F_WRLCK, kShareLockOffset + other, 1)) {
    SetOfdLock(file->fd, F_UNLCK, kShareLockOffset + Marker, 1);
    return Fail(EBUSY, false);
  }
  file->marker = Marker;
  return true;
}

int64_t OSFileSeek(TOSFileHandle Handle, int Origin, int64_t Offset) {
  LockedFile file(Handle);
  if (!file) return -1;
  int64_t base = 0;
  switch (Origin) {
    case 0:
      break;
    case 1:
      base = file->position;
      break;
    case 2: {
      struct stat st {};
      if (fstat(file->fd, &st) != 0) return Fail(errno, int64_t{-1});
      base = st.st_size;
      break;
    }
    default:
      return Fail(EINVAL, int64_t{-1});
  }
  int64_t position = 0;
  if (__builtin_add_overflow(base, Offset, &position) || position < 0) {
    return Fail(EINVAL, int64_t{-1});
  }
  file->position = position;
  return position;
}

int32_t OSFileRead(TOSFileHandle Handle, void* Buffer, int32_t Count) {
  LockedFile file(Handle);
  if (!file) return -1;
  if (Count < 0 || (Buffer == nullptr && Count > 0)) return Fail(EINVAL, -1);
  if (file->position > kInt64Max - Count) return Fail(EINVAL, -1);
  char* bytes = static_cast<char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    const ssize_t n =
        pread(file->fd, bytes + done, static_cast<size_t>(Count - done), file->position + done);
    if (n == 0) break;  // end of file
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, -1);
    }
    done += static_cast<int32_t>(n);
  }
  file->position += done;
  return done;
}

int32_t OSFileWrite(TOSFileHandle Handle, const void* Buffer, int32_t Count) {
  LockedFile file(Handle);
  if (!file) return -1;
  if (file->read_only_handle) return Fail(EACCES, -1);
  if (Count < 0 || (Buffer == nullptr && Count > 0)) return Fail(EINVAL, -1);
  if (file->position > kInt64Max - Count) return Fail(EINVAL, -1);
  const char* bytes = static_cast<const char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    const ssize_t n =
        pwrite(file->fd, bytes + done, static_cast<size_t>(Count - done), file->position + done);
    if (n < 0 && errno == EINTR) continue;
    // A short write is a failure: the caller must never believe that a
    // partly written page is on disk.
    if (n < 0) return Fail(errno, -1);
    if (n == 0) return Fail(EIO, -1);
    done += static_cast<int32_t>(n);
  }
  file->position += done;
  return done;
}

bool OSFileTruncate(TOSFileHandle Handle) {
  LockedFile file(Handle);
  if (!file) return false;
  if (file->read_only_handle) return Fail(EACCES, false);
  for (;;) {
    if (ftruncate(file->fd, file->position) == 0) return true;
    if (errno != EINTR) return Fail(errno, false);
  }
}

bool OSFileFlush(TOSFileHandle Handle) {
  LockedFile file(Handle);
  if (!file) return false;
  if (!g_sync_to_disk.load(std::memory_order_relaxed)) return true;
  if (fdatasync(file->fd) != 0) return Fail(errno, false);
  return true;
}

int OSFileIsReadOnly(const std::string& FileName) {
  // Whatever the cause, a failure reports "file not found".
  if (!CheckName(FileName)) return Fail(ENOENT, -1);
  const std::string path = ResolveFileName(FileName);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Fail(ENOENT, -1);
  if ((st.st_mode & 0222) == 0) return 1;
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return 1;
  return 0;
}

int32_t OSFileAge(const std::string& FileName) {
  if (!CheckName(FileName)) return -1;
  struct stat st {};
  if (stat(ResolveFileName(FileName).c_str(), &st) != 0) return Fail(errno, -1);
  if (S_ISDIR(st.st_mode)) return Fail(ENOENT, -1);
  const int32_t age = ToDosDateTime(st.st_mtim.tv_sec);
  if (age == -1) return Fail(EOVERFLOW, -1);
  return age;
}

bool OSFileExists(const std::string& FileName) {
  if (!CheckName(FileName)) return false;
  struct stat st {};
  if (stat(ResolveFileName(FileName).c_str(), &st) != 0) return Fail(errno, false);
  return !S_ISDIR(st.st_mode);
}

namespace {

bool HasWildcard(std::string_view Text) { return Text.find_first_of("*?") != std::string_view::npos; }

// Folder is empty (the current directory) or ends in "/".
std::string FolderPath(const std::string& Folder) { return Folder.empty() ? std::string(".") : Folder; }

// The folders FolderMask ("/data/db*/") names: a component holding "*" or
// "?" stands for each sub-folder it matches, case ignored; dot folders
// never match. Each folder ends in "/".
std::vector<std::string> ExpandFolderMask(const std::string& FolderMask) {
  const bool absolute = !FolderMask.empty() && FolderMask.front() == '/';
  std::vector<std::string> folders = {absolute ? "/" : ""};
  size_t start = absolute ? 1 : 0;
  while (start < FolderMask.size()) {
    size_t end = FolderMask.find('/', start);
    if (end == std::string::npos) end = FolderMask.size();
    const std::string part = FolderMask.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::vector<std::string> next;
    for (const std::string& folder : folders) {
      if (!HasWildcard(part)) {
        next.push_back(folder + part + "/");
        continue;
      }
      DIR* dir = OpenFolder(FolderPath(folder));
      if (dir == nullptr) continue;
      while (const dirent* entry = readdir(dir)) {
        const std::string name(entry->d_name);
        struct stat st {};
        if (name[0] == '.' || !MaskMatches(part, name)) continue;
        if (stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) next.push_back(folder + name + "/");
      }
      closedir(dir);
    }
    folders = std::move(next);
  }
  return folders;
}

// The regular, non-hidden files of Folder matching Pattern, appended.
void AddMatchingFiles(const std::string& Folder, const std::string& Pattern, std::vector<std::string>& Names) {
  DIR* dir = OpenFolder(FolderPath(Folder));
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name[0] == '.' || !MaskMatches(Pattern, name)) continue;
    const std::string path = Folder + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IsHidden(path)) continue;
    Names.push_back(name);
  }
  closedir(dir);
}

}  // namespace

std::vector<std::string> OSFolderNamesStartingWith(const std::string& Folder, std::string_view Prefix) {
  std::vector<std::string> names;
  if (Folder.find('\0') != std::string::npos) return names;
  DIR* dir = OpenFolder(FolderPath(Folder));
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() >= Prefix.size() && SameTextIgnoreCase(name.substr(0, Prefix.size()), Prefix)) {
      names.emplace_back(name);
    }
  }
  closedir(dir);
  return names;
}

void GetFileList(plat::TStrings& List, const std::string& Mask, bool WithExtensions) {
  List.Clear();
  if (Mask.empty() || Mask.find('\0') != std::string::npos) return;
  const size_t slash = Mask.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : Mask.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? Mask : Mask.substr(slash + 1);
  if (pattern.empty()) return;
  if (pattern == "*.*") pattern = "*";
  std::vector<std::string> names;
  struct stat st {};
  // A folder may be named with "*" or "?" itself: one that exists is taken
  // as it stands.
  if (HasWildcard(folder) && !(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    for (const std::string& each : ExpandFolderMask(folder)) AddMatchingFiles(each, pattern, names);
  } else {
    AddMatchingFiles(folder, pattern, names);
  }
  // The directory's own order differs between file systems; sorting makes
  // the list the same everywhere.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareTextIgnoreCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  for (const std::string& name : names) List.Add(WithExtensions ? name : RemoveFileExt(name, ""));
}

}  // namespace nimbra
