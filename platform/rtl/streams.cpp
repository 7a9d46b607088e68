/*
 * Implements byte streams over a vector and over a POSIX file descriptor behind one interface. The
 * base class builds its exact-count reads and writes, its chunked copy and its default size on the
 * virtual Read, Write and Seek, so a subclass gets them by supplying those. Each stream has a
 * single position that reads, writes and copies share, so the order of calls decides which bytes
 * move. The helpers at the top build the messages for file errors from the action, the file name
 * and the errno text.
 */
#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sys_error.h"

namespace plat {

namespace {

constexpr std::size_t kCopyChunk = 65536;

// " in \"name\"" for a named stream, "" otherwise.
std::string InName(const std::string& name) { return name.empty() ? std::string() : " in \"" + name + "\""; }

template <typename Error>
[[noreturn]] void RaiseFileError(const char* action, const std::string& file_name, int error) {
  throw Error(std::string("Cannot ") + action + " file \"" + file_name + "\": " + SysErrorMessage(error));
}

[[noreturn]] void RaiseBadPosition(const std::string& name) {
  throw EStreamError("Invalid stream position" + InName(name));
}

// base + offset, raising unless the result is a position (>= 0).
std::int64_t NewPosition(std::int64_t base, std::int64_t offset, const std::string& name) {
  std::int64_t result = 0;
  // The builtin reports signed overflow, which would otherwise be undefined behaviour. Base 3 with
  // offset -4 gives -1 and raises; base 12 with offset 8 gives 20, even if that lies past the end.
  if (__builtin_add_overflow(base, offset, &result) || result < 0) RaiseBadPosition(name);
  return result;
}

}  // namespace

// ---- TStream ----

TStream::~TStream() = default;

std::int64_t TStream::Size() {
  // The size is found by seeking to the end, so the old position is saved first and restored
  // afterwards.
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  const std::size_t done = Read(buffer, count);
  if (done != count) {
    throw EReadError("Stream read error" + InName(Name()) + ": " + std::to_string(done) + " of " +
                     std::to_string(count) + " bytes read");
  }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  const std::size_t done = Write(buffer, count);
  if (done != count) {
    throw EWriteError("Stream write error" + InName(Name()) + ": " + std::to_string(done) + " of " +
                      std::to_string(count) + " bytes written");
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) throw EStreamError("Invalid byte count to copy" + InName(Name()));
  // The buffer is no larger than the copy needs. 200000 bytes move as three chunks of 65536 and a
  // last one of 3392.
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyChunk)));
  std::int64_t left = count;
  while (left > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyChunk));
    // A source that ends early raises here, before this chunk is written; earlier chunks are
    // already in the destination.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= static_cast<std::int64_t>(n);
  }
  return count;
}

std::string TStream::Name() const { return {}; }

// ---- TMemoryStream ----

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  // The position may lie past the end, so this test must precede the subtraction below, whose
  // negative result would become a huge unsigned count.
  if (position_ >= size || count == 0) return 0;
  const std::size_t n = std::min(count, static_cast<std::size_t>(size - position_));
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() - position_)) {
    throw EWriteError("Stream write error: too many bytes");
  }
  const std::int64_t end = position_ + static_cast<std::int64_t>(count);
  // Growing through SetSize zeroes any gap: with 12 bytes held and the position at 14, writing one
  // byte resizes to 15 and leaves bytes 12 and 13 zero.
  if (end > static_cast<std::int64_t>(data_.size())) SetSize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(data_.size());
  position_ = NewPosition(base, offset, Name());
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size " + std::to_string(size));
  if (static_cast<std::uint64_t>(size) > data_.max_size()) throw std::bad_alloc();
  data_.resize(static_cast<std::size_t>(size));
  position_ = std::min(position_, size);
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  // The vector must have its full length before the read, because ReadBuffer fills it through the
  // raw pointer and cannot grow it.
  SetSize(size);
  position_ = 0;
  source.ReadBuffer(data_.data(), data_.size());
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
  TFileStream file(file_name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) const { dest.WriteBuffer(data_.data(), data_.size()); }

void TMemoryStream::SaveToFile(const std::string& file_name) const {
  TFileStream file(file_name, fmCreate);
  SaveToStream(file);
}

// ---- TFileStream ----

TFileStream::TFileStream(std::string file_name, std::uint16_t mode) : file_name_(std::move(file_name)) {
  // All bits of fmCreate must be set, and share bits may be added: 0xFF10 & 0xFF00 is still
  // 0xFF00.
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    // Only the low four bits choose the access, so 0x0012 opens for reading and writing and its
    // share part is dropped; 3 matches no case and raises.
    switch (mode & 0x000F) {
      case fmOpenRead: flags |= O_RDONLY; break;
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: RaiseFileError<EFOpenError>("open", file_name_, EINVAL);
    }
  }
  do {
    fd_ = ::open(file_name_.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    if (create) RaiseFileError<EFCreateError>("create", file_name_, errno);
    RaiseFileError<EFOpenError>("open", file_name_, errno);
  }
  // Opening a directory read-only succeeds on Linux; it is no file to stream.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    // The error is saved before close, which may change errno. st starts zeroed, so a failed fstat
    // is not taken for a directory. The descriptor is closed here because no destructor runs when
    // a constructor throws.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd_);
    fd_ = -1;
    if (create) RaiseFileError<EFCreateError>("create", file_name_, error);
    RaiseFileError<EFOpenError>("open", file_name_, error);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  // read may return less than asked before the end of the file, so a short count alone does not
  // end the loop.
  while (done < count) {
    const ssize_t n = ::read(fd_, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError<EReadError>("read", file_name_, errno);
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError<EWriteError>("write", file_name_, errno);
    }
    // No progress and no error: stop rather than spin; reported as no space.
    if (n == 0) RaiseFileError<EWriteError>("write", file_name_, ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
  const off_t position = ::lseek(fd_, offset, whence);
  if (position < 0) {
    // lseek answers EINVAL when the result would be negative, which gets the same error as in a
    // memory stream.
    if (errno == EINVAL) RaiseBadPosition(file_name_);
    RaiseFileError<EStreamError>("seek in", file_name_, errno);
  }
  return position;
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) RaiseFileError<EStreamError>("get the size of", file_name_, errno);
  return st.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size " + std::to_string(size) + InName(file_name_));
  int result = 0;
  do {
    result = ::ftruncate(fd_, size);
  } while (result != 0 && errno == EINTR);
  if (result != 0) RaiseFileError<EWriteError>("set the size of", file_name_, errno);
  // ftruncate leaves the file offset alone, so a position past the new end is moved explicitly:
  // cutting to 5 with the position at 10 ends at 5.
  if (Position() > size) SetPosition(size);
}

}  // namespace plat
