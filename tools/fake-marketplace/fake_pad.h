// The PAD document (Portable Application Description) that the maker's web
// server publishes for the update check, served by the fake under kPadPath.
// The values travel as given, so a test can serve numbers that are no
// numbers; or a raw body stands for the whole document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fake {

inline constexpr std::string_view kPadPath = "/pad/hmrlook.xml";

struct PadSettings {
  std::string name = "Hammerlook Pro";
  std::string version;  // empty: the program's own version
  std::string year, month, day;  // empty: today's
  std::optional<std::string> raw;
};

// The program's own version, as its build states it.
std::string_view PadDefaultVersion();
std::string PadDocument(const PadSettings& settings);

}  // namespace fake
