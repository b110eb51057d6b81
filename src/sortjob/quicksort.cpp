// The batch quicksort: the room a sort takes, the text variant (an in-order or reverse-order
// batch recognised in one pass, any other sorted by its records' words), and the numeric variant
// (the partitioning steps of quicksort.h, followed exactly).
//
// Sections, in this order:
//   The sort's room: SortRoom.
//   The text variant: the records' words, the radix sort, the sort by successive words.
//   The partitioning steps over the key values: the range stack, a partition scan by scan and by
//     kinds found first, the ranges left as they are, sortBySteps.
//   sortByKeyText and numericQuicksort.
#include "sortjob/quicksort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "services/frame/failure.h"
#include "services/texts/keyorder.h"
#include "sortjob/modules.h"

namespace zkl {
namespace {

// The sites of the calls of the batch sort (here() on the line of the call).
constexpr ModuleCallSites<kQuicksortModule> here{};

// Positions 0..2000 of the range stack: room for 1000 pending ranges, as many as can be pending in
// a batch of 2000 records. Pending ranges never overlap, and each holds two records or more (all
// but the first, which may hold one), so at most 1000 are pending at a time.
constexpr int kRangeStackUpper = 2000;

// ---------------------------------------------------------------------------------------------
// The sort's room.

// The room a sort takes in the text store beside the batch: the pivot copy, held while the batch
// is sorted, and one spare copy of a sort record, taken while a record is moved. Both are taken
// at the start, from the first record of the batch, which is the first pivot; the records of a
// batch are all of one length, so every later move would take the same room.
class SortRoom {
 public:
  SortRoom(TextStore& texts, std::string_view firstPivot) : pivotRecord_(texts) {
    texts.assign(pivotRecord_, firstPivot, here());
    Text spare(texts);
    texts.assign(spare, firstPivot, here());
  }

 private:
  Text pivotRecord_;
};

// ---------------------------------------------------------------------------------------------
// The text variant.

// A record to be ordered: eight of its bytes from some offset as one big-endian number (0 bytes
// past its end), and its position.
struct WordKey {
  std::uint64_t word;
  std::int32_t position;
};

// The records of a text batch, all of one length, and their comparisons.
class TextBatch {
 public:
  TextBatch(const FlatTextArray& records, std::size_t length)
      : records_(records), length_(length) {}

  std::size_t length() const { return length_; }
  // Bytes offset .. offset + 7 of the record at `position`.
  std::uint64_t wordOf(std::int32_t position, std::size_t offset) const {
    const std::string_view record = records_[position];
    return offset < length_ ? keyTextPrefix(record.substr(offset)) : 0;
  }
  // Whether record a is before record b, both with the same bytes before `offset`, their words at
  // `offset` given.
  bool before(const WordKey& a, const WordKey& b, std::size_t offset) const {
    if (a.word != b.word) return a.word < b.word;
    const std::size_t rest = offset + 8;
    if (rest >= length_) return false;
    return std::memcmp(records_[a.position].data() + rest, records_[b.position].data() + rest,
                       length_ - rest) < 0;
  }

 private:
  const FlatTextArray& records_;
  std::size_t length_;
};

// Below this many keys a range is sorted by insertion.
constexpr std::size_t kInsertionLimit = 24;

// Sorts keys[0..n) by their words, least significant byte first, each byte a counting pass, and a
// byte every key shares no pass.
void radixSort(WordKey* keys, WordKey* scratch, std::size_t n) {
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t word = keys[i].word;
    for (int b = 0; b < 8; ++b)
      ++counts[b][(word >> (8 * b)) & 0xFF];
  }
  WordKey* from = keys;
  WordKey* to = scratch;
  for (int b = 0; b < 8; ++b) {
    std::array<std::uint32_t, 256>& count = counts[b];
    if (count[(from[0].word >> (8 * b)) & 0xFF] == n) continue;
    std::uint32_t start = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t withByte = c;
      c = start;
      start += withByte;
    }
    for (std::size_t i = 0; i < n; ++i)
      to[count[(from[i].word >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + n, keys);
}

// Sorts keys[0..n), whose records share their bytes before `offset` and hold their words at
// `offset`: by those words, then each run of equal words by the next eight bytes.
void sortFrom(const TextBatch& batch, WordKey* keys, WordKey* scratch, std::size_t n,
              std::size_t offset) {
  if (n <= kInsertionLimit) {
    for (std::size_t i = 1; i < n; ++i) {
      const WordKey key = keys[i];
      std::size_t j = i;
      for (; j > 0 && batch.before(key, keys[j - 1], offset); --j)
        keys[j] = keys[j - 1];
      keys[j] = key;
    }
    return;
  }
  radixSort(keys, scratch, n);
  const std::size_t next = offset + 8;
  if (next >= batch.length()) return;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keys[j].word == keys[i].word)
      ++j;
    if (j - i >= 2) {
      for (std::size_t k = i; k < j; ++k)
        keys[k].word = batch.wordOf(keys[k].position, next);
      sortFrom(batch, keys + i, scratch, j - i, next);
    }
    i = j;
  }
}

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

// The key values of a batch and, beside each, the position of its sort record. Values compare as
// numbers do (-0 equal to 0; no value is a NaN).
struct NumericElements {
  double* value;
  std::int16_t* origin;

