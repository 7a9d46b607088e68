/*
 * Holds the table scripts and derives other texts from them. Everything works line by line on one
 * splitter, which accepts LF and CR LF alike; the query text is joined again with CR LF, the
 * renamed script with LF. The version is searched in the query text, so its line ends are known
 * there.
 */
#include "app/data/creation_scripts.h"

#include <algorithm>
#include <charconv>

#include "platform/rtl/exceptions.h"

namespace hammerlook {
namespace {

constexpr std::string_view kVersionClause = "USER MAJOR VERSION";

// The views point into `text`, which must outlive them. A final line end adds no empty line:
// "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty line between them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "CREATE TABLE <table> (" or "CREATE INDEX <name> ON <table> (...": the
// table name after the last keyword, exactly as written.
std::string RenamedLine(std::string_view line, std::string_view table, std::string_view new_name) {
  std::string_view keyword;
  if (StartsWith(line, "CREATE TABLE ")) keyword = "CREATE TABLE ";
  if (StartsWith(line, "CREATE INDEX ")) keyword = " ON ";
  if (keyword.empty()) return std::string(line);
  const size_t at = line.find(keyword);
  if (at == std::string_view::npos) return std::string(line);
  const size_t name_at = at + keyword.size();
  const std::string_view after = line.substr(name_at);
  // The " (" after the name rules out longer names: for the table Watcher, "CREATE TABLE
  // WatcherCat (" goes on with "Ca" and stays as it is.
  if (!StartsWith(after, table) || after.substr(table.size(), 2) != " (") return std::string(line);
  return std::string(line.substr(0, name_at)) + std::string(new_name) + std::string(after.substr(table.size()));
}

}  // namespace

const CreationScripts& BuiltinCreationScripts() {
  static const CreationScripts scripts = {
#include "app/data/creation_script_texts.inc"
  };
  return scripts;
}

std::string ScriptQueryText(std::string_view script) {
  std::string text;
  for (std::string_view line : Lines(script)) {
    text += line;
    text += "\r\n";
  }
  return text;
}

int ScriptUserMajorVersion(std::string_view script) {
  const std::string text = ScriptQueryText(script);
  const size_t at = text.find(kVersionClause);
  if (at == std::string::npos) return 1;
  std::string digits = text.substr(std::min(text.size(), at + kVersionClause.size() + 1), 2);
  // For "USER MAJOR VERSION 4" the two characters are "4" and CR, for version 12 they are "12".
  if (digits.size() == 2 && digits[1] == '\r') digits.resize(1);
  int version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // The number must fill all the characters taken, so "4;" raises instead of passing as 4.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw plat::EConvertError("'" + digits + "' ist kein gültiger Integerwert");
  }
  return version;
}

std::string ScriptForTableName(std::string_view script, std::string_view table, std::string_view new_name) {
  std::string out;
  for (std::string_view line : Lines(script)) {
    out += RenamedLine(line, table, new_name);
    out += '\n';
  }
  return out;
}

}  // namespace hammerlook
