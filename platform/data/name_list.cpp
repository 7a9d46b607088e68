/*
 * Splits at ';' in a single scan, trimming spaces but not tabs.
 */
#include "platform/data/name_list.h"

namespace plat {

std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The <= still ends the loop: after the last piece pos is names.size() + 1.
  while (pos <= names.size()) {
    size_t end = names.find(';', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view n = names.substr(pos, end - pos);
    size_t b = n.find_first_not_of(' ');
    if (b != std::string_view::npos) out.emplace_back(n.substr(b, n.find_last_not_of(' ') - b + 1));
    pos = end + 1;
  }
  return out;
}

}  // namespace plat
