// The maker's shared utility routines (settings location, version strings,
// record identifiers, window placement, small text routines), used by
// Hammerlook and Kellerwart alike. Paths use "/"; where a stored text may hold
// Windows paths ("Pfad.ini"), "\" is read as a separator too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/locale.h"

namespace hammerlook {

// Folder number of the user's application-data folder.
inline constexpr int kCsidlAppData = 26;

bool IsValidUtf8(std::string_view text);
// "1234567,89" -> "1.234.567,89"; a leading sign is left alone.
std::string GroupThousands(std::string_view number, const plat::Locale& locale);
// The path with "/" appended unless it is empty or ends in "/" already.
std::string AppendBackslash(std::string_view path);
// 26: $XDG_DATA_HOME when set and absolute, else $HOME/.local/share (no
// trailing "/"); any other number or no home: empty.
std::string GetSpecialFolderPath(int folder);
// $TMPDIR or "/tmp/", always with a trailing "/".
std::string GetTempFolderPath();
// The folder of the running program file with a trailing "/".
std::string GetProgramFolder();

// The settings file to use for `default_path`, redirected by
// program_folder + "Pfad.ini" [Pfad] Ini. A value beginning with "*" names
// the program's folder ("*", "*\", "*/") or a folder below it ("*\Sub");
// an empty, relative or drive-letter value falls back to the default folder.
// program_folder ends in "/".
std::string ResolveSettingsPath(const std::string& default_path,
                                const std::string& program_folder);

// A value of the program's version table ("ProductVersion", "ProductName",
// ...), key compared without regard to case; "Undefiniert" when missing.
std::string GetVersionInfoString(std::string_view key);
// A new GUID in its 38-character braced upper-case form.
std::string NewGuidString();
// Field n (from 1) of text split at `separator`, counted in code points;
// empty for n = 0 or too few separators.
std::string ExtractField(std::string_view text, char32_t separator, int n);
// Hexadecimal digits summed with wrapping weights; any other character adds
// nothing but still moves the weight on.
int64_t HexToInt64(std::string_view hex);
// Replaces `search` by `replacement` pass after pass until a pass changes
// nothing. When the replacement contains the search text, one pass only
// (repeating would never end); an empty search text changes nothing.
std::string ReplaceRepeated(std::string text, std::string_view search,
                            std::string_view replacement);

// Window placement in the settings file.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};
struct Monitor {
  Rect bounds;
  Rect work_area;
};
enum class WindowState { Normal = 0, Minimized = 1, Maximized = 2 };
struct Placement {
  int left = 0, top = 0, width = 0, height = 0;
  WindowState state = WindowState::Normal;
  bool operator==(const Placement&) const = default;
};

// The work-area limits over all monitors (bounds decide, work areas give
// the edges), starting from 0,0,0,0.
Rect WorkAreaLimits(const std::vector<Monitor>& monitors);
// Moves `stored` into the limits: left/top edges to the limits; a window
// whose right (bottom) edge passes the limit gets the design width (height)
// back and touches the limit.
Placement ClampPlacement(Placement stored, const Rect& limits, int design_width,
                         int design_height);

}  // namespace hammerlook
