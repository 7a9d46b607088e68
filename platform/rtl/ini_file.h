// The INI-file class: a settings file of "[Section]" lines and "Key=Value"
// lines, held in memory and written back as a whole.
//
// Reading: the whole file is read at construction (a missing or unreadable
// file reads as empty). A leading UTF-8 BOM is skipped; lines end in LF or
// CRLF. Section and key names compare without regard to case and keep the
// spelling they were first written with. Values are trimmed of blanks and
// tabs and otherwise returned byte for byte: quotes stay. A key listed twice
// in a section reads its first value. Lines that are neither a section nor a
// key (comments, garbage, lines without "=") are kept in place.
//
// Writing: every change is applied in memory only; UpdateFile() writes the
// whole file once, through a temporary file in the same folder that is
// flushed and renamed over the old one, so a crash leaves either the old or
// the new file. It raises EFCreateError or EWriteError when that fails. A
// line break inside a written value becomes a blank, so a value can never
// start a key or a section of its own.
//
// Values are bytes here; what they mean (UTF-8, numbers) is the caller's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

class TIniFile {
 public:
  explicit TIniFile(std::string file_name);
  virtual ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return file_name_; }

  virtual std::string ReadString(std::string_view section, std::string_view ident,
                                 std::string_view def) const;
  virtual void WriteString(std::string_view section, std::string_view ident,
                           std::string_view value);

  // Decimal integers; a value that is not one gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t def) const;
  void WriteInteger(std::string_view section, std::string_view ident, int32_t value);
  // "1"/"0" when written; read: any non-zero integer is true.
  bool ReadBool(std::string_view section, std::string_view ident, bool def) const;
  void WriteBool(std::string_view section, std::string_view ident, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  // The keys of a section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);

  // The file's text as UpdateFile writes it (LF line ends).
  std::string Text() const;
  void UpdateFile();

 private:
  struct Line {
    std::string raw;    // the line as read, for kept lines
    std::string key;    // for key lines
    std::string value;  // for key lines, trimmed
    bool is_key = false;
  };
  struct Section {
    std::string header;  // the "[Name]" line as read or written; empty: lines before any section
    std::string name;
    std::vector<Line> lines;
  };

  void Parse(std::string_view text);
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  static const Line* FindKey(const Section& section, std::string_view ident);

  std::string file_name_;
  std::vector<Section> sections_;
};

}  // namespace plat