  void move(int from, int to) {
    value[to] = value[from];
    origin[to] = origin[from];
  }
};

// Ranges of fewer records than this are partitioned scan by scan.
constexpr int kScanLimit = 8;

// Partitions range (lo, hi) about its first element by the partitioning steps, scan by scan, and
// returns the pivot's final position.
int partitionByScans(NumericElements& e, int lo, int hi) {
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

// The same partition with the elements each scan stops at found first. The scan from the right
// stops at the elements below the pivot, from the right end down (`below`, positions in descending
// order), the scan from the left at those above it, from the left end up (`above`, kept in
// descending order and taken from its end); each reads only positions no move has yet written, so
// the elements they stop at are those the range held. They stop in turn until the next element of
// one kind lies beyond where the other scan stands.
int partitionByKinds(NumericElements& e, int lo, int hi, std::int16_t* below, std::int16_t* above) {
  const double pivotValue = e.value[lo];
  const std::int16_t pivotOrigin = e.origin[lo];
  int belowCount = 0;
  int aboveCount = 0;
  for (int p = hi; p > lo; --p) {
    const double v = e.value[p];
    below[belowCount] = static_cast<std::int16_t>(p);
    above[aboveCount] = static_cast<std::int16_t>(p);
    belowCount += v < pivotValue ? 1 : 0;
    aboveCount += v > pivotValue ? 1 : 0;
  }
  int i = lo;  // the hole, then where the left scan stands
  int nextBelow = 0;
  int nextAbove = aboveCount - 1;
  for (;;) {
    if (nextBelow == belowCount || below[nextBelow] <= i) break;  // the scans meet at i
    const int j = below[nextBelow++];
    e.move(j, i);  // the hole is now at j
    if (nextAbove < 0 || above[nextAbove] >= j) {
      i = j;  // the scans meet at j
      break;
    }
    i = above[nextAbove--];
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
  std::vector<std::int16_t> kinds(2 * static_cast<std::size_t>(batchCount) + 2);
  std::int16_t* const below = kinds.data();
  std::int16_t* const above = kinds.data() + batchCount + 1;
  RangeStack pending;  // made afresh for every batch
  pending.push(1, batchCount);
  while (!pending.empty()) {
    int lo = 0;
    int hi = 0;
    pending.pop(lo, hi);
    if (ascending(e.value, lo, hi)) continue;
    const int placed = hi - lo < kScanLimit ? partitionByScans(e, lo, hi)
                                            : partitionByKinds(e, lo, hi, below, above);
    if (hi - placed >= 2) pending.push(placed + 1, hi);
    if (placed - lo >= 2) pending.push(lo, placed - 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// sortByKeyText and numericQuicksort.

void sortByKeyText(TextStore& texts, const FlatTextArray& sortRecords, int batchCount,
                   PositionArray<std::int16_t>& order) {
  if (batchCount <= 0) return;
  const SortRoom room(texts, sortRecords[1]);
  const auto count = static_cast<std::size_t>(batchCount);
  const auto length = static_cast<std::size_t>(sortRecords.length(1));
  bool sameLength = true;
  for (int n = 2; n <= batchCount && sameLength; ++n)
    sameLength = static_cast<std::size_t>(sortRecords.length(n)) == length;
  const TextBatch batch(sortRecords, length);
  std::vector<WordKey> keys(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto position = static_cast<std::int32_t>(i + 1);
    keys[i] = {sameLength ? batch.wordOf(position, 0) : 0, position};
  }
  WordKey* const first = keys.data();
  if (!sameLength) {
    // Not a batch of the run formation, whose records are all of one length.
    std::sort(first, first + count, [&sortRecords](const WordKey& a, const WordKey& b) {
      return compareKeyText(sortRecords[a.position], sortRecords[b.position]) < 0;
    });
  } else if (std::is_sorted(first, first + count, [&batch](const WordKey& a, const WordKey& b) {
               return batch.before(a, b, 0);
             })) {
    // In order already.
  } else if (std::is_sorted(first, first + count, [&batch](const WordKey& a, const WordKey& b) {
               return batch.before(b, a, 0);
             })) {
    std::reverse(first, first + count);  // in reverse order: no two records are equal
  } else {
    sortFrom(batch, first, first + count, count, 0);
  }
  for (std::size_t i = 0; i < count; ++i)
    order[static_cast<int>(i) + 1] = static_cast<std::int16_t>(keys[i].position);
}

void numericQuicksort(TextStore& texts, PositionArray<double>& keyValues,
                      const FlatTextArray& sortRecords, int batchCount,
                      PositionArray<std::int16_t>& order) {
  if (batchCount <= 0) return;
  const SortRoom room(texts, sortRecords[1]);
  for (int n = 1; n <= batchCount; ++n)
    order[n] = static_cast<std::int16_t>(n);
  NumericElements elements{keyValues.data(), order.data()};
  sortBySteps(elements, batchCount);
}

}  // namespace zkl
