/*
 * Turns bytes into base64 text and back, with one alphabet string serving both directions: the
 * reverse table is computed from it at compile time. Encoding builds the symbols first and cuts
 * them into lines in a second pass.
 */
#include "marketplace/base64.h"

#include <array>
#include <cstdint>

namespace market {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 64;

// Entries outside the alphabet hold -1, which DecodeBase64 takes as a bad character.
constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecode = DecodeTable();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    // Missing bytes count as zero: "M" (0x4D) becomes 0x4D0000, whose first two symbols are T and
    // Q, and k <= n then gives "TQ==".
    for (size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      plain += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  std::string out;
  out.reserve(plain.size() + plain.size() / kLineLength * 2);
  for (size_t i = 0; i < plain.size(); i += kLineLength) {
    if (i > 0) out += "\r\n";
    out.append(plain, i, kLineLength);
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  size_t symbols = 0;
  size_t padding = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return std::nullopt;  // bad character, or data after padding
    ++symbols;
    group = (group << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Reading "TQ==" back, two symbols give 12 bits; the upper 8 are 0x4D and 4 zero bits remain.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  // Padding counts as symbols, so "TQ" without it fails here; empty text passes and gives an empty
  // string.
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  // The bits left over must be the zero padding of the last group.
  if ((group & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace market
