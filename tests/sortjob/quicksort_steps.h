// The numeric batch quicksort's partitioning steps, written out one by one over plain arrays of
// values and record numbers: the model the tests hold the product's sort to, since the order of
// equal values depends on exactly these steps.
#pragma once

#include <utility>
#include <vector>

namespace zkl::testing {

// Sorts `values` (positions 1..n of a batch) by the steps and returns the record numbers (their
// former positions) in their final order.
inline std::vector<int> numericSteps(const std::vector<double>& values) {
  const int count = static_cast<int>(values.size());
  std::vector<double> value(static_cast<std::size_t>(count) + 1);
  std::vector<int> record(static_cast<std::size_t>(count) + 1);
  for (int n = 1; n <= count; ++n) {
    value[static_cast<std::size_t>(n)] = values[static_cast<std::size_t>(n - 1)];
    record[static_cast<std::size_t>(n)] = n;
  }
  std::vector<std::pair<int, int>> stack;
  if (count > 0) stack.emplace_back(1, count);  // an empty batch is left as it is
  while (!stack.empty()) {
    const auto [lo, hi] = stack.back();
    stack.pop_back();
    const double pivotValue = value[static_cast<std::size_t>(lo)];
    const int pivotRecord = record[static_cast<std::size_t>(lo)];
    std::size_t i = static_cast<std::size_t>(lo);
    std::size_t j = static_cast<std::size_t>(hi) + 1;
    while (true) {
      do
        --j;
      while (i != j && value[j] >= pivotValue);
      if (i == j) break;
      value[i] = value[j];
      record[i] = record[j];
      do
        ++i;
      while (i != j && value[i] <= pivotValue);
      if (i == j) break;
      value[j] = value[i];
      record[j] = record[i];
    }
    value[i] = pivotValue;
    record[i] = pivotRecord;
    const int placed = static_cast<int>(i);
    if (hi - placed >= 2) stack.emplace_back(placed + 1, hi);
    if (placed - lo >= 2) stack.emplace_back(lo, placed - 1);
  }
  return {record.begin() + 1, record.end()};
}

}  // namespace zkl::testing
