// TReport: the inspector's output, one item per line in stable ASCII, and
// the memory of whether anything failed to decode (exit status 2).
//
// Line forms:
//   NAME VALUE            a field; numbers decimal, bytes as hex pairs
//   error CODE: TEXT      a structure that did not decode, with the engine
//                         error code it would raise; the dump goes on
// Nested items are indented by two blanks per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace nimbra::inspect {

class TReport {
 public:
  explicit TReport(std::ostream& Out) : FOut(Out) {}

  void Line(std::string_view Text);
  void Field(std::string_view Name, std::string_view Value);
  void Field(std::string_view Name, int64_t Value);
  void Error(uint16_t Code, std::string_view Text);
  // Lines written after Indent() are indented one more level until the
  // matching Outdent().
  void Indent() { ++FDepth; }
  void Outdent() { --FDepth; }

  bool Corrupt() const { return FCorrupt; }

 private:
  std::ostream& FOut;
  int FDepth = 0;
  bool FCorrupt = false;
};

// Nested items for the life of the object.
class TIndented {
 public:
  explicit TIndented(TReport& Report) : FReport(Report) { FReport.Indent(); }
  ~TIndented() { FReport.Outdent(); }
  TIndented(const TIndented&) = delete;
  TIndented& operator=(const TIndented&) = delete;

 private:
  TReport& FReport;
};

// "66 10 D8": upper-case hex pairs separated by blanks ("" for no bytes).
std::string HexBytes(const uint8_t* Bytes, size_t Count);
// Text bytes as ASCII: printable characters as they are, a backslash and
// every other byte as \xNN, in double quotes.
std::string QuotedText(std::string_view Bytes);

}  // namespace nimbra::inspect
