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

// The lines of repeated runs (each run the same lines in the same order):
// the last run's lines, each time that a Field names (a callable giving a
// line's double by reference) replaced by its median over the runs.
template <typename TLine, typename... TField>
std::vector<TLine> MedianLines(const std::vector<std::vector<TLine>>& Runs, TField... Field) {
  std::vector<TLine> lines = Runs.back();
  const auto median_of = [&](size_t Line, auto Of) {
    std::vector<double> values;
    for (const std::vector<TLine>& run : Runs) values.push_back(Of(run[Line]));
    Of(lines[Line]) = Median(values);
  };
  for (size_t i = 0; i < lines.size(); ++i) (median_of(i, Field), ...);
  return lines;
}

}  // namespace bench
