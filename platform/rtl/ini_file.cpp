/*
 * Loads an INI file into sections of lines, answers lookups from memory and writes the whole text
 * back on request. The constructor parses the file; the write, erase and delete methods change
 * memory until UpdateFile is called. Lines keep their raw text, so comments, blank lines and
 * untouched keys keep their form, while a changed key is rebuilt from key and value. Section 0
 * holds whatever precedes the first header, and searches by name start at section 1.
 */
#include "platform/rtl/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/number_text.h"
#include "platform/rtl/sys_error.h"
#include "platform/rtl/text_compare.h"

namespace plat {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) { return CompareTextUtf8(a, b) == 0; }

// A line break inside a name or value would be parsed as a separate line on the next load, so each
// break character becomes a space.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// "a/b.ini" gives "a", "b.ini" gives "." and "/b.ini" gives "/", so the result can be opened as a
// folder in each case.
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// write may take just part of the bytes, so the loop resumes at done and retries after a signal. A
// return of 0 sets no errno, hence EIO in the message.
void WriteAll(int fd, const std::string& bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw EWriteError("Fehler beim Schreiben von " + name + ": " + SysErrorMessage(n < 0 ? errno : EIO));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TIniFile::TIniFile(std::string file_name) : file_name_(std::move(file_name)) {
  std::ifstream in(file_name_, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened raises nothing and acts as an empty one, so every read returns
  // its default.
  if (in) text << in.rdbuf();
  Parse(text.str());
}

TIniFile::~TIniFile() = default;

void TIniFile::Parse(std::string_view text) {
  // The UTF-8 byte order mark would otherwise hide a header on the first line. Text() does not
  // write it back.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Must exist before the loop, because lines are appended to sections_.back() even when no header
  // has been seen.
  sections_.push_back(Section{});
  while (!text.empty()) {
    auto end = text.find('\n');
    // Without a final line break end is npos and substr takes the rest, so the last line is not
    // lost.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Windows line ends are reduced to "\n", which is also what Text() writes.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = Trim(line);
    // The length test keeps a lone "[" or "]" out and makes the size - 2 below valid; "[]" becomes
    // a section with an empty name.
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      Section section;
      section.header = std::string(trimmed);
      section.name = std::string(Trim(trimmed.substr(1, trimmed.size() - 2)));
      sections_.push_back(std::move(section));
      continue;
    }
    Line entry;
    entry.raw = std::string(line);
    auto eq = trimmed.find('=');
    // The first "=" splits the line, so "a=b=c" has key "a" and value "b=c". A line starting with
    // "=" or ";" stays plain text.
    if (eq != std::string_view::npos && eq > 0 && trimmed.front() != ';') {
      entry.is_key = true;
      entry.key = std::string(Trim(trimmed.substr(0, eq)));
      entry.value = std::string(Trim(trimmed.substr(eq + 1)));
    }
    sections_.back().lines.push_back(std::move(entry));
  }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  // With duplicate section names the first one wins.
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (SameName(sections_[i].name, name)) return &sections_[i];
  }
  return nullptr;
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) {
  // Dropping const is allowed because this overload runs on a non-const object.
  return const_cast<Section*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::Line* TIniFile::FindKey(const Section& section, std::string_view ident) {
  for (const Line& line : section.lines) {
    if (line.is_key && SameName(line.key, ident)) return &line;
  }
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident,
                                 std::string_view def) const {
  const Section* s = FindSection(section);
  const Line* line = s ? FindKey(*s, ident) : nullptr;
  // A key that exists with an empty value returns that empty value; def is for a missing section
  // or key.
  return line ? line->value : std::string(def);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident,
                           std::string_view value) {
  Section* s = FindSection(section);
  if (!s) {
    Section fresh;
    fresh.name = OneLine(section);
    fresh.header = "[" + fresh.name + "]";
    sections_.push_back(std::move(fresh));
    s = &sections_.back();
  }
  // Trimming comes after the line breaks have become spaces, so those at the ends vanish too.
  // Parse trims values as well, so what is stored reads back the same after a reload.
  std::string clean = std::string(Trim(OneLine(value)));
  Line* found = const_cast<Line*>(FindKey(*s, ident));
  if (found) {
    found->value = clean;
    // An empty raw text tells Text() to rebuild the line; left in place, the old line would be
    // written instead of the new value.
    found->raw.clear();
    return;
  }
  Line line;
  line.is_key = true;
  line.key = OneLine(ident);
  line.value = clean;
  // New keys go after the section's last key, before trailing blank lines.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && !(pos - 1)->is_key && Trim((pos - 1)->raw).empty()) --pos;
  // With the lines "a=1", "", "" the key goes in at index 1, so the blank lines still separate
  // this section from the next.
  s->lines.insert(pos, std::move(line));
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view ident,
                              int32_t def) const {
  int32_t value = def;
  // Returns def itself on failure, so the result does not depend on what the conversion left in
  // value.
  if (!TryTextToInt(ReadString(section, ident, ""), value)) return def;
  return value;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view ident, int32_t value) {
  WriteString(section, ident, IntToText(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
  // Any number other than 0 counts as true, so 5 does too.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  const Section* s = FindSection(section);
  return s && FindKey(*s, ident);
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    // Keys come in file order, and a key that occurs twice is listed twice.
    for (const Line& line : s->lines) {
      if (line.is_key) keys.push_back(line.key);
    }
  }
  return keys;
}

void TIniFile::EraseSection(std::string_view section) {
  // Starts at 1, so the lines before the first header cannot be erased by name.
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (SameName(sections_[i].name, section)) {
      sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    // Removes the first match; a later duplicate of the key then becomes the one that reads find.
    if (it->is_key && SameName(it->key, ident)) {
      s->lines.erase(it);
      return;
    }
  }
}

std::string TIniFile::Text() const {
  std::string out;
  for (const Section& s : sections_) {
    if (!s.header.empty()) out += s.header + "\n";
    for (const Line& line : s.lines) {
      // A blank line also has empty raw text, so is_key decides whether to rebuild or to write an
      // empty line.
      out += line.raw.empty() && line.is_key ? line.key + "=" + line.value : line.raw;
      out += "\n";
    }
  }
  return out;
}

void TIniFile::UpdateFile() {
  // The temporary file lies in the target's folder, so the rename stays within one file system and
  // replaces the old file in one step. Until then the old content remains intact.
  std::string temp = file_name_ + ".tmp.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw EFCreateError("Datei " + file_name_ + " kann nicht erstellt werden: " + SysErrorMessage(errno));
  try {
    WriteAll(fd, Text(), file_name_);
    // The data must reach the disk before the rename; otherwise a power failure could leave the
    // final name with incomplete content.
    if (::fdatasync(fd) != 0) throw EWriteError("Fehler beim Schreiben von " + file_name_ + ": " + SysErrorMessage(errno));
    ::fchmod(fd, 0644);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temp.c_str(), file_name_.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int error = errno;
    ::unlink(temp.c_str());
    throw EFCreateError("Datei " + file_name_ + " kann nicht erstellt werden: " + SysErrorMessage(error));
  }
  // Syncing the folder makes the rename itself durable. If the folder cannot be opened this is
  // skipped without an error, as the new file is already in place.
  int dir = ::open(FolderOf(file_name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace plat
