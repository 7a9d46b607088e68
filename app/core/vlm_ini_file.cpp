/*
 * Reads settings values as UTF-8 text and builds dates and window placements on top of them. Date
 * reads go through ReadString and then the locale's parser, so a missing key and unreadable text
 * both end in the default. A restored placement is read field by field, clamped to the limits and
 * only then given its state.
 */
#include "app/core/vlm_ini_file.h"

#include "platform/rtl/cp1252.h"
#include "platform/rtl/utf8.h"

namespace hammerlook {
std::string TvlmIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view def) const {
  // The default is returned before any conversion, so only stored bytes can be read as cp1252.
  if (!ValueExists(section, ident)) return std::string(def);
  std::string value = TIniFile::ReadString(section, ident, def);
  return IsValidUtf8(value) ? value : plat::Cp1252ToUtf8(value);
}

plat::TDateTime TvlmIniFile::ReadDateTime(std::string_view section, std::string_view ident,
                                          plat::TDateTime def) const {
  return locale_.TextToDateTime(ReadString(section, ident, "")).value_or(def);
}

void TvlmIniFile::WriteDateTime(std::string_view section, std::string_view ident,
                                plat::TDateTime value) {
  WriteString(section, ident, locale_.DateTimeToText(value));
}

plat::TDateTime TvlmIniFile::ReadDate(std::string_view section, std::string_view ident,
                                      plat::TDateTime def) const {
  auto value = locale_.TextToDateTime(ReadString(section, ident, ""));
  // The cast drops the time of day, so a stored 05.06.2026 07:08:09 gives the start of that day.
  return value ? static_cast<plat::TDateTime>(static_cast<int64_t>(*value)) : def;
}

void TvlmIniFile::WriteDate(std::string_view section, std::string_view ident,
                            plat::TDateTime value) {
  WriteString(section, ident, locale_.DateToText(value));
}

Placement RestoreFormPlacement(const TvlmIniFile& ini, std::string_view section,
                               const Placement& current, const Rect& limits, bool sizeable) {
  Placement p = current;
  p.left = ini.ReadInteger(section, "Left", 0);
  p.top = ini.ReadInteger(section, "Top", 0);
  if (sizeable) {
    p.width = ini.ReadInteger(section, "Width", current.width);
    p.height = ini.ReadInteger(section, "Height", current.height);
  }
  // Passing the current size as the design size means that a window that is not sizeable can be
  // moved here but not resized.
  p = ClampPlacement(p, limits, current.width, current.height);
  int state = ini.ReadInteger(section, "WindowState", static_cast<int>(current.state));
  // Any other number, such as 1 or 9, leaves the state of current in place.
  if (state == 0 || state == 2) p.state = static_cast<WindowState>(state);
  return p;
}

void SaveFormPlacement(TvlmIniFile& ini, std::string_view section, const Placement& placement) {
  ini.WriteInteger(section, "WindowState", static_cast<int>(placement.state));
  // A maximised or minimised window leaves the stored position untouched, so the values of the
  // last normal save stay available to RestoreFormPlacement.
  if (placement.state != WindowState::Normal) return;
  ini.WriteInteger(section, "Left", placement.left);
  ini.WriteInteger(section, "Top", placement.top);
  ini.WriteInteger(section, "Width", placement.width);
  ini.WriteInteger(section, "Height", placement.height);
}

}  // namespace hammerlook
