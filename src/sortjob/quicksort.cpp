#include "sortjob/quicksort.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/failure.h"
#include "services/keyorder.h"
#include "sortjob/modules.h"

namespace zkl {
namespace {

// The sites of the calls of the batch sort (here() on the line of the call).
constexpr ModuleCallSites<kQuicksortModule> here{};

// Positions 0..2000 of the range stack: room for 1000 pending ranges, as many as can be pending in
// a batch of 2000 records. Pending ranges never overlap, and each holds two records or more (all
// but the first, which may hold one), so at most 1000 are pending at a time.
constexpr int kRangeStackUpper = 2000;

// The room a sort takes in the text store beside the batch: the pivot copy, held while the batch
// is sorted, and one spare copy of a sort record, taken while a record is moved. Both are taken
// at the start, from the first record of the batch, which is the first pivot; the records of a
// batch are all of one length, so every later move would take the same room.
class SortRoom {
 public:
  SortRoom(TextStore& texts, const Text& firstPivot) : pivotRecord_(texts) {
    texts.assign(pivotRecord_, firstPivot, here());
    Text spare(texts);
    texts.assign(spare, firstPivot, here());
  }

 private:
  Text pivotRecord_;
};

// Puts the texts of sortRecords[1..count] (count >= 1) in the order `origin` gives: position n
// receives the text that stood at position origin[n]. Each text is copied once out of the array
// and once back; a copy back takes its room before the text it replaces gives its room up.
void permute(TextStore& texts, TextArray& sortRecords, const PositionArray<std::int16_t>& origin,
             int count) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count) * sortRecords[origin[1]].view().size());
  PositionArray<std::size_t> ends(count);  // text n is bytes [ends[n - 1], ends[n]); ends[0] is 0
  for (int n = 1; n <= count; ++n) {
    bytes += sortRecords[origin[n]].view();
    ends[n] = bytes.size();
  }
  for (int n = 1; n <= count; ++n) {
    const std::string_view text(bytes.data() + ends[n - 1], ends[n] - ends[n - 1]);
    if (sortRecords[n].view() != text) texts.assign(sortRecords[n], text, here());
  }
}

// A sort record ready for ordering: its first 8 bytes as one big-endian number (0 bytes beyond
// its end), so that most comparisons are one integer comparison, and its position.
struct TextKey {
  std::uint64_t prefix;
  std::int16_t position;
};

// ---------------------------------------------------------------------------------------------
// The partitioning steps (quicksort.h) over the key values, for the numeric variant.

// The pending ranges: range s keeps its low bound at position 2s+1 and its high bound at 2s+2.
class RangeStack {
 public:
  bool empty() const { return top_ == 0; }
  void push(int lo, int hi) {
    bounds_[2 * top_ + 1] = static_cast<std::int16_t>(lo);
    bounds_[2 * top_ + 2] = static_cast<std::int16_t>(hi);
    ++top_;
  }
  void pop(int& lo, int& hi) {
    --top_;
    lo = bounds_[2 * top_ + 1];
    hi = bounds_[2 * top_ + 2];
  }

 private:
  PositionArray<std::int16_t> bounds_{kRangeStackUpper};
  int top_ = 0;
};

// The key values of a batch and, beside each, the position its sort record had before the sort.
// Values compare as numbers do (-0 equal to 0; no value is a NaN).
struct NumericElements {
  double* value;
  std::int16_t* origin;

  void move(int from, int to) {
    value[to] = value[from];
    origin[to] = origin[from];
  }
};

// Partitions range (lo, hi) about its first element by the partitioning steps and returns the
// pivot's final position.
int partition(NumericElements& e, int lo, int hi) {
  const double pivotValue = e.value[lo];
  const std::int16_t pivotOrigin = e.origin[lo];
  int i = lo;  // the hole
  int j = hi + 1;
  for (;;) {
    for (--j; i != j && e.value[j] >= pivotValue; --j) {
    }
    if (i == j) break;
    e.move(j, i);  // the hole is now at j
    for (++i; i != j && e.value[i] <= pivotValue; ++i) {
    }
    if (i == j) break;
    e.move(i, j);  // the hole is now at i
  }
  e.value[i] = pivotValue;
  e.origin[i] = pivotOrigin;
  return i;
}

// Whether value[lo..hi] never descends. The steps leave such a range as it is: its first element
// is not above any other, so the right scan passes over all of them and the pivot stays in
// place, and the rest of the range, pushed as the right part, never descends either.
bool ascending(const double* value, int lo, int hi) {
  for (int n = lo; n < hi; ++n) {
    if (value[n + 1] < value[n]) return false;
  }
  return true;
}

void sortBySteps(NumericElements& e, int batchCount) {
  RangeStack pending;  // made afresh for every batch
  pending.push(1, batchCount);
  while (!pending.empty()) {
    int lo = 0;
    int hi = 0;
    pending.pop(lo, hi);
    if (ascending(e.value, lo, hi)) continue;
    const int placed = partition(e, lo, hi);
    if (hi - placed >= 2) pending.push(placed + 1, hi);
    if (placed - lo >= 2) pending.push(lo, placed - 1);
  }
}

}  // namespace

void sortByKeyText(TextStore& texts, TextArray& sortRecords, int batchCount) {
  if (batchCount <= 0) return;
  const SortRoom room(texts, sortRecords[1]);
  std::vector<TextKey> keys(static_cast<std::size_t>(batchCount));
  for (int n = 1; n <= batchCount; ++n)
    keys[static_cast<std::size_t>(n - 1)] = {keyTextPrefix(sortRecords[n].view()),
                                             static_cast<std::int16_t>(n)};
  const auto before = [&sortRecords](const TextKey& a, const TextKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return compareKeyText(sortRecords[a.position].view(), sortRecords[b.position].view()) < 0;
  };
  if (std::is_sorted(keys.begin(), keys.end(), before)) return;
  std::sort(keys.begin(), keys.end(), before);
  PositionArray<std::int16_t> origin(batchCount);
  int n = 0;
  for (const TextKey& key : keys)
    origin[++n] = key.position;
  permute(texts, sortRecords, origin, batchCount);
}

void numericQuicksort(TextStore& texts, PositionArray<double>& keyValues, TextArray& sortRecords,
                      int batchCount) {
  if (batchCount <= 0) return;
  const SortRoom room(texts, sortRecords[1]);
  PositionArray<std::int16_t> origin(batchCount);
  for (int n = 1; n <= batchCount; ++n)
    origin[n] = static_cast<std::int16_t>(n);
  NumericElements elements{keyValues.data(), origin.data()};
  sortBySteps(elements, batchCount);
  bool moved = false;
  for (int n = 1; n <= batchCount && !moved; ++n)
    moved = origin[n] != n;
  if (!moved) return;
  permute(texts, sortRecords, origin, batchCount);
}

}  // namespace zkl
