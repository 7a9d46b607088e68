// A bounded reader of multipart/form-data bodies, for the requests the fake
// marketplace receives (picture uploads, Trading calls with an attachment).
//
// A body is "--" B CRLF, then per part: header lines, an empty line, the
// content up to CRLF "--" B, and after the last part "--" (a final CRLF is
// optional). At most kMaxParts parts and kMaxPartHead bytes of headers per
// part; the content is taken as it stands, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

struct MultipartPart {
  std::string name;         // of Content-Disposition
  std::string fileName;     // of Content-Disposition; "" when none
  std::string contentType;  // "" when none
  std::string bytes;
};

inline constexpr size_t kMaxParts = 16;
inline constexpr size_t kMaxPartHead = 4096;

// The boundary of "multipart/form-data; boundary=B", or "" for any other type.
std::string MultipartBoundary(std::string_view contentType);

// Raises std::invalid_argument naming what is wrong.
std::vector<MultipartPart> ParseMultipart(std::string_view body, std::string_view boundary);

}  // namespace fake
