/*
 * Splits a multipart/form-data body held in memory into its parts. MultipartBoundary takes the
 * boundary from the Content-Type value, and ParseMultipart then walks the body from one delimiter
 * to the next, handing each header block to ReadPartHead, which fills in names and type. Malformed
 * input throws std::invalid_argument, so a caller gets the full list of parts or none. The results
 * are copies and do not depend on the body staying alive.
 */
#include "tools/fake-marketplace/fake_multipart.h"

#include <stdexcept>

namespace fake {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// The value of `key="value"` within a header value, or "".
std::string Parameter(std::string_view value, std::string_view key) {
  const std::string pattern = std::string(key) + "=\"";
  size_t at = 0;
  while ((at = value.find(pattern, at)) != std::string_view::npos) {
    // A hit counts only at the start or after a space or semicolon. Without this, looking for name
    // in a value that lists filename="a.jpg" first would stop inside filename and return a.jpg.
    if (at == 0 || value[at - 1] == ' ' || value[at - 1] == ';') {
      const size_t start = at + pattern.size();
      const size_t end = value.find('"', start);
      if (end == std::string_view::npos) throw std::invalid_argument("unterminated " + std::string(key));
      return std::string(value.substr(start, end - start));
    }
    at += pattern.size();
  }
  return {};
}

void ReadPartHead(std::string_view head, MultipartPart& part) {
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    // On the last line this passes the end of head, which holds no final line end; the loop
    // condition stops before at is used again.
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw std::invalid_argument("part header without colon");
    const std::string name = Lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "content-disposition") {
      if (value.substr(0, 9) != "form-data") throw std::invalid_argument("part is not form-data");
      part.name = Parameter(value, "name");
      part.fileName = Parameter(value, "filename");
    } else if (name == "content-type") {
      part.contentType = std::string(value);
    }
  }
}

}  // namespace

std::string MultipartBoundary(std::string_view contentType) {
  const std::string_view prefix = "multipart/form-data; boundary=";
  // An empty result is refused by ParseMultipart, so a body of another type fails there.
  if (contentType.substr(0, prefix.size()) != prefix) return {};
  return std::string(contentType.substr(prefix.size()));
}

std::vector<MultipartPart> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 200) throw std::invalid_argument("bad multipart boundary");
  const std::string first = "--" + std::string(boundary) + "\r\n";
  // The line end before the boundary belongs to the delimiter, so it never ends up in the content
  // of a part.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  if (body.substr(0, first.size()) != first) throw std::invalid_argument("body does not open with the boundary");
  std::vector<MultipartPart> parts;
  size_t at = first.size();
  for (;;) {
    // Tested before a further part is read: a body of exactly 16 parts returns at its closing
    // boundary and does not get here again.
    if (parts.size() == kMaxParts) throw std::invalid_argument("too many parts");
    const size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string_view::npos || headEnd - at > kMaxPartHead) {
      throw std::invalid_argument("part without end of headers");
    }
    MultipartPart part;
    ReadPartHead(body.substr(at, headEnd - at), part);
    const size_t contentStart = headEnd + 4;
    // Searching from contentStart itself lets a part be empty: the delimiter then follows the
    // headers at once.
    const size_t contentEnd = body.find(delimiter, contentStart);
    if (contentEnd == std::string_view::npos) throw std::invalid_argument("part without closing boundary");
    part.bytes = std::string(body.substr(contentStart, contentEnd - contentStart));
    parts.push_back(std::move(part));
    at = contentEnd + delimiter.size();
    const std::string_view rest = body.substr(at);
    if (rest.substr(0, 2) == "--") {
      if (rest != "--" && rest != "--\r\n") throw std::invalid_argument("bytes after the closing boundary");
      return parts;
    }
    // Content holding the delimiter followed by other text is refused here, not taken as part of
    // the content.
    if (rest.substr(0, 2) != "\r\n") throw std::invalid_argument("boundary not followed by a line end");
    at += 2;
  }
}

}  // namespace fake
