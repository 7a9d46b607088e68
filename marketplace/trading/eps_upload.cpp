/*
 * Loads a picture from disk, wraps it for a multipart upload and sorts the service's reply.
 * ReadPictureFile reports expected misses as a result value and raises for other read failures,
 * while ScanEPSReply puts its outcome in the reply's kind. The three functions share no state and
 * do not call each other; bytes and text pass between them through arguments and results.
 */
#include "marketplace/trading/eps_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/exceptions.h"

namespace market {
namespace {

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void RaiseReadError(const std::string& fileName, int error) {
  throw plat::Exception("Cannot read the picture file " + fileName + ": " + std::strerror(error));
}

// The value after `marker` up to the first "\";", or false.
bool MarkerValue(std::string_view reply, std::string_view marker, std::string& value) {
  const size_t at = reply.find(marker);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = reply.substr(at + marker.size());
  const size_t end = rest.find("\";");
  if (end == std::string_view::npos) return false;
  value.assign(rest.substr(0, end));
  // A value holding CRLF has already been assigned when this returns false, so the caller must not
  // use it.
  return value.find("\r\n") == std::string::npos;
}

}  // namespace

PictureFile ReadPictureFile(const std::string& fileName, std::string& bytes, size_t limit) {
  bytes.clear();
  if (fileName.empty()) return PictureFile::kNotFound;
  // Non-blocking, so that a name of a pipe cannot hang the open.
  FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    // ENXIO can come from opening a socket and ELOOP from a loop of symbolic links; other codes,
    // such as EACCES, raise.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO || errno == ELOOP) return PictureFile::kNotFound;
    RaiseReadError(fileName, errno);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) RaiseReadError(fileName, errno);
  if (!S_ISREG(st.st_mode)) return PictureFile::kNotFound;
  if (static_cast<uint64_t>(st.st_size) > limit) return PictureFile::kTooLarge;
  // The file may grow while it is read: never beyond the limit.
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseReadError(fileName, errno);
    }
    if (n == 0) return PictureFile::kRead;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > limit) {
      // The swap gives the memory back, which clear() need not do.
      std::string().swap(bytes);
      return PictureFile::kTooLarge;
    }
  }
}

std::string EPSRequestBody(std::string_view boundary, std::string_view fileBytes) {
  const std::string b(boundary);
  std::string body;
  // The boundary occurs four times, and the fixed text takes 150 bytes, so 200 covers it without a
  // reallocation.
  body.reserve(fileBytes.size() + 4 * b.size() + 200);
  body += "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"s\"\r\n\r\n";
  body += "0\r\n";
  body += "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"p\"; filename=\"" + b + ".jpg\"\r\n";
  body += "Content-Type: image/jpeg\r\n\r\n";
  body += fileBytes;
  body += "\r\n";
  body += "--" + b + "--\r\n";
  return body;
}

EPSReply ScanEPSReply(std::string_view reply) {
  EPSReply out;
  // An empty error field settles the branch: if the URL is then missing, the result is a parse
  // failure, not a service error.
  if (reply.find("pObj.error = \"\"") != std::string_view::npos) {
    if (MarkerValue(reply, "pObj.url = \"", out.text)) out.kind = EPSReply::kUrl;
  } else if (MarkerValue(reply, "pObj.error = \"", out.text)) {
    out.kind = EPSReply::kServiceError;
  }
  if (out.kind == EPSReply::kParseFailure) out.text.clear();
  return out;
}

}  // namespace market
