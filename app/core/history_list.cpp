/*
 * Loads and stores a history list as numbered values of one ini section, and adds the clearing
 * entry only to the copy made for display.
 */
#include "app/core/history_list.h"

namespace hammerlook {

std::vector<std::string> HistoryList::DropDown() const {
  std::vector<std::string> list = entries_;
  list.push_back(kClearHistoryEntry);
  return list;
}

void HistoryList::Read(const TvlmIniFile& ini, const std::string& section) {
  entries_.clear();
  for (int i = 0;; ++i) {
    std::string value = ini.ReadString(section, std::to_string(i), "");
    if (value.empty()) break;
    entries_.push_back(std::move(value));
  }
}

void HistoryList::Write(TvlmIniFile& ini, const std::string& section) const {
  // Otherwise higher keys of a longer, earlier list would be read back after the new entries.
  ini.EraseSection(section);
  int key = 0;
  for (const std::string& entry : entries_) {
    if (entry == kClearHistoryEntry) continue;
    // The key advances only for written entries, leaving no gap at which Read would stop.
    ini.WriteString(section, std::to_string(key++), entry);
  }
}

}  // namespace hammerlook
