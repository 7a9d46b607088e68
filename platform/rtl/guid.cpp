/*
 * Creates random GUIDs and converts them to and from the braced text. CreateGUID fills sixteen
 * bytes from the kernel and then overwrites the version and variant bits. GUIDToString and
 * StringToGUID walk the same field order, one appending digits, the other moving a shared position
 * through the text.
 */
#include "platform/rtl/guid.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sys_error.h"

namespace plat {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// 32 digits, 4 hyphens and 2 braces.
constexpr std::size_t kTextLength = 38;

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from done until the buffer is full.
void FillRandom(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(buffer + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot create a GUID: " + SysErrorMessage(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

void AppendHex(std::string& out, std::uint64_t value, int digits) {
  // Starts at the highest digit, which keeps leading zeros: 0xEF with 4 digits uses shifts 12, 8,
  // 4 and 0 and gives "00EF".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`, advancing it; false on a non-digit.
bool ReadHex(std::string_view text, std::size_t& pos, int digits, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    // There is no bounds check here or in Expect; the caller must have checked the text length.
    const int v = HexValue(text[pos++]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(v);
  }
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) { return text[pos++] == c; }

}  // namespace

TGUID CreateGUID() {
  std::uint8_t r[16];
  FillRandom(r, sizeof r);
  TGUID g;
  g.D1 = static_cast<std::uint32_t>(r[0]) << 24 | static_cast<std::uint32_t>(r[1]) << 16 |
         static_cast<std::uint32_t>(r[2]) << 8 | r[3];
  g.D2 = static_cast<std::uint16_t>(r[4] << 8 | r[5]);
  // Version 4 in the top nibble of D3, variant bits 10 in the top of D4[0].
  g.D3 = static_cast<std::uint16_t>(((r[6] & 0x0F) | 0x40) << 8 | r[7]);
  // The mask keeps six random bits and 0x80 sets the top two to 10, so the first digit of this
  // byte is 8, 9, A or B.
  g.D4[0] = static_cast<std::uint8_t>((r[8] & 0x3F) | 0x80);
  for (int i = 1; i < 8; ++i) g.D4[i] = r[8 + i];
  return g;
}

std::string GUIDToString(const TGUID& guid) {
  std::string out;
  out.reserve(kTextLength);
  out += '{';
  AppendHex(out, guid.D1, 8);
  out += '-';
  AppendHex(out, guid.D2, 4);
  out += '-';
  AppendHex(out, guid.D3, 4);
  out += '-';
  for (int i = 0; i < 2; ++i) AppendHex(out, guid.D4[i], 2);
  out += '-';
  for (int i = 2; i < 8; ++i) AppendHex(out, guid.D4[i], 2);
  out += '}';
  return out;
}

TGUID StringToGUID(std::string_view text) {
  TGUID g;
  std::size_t pos = 0;
  std::uint64_t d1 = 0, d2 = 0, d3 = 0;
  std::array<std::uint64_t, 8> d4{};
  // The length test must come first: && stops at the first failure, so the reads after it stay
  // within the 38 characters.
  bool ok = text.size() == kTextLength && Expect(text, pos, '{') && ReadHex(text, pos, 8, d1) &&
            Expect(text, pos, '-') && ReadHex(text, pos, 4, d2) && Expect(text, pos, '-') &&
            ReadHex(text, pos, 4, d3) && Expect(text, pos, '-') && ReadHex(text, pos, 2, d4[0]) &&
            ReadHex(text, pos, 2, d4[1]) && Expect(text, pos, '-');
  for (int i = 2; ok && i < 8; ++i) ok = ReadHex(text, pos, 2, d4[i]);
  ok = ok && Expect(text, pos, '}');
  if (!ok) throw EConvertError("\"" + std::string(text) + "\" is not a valid GUID");
  // The digit counts limit each value to its field's width, so these casts drop nothing.
  g.D1 = static_cast<std::uint32_t>(d1);
  g.D2 = static_cast<std::uint16_t>(d2);
  g.D3 = static_cast<std::uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<std::uint8_t>(d4[i]);
  return g;
}

}  // namespace plat
