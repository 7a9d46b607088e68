// A search-form history list: the entries in list order, shown with the
// entry "[Einträge löschen]" last (choosing it clears the list). The
// sentinel is never stored.
#pragma once

#include <string>
#include <vector>

#include "app/core/vlm_ini_file.h"

namespace hammerlook {

inline constexpr const char* kClearHistoryEntry = "[Einträge löschen]";

class HistoryList {
 public:
  const std::vector<std::string>& Entries() const { return entries_; }
  void SetEntries(std::vector<std::string> entries) { entries_ = std::move(entries); }
  // The drop-down list: the entries, then the sentinel.
  std::vector<std::string> DropDown() const;

  // Keys "0", "1", ... until the first missing or empty value.
  void Read(const TvlmIniFile& ini, const std::string& section);
  // Erases the section, then writes keys "0", "1", ...
  void Write(TvlmIniFile& ini, const std::string& section) const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace hammerlook
