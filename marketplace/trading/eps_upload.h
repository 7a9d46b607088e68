// The picture upload's pieces that need no component: the picture file, the
// multipart body and the scan of the picture service's reply.
//
// The body (boundary B, a fresh unique id; CRLF line ends):
//   "--" B CRLF
//   "Content-Disposition: form-data; name=\"s\"" CRLF CRLF
//   "0" CRLF
//   "--" B CRLF
//   "Content-Disposition: form-data; name=\"p\"; filename=\"" B ".jpg\"" CRLF
//   "Content-Type: image/jpeg" CRLF CRLF
//   <the file's bytes, unchanged> CRLF
//   "--" B "--" CRLF
// The part's file name is B + ".jpg" whatever the file is called.
//
// The reply is a script-like text. An empty error field
//   pObj.error = "";
// means success and the URL is the text after  pObj.url = "  up to the
// first  ";  (trimmed when stored). Otherwise the error text is the text
// after  pObj.error = "  up to the first  ";. A marker missing, a value
// without its  ";  or a value holding CRLF is a parse failure (a bare LF is
// not). The scan reads no byte outside the reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace market {

// Far above any picture the service takes; a larger file is refused before
// anything is read into memory.
inline constexpr size_t kEPSPictureFileLimit = 64u * 1024 * 1024;

enum class PictureFile { kRead, kNotFound, kTooLarge };

// Reads the whole file named into bytes. kNotFound for an empty name, a
// missing file or one that is no regular file; kTooLarge above the limit
// (bytes left empty). The file is opened for reading only and never
// changed. Raises plat::Exception when it exists but cannot be read.
PictureFile ReadPictureFile(const std::string& fileName, std::string& bytes,
                            size_t limit = kEPSPictureFileLimit);

std::string EPSRequestBody(std::string_view boundary, std::string_view fileBytes);

struct EPSReply {
  enum Kind { kUrl, kServiceError, kParseFailure };
  Kind kind = kParseFailure;
  std::string text;  // the URL or the service's error text
};

EPSReply ScanEPSReply(std::string_view reply);

}  // namespace market
