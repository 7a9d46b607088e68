// The median of a benchmark's repeated measurements: the middle value
// (the upper one of an even count). Values must not be empty.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

inline double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

}  // namespace bench
