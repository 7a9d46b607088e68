/*
 * Turns bytes into a sparse hex text and back, and checks bytes against such a text on disk. The
 * writer drops all-zero lines and the reader restores them by starting from a zero-filled string
 * of the stated size, so the size line has to come before any data line. MatchesFixtureHex uses
 * the writer when goldens are being updated and the reader otherwise.
 */
#include "testkit/fixture_hex.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "testkit/golden.h"

namespace testkit {

namespace {

constexpr size_t kLineBytes = 16;

// Without the environment variable the path is relative, so it depends on the working directory.
std::string FixturePath(const std::string& Name) {
  const char* dir = std::getenv("NIMBRA_FIXTURE_DIR");
  return std::string(dir != nullptr ? dir : "engine/core/testdata/fixture") + "/" + Name;
}

}  // namespace

std::string ToFixtureHex(const std::string& Bytes, const std::string& Comment) {
  std::string text;
  std::istringstream comment(Comment);
  // Each line of the comment gets its own "# "; an unmarked second line would be parsed as data.
  for (std::string line; std::getline(comment, line);) text += "# " + line + "\n";
  text += "size " + std::to_string(Bytes.size()) + "\n";
  for (size_t offset = 0; offset < Bytes.size(); offset += kLineBytes) {
    const std::string_view line = std::string_view(Bytes).substr(offset, kLineBytes);
    if (line.find_first_not_of('\0') == std::string_view::npos) continue;
    char head[32];
    // Four digits is a minimum width: offset 0x12340 prints as five.
    std::snprintf(head, sizeof head, "%04zX:", offset);
    text += head;
    for (char c : line) {
      char pair[4];
      // Without the cast a negative char would widen to something like FFFFFFC4. A space, two
      // digits and the terminator fill pair exactly.
      std::snprintf(pair, sizeof pair, " %02X", static_cast<unsigned char>(c));
      text += pair;
    }
    text += "\n";
  }
  return text;
}

std::string FromFixtureHex(const std::string& Text) {
  std::string bytes;
  bool sized = false;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("size ", 0) == 0) {
      bytes.assign(std::strtoull(line.c_str() + 5, nullptr, 10), '\0');
      sized = true;
      continue;
    }
    const size_t colon = line.find(':');
    if (!sized || colon == std::string::npos) {
      ADD_FAILURE() << "bad fixture line: " << line;
      return bytes;
    }
    const size_t offset = std::strtoull(line.substr(0, colon).c_str(), nullptr, 16);
    const std::string run = HexToBytes(line.substr(colon + 1));
    // Keeps replace from throwing or lengthening the result. With size 20, four bytes at offset 10
    // (hex) end at 20 and pass; a fifth is refused.
    if (offset + run.size() > bytes.size()) {
      ADD_FAILURE() << "fixture line past the size: " << line;
      return bytes;
    }
    bytes.replace(offset, run.size(), run);
  }
  return bytes;
}

testing::AssertionResult MatchesFixtureHex(const std::string& Name, const std::string& Bytes,
                                           const std::string& Comment) {
  const std::string path = FixturePath(Name);
  const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS");
  // Just the value "1" turns on writing, and such a run compares nothing.
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << ToFixtureHex(Bytes, Comment);
    if (!out) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return testing::AssertionFailure() << "missing fixture " << path << " (run with NIMBRA_UPDATE_GOLDENS=1)";
  std::stringstream text;
  text << in.rdbuf();
  const std::string expected = FromFixtureHex(text.str());
  // Checked first so that a length difference is reported as two sizes rather than as a hex
  // mismatch.
  if (expected.size() != Bytes.size())
    return testing::AssertionFailure() << path << ": " << Bytes.size() << " bytes, the fixture holds "
                                       << expected.size();
  return BytesMatchHex(Bytes, BytesToHex(expected)) << " (fixture " << path << ")";
}

}  // namespace testkit
