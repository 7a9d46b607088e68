/*
 * Writes the report's indented lines and turns raw bytes into ASCII text. Fields and errors both
 * pass through Line, which puts two blanks per level before the text. An error also sets a flag
 * that nothing here clears, so one damaged structure marks the whole run.
 */
#include "tools/nimbra-inspect/inspect_report.h"

namespace nimbra::inspect {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& Out, uint8_t Byte) {
  Out += kHexDigits[Byte >> 4];
  Out += kHexDigits[Byte & 15];
}

}  // namespace

void TReport::Line(std::string_view Text) {
  FOut << std::string(static_cast<size_t>(FDepth) * 2, ' ') << Text << '\n';
}

void TReport::Field(std::string_view Name, std::string_view Value) {
  std::string text(Name);
  // An empty value leaves the bare name, with no trailing blank.
  if (!Value.empty()) text.append(" ").append(Value);
  Line(text);
}

void TReport::Field(std::string_view Name, int64_t Value) { Field(Name, std::to_string(Value)); }

void TReport::Error(uint16_t Code, std::string_view Text) {
  FCorrupt = true;
  Line("error " + std::to_string(Code) + ": " + std::string(Text));
}

std::string HexBytes(const uint8_t* Bytes, size_t Count) {
  std::string out;
  out.reserve(Count * 3);
  for (size_t i = 0; i < Count; ++i) {
    // Separators go between pairs only.
    if (i > 0) out += ' ';
    AppendHex(out, Bytes[i]);
  }
  return out;
}

std::string QuotedText(std::string_view Bytes) {
  std::string out = "\"";
  for (const char c : Bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      out += "\\x";
      AppendHex(out, byte);
    }
  }
  return out + "\"";
}

}  // namespace nimbra::inspect
