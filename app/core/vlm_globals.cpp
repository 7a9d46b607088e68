/*
 * Finds folders and the settings file, looks up version values, and does small text and
 * window-placement calculations, keeping no state of its own between calls. Settings resolution is
 * the longest path: an optional redirect file is read, its value is brought to UTF-8 and "/"
 * separators, and the default file name is put behind the resulting folder. Placement takes two
 * steps, first limits from the monitors, then the clamp against them.
 */
#include "app/core/vlm_globals.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/core/version_info.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/guid.h"
#include "platform/rtl/ini_file.h"
#include "platform/rtl/program_folder.h"
#include "platform/rtl/text_compare.h"
#include "platform/rtl/utf8.h"

namespace hammerlook {
namespace {

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Scans left to right and resumes behind each match, so inserted text is not searched again within
// a pass. The search text must not be empty, because find would then match at the same position
// forever.
void ReplaceAll(std::string& text, std::string_view search, std::string_view replacement) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(search, from)) != std::string::npos; from = at + search.size()) {
    out.append(text, from, at - from);
    out.append(replacement);
  }
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (!plat::NextUtf8CodePoint(text, pos)) return false;
  }
  return true;
}

std::string GroupThousands(std::string_view number, const plat::Locale& locale) {
  std::string_view integer = number, rest;
  if (auto dec = number.find(locale.DecimalSeparator()); dec != std::string_view::npos) {
    integer = number.substr(0, dec);
    rest = number.substr(dec);
  }
  std::string_view sign;
  if (!integer.empty() && (integer.front() == '-' || integer.front() == '+')) {
    sign = integer.substr(0, 1);
    integer.remove_prefix(1);
  }
  std::string out(sign);
  for (size_t i = 0; i < integer.size(); ++i) {
    size_t right = integer.size() - i;
    // right counts the digits from here to the end. For 1234567 it is 6 at i = 1 and 3 at i = 4,
    // giving 1.234.567; the i > 0 test keeps 123456 from starting with a separator.
    if (i > 0 && right % 3 == 0) out += locale.ThousandSeparator();
    out += integer[i];
  }
  out.append(rest);
  return out;
}

std::string AppendBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string GetSpecialFolderPath(int folder) {
  if (folder != kCsidlAppData) return "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return "";
  std::string path = home;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/.local/share";
}

std::string GetTempFolderPath() {
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || tmp[0] == '\0') return "/tmp/";
  return AppendBackslash(tmp);
}

std::string GetProgramFolder() { return plat::ProgramFolder(); }

std::string ResolveSettingsPath(const std::string& default_path,
                                const std::string& program_folder) {
  const std::string default_folder = FolderOf(default_path);
  const std::string redirect = program_folder + "Pfad.ini";
  if (!std::filesystem::exists(redirect)) return default_path;
  plat::TIniFile pfad(redirect);
  std::string folder = pfad.ReadString("Pfad", "Ini", "");
  if (!IsValidUtf8(folder)) folder = plat::Cp1252ToUtf8(folder);
  if (folder.empty()) return default_path;
  if (folder.back() != '\\' && folder.back() != '/') folder += '/';
  if (folder.front() == '*') {
    // program_folder already ends in "/", so a separator behind the star is dropped first. "*\Sub"
    // arrives here as "*\Sub/", shrinks to "*Sub/" and ends as the program folder plus "Sub/".
    ReplaceAll(folder, "*\\", "*");
    ReplaceAll(folder, "*/", "*");
    ReplaceAll(folder, "*", program_folder);
  }
  // Must come before the test for an absolute path, so that a value starting with a backslash
  // counts as absolute too.
  ReplaceAll(folder, "\\", "/");
  if (folder.front() != '/') folder = default_folder;  // relative or "D:\..."
  return folder + FileNameOf(default_path);
}

std::string GetVersionInfoString(std::string_view key) {
  for (const VersionEntry& entry : kVersionTable) {
    if (plat::CompareTextUtf8(entry.key, key) == 0) return entry.value;
  }
  return "Undefiniert";
}

std::string NewGuidString() { return plat::GUIDToString(plat::CreateGUID()); }

std::string ExtractField(std::string_view text, char32_t separator, int n) {
  if (n <= 0) return "";
  int field = 1;
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    auto cp = plat::NextUtf8CodePoint(text, pos);
    if (cp && *cp == separator) {
      if (++field > n) break;
      continue;
    }
    if (field == n) out.append(text.substr(start, pos - start));
  }
  // The separator that closes field n leaves the count at n + 1; text that runs out inside field n
  // leaves it at n. A lower count means there were too few separators.
  return field >= n ? out : "";
}

int64_t HexToInt64(std::string_view hex) {
  uint64_t sum = 0, weight = 1;
  for (size_t i = hex.size(); i-- > 0;) {
    char c = hex[i];
    uint64_t digit = 0;
    if (c >= '1' && c <= '9') digit = static_cast<uint64_t>(c - '0');
    if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
    sum += digit * weight;
    // Unsigned arithmetic makes the overflow well defined: after sixteen digits the weight is
    // 2^64, which wraps to 0, so digits further left add nothing.
    weight *= 16;
  }
  return static_cast<int64_t>(sum);
}

std::string ReplaceRepeated(std::string text, std::string_view search,
                            std::string_view replacement) {
  if (search.empty()) return text;
  const bool once = replacement.find(search) != std::string_view::npos;
  while (true) {
    std::string before = text;
    ReplaceAll(text, search, replacement);
    if (once || text == before) return text;
  }
}

Rect WorkAreaLimits(const std::vector<Monitor>& monitors) {
  Rect limits;
  for (const Monitor& m : monitors) {
    // The comparison uses the full bounds but stores the work area: bounds ending at 1080 with a
    // work area ending at 1040 give a limit of 1040.
    if (m.bounds.left < limits.left) limits.left = m.work_area.left;
    if (m.bounds.right > limits.right) limits.right = m.work_area.right;
    if (m.bounds.top < limits.top) limits.top = m.work_area.top;
    if (m.bounds.bottom > limits.bottom) limits.bottom = m.work_area.bottom;
  }
  return limits;
}

Placement ClampPlacement(Placement p, const Rect& limits, int design_width, int design_height) {
  if (p.left < limits.left) p.left = limits.left;
  if (p.top < limits.top) p.top = limits.top;
  // Runs after the left edge was moved, since that shifts the right edge as well. With a limit of
  // 1920 and a design width of 1024, a window 800 wide at 1500 would end at 2300, so it becomes
  // 1024 wide at 896.
  if (p.left + p.width > limits.right) {
    p.width = design_width;
    p.left = limits.right - p.width;
  }
  if (p.top + p.height > limits.bottom) {
    p.height = design_height;
    p.top = limits.bottom - p.height;
  }
  return p;
}

}  // namespace hammerlook
