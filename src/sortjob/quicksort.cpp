#include "sortjob/quicksort.h"

#include <compare>
#include <cstdint>

#include "services/numtext.h"

namespace zkl {
namespace {

// Positions 0..2000 of the range stack: room for 1000 pending ranges.
constexpr int kRangeStackUpper = 2000;

// The text variant: elements are the sort records themselves.
class TextQuicksort {
 public:
  TextQuicksort(TextStore& texts, TextArray& sortRecords)
      : texts_(texts), sortRecords_(sortRecords), pivotRecord_(texts) {}

  void takePivot(int position) { texts_.assign(pivotRecord_, sortRecords_[position]); }
  std::strong_ordering compareWithPivot(int position) const {
    return compareKeyText(sortRecords_[position].view(), pivotRecord_.view());
  }
  void move(int from, int to) { texts_.assign(sortRecords_[to], sortRecords_[from]); }
  void placePivot(int position) { texts_.assign(sortRecords_[position], pivotRecord_); }

 private:
  TextStore& texts_;
  TextArray& sortRecords_;
  Text pivotRecord_;
};

// The numeric variant: elements are the key values; each sort record moves with its value.
class NumericQuicksort {
 public:
  NumericQuicksort(TextStore& texts, std::vector<double>& keyValues, TextArray& sortRecords)
      : texts_(texts), keyValues_(keyValues), sortRecords_(sortRecords), pivotRecord_(texts) {}

  void takePivot(int position) {
    texts_.assign(pivotRecord_, sortRecords_[position]);
    pivotValue_ = value(position);
  }
  std::strong_ordering compareWithPivot(int position) const {
    return compareNumbers(value(position), pivotValue_);
  }
  void move(int from, int to) {
    value(to) = value(from);
    texts_.assign(sortRecords_[to], sortRecords_[from]);
  }
  void placePivot(int position) {
    texts_.assign(sortRecords_[position], pivotRecord_);
    value(position) = pivotValue_;
  }

 private:
  double& value(int position) { return keyValues_[static_cast<std::size_t>(position)]; }
  double value(int position) const { return keyValues_[static_cast<std::size_t>(position)]; }

  TextStore& texts_;
  std::vector<double>& keyValues_;
  TextArray& sortRecords_;
  Text pivotRecord_;
  double pivotValue_ = 0;
};

// The pending ranges: range s keeps its low bound at position 2s+1 and its high bound at 2s+2.
class RangeStack {
 public:
  bool empty() const { return top_ == 0; }
  void push(int lo, int hi) {
    at(2 * top_ + 1) = static_cast<std::int16_t>(lo);
    at(2 * top_ + 2) = static_cast<std::int16_t>(hi);
    ++top_;
  }
  void pop(int& lo, int& hi) {
    --top_;
    lo = at(2 * top_ + 1);
    hi = at(2 * top_ + 2);
  }

 private:
  std::int16_t& at(int position) { return bounds_[static_cast<std::size_t>(position)]; }

  std::vector<std::int16_t> bounds_ = std::vector<std::int16_t>(kRangeStackUpper + 1);
  int top_ = 0;
};

// Partitions range (lo, hi) about its first element and returns the pivot's final position.
template <class Variant>
int partition(Variant& variant, int lo, int hi) {
  variant.takePivot(lo);
  int i = lo;  // the hole
  int j = hi + 1;
  for (;;) {
    for (--j; i != j && variant.compareWithPivot(j) >= 0; --j) {
    }
    if (i == j) break;
    variant.move(j, i);  // the hole is now at j
    for (++i; i != j && variant.compareWithPivot(i) <= 0; ++i) {
    }
    if (i == j) break;
    variant.move(i, j);  // the hole is now at i
  }
  variant.placePivot(i);
  return i;
}

template <class Variant>
void quicksort(Variant& variant, int batchCount) {
  if (batchCount <= 0) return;
  RangeStack pending;  // made afresh for every batch
  pending.push(1, batchCount);
  while (!pending.empty()) {
    int lo = 0;
    int hi = 0;
    pending.pop(lo, hi);
    const int placed = partition(variant, lo, hi);
    if (hi - placed >= 2) pending.push(placed + 1, hi);
    if (placed - lo >= 2) pending.push(lo, placed - 1);
  }
}

}  // namespace

void textQuicksort(TextStore& texts, TextArray& sortRecords, int batchCount) {
  TextQuicksort variant(texts, sortRecords);
  quicksort(variant, batchCount);
}

void numericQuicksort(TextStore& texts, std::vector<double>& keyValues, TextArray& sortRecords,
                      int batchCount) {
  NumericQuicksort variant(texts, keyValues, sortRecords);
  quicksort(variant, batchCount);
}

}  // namespace zkl
