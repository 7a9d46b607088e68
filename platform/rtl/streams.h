// Byte streams: TStream, the interface; TMemoryStream, bytes in memory;
// TFileStream, a file.
//
// A stream has a size and a position (both in bytes, 0 <= position); reads
// and writes happen at the position and advance it. Seeking past the end is
// allowed (a later write fills the gap with zero bytes); seeking before the
// beginning raises EStreamError.
//
// Failures never pass as success: ReadBuffer and WriteBuffer raise
// EReadError / EWriteError when fewer bytes than asked move, and a file
// stream raises on every failed system call with a message naming the file
// and the OS error. System calls are retried on EINTR and on short counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream();

  // Reads up to `count` bytes; returns how many were read, fewer only at the
  // end of the stream.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes `count` bytes; returns how many were written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  // Truncates or extends (with zero bytes); a position beyond the new size
  // moves to the new end.
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Read/Write of exactly `count` bytes, raising EReadError/EWriteError
  // otherwise.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);

  // Copies `count` bytes from `source`'s position to this stream's; count 0
  // copies all of `source` from its beginning. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

 protected:
  // What messages call the stream: the file name, or "" for none.
  virtual std::string Name() const;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  // The bytes; valid until the size changes.
  void* Memory() { return data_.data(); }
  const void* Memory() const { return data_.data(); }
  std::string_view View() const { return {data_.data(), data_.size()}; }

  void Clear();
  // Replaces the content with all of `source` (read from its beginning) or of
  // the file; the position becomes 0.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& file_name);
  // Writes the whole content (whatever the position) to `dest` at its
  // position, or to a new file replacing any old one.
  void SaveToStream(TStream& dest) const;
  void SaveToFile(const std::string& file_name) const;

 private:
  std::vector<char> data_;
  std::int64_t position_ = 0;
};

// Open modes of TFileStream: one access mode, optionally or-ed with a share
// mode; fmCreate creates or truncates the file and opens it for reading and
// writing. Share modes are accepted but not enforced here (the engine's file
// layer enforces them for its own files).
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
inline constexpr std::uint16_t fmCreate = 0xFF00;

class TFileStream : public TStream {
 public:
  // Opens or creates `file_name`; raises EFOpenError / EFCreateError naming
  // the file and the OS error. A directory cannot be opened.
  TFileStream(std::string file_name, std::uint16_t mode);
  ~TFileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  // Writes everything or raises EWriteError: never a short count.
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  const std::string& FileName() const { return file_name_; }
  int Handle() const { return fd_; }

 protected:
  std::string Name() const override { return file_name_; }

 private:
  std::string file_name_;
  int fd_ = -1;
};

}  // namespace plat
