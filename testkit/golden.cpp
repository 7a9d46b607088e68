/*
 * Converts between byte strings and hex text and compares the two for tests. HexToBytes is the one
 * parser: SparseHex lays its output into a zero-filled record, and BytesMatchHex compares it with
 * the actual bytes and prints both sides through BytesToHex. Malformed hex is recorded as a
 * non-fatal gtest failure, and the bytes decoded so far are still returned.
 */
#include "testkit/golden.h"

#include <algorithm>
#include <cctype>

namespace testkit {

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string HexToBytes(std::string_view hex) {
  std::string out;
  // Holds the first digit of a pair, or -1 between pairs. "1F" stores 1, then pushes 1 * 16 + 15 =
  // 31.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int d = HexDigit(c);
    if (d < 0) {
      ADD_FAILURE() << "bad hex digit '" << c << "' in golden string";
      return out;
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hex digits in golden string";
  return out;
}

std::string SparseHex(size_t Size, std::initializer_list<HexRun> Runs) {
  std::string bytes(Size, '\0');
  for (const HexRun& run : Runs) {
    const std::string part = HexToBytes(run.Hex);
    // A run may end exactly at Size. One that passes it is left out, and the remaining runs are
    // still placed.
    if (run.Offset + part.size() > Size) {
      ADD_FAILURE() << "hex run at " << run.Offset << " passes the record size " << Size;
      continue;
    }
    bytes.replace(run.Offset, part.size(), part);
  }
  return BytesToHex(bytes);
}

std::string BytesToHex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

testing::AssertionResult BytesMatchHex(std::string_view actual, std::string_view expected_hex) {
  std::string expected = HexToBytes(expected_hex);
  if (actual == expected) return testing::AssertionSuccess();
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
  // The dump starts up to 16 bytes before the difference: offset 20 starts at 4, offset 5 at 0.
  size_t from = first >= 16 ? first - 16 : 0;
  auto window = [&](std::string_view s) {
    if (from >= s.size()) return std::string("(ends before)");
    return BytesToHex(s.substr(from, 48));
  };
  return testing::AssertionFailure()
         << "bytes differ at offset " << first << " (actual " << actual.size() << " bytes, expected "
         << expected.size() << ")\n  from offset " << from << ":\n  actual:   " << window(actual)
         << "\n  expected: " << window(expected);
}

}  // namespace testkit
