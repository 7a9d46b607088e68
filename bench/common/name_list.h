// The items of a comma-separated command-line value ("verify,copy" or
// "10000,100000"), in order; an empty text is one empty item.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> SplitNames(const std::string& Text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= Text.size()) {
    const size_t end = std::min(Text.find(',', at), Text.size());
    names.push_back(Text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace bench
