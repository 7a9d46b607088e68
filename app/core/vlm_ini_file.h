// TvlmIniFile: the settings file as UTF-8 text. Strings are stored as their
// UTF-8 bytes; a stored value that is not valid UTF-8 (written by hand or by
// an older program) is read as cp1252. Dates and date-times use the German
// forms "dd.mm.yyyy" and "dd.mm.yyyy hh:nn:ss"; reading a date-time also
// accepts a date alone; text that does not parse gives the default.
//
// Also the placement of a window in the section named after it.
#pragma once

#include "app/core/vlm_globals.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/ini_file.h"
#include "platform/ui/locale.h"

namespace hammerlook {

class TvlmIniFile : public plat::TIniFile {
 public:
  explicit TvlmIniFile(std::string file_name) : TIniFile(std::move(file_name)) {}

  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view def) const override;

  plat::TDateTime ReadDateTime(std::string_view section, std::string_view ident,
                               plat::TDateTime def) const;
  void WriteDateTime(std::string_view section, std::string_view ident, plat::TDateTime value);
  plat::TDateTime ReadDate(std::string_view section, std::string_view ident,
                           plat::TDateTime def) const;
  void WriteDate(std::string_view section, std::string_view ident, plat::TDateTime value);

 private:
  plat::GermanLocale locale_;
};

// RestoreFormPlacement: Left/Top (default 0), Width/Height only for a
// sizeable window (default: current), clamped to the limits with the
// design size; a stored minimised state is ignored.
Placement RestoreFormPlacement(const TvlmIniFile& ini, std::string_view section,
                               const Placement& current, const Rect& limits, bool sizeable);
// WindowState always; Left, Top, Width, Height only in the normal state.
void SaveFormPlacement(TvlmIniFile& ini, std::string_view section, const Placement& placement);

}  // namespace hammerlook
